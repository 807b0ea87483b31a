// The camera object of a network camera: BaseImpl, the network transport
// part and its parameter object, built in that order in one object whose
// ICam pointer is the handle; its factory, and the entry points that act on
// a network camera named by its id without opening it.
#pragma once

#include <memory>

#include "camera/base_impl.h"
#include "netcam/gimpl.h"
#include "params/implcfg.h"
#include "params/pl_base.h"

namespace pharnox::net {

// The parameter object of a network camera: what the camera itself takes
// (defect table copy, receive-thread priority, real-time mode) goes to the
// transport part.
class GPl final : public PlBase {
public:
    GPl(GImpl& transport, const ModelEntry* model, Implcfg* cfg);
    void PutDefectData(const uint8_t* data, uint32_t length) override;
    void SetPriority(int32_t priority) override;
    void SetRealTime(int32_t mode) override;

private:
    GImpl& transport_;
};

class ImplG final : public BaseImpl {
public:
    // cfg is owned from here on.
    ImplG(std::shared_ptr<GCam> cam, const ModelEntry* model, Implcfg* cfg);

    GImpl& transport() { return transport_; }
    GPl& params() { return params_; }

    HRESULT StartStream(uint8_t resolution, HRESULT openStatus) override;
    void StopStream() override;

private:
    // Order matters: the transport before the parameter object that points
    // at it.
    GImpl transport_;
    GPl params_;
};

// The options of a new camera's settings store, for its model.
using StoreOptionsFn = ImplcfgOptions (*)(const ModelV2& model);

// Builds and opens the camera object of the discovered camera camId names
// ("~", "ip:", "mac:", "sn:", "name:"). Null without a manager or such a
// camera; otherwise the object, whatever its open reported.
ICam* new_gcam(const char* camId, const char* param, StoreOptionsFn options);

// 0x800700AA while some session holds the camera, else 0; E_INVALIDARG for
// no such camera.
HRESULT gige_busy(const char* camId);
// Writes a camera's MAC ("mac", 6 bytes) or its IP configuration ("ip", the
// 49-byte record), whether or not it is open.
HRESULT gige_writeid(const char* camId, const char* kind, int32_t length, const void* data);
// Reads them: 6 or 49, the bytes written.
HRESULT gige_readid(const char* camId, const char* kind, int32_t length, void* out);

}  // namespace pharnox::net
