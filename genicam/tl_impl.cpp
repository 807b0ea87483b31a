// The GenICam camera object's shared construction, reads and by-name
// access.
#include "genicam/tl_impl.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <thread>

#include "genicam/tl_register.h"

namespace pharnox {

// Sets up the shared base of a GenICam camera object, reports its image size, parks and resumes
// the receive thread, and answers by-name reads and writes. The constructor makes the object its
// own transport and takes the serial number from the node map when one is given. By-name calls
// work on their own access() result, whose references keep the node map alive until the call ends.
TLImpl::TLImpl(const ModelEntry* model, Implcfg* cfg, const TLCamXml* xml)
    : Cam(nullptr, model != nullptr ? &model->v2 : nullptr, cfg), PlBase(model, cfg)
{
    setCurrentMode(&resolution_);
    setTransport(this);
    if (xml != nullptr)
        setSerialNumber(xml->identity().deviceid);
}

TLImpl::~TLImpl() = default;

HRESULT TLImpl::copyText(void* out, int32_t size, const std::string& text)
{
    if (out == nullptr || size <= 0)
        return E_POINTER;
    // One byte is kept for the terminator: size 16 takes at most 15 characters, and size 1 gives
    // an empty string.
    const size_t n = std::min(text.size(), size_t(size) - 1);
    std::memcpy(out, text.data(), n);
    static_cast<char*>(out)[n] = '\0';
    return S_OK;
}

bool TLImpl::bInterruptGrab(bool enter, const ParkWatch* watch)
{
    static constexpr char kTag[] = "interrupt_grab";
    // The view's engine reference keeps the gate valid through the wait below, even if the stream
    // is stopped meanwhile.
    const StreamView v = streamView();
    if (!v.engine || v.gate == nullptr)
        return false;
    // Waiting for the receive thread to park on that very thread never ends.
    if (v.thread && v.thread->get_id() == std::this_thread::get_id()) {
        PHARNOX_TRACE("%s: ignore, wrong thread", kTag);
        return false;
    }
    if (enter) {
        PHARNOX_TRACE("%s: <--, enter", kTag);
        v.gate->Pause();
        if (!v.gate->WaitPaused(watch)) {
            // The stream's thread is inside the application, which may wait
            // for the caller: it goes on.
            v.gate->Resume();
            PHARNOX_TRACE("%s: -->, gave up, the stream's thread is in a callback", kTag);
            return false;
        }
        PHARNOX_TRACE("%s: -->, enter", kTag);
    } else {
        PHARNOX_TRACE("%s: leave", kTag);
        v.gate->Resume();
    }
    return true;
}

void TLImpl::imageSize(uint32_t* width, uint32_t* height)
{
    uint32_t w = binnedWidth(), h = binnedHeight();
    const CamRect& r = currentRoi();
    // Both sides switch to the region as soon as one is smaller: a 1920x540 region in a 1920x1080
    // binned frame gives 1920x540. An all-zero region counts as none set.
    if (roiSet(r) && (uint32_t(r.right - r.left) < w || uint32_t(r.bottom - r.top) < h)) {
        w = uint32_t(r.right - r.left);
        h = uint32_t(r.bottom - r.top);
    }
    *width = w;
    *height = h;
}

HRESULT TLImpl::QueryByName(const char* key, void* out, int32_t argument)
{
    if (key == nullptr)
        return E_POINTER;
    const std::string_view k(key);
    const std::shared_ptr<const TLCamXml> xml = access().remote;
    // The size the asking export documents, for a caller that gives none.
    auto sized = [argument](int32_t documented) { return argument > 0 ? argument : documented; };
    auto identity = [&](std::string TLIdentity::*field, int32_t documented) -> HRESULT {
        if (!xml)
            return E_UNEXPECTED;
        return copyText(out, sized(documented), xml->identity().*field);
    };
    if (k == "productiondate")
        return identity(&TLIdentity::pdate, 10);
    if (k == "revision")
        return S_OK;
    if (k == "hwversion")
        return identity(&TLIdentity::hardware, 16);
    if (k == "fpgaversion")
        return identity(&TLIdentity::fpga, 16);
    if (k == "oemid") {
        const TLAccess a = access();
        // Without a node map this key answers E_NOTIMPL, where the identity texts answer
        // E_UNEXPECTED.
        if (!a.remote || (a.remote->featurebits() & 0x80000) == 0)
            return E_NOTIMPL;
        return get_integral(a, "OemID", static_cast<uint32_t*>(out));
    }
    return E_NOTIMPL;
}

HRESULT TLImpl::PutByName(const char* key, const char* text, int32_t)
{
    // A null key is treated like an unknown one, unlike in QueryByName, which returns E_POINTER
    // for it.
    if (key == nullptr || std::strcmp(key, "name") != 0)
        return E_NOTIMPL;
    // Port and node map come from one access() result, and holding it keeps the raw map pointer
    // valid during the write.
    const TLAccess a = access();
    return TLWriteString(a.remoteWrite, a.remote.get(), text);
}

}  // namespace pharnox
