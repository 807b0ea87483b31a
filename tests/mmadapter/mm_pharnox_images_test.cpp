// The camera device's images against the scripted library: snaps in each
// RGB mode, the mapping of host regions to sensor regions, live and counted
// sequences with their metadata under every strategy, the host buffer's
// overflow, and the settings refused while frames arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"

namespace {

using mmadapter_test::countCalls;
using mmadapter_test::DeviceTest;
using mmadapter_test::eventually;
namespace stub = pharnox::stub;

std::map<std::string, std::string> tagsOf(const pharnox::sim::InsertedImage& image)
{
    return mmadapter_test::metadataTags(image.metadata);
}

stub::CameraScript tallMono()
{
    stub::CameraScript script;
    script.sensorWidth = 2048;
    script.sensorHeight = 2048;
    return script;
}

TEST_F(DeviceTest, SnapsInEveryRgbMode)
{
    open(mmadapter_test::colourCamera());
    const unsigned w = device_->GetImageWidth(), h = device_->GetImageHeight();
    ASSERT_EQ(device_->SnapImage(), 0);
    EXPECT_EQ(device_->GetNumberOfComponents(), 4u);
    EXPECT_EQ(device_->GetImageBytesPerPixel(), 4u);
    EXPECT_EQ(device_->GetImageBufferSize(), long(w * h * 4));

    // A known frame: blue 10, green 20, red 30, then 40.
    ImageBuffer& frame = device_->camera()->imageBuffer();
    for (size_t i = 0; i < frame.size(); i += 4)
        std::memcpy(&frame[i], "\x0a\x14\x1e\x28", 4);
    struct Case {
        const char* mode;
        unsigned channel;
        uint8_t value;
    };
    const Case cases[] = {{"Mono", 0, 21}, {"RGB Deinterleaved", 0, 30}, {"RGB Deinterleaved", 1, 20},
                          {"RGB Deinterleaved", 2, 10}, {"Mono Red", 0, 30}, {"Mono Green", 0, 20},
                          {"Mono Blue", 0, 10}};
    for (const Case& c : cases) {
        ASSERT_EQ(set("RGB Mode", c.mode), 0) << c.mode;
        EXPECT_EQ(device_->GetNumberOfComponents(), 1u) << c.mode;
        EXPECT_EQ(device_->GetImageBytesPerPixel(), 1u) << c.mode;
        const unsigned char* image = device_->GetImageBuffer(c.channel);
        ASSERT_NE(image, nullptr) << c.mode;
        EXPECT_EQ(image[0], c.value) << c.mode << " " << c.channel;
        EXPECT_EQ(image[w * h - 1], c.value) << c.mode << " " << c.channel;
    }
    EXPECT_EQ(device_->GetNumberOfChannels(), 1u);
    ASSERT_EQ(set("RGB Mode", "RGB Deinterleaved"), 0);
    EXPECT_EQ(device_->GetNumberOfChannels(), 3u);
    char name[MM::MaxStrLength] = {};
    EXPECT_EQ(device_->GetChannelName(0, name), 0);
    EXPECT_STREQ(name, "Red");
    EXPECT_NE(device_->GetChannelName(4, name), 0);
    // Deeper samples: three 16-bit components from the library, two bytes
    // per sample to the host.
    ASSERT_EQ(set("Format", "12-Bit"), 0);
    EXPECT_EQ(device_->GetImageBytesPerPixel(), 2u);
    EXPECT_EQ(device_->GetImageBufferSize(), long(w * h * 6));
    EXPECT_EQ(device_->GetBitDepth(), 12u);
}

TEST_F(DeviceTest, HostRegionsMapToEvenSensorRegionsFromTheOtherEnd)
{
    open(tallMono());
    struct Case {
        int binning;
        unsigned x, y, w, h;
        const char* sent;
    };
    const Case cases[] = {
        {2, 10, 20, 100, 50, "put_Roi(20,1908,200,100)"},
        {3, 5, 0, 100, 100, "put_Roi(14,1748,300,300)"},  // 15 made even
        {1, 0, 0, 4, 4, "put_Roi(0,2044,16,16)"},          // never below 16
        {1, 100, 2040, 50, 50, "put_Roi(0,0,0,0)"},        // past the sensor: the whole sensor
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device_->SetBinning(1), 0);
        ASSERT_EQ(device_->ClearROI(), 0);
        ASSERT_EQ(device_->SetBinning(c.binning), 0);
        stub::clearCalls();
        EXPECT_EQ(device_->SetROI(c.x, c.y, c.w, c.h), 0) << c.sent;
        EXPECT_EQ(countCalls(c.sent), 1u) << c.sent;
    }
    // The refused region was shown to the user once, never blocking.
    size_t boxes = 0;
    for (const pharnox::sim::LogLine& line : core_->logLines())
        boxes += line.text.find("\"Kittens\"") != std::string::npos ? 1 : 0;
    EXPECT_EQ(boxes, 1u);
    EXPECT_TRUE(logged("ROI y coordinate must be positive"));
    EXPECT_TRUE(logged("MMROI : ROI { x = 100, y = 2040, width = 50, height = 50 }"));

    ASSERT_EQ(device_->SetBinning(2), 0);
    ASSERT_EQ(device_->SetROI(10, 20, 100, 50), 0);
    unsigned x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(device_->GetROI(x, y, w, h), 0);
    EXPECT_EQ((std::vector<unsigned>{x, y, w, h}), (std::vector<unsigned>{10, 20, 100, 50}));
    EXPECT_EQ(device_->GetImageWidth(), 100u);
    ASSERT_EQ(device_->ClearROI(), 0);
    ASSERT_EQ(device_->GetROI(x, y, w, h), 0);
    EXPECT_EQ((std::vector<unsigned>{x, y, w, h}), (std::vector<unsigned>{0, 0, 1024, 1024}));
    stub::fail("put_Roi", E_FAIL);
    EXPECT_EQ(device_->SetROI(10, 20, 100, 50), 10003);
    EXPECT_EQ(error(10003), "Failed to set ROI!");
}

TEST_F(DeviceTest, LiveInsertsTaggedFramesUntilStopped)
{
    open();
    ASSERT_EQ(device_->SetBinning(2), 0);
    ASSERT_EQ(device_->StartSequenceAcquisition(0.0), 0);
    EXPECT_TRUE(device_->IsCapturing());
    EXPECT_EQ(countCalls("put_RealTime(1)"), 1u);
    ASSERT_TRUE(core_->waitImages(1, 10000));
    core_->advanceClockUs(12346);
    // At most one frame was on its way with the earlier time.
    ASSERT_TRUE(core_->waitImages(core_->images().size() + 2, 10000));
    EXPECT_EQ(device_->StartSequenceAcquisition(0.0), 30);
    EXPECT_EQ(device_->StartSequenceAcquisition(5, 0.0, false), 30);
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    EXPECT_FALSE(device_->IsCapturing());
    EXPECT_EQ(core_->acqFinishedCount(), 1);
    EXPECT_EQ(countCalls("put_RealTime(0)"), 1u);

    const std::vector<pharnox::sim::InsertedImage> images = core_->images();
    const pharnox::sim::InsertedImage& last = images.back();
    EXPECT_EQ(last.width, device_->GetImageWidth());
    EXPECT_EQ(last.height, device_->GetImageHeight());
    EXPECT_EQ(last.components, 1u);
    const auto tags = tagsOf(last);
    EXPECT_EQ(tags.at("ElapsedTime-ms"), "12.35");
    EXPECT_EQ(tags.at("ROI-X-start"), "0");
    EXPECT_EQ(tags.at("ROI-Y-start"), "0");
    EXPECT_EQ(tags.at("Binning"), "2");
}

// Every strategy inserts exactly the frames asked for, then stops
// capturing on its own; frames after the last are not delivered.
TEST_F(DeviceTest, ACountedSequenceInsertsExactlyItsCountUnderEveryStrategy)
{
    struct Case {
        const char* trigger;
        const char* continuousSnap;
        const char* allowDropped;
    };
    const Case cases[] = {{"Internal", "Disabled", "No"}, {"Internal", "Disabled", "Yes"},
                          {"Internal", "Enabled", "Yes"}, {"Internal", "Enabled", "No"},
                          {"External", "Disabled", "No"}, {"Mixed", "Disabled", "No"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.trigger) + " " + c.continuousSnap + " " + c.allowDropped);
        open();
        stub::setExternalTriggerFiring(true);
        ASSERT_EQ(set("Trigger Mode", c.trigger), 0);
        ASSERT_EQ(set("Continuous Snap", c.continuousSnap), 0);
        ASSERT_EQ(set("Allow Dropped Frames in MDA", c.allowDropped), 0);
        ASSERT_EQ(device_->StartSequenceAcquisition(25, 0.0, true), 0);
        ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
        ASSERT_TRUE(core_->waitImages(25, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(core_->images().size(), 25u);
        ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
        // And again, without the host's stop in between.
        ASSERT_EQ(device_->StartSequenceAcquisition(5, 0.0, true), 0);
        ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
        ASSERT_TRUE(core_->waitImages(30, 10000));
        ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
        EXPECT_EQ(core_->images().size(), 30u);
    }
}

TEST_F(DeviceTest, SequenceStartsHandTheStrategyTheirCount)
{
    stub::CameraScript script;
    open(script);
    ASSERT_EQ(set("Continuous Snap", "Disabled"), 0);
    stub::setFramePeriodMs(0);  // frames wait: nothing ends on its own
    stub::clearCalls();
    ASSERT_EQ(device_->StartSequenceAcquisition(100000, 0.0, false), 0);
    EXPECT_EQ(countCalls("Trigger(65535)"), 1u);
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    ASSERT_EQ(device_->StartSequenceAcquisition(-1, 0.0, false), 0);
    EXPECT_EQ(countCalls("put_RealTime(1)"), 1u);  // live
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    core_->failPrepareForAcq(17);
    EXPECT_EQ(device_->StartSequenceAcquisition(3, 0.0, false), 17);
    EXPECT_EQ(device_->StartSequenceAcquisition(0.0), 17);
    EXPECT_FALSE(device_->IsCapturing());
}

TEST_F(DeviceTest, DeinterleavedFramesBecomeThreeTaggedImages)
{
    open(mmadapter_test::colourCamera());
    ASSERT_EQ(set("RGB Mode", "RGB Deinterleaved"), 0);
    ASSERT_EQ(device_->StartSequenceAcquisition(2, 0.0, false), 0);
    ASSERT_TRUE(core_->waitImages(6, 10000));
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    const std::vector<pharnox::sim::InsertedImage> images = core_->images();
    ASSERT_EQ(images.size(), 6u);
    const char* names[] = {"Red", "Green", "Blue"};
    for (size_t i = 0; i < images.size(); ++i) {
        const auto tags = tagsOf(images[i]);
        EXPECT_EQ(tags.at("CameraChannelIndex"), std::to_string(i % 3));
        EXPECT_EQ(tags.at("Cam-CameraChannelIndex"), std::to_string(i % 3));
        EXPECT_EQ(tags.at("CameraChannelName"), names[i % 3]);
        // The camera's own tag, which the host adds to the image.
        EXPECT_EQ(mmadapter_test::metadataTags(images[i].cameraTags).at("Camera"), std::string("Cam-") + names[i % 3]);
        EXPECT_EQ(images[i].components, 1u);
        EXPECT_EQ(images[i].bytesPerPixel, 1u);
    }
    std::vector<char> tags(MM::MaxStrLength, '\0');
    device_->GetTags(tags.data());
    EXPECT_EQ(mmadapter_test::metadataTags(tags.data()).count("Camera"), 0u);
}

// A sequence's frames reach the host as a snap of the same camera does:
// colour ones in "RGBA" with their four components, converted ones with one.
TEST_F(DeviceTest, SequenceFramesCarryTheComponentsTheCameraReports)
{
    open(mmadapter_test::colourCamera());
    for (const char* mode : {"RGBA", "Mono", "Mono Green"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(set("RGB Mode", mode), 0);
        const size_t before = core_->images().size();
        ASSERT_EQ(device_->StartSequenceAcquisition(2, 0.0, false), 0);
        ASSERT_TRUE(core_->waitImages(before + 2, 10000));
        ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
        const pharnox::sim::InsertedImage image = core_->images().back();
        EXPECT_EQ(image.components, device_->GetNumberOfComponents());
        EXPECT_EQ(image.bytesPerPixel, device_->GetImageBytesPerPixel());
        EXPECT_EQ(image.components, std::string(mode) == "RGBA" ? 4u : 1u);
    }
}

// No strategy passes a frame without data on, but should one arrive the
// host learns why nothing was inserted.
TEST_F(DeviceTest, AFrameWithoutDataIsReportedNotInserted)
{
    open();
    FrameCallback callback = device_->makeFrameCallback(*device_->camera(), Metadata(), 0.0);
    callback(nullptr);
    EXPECT_EQ(error(10003), "Image data was null!");
    EXPECT_TRUE(core_->images().empty());
}

TEST_F(DeviceTest, AFullHostBufferIsClearedUnlessTheSequenceStopsOnOverflow)
{
    open(stub::CameraScript{}, 4);
    ASSERT_EQ(device_->StartSequenceAcquisition(10, 0.0, false), 0);
    ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    // 10 frames into 4 places: cleared after the 4th and the 8th.
    EXPECT_EQ(core_->images().size(), 2u);

    open(stub::CameraScript{}, 4);
    ASSERT_EQ(device_->StartSequenceAcquisition(10, 0.0, true), 0);
    ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    EXPECT_EQ(core_->images().size(), 4u);
}

// A host that takes none of the camera's frames (its buffer sized for
// another camera) ends the sequence under every strategy, live or counted:
// the refusal is logged once with the camera's label and the host's code,
// also while frames keep coming, nothing is inserted, the camera no longer
// captures and the host's stop raises the refusal. The next sequence, which
// the host takes, inserts its frames.
TEST_F(DeviceTest, AFrameTheHostRefusesEndsTheSequence)
{
    struct Case {
        const char* trigger;  // null: a camera without trigger modes
        const char* continuousSnap;
        const char* rgbMode;  // null: a mono camera
        long count;           // negative: live
    };
    const Case cases[] = {{"Internal", "Disabled", nullptr, -1},   {"Internal", "Disabled", nullptr, 50},
                          {"Internal", "Enabled", nullptr, -1},    {"Internal", "Enabled", nullptr, 50},
                          {"External", "Disabled", nullptr, -1},   {"Mixed", "Disabled", nullptr, 50},
                          {nullptr, "Disabled", "RGBA", -1},       {nullptr, "Enabled", "RGB Deinterleaved", 50}};
    const std::string refusal = "Sequence of Cam ended: the host refused its frame with error 31";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.trigger ? c.trigger : "-") + " " + c.continuousSnap + " " +
                     (c.rgbMode ? c.rgbMode : "mono") + " " + std::to_string(c.count));
        open(c.rgbMode != nullptr ? mmadapter_test::colourCamera() : stub::CameraScript{});
        stub::setExternalTriggerFiring(true);
        if (c.trigger != nullptr) {
            ASSERT_EQ(set("Trigger Mode", c.trigger), 0);
        }
        ASSERT_EQ(set("Continuous Snap", c.continuousSnap), 0);
        if (c.rgbMode != nullptr) {
            ASSERT_EQ(set("RGB Mode", c.rgbMode), 0);
        }
        core_->refuseImages(DEVICE_INCOMPATIBLE_IMAGE);
        ASSERT_EQ(device_->StartSequenceAcquisition(c.count, 0.0, false), 0);
        ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
        // Frames the library still delivers (a counted trigger sends no
        // more than its count) are not offered again.
        const uint32_t more = c.count < 0 ? stub::framesDelivered() + 3
                                          : std::min(stub::framesDelivered() + 3, uint32_t(c.count));
        ASSERT_TRUE(eventually([&] { return !stub::capturing() || stub::framesDelivered() >= more; }));
        size_t lines = 0;
        for (const pharnox::sim::LogLine& line : core_->logLines())
            lines += line.text == refusal ? 1 : 0;
        EXPECT_EQ(lines, 1u);
        EXPECT_TRUE(core_->images().empty());
        EXPECT_EQ(device_->StopSequenceAcquisition(), 10003);
        EXPECT_EQ(error(10003), refusal);
        std::vector<char> tags(MM::MaxStrLength, '\0');
        device_->GetTags(tags.data());
        EXPECT_EQ(mmadapter_test::metadataTags(tags.data()).count("Camera"), 0u);

        core_->refuseImages(0);
        ASSERT_EQ(device_->StartSequenceAcquisition(3, 0.0, false), 0);
        ASSERT_TRUE(core_->waitImages(c.rgbMode != nullptr && std::string(c.rgbMode) == "RGB Deinterleaved" ? 9 : 3,
                                      10000));
        ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
        ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    }
}

// A sequence that ends on its own (its count, a frame the host refuses, a
// library event) ends whole when it ends, under every strategy: real-time
// mode off and AcqFinished once, on a thread of the plug-in's own (neither
// the host's nor the one inserting frames), before the camera stops
// capturing; its error is logged then. None of its later frames is
// inserted. What the application does next: a stop raises the error once
// and tells the host nothing more; a snap first succeeds and leaves the
// error to the stop; a start without a stop logs the error, drops it, and
// the host hears of the new start only.
TEST_F(DeviceTest, ASequenceThatEndsOnItsOwnEndsWholeWhenItEnds)
{
    enum class End { Count, Refusal, Event };
    enum class Next { Stop, SnapThenStop, StartAgain };
    struct Case {
        const char* trigger;
        const char* continuousSnap;
        long count;  // negative: live
        End end;
        Next next;
    };
    const Case cases[] = {
        {"Internal", "Disabled", -1, End::Refusal, Next::Stop},
        {"Internal", "Disabled", 20, End::Count, Next::StartAgain},
        {"Internal", "Disabled", -1, End::Event, Next::SnapThenStop},
        {"Internal", "Enabled", -1, End::Event, Next::SnapThenStop},
        {"Internal", "Enabled", 20, End::Refusal, Next::StartAgain},
        {"External", "Disabled", -1, End::Event, Next::Stop},
        {"External", "Disabled", 20, End::Refusal, Next::SnapThenStop},
        {"Mixed", "Disabled", 20, End::Count, Next::SnapThenStop},
        {"Mixed", "Disabled", -1, End::Refusal, Next::StartAgain},
    };
    const char* const names[] = {"count", "refusal", "event"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.trigger) + " " + c.continuousSnap + " " + std::to_string(c.count) + " " +
                     names[int(c.end)] + " next " + std::to_string(int(c.next)));
        open();
        stub::setExternalTriggerFiring(true);
        ASSERT_EQ(set("Trigger Mode", c.trigger), 0);
        ASSERT_EQ(set("Continuous Snap", c.continuousSnap), 0);
        const std::string text = c.end == End::Refusal ? "Sequence of Cam ended: the host refused its frame with error 31"
                                 : c.end == End::Event ? "No frame timeout occurred during asynchronous acquisition"
                                                       : "";
        auto linesOf = [&] {
            size_t lines = 0;
            for (const pharnox::sim::LogLine& line : core_->logLines())
                lines += !text.empty() && line.text == text ? 1 : 0;
            return lines;
        };
        if (c.end == End::Refusal)
            core_->refuseImages(DEVICE_INCOMPATIBLE_IMAGE);
        ASSERT_EQ(device_->StartSequenceAcquisition(c.count, 0.0, false), 0);
        if (c.end == End::Event) {
            ASSERT_TRUE(core_->waitImages(1, 10000));
            stub::raiseEvent(0x82);
        }
        ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
        EXPECT_EQ(core_->acquisitionEvents(), "PF");
        EXPECT_EQ(countCalls("put_RealTime(0)"), 1u);
        const std::vector<std::thread::id> finished = core_->acqFinishedThreads();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_NE(finished[0], std::this_thread::get_id());
        EXPECT_EQ(core_->insertThreads().count(finished[0]), 0u);
        EXPECT_EQ(linesOf(), text.empty() ? 0u : 1u);
        const size_t inserted = core_->images().size();
        const uint32_t more = c.count < 0 ? stub::framesDelivered() + 3
                                          : std::min(stub::framesDelivered() + 3, uint32_t(c.count));
        ASSERT_TRUE(eventually([&] { return !stub::capturing() || stub::framesDelivered() >= more; }));
        EXPECT_EQ(core_->images().size(), inserted);
        if (c.end == End::Count) {
            EXPECT_EQ(inserted, size_t(c.count));
        }

        core_->refuseImages(0);
        if (c.next == Next::StartAgain) {
            ASSERT_EQ(device_->StartSequenceAcquisition(3, 0.0, false), 0);
            EXPECT_EQ(linesOf(), text.empty() ? 0u : 2u);
            ASSERT_TRUE(core_->waitImages(inserted + 3, 10000));
            ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
            EXPECT_EQ(device_->StopSequenceAcquisition(), 0);
            EXPECT_EQ(core_->acquisitionEvents(), "PFPF");
            continue;
        }
        if (c.next == Next::SnapThenStop) {
            // As the host snaps: only a camera that is not capturing.
            ASSERT_FALSE(device_->IsCapturing());
            EXPECT_EQ(device_->SnapImage(), 0);
            EXPECT_EQ(core_->acquisitionEvents(), "PF");
        }
        if (text.empty()) {
            EXPECT_EQ(device_->StopSequenceAcquisition(), 0);
        } else {
            EXPECT_EQ(device_->StopSequenceAcquisition(), 10003);
            EXPECT_EQ(error(10003), text);
        }
        EXPECT_EQ(core_->acquisitionEvents(), "PF");
        EXPECT_EQ(countCalls("put_RealTime(0)"), 1u);
        EXPECT_EQ(device_->StopSequenceAcquisition(), 0);
    }
}

// A library event ends the sequence while a library thread is inserting a
// frame: the camera captures until that insert has returned, and nothing
// the library delivers afterwards is inserted.
TEST_F(DeviceTest, ASequenceEndedByAnEventCapturesUntilTheInsertUnderWayReturns)
{
    open();
    stub::setExternalTriggerFiring(true);
    for (const char* trigger : {"Internal", "External"}) {
        SCOPED_TRACE(trigger);
        ASSERT_EQ(set("Trigger Mode", trigger), 0);
        core_->holdInserts(true);
        const size_t before = core_->images().size();
        ASSERT_EQ(device_->StartSequenceAcquisition(0.0), 0);
        ASSERT_TRUE(core_->waitHeldInsert(10000));
        stub::raiseEvent(0x82);
        EXPECT_TRUE(device_->IsCapturing());
        core_->holdInserts(false);
        ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
        const uint32_t more = stub::framesDelivered() + 3;
        ASSERT_TRUE(eventually([&] { return stub::framesDelivered() >= more; }));
        EXPECT_EQ(core_->images().size(), before + 1);
        EXPECT_EQ(device_->StopSequenceAcquisition(), 10003);
        EXPECT_EQ(error(10003), "No frame timeout occurred during asynchronous acquisition");
    }
    EXPECT_EQ(core_->acquisitionEvents(), "PFPF");
}

// The host tells the application of a sequence's end inside AcqFinished,
// and the application may call the camera there: on the thread telling it
// the sequence has ended, a stop has nothing to do, and a snap or a start
// is refused as busy rather than waiting for that thread.
TEST_F(DeviceTest, CallsInsideTheHostsEndOfSequenceNeverWaitForIt)
{
    open();
    std::atomic<bool> told{false};
    bool capturing = true;
    int stop = -1, snap = -1, start = -1;
    core_->onAcqFinished([&] {
        if (told)
            return;
        capturing = device_->IsCapturing();
        stop = device_->StopSequenceAcquisition();
        snap = device_->SnapImage();
        start = device_->StartSequenceAcquisition(0.0);
        told = true;
    });
    ASSERT_EQ(device_->StartSequenceAcquisition(5, 0.0, false), 0);
    ASSERT_TRUE(eventually([&] { return told.load(); }));
    EXPECT_FALSE(capturing);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(snap, DEVICE_CAMERA_BUSY_ACQUIRING);
    EXPECT_EQ(start, DEVICE_CAMERA_BUSY_ACQUIRING);
    ASSERT_TRUE(eventually([&] { return !device_->IsCapturing(); }));
    EXPECT_EQ(device_->StopSequenceAcquisition(), 0);
    EXPECT_EQ(core_->acquisitionEvents(), "PF");
    EXPECT_EQ(device_->SnapImage(), 0);
}

// A start tells the host only when it goes ahead, and tells it the end of a
// start that fails after that.
TEST_F(DeviceTest, AStartThatFailsAfterTheHostPreparedTellsTheHostItEnded)
{
    struct Case {
        const char* continuousSnap;
        const char* failing;
        long count;  // negative: live
    };
    const Case cases[] = {{"Enabled", "put_RealTime(1)", -1}, {"Disabled", "StartPushModeV4", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        open();
        ASSERT_EQ(set("Continuous Snap", c.continuousSnap), 0);
        stub::fail(c.failing, E_FAIL);
        EXPECT_EQ(device_->StartSequenceAcquisition(c.count, 0.0, false), 10003);
        EXPECT_EQ(core_->acquisitionEvents(), "PF");
        EXPECT_FALSE(device_->IsCapturing());
    }
    core_->failPrepareForAcq(17);
    EXPECT_EQ(device_->StartSequenceAcquisition(0.0), 17);
    EXPECT_EQ(core_->acquisitionEvents(), "PF");
}

TEST_F(DeviceTest, GeometryIsRefusedWhileASequenceRuns)
{
    open(mmadapter_test::colourCamera("PHARNOXCM"));
    stub::setFramePeriodMs(0);
    const long size = device_->GetImageBufferSize();
    ASSERT_EQ(device_->StartSequenceAcquisition(0.0), 0);
    EXPECT_EQ(device_->SetROI(0, 0, 32, 32), 10003);
    EXPECT_EQ(error(10003), "Can't change ROI while an acquisition is running!");
    EXPECT_EQ(device_->ClearROI(), 10003);
    EXPECT_EQ(device_->SetBinning(2), 10003);
    EXPECT_EQ(error(10003), "Can't change binning while an acquisition is running!");
    struct Case {
        const char* name;
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {"Binning", "2", "Can't change binning while an acquisition is running!"},
        {"Binning Mode", "Add", "Can't change binning mode while an acquisition is running!"},
        {"RGB Mode", "Mono", "Can't change RGB mode while an acquisition is running!"},
        {"Colour Processing Thread Count", "1",
         "Can't change colour processing thread count while an acquisition is running!"},
        {"High Resolution Mode", "Enabled", "Can't change resolution mode while running acquisition!"},
        {"Auto White Balance", "Run", "Can't run auto white ballance during an acquisition"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.name, c.value), 10003) << c.name;
        EXPECT_EQ(error(10003), c.text) << c.name;
    }
    EXPECT_EQ(get("Auto White Balance"), "");
    EXPECT_EQ(device_->GetImageBufferSize(), size);
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    EXPECT_EQ(set("Binning", "2"), 0);
}

TEST_F(DeviceTest, FramesOfAnotherSizeAreDroppedAndLogged)
{
    open();
    stub::forceFrameSize(16, 16);
    ASSERT_EQ(device_->StartSequenceAcquisition(0.0), 0);
    ASSERT_TRUE(eventually([&] { return logged("Dropped a frame of 16 x 16"); }));
    ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
    EXPECT_TRUE(core_->images().empty());
}

TEST_F(DeviceTest, RepeatedLifeCyclesLeaveNothingBehind)
{
    for (int cycle = 0; cycle < 50; ++cycle) {
        open(cycle % 2 == 0 ? stub::CameraScript{} : mmadapter_test::colourCamera());
        ASSERT_EQ(device_->StartSequenceAcquisition(0.0), 0);
        ASSERT_TRUE(core_->waitImages(1, 10000));
        ASSERT_EQ(device_->StopSequenceAcquisition(), 0);
        ASSERT_EQ(device_->Shutdown(), 0);
        EXPECT_EQ(device_->camera(), nullptr);
    }
}

}  // namespace
