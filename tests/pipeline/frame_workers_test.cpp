// Worker bands: when workers start, how a frame is split, and that any band
// count gives the same image and histogram as one pass.
#include "pipeline/frame_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/pipeline/frame_path_fixture.h"

namespace pharnox {
namespace {

using test::PathPipe;

// Everything one run leaves behind for comparison. The image and histogram are compared exactly,
// with no tolerance, so a single pixel processed or counted differently by a band split fails the
// test.
template <typename T> struct Result {
    std::vector<T> image;
    std::array<std::array<float, 256>, 4> histogram;
    uint32_t workers;
};

// One raw frame through a fresh pipeline with `cpus` logical processors.
template <typename T> Result<T> runWithCpus(uint32_t cpus, int width, int height, const std::vector<T>& raw)
{
    // The sample size picks the whole path: 8-bit samples go in as raw 8 and come out as RGB24,
    // 16-bit ones go in as raw 12 and come out as RGB48. The output pointer moves to the next
    // parameter of PL_ProcessRaw accordingly.
    const uint8_t format = sizeof(T) == 1 ? kFormatRaw8 : kFormatRaw12;
    const uint32_t outFormat = sizeof(T) == 1 ? kOutRgb24 : kOutRgb48;
    PathPipe<T> p(0, format, outFormat, width, height);
    // Without these stages bandWork() is zero and the frame stays in one piece, however many
    // workers there are.
    test::enableBandStages(p.get());
    p->workers.minBandWork = 1;  // a band for every worker, however small the frame
    PL_Start(p.get(), cpus);
    Result<T> r;
    // Has to be read before PL_Stop, which sets the count back to zero.
    r.workers = p->workers.count;
    r.image.assign(test::imageSamples<T>(width, height, 3), T(0));
    // The pipeline works on a copy, so the caller's frame can feed the next run unchanged.
    std::vector<T> data = raw;
    if constexpr (sizeof(T) == 1)
        PL_ProcessRaw<T>(p.get(), data.data(), r.image.data(), nullptr, nullptr, 1, 0, nullptr);
    else
        PL_ProcessRaw<T>(p.get(), data.data(), nullptr, r.image.data(), nullptr, 1, 0, nullptr);
    {
        // The record is copied under its own mutex, and the block releases that mutex before the
        // workers are stopped.
        std::lock_guard<std::mutex> guard(p->kernels.histogram.HistogramMutex);
        r.histogram = p->kernels.histogram.HistogramRecord;
    }
    PL_Stop(p.get());
    return r;
}

// Compares one, two and four bands: 1, 4 and 8 processors give 0, 1 and 3 workers, and the thread
// that calls PL_ProcessRaw takes a band of its own. The worker counts are asserted first, since
// equal images would prove nothing if no worker had started.
template <typename T> void expectBandCountsAgree(int width, int height)
{
    const unsigned maxValue = sizeof(T) == 1 ? 255 : 4095;
    const std::vector<T> raw = test::randomFrame<T>(width, height, maxValue, 7);
    const Result<T> one = runWithCpus<T>(1, width, height, raw);
    const Result<T> two = runWithCpus<T>(4, width, height, raw);
    const Result<T> four = runWithCpus<T>(8, width, height, raw);
    ASSERT_EQ(one.workers, 0u);
    ASSERT_EQ(two.workers, 1u);
    ASSERT_EQ(four.workers, 3u);
    EXPECT_EQ(one.image, two.image);
    EXPECT_EQ(one.image, four.image);
    EXPECT_EQ(one.histogram, two.histogram);
    EXPECT_EQ(one.histogram, four.histogram);
    float total = 0;
    for (float v : one.histogram[0])
        total += v;
    // Guards against histograms that agree only because they are empty or incomplete: each pixel
    // must be counted once. Exact float comparison is fine here because counts this small are
    // whole numbers a float holds exactly.
    EXPECT_EQ(total, float(width * height));
}

TEST(FrameWorkers, AnyBandCountGivesTheSameImageAndHistogram8)
{
    expectBandCountsAgree<uint8_t>(38, 30);
}

TEST(FrameWorkers, AnyBandCountGivesTheSameImageAndHistogram16)
{
    expectBandCountsAgree<uint16_t>(26, 22);
}

// Two rows are too few to share in even-sized bands: 2 / 2 = 1 rounds down to 0, and 2 / 4 is
// already 0. The image and histogram must still come out complete.
TEST(FrameWorkers, AFrameShorterThanTheBandsRunsOnTheFrameDriver)
{
    expectBandCountsAgree<uint8_t>(20, 2);
}

TEST(FrameWorkers, BandsStartOnAnEvenRow)
{
    const int width = 16, height = 30;  // 30 / 4 = 7 rows would start bands on odd rows
    PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, width, height);
    test::enableBandStages(p.get());
    p->workers.minBandWork = 1;
    PL_Start(p.get(), 8);
    ASSERT_EQ(p->workers.count, 3u);
    std::vector<uint8_t> raw(width * height, 50), out(test::imageSamples<uint8_t>(width, height, 3));
    PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
    // Band starts are expected in units of the real row pitch, which samplePitch decides, rather
    // than an assumed 3 * 16 = 48 samples.
    const std::size_t pitch = samplePitch<uint8_t>(3 * width);
    // The 7 rows are rounded down to 6, so the workers start at rows 0, 6 and 12. The 12 rows from
    // 18 on are left to the calling thread.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p->workers.bandRows[i], 6u);
        EXPECT_EQ(p->workers.bandStart[i], out.data() + pitch * 6 * i);
    }
}

// The expected bands include the calling thread's own, so the most a case can ask for is workers +
// 1.
struct BandCase {
    const char* name;
    uint32_t workers, work;
    int32_t width;
    uint32_t rows, bands;
};

TEST(FrameWorkers, BandsFollowTheWorkOfTheBandStages)
{
    static_assert(kMinBandWork == 65536, "the cases below are sized for this minimum");
    // The expected counts fit work * width * rows / 65536, held between 1 and workers + 1. For
    // example, 1 * 512 * 384 = 196608 gives 3 bands, while 64 * 64 = 4096 gives 0 and is raised to
    // 1.
    const BandCase cases[] = {
        {"nothing to do", 3, 0, 4096, 3000, 1},
        {"below one band's worth", 3, 1, 64, 64, 1},
        {"two bands' worth", 3, 1, 256, 512, 2},
        {"three bands' worth", 3, 1, 512, 384, 3},
        {"more than every band", 3, 8, 4096, 3000, 4},
        {"one worker", 1, 8, 4096, 3000, 2},
        {"no worker", 0, 8, 4096, 3000, 1},
        {"no rows", 3, 8, 4096, 0, 1},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No thread is started: the worker count is simply set, and minBandWork keeps its default.
        PlWorkers<uint8_t> w;
        w.count = c.workers;
        EXPECT_EQ(bandsFor(w, c.work, c.width, c.rows), c.bands);
    }
}

TEST(FrameWorkers, AFrameWithoutBandWorkWakesNoWorker)
{
    const int width = 64, height = 32;
    PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, width, height);
    p->workers.minBandWork = 1;
    PL_Start(p.get(), 8);
    ASSERT_EQ(p->workers.count, 3u);
    std::vector<uint8_t> raw(width * height, 50), out(test::imageSamples<uint8_t>(width, height, 3));
    PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
    // Even with a minimum of 1, zero work yields a single band, so the workers' row counts stay at
    // zero.
    EXPECT_EQ(bandWork(p.get()), 0u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(p->workers.bandRows[i], 0u);
    // With the stages on, the same frame is split.
    test::enableBandStages(p.get());
    PL_ProcessRaw<uint8_t>(p.get(), raw.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
    EXPECT_GT(bandWork(p.get()), 0u);
    // 32 rows over four bands is 8 each, already even, so nothing is rounded off.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(p->workers.bandRows[i], 8u);
    PL_Stop(p.get());
}

struct StartCase {
    const char* name;
    uint64_t modelFlags;
    uint8_t threading;
    uint32_t cpus;
    uint32_t workers;
};

TEST(FrameWorkers, StartsWorkersOnlyForColourModelsOnLargerMachines)
{
    // The processor counts sit on both sides of each step: 3 to 4 brings the first worker, 7 to 8
    // brings three. The remaining cases have 8 processors, so only the model flag or the threading
    // switch can keep the count at zero.
    const StartCase cases[] = {
        {"3 cpus", 0, 1, 3, 0},        {"4 cpus", 0, 1, 4, 1},        {"7 cpus", 0, 1, 7, 1},
        {"8 cpus", 0, 1, 8, 3},        {"mono", kModelMono, 1, 8, 0}, {"camera takes LUTs", kModelIspWb, 1, 8, 0},
        {"threading off", 0, 0, 8, 0},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakePlSettings settings;
        // The description points at the model and the settings, so both are declared ahead of the
        // pipe and outlive it.
        const ModelEntry model = test::testModel(c.modelFlags);
        PlDesc d = test::testDesc(&model, &settings);
        d.threading = c.threading;
        auto pipe = test::makePipe<uint8_t>(d);
        PL_Start(pipe.get(), c.cpus);
        EXPECT_EQ(pipe->workers.count, c.workers);
        EXPECT_EQ(pipe->workers.running.load() != 0, c.workers != 0);
        // A second start while workers run adds none.
        PL_Start(pipe.get(), c.cpus);
        EXPECT_EQ(pipe->workers.count, c.workers);
        PL_Stop(pipe.get());
        // Stopping a pipeline that is already stopped must be harmless.
        PL_Stop(pipe.get());
        EXPECT_EQ(pipe->workers.count, 0u);
    }
}

// Frame after frame with every worker taking a band: each frame is handed
// on only once all of its own bands are done, and a worker slow to count
// itself never counts toward the frame after (ThreadSanitizer runs this with
// the other worker cases, and would see a worker's count race the next
// frame's set-up).
TEST(FrameWorkers, ConsecutiveFramesEachWaitForAllTheirBands)
{
    // 36 / 4 = 9 rows is rounded down to 8, so each of the three workers has rows to do in every
    // frame.
    const int width = 48, height = 36;
    std::vector<std::vector<uint8_t>> raws;
    for (unsigned seed = 0; seed < 4; ++seed)
        raws.push_back(test::randomFrame<uint8_t>(width, height, 255, 20 + seed));
    std::vector<std::vector<uint8_t>> references;
    for (const auto& raw : raws)
        references.push_back(runWithCpus<uint8_t>(1, width, height, raw).image);

    PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, width, height);
    test::enableBandStages(p.get());
    p->workers.minBandWork = 1;
    PL_Start(p.get(), 8);
    ASSERT_EQ(p->workers.count, 3u);
    std::vector<uint8_t> out(test::imageSamples<uint8_t>(width, height, 3));
    for (int frame = 0; frame < 200; ++frame) {
        const std::size_t k = std::size_t(frame) % raws.size();
        std::vector<uint8_t> data = raws[k];
        // Four different frames take turns and the output is cleared before each, so a band still
        // unfinished when PL_ProcessRaw returns shows up as zeros instead of passing on old
        // pixels.
        std::fill(out.begin(), out.end(), uint8_t(0));
        // Raised for every frame, so the request does not depend on what the previous frame left
        // of it.
        p->HistogramRequest = 1;
        PL_ProcessRaw<uint8_t>(p.get(), data.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
        ASSERT_EQ(out, references[k]) << "frame " << frame;
    }
    PL_Stop(p.get());
}

TEST(FrameWorkers, FramesAfterStopRunOnTheWholeFrame)
{
    const int width = 24, height = 16;
    const std::vector<uint8_t> raw = test::randomFrame<uint8_t>(width, height, 255, 3);
    PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, width, height);
    test::enableBandStages(p.get());
    p->workers.minBandWork = 1;
    std::vector<uint8_t> withBands(test::imageSamples<uint8_t>(width, height, 3));
    std::vector<uint8_t> after(withBands.size());
    PL_Start(p.get(), 8);
    std::vector<uint8_t> data = raw;
    PL_ProcessRaw<uint8_t>(p.get(), data.data(), withBands.data(), nullptr, nullptr, 1, 0, nullptr);
    PL_Stop(p.get());
    // Restores the input, so both frames start from identical samples whatever the first pass did
    // to the buffer.
    data = raw;
    PL_ProcessRaw<uint8_t>(p.get(), data.data(), after.data(), nullptr, nullptr, 1, 0, nullptr);
    EXPECT_EQ(withBands, after);
}

TEST(FrameWorkers, AStopDuringTheBandsLetsTheFrameFinish)
{
    const int width = 24, height = 16;
    const std::vector<uint8_t> raw = test::randomFrame<uint8_t>(width, height, 255, 9);
    std::vector<uint8_t> reference(test::imageSamples<uint8_t>(width, height, 3));
    {
        // The reference comes from a pipeline that was never started, so the calling thread does
        // the whole frame.
        PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, width, height);
        test::enableBandStages(p.get());
        std::vector<uint8_t> data = raw;
        PL_ProcessRaw<uint8_t>(p.get(), data.data(), reference.data(), nullptr, nullptr, 1, 0, nullptr);
    }
    PathPipe<uint8_t> p(0, kFormatRaw8, kOutRgb24, width, height);
    test::enableBandStages(p.get());
    p->workers.minBandWork = 1;
    PL_Start(p.get(), 8);
    ASSERT_EQ(p->workers.count, 3u);
    // The stream stops while the workers hold their bands.
    std::thread stopper;
    std::atomic<bool> stopping{false};
    // Relies on kVignet being reported exactly once in the frame: a second report would assign
    // over a joinable std::thread, which terminates the program, and with none the join below
    // would throw.
    p->kernels.stageObserver = [&](PlStage s) {
        if (s != PlStage::kVignet)
            return;
        stopper = std::thread([&] {
            stopping = true;
            PL_Stop(p.get());
        });
        // Holds the frame inside this stage until the other thread is running and about to call
        // PL_Stop, so the stop overlaps the rest of the frame.
        while (!stopping)
            std::this_thread::yield();
    };
    std::vector<uint8_t> out(reference.size());
    std::vector<uint8_t> data = raw;
    PL_ProcessRaw<uint8_t>(p.get(), data.data(), out.data(), nullptr, nullptr, 1, 0, nullptr);
    // PL_Stop runs on the other thread, so the worker count can be checked only after this join.
    stopper.join();
    EXPECT_EQ(out, reference);
    EXPECT_EQ(p->workers.count, 0u);
}

}  // namespace
}  // namespace pharnox
