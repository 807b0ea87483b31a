// The model registry: static registration of the USB models and accessories,
// completion of descriptors, look-ups and run-time registration.
#include "sdk/model_registry.h"

#include <algorithm>
#include <limits>

#include "sdk/model_table.h"

namespace pharnox {
namespace {

constexpr uint64_t kUsb3 = PHARNOX_FLAG_USB30;
constexpr uint64_t kUsb3OverUsb2 = PHARNOX_FLAG_USB30_OVER_USB20;

// Formats of three bytes per pixel, and formats of more than one byte.
constexpr uint64_t kThreeBytesMask = PHARNOX_FLAG_YUV444 | PHARNOX_FLAG_RGB888;
// The packed formats count as two whole bytes per pixel here as well.
constexpr uint64_t kTwoBytesMask = PHARNOX_FLAG_RAW10 | PHARNOX_FLAG_RAW12 | PHARNOX_FLAG_RAW14 | PHARNOX_FLAG_RAW16 |
                                   PHARNOX_FLAG_YUV411 | PHARNOX_FLAG_VUYY | PHARNOX_FLAG_GMCY12 | PHARNOX_FLAG_UYVY |
                                   PHARNOX_FLAG_RAW12PACK | PHARNOX_FLAG_RAW10PACK;

// Tested from the deepest format down, so a model with several raw formats reports its largest
// depth: RAW8 with RAW12 gives 12. A nonzero f gives 16 whatever the flags say.
uint8_t maxBitDepthOf(uint64_t flags, uint8_t f)
{
    if (f != 0 || (flags & PHARNOX_FLAG_RAW16))
        return 16;
    if (flags & PHARNOX_FLAG_RAW14)
        return 14;
    if (flags & (PHARNOX_FLAG_RAW12 | PHARNOX_FLAG_GMCY12 | PHARNOX_FLAG_RAW12PACK))
        return 12;
    if (flags & PHARNOX_FLAG_RAW11)
        return 11;
    if (flags & (PHARNOX_FLAG_RAW10 | PHARNOX_FLAG_RAW10PACK))
        return 10;
    return 8;
}

// Computed wide: a resolution reported by a device may be large enough to
// wrap 32 bits, which would leave the buffer smaller than the frame. Such a
// size saturates, so the allocation fails instead.
uint32_t frameBufferSizeOf(uint64_t flags, uint32_t w, uint32_t h)
{
    const uint64_t pixels = uint64_t{w} * h;
    uint64_t size;
    // The three-byte formats are tested first, so a model that offers both kinds gets the larger
    // buffer. The trailer room is counted in pixels and grows with the bytes per pixel in each
    // branch.
    if (flags & kThreeBytesMask)
        size = (pixels + kFrameTrailerRoom) * 3;
    else if (flags & kTwoBytesMask)
        size = pixels * 2 + 2 * kFrameTrailerRoom;
    else
        size = pixels + kFrameTrailerRoom;
    return static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()));
}

ModelEntry accessoryEntry(const StaticAccessory& a)
{
    ModelEntry e;
    e.v2.name = a.name;
    e.v2.flags = a.flags;
    std::copy(std::begin(a.productIds), std::end(a.productIds), e.priv.productIds);
    e.priv.classText = a.classText;
    return e;
}

// A static camera model yields two entries that differ only in name, flags and product id.
ModelEntry cameraEntry(const StaticCameraModel& m, bool usb2Twin)
{
    ModelEntry e;
    e.v2.name = usb2Twin ? m.twinName : m.name;
    // Without the USB 3 flag, completeModel gives the twin the USB 2 block size and
    // scaleUsbBlockSizes rounds it in steps of 512.
    e.v2.flags = usb2Twin ? (m.flags & ~kUsb3) | kUsb3OverUsb2 : m.flags;
    e.v2.maxspeed = m.maxSpeed;
    e.v2.preview = m.previewCount;
    e.v2.still = m.stillCount;
    e.v2.maxfanspeed = m.maxFanSpeed;
    e.v2.iolines = m.ioLineCount;
    e.v2.pixelwidth = m.pixelSize;
    e.v2.pixelheight = m.pixelSize;

    ModelPrivate& p = e.priv;
    p.productIds[0] = usb2Twin ? m.usb2Pid : m.usb3Pid;
    p.classText = m.classText;
    // Points into the static table without copying, so that table must outlive the entry.
    p.resolutionSource = m.resolutions.data();
    p.defSpeed = m.defSpeed;
    p.defFanSpeed = m.defFanSpeed;
    p.expoMin = m.expoMin;
    p.expoMax = m.expoMax;
    p.expoDef = m.expoDef;
    p.gainMax = m.gainMax;
    p.heatMax = m.heatMax;
    p.heatDef = m.heatDef;
    p.defBlackLevel = m.defBlackLevel;
    p.defConversionGain = m.defConversionGain;
    // Equal gains and ones on the diagonal of the colour matrix are the neutral starting point.
    if (m.colour) {
        p.bayerPhase = 1;
        p.wbGain[0] = p.wbGain[1] = p.wbGain[2] = 256;
        p.colorMatrix[0] = p.colorMatrix[4] = p.colorMatrix[8] = 1.0;
    }
    if (m.cooled) {
        p.defTec = 1;
        p.tecVoltageMax = 61;
        // The same limit sits in the low and the high 16 bits.
        p.tecVoltageRange = 61u | (61u << 16);
        p.tecTargetDef = m.tecTargetDef;
    }
    return e;
}

}  // namespace

// Backing storage for the pointers fillRuntime puts into an entry. It must live as long as the
// entry and stay at its address: a short std::string may keep its characters inside the object, so
// even moving it would leave the entry's pointers dangling.
struct ModelRegistry::OwnedStrings {
    std::string name;
    std::string key;
    std::string classText;
    std::vector<ResolutionSource> resolutions;
    std::vector<ExposureLimits> exposures;
    // What the record was built from, to tell whether a later camera's
    // record is the same.
    RuntimeModel source;
    uint8_t f = 0;
};

// Strings and entry share one allocation, so a pointer to the entry that shares this ownership
// keeps both alive.
struct ModelRegistry::Standalone {
    OwnedStrings owned;
    ModelEntry entry;
};

bool usbVendorAccepted(uint16_t vid, uint16_t pid)
{
    if (vid == 0 || pid == 0)
        return false;
    // Two vendor ids are accepted with any nonzero product id, the third only with product 0x00E1.
    return vid == 0x0547 || vid == 0x16D0 || (vid == 0x04B4 && pid == 0x00E1);
}

// Rounds up to a whole unit: base 131072 at 33 percent is 43253, which becomes 43 * 1024 = 44032.
// A result of zero, or one beyond 32 bits, falls back to the unscaled base. The product is taken
// in 64 bits so that it cannot wrap.
uint32_t scaledBlockSize(uint32_t base, uint32_t percent, uint32_t unit)
{
    if (unit == 0)
        return base;
    const uint64_t scaled = uint64_t{percent} * base / 100;
    const uint64_t rounded = (scaled + unit - 1) / unit * unit;
    if (rounded < unit || rounded > std::numeric_limits<uint32_t>::max())
        return base;
    return static_cast<uint32_t>(rounded);
}

// Derives what the descriptor's source left open, so v2 and priv must be filled before the call. A
// frame buffer or block size that is already nonzero is kept, while the bit depth of a camera is
// always recomputed.
void completeModel(ModelEntry& entry, uint8_t f)
{
    ModelV2& v2 = entry.v2;
    ModelPrivate& p = entry.priv;

    // The resolution list has 16 entries; a larger count from a device would
    // send every reader past its end.
    v2.preview = std::min<uint32_t>(v2.preview, kMaxResolutions);
    v2.still = std::min<uint32_t>(v2.still, kMaxResolutions);

    if ((v2.flags & kAccessoryMask) == 0) {
        // The source list must hold at least v2.preview items; without a source the resolution
        // list is left as it is.
        const uint32_t n = p.resolutionSource ? v2.preview : 0;
        for (uint32_t i = 0; i < n; ++i) {
            v2.res[i] = {p.resolutionSource[i].width, p.resolutionSource[i].height};
            // Width and height are maximised separately, so 4000x1000 and 2000x3000 together size
            // the buffer for 4000x3000.
            p.maxWidth = std::max(p.maxWidth, v2.res[i].width);
            p.maxHeight = std::max(p.maxHeight, v2.res[i].height);
        }
        if (p.frameBufferSize == 0)
            p.frameBufferSize = frameBufferSizeOf(v2.flags, p.maxWidth, p.maxHeight);
        // A USB 3 model narrower than 1024 pixels gets the USB 2 block size. Models in
        // kOwnEngineMask keep the value they came with.
        if ((v2.flags & kOwnEngineMask) == 0 && p.usbBlockSize == 0)
            p.usbBlockSize = ((v2.flags & kUsb3) && p.maxWidth >= 1024) ? kUsb3BlockSize : kUsb2BlockSize;
        p.maxBitDepth = maxBitDepthOf(v2.flags, f);
    }

    if (v2.flags & PHARNOX_FLAG_DDR)
        v2.flags |= PHARNOX_FLAG_FRAME_BUFFER;
    if (f == 0 && (v2.flags & PHARNOX_FLAG_CONVERSION_GAIN_HDR))
        v2.flags |= PHARNOX_FLAG_CONVERSION_GAIN;
    if (v2.flags & (PHARNOX_FLAG_CCD_PROGRESSIVE | PHARNOX_FLAG_CCD_INTERLACED))
        v2.flags |= PHARNOX_FLAG_GLOBAL_SHUTTER;

    // With bin/skip modes every resolution but the first has a skip twin; a
    // model without resolutions has no modes at all (2 * 0 - 1 would wrap).
    p.resolutionModeCount =
        ((v2.flags & PHARNOX_FLAG_BINSKIP) && v2.preview > 0) ? 2 * v2.preview - 1 : v2.preview;

    // Copied last, because the flags were still being extended above. The old record has only 32
    // flag bits, so higher flags do not show in it. The name is shared, not duplicated.
    ModelV1& v1 = entry.v1;
    v1.name = v2.name;
    v1.flags = static_cast<uint32_t>(v2.flags);
    v1.maxspeed = v2.maxspeed;
    v1.preview = v2.preview;
    v1.still = v2.still;
    std::copy(std::begin(v2.res), std::end(v2.res), v1.res);
}

// The arrays get their full size here and never grow, so an entry's address stays valid for the
// life of the registry. The static tables together must fit in kModelSlots, as this path does no
// bound check.
ModelRegistry::ModelRegistry()
    : slots_(std::make_unique<ModelEntry[]>(kModelSlots)),
      baseBlockSize_(std::make_unique<uint32_t[]>(kModelSlots)),
      owned_(std::make_unique<std::unique_ptr<OwnedStrings>[]>(kModelSlots))
{
    auto add = [this](const ModelEntry& e) {
        ModelEntry& slot = takeSlot();
        slot = e;
        completeModel(slot, 0);
        const size_t index = static_cast<size_t>(&slot - slots_.get());
        // The unscaled size is kept apart so that later scaling starts from it.
        baseBlockSize_[index] = slot.priv.usbBlockSize;
        publish(index);
    };
    std::lock_guard lock(mutex_);
    for (const StaticAccessory& a : staticAccessories())
        add(accessoryEntry(a));
    for (const StaticCameraModel& m : staticCameraModels()) {
        add(cameraEntry(m, false));
        add(cameraEntry(m, true));
    }
    // Marks the border between static and run-time entries: bindFactory stays below it,
    // findRuntimeLocked starts at it.
    staticCount_ = used_.load(std::memory_order_relaxed);
}

// Defined here because OwnedStrings is complete only in this file, and unique_ptr needs the
// complete type to delete it.
ModelRegistry::~ModelRegistry() = default;

// Reserves nothing: the same slot comes back until publish raises the count. Callers hold the
// mutex from here to publish.
ModelEntry& ModelRegistry::takeSlot()
{
    return slots_[used_.load(std::memory_order_relaxed)];
}

// The slot must be completely filled before this call. The list pointer is stored first and the
// count last with release order, so a reader that loads the count with acquire order sees both the
// pointer and the contents behind it. The index must equal the current count.
void ModelRegistry::publish(size_t index)
{
    std::atomic_ref<const ModelV2*>(list_[index]).store(&slots_[index].v2, std::memory_order_release);
    used_.store(index + 1, std::memory_order_release);
}

const ModelEntry* ModelRegistry::entry(size_t index) const
{
    return index < size() ? &slots_[index] : nullptr;
}

// Reads without the mutex, relying on the order publish keeps. When two entries carry the same id,
// the earlier one wins, so static models come before run-time ones. Zero is refused because it
// marks no product.
const ModelEntry* ModelRegistry::findByProductId(uint16_t pid) const
{
    if (pid == 0)
        return nullptr;
    const size_t n = size();
    for (size_t i = 0; i < n; ++i) {
        const uint16_t* ids = slots_[i].priv.productIds;
        if (ids[0] == pid || ids[1] == pid || ids[2] == pid)
            return &slots_[i];
    }
    return nullptr;
}

const ModelEntry* ModelRegistry::findByName(std::string_view name) const
{
    const size_t n = size();
    for (size_t i = 0; i < n; ++i) {
        if (name == slots_[i].v2.name)
            return &slots_[i];
    }
    return nullptr;
}

// Compares addresses and never reads through the argument, so a foreign pointer simply yields
// null. Listed slots need no lock, but the standalone list can change and is searched under the
// mutex. A standalone result carries no ownership: the caller's StandaloneModel must keep the
// record alive.
const ModelEntry* ModelRegistry::entryOf(const ModelV2* model) const
{
    const size_t n = size();
    for (size_t i = 0; i < n; ++i) {
        if (&slots_[i].v2 == model)
            return &slots_[i];
    }
    if (model == nullptr)
        return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& r : standalone_) {
        if (&r->entry.v2 == model)
            return &r->entry;
    }
    return nullptr;
}

void ModelRegistry::fillRuntime(ModelEntry& slot, OwnedStrings& owned, const RuntimeModel& model,
                                const std::string& key, uint8_t f)
{
    // Everything the entry will point to is copied first, so the caller's model may go away
    // afterwards.
    owned.name = model.name;
    owned.key = key;
    owned.classText = model.classText;
    owned.source = model;
    owned.f = f;
    // The smallest of three bounds: a count of 20 with 18 resolutions listed gives 16, the
    // capacity of the list.
    const uint32_t preview = static_cast<uint32_t>(
        std::min<size_t>({model.previewCount, model.resolutions.size(), kMaxResolutions}));
    owned.resolutions.assign(model.resolutions.begin(), model.resolutions.begin() + preview);
    if (!model.exposures.empty()) {
        // One record per preview resolution; missing ones take the single limits.
        owned.exposures.assign(model.exposures.begin(),
                               model.exposures.begin() + std::min<size_t>(preview, model.exposures.size()));
        // With four resolutions and two records, the last two take the single limits. With no
        // resolution at all, one record is still made from them.
        owned.exposures.resize(std::max<size_t>(preview, 1),
                               ExposureLimits{model.priv.expoMin, model.priv.expoMax, model.priv.expoDef});
    }

    slot = ModelEntry{};
    slot.v2.name = owned.name.c_str();
    slot.v2.flags = model.flags;
    slot.v2.maxspeed = model.maxSpeed;
    slot.v2.preview = preview;
    slot.v2.still = model.stillCount;
    slot.v2.maxfanspeed = model.maxFanSpeed;
    slot.v2.iolines = model.ioLineCount;
    slot.v2.pixelwidth = model.pixelWidth;
    slot.v2.pixelheight = model.pixelHeight;
    // Replaces the whole private part, so the pointers into owned must be set after it.
    slot.priv = model.priv;
    slot.priv.classText = owned.classText.empty() ? nullptr : owned.classText.c_str();
    slot.priv.modelKey = owned.key.c_str();
    slot.priv.resolutionSource = owned.resolutions.empty() ? nullptr : owned.resolutions.data();
    slot.priv.exposureTable = owned.exposures.empty() ? nullptr : owned.exposures.data();
    completeModel(slot, f);
}

// The caller holds the mutex. A match needs the same key, the same f and an equal source model;
// the source is compared as it was passed in, before fillRuntime clamped anything.
const ModelEntry* ModelRegistry::findRuntimeLocked(const RuntimeModel& model, uint8_t f,
                                                   const std::string& key) const
{
    const size_t used = used_.load(std::memory_order_relaxed);
    for (size_t i = staticCount_; i < used; ++i) {
        const OwnedStrings* o = owned_[i].get();
        if (slots_[i].factory == nullptr && o != nullptr && o->key == key && o->f == f && o->source == model)
            return &slots_[i];
    }
    return nullptr;
}

const ModelEntry* ModelRegistry::findRuntime(const RuntimeModel& model, uint8_t f) const
{
    // The name stands in for a missing key, and a model without a name is refused.
    const std::string& key = model.key.empty() ? model.name : model.key;
    if (model.name.empty() || key.empty())
        return nullptr;
    std::lock_guard lock(mutex_);
    return findRuntimeLocked(model, f, key);
}

// The flag in the result tells whether a new entry was made; a null entry means a nameless model
// or a full registry. Search and insertion share one lock, so two threads that register the same
// model end up with one entry.
ModelRegistry::Registration ModelRegistry::registerRuntime(const RuntimeModel& model, uint8_t f)
{
    const std::string& key = model.key.empty() ? model.name : model.key;
    if (model.name.empty() || key.empty())
        return {nullptr, false};

    std::lock_guard lock(mutex_);
    if (const ModelEntry* known = findRuntimeLocked(model, f, key))
        return {known, false};
    const size_t index = used_.load(std::memory_order_relaxed);
    if (index >= kModelSlots)
        return {nullptr, false};

    // The slot is not listed yet, so no reader can see it while it is filled.
    auto owned = std::make_unique<OwnedStrings>();
    ModelEntry& slot = slots_[index];
    fillRuntime(slot, *owned, model, key, f);
    baseBlockSize_[index] = slot.priv.usbBlockSize;
    // Moving the unique_ptr leaves the object where it is, so the pointers already in the slot
    // stay valid.
    owned_[index] = std::move(owned);
    publish(index);
    return {&slot, true};
}

// Builds an entry outside the slots, so it takes no place in the list and entry, findByName and
// findByProductId do not see it; entryOf does.
StandaloneModel ModelRegistry::standalone(const RuntimeModel& model, uint8_t f)
{
    const std::string& key = model.key.empty() ? model.name : model.key;
    if (model.name.empty() || key.empty())
        return nullptr;
    std::lock_guard lock(mutex_);
    // Cameras of one record share it while it is kept.
    for (const auto& r : standalone_) {
        if (r->owned.key == key && r->owned.f == f && r->owned.source == model)
            return StandaloneModel(r, &r->entry);
    }
    // Allocated before it is filled, so the entry's pointers refer to the strings' final address.
    auto record = std::make_shared<Standalone>();
    fillRuntime(record->entry, record->owned, model, key, f);
    standalone_.push_back(record);
    // The new record is held by both the list and the local pointer, so it does not count as idle
    // here.
    trimStandalone();
    return StandaloneModel(record, &record->entry);
}

void ModelRegistry::trimStandalone()
{
    // Only the registry holds a record nobody uses any more; the oldest of
    // those go once more than kStandaloneKept wait.
    size_t idle = 0;
    for (const auto& r : standalone_)
        idle += r.use_count() == 1 ? 1 : 0;
    // Records are appended at the end, so walking from the front drops the oldest idle ones first
    // and passes over those in use.
    for (auto it = standalone_.begin(); idle > kStandaloneKept && it != standalone_.end();) {
        if (it->use_count() == 1) {
            it = standalone_.erase(it);
            --idle;
        } else {
            ++it;
        }
    }
}

// Scales from the base size, not the current one, so calls do not build up: 200 followed by 50
// leaves half the original. At 100 the original sizes return and the result is false, the same as
// for a percentage out of range. Standalone records are not touched.
bool ModelRegistry::scaleUsbBlockSizes(uint32_t percent)
{
    if (percent < 10 || percent > 1000)
        return false;
    std::lock_guard lock(mutex_);
    const size_t n = size();
    for (size_t i = 0; i < n; ++i) {
        ModelEntry& e = slots_[i];
        if (e.priv.classText == nullptr || (e.v2.flags & kOwnEngineMask) != 0)
            continue;
        const uint32_t unit = (e.v2.flags & kUsb3) ? 1024 : 512;
        e.priv.usbBlockSize = scaledBlockSize(baseBlockSize_[i], percent, unit);
    }
    return percent != 100;
}

// Sets the factory on every static entry with this class text, so a USB 3 model and its USB 2 twin
// are bound together. Returns false when no entry matches.
bool ModelRegistry::bindFactory(std::string_view classText, ModelFactory factory)
{
    std::lock_guard lock(mutex_);
    bool found = false;
    for (size_t i = 0; i < staticCount_; ++i) {
        ModelEntry& e = slots_[i];
        if (e.priv.classText != nullptr && classText == e.priv.classText) {
            e.factory = factory;
            found = true;
        }
    }
    return found;
}

// The first call builds the registry; C++ makes other threads that arrive meanwhile wait until it
// is complete.
ModelRegistry& modelRegistry()
{
    // Never destroyed: the library's threads may still read it while the
    // process exits.
    static ModelRegistry& registry = *new ModelRegistry;
    return registry;
}

}  // namespace pharnox
