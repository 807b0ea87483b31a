// The factory record a camera carries: its defect-pixel lists per resolution
// mode (a bzip2 body), its serial number and an optional reserved-EEPROM
// descriptor; and the per-resolution lists built from it, including the
// copies shifted for cameras whose image processor moves the image.
//
// Record layout, little-endian, L = the first field:
//   0..3     u32 L, the length of the defect block (at least 9)
//   4        version '2'
//   5..8     u32 unpacked length U of the defect body
//   9..L-1   bzip2 stream of the body
//   L..L+31  serial number, NUL-terminated
//   L+32..   "EEPROM", u32 reserved length, u32 reserved address, two zero bytes
//
// Thread-compatible: the parameter object that owns the map serialises calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pipeline/defect_cache.h"
#include "sdk/model_registry.h"

namespace pharnox {

struct DefectList {
    uint16_t index = 0;      // defect-list index
    uint16_t modeIndex = 0;  // resolution mode the list belongs to
    int32_t count = 0;
    uint8_t valid = 0;  // set in adjusted copies
    std::vector<DefectEntry> entries;
};

inline constexpr uint32_t kDefectListSlots = 32;

// What the map needs of the camera's model.
struct DefectGeometry {
    struct Size {
        uint32_t width = 0;
        uint32_t height = 0;
    };
    uint32_t listCount = 0;     // resolution modes with their own list
    uint32_t previewCount = 0;  // preview resolutions
    bool binSkip = false;       // bin/skip modes: 2 * previewCount - 1 lists
    bool ownEngine = false;     // transport with its own receive engine (network, PCIe, GenTL)
    std::array<Size, kMaxResolutions> resolutions{};
};

class DefectMap {
public:
    struct Hooks {
        // A reserved EEPROM area of non-zero length was announced.
        std::function<void(uint32_t length, uint32_t address)> reservedEeprom;
        // The lists were freed; whatever was derived from them must go too.
        std::function<void()> cleared;
    };

    explicit DefectMap(const DefectGeometry& geometry, Hooks hooks = {});

    // Parses a record of eepromlength bytes read from the device. False, with
    // no lists left, for any format error; the serial number and reserved
    // area found before the body failed stay.
    bool OnReadDefect(const uint8_t* image, uint32_t eepromlength);
    // The defect block from its version byte; length is L.
    bool OnReadDefectV2(const uint8_t* version, uint32_t length, uint32_t eepromlength);
    // Parses one list of a body of the given version ('2', '3', '4') from
    // available bytes. Returns the bytes consumed, or -1.
    static int32_t ParseDefectList(DefectList& list, const uint8_t* bytes, uint32_t available, char version);

    // Frees every list and adjusted copy and clears the map-read flag.
    void DefectClear();
    // Builds the adjusted copy of resolution r's list once, shifted by the
    // offsets in the camera's ISP item list and clamped to the resolution.
    void AdjustDefectList(uint32_t resolution, std::span<const uint16_t> ispItems, bool skip);

    // The defect-list index of resolution r.
    uint32_t listIndex(uint32_t resolution, bool skip) const;
    const DefectList& list(uint32_t index) const { return lists_[index % kDefectListSlots]; }
    const DefectList& adjusted(uint32_t index) const { return adjusted_[index % kDefectListSlots]; }

    // The serial number (NUL-terminated) and its length, 0 when none was valid.
    const char* serialNumber() const { return sn_.data(); }
    int serialLength() const { return snLength_; }

    bool mapRead() const { return mapRead_; }
    void setMapRead() { mapRead_ = true; }

private:
    void logLists() const;

    DefectGeometry geometry_;
    Hooks hooks_;
    std::array<DefectList, kDefectListSlots> lists_;
    std::array<DefectList, kDefectListSlots> adjusted_;
    std::array<char, 32> sn_{};
    int snLength_ = 0;
    bool mapRead_ = false;
};

}  // namespace pharnox
