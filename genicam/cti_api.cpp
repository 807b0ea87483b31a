// BindCtiApi and GcErrToHr.
#include "genicam/cti_api.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace pharnox {
namespace {

// Each entry's name, the address of its member and whether a producer must
// have it. The member pointers differ in type, so they are reached through
// a writer that takes the table and the resolved symbol.
struct Binding {
    const char* name;
    bool required;
    // Also called with a null symbol when an optional entry is absent, which leaves that member
    // null.
    void (*store)(CtiApi&, void*);
};

// Each member gets its own instantiation, but all share one signature, so members of different
// types fit in one table.
template <auto Member>
void storeEntry(CtiApi& api, void* symbol)
{
    // decltype of the member access is a reference, which must be stripped before the symbol can
    // be cast to the member's own pointer type.
    api.*Member = reinterpret_cast<std::remove_reference_t<decltype(api.*Member)>>(symbol);
}

// The lookup string and the member come from the same token, so the two cannot drift apart.
#define PHARNOX_CTI_ENTRY(name, required) {#name, required, &storeEntry<&CtiApi::name>}

// The order decides which gap is reported: a library without GCGetInfo and TLOpen fails on
// GCGetInfo. A CtiApi member with no row here stays null.
constexpr Binding kBindings[] = {
    PHARNOX_CTI_ENTRY(GCInitLib, true),          PHARNOX_CTI_ENTRY(GCCloseLib, false),
    PHARNOX_CTI_ENTRY(GCGetInfo, true),          PHARNOX_CTI_ENTRY(GCReadPort, true),
    PHARNOX_CTI_ENTRY(GCWritePort, true),        PHARNOX_CTI_ENTRY(GCRegisterEvent, true),
    PHARNOX_CTI_ENTRY(GCUnregisterEvent, true),  PHARNOX_CTI_ENTRY(EventGetData, true),
    PHARNOX_CTI_ENTRY(TLOpen, true),             PHARNOX_CTI_ENTRY(TLClose, false),
    PHARNOX_CTI_ENTRY(TLGetNumInterfaces, true), PHARNOX_CTI_ENTRY(TLGetInterfaceID, true),
    PHARNOX_CTI_ENTRY(TLGetInterfaceInfo, true), PHARNOX_CTI_ENTRY(TLOpenInterface, true),
    PHARNOX_CTI_ENTRY(TLUpdateInterfaceList, true), PHARNOX_CTI_ENTRY(IFClose, false),
    PHARNOX_CTI_ENTRY(IFGetNumDevices, true),    PHARNOX_CTI_ENTRY(IFGetDeviceID, true),
    PHARNOX_CTI_ENTRY(IFUpdateDeviceList, true), PHARNOX_CTI_ENTRY(IFOpenDevice, true),
    PHARNOX_CTI_ENTRY(DevGetPort, true),         PHARNOX_CTI_ENTRY(DevGetDataStreamID, true),
    PHARNOX_CTI_ENTRY(DevOpenDataStream, true),  PHARNOX_CTI_ENTRY(DevClose, true),
    PHARNOX_CTI_ENTRY(DSGetInfo, true),          PHARNOX_CTI_ENTRY(DSAnnounceBuffer, true),
    PHARNOX_CTI_ENTRY(DSStartAcquisition, true), PHARNOX_CTI_ENTRY(DSStopAcquisition, true),
    PHARNOX_CTI_ENTRY(DSClose, true),            PHARNOX_CTI_ENTRY(DSQueueBuffer, true),
    PHARNOX_CTI_ENTRY(GCGetPortURLInfo, true),   PHARNOX_CTI_ENTRY(DSGetBufferInfo, false),
    PHARNOX_CTI_ENTRY(EventKill, false),
};

#undef PHARNOX_CTI_ENTRY

}  // namespace

bool BindCtiApi(const plat::SharedLibrary& library, CtiApi& api, const char** missing)
{
    // Drops whatever an earlier binding left. After a failure the entries before the missing one
    // stay set, so a false return means a partly filled table.
    api = CtiApi{};
    for (const Binding& b : kBindings) {
        void* symbol = library.symbol(b.name);
        if (symbol == nullptr && b.required) {
            // The name is a string literal, so the caller may keep the pointer. On success
            // *missing is not written.
            if (missing != nullptr)
                *missing = b.name;
            return false;
        }
        b.store(api, symbol);
    }
    return true;
}

std::string producerText(const char* buffer, size_t capacity, size_t reported)
{
    // The scan stops at the smaller bound, so a text without a zero is not read past it: capacity
    // 64, a reported size of 10 and "cam" plus its zero give 3 characters.
    return std::string(buffer, strnlen(buffer, std::min(capacity, reported)));
}

HRESULT GcErrToHr(int32_t err)
{
    if (err >= 0)
        return err;
    // HRESULT_FROM_WIN32 sets the failure bit, so both stay negative: 170 becomes 0x800700AA and
    // 31 becomes 0x8007001F.
    constexpr HRESULT kBusy = HRESULT_FROM_WIN32(170);
    constexpr HRESULT kDeviceFailure = HRESULT_FROM_WIN32(31);
    switch (err) {
    case GC_ERR_NOT_INITIALIZED:
        return E_UNEXPECTED;
    case GC_ERR_NOT_IMPLEMENTED:
        return E_NOTIMPL;
    case GC_ERR_RESOURCE_IN_USE:
    case GC_ERR_BUSY:
        return kBusy;
    case GC_ERR_ACCESS_DENIED:
        return E_ACCESSDENIED;
    case GC_ERR_INVALID_HANDLE:
    case GC_ERR_INVALID_ID:
    case GC_ERR_INVALID_PARAMETER:
    case GC_ERR_INVALID_BUFFER:
    case GC_ERR_INVALID_ADDRESS:
    case GC_ERR_BUFFER_TOO_SMALL:
    case GC_ERR_INVALID_INDEX:
    case GC_ERR_INVALID_VALUE:
        return E_INVALIDARG;
    // Having no data maps to a different result than a time-out, so callers can tell the two
    // apart.
    case GC_ERR_NO_DATA:
    case GC_ERR_NOT_AVAILABLE:
        return E_PENDING;
    case GC_ERR_IO:
        return kDeviceFailure;
    case GC_ERR_TIMEOUT:
        return RPC_E_TIMEOUT;
    case GC_ERR_RESOURCE_EXHAUSTED:
    case GC_ERR_OUT_OF_MEMORY:
        return E_OUTOFMEMORY;
    // Codes not listed above, a producer's own included, still come back as a failure.
    default:
        return E_FAIL;
    }
}

}  // namespace pharnox
