// The network camera object, its factory and the per-id entry points.
#include "netcam/impl_g.h"

#include <cstring>
#include <exception>
#include <string_view>

#include "netcam/gige_model.h"
#include "netcam/gmngr.h"
#include "netcam/wire/gctl.h"
#include "platform/udp_socket.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/model_registry.h"

namespace pharnox::net {

namespace {

// This is a flag index for modelFlag(), while the two below are parameter ids for put().
constexpr unsigned kFlagIspOnAtStart = 18;
constexpr uint32_t kParaIsp = 61;
constexpr uint32_t kParaPause = 8;

// Null stands for a null id, no manager or no such camera alike. The shared pointer keeps the
// camera alive while the caller works with it.
std::shared_ptr<GCam> findCamera(const char* camId)
{
    if (camId == nullptr || gigeManager() == nullptr)
        return nullptr;
    return gige_find(camId);
}

// The kind of an identity ("mac" or "ip") and its buffer: E_INVALIDARG for
// another kind or a length its record does not fit (exactly, or at least),
// E_POINTER for no buffer.
HRESULT identityArgs(const char* kind, int32_t length, const void* data, bool exact, bool* mac)
{
    // A null kind matches neither name and so ends in E_INVALIDARG.
    const std::string_view k = kind != nullptr ? kind : "";
    *mac = k == "mac";
    if (!*mac && k != "ip")
        return E_INVALIDARG;
    const int32_t need = *mac ? int32_t(sizeof(Mac)) : int32_t(kIpConfigSize);
    // Writes ask for the exact length and reads for a minimum: for "mac", a length of 7 is refused
    // when writing but accepted when reading.
    if (exact ? length != need : length < need)
        return E_INVALIDARG;
    // The buffer is tested last, so a wrong length together with a null buffer reports
    // E_INVALIDARG.
    return data != nullptr ? S_OK : E_POINTER;
}

// Empty or unparsable text gives 0, which the caller cannot tell from 0.0.0.0.
uint32_t hostAddress(const std::string& text)
{
    uint32_t addr = 0;
    return !text.empty() && plat::parseDotted(text, &addr) ? addr : 0;
}

}  // namespace

// Only a reference to the transport is kept, so it must outlive this object.
GPl::GPl(GImpl& transport, const ModelEntry* model, Implcfg* cfg) : PlBase(model, cfg), transport_(transport)
{
    setTransport(&transport);
}

void GPl::PutDefectData(const uint8_t* data, uint32_t length)
{
    transport_.putDefectData(data, length);
}

void GPl::SetPriority(int32_t priority)
{
    PlBase::SetPriority(priority);
    transport_.setpara(kOptPriority, priority);
}

void GPl::SetRealTime(int32_t mode)
{
    PlBase::SetRealTime(mode);
    // The transport hears of the mode only with the global setting on, and then gets 1 only for a
    // nonzero mode while the open flag is 0. Mode 2 with open flag 1 sends 0.
    if (dllCfg().PktfldrvRealtime)
        transport_.setpara(kOptRealTime, mode != 0 && transport_.GetOpenFlag() == 0 ? 1 : 0);
}

ImplG::ImplG(std::shared_ptr<GCam> cam, const ModelEntry* model, Implcfg* cfg)
    : BaseImpl(model, cfg), transport_(std::move(cam), model, cfg), params_(transport_, model, cfg)
{
    // The two parts refer to each other: params_ takes the transport in its constructor, so the
    // way back can be set only here, once both exist.
    transport_.attachParams(params_);
    setParts(&transport_, &params_, &transport_);
}

// Clearing the pause comes last, after the pipeline, trigger mode and ISP are set. Only the result
// of that last put is returned, and the open status passed in is not used.
HRESULT ImplG::StartStream(uint8_t resolution, HRESULT)
{
    params_.InitPipeLineStep1(resolution);
    transport_.bSetTriggerMode(transport_.GetOpenFlag());
    if (modelFlag(kFlagIspOnAtStart))
        transport_.put(kParaIsp, 1);
    return transport_.put(kParaPause, 0);
}

void ImplG::StopStream()
{
    // The transport may hold no camera, in which case there is nothing to stop.
    if (transport_.gcam() != nullptr)
        transport_.gcam()->stop();
}

ICam* new_gcam(const char* camId, const char* param, StoreOptionsFn options)
{
    static constexpr char kTag[] = "new_gcam";
    std::shared_ptr<GCam> cam = findCamera(camId);
    if (cam == nullptr || cam->model() == nullptr || options == nullptr)
        return nullptr;
    const GDescBody& body = cam->desc().body;
    // The model slot is taken now, at open, not at discovery: a camera
    // listed with a record of its own gets its registered slot here.
    const ModelV2* registered = gige_model(body);
    if (registered == nullptr)
        return nullptr;
    // The registered model is adopted before the store is built, because the options function
    // below is given cam->model().
    cam->adoptModel(registered);
    const ModelEntry* entry = modelRegistry().entryOf(registered);
    if (entry == nullptr)
        return nullptr;
    PHARNOX_TRACE("%s: sid = %s, oem = %s, model = %s", kTag, cam->sid().c_str(), body.oem.c_str(),
                  body.model.c_str());
    ImplG* object = nullptr;
    try {
        // The store goes to the camera object with its construction.
        auto store = std::make_unique<Implcfg>(options(*cam->model()), param != nullptr ? param : "");
        // Ownership of both store and camera moves to the new object. cam is empty afterwards, so
        // everything needed from it is read before this statement.
        object = new ImplG(std::move(cam), entry, store.release());
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: construct, %s", kTag, e.what());
        return nullptr;
    }
    object->FirstOpenGuarded(kTag);
    PHARNOX_TRACE("%s: h = %p", kTag, static_cast<void*>(object->handle()));
    return object->handle();
}

HRESULT gige_busy(const char* camId)
{
    const std::shared_ptr<GCam> cam = findCamera(camId);
    if (cam == nullptr)
        return E_INVALIDARG;
    return cam->getinfo("busy", 0, nullptr) != 0 ? kHrBusy : S_OK;
}

HRESULT gige_writeid(const char* camId, const char* kind, int32_t length, const void* data)
{
    bool mac = false;
    // The arguments are checked before the lookup, so a null buffer gives E_POINTER even when the
    // camera does not exist.
    if (const HRESULT hr = identityArgs(kind, length, data, true, &mac); hr != S_OK)
        return hr;
    const std::shared_ptr<GCam> cam = findCamera(camId);
    if (cam == nullptr)
        return E_INVALIDARG;
    return cam->putdata(mac ? kParaMacWrite : kParaIpConfig, static_cast<const uint8_t*>(data), size_t(length), 40);
}

// Answers from the description the camera object holds, without a getinfo or putdata call. A
// larger buffer is accepted, but only the 6 or 49 bytes of the record are written.
HRESULT gige_readid(const char* camId, const char* kind, int32_t length, void* out)
{
    bool mac = false;
    if (const HRESULT hr = identityArgs(kind, length, out, false, &mac); hr != S_OK)
        return hr;
    const std::shared_ptr<GCam> cam = findCamera(camId);
    if (cam == nullptr)
        return E_INVALIDARG;
    const GDesc& desc = cam->desc();
    if (mac) {
        std::memcpy(out, desc.head.mac.data(), desc.head.mac.size());
        // The byte count is returned as a positive HRESULT, which still counts as success; callers
        // should test for a negative value, not for S_OK.
        return HRESULT(desc.head.mac.size());
    }
    GIpConfig c;
    c.mode = desc.body.ipmode;
    // An address that is missing or does not parse goes into the record as 0 and does not make the
    // call fail.
    c.addr1 = hostAddress(desc.ip);
    c.addr2 = hostAddress(desc.addr2);
    c.addr3 = hostAddress(desc.addr3);
    const auto record = encodeIpConfig(c);
    std::memcpy(out, record.data(), record.size());
    return HRESULT(record.size());
}

}  // namespace pharnox::net
