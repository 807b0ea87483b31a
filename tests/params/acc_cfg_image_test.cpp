/*
 * Tests a small parameter image at address 0 of an EEPROM: two magic letters, a version byte, a
 * 16-bit length with the low byte first, then a bzip2 stream. The first test sends a block through
 * writer and reader, the second feeds the reader images built by hand with store(), and the third
 * checks what the writer turns down. A refused load shows as version 0 with an empty block.
 */
#include "params/acc_cfg_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bz_test_util.h"
#include "fake_eeprom.h"

namespace pharnox {
namespace {

using test::bz2;
using test::FakeEeprom;

// Header and body at address 0, the stream padded with zeros to length.
void store(FakeEeprom& eeprom, const char* magic, uint8_t version, std::vector<uint8_t> stream, uint16_t length)
{
    // The larger size wins, so a length below the stream's, such as 0, goes into the header while
    // the stream itself stays whole.
    stream.resize(std::max<std::size_t>(stream.size(), length), 0);
    const uint8_t header[5] = {uint8_t(magic[0]), uint8_t(magic[1]), version, uint8_t(length), uint8_t(length >> 8)};
    std::memcpy(eeprom.memory.data(), header, 5);
    std::memcpy(eeprom.memory.data() + 5, stream.data(), stream.size());
}

TEST(AccCfgImage, RoundTrip)
{
    FakeEeprom eeprom(256);
    const uint8_t block[4] = {4, 0, 0, 0};  // a filter wheel's slot count
    SaveEEPROMCfg(eeprom, 1, block, sizeof block, 128);
    ASSERT_EQ(eeprom.writes, 1);
    EXPECT_EQ(eeprom.lastWriteAddress, 0);
    EXPECT_EQ(eeprom.memory[0], 'Q');
    EXPECT_EQ(eeprom.memory[1], 'J');
    const AccCfg cfg = LoadEEPROMCfg(eeprom);
    EXPECT_EQ(cfg.version, 1);
    EXPECT_EQ(cfg.block, std::vector<uint8_t>(block, block + 4));
}

TEST(AccCfgImage, ReaderLimits)
{
    const std::vector<uint8_t> block(40, 7);
    const auto stream = bz2(block.data(), block.size());
    // The stream has to be shorter than 123 bytes for the zero padding to bring it to exactly 123
    // or 124: 5 + 123 fills 128 bytes, 5 + 124 is one over.
    ASSERT_LT(stream.size(), 123u);
    const auto big = bz2(std::vector<uint8_t>(129, 1).data(), 129);
    // Dropping three bytes cuts into the checksum that closes a bzip2 stream, so unpacking cannot
    // finish.
    const std::vector<uint8_t> cut(stream.begin(), stream.end() - 3);
    const auto size = [](const std::vector<uint8_t>& v) { return static_cast<uint16_t>(v.size()); };
    const struct {
        const char* what;
        const char* magic;
        uint16_t length;
        std::vector<uint8_t> stream;
        // The expected result, not an input: store() gets version 2 in each case, and 0 here
        // stands for a refused image.
        uint8_t version;
    } cases[] = {
        {"length 123", "QJ", 123, stream, 2},
        {"length 124", "QJ", 124, stream, 0},
        {"length 0", "QJ", 0, stream, 0},
        {"other magic", "QK", size(stream), stream, 0},
        {"unpacks above 128", "QJ", size(big), big, 0},
        {"cut stream", "QJ", size(cut), cut, 0},
    };
    for (const auto& c : cases) {
        FakeEeprom eeprom(256, 0);
        store(eeprom, c.magic, 2, c.stream, c.length);
        const AccCfg cfg = LoadEEPROMCfg(eeprom);
        EXPECT_EQ(cfg.version, c.version) << c.what;
        EXPECT_EQ(cfg.block.empty(), c.version == 0) << c.what;
        if (c.version) {
            EXPECT_EQ(cfg.block, block) << c.what;
        }
    }

    // The image runs past the end of the EEPROM: a short read.
    FakeEeprom small(20, 0);
    // The header asks for 30 bytes, but 20 - 5 leaves 15.
    const uint8_t header[5] = {'Q', 'J', 1, 30, 0};
    std::memcpy(small.memory.data(), header, 5);
    EXPECT_EQ(LoadEEPROMCfg(small).version, 0);
    FakeEeprom tiny(3, 0);
    EXPECT_EQ(LoadEEPROMCfg(tiny).version, 0);
}

TEST(AccCfgImage, WriterStaysWithinWhatReadersAccept)
{
    std::mt19937 random(7);
    std::vector<uint8_t> noise(128);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());

    FakeEeprom eeprom(512);
    SaveEEPROMCfg(eeprom, 2, noise.data(), 128, 512);  // does not compress into 123 bytes
    SaveEEPROMCfg(eeprom, 2, std::vector<uint8_t>(129, 0).data(), 129, 128);  // a reader unpacks 128 at most
    SaveEEPROMCfg(eeprom, 2, noise.data(), 4, 5);  // no room after the header
    SaveEEPROMCfg(eeprom, 2, nullptr, 4, 128);
    // The fake counts a write before it checks the address, so 0 means that not even a failing
    // write was tried.
    EXPECT_EQ(eeprom.writes, 0);

    const std::vector<uint8_t> params(32, 3);
    SaveEEPROMCfg(eeprom, 2, params.data(), 32, 60);
    ASSERT_EQ(eeprom.writes, 1);
    const uint32_t length = eeprom.memory[3] | eeprom.memory[4] << 8;
    // The 60 passed to the writer covers the header too, which leaves at most 55 bytes for the
    // stream.
    EXPECT_LE(length + 5, 60u);
    const AccCfg cfg = LoadEEPROMCfg(eeprom);
    EXPECT_EQ(cfg.version, 2);
    EXPECT_EQ(cfg.block, params);
}

}  // namespace
}  // namespace pharnox
