// A scripted stand-in for the camera library's exported interface, for
// tests of the plug-in's camera side: it exports the functions the plug-in
// binds, answers from one simulated camera whose model, settings and
// failures the test chooses, records every call as a text, and, while
// capture runs, delivers frames on a worker thread of its own as the
// library does (free running, or one per software trigger). As the library,
// it answers a one-shot white balance with the next frame it delivers, and
// tells the last start's event callback of every exposure or gain change,
// also once that capture has stopped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pharnox.h"

namespace pharnox::stub {

struct CameraScript {
    std::string id = "stub-camera";
    std::string serial = "STUB0001";
    PharnoxModelV2 model{};
    int32_t sensorWidth = 64;
    int32_t sensorHeight = 48;
    int maxBitDepth = 12;
    uint32_t exposureMin = 100;
    uint32_t exposureMax = 1000000;
};

// Back to one mono camera with software and external trigger and the
// settings a fresh camera has; forgets calls and failures. White balance is
// answered for colour models only.
void reset(const CameraScript& camera = {});
// The calls since the last reset or clearCalls, e.g. "Trigger(65535)",
// "put_Option(11,0)", "StartPushModeV4", "Stop".
std::vector<std::string> calls();
void clearCalls();
// Makes a call answer `result` instead: matched on its whole text
// ("put_Option(11,2)") or on its name ("StartPushModeV4").
void fail(const std::string& call, HRESULT result);
int32_t option(uint32_t code);
void setOption(uint32_t code, int32_t value);
bool capturing();
// Frames delivered since capture started.
uint32_t framesDelivered();
// Calls the event callback of the running capture on the caller's thread.
void raiseEvent(uint32_t code);
// Frames arrive 1 ms apart at most; 0 stops delivery (frames wait).
void setFramePeriodMs(int ms);
// While firing, external and mixed trigger modes get frames as if a
// hardware trigger came every frame period.
void setExternalTriggerFiring(bool firing);
// From now on frames come out `width` x `height`, whatever the settings.
void forceFrameSize(uint32_t width, uint32_t height);

}  // namespace pharnox::stub
