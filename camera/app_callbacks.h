// AppCallbacks: the application's callbacks of one camera object with their
// contexts, kept as one record. A start and the callback setters publish a
// new record; a delivery takes the record that is current and calls through
// it, so a callback is never paired with another start's context, whichever
// thread raises the event.
#pragma once

#include <cstdint>

#include "camera/frame_node.h"
#include "camera/icam.h"

namespace pharnox {

struct AppCallbacks {
    // Push mode: the data callbacks (at most one set by the exports) and
    // their context; the two that no export sets.
    DataCallbackV1 pushV1 = nullptr;
    DataCallbackV2 pushV2 = nullptr;
    DataCallbackV4 pushV4 = nullptr;
    FrameCallbackEx frameEx = nullptr;
    BufferCallback buffer = nullptr;
    void* userData = nullptr;
    // Events: the plain and extended callbacks (or the window-message
    // poster with its window and message) and their context.
    EventCallback event = nullptr;
    EventCallbackEx eventEx = nullptr;
    void* eventContext = nullptr;
    uint64_t hwnd = 0;
    uint32_t message = 0;
    // Changes the pipeline reports, and the raw frames before processing.
    ExpoCallback expo = nullptr;
    void* expoContext = nullptr;
    ChromeCallback chrome = nullptr;
    void* chromeContext = nullptr;
    TempTintCallback awbOnce = nullptr;
    void* awbOnceContext = nullptr;
    WbGainCallback awbInit = nullptr;
    void* awbInitContext = nullptr;
    BlackLevelCallback abbOnce = nullptr;
    void* abbOnceContext = nullptr;
    RawFrameCallback rawFrame = nullptr;
    void* rawFrameContext = nullptr;

    bool pushSet() const { return pushV1 != nullptr || pushV2 != nullptr || pushV4 != nullptr; }
    bool anyData() const { return pushSet() || frameEx != nullptr; }
    bool anyEvent() const { return event != nullptr || eventEx != nullptr; }
    // Pull mode: no data callback, and an event receiver.
    bool pullMode() const { return !anyData() && anyEvent(); }

    // Calls the data callback that is set (version 4, else 2, else 1), each
    // with the frame information in its own public form: info (null for the
    // empty call after a grab failure) becomes a copy of its first 104 or
    // 24 bytes; version 1 takes the header. False when none is set.
    bool deliver(const void* data, const FrameInfo* info, const BITMAPINFOHEADER* header, int32_t still) const;
};

}  // namespace pharnox
