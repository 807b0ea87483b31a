// The camera device over a simulated PEL camera, a model with trigger
// lines, whose trigger input the test drives: the trigger rows, and snaps
// and sequences in the External and Mixed trigger modes, where frames come
// from edges on the input and, in Mixed, from software triggers as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mmadapter/camera_list.h"
#include "mmadapter/mm_pharnox.h"
#include "external_edge.h"
#include "poll.h"
#include "host_access.h"
#include "sim/mmhost/mm_host.h"

namespace trigger_device_test {

using mmadapter_test::eventually;
using mmadapter_test::externalEdge;
using mmadapter_test::allowedValues;
using mmadapter_test::errorText;
using mmadapter_test::getProperty;
using mmadapter_test::setProperty;

// Long enough for a frame on a loaded machine; short enough to show that
// none comes.
constexpr int kFrameWaitMs = 20000;
constexpr auto kQuiet = std::chrono::milliseconds(300);
// The library's I/O control that stores how many frames a trigger releases.
constexpr uint32_t kBurstCounterIo = 18;

class TriggerDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<CameraListEntry> cameras = listCameras();
        ASSERT_EQ(cameras.size(), 1u);
        ASSERT_NE(cameras[0].device.model->flags & PHARNOX_FLAG_TRIGGER_EXTERNAL, 0u);
        path_ = cameras[0].device.id;
        core_ = std::make_unique<pharnox::sim::TestCore>(64);
        device_ = std::make_unique<MMPharNox>();
        device_->SetCallback(core_.get());
        device_->SetLabel("Cam");
        ASSERT_EQ(setProperty(*device_, "Camera ID", cameras[0].cameraId), 0);
        const int rc = device_->Initialize();
        ASSERT_EQ(rc, 0) << errorText(*device_, rc);
    }
    void TearDown() override
    {
        if (device_)
            device_->Shutdown();
    }
    std::string get(const std::string& name) { return getProperty(*device_, name); }
    int set(const std::string& name, const std::string& value) { return setProperty(*device_, name, value); }
    void edge() { ASSERT_TRUE(externalEdge(path_)); }
    // Switches to a trigger mode with one frame per edge. The camera counts
    // the frames an edge releases in a burst count that it keeps from the
    // last software trigger or I/O control, one from power-on; the plug-in
    // leaves it to the application, which may store it first.
    void triggerMode(const char* mode, bool storeBurstCount = true)
    {
        if (storeBurstCount) {
            ASSERT_GE(Pharnox_IoControl(device_->camera()->handle(), 0, kBurstCounterIo, 1, nullptr), 0);
        }
        ASSERT_EQ(set("Trigger Mode", mode), 0) << errorText(*device_, 10003);
        // Small frames come quickly on a loaded machine.
        ASSERT_EQ(device_->SetROI(0, 0, 256, 256), 0) << errorText(*device_, 10003);
    }
    // A counted sequence of `count` whose frames come one per edge: none
    // before the first edge, exactly `count` in all, and none for an edge
    // after the count.
    void sequenceOfEdges(size_t count)
    {
        const size_t before = core_->images().size();
        ASSERT_EQ(device_->StartSequenceAcquisition(long(count), 0.0, false), 0);
        std::this_thread::sleep_for(kQuiet);
        EXPECT_EQ(core_->images().size(), before) << "an image before the first edge";
        for (size_t i = 1; i <= count; ++i) {
            edge();
            ASSERT_TRUE(core_->waitImages(before + i, kFrameWaitMs)) << "image " << i;
        }
        EXPECT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
        edge();
        std::this_thread::sleep_for(kQuiet);
        EXPECT_EQ(core_->images().size(), before + count);
        ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    }

    std::string path_;
    std::unique_ptr<pharnox::sim::TestCore> core_;
    std::unique_ptr<MMPharNox> device_;
};

TEST_F(TriggerDevice, OffersTriggerModeAndBothOutputs)
{
    EXPECT_EQ(get("Trigger Mode"), "Internal");
    // The host keeps allowed values sorted.
    EXPECT_EQ(allowedValues(*device_, "Trigger Mode"), (std::vector<std::string>{"External", "Internal", "Mixed"}));
    for (const char* output : {"User Output 1 State", "User Output 2 State"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(get(output), "Low");
        EXPECT_EQ(allowedValues(*device_, output), (std::vector<std::string>{"High", "Low"}));
        ASSERT_EQ(set(output, "High"), 0) << errorText(*device_, 10003);
        EXPECT_EQ(get(output), "High");
    }
    EXPECT_EQ(get("User Output 1 State"), "High");
}

TEST_F(TriggerDevice, ExternalTriggerFramesComeOnlyFromEdges)
{
    triggerMode("External");
    sequenceOfEdges(3);
    EXPECT_EQ(core_->acqFinishedCount(), 1);

    // The trigger mode stands while a sequence runs.
    ASSERT_EQ(device_->StartSequenceAcquisition(2, 0.0, false), 0);
    EXPECT_EQ(set("Trigger Mode", "Internal"), 10003);
    EXPECT_EQ(errorText(*device_, 10003), "Can't change trigger mode during acquisition");
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    EXPECT_EQ(get("Trigger Mode"), "External");

    // A snap waits for an edge however short its exposure: edges come until
    // it returns.
    std::atomic<bool> snapped{false};
    std::thread input([&] {
        for (int i = 0; i < 400 && !snapped; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            externalEdge(path_);
        }
    });
    const int rc = device_->SnapImage();
    snapped = true;
    input.join();
    EXPECT_EQ(rc, 0) << errorText(*device_, 10003);
}

TEST_F(TriggerDevice, ExternalTriggerNeedsNoStoredBurstCount)
{
    triggerMode("External", false);
    sequenceOfEdges(2);
}

TEST_F(TriggerDevice, MixedTriggerTakesSoftwareTriggersAndEdges)
{
    triggerMode("Mixed");
    // A counted sequence takes its frames from the input.
    sequenceOfEdges(3);
    // Snaps and live view trigger in software; no edge needed.
    ASSERT_EQ(device_->SnapImage(), 0) << errorText(*device_, 10003);
    ASSERT_EQ(device_->StartSequenceAcquisition(0.0), 0);
    ASSERT_TRUE(core_->waitImages(3 + 3, kFrameWaitMs));
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    // The stop ends live view's endless software burst: the next sequence
    // again waits for edges.
    sequenceOfEdges(3);
}

}  // namespace trigger_device_test
