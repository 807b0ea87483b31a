// The exported open and close calls.
#include <cstdarg>
#include <vector>

#include "camera/icam.h"
#include "pharnox.h"
#include "platform/text.h"
#include "sdk/enumeration.h"
#include "sdk/log.h"
#include "sdk/open.h"

namespace pharnox {

namespace {

// "Api_..." argument trace: the export's arguments in its own format.
void apiTrace(const char* tag, const char* format, ...)
{
    // Tested before any formatting, so with the trace off a call costs only this check.
    if (!logWanted(kTraceMask))
        return;
    char args[2048];
    va_list ap;
    va_start(ap, format);
    plat::formatTextV(args, sizeof args, format, ap);
    va_end(ap);
    LogPrintf("%s: arg = (%s)", tag, args);
}

// Runs fn and turns its ICam* into the opaque handle. The callers spell out ICam* as the lambda's
// return type because Pharnox_Close casts the handle straight back to ICam*; a derived pointer
// could carry a different address. An exception is logged under tag and becomes a null handle, so
// it does not cross the exported call.
template <typename Fn>
HPharnox guardedOpen(const char* tag, Fn&& fn) noexcept
{
    try {
        return reinterpret_cast<HPharnox>(fn());
    } catch (const std::bad_alloc&) {
        PHARNOX_LOG_ERROR("%s: out of memory", tag);
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: exception, %s", tag, e.what());
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", tag);
    }
    return nullptr;
}

// Shared by Pharnox_Open and DllOpen, so both appear in the trace as Api_Open.
HPharnox openById(const char* camId)
{
    apiTrace("Api_Open", "%s", camId != nullptr ? camId : "");
    return guardedOpen("Api_Open", [camId]() -> ICam* {
        if (camId == nullptr || camId[0] == '\0')
            return OpenHelper(0);
        // Only the lone character selects OpenHelper: "@" goes there, while "@abc" goes to
        // OpenImpl whole.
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
    apiTrace(kTag, "%u", index);
    return guardedOpen(kTag, [index]() -> ICam* {
        // EnumAll receives only a pointer and no capacity, so the array must have room for
        // PHARNOX_MAX_DEVICES records.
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
    // Traced before the null check, so closing a null handle still leaves a line.
    apiTrace("Api_Close", "%p", static_cast<void*>(h));
    if (h == nullptr)
        return;
    try {
        reinterpret_cast<ICam*>(h)->close();
    } catch (...) {
        PHARNOX_LOG_ERROR("%s: exception", "Api_Close");
    }
}
