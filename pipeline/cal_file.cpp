// Calibration file export and import, and the offline flat-field builder.
#include "pipeline/cal_file.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "imaging/pixel_format.h"
#include "pipeline/calibration.h"
#include "pipeline/calibration_maps.h"
#include "platform/file.h"
#include "sdk/log.h"

namespace pharnox {

// Saves a pipeline's calibration maps to a file, loads them back, and builds a flat-field file
// from bare frames. The header is coded byte by byte, but the planes are copied straight from
// memory, which ties the code to little-endian machines. Export copies the map under its mutex and
// writes to disk after releasing it. Import checks the header, reads the planes into a temporary
// map and then moves that in under the mutex. The flat-field builder sums its frames, derives
// gains from the sums and writes through the same helper as export.
static_assert(std::endian::native == std::endian::little, "planes are written as they lie in memory");

namespace {

// {499B9716-A241-4EE8-B19F-9FB4E90FE517}, {F60A6A6C-5115-4EA8-9DB0-301F74BEBE7F},
// {2A727B70-D224-466A-A329-821CA1F31D91}, in their in-memory byte order.
constexpr CalFileId kFfcId{0x16, 0x97, 0x9B, 0x49, 0x41, 0xA2, 0xE8, 0x4E,
                           0xB1, 0x9F, 0x9F, 0xB4, 0xE9, 0x0F, 0xE5, 0x17};
constexpr CalFileId kDfcId{0x6C, 0x6A, 0x0A, 0xF6, 0x15, 0x51, 0xA8, 0x4E,
                           0x9D, 0xB0, 0x30, 0x1F, 0x74, 0xBE, 0xBE, 0x7F};
constexpr CalFileId kFpncId{0x70, 0x7B, 0x72, 0x2A, 0x24, 0xD2, 0x6A, 0x46,
                            0xA3, 0x29, 0x82, 0x1C, 0xA1, 0xF3, 0x1D, 0x91};

const char* importTag(CalibKindId kind)
{
    switch (kind) {
    case CalibKindId::kFfc:
        return "PL_FfcImport";
    case CalibKindId::kDfc:
        return "PL_DfcImport";
    default:
        return "PL_FpncImport";
    }
}

// unique_ptr calls this only for a non-null handle, so each early return of the import closes the
// file.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A whole file of the header and planes x count samples of sampleBytes;
// the planes are left for the caller to fill.
std::vector<uint8_t> calFileBytes(const CalFileHeader& h, std::size_t planes, std::size_t sampleBytes)
{
    // Both sides must be positive, since a negative one would become a huge size_t. Three u32
    // planes of 640 x 480 give 25 + 3 x 307200 x 4 = 3686425 bytes.
    const std::size_t count = std::size_t(h.width) * std::size_t(h.height);
    std::vector<uint8_t> bytes(kCalFileHeaderBytes + planes * count * sampleBytes);
    encodeCalFileHeader(h, bytes.data());
    return bytes;
}

// Writes the file as one step, so a failed write leaves no half file.
// E_INVALIDARG when it cannot be created, E_FAIL when the disk would not
// take it whole.
HRESULT writeCalFile(const char* path, const std::vector<uint8_t>& bytes)
{
    int error = 0;
    if (plat::replaceFile(path, bytes.data(), bytes.size(), plat::LinkPolicy::Follow, &error))
        return S_OK;
    // A full disk, an exceeded size or quota limit and an I/O error count as a failed write; any
    // other error is reported as a file that could not be created.
    return (error == ENOSPC || error == EFBIG || error == EDQUOT || error == EIO) ? E_FAIL : E_INVALIDARG;
}

}  // namespace

const CalFileId& calFileId(CalibKindId kind)
{
    switch (kind) {
    case CalibKindId::kFfc:
        return kFfcId;
    case CalibKindId::kDfc:
        return kDfcId;
    default:
        return kFpncId;
    }
}

void encodeCalFileHeader(const CalFileHeader& h, uint8_t* out)
{
    std::memcpy(out, h.id.data(), 16);
    // Fields are placed one by one because the struct has padding after bitdepth and the file has
    // none. A width of 640 (0x280) is stored as 80 02 00 00 at offsets 16 to 19.
    for (int i = 0; i < 4; ++i) {
        out[16 + i] = uint8_t(uint32_t(h.width) >> (8 * i));
        out[20 + i] = uint8_t(uint32_t(h.height) >> (8 * i));
    }
    out[24] = h.bitdepth;
}

CalFileHeader decodeCalFileHeader(const uint8_t* in)
{
    CalFileHeader h;
    std::memcpy(h.id.data(), in, 16);
    uint32_t w = 0, hh = 0;
    for (int i = 0; i < 4; ++i) {
        // The byte is widened to unsigned before the shift; as an int, a top byte of 0x80 or more
        // would be shifted into the sign bit.
        w |= uint32_t(in[16 + i]) << (8 * i);
        hh |= uint32_t(in[20 + i]) << (8 * i);
    }
    h.width = int32_t(w);
    h.height = int32_t(hh);
    h.bitdepth = in[24];
    return h;
}

uint8_t calibPlanesOf(uint8_t format)
{
    // The bound has to be tested before format is used as an index into FormatIsRaw.
    if (format >= kPixelFormatCount)
        return 0;
    if (FormatIsRaw[format] || format == kFormatGmcy8 || format == kFormatGmcy12)
        return 1;
    switch (format) {
    case kFormatRgb888:
    case kFormatYuv411:
    case kFormatVuyy:
    case kFormatYuv444:
    case kFormatUyvy:
        return 3;
    default:
        return 0;
    }
}

template <typename T>
HRESULT PL_CalExport(PlPipe<T>* pipe, CalibKindId kind, const char* path, int32_t width, int32_t height)
{
    std::vector<uint8_t> bytes;
    // visitKind passes the state of the chosen kind, whose sample type differs, so V is taken from
    // the map and the element size follows it.
    const HRESULT copied = visitKind(pipe, kind, [&](auto& k) -> HRESULT {
        using V = std::remove_reference_t<decltype(*k.map.data(0))>;
        // Held until the lambda returns, so the flag, the size and the planes all belong to the
        // same map.
        const std::lock_guard<std::mutex> guard(k.mutex);
        // A map written under another size would label its rows wrongly.
        if (!k.valid.load() || k.map.planes == 0 || width != k.map.width || height != k.map.height)
            return E_UNEXPECTED;
        bytes = calFileBytes({calFileId(kind), width, height, pipe->bitdepth}, k.map.planes, sizeof(V));
        // Planes follow each other without gaps: plane p starts at 25 + p x planeBytes.
        const std::size_t planeBytes = k.map.count() * sizeof(V);
        for (int p = 0; p < k.map.planes; ++p)
            std::memcpy(bytes.data() + kCalFileHeaderBytes + std::size_t(p) * planeBytes, k.map.data(p), planeBytes);
        return S_OK;
    });
    // The state of the map is judged before the path: without a valid map a null path still gives
    // E_UNEXPECTED.
    if (FAILED(copied))
        return copied;
    return path ? writeCalFile(path, bytes) : E_INVALIDARG;
}

template <typename T>
HRESULT PL_CalImport(PlPipe<T>* pipe, CalibKindId kind, const char* path, int32_t width, int32_t height)
{
    const char* tag = importTag(kind);
    // The header has no plane count, so the current pixel format decides how many are read. A
    // one-plane file loaded where three are needed fails in the read loop.
    const uint8_t planes = calibPlanesOf(pipe->format);
    if (planes == 0)
        return E_UNEXPECTED;
    int openError = 0;
    // A null path skips the open and leaves openError at 0, so it ends in the same error branch
    // with the plain message.
    FilePtr file(path ? plat::openRegularForRead(path, &openError) : nullptr);
    if (!file) {
        PHARNOX_LOG_ERROR("%s: failed to open file%s", tag, openError == EINVAL ? ", not a regular file" : "");
        return E_INVALIDARG;
    }
    uint8_t head[kCalFileHeaderBytes];
    if (std::fread(head, 1, sizeof(head), file.get()) != sizeof(head)) {
        PHARNOX_LOG_ERROR("%s: bad file format", tag);
        return E_INVALIDARG;
    }
    const CalFileHeader h = decodeCalFileHeader(head);
    // The size must also fit the pipeline's frame, which every map and
    // calibration frame lies within.
    if (h.id != calFileId(kind) || h.width != width || h.height != height || h.bitdepth != pipe->bitdepth ||
        width < 1 || height < 1 || width > pipe->width || height > pipe->height) {
        PHARNOX_LOG_ERROR("%s: mismatch, width(%d, %d), height(%d, %d), bitdepth(%hhu, %hhu)", tag, h.width, width,
                          h.height, height, h.bitdepth, pipe->bitdepth);
        return E_INVALIDARG;
    }

    return visitKind(pipe, kind, [&](auto& k) -> HRESULT {
        using V = std::remove_reference_t<decltype(*k.map.data(0))>;
        // Filled before the mutex is taken, so slow disk reads hold up nobody who needs the
        // current map. On an early return its memory is released with it.
        CalibMap<V> loaded;
        if (!loaded.allocate(width, height, planes)) {
            PHARNOX_LOG_ERROR("%s: out of memory, %d x %d", tag, width, height);
            return E_OUTOFMEMORY;
        }
        for (int p = 0; p < planes; ++p) {
            // fread counts whole samples, so a file that ends inside one also fails.
            if (std::fread(loaded.data(p), sizeof(V), loaded.count(), file.get()) != loaded.count()) {
                PHARNOX_LOG_ERROR("%s: read file failed", tag);
                return E_INVALIDARG;
            }
        }
        file.reset();
        bool wasValid = false;
        {
            const std::lock_guard<std::mutex> guard(k.mutex);
            // Has to be read before the store below, or a first import would look like a
            // replacement and skip the notification.
            wasValid = k.valid.load() != 0;
            k.map = std::move(loaded);
            k.valid.store(1);
            // PublishHotPixels takes samples of the pipeline's own type. The constexpr test keeps
            // the call from being compiled for maps of another type, where it would not match.
            if constexpr (std::is_same_v<V, T>) {
                if (kind == CalibKindId::kDfc && planes == 1) {
                    // The mutex is still held, so the hot-pixel list is built from the map just
                    // moved in. Mono pipelines pass the phase that stands for no pattern.
                    const uint8_t phase = pipe->isMono() ? kPhaseNone : pipe->bayerPhase;
                    PublishHotPixels(pipe, k.map.data(0), width, height, phase);
                }
            }
        }
        if (wasValid) {
            PHARNOX_TRACE("%s: %s", tag, kind == CalibKindId::kFfc ? "false" : "sfalse");
            return S_FALSE;
        }
        PHARNOX_TRACE("%s: ok", tag);
        // Called after the inner block has released the mutex, so code run by the notification
        // does not find it locked by this thread.
        NotifyCalibProgress(pipe, kind);
        return S_OK;
    });
}

HRESULT FfcFile(const void* const* frames, uint32_t count, uint32_t width, uint32_t height, int32_t fourcc,
                uint8_t bitdepth, const char* path)
{
    static constexpr char kTag[] = "FfcFile";
    auto badData = [] {
        PHARNOX_LOG_ERROR("%s: bad data", kTag);
        return E_INVALIDARG;
    };
    // The header holds the size as i32; a shift by 32 or more, and samples
    // wider than u16, have no meaning here.
    constexpr uint32_t kMaxSide = uint32_t(std::numeric_limits<int32_t>::max());
    if (!frames || !path || count == 0 || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        bitdepth == 0 || bitdepth > 16)
        return badData();
    for (uint32_t i = 0; i < count; ++i) {
        if (!frames[i])
            return badData();
    }
    const uint64_t pixels = uint64_t(width) * height;
    // The sums take 8 bytes a pixel, the largest element used here; the bound keeps that byte
    // count within size_t.
    if (pixels > std::numeric_limits<std::size_t>::max() / 8)
        return badData();
    try {
        // Plain sums, with no division by count. Fewer than 2^32 frames of samples below 2^16 stay
        // under 2^48, so no sum can overflow.
        std::vector<uint64_t> sums(pixels, 0);
        for (uint32_t i = 0; i < count; ++i) {
            if (bitdepth <= 8) {
                const auto* s = static_cast<const uint8_t*>(frames[i]);
                for (std::size_t p = 0; p < sums.size(); ++p)
                    sums[p] += s[p];
            } else {
                const auto* s = static_cast<const uint16_t*>(frames[i]);
                for (std::size_t p = 0; p < sums.size(); ++p)
                    sums[p] += s[p];
            }
        }
        uint8_t phase = kPhaseNone;
        switch (fourcc) {
        case kFourCCGbrg:
            phase = kPhaseGbrg;
            break;
        case kFourCCRggb:
            phase = kPhaseRggb;
            break;
        case kFourCCBggr:
            phase = kPhaseBggr;
            break;
        case kFourCCGrbg:
            phase = kPhaseGrbg;
            break;
        // An unknown code is no error: phase keeps kPhaseNone and the gains are taken over the
        // whole frame.
        default:
            break;
        }
        const CalFileHeader h{kFfcId, int32_t(width), int32_t(height), bitdepth};
        std::vector<uint8_t> bytes = calFileBytes(h, 1, sizeof(uint32_t));
        std::vector<uint32_t> gains(pixels);
        const SiteClasses classes = siteClasses(makePhaseChannelTable(false), phase);
        // The shift is defined because bitdepth was limited to 16. A depth of 12 gives 0xFFFFF,
        // which times the largest sample, 4095, still fits 32 bits.
        if (!FfcGains<uint64_t>({sums.data(), 1}, int(width), int(height), classes, 0xFFFFFFFFu >> bitdepth,
                                gains.data()))
            return badData();
        // The plane starts at byte 25, which is not aligned for uint32_t, so the gains are
        // computed in their own vector and copied.
        std::memcpy(bytes.data() + kCalFileHeaderBytes, gains.data(), gains.size() * sizeof(uint32_t));
        const HRESULT hr = writeCalFile(path, bytes);
        // Only this result is logged; a write that failed part way returns E_FAIL without a line.
        if (hr == E_INVALIDARG)
            PHARNOX_LOG_ERROR("%s: bad file", kTag);
        return hr;
    } catch (const std::bad_alloc&) {
        PHARNOX_LOG_ERROR("%s: out of memory, %u x %u", kTag, width, height);
        return E_OUTOFMEMORY;
    }
}

// FfcFile is no template and takes the bit depth as an argument, so it needs no entry here.
#define PHARNOX_CAL_FILE_INSTANTIATE(T)                                                       \
    template HRESULT PL_CalExport<T>(PlPipe<T>*, CalibKindId, const char*, int32_t, int32_t); \
    template HRESULT PL_CalImport<T>(PlPipe<T>*, CalibKindId, const char*, int32_t, int32_t);

PHARNOX_CAL_FILE_INSTANTIATE(uint8_t)
PHARNOX_CAL_FILE_INSTANTIATE(uint16_t)

}  // namespace pharnox
