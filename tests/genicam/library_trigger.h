// Shared by the GenTL and PCIe tests through the exported interface: a
// camera whose document offers no trigger (no software trigger command,
// trigger mode, burst count or I/O line), so that the library triggers it,
// and what that trigger must do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pharnox.h"
#include "tests/genicam/cti_camera.h"
#include "tests/public/trigger_releases.h"

namespace pharnox::test {

inline std::string untriggeredCameraDoc()
{
    return cameraDoc({{"Name=\"SoftwareTrigger\"", "Name=\"NoSoftwareTrigger\""},
                      {"Name=\"TriggerMode\"", "Name=\"NoTriggerMode\""},
                      {"Name=\"BurstCounter\"", "Name=\"NoBurstCounter\""},
                      {"Name=\"IOLine\"", "Name=\"NoIOLine\""}});
}

// Such a camera, opened and stopped, streams on in software trigger mode:
// pulled raw into buffer, no frame comes before a trigger and then exactly
// the frames each trigger asks for. Stopped again at the end.
inline void expectTriggeredByTheLibrary(HPharnox h, std::vector<uint8_t>& buffer)
{
    // A frame that is due comes within this on a loaded machine; the
    // camera, at 30 frames a second, sends several in the quiet time.
    constexpr uint32_t kDueMs = 10000, kQuietMs = 300;
    const PharnoxModelV2* model = Pharnox_query_Model(h);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->flags & (PHARNOX_FLAG_TRIGGER_SOFTWARE | PHARNOX_FLAG_TRIGGER_EXTERNAL), 0u);
    ASSERT_EQ(Pharnox_put_Option(h, PHARNOX_OPTION_PRECISE_FRAMERATE, 300), S_OK);
    ASSERT_EQ(Pharnox_put_Option(h, PHARNOX_OPTION_RAW, 1), S_OK);
    ASSERT_EQ(Pharnox_put_Option(h, PHARNOX_OPTION_TRIGGER, 1), S_OK);
    ASSERT_EQ(Pharnox_StartPullModeWithCallback(h, nullptr, nullptr), S_OK);
    const auto frame = [&](uint32_t waitMs) {
        PharnoxFrameInfoV4 info{};
        return Pharnox_WaitImageV4(h, waitMs, buffer.data(), 0, 0, 0, &info) == S_OK;
    };
    EXPECT_TRUE(pharnox_public::releasesExactly(0, frame, kDueMs, kQuietMs)) << "without a trigger";
    ASSERT_EQ(Pharnox_Trigger(h, 1), S_OK);
    EXPECT_TRUE(pharnox_public::releasesExactly(1, frame, kDueMs, kQuietMs)) << "a trigger of 1";
    ASSERT_EQ(Pharnox_Trigger(h, 3), S_OK);
    EXPECT_TRUE(pharnox_public::releasesExactly(3, frame, kDueMs, kQuietMs)) << "a trigger of 3";
    EXPECT_EQ(Pharnox_Stop(h), S_OK);
}

}  // namespace pharnox::test
