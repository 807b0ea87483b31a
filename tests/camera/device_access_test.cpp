// Device access of the camera object against the simulated TAMRIK V3,
// through the exported functions: the EEPROM's three address spaces and its
// size, flash, LED, ST4, serial number and model name; and the settings
// store kept in the EEPROM, saved on request and at stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/fake_transport.h"
#include "camera/stream_test_camera.h"
#include "params/pl_base.h"
#include "pharnox.h"
#include "tests/camera/sim_stream_fixture.h"

namespace pharnox {
namespace {

constexpr uint32_t kResolution = 3;  // 1824 x 1216
constexpr uint8_t kReqEepromRead = 0xEF;
constexpr uint8_t kReqLedState = 0xED;

class DeviceAccessTest : public test::SimStreamTest {
protected:
    void open(uint32_t eepromBytes, const std::string& options = ";ae=0")
    {
        beforeOpen_ = [eepromBytes](sim::VirtualCamera& c) {
            if (eepromBytes != 0)
                c.setEepromSize(eepromBytes);
        };
        openCamera("TAMRIKCV3", kResolution, sim::Pacing::Free, options);
    }
    // Opens the same simulated camera again (its EEPROM kept).
    void reopen(const std::string& options)
    {
        closeCamera();
        handle_ = OpenImpl((test::enumeratedId(*camera_) + options).c_str());
        ASSERT_NE(handle_, nullptr);
        object_ = BaseImpl::fromHandle(handle_);
        params_ = object_->params();
        params_->resolution_ = kResolution;
    }
    HPharnox h() const { return reinterpret_cast<HPharnox>(handle_); }
    std::vector<sim::LoggedRequest> requestsOf(uint8_t code) const
    {
        std::vector<sim::LoggedRequest> out;
        for (const auto& r : camera_->requests()) {
            if (r.setup.request == code)
                out.push_back(r);
        }
        return out;
    }
    IPreset* presets() const
    {
        void* p = nullptr;
        EXPECT_EQ(handle_->QueryInterface(IID_IPreset, &p), S_OK);
        return static_cast<IPreset*>(p);
    }
};

TEST_F(DeviceAccessTest, EepromAddressSpacesAndSize)
{
    open(256);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> image(256);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i);
    camera_->setEeprom(0, image);
    camera_->clearLog();

    // The 120-byte window starts at device byte 72.
    uint8_t buffer[32] = {};
    EXPECT_EQ(DllRdEEPROM(h(), 100, buffer, 20), 20);
    EXPECT_EQ(buffer[0], 172);
    EXPECT_EQ(buffer[19], 191);
    EXPECT_EQ(DllRdEEPROM(h(), 100, buffer, 21), E_INVALIDARG);
    EXPECT_EQ(DllRdEEPROM(h(), 0, nullptr, 1), E_POINTER);
    EXPECT_EQ(DllWrEEPROM(h(), 0, buffer, 0), E_INVALIDARG);
    ASSERT_EQ(requestsOf(kReqEepromRead).size(), 1u);

    // The area above it starts at 192; bit 31 marks a raw device address.
    EXPECT_EQ(Pharnox_read_EEPROM(h(), 0, buffer, 4), 4);
    EXPECT_EQ(buffer[0], 192);
    EXPECT_EQ(Pharnox_read_EEPROM(h(), int32_t(0x80000010u), buffer, 4), 4);
    EXPECT_EQ(buffer[0], 0x10);
    const auto reads = requestsOf(kReqEepromRead);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].setup.value, 172);
    EXPECT_EQ(reads[1].setup.value, 192);
    EXPECT_EQ(reads[2].setup.value, 0x10);

    const uint8_t written[3] = {7, 8, 9};
    EXPECT_EQ(Pharnox_write_EEPROM(h(), 10, written, 3), 3);
    EXPECT_EQ(camera_->eeprom()[202], 7);

    EXPECT_EQ(object_->get_EEPROMSize(), 64);
    camera_->setEepromSize(128);
    reopen(";ae=0");
    EXPECT_EQ(object_->get_EEPROMSize(), 0);
}

TEST_F(DeviceAccessTest, FlashLedSt4AndIdentity)
{
    open(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Pharnox_rwc_Flash(h(), 7, 0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(handle_->rwc_Flash(4, 0, 1024, nullptr), E_INVALIDARG);
    EXPECT_EQ(handle_->rwc_Flash(6, 0, 0, nullptr), E_INVALIDARG);
    const HRESULT busy = handle_->rwc_Flash(3, 0, 0, nullptr);
    EXPECT_TRUE(busy == 0 || busy == E_PENDING) << busy;

    camera_->clearLog();
    EXPECT_EQ(Pharnox_put_LEDState(h(), 1, 2, 100), S_OK);
    const auto led = requestsOf(kReqLedState);
    ASSERT_EQ(led.size(), 1u);
    EXPECT_EQ(led[0].setup.value, 500);
    EXPECT_EQ(led[0].setup.index, 1 * 256 + 2);

    // A stop needs no time; a move does.
    EXPECT_EQ(Pharnox_ST4PlusGuide(h(), 4, 0), S_OK);
    EXPECT_EQ(Pharnox_ST4PlusGuide(h(), 0, 0), E_INVALIDARG);
    EXPECT_EQ(Pharnox_ST4PlusGuide(h(), 5, 100), E_INVALIDARG);
    EXPECT_EQ(Pharnox_ST4PlusGuideState(h()), 1);

    char sn[32] = "untouched";
    EXPECT_EQ(Pharnox_get_SerialNumber(h(), sn), S_OK);  // from the factory record
    EXPECT_EQ(std::string(sn), camera_->factorySerial());
    void* p = nullptr;
    ASSERT_EQ(handle_->QueryInterface(IID_ISerialNumber, &p), S_OK);
    char name[64] = {};
    EXPECT_EQ(static_cast<ISerialNumber*>(p)->get_ModelName(name), S_OK);
    EXPECT_STREQ(name, "PHARNOXAC");
    EXPECT_EQ(static_cast<ISerialNumber*>(p)->get_ModelName(nullptr), E_POINTER);

    // A camera whose factory record is gone has no serial number.
    camera_->setDefectMemory(0, std::vector<uint8_t>(64, 0));
    reopen(";ae=0");
    std::strcpy(sn, "untouched");
    EXPECT_EQ(Pharnox_get_SerialNumber(h(), sn), E_NOTIMPL);
    EXPECT_STREQ(sn, "untouched");
}

// The store kept in the EEPROM: what export_Cfg("*") writes, and what a
// stop saves, comes back at the next open; presets with it.
TEST_F(DeviceAccessTest, EepromStoreKeepsSettingsAndPresetsAcrossOpens)
{
    open(0, ";eeprom=0x40;ae=0");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(object_->cfg()->tree(), nullptr);
    EXPECT_GE(handle_->put_ExpoTime(12345), 0);
    EXPECT_EQ(presets()->SavePreset("night"), 0);
    EXPECT_GE(handle_->export_Cfg("*"), 0);

    reopen(";eeprom=0x40;ae=0");
    uint32_t us = 0;
    EXPECT_EQ(handle_->get_ExpoTime(&us), S_OK);
    EXPECT_EQ(us, 12345u);
    ASSERT_EQ(presets()->get_PresetNumber(), 1);
    uint8_t record[520] = {};
    EXPECT_EQ(presets()->get_Preset(0, record), S_OK);
    EXPECT_EQ(record[0], 'n');
    EXPECT_EQ(record[2], 'i');

    // A change saved by the stop alone.
    EXPECT_GE(handle_->put_ExpoTime(23456), 0);
    std::mutex m;
    ASSERT_EQ(object_->start(pullArgs([](uint32_t, void*) {}, &m)), S_OK);
    EXPECT_EQ(handle_->stop(0), S_OK);
    reopen(";eeprom=0x40;ae=0");
    EXPECT_EQ(handle_->get_ExpoTime(&us), S_OK);
    EXPECT_EQ(us, 23456u);
    EXPECT_EQ(presets()->get_PresetNumber(), 1);
}

// A transport busy with a device job answers no temperature read.
TEST(DeviceAccessBusy, TemperatureIsNotReadWhileTheDeviceIsBusy)
{
    struct BusyTransport : test::FakeTransport {
        using test::FakeTransport::FakeTransport;
        bool busyWithJob() const override { return busy; }
        HRESULT GetSensorTemperature(int16_t* t) override
        {
            ++reads;
            *t = 250;
            return S_OK;
        }
        bool busy = true;
        int reads = 0;
    };
    ModelEntry model = test::streamTestModel("TEMP", 64, 48);
    model.v2.flags |= 1ull << 10;  // temperature
    test::StreamTestCamera<PlBase, BusyTransport> camera(&model);
    int16_t t = 0;
    EXPECT_EQ(camera.get_Temperature(&t), E_UNEXPECTED);
    EXPECT_EQ(camera.transport_.reads, 0);
    camera.transport_.busy = false;
    EXPECT_EQ(camera.get_Temperature(&t), S_OK);
    EXPECT_EQ(t, 250);
}

}  // namespace
}  // namespace pharnox
