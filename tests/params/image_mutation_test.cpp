// The three EEPROM image parsers run over a few hundred damaged copies of a
// good image each (bits flipped, bytes replaced, cut short, lengths forged).
// Under the sanitizers any read outside the bytes given fails the test; the
// results must still be consistent.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <random>

#include "cfg_test_env.h"
#include "defect_record.h"
#include "fake_eeprom.h"
#include "params/acc_cfg_image.h"
#include "params/cfg_image.h"
#include "params/defect_image.h"
#include "params/implcfg.h"

namespace pharnox {
namespace {

using test::DefectRecord;
using test::FakeEeprom;

// Applies to each image; the defect test runs this many for each of its three versions.
constexpr int kMutations = 400;

// Makes one damaged copy per call. The seed is fixed and numbers are taken with a plain remainder
// from mt19937, whose sequence the standard defines, so a failing round comes back on the next
// run.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : random_(seed) {}

    std::vector<uint8_t> mutate(std::vector<uint8_t> bytes)
    {
        // Drawn before the empty check, so an empty input also advances the random sequence.
        const int kind = pick(5);
        if (bytes.empty())
            return bytes;
        switch (kind) {
        case 0:  // one bit
            bytes[pick(bytes.size())] ^= static_cast<uint8_t>(1u << pick(8));
            break;
        case 1:  // a few bytes
            // One to four writes; they may hit the same place twice or write the value already
            // there, so a copy can equal its source.
            for (int n = 1 + pick(4); n > 0; --n)
                bytes[pick(bytes.size())] = static_cast<uint8_t>(pick(256));
            break;
        case 2:  // cut short
            // pick gives at most size - 1, so the result is really shorter and may be empty.
            bytes.resize(pick(bytes.size()));
            break;
        case 3: {  // a length field of the header forged, often to an extreme
            // Any offset in the first 12 bytes, aligned or not, so a forged value may straddle two
            // neighbouring fields.
            const std::size_t at = pick(std::min<std::size_t>(bytes.size(), 12));
            const uint32_t values[] = {0, 1, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF,
                                       static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(random_())};
            const uint32_t v = values[pick(8)];
            // Written low byte first and stopped at the end of a short image.
            for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
                bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
            break;
        }
        default:  // garbage appended
            for (int n = pick(64); n > 0; --n)
                bytes.push_back(static_cast<uint8_t>(pick(256)));
            break;
        }
        return bytes;
    }

private:
    // Gives 0 to n - 1; n = 0 gives 0, which avoids a division by zero.
    int pick(std::size_t n) { return n ? static_cast<int>(random_() % n) : 0; }
    std::mt19937 random_;
};

class ImageMutation : public test::CfgTestEnv {};

TEST_F(ImageMutation, CfgImage)
{
    ImplcfgOptions options;
    options.cfgEeprom = true;
    FakeEeprom good(1024, 0);
    {
        Implcfg cfg(options, nullptr);
        for (int i = 0; i < 20; ++i)
            cfg.PutUInt("Key" + std::to_string(i), static_cast<uint32_t>(i * 37));
        ASSERT_GT(cfg.dump(&good), 0);
    }
    // The 12-byte header holds the length of what follows in bytes 4 and 5, low byte first: 0x34,
    // 0x01 would mean 12 + 308 = 320. Only that much is mutated, not the unused rest of the
    // device.
    const uint32_t length = 12 + (good.memory[4] | good.memory[5] << 8);
    const std::vector<uint8_t> image(good.memory.begin(), good.memory.begin() + length);

    Mutator mutator(1);
    int loaded = 0;
    for (int i = 0; i < kMutations; ++i) {
        const std::vector<uint8_t> bad = mutator.mutate(image);
        FakeEeprom eeprom(std::max<std::size_t>(bad.size(), 1), 0);
        std::copy(bad.begin(), bad.end(), eeprom.memory.begin());
        Implcfg cfg(options, nullptr);
        cfg.init_eeprom(eeprom);
        // Key19 was put last, with 19 * 37 = 703; the default 0 cannot be mistaken for it.
        if (cfg.GetUInt("Key19", 0) == 19u * 37)
            ++loaded;
    }
    // Some mutations change nothing, such as garbage of length 0, so the test asks only that not
    // every copy still yields Key19.
    EXPECT_LT(loaded, kMutations);
}

TEST_F(ImageMutation, DefectImage)
{
    DefectGeometry g;
    g.listCount = 2;
    g.previewCount = 2;
    g.resolutions[0] = {640, 480};
    g.resolutions[1] = {320, 240};
    // Versions are characters, and later ones add records: '3' and '4' carry the v3 entry, '4'
    // alone the v4 entry.
    for (const char version : {'2', '3', '4'}) {
        DefectRecord record(version);
        record.list().group(0, 0, {{1, 2}, {3, 4}}).group(2, 1, {{5, 6}});
        record.list().group(1, 1, {{7, 8}});
        if (version >= '3')
            record.v3Entry(0, {10, 20, 1, 2, 3, 4});
        if (version == '4')
            record.v4Entry(1, {5, 6, 7, 1});
        // 14 + 17 = 31 characters of serial number.
        record.serial("AB250101123059" + std::string(17, 'A')).descriptor(64, 512);
        const std::vector<uint8_t> image = record.bytes();

        Mutator mutator(static_cast<uint32_t>(version));
        for (int i = 0; i < kMutations; ++i) {
            const std::vector<uint8_t> bad = mutator.mutate(image);
            DefectMap map(g);
            // An exact-size copy, so that reading one byte past it is caught.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<std::size_t>(bad.size(), 1)]);
            std::memcpy(exact.get(), bad.data(), bad.size());
            const bool ok = map.OnReadDefect(exact.get(), static_cast<uint32_t>(bad.size()));
            // The count and the entries must agree in every slot, and a refused image must not
            // leave some lists filled.
            for (uint32_t l = 0; l < kDefectListSlots; ++l) {
                EXPECT_EQ(size_t(map.list(l).count), map.list(l).entries.size());
                if (!ok) {
                    EXPECT_EQ(map.list(l).count, 0);
                }
            }
            // The length must match the terminated text, so no zero byte may sit inside the serial
            // number.
            if (map.serialLength() > 0) {
                EXPECT_EQ(std::strlen(map.serialNumber()), size_t(map.serialLength()));
            }
        }
    }
}

TEST_F(ImageMutation, AccCfgImage)
{
    FakeEeprom good(128, 0);
    const std::vector<uint8_t> params(48, 9);
    SaveEEPROMCfg(good, 2, params.data(), static_cast<uint32_t>(params.size()), 128);
    // Proves the undamaged image loads; otherwise the mutations would only exercise the refusal of
    // a bad start.
    ASSERT_EQ(LoadEEPROMCfg(good).block, params);
    const std::vector<uint8_t> image = good.memory;

    Mutator mutator(3);
    for (int i = 0; i < kMutations; ++i) {
        const std::vector<uint8_t> bad = mutator.mutate(image);
        FakeEeprom eeprom(std::max<std::size_t>(bad.size(), 1), 0);
        std::copy(bad.begin(), bad.end(), eeprom.memory.begin());
        const AccCfg cfg = LoadEEPROMCfg(eeprom);
        // A forged length must not push the block past the maximum, and an empty block must come
        // with version 0.
        EXPECT_LE(cfg.block.size(), kAccCfgImageMax);
        if (cfg.block.empty()) {
            EXPECT_EQ(cfg.version, 0);
        }
    }
}

}  // namespace
}  // namespace pharnox
