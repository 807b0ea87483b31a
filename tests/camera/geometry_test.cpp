// Image geometry of the camera object: region checks and the keys a region
// is kept under, the upside-down mirroring, resolution and binning changes
// that clear and restore the region, the restart of a running capture that
// brings a new region to the device, several regions at once and the two
// grid checks the transports share, and the final image size.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/roi_grid.h"
#include "camera/stream_test_camera.h"

namespace pharnox {
namespace {

constexpr uint32_t kW = 1280, kH = 960;

// Records the regions written to the device; several regions merge as one
// row or column with no step constraints.
class RoiTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;
    HRESULT bWriteRoi(const CamRect& r) override
    {
        written.push_back(r);
        return 0;
    }
    HRESULT bWriteRoiN(const CamRect* rects, uint32_t n, const CamRect& combined) override
    {
        writtenN.emplace_back(rects, rects + n);
        written.push_back(combined);
        return 0;
    }
    HRESULT RealRoiN(CamRect* combined, const CamRect* rects, uint32_t n) override
    {
        return CalcRoiN(combined, rects, n, 1, 1, 1, 1);
    }
    std::vector<CamRect> written;
    std::vector<std::vector<CamRect>> writtenN;
};

class RoiParams final : public PlBase {
public:
    using PlBase::PlBase;
    int DevGrabFrame(FrontBuffer*, uint32_t, uint32_t, plat::Event* cancel) override
    {
        if (cancel != nullptr)
            cancel->wait(1);
        return 1;
    }
};

class RoiCamera final : public test::StreamTestCamera<RoiParams, RoiTransport> {
public:
    RoiCamera(const ModelEntry* model, const char* param) : StreamTestCamera(model, param)
    {
        params_.upsideDown_ = 0;
    }
};

class Geometry : public test::StreamCameraTest<RoiCamera> {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("pharnox_geometry_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        file_ = (dir_ / "cam.ini").string();
        std::ofstream(file_) << "[cam]\n";
    }
    void TearDown() override
    {
        StreamCameraTest::TearDown();
        cam_ = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    RoiCamera& make(uint64_t flags = 0, uint16_t multiRoi = 0)
    {
        if (cam_ != nullptr)
            cam_->close();
        model_ = test::streamTestModel("ROICAM", kW, kH);
        model_.v2.flags |= flags;
        model_.v2.preview = 2;
        model_.v2.res[1] = {640, 480};
        model_.priv.multiRoiCount = multiRoi;
        model_.priv.frameBufferSize = kW * kH + 8192;
        cam_ = new RoiCamera(&model_, (";ini=" + file_).c_str());
        return *cam_;
    }
    int32_t key(const char* name) { return cam_->cfg()->GetIntDef(name, -99); }
    std::vector<uint32_t> roi()
    {
        std::vector<uint32_t> v(4, 0);
        EXPECT_EQ(cam_->get_Roi(&v[0], &v[1], &v[2], &v[3]), S_OK);
        return v;
    }

    std::filesystem::path dir_;
    std::string file_;
};

TEST_F(Geometry, RoiArgumentsAreChecked)
{
    make();
    struct Case {
        uint32_t x, y, w, h;
        HRESULT hr;
    } cases[] = {
        {0, 0, 6, 100, E_INVALIDARG},       // narrower than 8
        {0, 0, 100, 6, E_INVALIDARG},
        {1, 0, 100, 100, E_INVALIDARG},     // odd
        {0, 0, 0, 100, E_INVALIDARG},       // one side zero
        {1280, 0, 8, 8, E_INVALIDARG},      // starts outside
        {1200, 0, 100, 100, E_INVALIDARG},  // ends outside
        {0, 0, 1282, 100, E_INVALIDARG},
        {0, 900, 100, 62, E_INVALIDARG},
        {0xFFFFFFF0u, 0, 0x20, 8, E_INVALIDARG},  // wraps in 32 bits
        {1272, 952, 8, 8, S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cam_->put_Roi(c.x, c.y, c.w, c.h), c.hr) << c.x << "," << c.y << "," << c.w << "," << c.h;
    EXPECT_EQ(roi(), (std::vector<uint32_t>{1272, 952, 8, 8}));
}

// A region is kept under the current resolution; a repeat answers S_FALSE
// but writes the keys again; clearing it (either way) stores -1.
TEST_F(Geometry, RoiKeysFollowEveryRequest)
{
    make();
    ASSERT_EQ(cam_->put_Roi(100, 40, 200, 120), S_OK);
    EXPECT_EQ(key("roi0"), 0);
    EXPECT_EQ(key("xOffset0"), 100);
    EXPECT_EQ(key("xWidth0"), 200);
    EXPECT_EQ(key("yOffset0"), 40);
    EXPECT_EQ(key("yHeight0"), 120);
    EXPECT_EQ(cam_->cam()->requestedRoi(), (CamRect{100, 40, 300, 160}));
    EXPECT_TRUE(cam_->cam()->roiChanged());

    cam_->cfg()->PutInt("xWidth0", 7);
    EXPECT_EQ(cam_->put_Roi(100, 40, 200, 120), S_FALSE);
    EXPECT_EQ(key("xWidth0"), 200);

    for (const auto& clear : {std::vector<uint32_t>{0, 0, 0, 0}, std::vector<uint32_t>{0, 0, kW, kH}}) {
        ASSERT_EQ(cam_->put_Roi(100, 40, 200, 120) >= 0, true);
        EXPECT_EQ(cam_->put_Roi(clear[0], clear[1], clear[2], clear[3]), S_OK);
        EXPECT_EQ(key("roi0"), -1);
        EXPECT_EQ(cam_->cam()->requestedRoi(), CamRect{});
        EXPECT_EQ(roi(), (std::vector<uint32_t>{0, 0, kW, kH}));
    }
}

// With upside-down on the stored rectangle is mirrored vertically; the
// application reads back the rectangle it gave.
TEST_F(Geometry, UpsideDownMirrorsTheStoredRectangle)
{
    make();
    cam_->params_.upsideDown_ = 1;
    ASSERT_EQ(cam_->put_Roi(100, 40, 200, 120), S_OK);
    EXPECT_EQ(cam_->cam()->requestedRoi(), (CamRect{100, kH - 160, 300, kH - 40}));
    EXPECT_EQ(roi(), (std::vector<uint32_t>{100, 40, 200, 120}));
    EXPECT_EQ(key("yOffset0"), 40);
}

// A resolution change clears the region and brings back the one kept for
// the new resolution; the current resolution changes nothing; a running
// capture refuses the change.
TEST_F(Geometry, ResolutionChangeClearsAndRestoresTheRegion)
{
    make();
    ASSERT_EQ(cam_->put_eSize(1), S_OK);
    ASSERT_EQ(cam_->put_Roi(10 * 2, 8, 64, 32), S_OK);
    ASSERT_EQ(cam_->put_eSize(0), S_OK);
    EXPECT_EQ(cam_->cam()->requestedRoi(), CamRect{});
    ASSERT_EQ(cam_->put_Roi(100, 40, 200, 120), S_OK);
    EXPECT_EQ(cam_->put_eSize(0), S_OK);
    EXPECT_EQ(cam_->cam()->requestedRoi(), (CamRect{100, 40, 300, 160}));

    ASSERT_EQ(cam_->put_eSize(1), S_OK);
    EXPECT_EQ(cam_->cam()->requestedRoi(), (CamRect{20, 8, 84, 40}));
    int32_t w = 0, h = 0;
    EXPECT_EQ(cam_->get_Size(&w, &h), S_OK);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(cam_->put_Size(1280, 0), S_OK);
    uint32_t index = 9;
    EXPECT_EQ(cam_->get_eSize(&index), S_OK);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(cam_->put_Size(1000, 0), E_INVALIDARG);
    EXPECT_EQ(cam_->put_eSize(2), E_INVALIDARG);

    ASSERT_EQ(cam_->start(test::pullStart([](uint32_t, void*) {}, nullptr)), S_OK);
    EXPECT_EQ(cam_->put_eSize(1), E_UNEXPECTED);
    cam_->stop(0);
}

// While capture runs a new region restarts it: the threads are rebuilt
// once and the start writes the region; a callback thread cannot restart.
TEST_F(Geometry, RoiWhileRunningRestartsAndWritesTheRegion)
{
    make();
    struct Ctx {
        RoiCamera* cam;
        std::atomic<int> images{0};
        std::atomic<HRESULT> fromCallback{S_OK};
        std::atomic<bool> answered{false};
    } ctx{cam_};
    auto onEvent = [](uint32_t code, void* p) {
        auto* c = static_cast<Ctx*>(p);
        if (code == 4 && c->images.fetch_add(1) == 0) {
            c->fromCallback = c->cam->put_Roi(0, 0, 64, 64);
            c->answered = true;
        }
    };
    ASSERT_EQ(cam_->start(test::pullStart(onEvent, &ctx)), S_OK);
    // The first image's callback has answered, not merely begun.
    for (int i = 0; i < 2000 && !ctx.answered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ctx.answered.load());
    EXPECT_EQ(ctx.fromCallback.load(), RPC_E_WRONG_THREAD);
    cam_->transport_.written.clear();
    ASSERT_EQ(cam_->put_Roi(200, 100, 400, 300), S_OK);
    EXPECT_TRUE(cam_->started());
    EXPECT_EQ(cam_->streamStops, 0);  // the device stream runs on
    EXPECT_EQ(cam_->transport_.written, (std::vector<CamRect>{{200, 100, 600, 400}}));
    EXPECT_FALSE(cam_->cam()->roiChanged());
    cam_->stop(0);
}

// An idle frame grabber takes a new region at once; other transports at the
// next start.
TEST_F(Geometry, IdleFrameGrabberWritesAtOnce)
{
    make(kFrameGrabberMask & (1ull << 51));
    ASSERT_EQ(cam_->put_Roi(8, 8, 64, 64), S_OK);
    EXPECT_EQ(cam_->transport_.written, (std::vector<CamRect>{{8, 8, 72, 72}}));
    EXPECT_FALSE(cam_->cam()->roiChanged());

    make();
    ASSERT_EQ(cam_->put_Roi(8, 8, 64, 64), S_OK);
    EXPECT_TRUE(cam_->transport_.written.empty());
}

TEST_F(Geometry, SeveralRegions)
{
    // Without multi-ROI one region is put_Roi itself; more are not offered.
    make();
    const uint32_t x[] = {0, 200, 400}, y[] = {0, 0, 0}, w[] = {100, 100, 100}, h[] = {64, 64, 64};
    EXPECT_EQ(cam_->put_RoiN(x, y, w, h, 1), S_OK);
    EXPECT_EQ(roi(), (std::vector<uint32_t>{0, 0, 100, 64}));
    EXPECT_EQ(cam_->put_RoiN(x, y, w, h, 2), E_NOTIMPL);
    EXPECT_EQ(cam_->put_RoiN(nullptr, y, w, h, 1), E_POINTER);

    make(0, 4);
    EXPECT_EQ(cam_->put_RoiN(x, y, w, h, 5), E_INVALIDARG);
    const uint32_t wrapX[] = {0xFFFFFFF0u}, wrapW[] = {0x20};
    EXPECT_EQ(cam_->put_RoiN(wrapX, y, wrapW, h, 1), E_INVALIDARG);  // x + w wraps in 32 bits
    ASSERT_EQ(cam_->put_RoiN(x, y, w, h, 3), S_OK);
    EXPECT_EQ(cam_->cam()->roiList().size(), 3u);
    EXPECT_EQ(cam_->cam()->requestedRoi(), (CamRect{0, 0, 300, 64}));
    EXPECT_EQ(cam_->put_RoiN(x, y, w, h, 3), S_FALSE);
    const uint32_t gx[] = {0, 200, 0, 200}, gy[] = {0, 0, 100, 100}, gw[] = {100, 100, 100, 100},
                   gh[] = {64, 64, 64, 64};
    EXPECT_EQ(cam_->put_RoiN(gx, gy, gw, gh, 4), E_INVALIDARG);  // a grid is no row
}

TEST(RoiGrid, CalcRoiNMergesOneRowOrColumn)
{
    const CamRect row[] = {{0, 10, 100, 50}, {200, 10, 260, 50}};
    CamRect out{};
    ASSERT_EQ(CalcRoiN(&out, row, 2, 4, 2, 4, 2), S_OK);
    EXPECT_EQ(out, (CamRect{0, 10, 160, 50}));
    EXPECT_EQ(CalcRoiN(&out, row, 2, 8, 1, 1, 1), E_INVALIDARG);  // 100 is no multiple of 8

    const CamRect grid[] = {{0, 0, 100, 50}, {200, 0, 300, 50}, {0, 100, 100, 150}, {200, 100, 300, 150}};
    out = {};
    EXPECT_EQ(CalcRoiN(&out, grid, 4, 1, 1, 1, 1), E_INVALIDARG);  // overlap
    const CamRect keep{1, 2, 3, 4};
    out = keep;
    EXPECT_EQ(CalcRoiN(&out, grid, 0, 1, 1, 1, 1), S_OK);
    EXPECT_EQ(out, keep);
}

TEST(RoiGrid, GenTLRoiNSplitsRowsAndColumns)
{
    std::vector<CamSpan> cols, rows;
    const CamRect six[] = {{0, 0, 10, 5},   {20, 0, 30, 5},   {40, 0, 50, 5},
                           {0, 10, 10, 15}, {20, 10, 30, 15}, {40, 10, 50, 15}};
    ASSERT_EQ(GenTLRoiN(six, 6, cols, rows), S_OK);
    ASSERT_EQ(cols.size(), 3u);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(cols[2].start, 40u);
    EXPECT_EQ(rows[1].start, 10u);
    EXPECT_EQ(GenTLRoiN(six, 5, cols, rows), E_INVALIDARG);

    // All in one row: the column scan stops at n.
    ASSERT_EQ(GenTLRoiN(six, 3, cols, rows), S_OK);
    EXPECT_EQ(cols.size(), 3u);
    EXPECT_EQ(rows.size(), 1u);

    CamRect shifted[6];
    std::copy(std::begin(six), std::end(six), shifted);
    shifted[4].left = 22;
    shifted[4].right = 32;
    EXPECT_EQ(GenTLRoiN(shifted, 6, cols, rows), E_INVALIDARG);  // row mismatch
    std::copy(std::begin(six), std::end(six), shifted);
    shifted[5].bottom = 16;
    EXPECT_EQ(GenTLRoiN(shifted, 6, cols, rows), E_INVALIDARG);  // col mismatch
    EXPECT_EQ(GenTLRoiN(six, 0, cols, rows), S_OK);
    EXPECT_TRUE(cols.empty() && rows.empty());
}

// Hardware binning by name: the entries a test transport offers.
TEST_F(Geometry, BinningByName)
{
    make();
    EXPECT_EQ(cam_->put_Binning("2x2", nullptr), E_NOTIMPL);  // no bin list
    EXPECT_EQ(cam_->get_BinningNumber(), 0);

    RoiTransport& t = cam_->transport_;
    t.binTexts = {"1x1", "2x2", "x3"};
    t.binMethodTexts = {"sum", "average"};
    EXPECT_EQ(cam_->get_BinningNumber(), 3);
    EXPECT_EQ(cam_->put_Binning(nullptr, nullptr), S_FALSE);
    EXPECT_EQ(cam_->put_Binning(nullptr, "average"), S_OK);
    ASSERT_EQ(cam_->put_Roi(8, 8, 64, 64), S_OK);
    ASSERT_EQ(cam_->put_Binning("2x2", nullptr), S_OK);
    const char* value = nullptr;
    const char* method = nullptr;
    ASSERT_EQ(cam_->get_Binning(&value, &method), S_OK);
    EXPECT_STREQ(value, "2x2");
    EXPECT_STREQ(method, "average");  // kept
    EXPECT_EQ(cam_->cam()->binnedWidth(), kW / 2);
    EXPECT_EQ(cam_->cam()->requestedRoi(), CamRect{});  // cleared with the bin change
    // With several bin entries the keys carry the factors.
    ASSERT_EQ(cam_->put_Roi(8, 8, 64, 64), S_OK);
    EXPECT_EQ(key("roi022"), 0);
    EXPECT_EQ(cam_->put_Binning("2x2", "average"), S_FALSE);
    EXPECT_EQ(cam_->put_Binning("3x3", nullptr), E_INVALIDARG);
    EXPECT_EQ(cam_->put_Binning("x3", nullptr), E_INVALIDARG);  // no factors to divide by
    EXPECT_EQ(cam_->put_Binning(nullptr, "median"), E_INVALIDARG);
    ASSERT_EQ(cam_->put_Binning("1x1", nullptr), S_OK);
    ASSERT_EQ(cam_->put_Binning("2x2", nullptr), S_OK);
    EXPECT_EQ(cam_->cam()->requestedRoi(), (CamRect{8, 8, 72, 72}));  // restored
    EXPECT_EQ(cam_->get_BinningValue(3, &value), E_INVALIDARG);
    EXPECT_EQ(cam_->get_BinningMethod(1, &method), S_OK);
    EXPECT_STREQ(method, "average");
}

TEST_F(Geometry, FinalSize)
{
    make();
    int32_t w = 0, h = 0;
    EXPECT_EQ(cam_->get_FinalSize(&w, nullptr), E_POINTER);
    ASSERT_EQ(cam_->get_FinalSize(&w, &h), S_OK);
    EXPECT_EQ(w, int32_t(kW));
    EXPECT_EQ(h, int32_t(kH));
    ASSERT_EQ(cam_->put_Roi(0, 0, 1000, 600), S_OK);
    cam_->cam()->setBinning(3);
    ASSERT_EQ(cam_->get_FinalSize(&w, &h), S_OK);
    EXPECT_EQ(w, 332);
    EXPECT_EQ(h, 200);
}

TEST_F(Geometry, StillResolutions)
{
    make();
    model_.v2.still = 2;
    EXPECT_EQ(cam_->put_StillSize(640, 480), S_OK);
    uint32_t index = 0;
    EXPECT_EQ(cam_->get_eStillSize(&index), S_OK);
    EXPECT_EQ(index, 1u);
    int32_t w = 0, h = 0;
    EXPECT_EQ(cam_->get_StillSize(&w, &h), S_OK);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(cam_->put_eStillSize(2), E_INVALIDARG);
    EXPECT_EQ(cam_->get_StillResolution(2, &w, &h), E_INVALIDARG);
    EXPECT_EQ(cam_->get_eStillSize(nullptr), E_POINTER);
    EXPECT_EQ(cam_->put_StillSize(1, 1), E_INVALIDARG);
}

}  // namespace
}  // namespace pharnox
