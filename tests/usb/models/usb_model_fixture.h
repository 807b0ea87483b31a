// A USB camera model's camera object built by the registry's factory on a
// camera of the simulated bus, with virtual time so the open's polls and the
// models' pauses pass at once, and helpers that read the board's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "camera/base_impl.h"
#include "camera/frame_node.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "platform/clock.h"
#include "sdk/model_registry.h"
#include "sdk/open_device_table.h"
#include "sim/usb/sim_fixture.h"
#include "usb/models/model_factories.h"
#include "usb/usb_device_opener.h"
#include "usb/usb_request.h"

namespace pharnox {

// Found by argument lookup from the tests.
inline bool operator==(const HwBulkRecord& a, const HwBulkRecord& b)
{
    return a.target == b.target && a.reg == b.reg && a.value == b.value;
}
inline void PrintTo(const HwBulkRecord& r, std::ostream* os)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "{0x%04x, 0x%04x, 0x%04x}", r.target, r.reg, r.value);
    *os << buf;
}

}  // namespace pharnox

namespace pharnox::testing {

class UsbModelTest : public sim::SimBusTest {
protected:
    UsbModelTest()
    {
        createOpenDeviceTable();
        installDeviceOpener(openUsbDeviceForTable);
        bindUsbModelFactories();
    }
    ~UsbModelTest() override
    {
        if (handle_ != nullptr)
            handle_->close();
        installDeviceOpener({});
        destroyOpenDeviceTable();
    }

    // Attaches a camera ("TAMRIKCV5", "TAMZELMV2@usb2", ...) and builds its
    // camera object through the registry's factory for its product id.
    void openCamera(const char* simModel)
    {
        camera_ = bus_.attach(simModel);
        ASSERT_NE(camera_, nullptr);
        buildCamera();
    }
    // Builds the camera object on camera_, attached (and prepared) before.
    void buildCamera()
    {
        entry_ = modelRegistry().findByProductId(camera_->productId());
        ASSERT_NE(entry_, nullptr);
        ASSERT_NE(entry_->factory, nullptr) << camera_->profile().modelText;
        handle_ = entry_->factory(camera_->path().c_str(), new Implcfg(ImplcfgOptions{}, nullptr), &entry_->v2);
        ASSERT_NE(handle_, nullptr);
        object_ = BaseImpl::fromHandle(handle_);
        params_ = object_->params();
    }
    template <typename T> T* model() const { return static_cast<T*>(object_->cam()); }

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
    // The records of every bulk request (0x22) since the log was cleared,
    // one list per request.
    std::vector<std::vector<HwBulkRecord>> bulkRequests() const
    {
        std::vector<std::vector<HwBulkRecord>> out;
        for (const auto& r : camera_->requests()) {
            if (r.setup.request != 0x22)
                continue;
            std::vector<HwBulkRecord> records(r.outData.size() / sizeof(HwBulkRecord));
            std::memcpy(records.data(), r.outData.data(), records.size() * sizeof(HwBulkRecord));
            out.push_back(std::move(records));
        }
        return out;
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
    PlBase* params_ = nullptr;
};

inline constexpr uint8_t kRaw8 = 0;
inline constexpr uint8_t kRaw12 = 2;

}  // namespace pharnox::testing
