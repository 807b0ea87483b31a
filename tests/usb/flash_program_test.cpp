// The device programming engine against a scripted programming chain:
// image checks before any request, the device identity, entering with key
// blocks, frame streaming with progress, and the results of failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/win_error.h"
#include "usb/cusb.h"
#include "usb/fake_usb_device.h"
#include "usb/flash_program.h"
#include "usb/programming_image_builder.h"
#include "usb/usb_test_models.h"

namespace pharnox {
namespace {

using testing::FakeDeviceTable;
using testing::FakeUsbDevice;
using testing::crc16;
using testing::ImageBuilder;

constexpr char kChainPath[] = "\\\\?\\usb#vid_0547&pid_7001#chain1";

// The programmable device behind the chain requests: answers the identity,
// the status row and the enter check, counts frame shifts.
struct ChainDevice {
    uint32_t identity = 0x0F8101CF;
    std::array<uint8_t, 16> statusRow{};
    uint8_t statusAfterEnter = 0;  // answered to status requests once entered
    bool refuseEnter = false;
    uint32_t failFrameFrom = 0;    // 1-based frame shift that fails on, 0: none

    bool entered = false;
    uint8_t lastInstruction = 0;
    std::vector<uint8_t> shifts;                 // instruction bytes in order
    std::vector<std::vector<uint8_t>> frames;    // data of the 0xEE shifts
    std::vector<std::vector<uint8_t>> keyBlocks; // data of shifts with 16 bytes that are no frames

    uint32_t handle(const plat::UsbSetupPacket& s, uint8_t* data, uint32_t* n)
    {
        if (n != nullptr)
            *n = s.isIn() ? s.length : 0;
        switch (s.request) {
        case 0x34:
            data[0] = entered ? statusAfterEnter : 0;
            return 0;
        case 0x31: {
            lastInstruction = data[0];
            shifts.push_back(data[0]);
            std::vector<uint8_t> bytes(data + 1, data + s.length);
            if (data[0] == 0xEE) {
                if (failFrameFrom != 0 && frames.size() + 1 >= failFrameFrom)
                    return plat::kErrorGenFailure;
                frames.push_back(bytes);
            } else if (bytes.size() == 16 && data[0] != 0xF2) {
                keyBlocks.push_back(bytes);
            }
            return 0;
        }
        case 0x32:
            std::memset(data, 0, s.length);
            if (lastInstruction == 0x0F)
                for (int i = 0; i < 4; ++i)
                    data[1 + i] = uint8_t(identity >> (8 * i));
            if (lastInstruction == 0xF2)
                std::memcpy(data + 1, statusRow.data(), std::min<size_t>(16, s.length - 1));
            if (lastInstruction == 0x0B) {
                data[0] = refuseEnter ? 1 : 0;
                entered = !refuseEnter;
            }
            return 0;
        default:
            return 0;
        }
    }
};

class FlashProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model_ = testing::testModel("FlashProgramTest", 0, 4096, 1);
        cam_ = std::make_unique<CUsb>(&mode_, 1, model_, nullptr, kChainPath);
        ASSERT_EQ(cam_->bOpenUSB(true), 0);
        dev_ = table_.device();
        dev_->clearControls();
        dev_->onControl = [this](const plat::UsbSetupPacket& s, uint8_t* d, uint32_t* n) {
            return chain_.handle(s, d, n);
        };
    }

    HRESULT flash(uint32_t action, const std::vector<uint8_t>& image)
    {
        return FlashProgram(*cam_, action, image.data(), image.size(), &FlashProgramTest::onProgress, this);
    }
    static void onProgress(int32_t percent, void* ctx, uint32_t frames)
    {
        static_cast<FlashProgramTest*>(ctx)->progress_.push_back({percent, frames});
    }
    // The programming-mode requests (0x35) by index, in order.
    std::vector<uint16_t> modeRequests() const
    {
        std::vector<uint16_t> out;
        for (const FakeUsbDevice::Control& c : dev_->controls())
            if (c.setup.request == 0x35)
                out.push_back(c.setup.index);
        return out;
    }

    FakeDeviceTable table_;
    CurrentMode mode_{0};
    const ModelV2* model_ = nullptr;
    std::unique_ptr<CUsb> cam_;
    FakeUsbDevice* dev_ = nullptr;
    ChainDevice chain_;
    std::vector<std::pair<int32_t, uint32_t>> progress_;
};

TEST_F(FlashProgramTest, TheChecksumIsTheHandWrittenOne)
{
    const char digits[] = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x2189);
}

// Every image or action fault is found before the first request.
TEST_F(FlashProgramTest, BadImagesAndActionsSendNothing)
{
    ImageBuilder good;
    good.frameCounts = {3};
    const std::vector<uint8_t> image = good.build();

    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t action;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> v = image;
        v[70] ^= 1;
        cases.push_back({"checksum", v, 4});
    }
    {
        ImageBuilder b = good;
        b.signature = "G6M-";
        cases.push_back({"signature", b.build(), 4});
    }
    cases.push_back({"image shorter than its size", std::vector<uint8_t>(image.begin(), image.end() - 1), 4});
    {
        // A frame count beyond the frames the section holds: recomputed CRC.
        std::vector<uint8_t> v = image;
        const size_t countsAt = v[65] | v[66] << 8;
        v[countsAt] = 4;
        const uint16_t crc = crc16(v.data(), v.size() - 2);
        v[v.size() - 2] = uint8_t(crc);
        v[v.size() - 1] = uint8_t(crc >> 8);
        cases.push_back({"frames outside the image", v, 4});
    }
    {
        ImageBuilder b = good;
        b.keyA = std::vector<uint8_t>(8, 0x11);
        cases.push_back({"short key block", b.build(), 4});
    }
    cases.push_back({"action 0", image, 0});
    cases.push_back({"action 8", image, 8});
    cases.push_back({"too short to hold a header", std::vector<uint8_t>(image.begin(), image.begin() + 40), 4});

    for (const Case& c : cases) {
        dev_->clearControls();
        EXPECT_EQ(flash(c.action, c.image), E_FAIL) << c.name;
        EXPECT_TRUE(dev_->controls().empty()) << c.name;
    }
    EXPECT_EQ(FlashProgram(*cam_, 4, nullptr, 0, nullptr, nullptr), E_FAIL);
    EXPECT_TRUE(dev_->controls().empty());
    EXPECT_EQ(flash(4, image), S_OK) << "the untouched image is fine";
}

// A device that is not the expected one: after the identity read only the
// request that leaves programming mode goes out.
TEST_F(FlashProgramTest, AnotherDeviceOnTheChainIsLeftAlone)
{
    ImageBuilder b;
    b.frameCounts = {3};
    for (uint32_t identity : {0x0F8101CEu, 0x0F8201CFu}) {
        chain_ = ChainDevice{};
        chain_.identity = identity;
        dev_->clearControls();
        EXPECT_EQ(flash(4, b.build()), E_FAIL) << std::hex << identity;
        const std::vector<FakeUsbDevice::Control> controls = dev_->controls();
        ASSERT_FALSE(controls.empty());
        EXPECT_EQ(controls.back().setup.request, 0x35);
        EXPECT_EQ(controls.back().setup.index, 0);
        EXPECT_EQ(chain_.shifts, std::vector<uint8_t>{0x0F});
        EXPECT_TRUE(chain_.frames.empty());
    }
    // The image may expect another device than the chain holds.
    chain_ = ChainDevice{};
    b.expectedIdentity = 0x1F8101CF;
    EXPECT_EQ(flash(4, b.build()), E_FAIL);
    EXPECT_EQ(modeRequests().back(), 0);
}

TEST_F(FlashProgramTest, ActionFourStreamsEveryFrameWithProgressPerComponent)
{
    ImageBuilder b;
    b.frameCounts = {100, 50};
    const std::vector<uint8_t> image = b.build();
    ASSERT_EQ(flash(4, image), S_OK);

    ASSERT_EQ(chain_.frames.size(), 150u);
    const size_t framesAt = image[64 + 9 + 1] | image[64 + 9 + 2] << 8;
    for (size_t f : {size_t(0), size_t(99), size_t(149)})
        EXPECT_EQ(chain_.frames[f], std::vector<uint8_t>(image.begin() + framesAt + 16 * f,
                                                         image.begin() + framesAt + 16 * f + 16))
            << "frame " << f;
    std::vector<std::pair<int32_t, uint32_t>> expected;
    for (int p = 0; p <= 99; ++p)
        expected.push_back({p, 100});
    for (int p = 1; p <= 99; p += 2)
        expected.push_back({p, 50});
    EXPECT_EQ(progress_, expected);
    // Selected with 0xAE, finished with 0x0C and two 0x23, then out of
    // programming mode.
    EXPECT_EQ(std::count(chain_.shifts.begin(), chain_.shifts.end(), 0xAE), 1);
    EXPECT_EQ(std::vector<uint8_t>(chain_.shifts.end() - 3, chain_.shifts.end()),
              (std::vector<uint8_t>{0x0C, 0x23, 0x23}));
    EXPECT_EQ(modeRequests(), (std::vector<uint16_t>{1, 0}));
}

TEST_F(FlashProgramTest, KeyBlocksGoOutWhenTheDeviceAsksForThem)
{
    ImageBuilder b;
    b.frameCounts = {2};
    b.keyA = std::vector<uint8_t>(16, 0xA1);
    b.keyB = std::vector<uint8_t>(16, 0xB2);
    chain_.statusRow[7] = 0x02;
    ASSERT_EQ(flash(5, b.build()), S_OK);
    EXPECT_EQ(chain_.keyBlocks, std::vector<std::vector<uint8_t>>{b.keyA});
    EXPECT_EQ(std::count(chain_.shifts.begin(), chain_.shifts.end(), 0xA8), 1);
    EXPECT_EQ(std::count(chain_.shifts.begin(), chain_.shifts.end(), 0xAA), 0);

    chain_ = ChainDevice{};
    chain_.statusRow[7] = 0x06;
    ASSERT_EQ(flash(5, b.build()), S_OK);
    EXPECT_EQ(chain_.keyBlocks, (std::vector<std::vector<uint8_t>>{b.keyA, b.keyB}));
}

// After the device was entered a failure leaves it in programming mode;
// a time-out reported in the status is its own result.
TEST_F(FlashProgramTest, FailuresAfterEnteringStayInProgrammingMode)
{
    ImageBuilder b;
    b.frameCounts = {10};
    const std::vector<uint8_t> image = b.build();

    chain_.statusAfterEnter = 0x99;
    EXPECT_EQ(flash(4, image), HRESULT(0x8001011F));
    EXPECT_TRUE(chain_.frames.empty());
    EXPECT_EQ(modeRequests(), std::vector<uint16_t>{1});

    struct Case {
        const char* name;
        ChainDevice device;
    };
    ChainDevice refusing;
    refusing.refuseEnter = true;
    ChainDevice frameFails;
    frameFails.failFrameFrom = 4;
    for (const Case& c : {Case{"enter refused", refusing}, Case{"frame fails", frameFails}}) {
        chain_ = c.device;
        dev_->clearControls();
        EXPECT_EQ(flash(4, image), E_FAIL) << c.name;
        EXPECT_EQ(modeRequests(), std::vector<uint16_t>{1}) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(chain_.shifts.end() - 3, chain_.shifts.end()),
                  (std::vector<uint8_t>{0x0C, 0x23, 0x23}))
            << c.name;
    }
    EXPECT_EQ(chain_.frames.size(), 3u);
}

// Actions 1 and 2 only check; nothing is entered, so programming mode is
// left and the answer is a failure.
TEST_F(FlashProgramTest, CheckOnlyActionsLeaveProgrammingMode)
{
    ImageBuilder b;
    b.frameCounts = {1};
    for (uint32_t action : {1u, 2u}) {
        dev_->clearControls();
        chain_ = ChainDevice{};
        EXPECT_EQ(flash(action, b.build()), E_FAIL);
        EXPECT_EQ(modeRequests(), (std::vector<uint16_t>{1, 0}));
        EXPECT_EQ(chain_.shifts, std::vector<uint8_t>{0x0F});
    }
}

}  // namespace
}  // namespace pharnox
