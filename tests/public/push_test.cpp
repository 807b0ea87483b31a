// Push mode through the public interface: the simulated colour camera hands
// every finished frame to a data callback of version 1, 2 or 4, each with
// the frame's description in its own public form. The library calls the
// application's function through the very type the application gave it as,
// so a client built with clang's function sanitizer (part of
// -fsanitize=undefined, which the fuzz build uses) receives its frames.
#include <condition_variable>
#include <mutex>

#include "sim_camera.h"

namespace pharnox_public {
namespace {

constexpr uint32_t kFrames = 3;

// What the data callback saw: frames with their sizes, and the scene check
// of the first one (done on the library's thread, while its data is valid).
struct PushLog {
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t frames = 0;   // guarded by mutex
    uint32_t empty = 0;    // calls without data or description
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> first;  // the first frame's RGB24 rows

    void add(const void* data, uint32_t w, uint32_t h, size_t bytes)
    {
        {
            std::lock_guard lock(mutex);
            if (data == nullptr) {
                ++empty;
            } else {
                if (frames == 0)
                    first.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
                ++frames;
                width = w;
                height = h;
            }
        }
        changed.notify_all();
    }
    bool waitFrames(uint32_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return frames >= n; });
    }
};

size_t rgb24Rows(uint32_t w, uint32_t h)
{
    return ((size_t(w) * 3 + 3) & ~size_t(3)) * h;
}

void onFrameV1(const void* data, const BITMAPINFOHEADER* header, int32_t, void* ctx)
{
    if (header == nullptr)
        return static_cast<PushLog*>(ctx)->add(nullptr, 0, 0, 0);
    const uint32_t w = uint32_t(header->biWidth), h = uint32_t(header->biHeight);
    static_cast<PushLog*>(ctx)->add(data, w, h, rgb24Rows(w, h));
}

void onFrameV2(const void* data, const PharnoxFrameInfoV2* info, int32_t, void* ctx)
{
    if (info == nullptr)
        return static_cast<PushLog*>(ctx)->add(nullptr, 0, 0, 0);
    static_cast<PushLog*>(ctx)->add(data, info->width, info->height, rgb24Rows(info->width, info->height));
}

void onFrameV4(const void* data, const PharnoxFrameInfoV4* info, int32_t, void* ctx)
{
    if (info == nullptr)
        return static_cast<PushLog*>(ctx)->add(nullptr, 0, 0, 0);
    static_cast<PushLog*>(ctx)->add(data, info->width, info->height, rgb24Rows(info->width, info->height));
}

class PushTest : public SimCameraTest {};

// Each start form, one after the other on one handle: frames of the live
// size that show the scene reach its callback.
TEST_F(PushTest, EachCallbackVersionReceivesFrames)
{
    ASSERT_NO_FATAL_FAILURE(open());
    struct Version {
        const char* name;
        HRESULT (*start)(HPharnox, PushLog*);
    };
    const Version versions[] = {
        {"V1", [](HPharnox h, PushLog* log) { return Pharnox_StartPushMode(h, onFrameV1, log); }},
        {"V2", [](HPharnox h, PushLog* log) { return Pharnox_StartPushModeV2(h, onFrameV2, log); }},
        {"V4",
         [](HPharnox h, PushLog* log) { return Pharnox_StartPushModeV4(h, onFrameV4, log, nullptr, nullptr); }},
    };
    for (const Version& v : versions) {
        PushLog log;
        ASSERT_EQ(v.start(h_, &log), S_OK) << v.name;
        const bool came = log.waitFrames(kFrames);
        EXPECT_EQ(Pharnox_Stop(h_), S_OK) << v.name;
        ASSERT_TRUE(came) << v.name << ": " << log.frames << " frames";
        EXPECT_EQ(log.empty, 0u) << v.name;
        EXPECT_EQ(log.width, kLiveWidth) << v.name;
        EXPECT_EQ(log.height, kLiveHeight) << v.name;
        const ImageView image{log.first.data(), kLiveWidth, kLiveHeight, rgb24Rows(kLiveWidth, 1), 3};
        expectPatches(image, v.name);
    }
}

}  // namespace
}  // namespace pharnox_public
