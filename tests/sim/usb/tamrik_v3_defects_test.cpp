// Tests of the simulated TAMRIK V3 factory defect record (read back by the
// parameter object's own parser), its hot pixels, the light cast, and the
// PHARNOX_SIM options that select them.
#include "sim/usb/tamrik_v3_defects.h"

#include <gtest/gtest.h>

#include <vector>

#include "params/defect_image.h"
#include "sim_fixture.h"

namespace pharnox::sim {
namespace {

constexpr uint32_t kSizes[kTamrikV3Resolutions][2] = {{5440, 3648}, {4096, 2160}, {2736, 1824}, {1824, 1216}};

TEST(TamrikV3Defects, RecordParsesInBothBodyVersions)
{
    for (const char version : {'3', '4'}) {
        const std::vector<uint8_t> record = tamrikV3DefectRecord(version, "SN250101SIM");
        ASSERT_FALSE(record.empty());
        DefectGeometry g;
        g.listCount = kTamrikV3Resolutions;
        g.previewCount = kTamrikV3Resolutions;
        DefectMap map(g);
        ASSERT_TRUE(map.OnReadDefect(record.data(), uint32_t(record.size()))) << version;
        EXPECT_STREQ(map.serialNumber(), "SN250101SIM");
        for (uint32_t r = 0; r < kTamrikV3Resolutions; ++r) {
            const std::vector<StoredDefect> want = tamrikV3Defects(kSizes[r][0], kSizes[r][1]);
            const DefectList& list = map.list(r);
            ASSERT_EQ(list.entries.size(), want.size()) << version << " " << r;
            // Version 4 keeps the runs in its second part, after the pixels.
            for (const StoredDefect& w : want) {
                bool found = false;
                for (const DefectEntry& e : list.entries)
                    found = found || (uint16_t(e.x) == w.x && uint16_t(e.y) == w.y && e.p1 == w.p1 && e.p3 == w.p3 &&
                                      e.kind == w.kind);
                EXPECT_TRUE(found) << version << " " << r << " kind " << int(w.kind) << " at " << w.x;
            }
        }
    }
}

TEST(TamrikV3Defects, HotPixelsAtTheListedPlacesOnly)
{
    SceneSettings s;
    s.width = 1824;
    s.height = 1216;
    s.bitDepth = 12;
    s.wideSamples = true;
    std::vector<uint8_t> image(s.imageBytes(), 0);
    renderDefects(s, image);
    size_t hot = 0;
    for (size_t i = 0; i < image.size(); i += 2)
        hot += (image[i] | image[i + 1] << 8) == 4095;
    // Four pixels, a 41-pixel row run and a 31-pixel column run.
    EXPECT_EQ(hot, 4u + 41u + 31u);
    const StoredDefect first = tamrikV3Defects(1824, 1216).front();
    const size_t at = (size_t(first.y) * 1824 + first.x) * 2;
    EXPECT_EQ(image[at] | image[at + 1] << 8, 4095);

    s.width = 1000;  // not a resolution of the camera: no defects
    std::vector<uint8_t> other(s.imageBytes(), 0);
    renderDefects(s, other);
    EXPECT_EQ(other, std::vector<uint8_t>(s.imageBytes(), 0));
}

TEST(TamrikV3Defects, LightCastScalesTheChannels)
{
    SceneSettings s;
    s.width = 60;
    s.height = 40;
    s.bayerPhase = 1;  // RGGB: (0, 0) red, (1, 1) blue
    s.light = {256, 200, 128};
    // Full-scale patches: red (x 0..9), green (10..19), blue (20..29).
    EXPECT_EQ(sceneSample(s, 0, 0, 0), 255);
    EXPECT_EQ(sceneSample(s, 0, 10, 1), 255 * 200 / 256);
    EXPECT_EQ(sceneSample(s, 0, 21, 1), 255 * 128 / 256);
}

class SimOptionsTest : public SimBusTest {};

TEST_F(SimOptionsTest, OptionsSelectDefectsAndCast)
{
    VirtualCamera* plain = bus_.attach("TAMRIKCV3");
    ASSERT_NE(plain, nullptr);
    // A factory record by default: no defects, the camera's own serial
    // number after the defect block.
    const std::vector<uint8_t> head = plain->defectMemory(0, 5);
    EXPECT_EQ(head[4], '2');
    const uint32_t length = head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24;
    const std::vector<uint8_t> sn = plain->defectMemory(length, 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sn.data())), plain->factorySerial());
    EXPECT_EQ(plain->sceneSettings().light, (std::array<uint16_t, 3>{256, 256, 256}));

    VirtualCamera* both = bus_.attach("TAMRIKCV3@defects@cast");
    ASSERT_NE(both, nullptr);
    EXPECT_NE(both->defectMemory(0, 4), plain->defectMemory(0, 4)) << "the record with defect lists";
    EXPECT_EQ(both->defectMemory(4, 1), std::vector<uint8_t>{'2'});
    EXPECT_NE(both->factorySerial(), plain->factorySerial());
    EXPECT_NE(both->sceneSettings().light, (std::array<uint16_t, 3>{256, 256, 256}));

    VirtualCamera* twin = bus_.attach("TAMRIKCV3@usb2@defects3");
    ASSERT_NE(twin, nullptr);
    EXPECT_TRUE(twin->isUsb2());
    EXPECT_EQ(bus_.attach("TAMRIKCV3@bogus"), nullptr);
}

}  // namespace
}  // namespace pharnox::sim
