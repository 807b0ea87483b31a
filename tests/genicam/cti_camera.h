// A GenTL camera object over the simulated producer: one producer copy under
// the file name of the class a test needs, one interface with one camera
// whose document is the camera fixture with the additions the camera
// object's features need, the manager started on it, and the object opened
// as the open path opens it. Records the producer's writes from a mark.
#pragma once

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "camera/base_impl.h"
#include "genicam/cti_impl.h"
#include "genicam/cti_mngr.h"
#include "params/implcfg.h"
#include "sim/gentl/gentl_docs.h"
#include "tests/genicam/gentl_env.h"
#include "tests/genicam/gentl_producers.h"

namespace pharnox::test {

// Registers of the features the fixture lacks, behind the fixture's own.
inline constexpr uint64_t kRoiEnable = 0x2304;
inline constexpr uint64_t kHMultiOffset = 0x2400;
inline constexpr uint64_t kHMultiWidth = 0x2404;
inline constexpr uint64_t kVMultiOffset = 0x2408;
inline constexpr uint64_t kVMultiHeight = 0x240C;
inline constexpr uint64_t kSeqExposure = 0x2500;
inline constexpr uint64_t kSeqGain = 0x2504;
inline constexpr uint64_t kTriggerDelay = 0x2600;
inline constexpr uint64_t kSoftwareTriggerDelay = 0x2700;
inline constexpr uint64_t kInputActivation = 0x2704;
inline constexpr uint64_t kFlashStatus = 0x2708;
// The fixture's frame-rate registers.
inline constexpr uint64_t kFrameRate = sim::kCamFrameRate;
inline constexpr uint64_t kMaxFrameRate = sim::kCamMaxFrameRate;
inline constexpr uint64_t kMinFrameRate = sim::kCamMinFrameRate;

inline constexpr char kCameraAdditions[] = R"(
  <Command Name="ROIEnable"><Address>0x2304</Address><CommandValue>1</CommandValue></Command>
  <Integer Name="HorizontalMultiROIOffset"><Address>0x2400</Address></Integer>
  <Integer Name="HorizontalMultiROIWidth"><Address>0x2404</Address></Integer>
  <Integer Name="VerticalMultiROIOffset"><Address>0x2408</Address></Integer>
  <Integer Name="VerticalMultiROIHeight"><Address>0x240C</Address></Integer>
  <Integer Name="SequencerExposureTime"><Address>0x2500</Address></Integer>
  <Integer Name="SequencerGain"><Address>0x2504</Address></Integer>
  <Integer Name="TriggerDelay"><Address>0x2600</Address></Integer>
  <Integer Name="SoftwareTriggerDelay"><Address>0x2700</Address></Integer>
  <Enumeration Name="InputActivation"><Address>0x2704</Address>
    <EnumEntry Name="Rising"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Falling"><Value>1</Value></EnumEntry>
  </Enumeration>
  <Integer Name="FlashStatus"><Address>0x2708</Address></Integer>
)";

// The camera fixture with the additions, then each (from, to) replacement.
inline std::string cameraDoc(const std::vector<std::pair<std::string, std::string>>& edits = {})
{
    std::ifstream in(std::string(PHARNOX_GENICAM_DATA) + "/pharnox_camera.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string doc = text.str();
    const std::string port = "  <Port Name=\"Device\" NameSpace";
    doc.insert(doc.find(port), kCameraAdditions);
    for (const auto& [from, to] : edits) {
        const size_t at = doc.find(from);
        if (at != std::string::npos)
            doc.replace(at, from.size(), to);
    }
    return doc;
}

inline ImplcfgOptions plainStore(const ModelV2& model)
{
    ImplcfgOptions o;
    o.modelName = model.name != nullptr ? model.name : "";
    return o;
}

inline uint32_t le32(const std::vector<uint8_t>& b)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data(), std::min<size_t>(b.size(), 4));
    return v;
}

struct CameraSetup {
    std::string producer = "coaxlink.cti";
    std::string tltype = "CXP";
    std::string xml = cameraDoc();
    // Models are registered once per name: a document that changes the
    // model record needs a name of its own.
    std::string model = "PX2600G";
    uint32_t width = 1920;
    uint32_t height = 1080;
};

class SimCamera {
public:
    // Installs the producer, adds the camera, lets pre poke its registers
    // and starts the manager; true once the camera is listed.
    template <typename Pre = void (*)(sim::GentlSim&)>
    bool start(const CameraSetup& setup, Pre pre = [](sim::GentlSim&) {})
    {
        path_ = dir_.install("full", setup.producer);
        producer_ = std::make_unique<Producer>(path_);
        sim().reset();
        sim().addInterface("if0", setup.tltype);
        sim::GentlDeviceSpec spec;
        spec.id = "d0";
        spec.model = setup.model;
        spec.serial = "SN1";
        spec.width = setup.width;
        spec.height = setup.height;
        spec.xml = setup.xml;
        sim().addDevice("if0", spec);
        pre(sim());
        const char* paths[] = {path_.c_str(), nullptr};
        return cticam_init(paths, {}) == S_OK && waitPasses(1) && cticam_find("^0^d0") != nullptr;
    }
    ~SimCamera()
    {
        for (ICam* h : opened_)
            h->close();
        resetCtiForTest();
    }

    // Opens as the open path does; the object is closed with the fixture
    // unless the test closes it.
    ICam* open(const char* id = "^0^d0")
    {
        ICam* h = NewCtiCam(id, "", plainStore);
        if (h != nullptr)
            opened_.push_back(h);
        return h;
    }
    void close(ICam* h)
    {
        std::erase(opened_, h);
        h->close();
    }
    static CtiImpl& part(ICam* h) { return static_cast<ImplCti*>(BaseImpl::fromHandle(h))->part(); }
    static HRESULT openStatus(ICam* h) { return BaseImpl::fromHandle(h)->openStatus(); }

    sim::GentlSim& sim() { return **producer_; }
    size_t mark() const { return (*producer_)->writes().size(); }
    // The writes of one port kind after a mark.
    std::vector<sim::GentlWrite> since(size_t mark, sim::GentlPortKind kind = sim::GentlPortKind::Remote) const
    {
        std::vector<sim::GentlWrite> out;
        const std::vector<sim::GentlWrite> all = (*producer_)->writes();
        for (size_t i = mark; i < all.size(); ++i)
            if (all[i].kind == kind)
                out.push_back(all[i]);
        return out;
    }
    void poke32(uint64_t address, uint32_t value)
    {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &value, 4);
        sim().poke(sim::GentlPortKind::Remote, "d0", address, b);
    }

private:
    ProducerDir dir_;
    std::string path_;
    std::unique_ptr<Producer> producer_;
    std::vector<ICam*> opened_;
};

}  // namespace pharnox::test
