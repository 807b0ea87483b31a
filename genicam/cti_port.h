// Register access through a GenTL producer: the port functions that bind a
// producer's table to a port handle, the producer's port URL and the
// GenICam document it names, and a node map built from that document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "genicam/cti_api.h"
#include "genicam/tl_features.h"
#include "genicam/tl_port.h"
#include "genicam/tl_xml.h"
#include "sdk/log.h"

namespace pharnox {

// A port handle fixed when the port function is made (interface, device
// module or remote device).
struct FixedPortHandle {
    void* handle;
    void* operator()() const { return handle; }
};

// One port function: GCReadPort or GCWritePort of a producer on the handle
// that Handle yields at each call. Small enough to sit inside a TLPort
// without an allocation; copies share nothing. Never throws; logs only
// failures.
template <bool Write, typename Handle = FixedPortHandle>
class CtiPortFn {
public:
    CtiPortFn(const CtiApi* api, Handle handle) : api_(api), handle_(handle) {}

    HRESULT operator()(uint64_t address, void* data, size_t* length) const
    {
        int32_t err;
        if constexpr (Write)
            err = api_->GCWritePort(handle_(), address, data, length);
        else
            err = api_->GCReadPort(handle_(), address, data, length);
        if (err < 0)
            PHARNOX_TRACE("%s: err = %d", Write ? "CtiWritePort" : "CtiReadPort", err);
        return GcErrToHr(err);
    }

private:
    const CtiApi* api_;
    Handle handle_;
};

inline TLPort ctiReadPort(const CtiApi& api, void* handle)
{
    return CtiPortFn<false>(&api, FixedPortHandle{handle});
}
inline TLPort ctiWritePort(const CtiApi& api, void* handle)
{
    return CtiPortFn<true>(&api, FixedPortHandle{handle});
}

// Where a port URL says the document lies.
struct PortUrl {
    enum class Kind { None, Local, File };
    Kind kind = Kind::None;
    bool zipped = false;
    uint64_t address = 0;   // Local: in the port's register space
    uint64_t length = 0;    // Local: bytes there
    std::string path;       // File: a local path, percent-decoded once
};

// Reads a port URL: "local:<name>;<hex address>;<hex length>[?...]" or
// "file:[//]<path>[?...]", prefixes in any letter case. A "local:" URL with
// fewer than four pieces, a piece that is not a 64-bit hexadecimal number or
// a length above kMaxXmlBytes is Kind::None, as is any other URL.
PortUrl parsePortUrl(std::string_view url);

// The GenICam document behind a port: the text at its URL (unzipped where
// the URL names a zip archive); empty when there is none.
std::string getxml(const CtiApi& api, void* port);

// A node map of the port's document with the given feature table; null when
// the port gives no document. The map's status tells whether it parsed.
std::shared_ptr<TLXml> LoadNodeMap(const CtiApi& api, void* port, const TLFeatureTable& names);

}  // namespace pharnox
