// The colour worker pool: band split, jobs, workers and the per-pixel work.
#include "mmadapter/colour_processor.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "mmadapter/colour_kernels.h"
#include "mmadapter/pharnox_exception.h"

namespace {

// In destination bytes. Bands start at whole multiples of this from the destination's start, so
// where the destination itself lies on a 64-byte boundary, no two workers write into the same
// 64-byte block.
constexpr size_t kBlockBytes = 64;

// Runs one job's work; false for the terminate job.
bool execute(const ColourProcessor::Job& job)
{
    // The sample type in the job picks the 8-bit or 16-bit kernel by overload.
    return std::visit(
        [](const auto& j) {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, ColourProcessor::Terminate>) {
                return false;
            } else {
                // Only the deinterleave jobs have a `channel` member, so its presence tells the
                // two kinds of work apart at compile time.
                if constexpr (requires { j.channel; })
                    colour_kernels::deinterleave(j.source, j.destination, j.count, j.stride, j.channel);
                else
                    colour_kernels::rgbToMono(j.source, j.destination, j.count, j.stride);
                return true;
            }
        },
        job);
}

}  // namespace

ColourProcessor::ColourProcessor(int count, std::chrono::milliseconds replyTimeout)
    : count_(std::max(count, 1)), replyTimeout_(replyTimeout)
{
    // A pool of one has neither queues nor threads; run() must therefore take its direct path
    // before it indexes queues_.
    if (count_ == 1)
        return;
    // Every queue exists before the first worker reads the list.
    for (int i = 0; i < count_; ++i)
        queues_.push_back(std::make_shared<WorkQueue<Job>>());
    // The destructor does not run for a constructor that throws, and destroying a joinable
    // std::thread ends the program, so the started workers are joined here.
    try {
        for (int i = 0; i < count_; ++i)
            workers_.emplace_back([this, i] { workerLoop(size_t(i)); });
    } catch (...) {
        // The workers already started end before the failure goes on.
        for (size_t i = 0; i < workers_.size(); ++i)
            queues_[i]->push(Terminate{});
        for (std::thread& worker : workers_)
            worker.join();
        throw;
    }
}

ColourProcessor::~ColourProcessor()
{
    // A queue's jobs run in order: late jobs finish before Terminate.
    for (size_t i = 0; i < workers_.size(); ++i)
        queues_[i]->push(Terminate{});
    // Joining in the body keeps the queues and completions_ alive until the last worker has
    // stopped using them.
    for (std::thread& worker : workers_)
        worker.join();
}

void ColourProcessor::workerLoop(size_t index)
{
    WorkQueue<Job>& queue = *queues_[index];
    for (;;) {
        const Job job = queue.pop();
        if (!execute(job))
            return;
        // The reply goes out after the work, so a received Done means that band is fully written.
        // Terminate has no `id` and ends the loop above without a reply, so late_ never has to
        // count it.
        std::visit(
            [this](const auto& j) {
                if constexpr (requires { j.id; })
                    completions_->push(Done{j.conversion, j.id});
            },
            job);
    }
}

std::vector<ColourProcessor::Band> ColourProcessor::bands(size_t count, size_t bytesPerSample, size_t workers)
{
    // The block in samples: 64 at one byte each, 32 at two.
    const size_t block = kBlockBytes / std::max<size_t>(bytesPerSample, 1);
    const size_t blocks = (count + block - 1) / block;
    workers = std::max<size_t>(workers, 1);
    std::vector<Band> out(workers);
    size_t offset = 0;
    for (size_t i = 0; i < workers; ++i) {
        // The first `blocks % workers` bands get one block more. For 1,000,000 one-byte samples
        // and 4 workers there are 15,625 blocks: the first band has 3,907 blocks (250,048
        // samples), the others 3,906 (249,984). With 100 samples and 3 workers the bands are {0,
        // 64}, {64, 36} and {100, 0}; an empty band still gets a job and a reply.
        const size_t size = (blocks / workers + (i < blocks % workers ? 1 : 0)) * block;
        // The last blocks are cut to the image's end.
        out[i] = {std::min(offset, count), std::min(size, count - std::min(offset, count))};
        offset += size;
    }
    return out;
}

// Waits for a running conversion as well, since that holds the mutex. Code already holding the
// mutex must call settleLocked(), because std::mutex cannot be locked twice by one thread.
void ColourProcessor::settle()
{
    std::lock_guard lock(conversionMutex_);
    settleLocked();
}

// Needs conversionMutex_ held. The pops have no time-out: this blocks until every late job has
// replied.
void ColourProcessor::settleLocked()
{
    // No conversion runs now: whatever replies are due belong to late jobs.
    for (; late_ > 0; --late_)
        completions_->pop();
}

// Runs one conversion from split to last reply under the mutex. `makeJob` is called only on this
// thread and before the return, so it may capture the caller's arguments by reference.
template <class MakeJob>
void ColourProcessor::run(size_t count, size_t bytesPerSample, const char* failure, MakeJob makeJob)
{
    std::lock_guard lock(conversionMutex_);
    // Comes before the direct path too, as a late worker could still be writing to the same
    // destination.
    settleLocked();
    const uint64_t conversion = ++conversion_;
    if (count_ == 1 || count <= kLargestUnsplit) {
        execute(makeJob(conversion, 0, Band{0, count}));
        return;
    }
    const std::vector<Band> split = bands(count, bytesPerSample, size_t(count_));
    for (size_t i = 0; i < split.size(); ++i)
        queues_[i]->push(makeJob(conversion, i, split[i]));
    size_t received = 0;
    while (received < split.size()) {
        // Each reply gets a fresh time-out, so the whole wait can exceed replyTimeout_ when
        // replies trickle in.
        const std::optional<Done> done = completions_->pop(replyTimeout_);
        if (!done) {
            // The late workers still write this conversion's destination:
            // the next conversion or resize waits for them first.
            late_ += split.size() - received;
            // The queued jobs keep raw pointers, so after this exception both source and
            // destination must stay valid until settle() returns.
            throw PharNoxException(failure + std::to_string(received) + " threads");
        }
        if (done->conversion == conversion)
            ++received;
    }
}

namespace {

constexpr const char* kDeinterleaveFailed = "Failed to deinterleave image! Recieved response from ";
constexpr const char* kMonoFailed = "Failed to convert RGB image to Mono! Recieved response from ";

}  // namespace

template <class S>
void ColourProcessor::deinterleaveSamplesOf(const S* source, S* destination, size_t count, size_t stride,
                                            size_t channel)
{
    // Offsets count pixels: the destination advances by one sample per pixel, the source by
    // `stride`. A band at offset 250,048 with stride 4 reads from source sample 1,000,192; the
    // kernel adds `channel` itself.
    run(count, sizeof(S), kDeinterleaveFailed, [&](uint64_t conversion, uint64_t id, Band b) -> Job {
        return Deinterleave<S>{conversion, id, source + b.offset * stride, b.size * stride, destination + b.offset,
                               b.size, stride, channel};
    });
}

template <class S>
void ColourProcessor::monoSamplesOf(const S* source, S* destination, size_t count, size_t stride)
{
    run(count, sizeof(S), kMonoFailed, [&](uint64_t conversion, uint64_t id, Band b) -> Job {
        return RGBToMono<S>{conversion, id, source + b.offset * stride, b.size * stride, destination + b.offset,
                            b.size, stride};
    });
}

void ColourProcessor::deinterleave(const uint8_t* source, uint8_t* destination, size_t count, size_t stride,
                                   size_t channel)
{
    deinterleaveSamplesOf(source, destination, count, stride, channel);
}

void ColourProcessor::deinterleave(const uint16_t* source, uint16_t* destination, size_t count, size_t stride,
                                   size_t channel)
{
    deinterleaveSamplesOf(source, destination, count, stride, channel);
}

void ColourProcessor::rgbToMono(const uint8_t* source, uint8_t* destination, size_t count, size_t stride)
{
    monoSamplesOf(source, destination, count, stride);
}

void ColourProcessor::rgbToMono(const uint16_t* source, uint16_t* destination, size_t count, size_t stride)
{
    monoSamplesOf(source, destination, count, stride);
}
