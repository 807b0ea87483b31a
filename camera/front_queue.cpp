// FrontBufferImpl: per-start record set-up and the free and ready lists.
#include "camera/front_queue.h"

#include <algorithm>

#include "camera/cam.h"
#include "imaging/pixel_format.h"
#include "params/implcfg.h"
#include "platform/aligned_buffer.h"
#include "platform/clock.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Frame records that hold up to these bits carry 2 bytes per sample.
constexpr uint64_t kTwoByteFormatBits = (1ull << 12) | (1ull << 13) | (1ull << 14) | (1ull << 15) | (1ull << 27) |
                                        (1ull << 28) | (1ull << 33) | (1ull << 34) | (1ull << 53) | (1ull << 55) |
                                        (1ull << 57);
constexpr uint64_t kThreeByteFormatBits = (1ull << 29) | (1ull << 30);

const char* formatName(uint8_t format)
{
    return format < kPixelFormatCount ? PixelFormatNames[format] : "unknown";
}

// The bin factor that made binned out of size (1 when none fits).
uint8_t binFactorOf(uint32_t size, uint32_t binned)
{
    // Follows the rounding of a binned side: divided by the factor, then made even, so 1000 by 3
    // is 333 and matches 332. Factor 1 is compared unrounded, so an odd full size still matches
    // itself. The smallest matching factor wins.
    for (uint32_t f = 1; f <= 8; ++f) {
        const uint32_t b = f == 1 ? size : (size / f) & ~1u;
        if (b == binned)
            return uint8_t(f);
    }
    return 1;
}

}  // namespace

FrontBufferImpl::FrontBufferImpl(const ModelEntry* model, Implcfg* cfg)
    : model_(model),
      cfg_(cfg),
      slots_(std::make_unique<std::array<FrontBuffer, kFrontBufferSlots>>()),
      frontEnd_(dllCfg().FrontEnd),
      backEnd_(dllCfg().BackEnd)
{
}

FrontBufferImpl::~FrontBufferImpl()
{
    fini_frontbuffer();
}

// Two rules give the size. Models with a kOwnEngineMask flag get the image plus the trailer room;
// the others start from the model's fixed buffer size, which is recomputed only when it is
// recognised. Returns 0 without a model or for a resolution outside the table.
uint32_t FrontBufferImpl::frameBytes(uint32_t resolution, uint8_t format) const
{
    if (model_ == nullptr || resolution >= kMaxResolutions)
        return 0;
    const uint64_t flags = model_->v2.flags;
    const uint64_t w = model_->v2.res[resolution].width;
    const uint64_t h = model_->v2.res[resolution].height;
    const uint64_t w0 = model_->v2.res[0].width;
    const uint64_t h0 = model_->v2.res[0].height;
    const uint64_t bytes = format < kPixelFormatCount ? FormatPixelBytes[format] : 2;

    uint64_t size;
    if ((flags & kOwnEngineMask) != 0) {
        uint64_t bw = w;
        uint64_t bh = h;
        if (cam_ != nullptr && resolution == cam_->currentResolution()) {
            bw = cam_->binnedWidth();
            bh = cam_->binnedHeight();
        }
        size = (bw * bh + kFrameTrailerRoom) * bytes;
    } else {
        const uint64_t s = model_->priv.frameBufferSize;
        size = s;
        // The fixed size is scaled only if it equals the first resolution at 3, 2 or 1 bytes per
        // pixel, trailer room included. With T for that room, a 2-byte model of 4000 x 3000 has s
        // = (12000000 + T) * 2, and a 2000 x 1500 start gets (3000000 + T) * bytes. A size that
        // fits no case stays as it is.
        if ((flags & kThreeByteFormatBits) != 0 && s == (w0 * h0 + kFrameTrailerRoom) * 3)
            size = (w * h + kFrameTrailerRoom) * bytes;
        else if ((flags & kTwoByteFormatBits) != 0 && s == (w0 * h0 + kFrameTrailerRoom) * 2)
            size = (w * h + kFrameTrailerRoom) * bytes;
        else if (resolution != 0 && s == w0 * h0 + kFrameTrailerRoom)
            size = w * h + kFrameTrailerRoom;
    }
    return uint32_t(std::min<uint64_t>(size, UINT32_MAX));
}

void FrontBufferImpl::init_frontbuffer(uint32_t resolution, uint8_t format, uint32_t extra)
{
    if (logWanted(kTraceMask)) {
        uint8_t bx = 1, by = 1;
        if (cam_ != nullptr && model_ != nullptr && resolution < kMaxResolutions) {
            bx = binFactorOf(model_->v2.res[resolution].width, cam_->binnedWidth());
            by = binFactorOf(model_->v2.res[resolution].height, cam_->binnedHeight());
        }
        LogPrintf("%s: esize = %u, eformat = %hhu(%s), bin = %hhux%hhu, extra = %u", "init_frontbuffer", resolution,
                  format, formatName(format), bx, by, extra);
    }
    // A start that follows another without its fini must not leak the
    // earlier buffers.
    if (count_ != 0)
        fini_frontbuffer();
    const uint32_t size = frameBytes(resolution, format);

    // Summed in 64 bits because large 32-bit settings could wrap to a small count before the cut
    // to kFrontBufferSlots.
    uint64_t wanted = uint64_t(extra) + frontEnd_;
    if (cfg_ != nullptr && cfg_->switches().raw != 0)
        wanted += backEnd_;
    // The array is fixed; a larger sum of the queue settings is cut to it.
    int32_t n = int32_t(std::min<uint64_t>(wanted, kFrontBufferSlots));
    PHARNOX_TRACE("%s: num = %d, size = %u", "init_frontbuffer", n, size);

    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = List{};
    free_ = List{};
    int32_t made = 0;
    // A failed allocation ends the loop but is not returned to the caller: the start is left with
    // the records made so far, possibly none. count() tells how many there are.
    for (; made < n; ++made) {
        FrontBuffer& node = (*slots_)[made];
        node = FrontBuffer{};
        node.pixelFormat = kNoPixelFormat;
        void* p = allocator_ != nullptr ? allocator_(size) : plat::alignedAlloc(size);
        if (p == nullptr) {
            PHARNOX_LOG_ERROR("%s: out of memory, i = %d, size = %u", "init_frontbuffer", made, size);
            break;
        }
        node.buffer = static_cast<uint8_t*>(p);
        node.data = node.buffer;
        node.size = size;
        pushTail(free_, &node);
    }
    // Only records with a buffer count: the transport's engine receives the
    // first count records and must never get one without memory.
    count_ = made;
}

void FrontBufferImpl::fini_frontbuffer()
{
    std::lock_guard<std::mutex> lock(mutex_);
    PHARNOX_TRACE("%s: num = %d, free = %d", "fini_frontbuffer", count_, free_.size);
    if (count_ == 0)
        return;
    // Buffers are released with plat::alignedFree whichever allocator made them, so a replacement
    // set by setAllocatorForTest must return memory that function accepts. Those listed in kept_
    // are skipped; the list is then emptied, because it names buffers of this start.
    for (int32_t i = 0; i < count_; ++i) {
        uint8_t* buffer = (*slots_)[i].buffer;
        if (buffer != nullptr && std::find(kept_.begin(), kept_.end(), buffer) == kept_.end())
            plat::alignedFree(buffer);
    }
    kept_.clear();
    slots_->fill(FrontBuffer{});
    ready_ = List{};
    free_ = List{};
    count_ = 0;
}

void FrontBufferImpl::keepBuffer(FrontBuffer* node)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (isSlot(node) && node->buffer != nullptr)
        kept_.push_back(node->buffer);
}

// Tells by address whether a record belongs to this start. count_ drops to 0 in fini_frontbuffer,
// so a record handed back after that is refused and cannot enter the emptied free list. Callers
// hold mutex_.
bool FrontBufferImpl::isSlot(const FrontBuffer* node) const
{
    return node >= slots_->data() && node < slots_->data() + count_;
}

// The links are overwritten unread, so the node must be on neither list; a record has one pair of
// links and can be on one list at a time.
void FrontBufferImpl::pushHead(List& list, FrontBuffer* node)
{
    node->prev = nullptr;
    node->next = list.head;
    if (list.head != nullptr)
        list.head->prev = node;
    else
        list.tail = node;
    list.head = node;
    ++list.size;
}

void FrontBufferImpl::pushTail(List& list, FrontBuffer* node)
{
    node->next = nullptr;
    node->prev = list.tail;
    if (list.tail != nullptr)
        list.tail->next = node;
    else
        list.head = node;
    list.tail = node;
    ++list.size;
}

void FrontBufferImpl::unlink(List& list, FrontBuffer* node)
{
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list.head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list.tail = node->prev;
    node->next = node->prev = nullptr;
    --list.size;
}

FrontBuffer* FrontBufferImpl::popHead(List& list)
{
    FrontBuffer* node = list.head;
    if (node != nullptr)
        unlink(list, node);
    return node;
}

FrontBuffer* FrontBufferImpl::TakeFree(FrontBuffer* node)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (node != nullptr) {
        // Only a record that is on the free list may be taken by name.
        bool found = false;
        for (FrontBuffer* p = free_.head; p != nullptr; p = p->next) {
            if (p == node) {
                found = true;
                break;
            }
        }
        if (!found)
            return nullptr;
        unlink(free_, node);
    } else {
        node = popHead(free_);
        if (node == nullptr)
            return nullptr;
    }
    lock.unlock();
    overflowLogged_.store(0, std::memory_order_release);
    return node;
}

// Announces records that are already on the free list: a fed transport gets the records themselves
// through cycle, otherwise the event wakes a waiting producer, which can then find them. Runs with
// mutex_ released.
void FrontBufferImpl::handBack(FrontBuffer** nodes, uint32_t n)
{
    if (n == 0)
        return;
    if (transportFed() && cam_ != nullptr)
        cam_->cycle(nodes, n);
    else
        freeEvent_.set();
}

void FrontBufferImpl::GiveBack(FrontBuffer* node)
{
    if (node == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isSlot(node))
            return;
        pushHead(free_, node);
    }
    handBack(&node, 1);
}

void FrontBufferImpl::PushFree(FrontBuffer* node)
{
    if (node == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isSlot(node))
            return;
        // The setting decides, not the current list length: with frontEnd_ at 4 the buffers are
        // used in turn, at 5 the one returned last is taken next.
        if (frontEnd_ > 4)
            pushHead(free_, node);
        else
            pushTail(free_, node);
    }
    handBack(&node, 1);
}

FrontBuffer* FrontBufferImpl::PopReady()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return popHead(ready_);
}

// The caller holds mutex_ and passes an array of kFrontBufferSlots entries. With ready records A,
// B, C and keep = 1, A then B go to the head of the free list, which now starts B, A, and C stays
// ready. The result counts only records written to out, so it is 0 when the transport is not fed,
// even if some were freed.
uint32_t FrontBufferImpl::freeReadyLocked(int32_t keep, FrontBuffer** out)
{
    const bool collect = transportFed();
    uint32_t n = 0;
    while (ready_.size > keep) {
        FrontBuffer* node = popHead(ready_);
        pushHead(free_, node);
        if (collect && n < kFrontBufferSlots)
            out[n++] = node;
    }
    return n;
}

FrontBuffer* FrontBufferImpl::PopLatest()
{
    FrontBuffer* dropped[kFrontBufferSlots];
    uint32_t n;
    FrontBuffer* latest;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ready_.size == 0)
            return nullptr;
        n = freeReadyLocked(1, dropped);
        latest = popHead(ready_);
    }
    if (n != 0 && cam_ != nullptr)
        cam_->cycle(dropped, n);
    return latest;
}

void FrontBufferImpl::Queue(FrontBuffer* node, bool dropOlder)
{
    if (node == nullptr)
        return;
    {
        const uint32_t now = plat::steadyMs32();
        auto rateLock = lock();
        // The frame is counted before it is queued, so frames that a later drop discards still
        // count as received. The inner block releases the counter's lock before mutex_ is taken.
        CountIn(now);
    }
    FrontBuffer* dropped[kFrontBufferSlots];
    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dropOlder)
            n = freeReadyLocked(0, dropped);
        pushTail(ready_, node);
    }
    if (n != 0 && cam_ != nullptr)
        cam_->cycle(dropped, n);
    // Signalled after the record is on the list, so a consumer it wakes can find it.
    readyEvent_.set();
}

int32_t FrontBufferImpl::freeCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.size;
}

int32_t FrontBufferImpl::readyCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_.size;
}

}  // namespace pharnox
