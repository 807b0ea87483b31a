// Re-creating the pipeline for another format: the image settings stay
// where they were, a pipeline someone still holds stays whole, and a setter
// that runs during a rebuild is never lost, in the settings or in the
// tables the new pipeline's frames read.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/hue_saturation.h"
#include "imaging/tone_lut.h"
#include "params/settings_fixture.h"
#include "platform/debug_output.h"
#include "platform/sync.h"
#include "pipeline/pl_ae_setters.h"
#include "pipeline/pl_setters.h"
#include "sdk/log.h"
#include "tests/hang_guard.h"

namespace pharnox {
namespace {

using test::bitOf;

using test::HangGuard;

// Waits until the thread (its OS id, 0 until published) is asleep, as one
// that waits for the gate is; false after 10 s.
bool waitAsleep(const std::atomic<uint32_t>& tid)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        if (const uint32_t id = tid.load(); id != 0) {
            std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
            const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // The state follows the command name, which is in parentheses.
            const size_t name = stat.rfind(')');
            if (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S')
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

constexpr uint8_t kRaw8 = 0;
constexpr uint8_t kRaw12 = 2;

class PipelineRebuild : public test::SettingsTest {
protected:
    // A colour camera that offers RAW8 and RAW12, made with RAW8.
    void makeTwoDepths()
    {
        make(bitOf(13));
        model_.priv.maxBitDepth = 12;
        ASSERT_EQ(pl_->supportedCount_, 2);
    }
    void switchTo(uint8_t format) { pl_->SwitchPipeline(format, false, true); }
};

TEST_F(PipelineRebuild, SettingsStayAndAHeldPipelineStaysWhole)
{
    makeTwoDepths();
    const std::shared_ptr<PlPipe8> held = pl_->pipe8();
    ASSERT_EQ(PL_SetHSB(held.get(), 40, 90, std::nullopt), S_OK);
    ASSERT_EQ(PL_SetContrastGamma(held.get(), -30, 150), S_OK);
    pl_->image().update([](PlImageState& s) { s.param.BlackLevel = {3, 4, 5}; });

    switchTo(kRaw12);
    ASSERT_EQ(pl_->pipe8(), nullptr);
    const std::shared_ptr<PlPipe16> wide = pl_->pipe16();
    ASSERT_NE(wide, nullptr);
    const PlImageParam settings = image();
    EXPECT_EQ(settings.Hue, 40);
    EXPECT_EQ(settings.Saturation, 90);
    EXPECT_EQ(settings.Contrast, -30);
    EXPECT_EQ(settings.Gamma, 150);
    // The black levels follow the deeper samples.
    EXPECT_EQ(settings.BlackLevel, (std::array<uint16_t, 3>{48, 64, 80}));
    // The new pipeline's tables are made from those settings.
    std::array<uint16_t, 4096> tone{};
    CalcLut(tone.data(), 12, -30, 0, 150, nullptr);
    const LutTablesPtr<uint16_t> tables = wide->kernels.lut.tables();
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), tables->ToneLut.begin()));

    // The pipeline replaced is still whole for whoever holds it: a setter
    // that reached it just before the rebuild finishes on it unharmed (the
    // sanitizer build would see any use of freed memory), and its change
    // reaches the camera's settings all the same.
    EXPECT_EQ(PL_SetHSB(held.get(), 50, std::nullopt, std::nullopt), S_OK);
    EXPECT_EQ(image().Hue, 50);

    switchTo(kRaw8);
    ASSERT_NE(pl_->pipe8(), nullptr);
    EXPECT_EQ(image().BlackLevel, (std::array<uint16_t, 3>{3, 4, 5}));
}

// The black levels are in units of the pipeline's samples: they follow each
// change of sample depth once, and a rebuild for another reason (the image
// turned upside down, here) leaves them as they are.
TEST_F(PipelineRebuild, BlackLevelsFollowTheSampleDepthOnly)
{
    makeTwoDepths();
    pl_->image().update([](PlImageState& s) { s.param.BlackLevel = {7, 7, 7}; });
    // A format chosen while stopped: the pipeline, and the units, stay.
    pl_->SwitchPipeline(kRaw12, false, false);
    EXPECT_EQ(image().BlackLevel[0], 7);
    // The next rebuild makes the 12-bit pipeline.
    ASSERT_TRUE(pl_->PLInit(kRaw12, false));
    ASSERT_NE(pl_->pipe16(), nullptr);
    EXPECT_EQ(image().BlackLevel[0], 112);
    // Another rebuild at 12 bits.
    pl_->upsideDown_ ^= 1;
    ASSERT_TRUE(pl_->PLInit(kRaw12, false));
    ASSERT_NE(pl_->pipe16(), nullptr);
    EXPECT_EQ(image().BlackLevel[0], 112);
    EXPECT_FALSE(pl_->PLInit(kRaw12, false)) << "nothing changed";
    EXPECT_EQ(image().BlackLevel[0], 112);
    switchTo(kRaw8);
    EXPECT_EQ(image().BlackLevel[0], 7);
}

// The narrowest case of the one below, made to happen: the pipeline is
// replaced between a setter finding it and the setter's change, which then
// rebuilds only the old one's tables; the new one's catch up. (A setter that
// holds the rebuild gate keeps the rebuild out; one that only holds the
// pipeline does not.)
TEST_F(PipelineRebuild, AChangeMadeOnAReplacedPipelineReachesItsSuccessor)
{
    makeTwoDepths();
    pl_->withPipe([&](auto* old) {
        switchTo(kRaw12);
        PL_SetContrastGamma(old, 60, std::nullopt);
    });
    const std::shared_ptr<PlPipe16> wide = pl_->pipe16();
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(image().Contrast, 60);
    std::array<uint16_t, 4096> tone{};
    CalcLut(tone.data(), 12, 60, image().Brightness, image().Gamma, nullptr);
    const LutTablesPtr<uint16_t> tables = wide->kernels.lut.tables();
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), tables->ToneLut.begin()));
}

// What a pipeline keeps of its own (automatic exposure, the measuring
// rectangles) is copied into its successor by a rebuild: a rebuild that
// comes while a setter holds the pipeline waits for it, and the successor
// has its change. (Without the wait the rebuild copies the settings in the
// moment the setter is held up here, and its change is lost.)
TEST_F(PipelineRebuild, ARebuildWaitsForASetterOnTheOldPipeline)
{
    makeTwoDepths();
    const PlRect rect{8, 6, 40, 30};
    std::promise<void> inside, go;
    std::thread setter([&] {
        pl_->onPipe([&](auto* old) {
            inside.set_value();
            go.get_future().wait();
            setMeasuringRect(old, 2, rect);
            return PL_SetAutoExpoTarget(old, 77);
        });
    });
    inside.get_future().wait();
    std::thread rebuild([&] { switchTo(kRaw12); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    go.set_value();
    setter.join();
    rebuild.join();
    const std::shared_ptr<PlPipe16> wide = pl_->pipe16();
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(measuringRect(wide.get(), 2), rect);
    std::lock_guard<std::mutex> lock(wide->aeMutex);
    EXPECT_EQ(wide->param.AeTarget, 77);
}

// Two setters that take turns inside the rebuild gate, each back in before
// the other lets go, never leave it free; a rebuild that asks for it
// meanwhile still gets it, once the setters inside have let go. Each setter
// holds on until the other is back in, or until the other has been kept out
// for a while (the waiting rebuild bars it); without the bar the rebuild
// waits for as long as the setters keep on, here until they give up.
TEST_F(PipelineRebuild, SettersTakingTurnsInsideTheGateNeverStarveARebuild)
{
    makeTwoDepths();
    using Clock = std::chrono::steady_clock;
    constexpr auto kKeptOut = std::chrono::seconds(1);
    constexpr auto kBound = std::chrono::seconds(20);
    struct Turns {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned entries[2] = {0, 0};
        std::optional<Clock::time_point> askedAt[2];  // set while a setter waits for the gate
        bool rebuilt = false;
        Clock::time_point giveUpAt = Clock::now() + std::chrono::hours(1);
    } turns;
    auto setter = [&](int me) {
        const int other = 1 - me;
        for (;;) {
            {
                const std::lock_guard<std::mutex> lock(turns.mutex);
                turns.askedAt[me] = Clock::now();
                turns.changed.notify_all();
            }
            const PlBase::RebuildGate gate(*pl_);
            std::unique_lock<std::mutex> lock(turns.mutex);
            turns.askedAt[me].reset();
            ++turns.entries[me];
            turns.changed.notify_all();
            const unsigned otherBefore = turns.entries[other];
            for (;;) {
                if (turns.rebuilt || Clock::now() >= turns.giveUpAt)
                    return;
                if (turns.entries[other] != otherBefore)
                    break;
                Clock::time_point wake = turns.giveUpAt;
                if (turns.askedAt[other]) {
                    const Clock::time_point keptOut = *turns.askedAt[other] + kKeptOut;
                    if (Clock::now() >= keptOut)
                        break;
                    wake = std::min(wake, keptOut);
                }
                turns.changed.wait_until(lock, wake);
            }
        }
    };
    std::thread first(setter, 0), second(setter, 1);
    Clock::time_point asked;
    {
        std::unique_lock<std::mutex> lock(turns.mutex);
        turns.changed.wait(lock, [&] { return turns.entries[0] >= 2 && turns.entries[1] >= 2; });
        asked = Clock::now();
        turns.giveUpAt = asked + kBound;
        turns.changed.notify_all();
    }
    Clock::duration waited{};
    {
        const PlBase::RebuildGate rebuild(*pl_, true);
        waited = Clock::now() - asked;
        const std::lock_guard<std::mutex> lock(turns.mutex);
        turns.rebuilt = true;
        turns.changed.notify_all();
    }
    first.join();
    second.join();
    EXPECT_LT(waited, kBound) << "the setters kept the rebuild out until they gave up";
}

// A rebuild that ends and at once asks again, as the next of a run of
// rebuilds does, finds the setters its turn held back still on their way
// in: they go first, and the later rebuild waits for them. Each round holds
// two setters back, asleep in the gate, before the rebuild lets go.
TEST_F(PipelineRebuild, SettersHeldBackByARebuildGoInBeforeTheNextRebuild)
{
    makeTwoDepths();
    const HangGuard guard(std::chrono::seconds(120), "SettersHeldBackByARebuildGoInBeforeTheNextRebuild, a thread waits for the rebuild gate for good");
    constexpr int kRounds = 10;
    constexpr int kSetters = 2;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> next{0};  // the order of coming in
        std::array<int, kSetters> setterCame{};
        std::array<std::atomic<uint32_t>, kSetters> tids{};
        std::optional<PlBase::RebuildGate> rebuild;
        rebuild.emplace(*pl_, true);
        std::vector<std::thread> setters;
        for (int i = 0; i < kSetters; ++i)
            setters.emplace_back([&, i] {
                tids[i] = plat::currentThreadId();
                const PlBase::RebuildGate gate(*pl_);
                setterCame[i] = next++;
            });
        bool heldBack = true;
        for (const std::atomic<uint32_t>& tid : tids)
            heldBack = waitAsleep(tid) && heldBack;
        rebuild.reset();
        rebuild.emplace(*pl_, true);
        const int rebuildCame = next++;
        rebuild.reset();
        for (std::thread& t : setters)
            t.join();
        EXPECT_TRUE(heldBack) << "round " << round << ": a setter was not waiting for the gate";
        for (int i = 0; i < kSetters; ++i)
            EXPECT_LT(setterCame[i], rebuildCame) << "round " << round << ": setter " << i;
    }
}

// A thread inside the gate as a setter cannot wait for it as a rebuild (it
// would wait for itself), nor rebuild without it: the rebuild is refused and
// logged, in every build, and the pipeline stays as it was.
TEST_F(PipelineRebuild, ARebuildFromInsideASetterIsRefused)
{
    makeTwoDepths();
    const std::shared_ptr<PlPipe8> before = pl_->pipe8();
    ASSERT_NE(before, nullptr);
    const uint32_t savedFlags = LogFlags.load();
    LogFlags.store(savedFlags | kLogError);
    std::string log;
    {
        plat::DebugOutputCapture capture;
        EXPECT_EQ(pl_->onPipe([&](auto*) {
            switchTo(kRaw12);
            return S_OK;
        }),
                  S_OK);
        for (const std::string& line : capture.lines())
            log += line;
    }
    LogFlags.store(savedFlags);
    EXPECT_EQ(pl_->pipe8(), before);
    EXPECT_EQ(pl_->pipe16(), nullptr);
    EXPECT_NE(log.find("RebuildGate: exclusive asked while held shared"), std::string::npos) << log;
}

// The same through the setters, one thread setting the black-balance
// rectangle and the exposure target while another switches the sample depth:
// the pipeline current at the end holds the last values set.
TEST_F(PipelineRebuild, MeasuringAndExposureSettersDuringRebuildsAreNeverLost)
{
    makeTwoDepths();
    const HangGuard guard(std::chrono::seconds(120), "MeasuringAndExposureSettersDuringRebuildsAreNeverLost, a thread waits for the rebuild gate for good");
    constexpr int kRounds = 300;
    auto rectOf = [](int i) { return PlRect{i % 20, i % 10, 30 + i % 30, 20 + i % 25}; };
    auto targetOf = [](int i) { return uint8_t(16 + i % 200); };
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 1; i <= kRounds; ++i) {
            EXPECT_GE(pl_->SetStatRect(2, rectOf(i)), 0);
            EXPECT_GE(pl_->SetAutoExpoTarget(targetOf(i)), 0);
        }
        done = true;
    });
    int switches = 0;
    while (!done || switches < 4)
        switchTo(++switches % 2 == 0 ? kRaw8 : kRaw12);
    setter.join();

    pl_->onPipe([&](auto* pipe) {
        EXPECT_EQ(measuringRect(pipe, 2), rectOf(kRounds));
        std::lock_guard<std::mutex> lock(pipe->aeMutex);
        EXPECT_EQ(pipe->param.AeTarget, targetOf(kRounds));
        return S_OK;
    });
}

// A table rebuild recomputes the rectangles' pixels from their relative
// form; a rectangle set meanwhile keeps the pixels it was set to.
TEST_F(PipelineRebuild, ARectangleSetDuringATableRebuildReadsBackAsSet)
{
    makeTwoDepths();
    const std::shared_ptr<PlPipe8> pipe = pl_->pipe8();
    std::atomic<bool> done{false};
    std::atomic<int> rebuilt{0};
    std::thread rebuilder([&] {
        while (!done) {
            RebuildTables(pipe.get());
            ++rebuilt;
        }
    });
    int mismatches = 0;
    for (int i = 0; i < 200; ++i) {
        const PlRect want{i % 20, i % 10, 30 + i % 30, 20 + i % 25};
        setMeasuringRect(pipe.get(), i % 3, want);
        // Read once the rebuild that may have been under way has ended.
        for (const int before = rebuilt.load(); rebuilt.load() == before;)
            std::this_thread::yield();
        mismatches += measuringRect(pipe.get(), i % 3) == want ? 0 : 1;
    }
    done = true;
    rebuilder.join();
    EXPECT_EQ(mismatches, 0);
}

// One thread changes hue and contrast through whichever pipeline it finds,
// another switches the sample depth back and forth as fast as it can. At
// the end the settings hold the last values, and the tables of the pipeline
// then current were made from them: a change made on a pipeline while its
// successor was being built reaches the successor's tables too.
TEST_F(PipelineRebuild, SettersDuringRebuildsReachTheNewPipeline)
{
    makeTwoDepths();
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 1; i <= kRounds; ++i) {
            pl_->onPipe([&](auto* pipe) {
                PL_SetHSB(pipe, i % 170, std::nullopt, std::nullopt);
                PL_SetContrastGamma(pipe, i % 200, std::nullopt);
                return S_OK;
            });
        }
        done = true;
    });
    int switches = 0;
    while (!done || switches < 4)
        switchTo(++switches % 2 == 0 ? kRaw8 : kRaw12);
    setter.join();

    const PlImageParam settings = image();
    EXPECT_EQ(settings.Hue, kRounds % 170);
    EXPECT_EQ(settings.Contrast, kRounds % 200);
    auto expectTablesOf = [&](auto* pipe) {
        using T = typename std::remove_pointer_t<decltype(pipe)>::Sample;
        LutContext<T> fresh;
        fresh.bitdepth = pipe->bitdepth;
        LutParams params = lutParamsOf(pl_->image().snapshot());
        CalcHueSatMatrix(fresh, params, IspCallbacks{});
        UpdateLut(fresh, params, IspCallbacks{});
        const LutTablesPtr<T> tables = pipe->kernels.lut.tables();
        EXPECT_EQ(tables->HueSatCoef, fresh.tables()->HueSatCoef);
        EXPECT_EQ(tables->ToneLut, fresh.tables()->ToneLut);
        return S_OK;
    };
    pl_->onPipe(expectTablesOf);
}

}  // namespace
}  // namespace pharnox
