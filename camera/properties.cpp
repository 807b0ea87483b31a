// BaseImpl: the image and device properties read from and written to the
// pipeline directly: flips, negative, monochrome, level ranges, black
// balance, the show-rectangle switch, the exposure and gain ranges, bit
// depth, pixel format and field count, the application's linear and
// tone-curve tables, the exposure and chrome callbacks, and the frame-rate
// report.
//
// The image settings are changed and read under their own lock; a frame
// takes its copy at its start, so a write takes effect from the next frame.
#include <algorithm>
#include <vector>

#include "camera/base_impl.h"
#include "camera/frame_rate_reading.h"
#include "camera/pipe_access.h"
#include "imaging/pixel_format.h"
#include "params/level_range_auto.h"
#include "params/pl_base.h"
#include "pipeline/pl_setters.h"
#include "platform/clock.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Bits of the pipeline's mirror byte.
constexpr uint8_t kFlipHorizontal = 1;
constexpr uint8_t kFlipVertical = 2;

// Sets or clears one bit of the mirror byte and leaves the other alone: with horizontal on (1),
// switching vertical on gives 3, and switching horizontal off then gives 2. The read and the write
// share one update, so two flips set at once cannot lose each other's bit. A call that changes
// nothing returns S_FALSE.
HRESULT putFlip(PlBase* params, uint8_t bit, int32_t on)
{
    if (params == nullptr || !params->hasPipeline())
        return E_UNEXPECTED;
    return params->image().update([&](PlImageState& s) -> HRESULT {
        const uint8_t before = s.param.MirrorDirection;
        const uint8_t after = on != 0 ? uint8_t(before | bit) : uint8_t(before & ~bit);
        if (after == before)
            return S_FALSE;
        s.param.MirrorDirection = after;
        return S_OK;
    });
}

// Option numbers under which put_Option and get_Option handle these two properties; the methods
// below are thin wrappers over them.
constexpr uint32_t kOptionBitDepth = 0x06;
constexpr uint32_t kOptionPixelFormat = 0x1A;
constexpr unsigned kFlagInterlacedCcd = 2;

}  // namespace

HRESULT BaseImpl::put_VFlip(int32_t flip)
{
    return putFlip(params_, kFlipVertical, flip);
}

HRESULT BaseImpl::put_HFlip(int32_t flip)
{
    return putFlip(params_, kFlipHorizontal, flip);
}

HRESULT BaseImpl::get_VFlip(int32_t* flip)
{
    return readImage(params_, flip,
                     [](const PlImageState& s) { return (s.param.MirrorDirection & kFlipVertical) != 0; });
}

HRESULT BaseImpl::get_HFlip(int32_t* flip)
{
    return readImage(params_, flip,
                     [](const PlImageState& s) { return (s.param.MirrorDirection & kFlipHorizontal) != 0; });
}

HRESULT BaseImpl::put_Negative(int32_t negative)
{
    PHARNOX_TRACE("%s: %d", "SetNegative", negative);
    if (params_ == nullptr || !params_->hasPipeline())
        return E_UNEXPECTED;
    PHARNOX_TRACE("%s: %d", "PL_SetNegative", negative);
    // The first argument selects the bit and the second gives its new value, so the other image
    // flags keep theirs. Any nonzero input counts as on.
    params_->setImageFlags(kPlNegative, negative != 0 ? kPlNegative : 0);
    return S_OK;
}

HRESULT BaseImpl::get_Negative(int32_t* negative)
{
    return readImage(params_, negative, [](const PlImageState& s) { return (s.param.PlFlags & kPlNegative) != 0; });
}

HRESULT BaseImpl::get_MonoMode()
{
    // Both results are success codes, so a caller must compare with S_OK; a plain test for failure
    // would take a colour model for a monochrome one.
    return monoModel() ? S_OK : S_FALSE;
}

// Refused on a monochrome model, where there is no colour to switch off. Elsewhere the flag is set
// first and the tables are rebuilt after it, so that the rebuild sees the new value.
HRESULT BaseImpl::put_Chrome(int32_t chrome)
{
    if (monoModel())
        return E_NOTIMPL;
    PHARNOX_TRACE("%s: %d", "SetMonochrome", chrome);
    const HRESULT hr = onPipe(params_, [&](auto* pipe) {
        PHARNOX_TRACE("%s: %d", "PL_SetMono", chrome);
        params_->image().update([&](PlImageState& s) { s.param.MonochromeEnable = chrome != 0 ? 1 : 0; });
        RebuildTables(pipe);
        return S_OK;
    });
    // Runs after the pipeline access has ended, and just for S_OK, so a failed call raises no
    // change notice.
    if (hr == S_OK)
        ChromeChanged();
    return hr;
}

HRESULT BaseImpl::get_Chrome(int32_t* chrome)
{
    if (chrome == nullptr)
        return E_POINTER;
    // A monochrome model reports 1 even without a pipeline. S_FALSE tells the caller that the
    // value is fixed by the model and not a setting.
    if (monoModel()) {
        *chrome = 1;
        return S_FALSE;
    }
    return readImage(params_, chrome, [](const PlImageState& s) { return s.param.MonochromeEnable != 0; });
}

// Both arrays must hold four entries, one per channel. ManualLevels turns them into the stored
// pair within one update, so a frame cannot pick up the new low levels with the old high ones.
HRESULT BaseImpl::put_LevelRange(const uint16_t* low, const uint16_t* high)
{
    if (low == nullptr || high == nullptr)
        return E_POINTER;
    PHARNOX_TRACE("%s: low = %hu, %hu, %hu, %hu; high = %hu, %hu, %hu, %hu", "put_LevelRange", low[0], low[1], low[2],
                  low[3], high[0], high[1], high[2], high[3]);
    return onPipe(params_, [&](auto* pipe) {
        params_->image().update(
            [&](PlImageState& s) { ManualLevels(low, high, s.param.LevelLow.data(), s.param.LevelHigh.data()); });
        // Models with this flag skip the rebuild: for them the levels are stored and nothing more
        // is done here.
        if (!modelFlag(kFlagLevelRange))
            RebuildTables(pipe);
        return S_OK;
    });
}

HRESULT BaseImpl::get_LevelRange(uint16_t* low, uint16_t* high)
{
    if (low == nullptr || high == nullptr)
        return E_POINTER;
    if (params_ == nullptr || !params_->hasPipeline())
        return E_UNEXPECTED;
    // The four pairs are copied under one read, so they come from the same write.
    params_->image().read([&](const PlImageState& s) {
        for (int c = 0; c < 4; ++c) {
            low[c] = s.param.LevelLow[c];
            high[c] = s.param.LevelHigh[c];
        }
        return 0;
    });
    return S_OK;
}

// Takes three levels and checks them before it looks for a pipeline, so a bad level gives
// E_INVALIDARG even when there is none. The accepted range depends on both the model and the
// current pixel format.
HRESULT BaseImpl::put_BlackBalance(const uint16_t* level)
{
    if (level == nullptr)
        return E_POINTER;
    // A monochrome model has one black level, so the three values must agree: 10, 10, 10 passes
    // and 10, 10, 12 is refused.
    if (monoModel() && !(level[0] == level[1] && level[1] == level[2]))
        return E_INVALIDARG;
    // Read once into a local, so the range check and the table lookup use the same format. An
    // unknown format counts as 8 bits, which gives the smallest limit.
    const uint8_t format = params_ != nullptr ? params_->pixelFormat_.load() : 0;
    const uint8_t depth = format < kPixelFormatCount ? FormatBitDepth[format] : 8;
    uint32_t limit;
    // The first matching test wins, so the order matters: a model with flags 12 and 14 gets 1024,
    // not 16384. An 8-bit output format gives 256 whatever the sensor can do.
    if (modelEntry() == nullptr || modelEntry()->priv.maxBitDepth <= 8 || depth <= 8)
        limit = 256;
    else if (modelFlag(12) || modelFlag(57))
        limit = 1024;
    else if (modelFlag(55))
        limit = 2048;
    else if (modelFlag(13) || modelFlag(33) || modelFlag(53))
        limit = 4096;
    else if (modelFlag(14))
        limit = 16384;
    else
        limit = 65536;
    for (int i = 0; i < 3; ++i) {
        // The limit itself is accepted: at 256, a level of 256 passes and 257 does not. With a
        // limit of 65536 no 16-bit level can fail.
        if (level[i] > limit)
            return E_INVALIDARG;
    }
    if (params_ == nullptr || !params_->hasPipeline())
        return E_UNEXPECTED;
    PHARNOX_TRACE("%s: %d, %d, %d", "PL_SetBlackBalance", level[0], level[1], level[2]);
    params_->image().update([&](PlImageState& s) { std::copy(level, level + 3, s.param.BlackLevel.begin()); });
    return S_OK;
}

HRESULT BaseImpl::get_BlackBalance(uint16_t* level)
{
    if (level == nullptr)
        return E_POINTER;
    if (params_ == nullptr || !params_->hasPipeline())
        return E_UNEXPECTED;
    // Copied out under the lock and written to the caller's array after it is released, so the
    // caller's memory is not touched while the lock is held.
    const std::array<uint16_t, 3> levels =
        params_->image().read([](const PlImageState& s) { return s.param.BlackLevel; });
    std::copy(levels.begin(), levels.end(), level);
    return S_OK;
}

// Starts a single automatic black balance. The application's callback is stored first, then the
// pipeline's hook, and the request is raised last; raised earlier, the answer could arrive before
// there was anyone to receive it.
HRESULT BaseImpl::AbbOnce(BlackLevelCallback fn, void* ctx)
{
    if (!started() || params_ == nullptr)
        return E_UNEXPECTED;
    changeAppCallbacks([&](AppCallbacks& cb) {
        cb.abbOnce = fn;
        cb.abbOnceContext = ctx;
    });
    PHARNOX_TRACE("%s", "AbbOnce");
    // The pipeline answers once, on its own thread, through BlackChanged.
    {
        std::lock_guard<std::mutex> lock(params_->oneShotMutex_);
        // A lambda without captures converts to the plain function pointer the pipeline takes, so
        // the object travels separately as the context. Both are set under one mutex, so they are
        // seen as a pair.
        params_->abbOnceCallback_ = [](const uint16_t level[3], void* self) {
            static_cast<BaseImpl*>(self)->BlackChanged(level);
        };
        params_->abbOnceContext_ = this;
    }
    return onPipe(params_, [](auto* pipe) {
        PHARNOX_TRACE("%s", "PL_AbbOnce");
        pipe->bbRequest = 1;
        return S_OK;
    });
}

HRESULT BaseImpl::put_ShowAuxRect(int32_t show)
{
    if (params_ == nullptr || !params_->hasPipeline())
        return E_UNEXPECTED;
    params_->image().update([&](PlImageState& s) { s.ShowAuxRect = show != 0 ? 1 : 0; });
    return S_OK;
}

HRESULT BaseImpl::get_ShowAuxRect(int32_t* show)
{
    return readImage(params_, show, [](const PlImageState& s) { return s.ShowAuxRect != 0; });
}

// Any of the three pointers may be null, and that value is then skipped. The range comes from the
// parameters, so no pipeline is needed.
HRESULT BaseImpl::get_ExpTimeRange(uint32_t* min, uint32_t* max, uint32_t* def)
{
    if (params_ == nullptr)
        return E_UNEXPECTED;
    if (min != nullptr)
        *min = params_->expoMin_;
    if (max != nullptr)
        *max = params_->expoMax_;
    if (def != nullptr)
        *def = params_->expoDef_;
    return S_OK;
}

// The range belongs to the model entry, so it can be read without parameters or a pipeline. Null
// pointers are skipped.
HRESULT BaseImpl::get_ExpoAGainRange(uint16_t* min, uint16_t* max, uint16_t* def)
{
    if (modelEntry() == nullptr)
        return E_UNEXPECTED;
    if (min != nullptr)
        *min = modelEntry()->priv.gainMin;
    if (max != nullptr)
        *max = modelEntry()->priv.gainMax;
    if (def != nullptr)
        *def = modelEntry()->priv.gainDef;
    return S_OK;
}

HRESULT BaseImpl::get_MaxBitDepth()
{
    // The depth itself is the return value, so 0 means that there is no model entry and is not a
    // success code here.
    return modelEntry() != nullptr ? HRESULT(modelEntry()->priv.maxBitDepth) : 0;
}

HRESULT BaseImpl::get_BitDepth(int32_t* depth)
{
    if (depth == nullptr)
        return E_POINTER;
    // Without parameters the format counts as 0. The range test before the lookup below keeps an
    // unknown format from reading past the depth table; such a format reports 0, as an 8-bit one
    // does.
    const uint8_t format = params_ != nullptr ? params_->pixelFormat_.load() : 0;
    *depth = format < kPixelFormatCount && FormatBitDepth[format] > 8 ? 1 : 0;
    return S_OK;
}

// Bit depth and pixel format are the options of the same names; an
// accessory has neither.
HRESULT BaseImpl::put_BitDepth(int32_t deep)
{
    // Any nonzero value becomes 1, so the option receives just 0 or 1.
    return isAccessory() ? E_NOTIMPL : put_Option(kOptionBitDepth, deep != 0 ? 1 : 0);
}

HRESULT BaseImpl::put_PixelFormat(uint32_t format)
{
    return isAccessory() ? E_NOTIMPL : put_Option(kOptionPixelFormat, int32_t(format));
}

HRESULT BaseImpl::get_PixelFormat(uint32_t* format)
{
    if (isAccessory())
        return E_NOTIMPL;
    int32_t value = 0;
    // A null format is passed on as a null value pointer, which leaves the verdict to get_Option.
    // The caller's variable is written on success alone, so an error leaves it unchanged.
    const HRESULT hr = get_Option(kOptionPixelFormat, format != nullptr ? &value : nullptr);
    if (hr >= 0)
        *format = uint32_t(value);
    return hr;
}

// Frames of an interlaced sensor are read as two fields.
HRESULT BaseImpl::get_Field()
{
    // The field count is the return value, not a status: both 1 and 2 are positive and so test as
    // success.
    return modelFlag(kFlagInterlacedCcd) ? 2 : 1;
}

HRESULT BaseImpl::put_ExpoCallback(ExpoCallback fn, void* ctx)
{
    // Function and context are replaced in one change, so a new function is not paired with the
    // context of the one before.
    changeAppCallbacks([&](AppCallbacks& cb) {
        cb.expo = fn;
        cb.expoContext = ctx;
    });
    return S_OK;
}

HRESULT BaseImpl::put_ChromeCallback(ChromeCallback fn, void* ctx)
{
    changeAppCallbacks([&](AppCallbacks& cb) {
        cb.chrome = fn;
        cb.chromeContext = ctx;
    });
    return S_OK;
}

namespace {

// The camera keeps its own copy of an application table: the application may
// free or edit its array once the call returns, and an edited table given
// again is applied. Each copy is a new one, so a frame still using the one
// before keeps it. Null stays null (no table).
template <typename T> SharedTable<T> keepTable(const T* table)
{
    if (table == nullptr)
        return nullptr;
    // The length follows from the element type, one entry per possible input: 1 << 8 = 256 for
    // uint8_t and 1 << 16 = 65536 for uint16_t. The caller's array must be that long, as no size
    // is passed to check it.
    return std::make_shared<const std::vector<T>>(table, table + (std::size_t(1) << (8 * sizeof(T))));
}

}  // namespace

// Installs the application's linear tables, or removes them when both are null. They are kept in
// the image settings, so this works before a pipeline exists.
HRESULT BaseImpl::put_Linear(const uint8_t* table8, const uint16_t* table16)
{
    if (params_ == nullptr || modelEntry() == nullptr)
        return E_UNEXPECTED;
    // Above 8 bits the two tables must come together or not at all. On an 8-bit model either may
    // be given alone.
    if (modelEntry()->priv.maxBitDepth > 8 && (table8 == nullptr) != (table16 == nullptr))
        return E_POINTER;
    // Copied before the update, so the allocation and the copy of up to 65536 entries do not hold
    // up a frame waiting for the settings lock.
    SharedTable<uint8_t> copy8 = keepTable(table8);
    SharedTable<uint16_t> copy16 = keepTable(table16);
    params_->image().update([&](PlImageState& s) {
        s.RawLut8 = std::move(copy8);
        s.RawLut16 = std::move(copy16);
        // Goes up on every call, also when the tables are removed or given again with the same
        // contents, so a change can be told by the number without comparing tables.
        ++s.RawLutGeneration;
    });
    return S_OK;
}

HRESULT BaseImpl::put_Curve(const uint8_t* curve8, const uint16_t* curve16)
{
    if (params_ == nullptr || modelEntry() == nullptr)
        return E_UNEXPECTED;
    // A model entry without a default curve does not take an application curve either, and this is
    // checked ahead of the table pointers.
    if (modelEntry()->priv.defCurve == 0)
        return E_NOTIMPL;
    if (modelEntry()->priv.maxBitDepth > 8 && (curve8 == nullptr) != (curve16 == nullptr))
        return E_POINTER;
    // Both kept: a pipeline made later takes them too.
    SharedTable<uint8_t> copy8 = keepTable(curve8);
    // Of the two routes below just one runs, so the copies can be moved in either. With a pipeline
    // the setter takes them; without one they go straight into the image settings.
    SharedTable<uint16_t> copy16 = keepTable(curve16);
    if (params_->hasPipeline()) {
        params_->withPipe([&](auto* pipe) { PL_PutCurve(pipe, std::move(copy8), std::move(copy16)); });
    } else {
        params_->image().update([&](PlImageState& s) {
            s.UserCurve8 = std::move(copy8);
            s.UserCurve16 = std::move(copy16);
        });
    }
    return S_OK;
}

HRESULT BaseImpl::get_FrameRate(uint32_t* frames, uint32_t* timeMs, uint32_t* total)
{
    if (frames == nullptr && timeMs == nullptr && total == nullptr)
        return E_POINTER;
    // One reading supplies the three values, so they belong to the same moment; separate calls for
    // frames and time could give a rate that never occurred.
    const FrameRateReading r = readFrameRate(*this, plat::steadyMs32());
    if (frames != nullptr)
        *frames = r.frames;
    if (timeMs != nullptr)
        *timeMs = r.timeMs;
    if (total != nullptr)
        *total = r.total;
    return S_OK;
}

// Adds a second pair of counters to get_FrameRate, taken from the same reading. Unlike that method
// it accepts a call with every pointer null, which returns S_OK and writes nothing.
HRESULT BaseImpl::get_FrameRateV2(uint32_t* frames, uint32_t* timeMs, uint32_t* total, uint32_t* frames2,
                                  uint32_t* total2)
{
    const FrameRateReading r = readFrameRate(*this, plat::steadyMs32());
    if (frames != nullptr)
        *frames = r.frames;
    if (timeMs != nullptr)
        *timeMs = r.timeMs;
    if (total != nullptr)
        *total = r.total;
    if (frames2 != nullptr)
        *frames2 = r.frames2;
    if (total2 != nullptr)
        *total2 = r.total2;
    return S_OK;
}

}  // namespace pharnox
