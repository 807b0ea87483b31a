// A remote camera's node map (read with the camera feature table), its
// identity texts and sensor size read through the camera's port, and the
// model record derived from the document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "genicam/tl_port.h"
#include "genicam/tl_xml.h"
#include "sdk/model_registry.h"

namespace pharnox {

struct TLIdentity {
    std::string cls;        // "ClsName"
    std::string model;      // "DeviceModelName"
    std::string fpga;       // "FPGAVersion", 12 digits shown as "1.2.12345678"
    std::string hardware;   // "HardwareVersion"
    std::string deviceid;   // "DeviceID"
    std::string userid;     // "DeviceUserID"
    std::string pdate;      // "ProductionDate"
};

// Immutable after construction; read concurrently without locks. The model
// record holds copies only, so a registry entry made from it outlives this
// object safely.
class TLCamXml : public TLXml {
public:
    static constexpr size_t kMaxBinningNames = 64;

    // Parses xml and, when that succeeded, reads the identity and sensor
    // size through readPort (only during construction). status(): 0 complete;
    // E_FAIL not parsed; E_NOTIMPL no "ClsName" (not one of our cameras);
    // E_INVALIDARG incomplete or unusable; else the sensor-size read's failure.
    TLCamXml(std::string_view xml, const TLPort& readPort);
    ~TLCamXml() override;

    const TLIdentity& identity() const { return identity_; }
    // What the model registry needs to register this camera's model.
    const RuntimeModel& model() const { return model_; }
    // Pixel-format codes in the order found, without duplicates.
    const std::vector<uint8_t>& formats() const { return formats_; }
    const std::vector<std::string>& binningNames() const { return binning_; }
    const std::vector<std::string>& binningModeNames() const { return binningMode_; }

    // Spacings of the camera's register arrays.
    uint32_t multiRoiInc() const { return multiRoiInc_; }
    uint32_t sequencerInc() const { return sequencerInc_; }
    uint32_t ioInc() const { return ioInc_; }
    uint32_t flashZoneInc() const { return flashZoneInc_; }

    // Capability bits of the features present in the document.
    uint64_t featurebits() const;
    // The low byte of each "Lane" entry's value.
    std::vector<uint8_t> lanes() const;
    // The number of user sets.
    uint32_t usersets() const;
    // The flash zone index of a zone type (0 sensor, 1 defect, 2 user,
    // 3 gold, 255 code), or -1.
    int flashzone(uint32_t type) const;
    // S_OK when [address, address + length) lies within the zone.
    HRESULT FlashCheckSize(uint32_t zone, uint32_t address, uint32_t length, const TLPort& readPort) const;
    // Erases size bytes at address within the zone.
    HRESULT flasherase(const TLPort& readPort, const TLPort& writePort, uint32_t zone, uint32_t address,
                       uint32_t size) const;

private:
    void init(const TLPort& readPort);
    bool initmodel();
    void rawflag(uint32_t depth);
    bool addPacked(uint32_t depth);
    void setBayer(char first, char second);
    void applyRanges();
    void readBinning();

    TLIdentity identity_;
    RuntimeModel model_;
    std::vector<uint8_t> formats_;
    std::vector<std::string> binning_;
    std::vector<std::string> binningMode_;
    uint32_t multiRoiInc_ = 64;
    uint32_t sequencerInc_ = 16;
    uint32_t ioInc_ = 4;
    uint32_t flashZoneInc_ = 4;
};

// The model registry's slot for the camera's model (found by its
// DeviceModelName, or added); null when the table is full (logged with tag).
const ModelV2* RegisterCameraModel(const TLCamXml& xml, const char* tag);

}  // namespace pharnox
