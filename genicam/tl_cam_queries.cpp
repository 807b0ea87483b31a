// The small queries the GenICam camera objects make of a camera's node map:
// capability bits, lanes, user sets and flash zones.
#include "genicam/tl_cam_xml.h"

#include "genicam/tl_register.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Answers questions about a camera from its node map by feature name, and drives the flash
// registers. featurebits(), lanes(), usersets() and flashzone() look only at the parsed document,
// while FlashCheckSize() and flasherase() go to the camera through the ports passed in.
// flashzone() turns a zone type into the index that selects a zone's registers, spaced
// flashZoneInc_ apart. FlashCheckSize() tests a range against the zone's size; flasherase() sends
// address and size as given.
struct FeatureBit {
    const char* feature;
    unsigned bit;
};

// The numbers are positions in the result of featurebits(), so moving one changes what callers
// read. Bit 33 is not here because it needs two features at once.
constexpr FeatureBit kFeatureBits[] = {
    {"SoftwareTriggerAlwaysEnable", 1}, {"Sharpen", 3},          {"TailLight", 4},
    {"DenoiseLevel", 5},                {"AntiShutter", 8},      {"GlobalReset", 10},
    {"LowPower", 12},                   {"ReadoutMode", 13},     {"FPNCEnable", 15},
    {"DPCEnable", 16},                  {"ExpoActiveMode", 18},  {"OemID", 19},
    {"CDS", 20},                        {"ResetSeqTimestamp", 23}, {"MechanicalShutter", 25},
    {"Uptime", 26},                     {"BitRange", 27},        {"SequencerMode", 28},
    {"UARTEnable", 29},                 {"BlacklevelAutoadjust", 32}, {"AEMode", 34},
};

struct ZoneName {
    uint32_t type;
    const char* entry;
};

constexpr ZoneName kZones[] = {{0, "Sensor"}, {1, "Defect"}, {2, "User"}, {3, "Gold"}, {255, "Code"}};

}  // namespace

uint64_t TLCamXml::featurebits() const
{
    uint64_t bits = 0;
    for (const FeatureBit& f : kFeatureBits)
        if (hasNode(f.feature))
            bits |= 1ull << f.bit;
    if (hasNode("DynamicDefectT1") && hasNode("DynamicDefectT2"))
        bits |= 1ull << 33;
    return bits;
}

std::vector<uint8_t> TLCamXml::lanes() const
{
    std::vector<uint8_t> out;
    if (const TLNode* lane = findNode("Lane"))
        for (const TLEnumEntry& e : lane->enumeration.entries)
            out.push_back(static_cast<uint8_t>(e.value));
    return out;
}

uint32_t TLCamXml::usersets() const
{
    const TLNode* selector = findNode("UserSetSelector");
    return selector ? static_cast<uint32_t>(selector->enumeration.entries.size()) : 0;
}

int TLCamXml::flashzone(uint32_t type) const
{
    const TLNode* selector = findNode("FlashZoneSelector");
    for (const ZoneName& z : kZones) {
        // Testing the selector here sends a missing node down the same path as an unknown type:
        // trace and -1.
        if (z.type != type || !selector)
            continue;
        for (const TLEnumEntry& e : selector->enumeration.entries)
            if (e.name == z.entry)
                return static_cast<int>(e.value);
    }
    PHARNOX_TRACE("%s: bad zone, %u", "FlashZone", type);
    return -1;
}

HRESULT TLCamXml::FlashCheckSize(uint32_t zone, uint32_t address, uint32_t length, const TLPort& readPort) const
{
    uint32_t size = 0;
    // The zone is widened before multiplying so that the offset cannot wrap at 32 bits; zone 2
    // with spacing 4 gives 8.
    const HRESULT hr = TLReadIntegral(readPort, this, "FlashZoneSize", &size, uint64_t(zone) * flashZoneInc_);
    if (FAILED(hr))
        return hr;
    // A size that is negative as a signed number is the device's failure code.
    if (static_cast<int32_t>(size) < 0)
        return static_cast<HRESULT>(size);
    // With size 4096 and address 4000, length 96 passes and 97 fails. The sum is 64-bit so it
    // cannot wrap, and an address equal to size is refused even for length 0.
    if (address < size && length <= size && uint64_t(address) + length <= size)
        return S_OK;
    PHARNOX_TRACE("%s: invalidarg, size = %d, addr = %u, len = %u", "FlashCheckSize", static_cast<int>(size),
                  address, length);
    return E_INVALIDARG;
}

HRESULT TLCamXml::flasherase(const TLPort& readPort, const TLPort& writePort, uint32_t zone, uint32_t address,
                             uint32_t size) const
{
    uint32_t zoneAddress = 0;
    HRESULT hr = TLReadIntegral(readPort, this, "FlashZoneAddress", &zoneAddress, uint64_t(zone) * flashZoneInc_);
    if (FAILED(hr))
        return hr;
    // The camera takes an address counted from the start of flash, so the zone's start is added.
    hr = TLWriteIntegral<uint32_t>(writePort, this, "FlashEraseAddress", address + zoneAddress);
    if (FAILED(hr))
        return hr;
    hr = TLWriteIntegral<uint32_t>(writePort, this, "FlashEraseSize", size);
    if (FAILED(hr))
        return hr;
    // Comes last, after both registers were written; an earlier failure returns first, so no erase
    // starts with a stale address or size.
    return TLWriteCommand(writePort, this, "FlashErase");
}

}  // namespace pharnox
