// The USB composite object over a model class of the test's own: the
// handle, the order of its parts, the parameter object's USB operations
// and the close path.
#include "usb/impl_usb.h"

#include <gtest/gtest.h>

#include "params/implcfg.h"

namespace pharnox {
namespace {

struct Calls {
    int open = 0, grab = 0, isp = 0, hz = 0, start = 0, stop = 0;
    const PlBase* params = nullptr;
};
Calls gCalls;

// A model class as the USB models supply them, recording what reaches it.
class FakeModel : public CUsb {
public:
    FakeModel(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
        : CUsb(currentMode, 1, &model->v2, cfg, path)
    {
    }

    HRESULT OpenUSB(PlBase& params)
    {
        ++gCalls.open;
        gCalls.params = &params;
        return 0x8007001F;
    }
    int DevGrabFrame(PlBase&, FrontBuffer* node, uint32_t, uint32_t, plat::Event*)
    {
        ++gCalls.grab;
        return node != nullptr ? 1 : 0;
    }
    void IspEnWBMatrix(PlBase&) { ++gCalls.isp; }
    void RestoreHZ(PlBase&, uint8_t) { ++gCalls.hz; }
    HRESULT StartStream(PlBase&, uint8_t, HRESULT)
    {
        ++gCalls.start;
        return 0;
    }
    void StopStream(PlBase&) { ++gCalls.stop; }
    uint8_t GetUsbFlag() override { return flag; }

    uint8_t flag = 0;
};

TEST(ImplUsb, CompositeWiresItsPartsAndHandsTheUsbOperationsToTheModel)
{
    gCalls = Calls{};
    ModelEntry model;
    static const char* const kName = "USBFAKE";
    model.v2.name = kName;
    model.v2.flags = 1ull << 31;
    model.v2.preview = 1;
    model.v2.res[0] = {32, 16};

    auto* camera = new ImplUsb<FakeModel>(&model, new Implcfg(ImplcfgOptions{}, nullptr), "/dev/fake-usb");
    ICam* h = camera->handle();
    EXPECT_EQ(static_cast<void*>(h), static_cast<void*>(camera));

    PlUsb<FakeModel>& params = camera->usbParams();
    EXPECT_EQ(camera->params(), &params);
    EXPECT_EQ(params.transport(), &camera->device());
    EXPECT_EQ(camera->cam(), &camera->device());
    // The device's current-mode record is the parameter object's resolution.
    EXPECT_EQ(camera->device().currentMode(), &params.resolution_);
    params.resolution_ = 0;
    EXPECT_EQ(camera->device().binnedWidth(), 32u);

    PlBase& base = params;
    EXPECT_EQ(base.OpenUSB(), HRESULT(0x8007001F));
    EXPECT_EQ(gCalls.params, &base);
    FrontBuffer node{};
    EXPECT_EQ(base.DevGrabFrame(&node, 32, 16, nullptr), 1);
    base.IspEnWBMatrix();
    base.RestoreHZ(1);
    EXPECT_FALSE(base.Is2630());
    camera->device().flag = 1;
    EXPECT_TRUE(base.Is2630());
    EXPECT_EQ(camera->StartStream(0, 0), 0);
    camera->StopStream();
    EXPECT_EQ(gCalls.open, 1);
    EXPECT_EQ(gCalls.grab, 1);
    EXPECT_EQ(gCalls.isp, 1);
    EXPECT_EQ(gCalls.hz, 1);
    EXPECT_EQ(gCalls.start, 1);
    EXPECT_EQ(gCalls.stop, 1);

    h->close();  // the device was never opened: nothing to give back
}

}  // namespace
}  // namespace pharnox
