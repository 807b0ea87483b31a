// The stream engine base: sizes, the start packet, the socket for
// acknowledgements and lost requests, and the local options.
#include "netcam/geng.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "imaging/pixel_format.h"
#include "netcam/frame_trailer.h"
#include "netcam/sock.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox::net {

// Fixes the sizes a stream will use, the encoded start packet and the connected send socket in one
// constructor, then serves the running stream with receive sockets, port bytes, thread priority,
// the pause gate and options. Failures go into status_, and the constructor returns at the first
// one, leaving the byte and packet sizes it had not reached at zero, so status() must be checked
// before anything else is used. Option values live in atomics, so they can change while other
// threads read them.
uint64_t tick01ms()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count()) /
           100000;
}

namespace {

uint64_t roundUp16(uint64_t v)
{
    // Integer division drops the remainder, so 17 becomes 32 while 16 stays 16.
    return (v + 15) / 16 * 16;
}

// The pixel bytes of a full frame of this format.
uint64_t pixelBytes(uint64_t w, uint64_t h, uint8_t format)
{
    switch (format) {
    case 7:
    case 8:
        return w * h * 3;
    case 12:
        // Twelve bits per pixel: 1000 x 1 pixels take 1500 bytes, rounded up to 1504.
        return roundUp16(w * h * 3 / 2);
    case 19:
        return roundUp16(w * h * 10 / 8);
    case 6:
    case 11:
        return w * h * 2;
    default:
        // The range check must come first, as it keeps an unknown format from indexing past the
        // depth table; such a format counts as one byte per pixel.
        return format < kPixelFormatCount && FormatBitDepth[format] > 8 ? w * h * 2 : w * h;
    }
}

}  // namespace

GEng::GEng(EngCamera camera, const EngStart& start, EngHost host)
    : cam_(std::move(camera)), host_(std::move(host)), start_(start)
{
    const DllCfgSettings& cfg = dllCfg();
    waitPercent_.store(start.waitPercent);
    const uint16_t lost = cfg.GvspLost.load();
    lostRate_.store(lost);
    // Even the largest 16-bit rate fits: 65535 * 65535 is still below 2^32.
    lostThreshold_.store(uint32_t(lost) * 65535u);
    PHARNOX_TRACE("%s: sid = %s, res = %hhu, format = %hhu, wait percent = %u, fbnum = %u", "GEng",
                  cam_.sidText.c_str(), start.resolution, start.format, start.waitPercent, start.fbnum);

    // The start packet.
    StartFields f;
    f.sid = cam_.sid;
    f.resolution = start.resolution;
    f.wide = start.format < kPixelFormatCount && FormatBitDepth[start.format] > 8;
    f.mtu = mtuCode(cam_.dsize);
    f.format = start.format;
    f.roi = start.roi;
    f.extra = start.roiList;
    PHARNOX_TRACE("%s: mtu = %hhu, res = %hhu, bitdepth = %hhu", "GEng", f.mtu, f.resolution, uint8_t(f.wide));
    PHARNOX_TRACE("%s: roi, left = %hu, top = %hu, width = %hu, height = %hu", "GEng", uint16_t(f.roi.left),
                  uint16_t(f.roi.top), uint16_t(f.roi.right - f.roi.left), uint16_t(f.roi.bottom - f.roi.top));
    for (const CamRect& r : start.roiList)
        PHARNOX_TRACE("%s: roiN, left = %hu, top = %hu, right = %hu, bottom = %hu", "GEng", uint16_t(r.left),
                      uint16_t(r.top), uint16_t(r.right), uint16_t(r.bottom));
    // Room for the three ports a four-socket receiver appends.
    const size_t portRoom = cam_.multiStream ? 6 : 0;
    // Encoded before any socket is opened. An empty result counts as failure, and the port bytes
    // are reserved in this check because appendPorts does no length check of its own.
    spkt_ = encodeStart(f);
    if (spkt_.empty() || spkt_.size() + portRoom > kStartPacketMax) {
        PHARNOX_LOG_ERROR("%s: too many rectangles, %u", "GEng", unsigned(start.roiList.size()));
        status_ = E_INVALIDARG;
        return;
    }

    send_.reset(socknew(cam_.adapter, false));
    if (!send_.isValid()) {
        status_ = HRESULT_FROM_WIN32(plat::lastSocketError());
        return;
    }
    if (const uint32_t err = sockconnect(send_.get(), cam_.stream); err != 0) {
        status_ = HRESULT_FROM_WIN32(err);
        return;
    }

    // The divisions by dsize below depend on this check.
    if (cam_.dsize == 0) {
        status_ = E_INVALIDARG;
        return;
    }
    // One packet's header and payload, with 64 bytes to spare.
    gsize_ = uint32_t(cam_.hsize) + cam_.dsize + 64;
    // Behind the pixels there is room for the camera's extra bytes or the longest trailer,
    // whichever is larger.
    const uint64_t fsize = pixelBytes(start.width, start.height, start.format) +
                           std::max<uint64_t>(cam_.extrabytes, kTrailerMax);
    // Staying within half the 32-bit range lets the narrowing below keep the whole value, and the
    // trace can print it as an int.
    if (fsize > UINT32_MAX / 2) {
        status_ = E_OUTOFMEMORY;
        return;
    }
    fsize_ = uint32_t(fsize);
    // A multiple of 32 that is at least 4 above the whole-packet quotient: 100 gives 135 / 32 * 32
    // = 128, and 125 gives 160.
    maxnum_ = (fsize_ / cam_.dsize + 35) / 32 * 32;
    const int32_t tick = cfg.GvspTick01ms;
    // A negative setting is the stride itself, so -5 gives 5; it is widened before negation
    // because the lowest int32 has no positive counterpart. Otherwise the setting divides the
    // frame's packet count, with 0 read as 100: 5000 packets give a stride of 50, and small frames
    // still get 1.
    if (tick < 0)
        stride_ = uint32_t(-int64_t(tick));
    else
        stride_ = std::max<uint32_t>(1, fsize_ / cam_.dsize / uint32_t(tick != 0 ? tick : 100));
    const uint32_t pnum = (fsize_ + cam_.dsize - 1) / cam_.dsize;
    PHARNOX_TRACE("%s: gsize = %u, fsize = %d, pnum = %u, maxnum = %u, mem = %llu, tick01ms = %d", "GEng", gsize_,
                  int(fsize_), pnum, maxnum_, (unsigned long long)(uint64_t(maxnum_) * gsize_ * kBasketCount), tick);
}

GEng::~GEng() = default;

void GEng::appendPorts(std::span<const uint16_t> ports)
{
    // Two bytes per port, low byte first: 0x1234 is appended as 34 12. A repeated call would
    // append again, since nothing is replaced.
    for (uint16_t port : ports) {
        spkt_.push_back(uint8_t(port));
        spkt_.push_back(uint8_t(port >> 8));
    }
    PHARNOX_TRACE("%s: spktlen = %hu", "GEng", uint16_t(spkt_.size()));
}

bool GEng::openReceiveSocket(plat::UniqueSocket& out, plat::Ipv4Endpoint& local)
{
    plat::UniqueSocket s(socknew(cam_.adapter, false));
    if (!s.isValid()) {
        status_ = HRESULT_FROM_WIN32(plat::lastSocketError());
        return false;
    }
    // local is filled before the connect, so it may already be written when this method returns
    // false; out changes only on success, and on failure the socket closes with s.
    if (!plat::localEndpoint(s.get(), &local)) {
        PHARNOX_LOG_ERROR("%s: getsockname, errno = %u", "rsock", plat::lastSocketError());
        status_ = HRESULT_FROM_WIN32(plat::lastSocketError());
        return false;
    }
    if (const uint32_t err = sockconnect(s.get(), cam_.stream); err != 0) {
        status_ = HRESULT_FROM_WIN32(err);
        return false;
    }
    PHARNOX_TRACE("%s: host = %s, camera = %s", "rsock", addrtext(local).c_str(), addrtext(cam_.stream).c_str());
    out = std::move(s);
    return true;
}

void GEng::applyPriority(int priority)
{
    // Acts on the calling thread only, which is why each receive thread has to call it for itself.
    // Values outside 1 to 3 go back to normal priority.
    switch (priority) {
    case 1:
        plat::setCurrentThreadPriority(plat::ThreadPriority::AboveNormal);
        break;
    case 2:
        plat::setCurrentThreadPriority(plat::ThreadPriority::Highest);
        break;
    case 3:
        plat::setCurrentThreadPriority(plat::ThreadPriority::TimeCritical);
        break;
    default:
        plat::setCurrentThreadPriority(plat::ThreadPriority::Normal);
        break;
    }
}

bool GEng::interruptGate(EngGate& gate, bool enter, const ParkWatch* watch, bool fromReceiveThread)
{
    // Entering waits until every receive thread has parked, so a receive thread calling this would
    // wait for itself.
    if (fromReceiveThread) {
        PHARNOX_TRACE("%s: ignore, wrong thread", "interrupt_grab");
        return false;
    }
    if (enter) {
        PHARNOX_TRACE("%s: <--, enter", "interrupt_grab");
        // After a false return the pause is already undone, so the caller must not follow it with
        // a leave.
        if (!gate.enter(watch)) {
            PHARNOX_TRACE("%s: -->, gave up, a receive thread is in a callback", "interrupt_grab");
            return false;
        }
        PHARNOX_TRACE("%s: -->, enter", "interrupt_grab");
    } else {
        PHARNOX_TRACE("%s: leave", "interrupt_grab");
        gate.leave();
    }
    return true;
}

void GEng::sendOn(int fd, const void* data, size_t length) const
{
    // A negative descriptor means no socket, and the data is silently dropped; the send result is
    // not reported either.
    if (fd >= 0)
        socksend(fd, data, length);
}

void GEng::setOption(uint32_t id, int32_t value)
{
    switch (id) {
    case 0x40000001:
        // Negative values are stored as 0, though the trace shows the value as passed in.
        waitPercent_.store(uint32_t(std::max(value, 0)));
        PHARNOX_TRACE("%s: wait percent = %d", "put", value);
        break;
    case 0x40000002:
        // Only raises the flag; the value passed with this option is ignored.
        flushPending_.store(1);
        PHARNOX_TRACE("%s: flush", "put");
        break;
    case 0x40000003:
        paused_.store(value != 0 ? 1 : 0);
        PHARNOX_TRACE("%s: pause = %d", "put", value);
        break;
    case 0x40000004: {
        // Clamped before narrowing, so 70000 becomes 10000 instead of wrapping to 4464. The
        // threshold is derived from the same clamped rate to keep the pair in step.
        const uint16_t rate = uint16_t(std::clamp(value, 0, 10000));
        lostRate_.store(rate);
        lostThreshold_.store(uint32_t(rate) * 65535u);
        PHARNOX_TRACE("%s: lost = %d", "put", value);
        break;
    }
    case 0x40000008:
        // Only stored here, because a priority can be applied only by the thread it belongs to;
        // the clamp matches the cases of applyPriority.
        priority_.store(std::clamp(value, 0, 3));
        break;
    default:
        break;
    }
}

HRESULT GEng::info(const char* key, size_t length, void* out)
{
    // The key must be null-terminated, since length is the size of out and not of the key.
    if (key != nullptr && std::strcmp(key, "gvsplost") == 0) {
        const int32_t v = lostRate_.load();
        if (out == nullptr || length < sizeof v)
            return HRESULT_FROM_WIN32(234);
        // Success returns the byte count, 4, so callers must test for a negative result and not
        // for S_OK. Copying bytewise puts no alignment demand on out.
        std::memcpy(out, &v, sizeof v);
        return HRESULT(sizeof v);
    }
    return E_NOTIMPL;
}

}  // namespace pharnox::net
