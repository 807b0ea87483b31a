// TLCamXml construction: the identity texts and sensor size read through the
// camera's port, then the model record (tl_cam_model.cpp).
#include "genicam/tl_cam_xml.h"

#include "genicam/tl_register.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Twelve digits "VVWWxxxxxxxx" show as "V.W.xxxxxxxx": dots after the
// second and fourth digits, leading zeros of the first two fields dropped.
std::string fpgaText(std::string fpga)
{
    if (fpga.size() != 12)
        return fpga;
    fpga.insert(4, 1, '.');
    fpga.insert(2, 1, '.');
    if (fpga[3] == '0')
        fpga.erase(3, 1);
    if (fpga[0] == '0')
        fpga.erase(0, 1);
    return fpga;
}

}  // namespace

TLCamXml::TLCamXml(std::string_view xml, const TLPort& readPort) : TLXml(xml, TLCamFeatures())
{
    if (SUCCEEDED(status_))
        init(readPort);
}

TLCamXml::~TLCamXml() = default;

void TLCamXml::init(const TLPort& readPort)
{
    if (!hasNode("ClsName")) {
        status_ = E_NOTIMPL;
        PHARNOX_TRACE("%s: no cls", "init");
        return;
    }
    // A text whose read fails stays empty (TLReadString clears it); only the
    // model name and the sensor size are required.
    const std::pair<const char*, std::string*> texts[] = {
        {"FPGAVersion", &identity_.fpga},       {"DeviceModelName", &identity_.model},
        {"ClsName", &identity_.cls},            {"HardwareVersion", &identity_.hardware},
        {"DeviceID", &identity_.deviceid},      {"DeviceUserID", &identity_.userid},
        {"ProductionDate", &identity_.pdate},
    };
    for (const auto& [feature, text] : texts)
        TLReadString(readPort, this, feature, text);
    identity_.fpga = fpgaText(identity_.fpga);
    const TLIdentity& id = identity_;
    PHARNOX_TRACE("%s: model = %s(%s), fpga = %s, hardware = %s, deviceid = %s, userid = %s, pdate = %s", "init",
                  id.model.c_str(), id.cls.c_str(), id.fpga.c_str(), id.hardware.c_str(), id.deviceid.c_str(),
                  id.userid.c_str(), id.pdate.c_str());
    if (id.model.empty()) {
        status_ = E_INVALIDARG;
        return;
    }

    uint32_t width = 0, height = 0;
    status_ = TLReadIntegral(readPort, this, "SensorWidth", &width);
    if (FAILED(status_))
        return;
    status_ = TLReadIntegral(readPort, this, "SensorHeight", &height);
    if (FAILED(status_))
        return;
    PHARNOX_TRACE("%s: sensorwidth = %u, sensorheight = %u", "init", width, height);
    if (width == 0 || height == 0) {
        status_ = E_INVALIDARG;
        return;
    }
    if (!initmodel()) {
        status_ = E_INVALIDARG;
        return;
    }
    model_.resolutions.assign(1, ResolutionSource{width, height, 0, 1, 1});

    const TLNode* pixelWidth = findNode("PhysicalPixelWidth");
    const TLNode* pixelHeight = findNode("PhysicalPixelHeight");
    model_.pixelWidth = pixelWidth ? pixelWidth->real.value : 0;
    model_.pixelHeight = pixelHeight ? pixelHeight->real.value : model_.pixelWidth;

    const std::pair<const char*, uint32_t*> spacings[] = {
        {"MultiROIInc", &multiRoiInc_},
        {"SequencerInc", &sequencerInc_},
        {"IOInc", &ioInc_},
        {"FlashZoneInc", &flashZoneInc_},
    };
    for (const auto& [feature, spacing] : spacings)
        if (const TLNode* n = findNode(feature))
            *spacing = n->integer.value;

    PHARNOX_TRACE("%s: ok", "init");
    status_ = S_OK;
}

}  // namespace pharnox
