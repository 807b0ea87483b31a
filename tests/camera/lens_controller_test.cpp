// The lens controller against the simulated lens, reached as the camera
// object would reach it (register and EEPROM access, lens events), with a
// frame thread that sends the lens's focus statistic for every frame:
// identification and calibration, the aperture list, manual focus, the lens
// state, the modes' life cycle, and the contrast auto-focus on focus curves
// the tests pick.
#include "camera/lens_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/usb/sim_lens.h"
#include "usb/wire/lens.h"

namespace pharnox {
namespace {

namespace lw = usb::wire::lens;
using namespace std::chrono_literals;

// A camera with the simulated lens: IAF onto the lens, motion reports
// handed to the controller as the event path would, and a frame thread.
class LensCamera final : public IAF {
public:
    sim::SimLens lens;

    ~LensCamera() { stopFrames(); }

    void attach(AfController* af) { af_.store(af); }
    void startFrames()
    {
        stopFrames();
        stop_.store(false);
        frames_ = std::thread([this] {
            while (!stop_.load()) {
                const auto s = lens.nextStatistic();
                if (AfController* af = af_.load())
                    AF_Update(af, s.data(), uint32_t(s.size()));
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    void stopFrames()
    {
        stop_.store(true);
        if (frames_.joinable())
            frames_.join();
    }

    HRESULT af_WriteReg(uint16_t reg, uint16_t value) override
    {
        {
            std::lock_guard lock(mutex_);
            log_.push_back({true, reg, value});
        }
        if (const auto report = lens.write(reg, value)) {
            {
                std::lock_guard lock(mutex_);
                positions_.push_back(lens.position());
            }
            if (AfController* af = af_.load())
                AF_Update(af, report->data(), uint32_t(report->size()));
        }
        return S_OK;
    }
    HRESULT af_ReadReg(uint16_t reg, uint16_t* value) override
    {
        *value = lens.read(reg);
        std::lock_guard lock(mutex_);
        log_.push_back({false, reg, *value});
        return S_OK;
    }
    HRESULT af_WriteEEPROM(uint32_t address, const void* data, uint32_t length) override
    {
        std::lock_guard lock(mutex_);
        std::memcpy(eeprom_ + address, data, length);
        return HRESULT(length);
    }
    HRESULT af_ReadEEPROM(uint32_t address, void* buffer, uint32_t length) override
    {
        std::lock_guard lock(mutex_);
        const uint32_t n = std::min(length, readable_ > address ? readable_ - address : 0);
        std::memcpy(buffer, eeprom_ + address, n);
        return HRESULT(n);
    }
    void setEeprom(const std::array<uint8_t, 6>& bytes)
    {
        std::lock_guard lock(mutex_);
        std::memcpy(eeprom_, bytes.data(), bytes.size());
    }
    // Reads give only the bytes below this address (a short read).
    void setReadable(uint32_t bytes)
    {
        std::lock_guard lock(mutex_);
        readable_ = bytes;
    }

    struct Access {
        bool write;
        uint16_t reg;
        uint16_t value;  // written, or read
    };
    void clearLog()
    {
        std::lock_guard lock(mutex_);
        log_.clear();
        positions_.clear();
    }
    // Where each focus move left the motor, since the last clearLog.
    std::vector<int32_t> positions() const
    {
        std::lock_guard lock(mutex_);
        return positions_;
    }
    std::vector<Access> log() const
    {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    std::atomic<AfController*> af_{nullptr};
    std::atomic<bool> stop_{false};
    std::thread frames_;
    mutable std::mutex mutex_;
    std::vector<Access> log_;
    std::vector<int32_t> positions_;
    uint8_t eeprom_[64] = {};
    uint32_t readable_ = sizeof eeprom_;
};

// Polls until the condition holds or the limit passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class LensControllerTest : public ::testing::Test {
protected:
    LensControllerTest()
    {
        camera_.lens.setLens(4146, 18, 55);
        camera_.lens.setFocal(24);
        camera_.lens.setTravel(1000, 4500);
    }
    ~LensControllerTest() override { dropController(); }

    // The frame thread hands statistics to the controller: it stops and
    // forgets the controller before the controller goes.
    void dropController()
    {
        camera_.stopFrames();
        camera_.attach(nullptr);
        af_.reset();
    }

    // Builds the controller and runs the identification and calibration.
    void calibrate()
    {
        af_ = std::make_unique<AfController>(false, &camera_);
        camera_.attach(af_.get());
        camera_.startFrames();
        AF_Set_Mode(af_.get(), kAfCalibrate, 0, 0, 0);
        ASSERT_TRUE(waitFor([&] { return af_->acknowledgedMode() == kAfManual; }));
        // Manual mode first takes the motor position as its target.
        std::this_thread::sleep_for(100ms);
    }
    // Runs a search in a mode and waits for its result.
    int32_t searchFor(int32_t mode)
    {
        AF_Set_Mode(af_.get(), uint32_t(mode), 0, 0, 0);
        EXPECT_TRUE(waitFor([&] { return af_->acknowledgedMode() == mode; }));
        EXPECT_TRUE(waitFor([&] { return af_->result() != kAfSearching && af_->acknowledgedMode() == kAfManual; }));
        return af_->result();
    }

    LensCamera camera_;
    std::unique_ptr<AfController> af_;
};

TEST_F(LensControllerTest, CalibrationFindsTheTravelTheLensAndItsApertures)
{
    camera_.lens.setApertureRange(25, 80);
    calibrate();
    EXPECT_EQ(af_->lensId(), 4146);
    EXPECT_EQ(af_->nearEnd(), 0);
    EXPECT_EQ(af_->farEnd(), 3500);
    EXPECT_TRUE(camera_.lens.calibrated());
    EXPECT_TRUE(af_->apertureListReady());
    EXPECT_EQ(af_->apertureList(), (std::vector<uint8_t>{25, 26, 29, 32, 35, 37, 40, 43, 45, 48, 51, 53,
                                                         56, 59, 61, 64, 67, 69, 72, 75, 77, 79, 80}));
    EXPECT_EQ(camera_.lens.aperture(), 25);

    uint8_t block[kLensInfoBytes];
    af_->lensBlock(block);
    EXPECT_EQ(block[0] | block[1] << 8, 4146);
    EXPECT_EQ(block[6] | block[7] << 8, 24);
    EXPECT_EQ(int16_t(block[10] | block[11] << 8), 3500);
    EXPECT_EQ(block[21], 25);
    EXPECT_EQ(block[22], 80);
    const char* lensName = nullptr;
    const char* apertureName = nullptr;
    std::memcpy(&apertureName, block + 32, sizeof apertureName);
    std::memcpy(&lensName, block + 40, sizeof lensName);
    EXPECT_STREQ(lensName, "Canon EF-S 18-55mm f/3.5-5.6 IS STM");
    EXPECT_STREQ(apertureName, "2");
}

TEST_F(LensControllerTest, CommandsWaitForTheStatusOnlyAsTheLensReportsIt)
{
    struct Case {
        bool answersDone;
        bool reportsCompletion;
        size_t statusReads;
    };
    // A lens that never answers 0x91 and does not report that it will: each
    // command ends after five status reads.
    for (const Case c : {Case{false, false, 5}, Case{true, false, 1}, Case{true, true, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.answersDone << c.reportsCompletion);
        camera_.lens.setCompletion(c.answersDone, c.reportsCompletion);
        calibrate();
        const auto log = camera_.log();
        size_t commands = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            if (!log[i].write || log[i].reg == lw::kFocusStep || log[i].reg == lw::kDriveFar ||
                log[i].reg == lw::kDriveNear)
                continue;
            size_t reads = 0, j = i + 1;
            for (; j < log.size() && !log[j].write && log[j].reg == lw::kStatus; ++j)
                ++reads;
            if (j == log.size())
                continue;  // still waiting
            EXPECT_EQ(reads, c.statusReads) << std::hex << log[i].reg;
            ++commands;
        }
        EXPECT_GE(commands, 10u);
        dropController();
        camera_.clearLog();
    }
}

TEST_F(LensControllerTest, ManualModeMovesToTheTargetOrDrivesToAnEnd)
{
    calibrate();
    EXPECT_EQ(af_->holdTolerance(), 1);
    af_->setTargetPosition(100);
    EXPECT_TRUE(waitFor([&] { return camera_.lens.position() == 100; }));
    EXPECT_TRUE(waitFor([&] { return af_->motorPosition() == 100; }));
    // A target beyond the far end drives the lens to its far end.
    af_->setTargetPosition(9000);
    EXPECT_TRUE(waitFor([&] { return camera_.lens.position() == 3500; }));
    // Reaching the end makes it the target.
    EXPECT_TRUE(waitFor([&] { return af_->targetPosition() == 3500; }));
    af_->setTargetPosition(0);
    EXPECT_TRUE(waitFor([&] { return camera_.lens.position() == 0; }));
}

TEST_F(LensControllerTest, ManualModeUsesTheApertureIndexOnlyInsideTheList)
{
    camera_.lens.setApertureRange(25, 80);
    calibrate();
    af_->setApertureIndex(3);  // 32
    EXPECT_TRUE(waitFor([&] { return camera_.lens.aperture() == 32; }));
    af_->setApertureIndex(200);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(camera_.lens.aperture(), 32);
    af_->setApertureIndex(0);
    EXPECT_TRUE(waitFor([&] { return camera_.lens.aperture() == 25; }));
}

TEST_F(LensControllerTest, LensStateIsSavedAndRestoredOnlyForTheSameLens)
{
    camera_.lens.setApertureRange(25, 80);
    calibrate();
    af_->setApertureIndex(2);
    af_->setTargetPosition(700);
    ASSERT_TRUE(waitFor([&] { return camera_.lens.position() == 700; }));
    EXPECT_GE(AF_Report(af_.get(), 1), 0);

    struct Case {
        std::array<uint8_t, 6> stored;
        HRESULT result;
        int32_t target;
        uint8_t index;
    };
    const Case cases[] = {
        {{1, 4, 0x32, 0x10, 0x2C, 0x01}, S_OK, 300, 4},           // this lens (4146), 300
        {{1, 4, 0xF1, 0x00, 0x2C, 0x01}, HRESULT(0x80070017), 300, 4},  // lens 241
        {{1, 40, 0x32, 0x10, 0x90, 0x01}, HRESULT(0x80070017), 300, 4},  // beyond the 23 entries
        // This lens, but the read ends before the position: nothing taken.
        {{1, 5, 0x32, 0x10, 0xF4, 0x01}, HRESULT(0x800700EA), 300, 4},
    };
    for (const Case& c : cases) {
        camera_.setEeprom(c.stored);
        camera_.setReadable(c.result == HRESULT(0x800700EA) ? 4 : 64);
        EXPECT_EQ(AF_Report(af_.get(), 0), c.result);
        EXPECT_EQ(af_->targetPosition(), c.target);
        EXPECT_EQ(af_->apertureIndex(), c.index);
    }
}

TEST_F(LensControllerTest, IdleModeIsAcknowledgedPromptlyAndDestructionJoins)
{
    calibrate();
    const auto begin = std::chrono::steady_clock::now();
    AF_Set_Mode(af_.get(), kAfIdle, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return af_->acknowledgedMode() == kAfIdle; }, 1000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1000ms);
    dropController();
}

TEST_F(LensControllerTest, OnePeakIsFoundAndTheSearchReturnsToManual)
{
    camera_.lens.setCurve({200, 5000, 1800, 300, 15000});
    calibrate();
    EXPECT_EQ(searchFor(kAfOneShot), kAfFocused);
    EXPECT_NEAR(camera_.lens.position(), 1800, 20);
    EXPECT_EQ(af_->targetPosition(), af_->motorPosition());
    // Manual mode holds the focused position.
    const int32_t at = camera_.lens.position();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(camera_.lens.position(), at);
}

TEST_F(LensControllerTest, PeakNearAnEndEndsAtTheLimitOrFocused)
{
    for (int32_t peak : {10, 3490}) {
        SCOPED_TRACE(peak);
        camera_.lens.setCurve({200, 5000, peak, 300, 15000});
        calibrate();
        const int32_t r = searchFor(kAfOneShot);
        const int32_t p = camera_.lens.position();
        EXPECT_EQ(r, p <= 40 ? kAfNearLimit : p >= 3460 ? kAfFarLimit : kAfFocused);
        EXPECT_NEAR(p, peak < 100 ? 40 : 3460, 100);
        dropController();
    }
}

TEST_F(LensControllerTest, FlatSceneReportsFlat)
{
    camera_.lens.setCurve({1000, 0, 0, 300, 15000});
    calibrate();
    EXPECT_EQ(searchFor(kAfOneShot), kAfFlat);
}

TEST_F(LensControllerTest, ModeChangeCancelsAndLeavesTheMotor)
{
    camera_.lens.setCurve({200, 5000, 1800, 300, 15000});
    calibrate();
    AF_Set_Mode(af_.get(), kAfOneShot, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return camera_.lens.moves() > 8 && af_->result() == kAfSearching; }));
    AF_Set_Mode(af_.get(), kAfManual, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return af_->result() == kAfCancelled; }));
    ASSERT_TRUE(waitFor([&] { return af_->acknowledgedMode() == kAfManual; }));
    const int32_t at = camera_.lens.position();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(camera_.lens.position(), at);
}

TEST_F(LensControllerTest, NewWindowDuringAOneShotSearchesAgain)
{
    camera_.lens.setCurve({200, 5000, 1800, 300, 15000});
    calibrate();
    AF_Set_Mode(af_.get(), kAfOneShot, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return camera_.lens.moves() > 8 && af_->result() == kAfSearching; }));
    af_->setWindow(AfWindow{64, 0x123, 64, 64});
    ASSERT_TRUE(waitFor([&] { return af_->result() == kAfWindowChanged; }));
    ASSERT_TRUE(waitFor([&] { return af_->result() == kAfSearching; }));
    ASSERT_TRUE(waitFor([&] { return af_->result() != kAfSearching && af_->acknowledgedMode() == kAfManual; }));
    EXPECT_EQ(af_->result(), kAfFocused);
}

// After a zoom the continuous monitor waits for the focal length to stay put
// (three unchanged readings) and then for two steady passes before it
// searches again: the readings up to the new search's first move count
// exactly that.
TEST_F(LensControllerTest, ContinuousModeSearchesAgainOnlyAfterTheZoomSettles)
{
    camera_.lens.setCurve({200, 5000, 1800, 300, 15000});
    calibrate();
    AF_Set_Mode(af_.get(), kAfContinuous, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return af_->acknowledgedMode() == kAfContinuous && af_->result() == kAfFocused; }));
    auto focalReads = [&](uint16_t focal) {
        const auto log = camera_.log();
        return std::count_if(log.begin(), log.end(), [&](const LensCamera::Access& a) {
            return !a.write && a.reg == lw::kFocalNow && a.value == focal;
        });
    };
    // The monitor is running: it reads the focal length every pass.
    camera_.clearLog();
    ASSERT_TRUE(waitFor([&] { return focalReads(24) >= 2; }));

    camera_.lens.setFocal(35);
    // The new search begins by driving the focus to an end.
    size_t searchAt = 0;
    ASSERT_TRUE(waitFor([&] {
        const auto log = camera_.log();
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].write && (log[i].reg == lw::kDriveNear || log[i].reg == lw::kDriveFar)) {
                searchAt = i;
                return true;
            }
        }
        return false;
    }));
    const auto log = camera_.log();
    const auto zoomed = std::count_if(log.begin(), log.begin() + std::ptrdiff_t(searchAt), [](const LensCamera::Access& a) {
        return !a.write && a.reg == lw::kFocalNow && a.value == 35;
    });
    // Pass 1 sees the change and re-reads (1 unchanged), passes 2 and 3
    // re-read (2, 3), pass 4 turns to waiting for a steady scene, passes 5
    // and 6 are steady.
    EXPECT_EQ(zoomed, 9);
    // Until then the lens stayed where the first search left it.
    for (size_t i = 0; i < searchAt; ++i)
        EXPECT_FALSE(log[i].write && log[i].reg == lw::kFocusStep) << i;
    ASSERT_TRUE(waitFor([&] { return af_->result() == kAfFocused; }));
    EXPECT_NEAR(camera_.lens.position(), 1800, 20);
    AF_Set_Mode(af_.get(), kAfManual, 0, 0, 0);
    ASSERT_TRUE(waitFor([&] { return af_->acknowledgedMode() == kAfManual; }));
}

// With a fixed working distance the search runs only between the motor
// positions the lens's calibration curve gives for the near and far
// distances: it goes straight to the near one, drives to no end of the
// travel, and a peak beyond the near distance leaves the focus at it. A
// zoom since the curve was chosen identifies the lens again first.
TEST_F(LensControllerTest, FixedWorkingDistanceKeepsTheSearchBetweenTheDistances)
{
    constexpr uint32_t kNearCm = 40, kFarCm = 120;
    auto limits = [](uint16_t focal) {
        FocusCurveRow row;
        EXPECT_TRUE(selectCurveRow(*findLens(4146), focal, &row));
        return std::pair{evaluateCurve(row, kNearCm), evaluateCurve(row, kFarCm)};
    };
    auto drivesToAnEnd = [&] {
        const auto log = camera_.log();
        return std::any_of(log.begin(), log.end(), [](const LensCamera::Access& a) {
            return a.write && (a.reg == lw::kDriveNear || a.reg == lw::kDriveFar);
        });
    };
    auto search = [&] {
        camera_.clearLog();
        AF_Set_Mode(af_.get(), kAfOneShot, 1, kNearCm, kFarCm);
        EXPECT_TRUE(waitFor([&] { return af_->acknowledgedMode() == kAfOneShot; }));
        EXPECT_TRUE(waitFor([&] { return af_->result() != kAfSearching && af_->acknowledgedMode() == kAfManual; }));
        return af_->result();
    };

    camera_.lens.setFocal(18);
    const auto [near18, far18] = limits(18);
    ASSERT_LT(near18 + 200, far18);
    const int32_t middle = (near18 + far18) / 2;
    camera_.lens.setCurve({200, 5000, middle, 150, 15000});
    calibrate();
    EXPECT_EQ(search(), kAfFocused);
    EXPECT_NEAR(camera_.lens.position(), middle, 20);
    ASSERT_FALSE(camera_.positions().empty());
    EXPECT_EQ(camera_.positions().front(), near18);
    EXPECT_FALSE(drivesToAnEnd());
    const auto positions = camera_.positions();
    EXPECT_GE(*std::min_element(positions.begin(), positions.end()), near18 - 20);  // a fine step at most

    // Sharpest below the near distance: the focus stays at the near one.
    camera_.lens.setCurve({200, 5000, near18 - 300, 300, 15000});
    const int32_t r = search();
    EXPECT_TRUE(r == kAfFocused || r == kAfNearLimit) << r;
    EXPECT_NEAR(camera_.lens.position(), near18, 20);
    EXPECT_FALSE(drivesToAnEnd());

    // Zoomed (and seen by manual mode): identified and calibrated again
    // (start-up commands, both ends), then confined by the new focal
    // length's curve.
    camera_.lens.setFocal(24);
    ASSERT_TRUE(waitFor([&] {
        uint8_t block[kLensInfoBytes];
        af_->lensBlock(block);
        return (block[6] | block[7] << 8) == 24;
    }));
    const auto [near24, far24] = limits(24);
    ASSERT_NE(near24, near18);
    camera_.lens.setCurve({200, 5000, (near24 + far24) / 2, 150, 15000});
    EXPECT_EQ(search(), kAfFocused);
    EXPECT_NEAR(camera_.lens.position(), (near24 + far24) / 2, 20);
    const auto log = camera_.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LensCamera::Access& a) {
        return a.write && a.reg == lw::kStartup1;
    }));
    EXPECT_TRUE(drivesToAnEnd());
}

TEST(LensControllerThresholds, CoarseScanThresholdFollowsTheWeight)
{
    struct Nothing final : IAF {
        HRESULT af_WriteReg(uint16_t, uint16_t) override { return S_OK; }
        HRESULT af_ReadReg(uint16_t, uint16_t* v) override { return *v = 0, S_OK; }
        HRESULT af_WriteEEPROM(uint32_t, const void*, uint32_t) override { return E_FAIL; }
        HRESULT af_ReadEEPROM(uint32_t, void*, uint32_t) override { return E_FAIL; }
    } nothing;
    AfController af(false, &nothing);
    EXPECT_EQ(af.searchThreshold(15000), 700);
    EXPECT_EQ(af.searchThreshold(25000), 600);
    EXPECT_EQ(af.searchThreshold(5000), 800);
    EXPECT_EQ(af.searchThreshold(20000), 600);
    EXPECT_EQ(af.searchThreshold(10000), 700);
}

}  // namespace
}  // namespace pharnox
