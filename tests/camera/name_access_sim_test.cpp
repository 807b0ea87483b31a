// The named values and device options of a simulated TAMRIK V3 colour camera
// as an application reaches them through the exported calls: the AD offset
// record in the EEPROM, the production date from the factory serial number,
// the grab statistics, version texts, the user-set name, hardware-event
// switches, the device reset and the USB frame counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "api/open.h"
#include "camera/frame_node.h"
#include "pharnox.h"
#include "tests/camera/sim_stream_fixture.h"

namespace pharnox {
namespace {

constexpr uint32_t kResolution = 3;  // the smallest
constexpr uint8_t kReqDeviceReset = 0x30;

class NameAccessSim : public test::SimStreamTest {
protected:
    void open()
    {
        openCamera("TAMRIKCV3", kResolution, sim::Pacing::Free);
        h_ = reinterpret_cast<HPharnox>(handle_);
    }
    // The grab statistics record.
    std::array<uint32_t, 16> stat()
    {
        std::array<uint32_t, 16> record;
        record.fill(0xA5A5A5A5u);
        EXPECT_EQ(DllReadPtr(h_, "stat", 0, record.data()), S_OK);
        return record;
    }

    HPharnox h_ = nullptr;
};

TEST_F(NameAccessSim, AdOffsetRecordRoundTripsThroughTheEeprom)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    uint8_t data[5] = {9, 8, 7, 6, 5};
    ASSERT_GE(DllWritePtr(h_, "adoffset", 5, data), 0);  // the bytes the EEPROM took
    uint8_t back[16] = {};
    EXPECT_EQ(DllReadPtr(h_, "adoffset", 5, back), S_OK);
    EXPECT_EQ(std::memcmp(back, data, 5), 0);
    EXPECT_EQ(DllReadPtr(h_, "adoffset", 6, back), HRESULT(0x80070017u));

    // A length the 20-byte record cannot hold is refused before the device
    // is asked anything.
    camera_->clearLog();
    EXPECT_EQ(DllReadPtr(h_, "adoffset", 15, back), E_INVALIDARG);
    EXPECT_TRUE(camera_->requests().empty());
}

TEST_F(NameAccessSim, ProductionDateComesFromTheFactorySerialNumber)
{
    camera_ = bus_.attach("TAMRIKCV3");
    ASSERT_NE(camera_, nullptr);
    camera_->setDefectTable(64, '2', "AB240531X7K");
    handle_ = OpenImpl(test::enumeratedId(*camera_).c_str());
    ASSERT_NE(handle_, nullptr);
    h_ = reinterpret_cast<HPharnox>(handle_);
    char date[10];
    std::memset(date, '#', sizeof date);
    EXPECT_EQ(Pharnox_get_ProductionDate(h_, date), S_OK);
    EXPECT_EQ(std::string(date, 9), std::string("20240531\0", 9));
    EXPECT_EQ(date[9], '#');
}

TEST_F(NameAccessSim, GrabStatisticsCountTheFramesRead)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    setWindow(320, 240);
    ASSERT_EQ(handle_->start(pullArgs([](uint32_t, void*) {}, nullptr)), S_OK);
    // Frames are grabbed only while the pull pool has room.
    std::vector<uint8_t> image(320 * 240 * 3);
    for (int i = 0; i < 50; ++i) {
        FrameInfo info{};
        ASSERT_EQ(handle_->pull_image(image.data(), 0, 24, 0, &info, 5000), S_OK) << i;
    }
    const auto record = stat();
    EXPECT_GE(record[0], 50u);
    EXPECT_TRUE(std::all_of(record.begin() + 6, record.end(), [](uint32_t v) { return v == 0; }));
    // The USB frame reader counted at least one block a frame.
    int32_t blocks = 0;
    EXPECT_EQ(Pharnox_get_Option(h_, 71, &blocks), S_OK);
    EXPECT_GE(uint32_t(blocks), 50u);
    EXPECT_EQ(Pharnox_put_Option(h_, 71, 0), E_NOTIMPL);
}

TEST_F(NameAccessSim, VersionsNameAndHardwareEvents)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    char text[16] = {};
    EXPECT_EQ(Pharnox_get_FwVersion(h_, text), S_OK);
    EXPECT_STREQ(text, "3.1.20240101");
    EXPECT_EQ(Pharnox_get_HwVersion(h_, text), S_OK);
    EXPECT_STREQ(text, "1.2");

    char name[64] = {};
    EXPECT_EQ(Pharnox_set_Name(h_, "bench scope"), S_OK);
    EXPECT_EQ(Pharnox_query_Name(h_, name), S_OK);
    EXPECT_STREQ(name, "bench scope");

    EXPECT_FALSE(camera_->hwEventEnabled(0x4000));
    EXPECT_EQ(DllSetHwEvent(h_, 0x4000, 1, 0), S_OK);
    EXPECT_TRUE(camera_->hwEventEnabled(0x4000));
}

TEST_F(NameAccessSim, DeviceResetOptionSendsItsRequest)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    camera_->clearLog();
    EXPECT_EQ(Pharnox_put_Option(h_, 34, 0), S_OK);
    const auto requests = camera_->requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const sim::LoggedRequest& r) { return r.setup.request == kReqDeviceReset; }),
              1);
    int32_t value = 0;
    EXPECT_EQ(Pharnox_get_Option(h_, 34, &value), E_INVALIDARG);
}

}  // namespace
}  // namespace pharnox
