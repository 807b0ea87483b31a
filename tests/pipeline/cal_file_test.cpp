// Calibration files: byte layout, export and import of every kind in both
// builds, refused files (truncated, mutated, other kind or size) that leave
// the earlier map as it was, and the offline flat-field builder.
#include "pipeline/cal_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pipeline/calibration.h"
#include "tests/pipeline/pipe_fixture.h"
#include "tests/sdk/temp_dir.h"

namespace pharnox::test {
namespace {

// A pipeline together with the settings and model its descriptor points to. Members are destroyed
// in reverse order, so the pipeline goes before the two it refers to. The callbacks capture this,
// so an object must stay where it was built.
template <typename T> struct FilePipe {
    FakePlSettings settings;
    ModelEntry model;
    PipePtr<T> pipe;
    // Completion callbacks of all three kinds, counted together.
    int events = 0;

    explicit FilePipe(uint8_t format, int32_t w = 8, int32_t h = 6, uint64_t flags = 0) : model(testModel(flags))
    {
        // The model's largest size is set to the frame's before the pipeline is made from the
        // model.
        model.priv.maxWidth = uint32_t(w);
        model.priv.maxHeight = uint32_t(h);
        pipe = makePipe<T>(testDesc(&model, &settings, format, w, h));
        pipe->callbacks.ffcProgress = pipe->callbacks.dfcProgress = pipe->callbacks.fpncProgress = [this] {
            ++events;
        };
    }
    PlPipe<T>* get() { return pipe.get(); }
};

// Fills a kind's map with random bytes and marks it valid.
template <typename V> void fillMap(CalibKind<V>& k, int32_t w, int32_t h, uint8_t planes, unsigned seed)
{
    ASSERT_TRUE(k.map.allocate(w, h, planes));
    std::mt19937 rng(seed);
    for (int p = 0; p < planes; ++p) {
        auto* b = reinterpret_cast<uint8_t*>(k.map.data(p));
        for (std::size_t i = 0; i < k.map.count() * sizeof(V); ++i)
            b[i] = uint8_t(rng());
    }
    k.valid.store(1);
}

// Joins the planes in order as plain bytes, so that maps can be compared whatever their element
// type.
template <typename V> std::vector<uint8_t> mapBytes(const CalibKind<V>& k)
{
    std::vector<uint8_t> out;
    for (int p = 0; p < k.map.planes; ++p) {
        const auto* b = reinterpret_cast<const uint8_t*>(k.map.data(p));
        out.insert(out.end(), b, b + k.map.count() * sizeof(V));
    }
    return out;
}

// A file that cannot be opened gives an empty vector, which the size checks of the callers then
// report.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Exports a random map from one pipeline and imports it into a fresh one for each kind. The map is
// 6 x 4 in an 8 x 6 pipeline, so the size must come from the arguments and not from the frame.
template <typename T> void roundTrip(uint8_t format, uint8_t planes)
{
    TempDir dir;
    for (CalibKindId kind : {CalibKindId::kFfc, CalibKindId::kDfc, CalibKindId::kFpnc}) {
        SCOPED_TRACE(int(kind));
        FilePipe<T> from(format), to(format);
        // The seed depends on the kind, so a file of one kind cannot match the map of another by
        // accident.
        visitKind(from.get(), kind, [&](auto& k) { fillMap(k, 6, 4, planes, unsigned(kind) + 7); });
        const std::string path = dir.path("map.bin");
        ASSERT_EQ(PL_CalExport(from.get(), kind, path.c_str(), 6, 4), S_OK);
        ASSERT_EQ(PL_CalImport(to.get(), kind, path.c_str(), 6, 4), S_OK);
        EXPECT_EQ(to.events, 1);
        // The visits are nested because the element type is known only inside the visitor. The
        // inner lambda is compiled for every pair of types, which works since both sides are
        // reduced to bytes.
        visitKind(from.get(), kind, [&](auto& a) {
            visitKind(to.get(), kind, [&](auto& b) { EXPECT_EQ(mapBytes(a), mapBytes(b)); });
        });
        EXPECT_EQ(PL_GetCalibStatus(to.get(), kind), 2u) << "valid, not switched on";
        // The result tells whether an earlier map was replaced: S_OK into an empty kind, S_FALSE
        // over a valid map. Only the first raises the progress event, so the count must still be 1
        // afterwards.
        ASSERT_EQ(PL_CalImport(to.get(), kind, path.c_str(), 6, 4), S_FALSE) << "over a valid map";
        EXPECT_EQ(to.events, 1) << "no event for S_FALSE";
    }
}

TEST(CalFile, RoundTripsEveryKindBuildAndPlaneCount)
{
    roundTrip<uint8_t>(kFormatRaw8, 1);
    roundTrip<uint8_t>(kFormatRgb888, 3);
    roundTrip<uint16_t>(kFormatRaw12, 1);
}

TEST(CalFile, LayoutOfAnExport)
{
    TempDir dir;
    FilePipe<uint16_t> fp(kFormatRaw12);
    fillMap(fp.get()->calib.ffc, 6, 4, 1, 3);
    fillMap(fp.get()->calib.dfc, 6, 4, 1, 4);
    ASSERT_EQ(PL_FfcExport(fp.get(), dir.path("f").c_str(), 6, 4), S_OK);
    ASSERT_EQ(PL_DfcExport(fp.get(), dir.path("d").c_str(), 6, 4), S_OK);
    const std::vector<uint8_t> f = readFile(dir.path("f"));
    // The first 16 bytes identify the kind. Width 6 and height 4 follow as 32-bit little-endian
    // numbers and the bit depth 12 as one byte, 25 bytes in all with no padding.
    const std::vector<uint8_t> head{0x16, 0x97, 0x9B, 0x49, 0x41, 0xA2, 0xE8, 0x4E, 0xB1, 0x9F, 0x9F, 0xB4, 0xE9,
                                    0x0F, 0xE5, 0x17, 6, 0, 0, 0, 4, 0, 0, 0, 12};
    // Flat-field gains take 4 bytes per site: 6 x 4 x 4 = 96 bytes behind the header.
    ASSERT_EQ(f.size(), 25u + 6 * 4 * 4);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 25), head);
    EXPECT_EQ(std::memcmp(f.data() + 25, fp.get()->calib.ffc.map.data(0), 96), 0);
    const std::vector<uint8_t> d = readFile(dir.path("d"));
    // Dark-field entries have the sample's width, 2 bytes in this build, so the same size needs
    // only 48 bytes of data.
    ASSERT_EQ(d.size(), 25u + 6 * 4 * 2);
    // The identifier differs from the flat field's at its first and its last byte; this is how an
    // import can tell the two kinds apart.
    EXPECT_EQ(d[0], 0x6C);
    EXPECT_EQ(d[15], 0x7F);
}

TEST(CalFile, ExportRefusals)
{
    TempDir dir;
    FilePipe<uint8_t> fp(kFormatRaw8);
    const std::string path = dir.path("x");
    EXPECT_EQ(PL_FpncExport(fp.get(), path.c_str(), 6, 4), E_UNEXPECTED) << "no map";
    fillMap(fp.get()->calib.fpnc, 6, 4, 1, 1);
    // The caller's size must match the map exactly. The frame's own size, 8 x 6, is no substitute
    // for the map's 6 x 4.
    EXPECT_EQ(PL_FpncExport(fp.get(), path.c_str(), 8, 6), E_UNEXPECTED) << "another size than the map's";
    // A failure of the path is E_INVALIDARG, while a missing or unsuitable map is E_UNEXPECTED, so
    // callers can distinguish them.
    EXPECT_EQ(PL_FpncExport(fp.get(), dir.path("missing/x").c_str(), 6, 4), E_INVALIDARG);
    // The refused exports have not even left an empty file at the path.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CalFile, ImportRefusals)
{
    TempDir dir;
    FilePipe<uint8_t> fp(kFormatRaw8);
    fillMap(fp.get()->calib.dfc, 6, 4, 1, 5);
    // One good file, 8-bit, 6 x 4, dark field. Each import below differs from it in a single
    // respect, so every refusal has one cause.
    ASSERT_EQ(PL_DfcExport(fp.get(), dir.path("d").c_str(), 6, 4), S_OK);
    FilePipe<uint8_t> other(kFormatRaw8);
    EXPECT_EQ(PL_FfcImport(other.get(), dir.path("d").c_str(), 6, 4), E_INVALIDARG) << "dark-field identifier";
    EXPECT_EQ(PL_DfcImport(other.get(), dir.path("d").c_str(), 4, 4), E_INVALIDARG) << "size";
    EXPECT_EQ(PL_DfcImport(other.get(), dir.path("none").c_str(), 6, 4), E_INVALIDARG);
    // Size and kind agree here, but the file holds depth 8 and the pipeline runs raw 12.
    FilePipe<uint16_t> wide(kFormatRaw12);
    EXPECT_EQ(PL_DfcImport(wide.get(), dir.path("d").c_str(), 6, 4), E_INVALIDARG) << "bit depth";
    EXPECT_EQ(calibPlanesOf(kFormatGmcy8), 1);
    EXPECT_EQ(calibPlanesOf(kFormatYuv411), 3);
    // The count is one past the last format, so it stands for an unknown format and gets no
    // planes.
    EXPECT_EQ(calibPlanesOf(kPixelFormatCount), 0);
    EXPECT_EQ(other.events + wide.events, 0);
    EXPECT_EQ(PL_GetDfcStatus(other.get()), 0u);
}

TEST(CalFile, ImportFromAFifoOrADirectoryIsRefusedBeforeReading)
{
    // A FIFO whose writer keeps it open would hold a reader for good: it is
    // refused without a read, with no writer ever attached.
    TempDir dir;
    // An ordinary blocking open for reading waits until a writer appears. If the file type were
    // checked only after such an open, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    FilePipe<uint8_t> fp(kFormatRaw8);
    EXPECT_EQ(PL_DfcImport(fp.get(), dir.path("fifo").c_str(), 6, 4), E_INVALIDARG);
    // On POSIX systems a directory can be opened for reading, so a successful open does not prove
    // that there is a file to read.
    EXPECT_EQ(PL_DfcImport(fp.get(), dir.root().c_str(), 6, 4), E_INVALIDARG);
    EXPECT_EQ(PL_GetDfcStatus(fp.get()), 0u);
}

TEST(CalFile, FileOfAFullFrameIsRefusedAfterAnRoiChange)
{
    TempDir dir;
    FilePipe<uint8_t> fp(kFormatRaw8, 1920, 1080);
    fillMap(fp.get()->calib.ffc, 1920, 1080, 1, 9);
    ASSERT_EQ(PL_FfcExport(fp.get(), dir.path("f").c_str(), 1920, 1080), S_OK);
    // The export came from this same pipeline. With the flag cleared, a status of 0 at the end
    // shows that the refused import did not mark a map valid.
    fp.get()->calib.ffc.valid.store(0);
    // The file is longer than a 1280 x 720 map needs, so a check for enough bytes alone would
    // accept it; the size in the header has to be compared.
    EXPECT_EQ(PL_FfcImport(fp.get(), dir.path("f").c_str(), 1280, 720), E_INVALIDARG);
    EXPECT_EQ(PL_GetFfcStatus(fp.get()), 0u);
}

// Every truncation and a few hundred mutated headers are refused and leave
// the earlier map, its flag and the hot-pixel list alone; mutated planes load.
TEST(CalFile, DamagedFilesLeaveTheEarlierMap)
{
    TempDir dir;
    FilePipe<uint8_t> fp(kFormatRaw8, 8, 8);
    std::vector<uint8_t> dark(64, 4);
    // One bright site at column 3, row 3, so that loading this file yields a hot-pixel list that
    // can be told from the current one.
    dark[3 * 8 + 3] = 200;
    ASSERT_TRUE(fp.get()->calib.dfc.map.allocate(8, 8, 1));
    std::memcpy(fp.get()->calib.dfc.map.data(0), dark.data(), 64);
    fp.get()->calib.dfc.valid.store(1);
    ASSERT_EQ(PL_DfcExport(fp.get(), dir.path("good").c_str(), 8, 8), S_OK);
    const std::vector<uint8_t> good = readFile(dir.path("good"));

    // The pipeline now holds another map and list, which no failure may touch.
    std::vector<uint8_t> other(64, 1);
    std::memcpy(fp.get()->calib.dfc.map.data(0), other.data(), 64);
    PublishHotPixels(fp.get(), other.data(), 8, 8, kPhaseRggb);
    // Holding the pointer keeps the list alive, so its address cannot be reused. Comparing
    // pointers also notices a list that was rebuilt with the same content.
    const std::shared_ptr<const HotPixelList> list = CurrentHotPixels(fp.get());
    auto unchanged = [&] {
        return std::memcmp(fp.get()->calib.dfc.map.data(0), other.data(), 64) == 0 &&
               fp.get()->calib.dfc.valid.load() == 1 && CurrentHotPixels(fp.get()) == list;
    };
    const std::string path = dir.path("bad");
    auto importBytes = [&](const std::vector<uint8_t>& bytes) {
        dir.write("bad", std::string(bytes.begin(), bytes.end()));
        return PL_DfcImport(fp.get(), path.c_str(), 8, 8);
    };
    // The file has 25 + 64 = 89 bytes, so lengths 0 to 88 cover cuts inside the identifier, the
    // sizes, the depth and the plane. The map is compared after each, since a plane read straight
    // into it would change it before the shortage shows.
    for (std::size_t n = 0; n < good.size(); ++n) {
        ASSERT_EQ(importBytes(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n))), E_INVALIDARG)
            << n;
        ASSERT_TRUE(unchanged()) << n;
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes = good;
        const std::size_t at = rng() % kCalFileHeaderBytes;
        // The value is XORed with 1 to 255, never 0, so the chosen byte is sure to change. The
        // fixed seed repeats the same damage in each run.
        bytes[at] = uint8_t(bytes[at] ^ (1 + rng() % 255));
        ASSERT_EQ(importBytes(bytes), E_INVALIDARG) << at;
        ASSERT_TRUE(unchanged()) << at;
    }
    std::vector<uint8_t> planes = good;
    // Behind the 25 header bytes this is entry 10, column 2 of row 1. The plane's values are not
    // checked, so the change is loaded as it is.
    planes[25 + 10] = 99;
    planes.push_back(0);  // bytes after the planes are not read
    EXPECT_EQ(importBytes(planes), S_FALSE);
    EXPECT_EQ(fp.get()->calib.dfc.map.data(0)[10], 99);
    // The 99 at column 2, row 1 is bright too but lies in the outer rows, which the scan leaves
    // out; only the 200 at 3, 3 is listed.
    EXPECT_EQ(*CurrentHotPixels(fp.get()), (HotPixelList{{3, 3}})) << "a single-plane import rebuilds the list";
    EXPECT_EQ(fp.events, 0);
}

TEST(FfcFile, BuildsGainFiles)
{
    TempDir dir;
    const std::string path = dir.path("ffc");
    // Reads the gains behind the header. They start at byte 25, which is not aligned for uint32_t,
    // so they are copied instead of being read through a cast pointer.
    auto gainsOf = [&] {
        const std::vector<uint8_t> f = readFile(path);
        std::vector<uint32_t> g((f.size() - 25) / 4);
        std::memcpy(g.data(), f.data() + 25, g.size() * 4);
        return g;
    };
    std::vector<uint8_t> uniform(6 * 4, 100);
    const void* one[] = {uniform.data()};
    ASSERT_EQ(FfcFile(one, 1, 6, 4, 0x59595959, 8, path.c_str()), S_OK);
    // A gain is the class mean divided by the site's value, in units of 1/4096. Where all sites
    // are equal it is exactly 4096, a factor of 1.
    EXPECT_EQ(gainsOf(), std::vector<uint32_t>(24, 4096));
    EXPECT_EQ(readFile(path)[24], 8);

    // RGGB with red at half: each class normalised by itself.
    std::vector<uint16_t> rggb(6 * 4, 2000);
    for (std::size_t y = 0; y < 4; y += 2)
        for (std::size_t x = 0; x < 6; x += 2)
            rggb[y * 6 + x] = 1000;
    const void* two[] = {rggb.data(), rggb.data()};
    // As a single class the mean would be 1750 and the red sites would get 1750 x 4096 / 1000 =
    // 7168. With a class for each colour, red is compared with red and all gains are 4096.
    ASSERT_EQ(FfcFile(two, 2, 6, 4, kFourCCRggb, 12, path.c_str()), S_OK);
    EXPECT_EQ(gainsOf(), std::vector<uint32_t>(24, 4096));

    // Sums of 70000 full-scale 16-bit frames pass 32 bits.
    std::vector<uint16_t> bright{65535, 65535, 65535, 32768};
    // All entries point to the same four samples, so a long capture costs only the pointers. 70000
    // x 65535 is about 4.59 billion, above the 32-bit limit of about 4.29 billion.
    const std::vector<const void*> many(70000, bright.data());
    ASSERT_EQ(FfcFile(many.data(), 70000, 2, 2, 0, 16, path.c_str()), S_OK);
    // The mean is 229373 / 4 = 57343.25. Divided by 65535 this gives 3584.008 and by 32768 it
    // gives 7167.9, both cut to whole numbers.
    EXPECT_EQ(gainsOf(), (std::vector<uint32_t>{3584, 3584, 3584, 7167}));
}

TEST(FfcFile, Refusals)
{
    TempDir dir;
    const std::string path = dir.path("ffc");
    std::vector<uint8_t> zeros(16, 0), ones(16, 1);
    const void* z[] = {zeros.data()};
    const void* o[] = {ones.data()};
    const void* none[] = {nullptr};
    EXPECT_EQ(FfcFile(z, 1, 4, 4, 0, 8, path.c_str()), E_INVALIDARG) << "no light";
    EXPECT_EQ(FfcFile(none, 1, 4, 4, 0, 8, path.c_str()), E_INVALIDARG);
    // The depth must lie in 1 to 16; 17 and 0 test the values just outside.
    EXPECT_EQ(FfcFile(o, 1, 4, 4, 0, 17, path.c_str()), E_INVALIDARG);
    EXPECT_EQ(FfcFile(o, 1, 4, 4, 0, 0, path.c_str()), E_INVALIDARG);
    EXPECT_EQ(FfcFile(o, 1, 4, 4, kFourCCBggr, 8, dir.path("no/dir").c_str()), E_INVALIDARG);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::vector<uint8_t> noBlue(16, 9);
    // In a 4 x 4 RGGB frame blue sits in odd rows and columns: 1 x 4 + 1 = 5, then 7, 13 and 15.
    noBlue[5] = noBlue[7] = noBlue[13] = noBlue[15] = 0;  // RGGB blue sites
    const void* nb[] = {noBlue.data()};
    // One class without light is enough for a refusal, although the other twelve sites have some.
    EXPECT_EQ(FfcFile(nb, 1, 4, 4, kFourCCRggb, 8, path.c_str()), E_INVALIDARG);
    EXPECT_EQ(FfcFile(nb, 1, 4, 4, 0, 8, path.c_str()), S_OK) << "without pattern the frame has light";
}

}  // namespace
}  // namespace pharnox::test
