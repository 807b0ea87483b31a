// IoControl on a camera object composed with the USB I/O lines over a
// simulated four-line camera whose settings live in an ini file: the line
// rules, the range and exposure checks, what is kept in the store, and the
// restore of the kept settings when the camera is opened again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "camera/io_control_table.h"
#include "params/implcfg.h"
#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "usb/cio_usb.h"
#include "usb/impl_usb.h"
#include "usb/usb_device_opener.h"

namespace pharnox::testing {
namespace {

constexpr uint32_t kLines = 4;
constexpr uint32_t kMaxExposure = 1000000;
constexpr unsigned kFeatureExpoActive = 18;

// A plain camera model with the exposure-active output; started, it reads
// no frames.
class LineCamera final : public CUsb {
public:
    LineCamera(const CurrentMode* mode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CUsb(mode, 1, model != nullptr ? &model->v2 : nullptr, cfg, path)
    {
    }
    uint64_t GetFeatures() override { return CUsb::GetFeatures() | uint64_t(1) << kFeatureExpoActive; }
    HRESULT OpenUSB(PlBase&) { return bOpenUSB(false); }
    int DevGrabFrame(PlBase&, FrontBuffer*, uint32_t, uint32_t, plat::Event*)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 0;
    }
    void IspEnWBMatrix(PlBase&) {}
    void RestoreHZ(PlBase&, uint8_t) {}
    HRESULT StartStream(PlBase&, uint8_t, HRESULT) { return S_OK; }
    void StopStream(PlBase&) {}
};

using Call = std::tuple<uint32_t, uint32_t, int32_t>;  // line, type, value

// The USB I/O lines with a record of what reached them. acceptUnserved makes
// a code the USB lines do not serve (E_NOTIMPL) count as accepted, as a
// device with those functions would answer; failType fails one set code.
class RecordingIo final : public CIo {
public:
    explicit RecordingIo(CUsb* usb) : usb_(usb) {}
    HRESULT bIoControl(uint32_t line, uint32_t type, int32_t value, int32_t* out) override
    {
        calls.emplace_back(line, type, value);
        if (type == failType)
            return E_FAIL;
        const HRESULT r = usb_.bIoControl(line, type, value, out);
        return r == E_NOTIMPL && acceptUnserved ? S_OK : r;
    }
    HRESULT bSetTriggerSource(uint8_t source) override { return usb_.bSetTriggerSource(source); }
    HRESULT bIoUartWrite(const uint8_t* data, uint32_t length) override { return usb_.bIoUartWrite(data, length); }
    HRESULT bIoUartRead(uint16_t* out) override { return usb_.bIoUartRead(out); }

    std::vector<Call> calls;
    bool acceptUnserved = false;
    uint32_t failType = 0;  // this set code fails as a device that broke off

private:
    CIoUsb usb_;
};

// BaseImpl, the model over CUsb, its parameter object and the I/O lines.
class IoCamera final : public BaseImpl {
public:
    IoCamera(const ModelEntry* model, Implcfg* cfg, const char* path)
        : BaseImpl(model, cfg), device_(nullptr, model, cfg, path), params_(device_, model, cfg), io_(&device_)
    {
        device_.setCurrentMode(&params_.resolution_);
        usb_ = &device_;
        setParts(&device_, &params_, &io_);
    }
    HRESULT StartStream(uint8_t resolution, HRESULT openStatus) override
    {
        return device_.StartStream(params_, resolution, openStatus);
    }
    void StopStream() override { device_.StopStream(params_); }

    LineCamera device_;
    PlUsb<LineCamera> params_;
    RecordingIo io_;

protected:
    void releaseDevice() override
    {
        device_.CloseUSB();
        device_.DelHandle();
    }
};

class IoControlUsbTest : public sim::SimBusTest {
protected:
    IoControlUsbTest()
    {
        createOpenDeviceTable();
        installDeviceOpener(openUsbDeviceForTable);
        camera_ = bus_.attach("TAMRIKCV5");
        // A test model with I/O lines over this camera's hardware.
        camera_->setProgrammingChecks(false);
        RuntimeModel m;
        m.name = "IoLineCamera";
        m.previewCount = 1;
        m.ioLineCount = kLines;
        m.resolutions = {ResolutionSource{640, 480, 30, 4, 3}};
        m.priv.usbBlockSize = 4096;
        m.priv.usbReadCount = 1;
        m.priv.expoMin = 100;
        m.priv.expoMax = kMaxExposure;
        m.priv.expoDef = 10000;
        model_ = modelRegistry().registerRuntime(m, 0).entry;
        ini_ = (std::filesystem::temp_directory_path() /
                ("pharnox_io_control_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini"))
                   .string();
        std::filesystem::remove(ini_);
    }
    ~IoControlUsbTest() override
    {
        if (object_ != nullptr)
            object_->close();
        installDeviceOpener({});
        destroyOpenDeviceTable();
        std::error_code ec;
        std::filesystem::remove(ini_, ec);
    }

    IoCamera* open()
    {
        if (object_ != nullptr)
            object_->close();
        object_ = new IoCamera(model_, new Implcfg(ImplcfgOptions{}, (";ini=" + ini_).c_str()), camera_->path().c_str());
        object_->FirstOpen();
        return object_;
    }
    bool stored(const char* key)
    {
        int32_t v = 0;
        return object_->cfg()->TryGetInt(key, v);
    }
    int32_t storedValue(const char* key) { return object_->cfg()->GetIntDef(key, -12345); }

    sim::VirtualCamera* camera_ = nullptr;
    const ModelEntry* model_ = nullptr;
    std::string ini_;
    IoCamera* object_ = nullptr;
};

TEST_F(IoControlUsbTest, LinesRangesAndWhatIsKept)
{
    IoCamera* cam = open();
    ASSERT_EQ(cam->openStatus(), S_OK);
    auto& calls = cam->io_.calls;
    calls.clear();

    // Camera-wide settings go out and are kept under line 0.
    ASSERT_EQ(cam->IoControl(2, 18, 40, nullptr), S_OK);
    EXPECT_EQ(calls.back(), Call(0, 18, 40));
    EXPECT_EQ(camera_->boardRegister(0xEC03), 40);
    EXPECT_EQ(storedValue("Io0x18"), 40);
    EXPECT_FALSE(stored("Io2x18"));
    ASSERT_EQ(cam->IoControl(3, 52, 100, nullptr), S_OK);
    EXPECT_EQ(calls.back(), Call(0, 52, 100));
    EXPECT_EQ(storedValue("Io0x52"), 100);
    // The start line belongs to its line.
    ASSERT_EQ(cam->IoControl(2, 50, 1600, nullptr), S_OK);
    EXPECT_EQ(calls.back(), Call(2, 50, 1600));
    EXPECT_EQ(storedValue("Io2x50"), 1600);
    // So do reads of camera-wide settings.
    int32_t v = 0;
    ASSERT_EQ(cam->IoControl(3, 17, 0, &v), S_OK);
    EXPECT_EQ(calls.back(), Call(0, 17, 0));
    EXPECT_EQ(v, 40);

    // Line 4 addresses the software trigger's delay and nothing else.
    ASSERT_EQ(cam->IoControl(4, 16, 250, nullptr), S_OK);
    EXPECT_EQ(calls.back(), Call(4, 16, 250));
    EXPECT_EQ(storedValue("Io4x16"), 250);
    (void)cam->IoControl(4, 15, 0, &v);
    EXPECT_EQ(calls.back(), Call(4, 15, 0));

    // The trigger source goes out but is restored apart, never kept here.
    ASSERT_EQ(cam->IoControl(0, 14, 2, nullptr), S_OK);
    EXPECT_FALSE(stored("Io0x14"));

    // Refused before the device: nothing sent, nothing kept.
    struct Refusal {
        uint32_t line, type;
        int32_t value;
        HRESULT hr;
    };
    const Refusal refusals[] = {
        {4, 18, 5, E_INVALIDARG},         // line 4 is only the trigger delay's
        {4, 12, 5, E_INVALIDARG},         {5, 16, 5, E_INVALIDARG},
        {0, 18, 0, E_INVALIDARG},         // burst counter and counter value start at 1
        {0, 22, 0, E_INVALIDARG},         {0, 40, -1, E_INVALIDARG},  // -1 is 0xFFFFFFFF, above 7
        {1, 38, 2000000, E_INVALIDARG},   // strobe duration above the longest exposure
        {1, 36, int32_t(kMaxExposure + 1), E_INVALIDARG},
        {0, 16, 6000000, E_INVALIDARG},   // above the row's own maximum too
        {0, 42, 1, E_NOTIMPL},            // no serial port on this camera
        {0, 45, 0, E_NOTIMPL},
        {0, 13, 0, E_POINTER},            // a read needs somewhere to write
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(::testing::Message() << "line " << r.line << " type " << r.type << " value " << r.value);
        calls.clear();
        camera_->clearLog();
        EXPECT_EQ(cam->IoControl(r.line, r.type, r.value, nullptr), r.hr);
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(camera_->requests().empty());
    }
    EXPECT_EQ(storedValue("Io0x18"), 40);
    // The open's restore kept the counter value's default; the refused 0
    // did not replace it.
    EXPECT_EQ(storedValue("Io0x22"), 1);
    EXPECT_FALSE(stored("Io1x38"));

    // Ranges are unsigned: every value passes where the row allows all.
    cam->io_.acceptUnserved = true;
    ASSERT_EQ(cam->IoControl(1, 26, -1, nullptr), S_OK);
    EXPECT_EQ(calls.back(), Call(1, 26, -1));
    EXPECT_FALSE(stored("Io1x26"));
    ASSERT_EQ(cam->IoControl(0, 56, 0, nullptr), S_OK);
    EXPECT_EQ(storedValue("Io0x56"), 0);
    ASSERT_EQ(cam->IoControl(1, 38, int32_t(kMaxExposure), nullptr), S_OK);
    EXPECT_EQ(storedValue("Io1x38"), int32_t(kMaxExposure));
    // A code without a row: no range test, never kept.
    ASSERT_EQ(cam->IoControl(1, 60, -7, nullptr), S_OK);
    EXPECT_EQ(calls.back(), Call(1, 60, -7));
    EXPECT_FALSE(stored("Io1x60"));
    // A setting the device refuses is not kept.
    cam->io_.acceptUnserved = false;
    EXPECT_EQ(cam->IoControl(1, 6, 2, nullptr), E_NOTIMPL);
    EXPECT_FALSE(stored("Io1x6"));
}

TEST_F(IoControlUsbTest, KeptSettingsAreRestoredAtTheNextOpen)
{
    IoCamera* cam = open();
    ASSERT_EQ(cam->openStatus(), S_OK);
    ASSERT_EQ(cam->IoControl(2, 18, 40, nullptr), S_OK);
    ASSERT_EQ(cam->IoControl(2, 50, 1600, nullptr), S_OK);
    ASSERT_EQ(cam->IoControl(1, 52, 300, nullptr), S_OK);
    ASSERT_EQ(cam->IoControl(3, 12, 20, nullptr), S_OK);
    ASSERT_EQ(cam->cfg()->dump(nullptr), S_OK);
    // Overwrite what the device holds, so that only a restore brings it back.
    for (const uint16_t reg : {0xEC03, 0xEC67, 0xEC68, 0xEC0F})
        camera_->setBoardRegister(reg, 0);

    // The USB lines answer as they do: no line format at all, no output mode
    // on the input line 0. What they do not have is passed over, so the rows
    // after them on line 0 (the kept end line among them) still arrive.
    const auto reopen = [&](uint32_t failType) {
        object_->close();
        object_ = new IoCamera(model_, new Implcfg(ImplcfgOptions{}, (";ini=" + ini_).c_str()),
                               camera_->path().c_str());
        object_->io_.failType = failType;
        object_->FirstOpen();
        EXPECT_EQ(object_->openStatus(), S_OK);
        return object_->io_.calls;
    };
    std::vector<Call> calls = reopen(0);
    auto sent = [&](const Call& c) { return std::find(calls.begin(), calls.end(), c) != calls.end(); };
    EXPECT_TRUE(sent(Call(0, 6, 0)));
    EXPECT_TRUE(sent(Call(0, 32, 0)));
    EXPECT_TRUE(sent(Call(0, 18, 40)));
    EXPECT_TRUE(sent(Call(0, 52, 300)));
    EXPECT_EQ(camera_->boardRegister(0xEC03), 40);
    EXPECT_EQ(camera_->boardRegister(0xEC68), 300);
    EXPECT_EQ(camera_->boardRegister(0xEC0F), 20);
    // The start line is one device register for all lines: line 0 brings it
    // to its default, and only lines with a kept value follow, so line 2's
    // value is what the device holds at the end.
    EXPECT_TRUE(sent(Call(0, 50, 0)));
    EXPECT_TRUE(sent(Call(2, 50, 1600)));
    EXPECT_EQ(camera_->boardRegister(0xEC67), 1600);
    for (const Call& c : calls) {
        SCOPED_TRACE(::testing::Message() << "line " << std::get<0>(c) << " type " << std::get<1>(c));
        // Camera-wide rows are walked once, on line 0; later lines send only
        // what was kept for them.
        EXPECT_TRUE(std::get<0>(c) == 0 || c == Call(2, 50, 1600) || c == Call(3, 12, 20));
    }

    // A device failure ends that line's walk; the next line starts afresh.
    calls = reopen(16);
    EXPECT_TRUE(sent(Call(0, 16, 0)));
    EXPECT_FALSE(sent(Call(0, 18, 40)));
    EXPECT_TRUE(sent(Call(2, 50, 1600)));
    EXPECT_TRUE(sent(Call(3, 12, 20)));
}

}  // namespace
}  // namespace pharnox::testing
