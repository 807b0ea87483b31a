// The model registry: one descriptor per camera and accessory model the
// library can open (public record, private limits and defaults, USB product
// ids, factory), in a fixed table of 2048 slots. The USB models and
// accessories are present from the first use; network, GenTL and PCIe
// cameras append a descriptor for each new model at run time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pharnox.h"

namespace pharnox {

class ICam;
class Implcfg;

using ModelV2 = PharnoxModelV2;
using ModelV1 = PharnoxModelV1;
using Resolution = PharnoxResolution;

inline constexpr size_t kModelSlots = 2048;
inline constexpr size_t kMaxResolutions = PHARNOX_MAX_RESOLUTIONS;

// Accessories (filter wheel, auto-focuser, LED light source / updater).
inline constexpr uint64_t kAccessoryMask = 0x0006100000000000ull;
inline constexpr uint64_t kNetworkMask = 0x0001E00000000000ull;        // bits 45-48
inline constexpr uint64_t kFrameGrabberMask = 0x0018000000000000ull;   // bits 51-52
// Transports with their own receive engine; USB models have none of these
// bits and none of the accessory bits.
inline constexpr uint64_t kOwnEngineMask = kNetworkMask | kFrameGrabberMask;

// Bytes of room for a statistics trailer behind a raw frame.
inline constexpr uint32_t kFrameTrailerRoom = 8192;
inline constexpr uint32_t kUsb3BlockSize = 0x80000;
inline constexpr uint32_t kUsb2BlockSize = 0x40000;

// Builds the camera object of a model: (camera id, the camera's settings
// store, the model's public record) -> its ICam interface, or null.
using ModelFactory = ICam* (*)(const char* camId, Implcfg* cfg, const ModelV2* model);

// One preview resolution as the model describes it.
struct ResolutionSource {
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;   // what get_ResFrameRate reports; 0 reads as 25
    uint32_t ratioNum;    // what get_ResolutionRatio reports
    uint32_t ratioDen;
    bool operator==(const ResolutionSource&) const = default;
};

// Exposure limits of one preview resolution, microseconds.
struct ExposureLimits {
    uint32_t min;
    uint32_t max;
    uint32_t def;
    bool operator==(const ExposureLimits&) const = default;
};

// Per-model limits and defaults the camera object and its parameter object
// start from. The initialisers are the defaults of a model that does not say
// otherwise; "derived" fields are filled when the descriptor is completed.
struct ModelPrivate {
    uint16_t productIds[3] = {0, 0, 0};      // 0 = none
    const char* classText = nullptr;
    const ResolutionSource* resolutionSource = nullptr;  // previewCount records
    const ExposureLimits* exposureTable = nullptr;        // null: expoMin/Max/Def apply
    uint32_t resolutionModeCount = 0;        // derived
    uint32_t maxWidth = 0;                   // derived
    uint32_t maxHeight = 0;                  // derived
    uint32_t frameBufferSize = 0;            // derived
    uint32_t usbBlockSize = 0;               // derived
    uint32_t aeStep = 3;
    uint32_t lowPowerTime = 0;
    uint8_t defResolution = 0;
    uint8_t defPixelFormat = 0;
    uint8_t bayerPhase = 4;
    uint8_t softwareLut = 0;
    uint8_t defLowNoise = 0;
    uint8_t defHighFullwell = 0;
    uint8_t defLowPower = 0;
    uint8_t defTec = 0;
    uint8_t defSkip = 0;
    uint8_t defBlackLevelAuto = 1;
    uint8_t fanOffAtClose = 1;
    uint8_t lutContrastMode = 0;
    int8_t zeroOffset = 0;
    uint8_t usbReadCount = 1;
    uint8_t ispLutDepth = 0;                 // 0 = the maximum bit depth
    uint8_t maxBitDepth = 0;                 // derived
    uint8_t defDenoise = 0;
    uint8_t denoiseScale = 100;
    uint8_t antiBloomingMax = 0;
    uint8_t defAntiBlooming = 0;
    uint8_t defConversionGain = 0;
    uint8_t defSpeed = 0;
    uint8_t defAntiShutter = 0;
    uint8_t defReadoutMode = 0;
    uint8_t defTriggerCancelMode = 0;
    uint8_t defCds = 0;
    uint8_t maxCds = 15;
    uint8_t defLane = 0;
    uint16_t multiRoiCount = 0;
    uint16_t defSharpening = 0;
    uint16_t sharpeningScale = 500;
    uint16_t defFanSpeed = 0;
    uint16_t tecVoltageMax = 0;
    uint16_t defHdrK = 1;
    uint16_t defHdrB = 0;
    uint16_t defHdrThreshold = 0;
    uint16_t defBlackLevel = 0;              // 8-bit units
    uint16_t voltageBiasMin = 0;
    uint16_t voltageBiasMax = 0;             // 0 = no voltage bias
    uint16_t voltageBiasDef = 0;
    int32_t tecTargetDef = 100;              // tenths of a degree Celsius
    int32_t tecTargetMin = -500;
    int32_t tecTargetMax = 400;
    uint32_t tecVoltageRange = 0;            // low half minimum, high half maximum
    double colorMatrix[9] = {};              // row-major
    int32_t wbGain[3] = {0, 0, 0};           // 256 = 1.0
    uint16_t gainMin = 100;                  // percent
    uint16_t gainMax = 5000;
    uint16_t gainDef = 100;
    uint16_t lightSourceMax = 0;
    uint16_t heatMax = 0;
    uint16_t heatDef = 0;
    uint32_t expoMin = 0;                    // microseconds
    uint32_t expoMax = 0;
    uint32_t expoDef = 0;
    uint16_t triggerSyncFactor = 102;        // sync trigger time-out: expo * factor / 100 + addend
    uint16_t triggerSyncAddend = 4000;
    uint16_t triggerTimeout3 = 8000;
    // Run-time models only: the text they are found under (a network
    // camera's model code, a GenICam camera's DeviceModelName).
    const char* modelKey = nullptr;
    uint8_t defCurve = 0;
    uint8_t defCapability53 = 0;
    // Values a network camera reports for its model and that only its own
    // transport reads back.
    uint32_t deviceValues[3] = {};
    uint16_t deviceWords[3] = {};
    uint8_t deviceBlock[72] = {};

    bool operator==(const ModelPrivate&) const = default;
};

// One slot of the table.
struct ModelEntry {
    ModelFactory factory = nullptr;   // null for models registered at run time
    ModelV2 v2 = {};
    ModelPrivate priv;
    ModelV1 v1 = {};
};

// What a network, GenTL or PCIe transport knows of a model it meets.
struct RuntimeModel {
    std::string name;
    std::string key;                             // found under this; empty: name
    std::string classText;                       // empty: none
    uint64_t flags = 0;
    uint32_t maxSpeed = 0;
    uint32_t previewCount = 0;                   // at most 16 are kept
    uint32_t stillCount = 0;
    uint32_t maxFanSpeed = 0;
    uint32_t ioLineCount = 0;
    float pixelWidth = 0;
    float pixelHeight = 0;
    std::vector<ResolutionSource> resolutions;   // the preview resolutions
    std::vector<ExposureLimits> exposures;       // empty: priv's single limits
    // Private values the transport knows; its pointers and derived fields
    // are set by the registry.
    ModelPrivate priv;

    bool operator==(const RuntimeModel&) const = default;
};

// A model record kept outside the table: what a camera whose model is not
// registered yet is listed with. Filled and completed as a table slot would
// be; owns its texts and tables.
using StandaloneModel = std::shared_ptr<const ModelEntry>;

// Whether a USB vendor id (with its product id) belongs to the library's
// devices: 0x0547 and 0x16D0 with any product, 0x04B4 only with 0x00E1.
bool usbVendorAccepted(uint16_t vid, uint16_t pid);

// `UsbBlockSize` scaling of one block size: percent of base rounded up to a
// multiple of unit; base itself when the result is below one unit.
uint32_t scaledBlockSize(uint32_t base, uint32_t percent, uint32_t unit);

// Completes a descriptor whose public record, product ids, resolution source
// and counts are set: resolution list, derived sizes and depth, implied flag
// bits, resolution-mode count and the legacy record. f non-zero forces a
// maximum bit depth of 16 and leaves the HDR conversion-gain bit alone.
void completeModel(ModelEntry& entry, uint8_t f);

// Thread-safe. Readers take no lock: a slot becomes visible only after it is
// completely filled, and a visible slot never changes again except through
// the start-up adjustments (scaleUsbBlockSizes, bindFactory), which run
// before any camera is opened.
class ModelRegistry {
public:
    // Registers the static descriptors in their fixed order.
    ModelRegistry();
    ~ModelRegistry();
    ModelRegistry(const ModelRegistry&) = delete;
    ModelRegistry& operator=(const ModelRegistry&) = delete;

    // kModelSlots + 1 pointers: the used slots' public records, then null.
    const ModelV2* const* list() const { return list_; }
    size_t size() const { return used_.load(std::memory_order_acquire); }
    // The slot at index, or null when it is not in use.
    const ModelEntry* entry(size_t index) const;

    // First slot in table order listing pid; null for 0 or no match.
    const ModelEntry* findByProductId(uint16_t pid) const;
    const ModelEntry* findByName(std::string_view name) const;
    // The slot holding this public record (from a device record), or null.
    const ModelEntry* entryOf(const ModelV2* model) const;

    struct Registration {
        const ModelEntry* entry;   // null when every slot is taken
        bool created;              // false: the model was already registered
    };
    // Run-time registration: the run-time slot registered under the same key
    // (model.key, or model.name when the key is empty) from the same record
    // (model and f), else a new slot filled from model and completed with f.
    // A completed slot never changes: a camera that reports other values
    // under a registered key gets a slot of its own, so one device cannot
    // impose its values on another of the same model. A built-in slot (a
    // USB model, opened through its factory) is never handed out, whatever
    // its name.
    Registration registerRuntime(const RuntimeModel& model, uint8_t f);
    // The run-time slot registerRuntime would hand out without taking one:
    // null when none holds this record.
    const ModelEntry* findRuntime(const RuntimeModel& model, uint8_t f) const;
    // A record filled and completed as registerRuntime would fill a slot,
    // kept outside the table (one per record while it is kept); null for a
    // model without name or key. The
    // registry keeps every such record while anyone holds it, and after
    // that until kStandaloneKept newer ones were let go, so that a pointer
    // from an enumeration outlives the camera it described; entryOf finds
    // them meanwhile.
    StandaloneModel standalone(const RuntimeModel& model, uint8_t f);
    static constexpr size_t kStandaloneKept = 4096;

    // Applies the `UsbBlockSize` percentage to every USB model (slots with a
    // class text and no own-engine transport bit), always from the block
    // size the model was registered with: a later percentage replaces an
    // earlier one instead of compounding it, and 100 restores the model's
    // own size. Outside 10..1000 nothing changes. Returns true when the
    // percentage scaled the sizes (in range and not 100). Start-up only.
    bool scaleUsbBlockSizes(uint32_t percent);
    // Sets the factory of every static descriptor with this class text (a
    // USB 3 model and its USB 2 twin); false when none has it.
    bool bindFactory(std::string_view classText, ModelFactory factory);

private:
    struct OwnedStrings;

    ModelEntry& takeSlot();   // caller holds mutex_
    void publish(size_t index);
    static void fillRuntime(ModelEntry& slot, OwnedStrings& owned, const RuntimeModel& model, const std::string& key,
                            uint8_t f);
    const ModelEntry* findRuntimeLocked(const RuntimeModel& model, uint8_t f, const std::string& key) const;
    // Frees the standalone records nobody holds beyond the newest
    // kStandaloneKept let go; caller holds mutex_.
    void trimStandalone();

    mutable std::mutex mutex_;   // serialises writers; readers go by list_ and used_
    std::unique_ptr<ModelEntry[]> slots_;
    // Written once per slot (release), after the slot is filled.
    const ModelV2* list_[kModelSlots + 1] = {};
    std::atomic<size_t> used_{0};
    size_t staticCount_ = 0;   // slots taken by the constructor
    // Guarded by mutex_: the block size each slot was registered with.
    std::unique_ptr<uint32_t[]> baseBlockSize_;
    // Guarded by mutex_ for writing: storage of run-time descriptors' texts
    // and tables (static descriptors point at constant data).
    std::unique_ptr<std::unique_ptr<OwnedStrings>[]> owned_;
    // Guarded by mutex_: the standalone records, oldest first.
    struct Standalone;
    std::vector<std::shared_ptr<Standalone>> standalone_;
};

// The process-wide registry, filled on first use.
ModelRegistry& modelRegistry();

}  // namespace pharnox
