// Lens events as a camera's event pipe brings them: the motion report and
// the focus statistic decoders, which must refuse short messages and
// otherwise read back exactly what encoding them writes.
#include <algorithm>
#include <span>

#include "camera/hw_event_message.h"
#include "fuzz_env.h"
#include "usb/wire/lens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox::usb::wire::lens;
    const std::span<const uint8_t> message(data, size);
    if (const auto r = decodeMotionReport(message)) {
        if (size < kMotionReportBytes || !pharnox::hwEventMessageUsable(data, int32_t(std::min<size_t>(size, 256))))
            pharnox::fuzz::fail("a short motion report was decoded");
        uint8_t again[kMotionReportBytes];
        encodeMotionReport(*r, again);
        if (!std::equal(again, again + kMotionReportBytes, data))
            pharnox::fuzz::fail("motion report does not round-trip");
    }
    if (const auto s = decodeFocusStatistic(message)) {
        if (size < kFocusStatisticBytes || !pharnox::hwEventMessageUsable(data, int32_t(std::min<size_t>(size, 256))))
            pharnox::fuzz::fail("a short focus statistic was decoded");
        uint8_t again[kFocusStatisticBytes];
        encodeFocusStatistic(*s, again);
        if (!std::equal(again, again + kFocusStatisticBytes, data))
            pharnox::fuzz::fail("focus statistic does not round-trip");
    }
    return 0;
}
