// The first open of a camera object: which restore steps run after a good,
// failed or minimal open, the trigger source given at every open, and the
// lazy open of own-engine transports with their heartbeat choice.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera/base_impl.h"
#include "camera/cio.h"
#include "camera/fake_transport.h"
#include "params/implcfg.h"
#include "params/pl_base.h"
#include "sdk/log.h"
#include "model_flag_bit.h"

namespace pharnox {
namespace {

// Opens cameras assembled from recording parts and checks which of those parts the open reached.
// The model flags choose the kind of open, the ini text supplies the stored settings, and the log
// flags can cut the open down to the minimum. OpenPl counts device opens and returns a scripted
// result, EngineTransport notes its callbacks and named settings, and RecordingIo collects trigger
// sources. The fixture keeps models and cameras alive until TearDown, which closes the cameras
// first.
ModelEntry openModel(uint64_t flags)
{
    ModelEntry e;
    static const char* const kName = "OPENCAM";
    e.v2.name = kName;
    e.v2.flags = flags;
    e.v2.preview = 1;
    e.v2.still = 1;
    e.v2.iolines = 2;
    e.v2.res[0] = {64, 48};
    e.priv.frameBufferSize = 64 * 48 + 8192;
    return e;
}

class OpenPl final : public PlBase {
public:
    using PlBase::PlBase;
    HRESULT OpenUSB() override
    {
        ++opens;
        return result;
    }
    int opens = 0;
    HRESULT result = 0;
};

class EngineTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    HRESULT bOpen(const EngineCallbacks& callbacks) override
    {
        ++opens;
        // True only if all three callbacks are set; one empty callback makes it false.
        complete = callbacks.BackCount && callbacks.get_front && callbacks.OnFrame;
        return 0;
    }
    HRESULT PutByName(const char* key, const char*, int32_t value) override
    {
        // Key and number are joined into one string, such as "gigetimeout=1", and the text
        // argument is left out.
        puts.emplace_back(std::string(key) + "=" + std::to_string(value));
        return 0;
    }
    // An unusual success value, so a test can recognise that FirstOpen passed on this very answer.
    HRESULT bPostOpen() override { return 7; }
    int opens = 0;
    bool complete = false;
    std::vector<std::string> puts;
};

class RecordingIo final : public CIo {
public:
    HRESULT bIoControl(uint32_t, uint32_t, int32_t, int32_t*) override { return 0; }
    HRESULT bSetTriggerSource(uint8_t source) override
    {
        sources.push_back(source);
        return 0;
    }
    HRESULT bIoUartWrite(const uint8_t*, uint32_t) override { return 0; }
    HRESULT bIoUartRead(uint16_t*) override { return 0; }
    std::vector<uint8_t> sources;
};

class OpenCamera final : public BaseImpl {
public:
    OpenCamera(const ModelEntry* model, Implcfg* cfg)
        : BaseImpl(model, cfg), transport_(&model->v2), params_(model, cfg)
    {
        // The parameter object is not built yet where the transport is.
        transport_.setCurrentMode(&params_.resolution_);
        params_.setTransport(&transport_);
        // BaseImpl is constructed before these members, so it can be given the parts only here,
        // once they exist.
        setParts(&transport_, &params_, &io_);
    }
    HRESULT StartStream(uint8_t, HRESULT) override { return E_NOTIMPL; }
    void StopStream() override {}
    void setHeartbeatMode(uint32_t mode) { heartbeatMode_ = mode; }

    EngineTransport transport_;
    OpenPl params_;
    RecordingIo io_;
};

class FirstOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFlags_ = LogFlags.load();
        // Flags left set from outside, such as the minimal open, would change which steps run.
        LogFlags.store(0);
        // The seed and test name keep tests from sharing one cam.ini.
        dir_ = std::filesystem::temp_directory_path() /
               ("pharnox_first_open_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        // Cameras are closed before the flags, their files and the models go away.
        for (OpenCamera* c : cameras_)
            c->close();
        LogFlags.store(savedFlags_);
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A model record that outlives the cameras made on it (TearDown closes
    // them after the test's own scope has ended).
    const ModelEntry* keptModel(uint64_t flags)
    {
        // A deque leaves existing elements in place when it grows. In a vector a second model
        // could move the first one while a camera still points to it.
        models_.push_back(openModel(flags));
        return &models_.back();
    }

    // A camera whose settings come from an ini file holding text.
    OpenCamera* camera(const ModelEntry* model, const std::string& text)
    {
        const std::string file = (dir_ / "cam.ini").string();
        // The temporary stream is destroyed at the end of this statement, so the text is on file
        // before Implcfg is given the path. Each call rewrites the same file.
        std::ofstream(file) << text;
        auto* c = new OpenCamera(model, new Implcfg(ImplcfgOptions{}, (";ini=" + file).c_str()));
        cameras_.push_back(c);
        return c;
    }

    uint32_t savedFlags_ = 0;
    std::filesystem::path dir_;
    std::deque<ModelEntry> models_;
    std::vector<OpenCamera*> cameras_;
};

TEST_F(FirstOpenTest, TriggerSourceIsGivenAtEveryOpen)
{
    const ModelEntry* model = keptModel(bit(31) | bit(20));
    OpenCamera* stored = camera(model, "Io0x14=2\n");
    EXPECT_EQ(stored->FirstOpen(), 7);  // the transport's post-open answer
    EXPECT_EQ(stored->io_.sources, std::vector<uint8_t>{2});
    EXPECT_EQ(stored->params_.opens, 1);
    EXPECT_GT(stored->transport_.defectReads, 0);

    OpenCamera* fresh = camera(model, "");
    fresh->FirstOpen();
    // With no stored key the source is still sent, as 5.
    EXPECT_EQ(fresh->io_.sources, std::vector<uint8_t>{5});
}

TEST_F(FirstOpenTest, FailedAndMinimalOpensRestoreNothing)
{
    const ModelEntry* model = keptModel(bit(31) | bit(20));
    OpenCamera* failed = camera(model, "Io0x14=2\n");
    failed->params_.result = HRESULT_FROM_WIN32(31);
    // FirstOpen returns the post-open answer even though the device open failed; the failure is
    // found in openStatus().
    EXPECT_EQ(failed->FirstOpen(), 7);
    EXPECT_EQ(failed->openStatus(), HRESULT_FROM_WIN32(31));
    EXPECT_EQ(failed->transport_.defectReads, 0);
    EXPECT_TRUE(failed->io_.sources.empty());
    // A failure stands: later device operations do not open again.
    EXPECT_EQ(failed->LazyOpen(), HRESULT_FROM_WIN32(31));
    EXPECT_EQ(failed->params_.opens, 1);

    // Set only now, so that the failed open above ran with the normal steps. TearDown puts the old
    // flags back.
    LogFlags.store(kFlagMinimalOpen);
    OpenCamera* minimal = camera(model, "Io0x14=2\n");
    minimal->FirstOpen();
    EXPECT_EQ(minimal->openStatus(), 0);
    EXPECT_EQ(minimal->transport_.defectReads, 0);
    EXPECT_TRUE(minimal->io_.sources.empty());
}

TEST_F(FirstOpenTest, AccessoryOpensWithoutRestore)
{
    const ModelEntry* model = keptModel(bit(44));
    OpenCamera* wheel = camera(model, "Io0x14=2\n");
    wheel->FirstOpen();
    // The device is opened, yet the stored Io0x14 is not sent to it.
    EXPECT_EQ(wheel->params_.opens, 1);
    EXPECT_TRUE(wheel->io_.sources.empty());
}

TEST_F(FirstOpenTest, OwnEngineTransportOpensWithCallbacksAndHeartbeat)
{
    const ModelEntry* model = keptModel(bit(31) | bit(45));
    for (uint32_t mode : {1u, 2u}) {
        OpenCamera* net = camera(model, "");
        net->setHeartbeatMode(mode);
        EXPECT_EQ(net->LazyOpen(), 0);
        // The second call answers 0 from the open already made; the transport's count stays at 1.
        EXPECT_EQ(net->LazyOpen(), 0);
        EXPECT_EQ(net->transport_.opens, 1);
        EXPECT_TRUE(net->transport_.complete);
        EXPECT_EQ(net->params_.opens, 0);
        // Comparing the whole vector also shows that the setting was sent once, not again by the
        // second LazyOpen.
        EXPECT_EQ(net->transport_.puts, std::vector<std::string>{mode == 2 ? "gigetimeout=1" : "gigetimeout=0"});
    }
}

}  // namespace
}  // namespace pharnox
