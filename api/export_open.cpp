// The exported open and close calls.
#include <vector>

#include "camera/icam.h"
#include "pharnox.h"
#include "api/enumeration.h"
#include "api/export_wrapper.h"
#include "sdk/log.h"
#include "api/open.h"

namespace pharnox {

namespace {

// An open that throws answers a null handle; the boundary logs why.
template <typename Fn>
HPharnox guardedOpen(const char* tag, Fn&& fn) noexcept
{
    HPharnox handle = nullptr;
    // The guard carries only an HRESULT, so the handle leaves through the captured variable. A
    // null from fn still gives S_OK here; a failed open shows only as a null handle.
    guardedExport(tag, [&]() -> HRESULT {
        // camOf later casts the handle straight back to ICam*, so fn has to return exactly ICam*,
        // not a derived pointer.
        handle = reinterpret_cast<HPharnox>(fn());
        return S_OK;
    });
    return handle;
}

HPharnox openById(const char* camId)
{
    static constexpr char kTag[] = "Api_Open";
    if (logWanted(kTraceMask))
        ApiLogArgs(kTag, "%s", camId != nullptr ? camId : "");
    return guardedOpen(kTag, [camId]() -> ICam* {
        if (camId == nullptr || camId[0] == '\0')
            return OpenHelper(0);
        // Only a lone '@' or '$' is passed on as a character; a longer id such as "@x" goes whole
        // to OpenImpl.
        if ((camId[0] == '@' || camId[0] == '$') && camId[1] == '\0')
            return OpenHelper(camId[0]);
        return OpenImpl(camId);
    });
}

}  // namespace

}  // namespace pharnox

using namespace pharnox;

PHARNOX_API HPharnox PHARNOX_CALL Pharnox_Open(const char* camId)
{
    return openById(camId);
}

PHARNOX_API HPharnox PHARNOX_CALL DllOpen(const char* camId)
{
    return openById(camId);
}

PHARNOX_API HPharnox PHARNOX_CALL Pharnox_OpenByIndex(unsigned index)
{
    static constexpr char kTag[] = "Api_OpenByIndex";
    if (logWanted(kTraceMask))
        ApiLogArgs(kTag, "%u", index);
    return guardedOpen(kTag, [index]() -> ICam* {
        // EnumAll is given no length, hence room for PHARNOX_MAX_DEVICES records. The index counts
        // into this fresh enumeration, not into a list the caller fetched earlier.
        std::vector<PharnoxDeviceV2> records(PHARNOX_MAX_DEVICES);
        const unsigned count = EnumAll(records.data());
        if (index >= count) {
            PHARNOX_TRACE("%s: out of range, %u", kTag, index);
            return nullptr;
        }
        return OpenReportedId(records[index].id, "");
    });
}

PHARNOX_API void PHARNOX_CALL Pharnox_Close(HPharnox h)
{
    static constexpr char kTag[] = "Api_Close";
    apiTrace(kTag, "%p", h);
    if (h == nullptr)
        return;
    // Close does not go through handleExport: it waits for the calls that have entered, so
    // entering as one would make it wait for itself.
    guardedExportVoid(kTag, [h] { reinterpret_cast<ICam*>(h)->close(); });
}
