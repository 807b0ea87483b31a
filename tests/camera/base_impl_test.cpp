// The camera object: interface look-up, the constant reference count,
// close on cameras and accessories, the small operations with bodies of
// their own, and the callables handed to own-engine transports (with the
// trigger credits they spend for a camera without a trigger of its own).
#include "camera/base_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/fake_transport.h"
#include "params/implcfg.h"
#include "params/pl_base.h"

namespace pharnox {
namespace {

using test::FakeTransport;

// TestCamera joins a fake transport and a real parameter object into a camera, and its overrides
// append what close() does to this log. The log is global because the camera is gone by the time a
// test reads it, and each test that checks it clears it first. The fixture creates a camera for
// each of its tests and closes it unless the test has done so. The last test drives the engine
// callables through one pool of frame records, each step starting from the counts the step before
// left.
std::vector<std::string> gCloseLog;

// The flags decide what the object is: the tests pass bit 31 for a camera and bit 44 for an
// accessory.
ModelEntry cameraModel(uint64_t flags)
{
    ModelEntry e;
    static const char* const kName = "OBJCAM";
    e.v2.name = kName;
    e.v2.flags = flags;
    e.v2.preview = 3;
    e.v2.still = 2;
    e.v2.maxspeed = 4;
    e.v2.res[0] = {64, 48};
    // One byte for each of the 64 x 48 pixels plus 8192 more, 11264 bytes in all.
    e.priv.frameBufferSize = 64 * 48 + 8192;
    return e;
}

// A concrete camera object over the fake transport.
class TestCamera final : public BaseImpl {
public:
    TestCamera(const ModelEntry* model, Implcfg* cfg)
        : BaseImpl(model, cfg), transport_(&model->v2), params_(model, cfg)
    {
        // The parameter object is not built yet where the transport is.
        transport_.setCurrentMode(&params_.resolution_);
        // The links run both ways: the transport reads the current mode inside params_, and
        // params_ calls the transport. setParts then makes both known to the base class.
        params_.setTransport(&transport_);
        setParts(&transport_, &params_, nullptr);
    }

    HRESULT StartStream(uint8_t, HRESULT) override { return E_NOTIMPL; }
    void StopStream() override {}
    HRESULT stop(uint8_t closeFlag) override
    {
        // Logged before the base class acts, so the entry stands ahead of whatever the rest of the
        // close adds.
        gCloseLog.push_back("stop " + std::to_string(closeFlag));
        return BaseImpl::stop(closeFlag);
    }

    // As trigger hands them out.
    void setTriggerCredit(int32_t n) { triggerCredit_ = n; }
    int32_t triggerCredit() const { return triggerCredit_.load(); }

    // Declared before params_, so it is built first and destroyed last, and the pointer params_
    // holds to it stays valid throughout.
    FakeTransport transport_;
    PlBase params_;

protected:
    // This only records the call and does not go on to the base class.
    void closeAccessoryDevice() override { gCloseLog.push_back("accessory close"); }
    void releaseDevice() override
    {
        gCloseLog.push_back("release");
        BaseImpl::releaseDevice();
    }
};

class CameraObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        gCloseLog.clear();
        model_ = cameraModel(1ull << 31);
        // Nothing here deletes the camera: close() does, so it has to be created with new.
        camera_ = new TestCamera(&model_, new Implcfg(ImplcfgOptions{}, nullptr));
    }
    void TearDown() override
    {
        // A test that closes the camera itself sets the pointer to null, which keeps this from
        // closing a deleted object.
        if (camera_ != nullptr)
            camera_->close();
    }

    // The camera hands out a pointer into this entry through query_Model, so the entry must
    // outlive it.
    ModelEntry model_;
    TestCamera* camera_ = nullptr;
};

TEST_F(CameraObject, HandleIsTheICamPointerAndTheObjectAddress)
{
    ICam* h = camera_->handle();
    EXPECT_EQ(static_cast<void*>(h), static_cast<void*>(camera_));
    EXPECT_EQ(BaseImpl::fromHandle(h), camera_);

    // Starting from a value that is no valid result shows that the call really writes the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(h->QueryInterface(IID_ICam, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(h));
    out = nullptr;
    EXPECT_EQ(h->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(h));
}

TEST_F(CameraObject, SecondaryInterfacesLeadBackToTheSameObject)
{
    ICam* h = camera_->handle();
    struct Case {
        const GUID* iid;
        void* expect;
    } cases[] = {
        {&IID_IStillImage, static_cast<IStillImage*>(camera_)},
        {&IID_ISerialNumber, static_cast<ISerialNumber*>(camera_)},
        {&IID_IInternal, static_cast<IInternal*>(camera_)},
        {&IID_IPreset, static_cast<IPreset*>(camera_)},
        {&IID_IVersion, static_cast<IVersion*>(camera_)},
        {&IID_IST4, static_cast<IST4*>(camera_)},
        {&IID_IUpdate, static_cast<IUpdate*>(camera_)},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        ASSERT_EQ(h->QueryInterface(*c.iid, &out), S_OK);
        EXPECT_EQ(out, c.expect);
        // Each secondary interface sits at an address of its own inside the object, so its pointer
        // cannot stand in for the handle.
        EXPECT_NE(out, static_cast<void*>(h));
        // Back from the secondary interface to the handle.
        void* back = nullptr;
        IUnknown* unknown = nullptr;
        // A void pointer must first be cast to the interface it came from, or the call would go
        // through the wrong table. Only two interfaces are tried on the way back; for the others
        // unknown stays null.
        if (c.iid == &IID_IUpdate)
            unknown = static_cast<IUpdate*>(out);
        else if (c.iid == &IID_IStillImage)
            unknown = static_cast<IStillImage*>(out);
        if (unknown != nullptr) {
            EXPECT_EQ(unknown->QueryInterface(IID_ICam, &back), S_OK);
            EXPECT_EQ(back, static_cast<void*>(h));
            EXPECT_EQ(unknown->AddRef(), 2u);
        }
    }
}

TEST_F(CameraObject, UnknownIdsAndNullOutPointers)
{
    ICam* h = camera_->handle();
    const GUID unknownIds[] = {
        {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0x66B8EAB5, 0xB594, 0x4141, {0x95, 0xFC, 0x69, 0x1A, 0x81, 0xB4, 0x45, 0xF7}},  // ICam, last byte off
    };
    for (const GUID& iid : unknownIds) {
        // Set to a real address beforehand, so the null afterwards proves that a failed look-up
        // clears it.
        void* out = camera_;
        EXPECT_EQ(h->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(h->QueryInterface(IID_ICam, nullptr), E_POINTER);
    // The count reads 2 however often it is raised or lowered, so Release never ends the object;
    // only close() does.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(h->AddRef(), 2u);
        EXPECT_EQ(h->Release(), 2u);
    }
}

TEST_F(CameraObject, SmallOperationsAnswerFromTheModelAndParameters)
{
    ICam* h = camera_->handle();
    EXPECT_EQ(h->get_MaxSpeed(), 4);
    EXPECT_EQ(h->get_ResolutionNumber(), 3);
    EXPECT_EQ(static_cast<IStillImage*>(camera_)->get_StillResolutionNumber(), 2);
    EXPECT_EQ(h->query_Model(), &model_.v2);
    uint64_t flags = 0;
    EXPECT_EQ(h->get_ModelFlags(nullptr), E_POINTER);
    EXPECT_EQ(h->get_ModelFlags(&flags), S_OK);
    EXPECT_EQ(flags, model_.v2.flags);
    EXPECT_EQ(h->get_RealTime(nullptr), E_POINTER);
    // Written directly into the parameter object to show that the getter reads it from there.
    camera_->params_.realTime_ = 2;
    int32_t rt = 0;
    EXPECT_EQ(h->get_RealTime(&rt), S_OK);
    EXPECT_EQ(rt, 2);
    EXPECT_EQ(h->PullImagePtr(nullptr, 0, nullptr), 0);
    EXPECT_EQ(h->PutImagePtr(nullptr), 0);
    EXPECT_EQ(h->put_Demosaic(nullptr, camera_), S_OK);
    // The context is stored even though the callback passed with it is null.
    EXPECT_EQ(camera_->params_.image().snapshot().demosaicContext, camera_);
    EXPECT_EQ(h->get_ExpoTime(nullptr), E_POINTER);
}

TEST_F(CameraObject, CloseStopsACameraAndDeletesIt)
{
    camera_->close();
    camera_ = nullptr;
    EXPECT_EQ(gCloseLog, (std::vector<std::string>{"stop 1", "release"}));
}

TEST(CameraObjectAccessory, CloseNeverStopsAnAccessory)
{
    gCloseLog.clear();
    ModelEntry model = cameraModel(1ull << 44);  // filter wheel
    // There is no fixture to clean up here, so the close below is what deletes the object.
    auto* wheel = new TestCamera(&model, new Implcfg(ImplcfgOptions{}, nullptr));
    EXPECT_TRUE(wheel->isAccessory());
    wheel->close();
    EXPECT_EQ(gCloseLog, (std::vector<std::string>{"accessory close", "release"}));
}

TEST_F(CameraObject, EngineCallablesTakeCountAndReturnRecords)
{
    camera_->init_frontbuffer(0, 0, 0);
    EngineCallbacks engine = camera_->engineCallbacks();
    // Before any frame is taken the free count is the size of the whole pool, four records.
    const int total = engine.BackCount();
    ASSERT_EQ(total, 4);

    camera_->params_.pixelFormat_ = 0;
    std::vector<FrontBuffer*> taken;
    for (int i = 0; i < total; ++i) {
        FrontBuffer* node = engine.get_front(nullptr);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->pixelFormat, 0);  // prepared for the next frame
        EXPECT_EQ(node->data, node->buffer);
        taken.push_back(node);
    }
    EXPECT_EQ(engine.BackCount(), 0);
    // The pool is empty, so both calls fail and each adds one to the overflow count.
    EXPECT_EQ(engine.get_front(nullptr), nullptr);
    EXPECT_EQ(engine.get_front(nullptr), nullptr);
    EXPECT_EQ(camera_->frontOverflow(), 2u);
    camera_->setOverflowLogged(true);
    // Once the overflow is marked as logged, a further failure is no longer counted and the number
    // stays at 2.
    EXPECT_EQ(engine.get_front(nullptr), nullptr);
    EXPECT_EQ(camera_->frontOverflow(), 2u);

    engine.OnFrame(taken[0], false);  // not filled: back to free
    EXPECT_EQ(engine.BackCount(), 1);
    // A successful take clears the logged mark, so a later shortage would be counted again.
    EXPECT_NE(engine.get_front(nullptr), nullptr);
    EXPECT_FALSE(camera_->overflowLogged());

    // Real-time mode outside trigger modes drops older ready frames.
    camera_->params_.realTime_ = 1;
    // The first frame becomes ready, then the second pushes it out, which leaves one ready frame.
    engine.OnFrame(taken[1], true);
    engine.OnFrame(taken[2], true);
    EXPECT_EQ(camera_->readyCount(), 1);

    // In a trigger mode this camera, which has no trigger of its own, goes
    // on streaming: a frame no trigger asked for goes back unqueued, one a
    // credit pays for is queued beside the older ones.
    camera_->transport_.setTriggerMode(1);
    const int free = engine.BackCount();
    engine.OnFrame(taken[3], true);
    EXPECT_EQ(camera_->readyCount(), 1);
    EXPECT_EQ(engine.BackCount(), free + 1);
    // One credit pays for one frame: the next frame is queued and brings the credit to 0, and the
    // one after it finds none and leaves the ready count at 2.
    camera_->setTriggerCredit(1);
    engine.OnFrame(engine.get_front(nullptr), true);
    EXPECT_EQ(camera_->readyCount(), 2);
    EXPECT_EQ(camera_->triggerCredit(), 0);
    engine.OnFrame(engine.get_front(nullptr), true);
    EXPECT_EQ(camera_->readyCount(), 2);
    EXPECT_EQ(camera_->triggerCredit(), 0);
}

}  // namespace
}  // namespace pharnox
