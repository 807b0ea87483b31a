// PlBase: preparing a free frame record for the next read.
#include <cstring>

#include "params/pl_base.h"

namespace pharnox {

namespace {

// Full-frame size along one axis after the transport's binning: the binned
// size the transport reports, or the resolution's own size without one.
bool coversFrame(const uint32_t r[4], uint32_t w, uint32_t h)
{
    if (r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0)
        return true;
    return r[2] - r[0] >= w && r[3] - r[1] >= h;
}

void copyRect(uint32_t out[4], const CamRect& in)
{
    out[0] = uint32_t(in.left);
    out[1] = uint32_t(in.top);
    out[2] = uint32_t(in.right);
    out[3] = uint32_t(in.bottom);
}

}  // namespace

void PlBase::InitFrameNode(FrontBuffer* node)
{
    if (node == nullptr)
        return;
    node->data = node->buffer;
    node->stillMarker = 0;
    node->trailer = 0;
    uint32_t w = 0, h = 0;
    if (cam_ != nullptr) {
        const uint8_t binning = cam_->binning();
        node->binFactor = binning & 0x0F;
        node->binMethod = binning & 0xF0;
        copyRect(node->roi, cam_->requestedRoi());
        copyRect(node->window, cam_->currentRoi());
        // A region changed while capture runs reaches the device between
        // two frames (own-engine transports write their own).
        if (!ownEngine() && cam_->takeRoiChanged()) {
            const SettingsLock lock(*this);
            cam_->bWriteRoi(cam_->currentRoi());
        }
        w = cam_->binnedWidth();
        h = cam_->binnedHeight();
    } else {
        node->binFactor = 1;
        node->binMethod = 0;
        std::memset(node->roi, 0, sizeof(node->roi));
        std::memset(node->window, 0, sizeof(node->window));
    }
    node->crop = coversFrame(node->roi, w, h) ? 0 : 1;
    node->windowed = node->crop != 0 && !coversFrame(node->window, w, h) ? 1 : 0;
    node->pixelFormat = pixelFormat_;
    node->info = FrameInfo{};
}

}  // namespace pharnox
