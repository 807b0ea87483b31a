// The plug-in in the real microscope host (MMCore), driven as an application
// drives a camera adapter: the host finds the module beside the library,
// lists its devices, loads and initialises a simulated mono and colour
// TAMRIK V3, a PELVANM, a TAMZEL, a VESDOR and the filter wheel, reads and
// writes every property, snaps in every pixel type and RGB mode (and
// software-triggered after exposure and gain changes), snaps regions of
// every width in both snap strategies, reports the image's region at every
// binning, delivers after a change of format with a region set, runs
// counted sequences and live view (two cameras at once too, hearing each
// sequence's start and end), is refused what a camera cannot do, and loads
// everything again after unloading it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MMCore.h"
#include "MMEventCallback.h"
#include "external_edge.h"
#include "pharnox.h"
#include "poll.h"

namespace {

using mmadapter_test::eventually;
using mmadapter_test::externalEdge;

constexpr const char* kModule = "PharNox";
constexpr const char* kCameraName = "PharNox";
constexpr const char* kWheelName = "Pharnox Filter Wheel";
constexpr const char* kCam = "Cam";

// The simulated devices by kind: camera IDs are their serial numbers, the
// wheel's ID its library id; the PEL camera's library id takes edges on its
// trigger input. The TAMZEL and VESDOR cameras, two more mono models, set
// their sensors up again, whole, for each new bit depth.
struct Devices {
    std::string mono, colour, pel, tamzel, vesdor, wheel, pelPath;
};

// Their display names.
constexpr const char* kTamzelName = "PHARNOXBM";
constexpr const char* kVesdorName = "PHARNOXCM";

Devices simulatedDevices()
{
    Devices d;
    std::vector<PharnoxDeviceV2> records(PHARNOX_MAX_DEVICES);
    const unsigned n = Pharnox_EnumV2(records.data());
    for (unsigned i = 0; i < n; ++i) {
        const uint64_t flags = records[i].model != nullptr ? records[i].model->flags : 0;
        if ((flags & PHARNOX_FLAG_FILTERWHEEL) != 0) {
            d.wheel = records[i].id;
            continue;
        }
        HPharnox h = Pharnox_Open(records[i].id);
        if (h == nullptr)
            continue;
        char sn[32] = {};
        if (Pharnox_get_SerialNumber(h, sn) >= 0) {
            const std::string id(sn, strnlen(sn, sizeof sn));
            const std::string name = records[i].model != nullptr && records[i].model->name != nullptr
                                         ? records[i].model->name
                                         : "";
            if ((flags & PHARNOX_FLAG_MONO) == 0)
                d.colour = id;
            else if (name == kTamzelName)
                d.tamzel = id;
            else if (name == kVesdorName)
                d.vesdor = id;
            else if ((flags & PHARNOX_FLAG_TRIGGER_EXTERNAL) != 0) {
                d.pel = id;
                d.pelPath = records[i].id;
            } else
                d.mono = id;
        }
        Pharnox_Close(h);
    }
    return d;
}

std::string failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CMMError& e) {
        return e.getFullMsg();
    }
    return "no failure";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The largest of the samples of one component of an image.
unsigned maximumOf(const void* image, size_t pixels, unsigned bytesPerSample, unsigned stride, unsigned offset)
{
    unsigned maximum = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const size_t at = i * stride + offset;
        maximum = std::max<unsigned>(maximum, bytesPerSample == 1 ? static_cast<const uint8_t*>(image)[at]
                                                                  : static_cast<const uint16_t*>(image)[at]);
    }
    return maximum;
}

// One host for the whole program, as an application has one, and never
// destroyed: stopping the host's log thread can hang (its loop may miss the
// request), so nothing here starts or stops it, nor adds a log sink that
// thread writes (a synchronous log file is written by the logging thread
// itself and leaves the host's log thread alone).
CMMCore& host()
{
    static CMMCore* core = new CMMCore();
    return *core;
}

class HostConformance : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        devices_ = simulatedDevices();
        // A host that refuses what a careless application might get away
        // with: operations on devices that are not initialised, pre-init
        // properties written afterwards.
        CMMCore::enableFeature("StrictInitializationChecks", true);
    }
    void SetUp() override
    {
        ASSERT_FALSE(devices_.mono.empty());
        ASSERT_FALSE(devices_.colour.empty());
        ASSERT_FALSE(devices_.pel.empty());
        ASSERT_FALSE(devices_.tamzel.empty());
        ASSERT_FALSE(devices_.vesdor.empty());
        ASSERT_FALSE(devices_.wheel.empty());
        core_.setDeviceAdapterSearchPaths({PHARNOX_PLUGIN_DIR});
    }
    void TearDown() override { core_.unloadAllDevices(); }

    // Loads the camera with this ID as `label`, initialises it and makes it
    // the host's camera.
    void useCamera(const std::string& id, const char* label = kCam)
    {
        core_.loadDevice(label, kModule, kCameraName);
        core_.setProperty(label, "Camera ID", id.c_str());
        core_.initializeDevice(label);
        core_.setCameraDevice(label);
    }
    // The scene as the simulated camera draws it, without clipping: the
    // lowest gain and its reference exposure.
    void showScene()
    {
        set("Gain", std::to_string(std::lround(core_.getPropertyLowerLimit(kCam, "Gain"))));
        core_.setExposure(10.0);
    }
    std::string get(const char* name, const char* label = kCam) { return core_.getProperty(label, name); }
    void set(const char* name, const std::string& value, const char* label = kCam)
    {
        core_.setProperty(label, name, value.c_str());
    }
    // Snaps and checks what every snap must hold: the buffer the host hands
    // out covers width x height x bytes per pixel. Returns the image.
    const void* snapChecked()
    {
        core_.snapImage();
        const void* image = core_.getImage();
        EXPECT_NE(image, nullptr);
        const size_t bytes = size_t(core_.getImageWidth()) * core_.getImageHeight() * core_.getBytesPerPixel();
        EXPECT_GE(size_t(core_.getImageBufferSize()), bytes);
        return image;
    }
    // Pops `count` images of a running or ended sequence, each with its
    // metadata; fails after a generous bound.
    std::vector<Metadata> popImages(size_t count)
    {
        std::vector<Metadata> popped;
        const bool all = eventually(
            [&] {
                while (core_.getRemainingImageCount() > 0) {
                    Metadata md;
                    EXPECT_NE(core_.popNextImageMD(md), nullptr);
                    popped.push_back(md);
                }
                return popped.size() >= count;
            },
            120);
        EXPECT_TRUE(all) << popped.size() << " of " << count << " images arrived";
        return popped;
    }

    static Devices devices_;
    CMMCore& core_ = host();
};

Devices HostConformance::devices_;

TEST_F(HostConformance, TheModuleOffersACameraAndAFilterWheel)
{
    const std::vector<std::string> modules = core_.getDeviceAdapterNames();
    EXPECT_NE(std::find(modules.begin(), modules.end(), kModule), modules.end());
    EXPECT_EQ(core_.getAvailableDevices(kModule), (std::vector<std::string>{kCameraName, kWheelName}));
    EXPECT_EQ(core_.getAvailableDeviceDescriptions(kModule),
              (std::vector<std::string>{"PharNox Camera Device", "Filter Wheel"}));
    EXPECT_EQ(core_.getAvailableDeviceTypes(kModule), (std::vector<long>{MM::CameraDevice, MM::StateDevice}));
    EXPECT_NE(failureOf([&] { core_.loadDevice("X", kModule, "pharnox"); }), "no failure");
}

// Before initialisation a camera offers only its pre-init choice of camera
// and the host's transpose settings; without a choice it does not start.
TEST_F(HostConformance, ACameraIsChosenBeforeItInitialises)
{
    core_.loadDevice(kCam, kModule, kCameraName);
    EXPECT_EQ(core_.getDeviceType(kCam), MM::CameraDevice);
    const std::vector<std::string> names = core_.getDevicePropertyNames(kCam);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"Camera ID", "TransposeCorrection", "TransposeMirrorX", "TransposeMirrorY",
                                     "TransposeXY"}));
    EXPECT_TRUE(core_.isPropertyPreInit(kCam, "Camera ID"));
    const std::vector<std::string> ids = core_.getAllowedPropertyValues(kCam, "Camera ID");
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()),
              (std::set<std::string>{"", devices_.mono, devices_.colour, devices_.pel, devices_.tamzel,
                                     devices_.vesdor}));

    EXPECT_TRUE(contains(failureOf([&] { core_.initializeDevice(kCam); }), "Camera ID not selected!"));
    // The host initialises a device once: a new one gets the choice.
    core_.unloadDevice(kCam);
    core_.loadDevice(kCam, kModule, kCameraName);
    set("Camera ID", devices_.mono);
    core_.initializeDevice(kCam);
    EXPECT_EQ(core_.getDeviceName(kCam), kCameraName);
    EXPECT_EQ(core_.getDeviceLibrary(kCam), kModule);
    EXPECT_TRUE(core_.hasProperty(kCam, "Format"));
}

// Every property of every kind of camera: read, then each allowed value (or
// both limits and one step past each) written and read back.
class EveryProperty : public HostConformance, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryProperty, ReadsAndTakesEachAllowedValueOrLimit)
{
    const std::string kind = GetParam();
    useCamera(kind == "mono" ? devices_.mono : kind == "colour" ? devices_.colour : devices_.pel);
    // Small frames: "Auto White Balance" waits for one.
    core_.setExposure(1.0);
    core_.setROI(0, 0, 320, 240);
    for (const std::string& name : core_.getDevicePropertyNames(kCam)) {
        SCOPED_TRACE(name);
        const char* n = name.c_str();
        const std::string before = get(n);
        if (core_.isPropertyReadOnly(kCam, n) || core_.isPropertyPreInit(kCam, n))
            continue;
        // Writing one may change what another offers ("RGB Mode" and
        // "Format"), so the allowed values are asked for as they stand.
        const std::vector<std::string> allowed = core_.getAllowedPropertyValues(kCam, n);
        for (const std::string& value : allowed) {
            ASSERT_EQ(failureOf([&] { set(n, value); }), "no failure") << value;
            // An action reads back empty once it ran.
            EXPECT_EQ(get(n), name == "Auto White Balance" ? "" : value);
        }
        if (core_.hasPropertyLimits(kCam, n)) {
            const double lower = core_.getPropertyLowerLimit(kCam, n);
            const double upper = core_.getPropertyUpperLimit(kCam, n);
            for (const double v : {lower, upper}) {
                set(n, std::to_string(std::lround(v)));
                EXPECT_EQ(std::stod(get(n)), v);
            }
            for (const double outside : {lower - 1, upper + 1}) {
                EXPECT_NE(failureOf([&] { set(n, std::to_string(std::lround(outside))); }), "no failure")
                    << outside;
            }
        }
        // And back, which for a property that offers nothing is the write.
        if (name != "Auto White Balance")
            set(n, before);
        EXPECT_EQ(get(n), before);
    }
    EXPECT_NE(failureOf([&] { set("Binning", "9"); }), "no failure");
    // A colour camera's "Format": "RGBA" takes 8-bit samples only.
    if (kind == "colour") {
        set("RGB Mode", "RGBA");
        EXPECT_EQ(core_.getAllowedPropertyValues(kCam, "Format"), (std::vector<std::string>{"8-Bit"}));
        EXPECT_NE(failureOf([&] { set("Format", "12-Bit"); }), "no failure");
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, EveryProperty, ::testing::Values("mono", "colour", "pel"));

// Exposure in milliseconds as the host sets it; the host cannot be refused
// a time, so one below the camera's range sets the shortest.
TEST_F(HostConformance, ExposureFollowsTheHostAndNegativeTimesSetTheShortest)
{
    useCamera(devices_.mono);
    core_.setExposure(10.0);
    EXPECT_NEAR(core_.getExposure(), 10.0, 0.5);
    core_.setExposure(0.0);
    const double shortest = core_.getExposure();
    EXPECT_LT(shortest, 1.0);
    for (const double wrong : {-5.0, -1e9, std::nan("")}) {
        core_.setExposure(10.0);
        core_.setExposure(wrong);
        EXPECT_EQ(core_.getExposure(), shortest) << wrong;
    }
    core_.setExposure(1e12);
    EXPECT_GT(core_.getExposure(), 1000.0);
    core_.setExposure(10.0);
}

// The simulated cameras show a known scene: colour patches across the top
// half of the sensor (red, green, blue, cyan, magenta, yellow, each a sixth
// of the width) and below them a grey ramp from black at the left edge to
// white at the right. This region of the 5440 x 3648 sensor holds the end
// of the cyan patch, the start of the magenta one and the ramp beneath
// (aligned as the sensor's window is, x by 8 and y by 4, so nothing moves).
constexpr int kSceneX = 3312, kSceneY = 1584, kSceneW = 640, kSceneH = 480;
struct Point {
    unsigned x, y;
};
constexpr Point kInCyan{40, 40}, kInMagenta{600, 40}, kRampLeft{40, 360}, kRampRight{600, 360};

// One sample of a snapped image: component `component` of pixel p.
unsigned sampleAt(const void* image, unsigned bytesPerSample, unsigned components, unsigned component, Point p)
{
    const size_t at = (size_t(p.y) * kSceneW + p.x) * components + component;
    return bytesPerSample == 1 ? static_cast<const uint8_t*>(image)[at] : static_cast<const uint16_t*>(image)[at];
}

// "Continuous Snap" "Disabled" ends the capture the camera ran for its
// snaps and starts none; the library still announces the exposure and gain
// changes the host makes afterwards to the receiver of its last start. The
// host lives through them, on every kind of camera, whether or not a snap
// came first, and the snap that follows delivers.
TEST_F(HostConformance, SoftwareTriggeredSnapsAfterExposureAndGainChanges)
{
    struct Case {
        std::string id;
        bool snapFirst;
    };
    const Case cases[] = {{devices_.mono, false}, {devices_.colour, false}, {devices_.pel, false},
                          {devices_.colour, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + (c.snapFirst ? ", snapped first" : ""));
        useCamera(c.id);
        core_.setExposure(1.0);
        set("Binning", "1");
        core_.setROI(0, 0, 320, 240);
        if (c.snapFirst)
            snapChecked();
        set("Continuous Snap", "Disabled");
        core_.setExposure(2.0);
        set("Gain", std::to_string(std::lround(core_.getPropertyUpperLimit(kCam, "Gain"))));
        set("Gain", std::to_string(std::lround(core_.getPropertyLowerLimit(kCam, "Gain"))));
        EXPECT_EQ(failureOf([&] { snapChecked(); }), "no failure");
        EXPECT_EQ(core_.getImageWidth(), 320u);
        // And once more after that snap's own capture has stopped.
        core_.setExposure(1.0);
        EXPECT_EQ(failureOf([&] { snapChecked(); }), "no failure");
        core_.unloadAllDevices();
    }
}

// Binning 1 to 8 divides the image (rounded down to even); a region is kept
// in binned pixels, cleared to the whole image, and one the camera cannot
// take is refused.
TEST_F(HostConformance, BinningAndRegions)
{
    useCamera(devices_.mono);
    showScene();
    core_.clearROI();
    set("Binning", "1");
    const unsigned width = core_.getImageWidth(), height = core_.getImageHeight();
    for (int b = 1; b <= 8; ++b) {
        set("Binning", std::to_string(b));
        EXPECT_EQ(core_.getImageWidth(), width / b / 2 * 2) << b;
        EXPECT_EQ(core_.getImageHeight(), height / b / 2 * 2) << b;
    }
    set("Binning", "1");

    core_.setROI(kSceneX, kSceneY, kSceneW, kSceneH);
    int x = 0, y = 0, w = 0, h = 0;
    core_.getROI(x, y, w, h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{kSceneX, kSceneY, kSceneW, kSceneH}));
    EXPECT_EQ(core_.getImageWidth(), unsigned(kSceneW));
    EXPECT_EQ(core_.getImageHeight(), unsigned(kSceneH));
    const void* region = snapChecked();
    EXPECT_GT(sampleAt(region, 1, 1, 0, kRampRight), sampleAt(region, 1, 1, 0, kRampLeft));
    // Binned, the region keeps its place on the sensor and halves.
    set("Binning", "2");
    core_.getROI(x, y, w, h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{kSceneX / 2, kSceneY / 2, kSceneW / 2, kSceneH / 2}));
    const void* binned = snapChecked();
    EXPECT_EQ(core_.getImageWidth(), unsigned(kSceneW / 2));
    EXPECT_GT(static_cast<const uint8_t*>(binned)[180 * kSceneW / 2 + 300],
              static_cast<const uint8_t*>(binned)[180 * kSceneW / 2 + 20]);
    set("Binning", "1");
    core_.clearROI();
    core_.getROI(x, y, w, h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, int(width), int(height)}));

    // Past the sensor's right edge: the camera refuses the region.
    EXPECT_TRUE(contains(failureOf([&] { core_.setROI(int(width) - 64, 0, 640, 480); }), "Failed to set ROI!"));
    core_.getROI(x, y, w, h);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, int(width), int(height)}));
}

// A value made even, as the sensor's regions and the binned images are.
constexpr unsigned evenOf(unsigned v) { return v - (v & 1); }

// Every region the camera accepts snaps in both strategies, at either bit
// depth and binning (the region set at that binning, or set unbinned and
// then binned), into exactly the buffer the host is told of: widths around
// 800, whose rows are a multiple of 4 bytes or not. The software-triggered
// snap holds the image the continuous snap holds of the same scene, up to
// the frame counter the camera draws along one edge. The regions lie at the
// middle of the sensor, where the scene brightens to the right in every row
// (blue to cyan above, the ramp below), so the same part of the scene
// however the camera counts its rows. One camera serves all its rows; the
// PEL camera, another model family, takes the unbinned ones.
TEST_F(HostConformance, EveryRegionSnapsInBothStrategiesIntoTheHostsBuffer)
{
    struct Row {
        unsigned binning, regionAt, width;
    };
    // Rows of the host's region, in binned pixels where the region is set,
    // and of the frame counter's band, at either edge of an image.
    constexpr unsigned kRegionHeight = 96, kCounterRows = 8;
    for (const std::string& id : {devices_.mono, devices_.pel}) {
        std::vector<Row> rows;
        for (const auto& [binning, regionAt] : {std::pair{1u, 1u}, {3u, 3u}, {3u, 1u}}) {
            for (unsigned width = 798; width <= 802; ++width) {
                if (id == devices_.mono || binning == 1)
                    rows.push_back({binning, regionAt, width});
            }
        }
        useCamera(id);
        showScene();
        core_.clearROI();
        set("Binning", "1");
        const unsigned centreX = core_.getImageWidth() / 2, centreY = core_.getImageHeight() / 2;
        for (const char* format : {"8-Bit", "12-Bit"}) {
            set("Format", format);
            const unsigned bytesPerPixel = format == std::string("8-Bit") ? 1 : 2;
            std::vector<std::vector<uint8_t>> continuous(rows.size());
            for (const char* strategy : {"Enabled", "Disabled"}) {
                set("Continuous Snap", strategy);
                for (size_t i = 0; i < rows.size(); ++i) {
                    const Row& r = rows[i];
                    SCOPED_TRACE(id + " " + format + ", continuous snap " + strategy + ", width " +
                                 std::to_string(r.width) + " set at binning " + std::to_string(r.regionAt) +
                                 ", binning " + std::to_string(r.binning));
                    set("Binning", std::to_string(r.regionAt));
                    core_.setROI(int(centreX / r.regionAt - r.width / 2), int(centreY / r.regionAt - kRegionHeight / 2),
                                 int(r.width), int(kRegionHeight));
                    set("Binning", std::to_string(r.binning));
                    const unsigned width = evenOf(evenOf(r.regionAt * r.width) / r.binning);
                    const unsigned height = evenOf(r.regionAt * kRegionHeight / r.binning);
                    // Every row is tried, so that a failure shows which rows fail.
                    const std::string failure = failureOf([&] { core_.snapImage(); });
                    if (failure != "no failure") {
                        ADD_FAILURE() << failure;
                        continue;
                    }
                    ASSERT_EQ(core_.getImageWidth(), width);
                    ASSERT_EQ(core_.getImageHeight(), height);
                    ASSERT_EQ(core_.getBytesPerPixel(), bytesPerPixel);
                    const size_t rowBytes = size_t(width) * bytesPerPixel;
                    ASSERT_EQ(size_t(core_.getImageBufferSize()), rowBytes * height);
                    const auto* image = static_cast<const uint8_t*>(core_.getImage());
                    ASSERT_NE(image, nullptr);
                    const std::vector<uint8_t> scene(image + kCounterRows * rowBytes,
                                                     image + (height - kCounterRows) * rowBytes);
                    auto sample = [&](unsigned x) {
                        const size_t at = scene.size() / rowBytes / 2 * rowBytes + size_t(x) * bytesPerPixel;
                        return bytesPerPixel == 1 ? unsigned(scene[at]) : unsigned(scene[at] | scene[at + 1] << 8);
                    };
                    EXPECT_GT(sample(width - 8), sample(8));
                    if (strategy == std::string("Enabled")) {
                        continuous[i] = scene;
                    } else {
                        EXPECT_TRUE(scene == continuous[i]) << "the continuous snap's image differs";
                    }
                }
            }
        }
        core_.unloadAllDevices();
    }
}

// GetROI reports the size of the image the host receives, at every binning
// the camera offers, for a region set at that binning, one set unbinned and
// then binned, and the whole sensor; a counted sequence's images carry that
// region in their metadata. Odd widths and heights of a binned region are
// rounded down to even in the image, and so in the region.
TEST_F(HostConformance, TheRegionReportedIsTheImagesAtEveryBinning)
{
    useCamera(devices_.mono);
    core_.setExposure(1.0);
    const std::vector<std::string> binnings = core_.getAllowedPropertyValues(kCam, "Binning");
    ASSERT_EQ(binnings.size(), 8u);
    enum class Region { SetUnbinned, SetBinned, WholeSensor };
    // A region of 800 x 600 unbinned pixels, placed as the camera's window
    // is aligned (x by 8, y by 4).
    constexpr int kX = 64, kY = 48, kW = 800, kH = 600;
    for (const std::string& binning : binnings) {
        const int b = std::stoi(binning);
        for (const Region region : {Region::SetUnbinned, Region::SetBinned, Region::WholeSensor}) {
            SCOPED_TRACE("binning " + binning + (region == Region::SetUnbinned ? ", region set unbinned"
                                                 : region == Region::SetBinned ? ", region set binned"
                                                                               : ", whole sensor"));
            set("Binning", region == Region::SetUnbinned ? "1" : binning);
            if (region == Region::WholeSensor)
                core_.clearROI();
            else if (region == Region::SetUnbinned)
                core_.setROI(kX, kY, kW, kH);
            else
                core_.setROI(kX / b, kY / b, kW / b, kH / b);
            set("Binning", binning);
            int x = 0, y = 0, w = 0, h = 0;
            core_.getROI(x, y, w, h);
            EXPECT_EQ(unsigned(w), core_.getImageWidth());
            EXPECT_EQ(unsigned(h), core_.getImageHeight());
            if (region == Region::SetUnbinned) {
                EXPECT_EQ(x, kX / b);
                EXPECT_EQ(y, kY / b);
            }
            if (region != Region::WholeSensor) {
                EXPECT_EQ(unsigned(w), evenOf(evenOf(region == Region::SetUnbinned ? kW : b * (kW / b)) / b));
            }

            core_.startSequenceAcquisition(1, 0.0, true);
            const std::vector<Metadata> images = popImages(1);
            ASSERT_EQ(images.size(), 1u);
            Metadata md = images[0];
            EXPECT_EQ(md.GetSingleTag("Width").GetValue(), std::to_string(w));
            EXPECT_EQ(md.GetSingleTag("Height").GetValue(), std::to_string(h));
            EXPECT_EQ(md.GetSingleTag("ROI-X-start").GetValue(), std::to_string(x));
            EXPECT_EQ(md.GetSingleTag("ROI-Y-start").GetValue(), std::to_string(y));
            EXPECT_EQ(md.GetSingleTag("Binning").GetValue(), binning);
            ASSERT_TRUE(eventually([&] { return !core_.isSequenceRunning(); }, 60));
            core_.stopSequenceAcquisition();
        }
    }
}

// A change of "Format" with a region set (unbinned, or binned and of an odd
// width), or with none, in both strategies: the camera then delivers images
// of the region (or the sensor) at the new depth, each of the size the host
// reports: a counted sequence of 2 ends with 2, a snap succeeds, and live
// view gives images within 3 s. The two models set their sensors up again,
// whole, for each depth; the VESDOR camera takes one frame per trigger
// only, so its sequences run free. The counted sequence comes first: it
// waits as long as its frames take, so the work a first frame at new
// settings carries once never falls inside the snap's or live view's bound.
TEST_F(HostConformance, FormatChangesDeliverWithAndWithoutARegion)
{
    // Where the images come from, in host pixels at that binning: the
    // region the change stalled in, one binned whose width is no even
    // number of sensor pixel pairs, and the whole sensor (no width).
    struct Area {
        const char* name;
        unsigned binning, width, height;
    };
    constexpr Area kAreas[] = {
        {"region", 1, 800, 600}, {"binned region of odd width", 2, 401, 300}, {"whole sensor", 1, 0, 0}};
    // Bounds that fail a stalled camera within the case's time: the
    // sequence's frames, and live view's.
    constexpr int kSequenceSeconds = 20;
    constexpr int kLiveSeconds = 3;
    constexpr size_t kLiveImages = 2;
    for (const auto& [model, id] : {std::pair{"TAMZEL", devices_.tamzel}, {"VESDOR", devices_.vesdor}}) {
        useCamera(id);
        showScene();
        set("Binning", "1");
        core_.clearROI();
        const unsigned sensorW = core_.getImageWidth(), sensorH = core_.getImageHeight();
        // "8-Bit" and the camera's deepest samples.
        std::vector<std::string> formats = core_.getAllowedPropertyValues(kCam, "Format");
        ASSERT_EQ(formats.size(), 2u);
        std::erase(formats, "8-Bit");
        ASSERT_EQ(formats.size(), 1u);
        const std::string deep = formats[0];
        const unsigned deepBits = unsigned(std::stoi(deep));
        for (const char* strategy : {"Enabled", "Disabled"}) {
            set("Continuous Snap", strategy);
            for (const Area& area : kAreas) {
                for (const bool deeper : {true, false}) {
                    const std::string from = deeper ? "8-Bit" : deep, to = deeper ? deep : "8-Bit";
                    SCOPED_TRACE(std::string(model) + ", continuous snap " + strategy + ", " + area.name + ", " +
                                 from + " to " + to);
                    set("Format", from);
                    set("Binning", std::to_string(area.binning));
                    if (area.width != 0)
                        core_.setROI(0, 0, area.width, area.height);
                    else
                        core_.clearROI();
                    set("Format", to);
                    const unsigned b = area.binning;
                    const unsigned width = area.width != 0 ? evenOf(evenOf(b * area.width) / b) : sensorW;
                    const unsigned height = area.width != 0 ? evenOf(evenOf(b * area.height) / b) : sensorH;
                    const unsigned bytesPerPixel = deeper ? 2 : 1, bits = deeper ? deepBits : 8;
                    ASSERT_EQ(core_.getImageWidth(), width);
                    ASSERT_EQ(core_.getImageHeight(), height);
                    ASSERT_EQ(core_.getBytesPerPixel(), bytesPerPixel);
                    ASSERT_EQ(core_.getImageBitDepth(), bits);
                    int x = 0, y = 0, w = 0, h = 0;
                    core_.getROI(x, y, w, h);
                    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, int(width), int(height)}));
                    // Samples that show the new depth: deep ones fit it and
                    // some exceed 8 bits.
                    auto checkSamples = [&](const void* image) {
                        ASSERT_NE(image, nullptr);
                        const unsigned most = maximumOf(image, size_t(width) * height, bytesPerPixel, 1, 0);
                        if (deeper) {
                            EXPECT_LT(most, 1u << bits);
                            EXPECT_GT(most, 255u);
                        } else {
                            EXPECT_GT(most, 0u);
                        }
                    };
                    // Pops at most `most` of the images the host holds of a
                    // sequence: images of the host's size and pixel type.
                    // Returns how many.
                    auto popChecked = [&](size_t most) {
                        size_t popped = 0;
                        while (popped < most && core_.getRemainingImageCount() > 0) {
                            Metadata md;
                            const void* image = core_.popNextImageMD(md);
                            EXPECT_EQ(md.GetSingleTag("Width").GetValue(), std::to_string(width));
                            EXPECT_EQ(md.GetSingleTag("Height").GetValue(), std::to_string(height));
                            EXPECT_EQ(md.GetSingleTag("PixelType").GetValue(), deeper ? "GRAY16" : "GRAY8");
                            checkSamples(image);
                            ++popped;
                        }
                        return popped;
                    };

                    core_.startSequenceAcquisition(2, 0.0, true);
                    size_t counted = 0;
                    const bool ended = eventually(
                        [&] {
                            counted += popChecked(2 - std::min<size_t>(counted, 2));
                            return counted >= 2 && !core_.isSequenceRunning();
                        },
                        kSequenceSeconds);
                    EXPECT_TRUE(ended) << counted << " images of 2 in " << kSequenceSeconds << " s, "
                                       << (core_.isSequenceRunning() ? "still running" : "ended");
                    EXPECT_EQ(counted, 2u);
                    EXPECT_EQ(core_.getRemainingImageCount(), 0) << "images past the count";
                    core_.stopSequenceAcquisition();

                    const std::string snapped = failureOf([&] { core_.snapImage(); });
                    EXPECT_EQ(snapped, "no failure");
                    if (snapped == "no failure") {
                        EXPECT_EQ(size_t(core_.getImageBufferSize()), size_t(width) * height * bytesPerPixel);
                        checkSamples(core_.getImage());
                    }

                    core_.startContinuousSequenceAcquisition(0.0);
                    size_t live = 0;
                    EXPECT_TRUE(eventually([&] { return (live += popChecked(kLiveImages - live)) >= kLiveImages; },
                                           kLiveSeconds))
                        << live << " live images in " << kLiveSeconds << " s";
                    EXPECT_TRUE(core_.isSequenceRunning());
                    core_.stopSequenceAcquisition();
                    EXPECT_FALSE(core_.isSequenceRunning());
                }
            }
        }
        core_.unloadAllDevices();
    }
}

// Each pixel type and RGB mode of a colour camera snaps the scene in the
// layout the host is told: size, bit depth, components and channels, and
// each colour where it belongs.
TEST_F(HostConformance, ColourSnapsInEveryRgbModeAndFormat)
{
    useCamera(devices_.colour);
    showScene();
    set("Binning", "1");
    core_.setROI(kSceneX, kSceneY, kSceneW, kSceneH);
    // Which colour of the scene each grey image shows: 0 red, 1 green,
    // 2 blue, 3 the mix "Mono" weighs.
    struct Case {
        const char* mode;
        const char* format;
        unsigned components, bytesPerPixel, bitDepth, channels, colour;
    };
    const Case cases[] = {
        {"RGBA", "8-Bit", 4, 4, 8, 1, 0},        {"Mono", "8-Bit", 1, 1, 8, 1, 3},
        {"Mono", "12-Bit", 1, 2, 12, 1, 3},      {"Mono Red", "8-Bit", 1, 1, 8, 1, 0},
        {"Mono Green", "12-Bit", 1, 2, 12, 1, 1}, {"Mono Blue", "8-Bit", 1, 1, 8, 1, 2},
        {"RGB Deinterleaved", "8-Bit", 1, 1, 8, 3, 0}, {"RGB Deinterleaved", "12-Bit", 1, 2, 12, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.format);
        set("RGB Mode", c.mode);
        set("Format", c.format);
        const void* image = snapChecked();
        ASSERT_EQ(core_.getImageWidth(), unsigned(kSceneW));
        ASSERT_EQ(core_.getImageHeight(), unsigned(kSceneH));
        EXPECT_EQ(core_.getNumberOfComponents(), c.components);
        ASSERT_EQ(core_.getBytesPerPixel(), c.bytesPerPixel);
        EXPECT_EQ(core_.getImageBitDepth(), c.bitDepth);
        EXPECT_EQ(core_.getNumberOfCameraChannels(), c.channels);
        const unsigned bytesPerSample = c.bytesPerPixel / c.components;
        const size_t pixels = size_t(kSceneW) * kSceneH;
        if (c.components == 4) {
            // Blue, green, red and an unused fourth byte: cyan has no red,
            // magenta no green, the ramp all three.
            auto colour = [&](Point p, unsigned index) { return sampleAt(image, 1, 4, 2 - index, p); };
            EXPECT_GT(colour(kInCyan, 1), 2 * colour(kInCyan, 0) + 8);
            EXPECT_GT(colour(kInCyan, 2), 2 * colour(kInCyan, 0) + 8);
            EXPECT_GT(colour(kInMagenta, 0), 2 * colour(kInMagenta, 1) + 8);
            EXPECT_GT(colour(kInMagenta, 2), 2 * colour(kInMagenta, 1) + 8);
            // The ramp brightens to the right (where white balance drives a
            // colour to full scale, it stays there).
            EXPECT_GT(colour(kRampRight, 1), colour(kRampLeft, 1));
            for (unsigned index = 0; index < 3; ++index)
                EXPECT_GE(colour(kRampRight, index), colour(kRampLeft, index)) << index;
            EXPECT_EQ(maximumOf(image, pixels, 1, 4, 3), 0u);
            continue;
        }
        EXPECT_LT(maximumOf(image, pixels, bytesPerSample, 1, 0), 1u << c.bitDepth);
        // A grey image of one colour (or "Mono"'s mix, which weighs green
        // most): bright where its colour is, dark where it is not, and the
        // ramp brightening to the right.
        auto checkPlane = [&](const void* plane, unsigned colour) {
            auto at = [&](Point p) { return sampleAt(plane, bytesPerSample, 1, 0, p); };
            const unsigned step = 1u << (c.bitDepth - 5);
            EXPECT_GE(at(kRampRight), at(kRampLeft));
            if (colour == 0) {
                EXPECT_GT(at(kInMagenta), 2 * at(kInCyan) + step);
            } else if (colour == 1 || colour == 3) {
                EXPECT_GT(at(kInCyan), at(kInMagenta) + step);
                EXPECT_GT(at(kRampRight), at(kRampLeft));
            } else {
                EXPECT_GT(at(kInCyan), step);
                EXPECT_NEAR(double(at(kInCyan)), double(at(kInMagenta)), double(step));
            }
        };
        if (c.channels == 1) {
            checkPlane(image, c.colour);
            continue;
        }
        const char* names[] = {"Red", "Green", "Blue"};
        for (unsigned channel = 0; channel < 3; ++channel) {
            SCOPED_TRACE(names[channel]);
            EXPECT_EQ(core_.getCameraChannelName(channel), names[channel]);
            checkPlane(core_.getImage(channel), channel);
        }
    }
    set("RGB Mode", "RGBA");
    EXPECT_EQ(get("Format"), "8-Bit");
}

// The whole sensor in one snap, binned 4 x 4, within the wait the camera
// allows it (the exposure and one second). The first frames after new
// settings carry work done once, on the host's processors, which a busy
// machine stretches past that second: the simulated camera draws its scene
// anew and fills a new frame, and the library fills each of its frame
// buffers for the first time. A real camera draws nothing on the host, and
// an application's first snap waits for a camera that is delivering: here a
// counted sequence, which waits as long as its frames take, has the camera
// deliver a frame into every buffer at these settings first.
TEST_F(HostConformance, FullSensorSnaps)
{
    // More than the library's frame buffers.
    constexpr long kFirstFrames = 10;
    for (const std::string& id : {devices_.mono, devices_.colour}) {
        SCOPED_TRACE(id);
        useCamera(id);
        showScene();
        core_.clearROI();
        set("Binning", "1");
        const size_t sensorWidth = core_.getImageWidth(), sensorHeight = core_.getImageHeight();
        EXPECT_GT(sensorWidth * sensorHeight, 10'000'000u);
        set("Binning", "4");
        const size_t width = sensorWidth / 4 / 2 * 2, height = sensorHeight / 4 / 2 * 2;
        core_.startSequenceAcquisition(kFirstFrames, 0.0, true);
        for (Metadata md : popImages(kFirstFrames))
            EXPECT_EQ(md.GetSingleTag("Width").GetValue(), std::to_string(width));
        ASSERT_TRUE(eventually([&] { return !core_.isSequenceRunning(); }, 60));
        core_.stopSequenceAcquisition();

        const unsigned components = core_.getNumberOfComponents();
        const auto* image = static_cast<const uint8_t*>(snapChecked());
        EXPECT_EQ(core_.getImageWidth(), width);
        EXPECT_EQ(core_.getImageHeight(), height);
        // The ramp across the lower half, in green (or grey).
        const size_t row = height * 3 / 4 * width;
        const unsigned green = components == 4 ? 1 : 0;
        EXPECT_GT(image[(row + width - 50) * components + green], image[(row + 50) * components + green] + 64);
        core_.unloadAllDevices();
    }
}

// 100 frames counted by the camera reach the host, none lost, tagged with
// the pixel type of the camera's images; the sequence ends by itself.
TEST_F(HostConformance, CountedSequencesDeliverEveryFrame)
{
    struct Case {
        std::string id;
        const char* mode;  // colour only
        const char* format;
        const char* pixelType;
    };
    const Case cases[] = {{devices_.mono, nullptr, "8-Bit", "GRAY8"},
                          {devices_.mono, nullptr, "12-Bit", "GRAY16"},
                          {devices_.colour, "RGBA", "8-Bit", "RGB32"},
                          {devices_.colour, "Mono", "12-Bit", "GRAY16"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode != nullptr ? c.mode : "mono") + " " + c.format);
        useCamera(c.id);
        core_.setExposure(1.0);
        set("Binning", "1");
        core_.setROI(0, 0, 320, 240);
        if (c.mode != nullptr)
            set("RGB Mode", c.mode);
        set("Format", c.format);
        core_.startSequenceAcquisition(100, 0.0, true);
        const std::vector<Metadata> images = popImages(100);
        ASSERT_EQ(images.size(), 100u);
        for (size_t i = 0; i < images.size(); ++i) {
            Metadata md = images[i];
            EXPECT_EQ(md.GetSingleTag("ImageNumber").GetValue(), std::to_string(i));
            EXPECT_EQ(md.GetSingleTag("PixelType").GetValue(), c.pixelType);
            EXPECT_EQ(md.GetSingleTag("Camera").GetValue(), kCam);
            EXPECT_EQ(md.GetSingleTag("Width").GetValue(), "320");
            EXPECT_TRUE(md.HasTag("ElapsedTime-ms"));
            EXPECT_EQ(md.GetSingleTag("Binning").GetValue(), "1");
        }
        EXPECT_TRUE(eventually([&] { return !core_.isSequenceRunning(); }, 60));
        core_.stopSequenceAcquisition();
        EXPECT_EQ(core_.getRemainingImageCount(), 0);
        core_.unloadAllDevices();
    }
}

// In "RGB Deinterleaved" each frame reaches the host as three grey images,
// tagged with their channel and named after it in the "Camera" tag.
TEST_F(HostConformance, DeinterleavedSequencesTagEachChannel)
{
    useCamera(devices_.colour);
    core_.setExposure(1.0);
    set("Binning", "1");
    core_.setROI(0, 0, 320, 240);
    set("RGB Mode", "RGB Deinterleaved");
    core_.startSequenceAcquisition(5, 0.0, true);
    const std::vector<Metadata> images = popImages(15);
    ASSERT_EQ(images.size(), 15u);
    const char* names[] = {"Red", "Green", "Blue"};
    for (size_t i = 0; i < images.size(); ++i) {
        Metadata md = images[i];
        EXPECT_EQ(md.GetSingleTag("CameraChannelIndex").GetValue(), std::to_string(i % 3));
        EXPECT_EQ(md.GetSingleTag("CameraChannelName").GetValue(), names[i % 3]);
        EXPECT_EQ(md.GetSingleTag("Camera").GetValue(), std::string(kCam) + "-" + names[i % 3]);
        EXPECT_EQ(md.GetSingleTag("PixelType").GetValue(), "GRAY8");
    }
    EXPECT_TRUE(eventually([&] { return !core_.isSequenceRunning(); }, 60));
    core_.stopSequenceAcquisition();
}

// Live view runs until stopped; while it runs the camera refuses a snap and
// a change of its geometry, and afterwards it snaps again.
TEST_F(HostConformance, LiveViewStartsAndStops)
{
    useCamera(devices_.colour);
    core_.setExposure(1.0);
    set("Binning", "1");
    core_.setROI(0, 0, 320, 240);
    core_.startContinuousSequenceAcquisition(0.0);
    EXPECT_TRUE(core_.isSequenceRunning());
    ASSERT_GE(popImages(5).size(), 5u);
    EXPECT_NE(failureOf([&] { core_.snapImage(); }), "no failure");
    EXPECT_TRUE(contains(failureOf([&] { set("Binning", "2"); }),
                         "Can't change binning while an acquisition is running!"));
    EXPECT_NE(failureOf([&] { core_.startSequenceAcquisition(10, 0.0, true); }), "no failure");
    core_.stopSequenceAcquisition();
    EXPECT_FALSE(core_.isSequenceRunning());
    set("Binning", "2");
    snapChecked();
    EXPECT_EQ(core_.getImageWidth(), 160u);
}

// Stops the sequences of the two cameras of the cases below that still
// capture.
void stopTwoCameras(CMMCore& core)
{
    for (const char* label : {"Triggered", "Colour"}) {
        try {
            if (core.isSequenceRunning(label))
                core.stopSequenceAcquisition(label);
        } catch (const CMMError&) {
            // Not loaded, or its stop raised how it ended.
        }
    }
}

// Two cameras of different pixel sizes share the host's one image buffer,
// which the host sizes for the camera started last; it refuses the other's
// frames. The camera started last delivers; the other, live or counted,
// either delivers too or ends its sequence and says why in the host's log,
// and its stop raises the refusal. Neither runs on delivering nothing.
//
// The host frees that buffer when a sequence starts while another camera may
// be copying a frame into it; so that the test does not run into that fault
// of the host's, the camera started first is the PEL camera in the External
// trigger mode, whose frames come only from the edges the test gives it:
// none is on its way while the other starts.
TEST_F(HostConformance, OfTwoCamerasStartedInTurnNeitherRunsOnWithoutDelivering)
{
    const std::string log = ::testing::TempDir() + "host_conformance_refusals.log";
    // Whatever a case's outcome, its sequences end (the host unloads no
    // camera that captures) and, at the end, the log file closes.
    struct Ending {
        CMMCore& core;
        int logHandle;
        ~Ending()
        {
            stopTwoCameras(core);
            if (logHandle >= 0)
                core.stopSecondaryLogFile(logHandle);
        }
    };
    const Ending closeLog{core_, core_.startSecondaryLogFile(log.c_str(), false, true, true)};
    const char* const first = "Triggered";
    const char* const last = "Colour";
    for (const bool firstLive : {true, false}) {
        SCOPED_TRACE(firstLive ? "first live, last counted" : "first counted, last live");
        const Ending stopSequences{core_, -1};
        useCamera(devices_.pel, first);
        set("Format", "8-Bit", first);
        set("Trigger Mode", "External", first);
        useCamera(devices_.colour, last);
        set("RGB Mode", "RGBA", last);
        std::set<unsigned> pixelSizes;
        for (const char* label : {first, last}) {
            core_.setCameraDevice(label);
            core_.setExposure(1.0);
            set("Binning", "1", label);
            core_.setROI(0, 0, 640, 480);
            pixelSizes.insert(core_.getBytesPerPixel());
        }
        ASSERT_EQ(pixelSizes, (std::set<unsigned>{1, 4}));
        // Live runs on the host's current camera; counts large enough that
        // neither sequence ends by its count while the test looks.
        core_.setCameraDevice(firstLive ? first : last);
        if (firstLive)
            core_.startContinuousSequenceAcquisition(0.0);
        else
            core_.startSequenceAcquisition(first, 60000, 0.0, true);
        // One frame of the first reaches the host, and no other follows
        // until the next edge.
        ASSERT_TRUE(externalEdge(devices_.pelPath));
        ASSERT_TRUE(eventually([&] { return core_.getRemainingImageCount() > 0; }, 60));
        if (firstLive)
            core_.startSequenceAcquisition(last, 60000, 0.0, false);
        else
            core_.startContinuousSequenceAcquisition(0.0);

        // Each image popped from here on is the last camera's, or the
        // first's when it delivers too; the first has a frame on each edge,
        // one every 100 ms.
        std::set<std::string> delivering;
        auto nextEdge = std::chrono::steady_clock::now();
        const bool settled = eventually(
            [&] {
                if (std::chrono::steady_clock::now() >= nextEdge) {
                    externalEdge(devices_.pelPath);
                    nextEdge += std::chrono::milliseconds(100);
                }
                while (core_.getRemainingImageCount() > 0) {
                    Metadata md;
                    core_.popNextImageMD(md);
                    delivering.insert(md.GetSingleTag("Camera").GetValue());
                }
                return delivering.count(last) != 0 &&
                       (delivering.count(first) != 0 || !core_.isSequenceRunning(first));
            },
            60);
        ASSERT_TRUE(settled) << "the first " << (core_.isSequenceRunning(first) ? "runs" : "ended")
                             << " and the last " << (delivering.count(last) != 0 ? "delivers" : "delivers nothing");
        EXPECT_TRUE(core_.isSequenceRunning(last));
        if (delivering.count(first) == 0) {
            const std::string refusal = std::string("Sequence of ") + first +
                                        " ended: the host refused its frame with error " +
                                        std::to_string(DEVICE_INCOMPATIBLE_IMAGE);
            std::ifstream file(log);
            const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(contains(logged, refusal)) << logged.substr(logged.size() > 4000 ? logged.size() - 4000 : 0);
            EXPECT_TRUE(contains(failureOf([&] { core_.stopSequenceAcquisition(first); }), refusal));
        } else {
            core_.stopSequenceAcquisition(first);
        }
        core_.stopSequenceAcquisition(last);
        EXPECT_FALSE(core_.isSequenceRunning(last));
        core_.unloadAllDevices();
    }
}

// The host's sequence events by camera label, in the order they came: 'S'
// for started, 'E' for stopped. The host calls it on the thread that starts
// or ends a sequence; every other event is let pass.
class SequenceEvents final : public MMEventCallback {
public:
    void onSequenceAcquisitionStarted(const char* label) override { add(label, 'S'); }
    void onSequenceAcquisitionStopped(const char* label) override { add(label, 'E'); }
    void onPropertiesChanged() override {}
    void onPropertyChanged(const char*, const char*, const char*) override {}
    void onExposureChanged(const char*, double) override {}
    void onImageSnapped(const char*) override {}
    void onPixelSizeChanged(double) override {}
    void onPixelSizeAffineChanged(double, double, double, double, double, double) override {}

    std::string of(const std::string& label) const
    {
        std::lock_guard lock(mutex_);
        const auto found = events_.find(label);
        return found != events_.end() ? found->second : "";
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void add(const char* label, char event)
    {
        std::lock_guard lock(mutex_);
        events_[label] += event;
    }

    mutable std::mutex mutex_;  // guards events_
    std::map<std::string, std::string> events_;
};

// Once the host has refused the frames of the camera started first and its
// sequence has ended on its own, the host hears the end of that sequence
// once, and its sequence-started and -stopped events pair for both cameras
// whatever the application does next with the ended camera: snap it (the
// snap succeeds) and then stop it, stop it at once (either stop raises the
// refusal), or start it again without a stop (it delivers, and its stop
// raises nothing). The cameras start as in the case above, the first
// waiting for a trigger while the second starts; before the first starts
// again the second stops, so that nothing streams while the host sizes its
// buffer anew.
TEST_F(HostConformance, ACameraWhoseSequenceEndedOnItsOwnEndsWholeInTheHost)
{
    enum class Next { SnapThenStop, Stop, StartAgain };
    struct Case {
        const char* name;
        bool firstLive;
        Next next;
    };
    const Case cases[] = {{"first live, snapped, then stopped", true, Next::SnapThenStop},
                          {"first counted, stopped at once", false, Next::Stop},
                          {"first live, started again without a stop", true, Next::StartAgain}};
    const char* const first = "Triggered";
    const char* const last = "Colour";
    const std::string refusal = std::string("Sequence of ") + first + " ended: the host refused its frame with error " +
                                std::to_string(DEVICE_INCOMPATIBLE_IMAGE);
    SequenceEvents events;
    core_.registerCallback(&events);
    // Whatever a case's outcome, its sequences end (the host unloads no
    // camera that captures) and the host forgets the events' receiver.
    struct Ending {
        CMMCore& core;
        ~Ending() { stopTwoCameras(core); }
    };
    struct Unregister {
        CMMCore& core;
        ~Unregister() { core.registerCallback(nullptr); }
    } const unregister{core_};
    // Gives the first camera an edge every 100 ms until `done` holds;
    // false after a generous bound.
    auto edgesUntil = [&](auto done) {
        auto nextEdge = std::chrono::steady_clock::now();
        return eventually(
            [&] {
                if (std::chrono::steady_clock::now() >= nextEdge) {
                    externalEdge(devices_.pelPath);
                    nextEdge += std::chrono::milliseconds(100);
                }
                return done();
            },
            60);
    };
    // Pops what the host holds; true once an image of `label` came.
    auto popped = [&](const char* label) {
        bool found = false;
        while (core_.getRemainingImageCount() > 0) {
            Metadata md;
            core_.popNextImageMD(md);
            found = found || md.GetSingleTag("Camera").GetValue() == label;
        }
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending stopSequences{core_};
        useCamera(devices_.pel, first);
        set("Format", "8-Bit", first);
        set("Trigger Mode", "External", first);
        useCamera(devices_.colour, last);
        set("RGB Mode", "RGBA", last);
        for (const char* label : {first, last}) {
            core_.setCameraDevice(label);
            core_.setExposure(1.0);
            set("Binning", "1", label);
            core_.setROI(0, 0, 640, 480);
        }
        events.clear();
        core_.setCameraDevice(c.firstLive ? first : last);
        if (c.firstLive)
            core_.startContinuousSequenceAcquisition(0.0);
        else
            core_.startSequenceAcquisition(first, 60000, 0.0, true);
        ASSERT_TRUE(externalEdge(devices_.pelPath));
        ASSERT_TRUE(eventually([&] { return core_.getRemainingImageCount() > 0; }, 60));
        if (c.firstLive)
            core_.startSequenceAcquisition(last, 60000, 0.0, false);
        else
            core_.startContinuousSequenceAcquisition(0.0);
        // The host refuses the first camera's next frame: its sequence ends.
        ASSERT_TRUE(edgesUntil([&] {
            popped(last);
            return !core_.isSequenceRunning(first);
        }));
        EXPECT_TRUE(core_.isSequenceRunning(last));
        EXPECT_EQ(events.of(first), "SE");

        switch (c.next) {
        case Next::SnapThenStop: {
            // The host's current camera is the ended one; its snap waits
            // for an edge.
            std::atomic<bool> snapped{false};
            std::thread edges([&] { edgesUntil([&] { return snapped.load(); }); });
            EXPECT_EQ(failureOf([&] { snapChecked(); }), "no failure");
            snapped = true;
            edges.join();
            EXPECT_EQ(core_.getImageWidth(), 640u);
            EXPECT_EQ(events.of(first), "SE");
            EXPECT_TRUE(contains(failureOf([&] { core_.stopSequenceAcquisition(first); }), refusal));
            break;
        }
        case Next::Stop:
            EXPECT_TRUE(contains(failureOf([&] { core_.stopSequenceAcquisition(first); }), refusal));
            break;
        case Next::StartAgain:
            core_.stopSequenceAcquisition(last);
            core_.startSequenceAcquisition(first, 60000, 0.0, true);
            EXPECT_TRUE(edgesUntil([&] { return popped(first); }));
            EXPECT_EQ(failureOf([&] { core_.stopSequenceAcquisition(first); }), "no failure");
            break;
        }
        EXPECT_FALSE(core_.isSequenceRunning(first));
        EXPECT_EQ(events.of(first), c.next == Next::StartAgain ? "SESE" : "SE");
        if (core_.isSequenceRunning(last))
            core_.stopSequenceAcquisition(last);
        EXPECT_EQ(events.of(last), "SE");
        core_.unloadAllDevices();
    }
}

// The wheel is chosen before it initialises and then turns to every state,
// by number and by label; a state it does not have is refused.
TEST_F(HostConformance, TheFilterWheelTurnsThroughItsStates)
{
    core_.loadDevice("Wheel", kModule, kWheelName);
    EXPECT_EQ(core_.getDeviceType("Wheel"), MM::StateDevice);
    EXPECT_EQ(core_.getAllowedPropertyValues("Wheel", "Serial Number"),
              (std::vector<std::string>{"", devices_.wheel}));
    set("Serial Number", devices_.wheel, "Wheel");
    set("Move Delay (ms)", "10", "Wheel");
    core_.initializeDevice("Wheel");
    ASSERT_EQ(core_.getNumberOfStates("Wheel"), 6);
    for (const long state : {3L, 0L, 5L, 1L, 4L, 2L}) {
        core_.setState("Wheel", state);
        core_.waitForDevice("Wheel");
        EXPECT_EQ(core_.getState("Wheel"), state);
        EXPECT_EQ(core_.getStateLabel("Wheel"), "Filter-" + std::to_string(state + 1));
    }
    core_.setStateLabel("Wheel", "Filter-5");
    core_.waitForDevice("Wheel");
    EXPECT_EQ(core_.getState("Wheel"), 4);
    EXPECT_NE(failureOf([&] { core_.setState("Wheel", 6); }), "no failure");
    EXPECT_NE(failureOf([&] { core_.setStateLabel("Wheel", "Filter-9"); }), "no failure");
    EXPECT_EQ(core_.getState("Wheel"), 4);
}

// Unloading shuts every device down and deletes it; new instances of the
// same devices load, initialise and work.
TEST_F(HostConformance, DevicesLoadAgainAfterUnloading)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        useCamera(devices_.colour);
        core_.loadDevice("Wheel", kModule, kWheelName);
        set("Serial Number", devices_.wheel, "Wheel");
        core_.initializeDevice("Wheel");
        set("Binning", "1");
        core_.setROI(0, 0, 320, 240);
        snapChecked();
        EXPECT_EQ(get("RGB Mode"), "RGBA");
        core_.setState("Wheel", 1);
        core_.waitForDevice("Wheel");
        core_.unloadAllDevices();
        EXPECT_EQ(core_.getLoadedDevices(), std::vector<std::string>{"Core"});
    }
}

}  // namespace
