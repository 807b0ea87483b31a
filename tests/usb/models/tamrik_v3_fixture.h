// A TAMRIK V3 camera object built by its factory on a camera of the
// simulated bus, with virtual time so the open's polls and the models'
// pauses pass at once.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/frame_node.h"
#include "params/implcfg.h"
#include "platform/clock.h"
#include "sdk/model_registry.h"
#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "usb/impl_usb.h"
#include "usb/models/model_factories.h"
#include "usb/models/tamrik_v3.h"
#include "usb/usb_device_opener.h"

namespace pharnox::testing {

class TamrikV3Test : public sim::SimBusTest {
protected:
    TamrikV3Test()
    {
        createOpenDeviceTable();
        installDeviceOpener(openUsbDeviceForTable);
    }
    ~TamrikV3Test() override
    {
        if (handle_ != nullptr)
            handle_->close();
        installDeviceOpener({});
        destroyOpenDeviceTable();
    }

    // Attaches a camera ("TAMRIKCV3", "TAMRIKMV3@usb2", ...) and builds its
    // camera object through the model's factory.
    void open(const char* simModel)
    {
        camera_ = bus_.attach(simModel);
        ASSERT_NE(camera_, nullptr);
        entry_ = modelRegistry().findByProductId(camera_->productId());
        ASSERT_NE(entry_, nullptr);
        const std::string text = entry_->priv.classText;
        auto factory = text == "TAMRIKCV3" ? newTamrikCV3 : newTamrikMV3;
        handle_ = factory(camera_->path().c_str(), new Implcfg(ImplcfgOptions{}, nullptr), &entry_->v2);
        ASSERT_NE(handle_, nullptr);
        object_ = BaseImpl::fromHandle(handle_);
        device_ = static_cast<CTamrikV3*>(object_->cam());
        params_ = object_->params();
    }

    // Starts the sensor at a resolution and pixel format, as the capture
    // start does.
    HRESULT start(uint8_t resolution, uint8_t pixelFormat)
    {
        params_->pixelFormat_ = pixelFormat;
        params_->resolution_ = resolution;
        return object_->StartStream(resolution, 0);
    }

    // Board register writes as (register, value), in order.
    std::vector<std::pair<uint16_t, uint16_t>> boardWrites() const
    {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const auto& w : camera_->registerWrites()) {
            if (w.space == sim::RegisterWrite::Space::Board)
                out.emplace_back(w.reg, w.value);
        }
        return out;
    }
    // The last value written to a board register (-1: none).
    int32_t lastWrite(uint16_t reg) const
    {
        int32_t v = -1;
        for (const auto& [r, value] : boardWrites()) {
            if (r == reg)
                v = value;
        }
        return v;
    }

    // Reads one frame through the model's frame reader into a record sized
    // as the camera object sizes its buffers.
    int grab(std::vector<uint8_t>& buffer, FrontBuffer& node, uint32_t width, uint32_t height)
    {
        buffer.assign((size_t(width) * height + kFrameTrailerRoom) * 2, 0);
        node = FrontBuffer{};
        node.buffer = node.data = buffer.data();
        node.size = uint32_t(buffer.size());
        params_->InitFrameNode(&node);
        return params_->DevGrabFrame(&node, width, height, nullptr);
    }

    plat::FakeClock clock_;
    sim::VirtualCamera* camera_ = nullptr;
    const ModelEntry* entry_ = nullptr;
    ICam* handle_ = nullptr;
    BaseImpl* object_ = nullptr;
    CTamrikV3* device_ = nullptr;
    PlBase* params_ = nullptr;
};

inline constexpr uint8_t kRaw8 = 0;
inline constexpr uint8_t kRaw12 = 2;

}  // namespace pharnox::testing
