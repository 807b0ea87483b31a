// A USB camera with an EF lens adapter on the simulated bus: the simulated
// lens's registers and events as the device layer sees them, and the lens
// controller's place in the camera object (created at open, given the
// camera's register and EEPROM access, ended at close). No static model has
// the lens adapter; the tests register one with the auto-focus lens and
// hardware-event flags.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "camera/events.h"
#include "camera/lens_controller.h"
#include "params/implcfg.h"
#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "sim/usb/sim_lens.h"
#include "usb/impl_usb.h"
#include "usb/usb_device_opener.h"
#include "usb/usb_test_models.h"
#include "usb/wire/lens.h"

namespace pharnox::testing {
namespace {

namespace lw = usb::wire::lens;

constexpr uint64_t kAutoFocusLens = uint64_t(1) << 23;
constexpr uint64_t kHwEvents = uint64_t(1) << 42;

// A plain camera model: opens the device; started, it reads no frames.
class CLensCamera final : public CUsb {
public:
    CLensCamera(const CurrentMode* mode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CUsb(mode, 1, model != nullptr ? &model->v2 : nullptr, cfg, path)
    {
    }
    HRESULT OpenUSB(PlBase&) { return bOpenUSB(false); }
    int DevGrabFrame(PlBase&, FrontBuffer*, uint32_t, uint32_t, plat::Event*)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 0;  // nothing yet
    }
    void IspEnWBMatrix(PlBase&) {}
    void RestoreHZ(PlBase&, uint8_t) {}
    HRESULT StartStream(PlBase&, uint8_t, HRESULT) { return S_OK; }
    void StopStream(PlBase&) {}
};

class LensCameraTest : public sim::SimBusTest {
protected:
    LensCameraTest()
    {
        createOpenDeviceTable();
        installDeviceOpener(openUsbDeviceForTable);
        camera_ = bus_.attach("TAMRIKCV5");
        // A test model with the lens adapter over this camera's hardware.
        camera_->setProgrammingChecks(false);
        lens_ = camera_->attachLens();
    }
    ~LensCameraTest() override
    {
        if (object_ != nullptr)
            object_->close();
        installDeviceOpener({});
        destroyOpenDeviceTable();
    }

    // withoutAf: the open's switch that keeps the lens controller away.
    BaseImpl* open(uint64_t flags, bool withoutAf = false)
    {
        const ModelV2* model = testModel("LensCamera" + std::to_string(flags), flags, 4096, 1);
        const ModelEntry* entry = modelRegistry().entryOf(model);
        auto* cfg = new Implcfg(ImplcfgOptions{}, nullptr);
        cfg->switches().disableaf = withoutAf ? 1 : 0;
        auto* object = new ImplUsb<CLensCamera>(entry, cfg, camera_->path().c_str());
        object->FirstOpen();
        object_ = object;
        return object;
    }

    sim::VirtualCamera* camera_ = nullptr;
    sim::SimLens* lens_ = nullptr;
    BaseImpl* object_ = nullptr;
};

TEST_F(LensCameraTest, TheLensAnswersThroughCameraRegistersAndTheEventPipe)
{
    BaseImpl* object = open(0);
    ASSERT_EQ(object->openStatus(), S_OK);
    Cam* cam = object->cam();
    lens_->setTravel(1000, 4500);
    lens_->setCompletion(false, true);

    uint16_t v = 0;
    ASSERT_EQ(cam->bReadReg(lw::kCompletionReport, &v), S_OK);
    EXPECT_EQ(v, lw::kReportsCompletion);
    ASSERT_EQ(cam->bWriteReg(lw::kDriveFar, 0x0500), S_OK);
    uint8_t message[256] = {};
    const HRESULT got = cam->bReadPipe(kHwEventPipe, message, sizeof message, nullptr);
    ASSERT_EQ(got, HRESULT(lw::kMotionReportBytes));
    const auto report = lw::decodeMotionReport({message, size_t(got)});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->position, 4500);
    EXPECT_TRUE(report->endReached());

    ASSERT_EQ(cam->bWriteReg(lw::kZeroAtNear, 0x0C00), S_OK);
    ASSERT_EQ(cam->bReadReg(lw::kPosition, &v), S_OK);
    EXPECT_EQ(v, 3500);
    ASSERT_EQ(cam->bWriteReg(lw::kFocusStep, uint16_t(int16_t(-500))), S_OK);
    ASSERT_EQ(cam->bReadPipe(kHwEventPipe, message, sizeof message, nullptr), HRESULT(lw::kMotionReportBytes));
    EXPECT_EQ(lw::decodeMotionReport({message, lw::kMotionReportBytes})->position, 3000);
    EXPECT_FALSE(lw::decodeMotionReport({message, lw::kMotionReportBytes})->endReached());
}

TEST_F(LensCameraTest, OpenCreatesTheControllerAndEnablesTheLensEvents)
{
    BaseImpl* object = open(kAutoFocusLens | kHwEvents);
    ASSERT_EQ(object->openStatus(), S_OK);
    AfController* af = object->afController();
    ASSERT_NE(af, nullptr);
    EXPECT_TRUE(camera_->hwEventEnabled(0xF001));
    EXPECT_TRUE(camera_->hwEventEnabled(0xF002));

    // The lens state goes behind the name block of a USB camera's EEPROM.
    EXPECT_GE(AF_Report(af, 1), 0);
    EXPECT_EQ(camera_->eeprom().at(106), 1);
    camera_->setEeprom(108, {0x32, 0x10});
    EXPECT_EQ(AF_Report(af, 0), HRESULT(0x80070017));

    uint8_t info[kLensInfoBytes];
    EXPECT_EQ(object->get_LensInfo(info), S_OK);
    EXPECT_EQ(object->get_LensInfo(nullptr), E_POINTER);
    // The application's lens operations need a running camera.
    EXPECT_EQ(object->put_AFMode(2, 0, 0, 0), E_UNEXPECTED);
    EXPECT_EQ(object->put_AFFMPos(100), E_UNEXPECTED);
    EXPECT_EQ(object->put_AFAperture(1), E_UNEXPECTED);
    // Calibrating with nobody reading the event pipe: close still ends the
    // worker waiting for its motion report.
    AF_Set_Mode(af, kAfCalibrate, 0, 0, 0);
}

// The lens options: auto-focus mode (37), its state (39) and the lens-state
// save and restore (107), on cameras without the lens, without a
// controller, and with one stopped and running.
TEST_F(LensCameraTest, LensOptionsReachTheController)
{
    constexpr uint32_t kAfModeOption = 37, kAfStateOption = 39, kLensStateOption = 107;
    int32_t v = -1;
    BaseImpl* object = open(kHwEvents);
    ASSERT_EQ(object->openStatus(), S_OK);
    for (const uint32_t code : {kAfModeOption, kAfStateOption, kLensStateOption}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(object->put_Option(code, 1), E_NOTIMPL);
    }
    EXPECT_EQ(object->get_Option(kAfModeOption, &v), E_NOTIMPL);
    EXPECT_EQ(object->get_Option(kAfStateOption, &v), E_NOTIMPL);
    object->close();
    object_ = nullptr;

    object = open(kAutoFocusLens | kHwEvents, true);
    ASSERT_EQ(object->openStatus(), S_OK);
    ASSERT_EQ(object->afController(), nullptr);
    EXPECT_EQ(object->put_Option(kLensStateOption, 1), E_UNEXPECTED);
    EXPECT_EQ(object->put_Option(kAfModeOption, kAfManual), E_NOTIMPL);
    EXPECT_EQ(object->get_Option(kAfModeOption, &v), E_NOTIMPL);
    EXPECT_EQ(object->get_Option(kAfStateOption, &v), E_NOTIMPL);
    object->close();
    object_ = nullptr;

    object = open(kAutoFocusLens | kHwEvents);
    ASSERT_EQ(object->openStatus(), S_OK);
    AfController* af = object->afController();
    ASSERT_NE(af, nullptr);
    // Stopped, the controller stays parked and the mode is refused.
    EXPECT_EQ(object->put_Option(kAfModeOption, kAfManual), E_UNEXPECTED);
    ASSERT_EQ(object->get_Option(kAfModeOption, &v), S_OK);
    EXPECT_EQ(v, kAfIdle);
    EXPECT_EQ(object->get_Option(kAfModeOption, nullptr), E_POINTER);

    ASSERT_EQ(object->start(StartArgs{}), S_OK);
    EXPECT_EQ(object->put_Option(kAfModeOption, kAfManual), S_OK);
    ASSERT_EQ(object->get_Option(kAfModeOption, &v), S_OK);
    EXPECT_EQ(v, kAfManual);
    // A mode the controller does not know is refused and leaves it as it was.
    for (const int32_t unknown : {5, 9, -1}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(object->put_Option(kAfModeOption, unknown), E_INVALIDARG);
        ASSERT_EQ(object->get_Option(kAfModeOption, &v), S_OK);
        EXPECT_EQ(v, kAfManual);
    }
    ASSERT_EQ(object->get_Option(kAfStateOption, &v), S_OK);
    EXPECT_EQ(v, af->result());
    EXPECT_EQ(object->put_Option(kAfStateOption, 1), E_NOTIMPL);

    // 1 saves the lens state into the camera's EEPROM; another value
    // restores it, refusing a state saved for another lens.
    EXPECT_GE(object->put_Option(kLensStateOption, 1), 0);
    EXPECT_EQ(camera_->eeprom().at(106), 1);
    EXPECT_EQ(object->put_Option(kLensStateOption, 0), S_OK);
    camera_->setEeprom(108, {0x32, 0x10});
    EXPECT_EQ(object->put_Option(kLensStateOption, 0), HRESULT(0x80070017));
    EXPECT_EQ(object->get_Option(kLensStateOption, &v), E_INVALIDARG);
}

TEST_F(LensCameraTest, CamerasWithoutTheLensFlagHaveNoController)
{
    BaseImpl* object = open(kHwEvents);
    ASSERT_EQ(object->openStatus(), S_OK);
    EXPECT_EQ(object->afController(), nullptr);
    EXPECT_FALSE(camera_->hwEventEnabled(0xF001));
    uint8_t info[kLensInfoBytes];
    EXPECT_EQ(object->get_LensInfo(info), E_NOTIMPL);
    EXPECT_EQ(object->put_AFMode(2, 0, 0, 0), E_NOTIMPL);
    EXPECT_EQ(object->put_AFFMPos(100), E_NOTIMPL);
    EXPECT_EQ(object->put_AFRoi(16, 32, 64, 48), E_NOTIMPL);
    uint32_t v = 0;
    EXPECT_EQ(object->get_AFRoi(&v, &v, &v, &v), E_NOTIMPL);
    PharnoxAFState state{};
    EXPECT_EQ(object->get_AFState(&state), E_NOTIMPL);
}

// The AF window on the 640 x 480 frame: checked against the frame, handed
// to the lens's window registers with its rows counted from the bottom,
// and read back as set.
TEST_F(LensCameraTest, TheAfWindowReachesTheLensAndReadsBack)
{
    BaseImpl* object = open(kAutoFocusLens);
    ASSERT_EQ(object->openStatus(), S_OK);
    EXPECT_EQ(object->put_AFRoi(16, 32, 64, 48), E_UNEXPECTED);
    ASSERT_EQ(object->start(StartArgs{}), S_OK);

    struct Window {
        uint32_t x, y, width, height;
    };
    const Window refused[] = {
        {0, 0, 7, 100},  {0, 0, 100, 7},  {640, 0, 8, 8},     {0, 480, 8, 8},   {0, 0, 641, 8},
        {0, 0, 8, 481},  {600, 0, 48, 8}, {0, 440, 8, 48},    {639, 479, 8, 8}, {1, 1, 640, 480},
    };
    for (const Window& w : refused) {
        SCOPED_TRACE(::testing::Message() << w.x << ", " << w.y << ", " << w.width << ", " << w.height);
        EXPECT_EQ(object->put_AFRoi(w.x, w.y, w.width, w.height), E_INVALIDARG);
    }
    EXPECT_EQ(lens_->window(), (std::array<uint16_t, 5>{}));

    ASSERT_EQ(object->put_AFRoi(16, 32, 64, 48), S_OK);
    EXPECT_EQ(lens_->window(), (std::array<uint16_t, 5>{1, 4, 400, 16, 48}));
    uint32_t x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(object->get_AFRoi(&x, &y, &width, &height), S_OK);
    EXPECT_EQ(x, 16u);
    EXPECT_EQ(y, 32u);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 48u);
    // The whole frame is a window too; any pointer may be left out.
    ASSERT_EQ(object->put_AFRoi(0, 0, 640, 480), S_OK);
    EXPECT_EQ(lens_->window(), (std::array<uint16_t, 5>{1, 0, 0, 160, 480}));
    ASSERT_EQ(object->get_AFRoi(nullptr, &y, nullptr, &height), S_OK);
    EXPECT_EQ(y, 0u);
    EXPECT_EQ(height, 480u);

    // No window (left, top and width 0): the lens is left measuring where
    // it was, whatever the height says.
    EXPECT_EQ(object->put_AFRoi(0, 0, 0, 100), S_OK);
    EXPECT_EQ(lens_->window(), (std::array<uint16_t, 5>{1, 0, 0, 160, 480}));

    PharnoxAFState state{};
    EXPECT_EQ(object->get_AFState(nullptr), E_POINTER);
    ASSERT_EQ(object->get_AFState(&state), S_OK);
    EXPECT_EQ(state.mode, uint32_t(kAfIdle));
    EXPECT_EQ(state.status, 0);
    ASSERT_EQ(object->put_AFMode(kAfManual, 0, 0, 0), S_OK);
    ASSERT_EQ(object->get_AFState(&state), S_OK);
    EXPECT_EQ(state.mode, uint32_t(kAfManual));

    // The window reads back after stop as well.
    ASSERT_EQ(object->stop(0), S_OK);
    ASSERT_EQ(object->get_AFRoi(&x, &y, &width, &height), S_OK);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
}

}  // namespace
}  // namespace pharnox::testing
