/*
 * Tests the compressed configuration image: "CFBZ", the stream length and the text length as
 * 32-bit little-endian numbers, then a bzip2 stream of the settings text. Settings put into one
 * Implcfg travel through dump() into a fake EEPROM and come back through init_eeprom() of another,
 * which shows that both sides agree on layout and address. The remaining tests spoil one thing at
 * a time and check that the writer refuses before it touches the device and that the reader leaves
 * its settings as they were.
 */
#include "params/cfg_image.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <cstring>

#include "bz_test_util.h"
#include "cfg_test_env.h"
#include "fake_eeprom.h"
#include "params/implcfg.h"

namespace pharnox {
namespace {

using test::appendU32;
using test::bz2;
using test::CfgTestEnv;
using test::FakeEeprom;

// The address given here is the fallback; an "eeprom=" parameter string replaces it, as the
// location test shows.
ImplcfgOptions eepromOptions(uint32_t address)
{
    ImplcfgOptions options;
    options.modelName = "PHARNOXAC";
    options.cfgEeprom = true;
    options.addrEeprom = address;
    return options;
}

// The lengths c and t are written as given, not derived from body, so a case can make them
// disagree with the stream.
std::vector<uint8_t> image(std::string_view magic, uint32_t c, uint32_t t, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> v(magic.begin(), magic.end());
    appendU32(v, c);
    appendU32(v, t);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

void place(FakeEeprom& eeprom, std::size_t at, const std::vector<uint8_t>& bytes)
{
    std::memcpy(eeprom.memory.data() + at, bytes.data(), bytes.size());
}

class CfgImageTest : public CfgTestEnv {};

TEST_F(CfgImageTest, PackLaysOutHeaderAndStream)
{
    const std::string text = "Gain=100\n[Color]\nMode=2\n";
    const auto packed = PackCfgImage(text);
    ASSERT_GE(packed.size(), 12u);
    EXPECT_EQ(std::memcmp(packed.data(), "CFBZ", 4), 0);
    // The top byte is widened to unsigned first: a byte of 0x80 or more promoted to int would be
    // shifted into the sign bit.
    const uint32_t c = packed[4] | packed[5] << 8 | packed[6] << 16 | uint32_t(packed[7]) << 24;
    const uint32_t t = packed[8] | packed[9] << 8 | packed[10] << 16 | uint32_t(packed[11]) << 24;
    EXPECT_EQ(c, packed.size() - 12);
    EXPECT_EQ(t, text.size());
    // One byte more than the text, so a stream that unpacks too long cannot pass as the exact
    // length.
    std::vector<char> out(t + 1);
    unsigned int outLength = t + 1;
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(out.data(), &outLength, (char*)packed.data() + 12, c, 0, 0), BZ_OK);
    EXPECT_EQ(std::string(out.data(), outLength), text);
}

TEST_F(CfgImageTest, StoreRoundTripsThroughTheEeprom)
{
    FakeEeprom eeprom;
    {
        Implcfg cfg(eepromOptions(256), nullptr);
        cfg.PutUInt("Gain", 300);
        cfg.PutInt("Color.Offset", -2);
        const uint8_t blob[] = {1, 2, 3};
        cfg.PutBlob("Preset", blob, 3);
        const HRESULT hr = cfg.dump(&eeprom);
        EXPECT_GT(hr, 0);  // the transport's byte count
        EXPECT_EQ(eeprom.lastWriteAddress, 256);
    }
    EXPECT_EQ(std::memcmp(eeprom.memory.data() + 256, "CFBZ", 4), 0);
    // A fresh object, so the three values below can come only from the EEPROM.
    Implcfg cfg(eepromOptions(256), nullptr);
    cfg.init_eeprom(eeprom);
    EXPECT_EQ(cfg.GetUInt("Gain", 0), 300u);
    EXPECT_EQ(cfg.GetIntDef("Color.Offset", 0), -2);
    EXPECT_EQ(cfg.GetBlob("Preset"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(CfgImageTest, LocationIsOneAddressForReadAndWrite)
{
    // A leading 0x means hexadecimal and a leading 0 octal, so "0100" is 64. Reading stops at the
    // first character that does not fit, and text without digits gives 0. The nine f digits exceed
    // 32 bits and give 0xFFFFFFFF; -2147483632 wraps to 2^32 - 2147483632 = 0x80000010, a raw
    // address.
    const struct {
        const char* location;
        uint32_t address;
    } cases[] = {
        {"", 0},       {"256", 256},  {"0x100", 256}, {"0X100", 256}, {" +16", 16}, {"0100", 64},
        {"12abc", 12}, {"0x", 0},     {"abc", 0},     {"0xfffffffff", 0xFFFFFFFFu}, {"-2147483632", 0x80000010u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseEepromAddress(c.location), c.address) << c.location;

    for (const char* location : {"0x100", "256"}) {
        FakeEeprom eeprom;
        const std::string param = std::string("eeprom=") + location;
        // The options say address 0, so the write at 256 proves that the parameter string decides.
        Implcfg writer(eepromOptions(0), param.c_str());
        writer.PutUInt("Gain", 7);
        EXPECT_GT(writer.dump(&eeprom), 0);
        EXPECT_EQ(eeprom.lastWriteAddress, 256) << location;
        Implcfg reader(eepromOptions(0), param.c_str());
        reader.init_eeprom(eeprom);
        EXPECT_EQ(reader.GetUInt("Gain", 0), 7u) << location;
    }
}

TEST_F(CfgImageTest, ExplicitAddressLeavesTheLocation)
{
    FakeEeprom eeprom;
    Implcfg cfg(eepromOptions(16), nullptr);
    cfg.PutUInt("Gain", 1);
    EXPECT_GT(cfg.dump_to_eeprom(eeprom, 0x200), 0);
    EXPECT_EQ(eeprom.lastWriteAddress, 512);
    EXPECT_EQ(cfg.location(), "16");
    // A raw device address (bit 31) reaches the device unchanged.
    EXPECT_GT(cfg.dump_to_eeprom(eeprom, 0x80000020u), 0);
    // The fake records the address as it was passed, here a negative number, and clears bit 31
    // only to index its memory, at 32.
    EXPECT_EQ(eeprom.lastWriteAddress, int32_t(0x80000020u));
}

TEST_F(CfgImageTest, WriterRefusesWhatCannotBeStoredOrRead)
{
    FakeEeprom eeprom;
    Implcfg empty(eepromOptions(0), nullptr);
    EXPECT_EQ(empty.dump(&eeprom), E_FAIL);

    Implcfg deep(eepromOptions(0), nullptr);
    // The text has sections with keys below them, so Color.Offset fits, but a third level has no
    // place in it.
    deep.PutUInt("A.B.C", 1);
    EXPECT_EQ(deep.dump(&eeprom), E_FAIL);

    // Text of 65536 bytes or more: the reader would ignore the image.
    Implcfg large(eepromOptions(0), nullptr);
    // A run of one letter packs into a stream far smaller than the EEPROM, so it is the text
    // length that gets this refused.
    large.tree()->put("Big", std::string(70000, 'a'));
    EXPECT_EQ(large.dump(&eeprom), E_FAIL);

    // More than the EEPROM holds from the address on.
    FakeEeprom small(64);
    // Address 32 of 64 leaves 32 bytes. The header takes 12, and the remaining 20 are too few for
    // a bzip2 stream of this text.
    Implcfg cfg(eepromOptions(32), nullptr);
    cfg.PutUInt("Gain", 1);
    EXPECT_EQ(cfg.dump(&small), E_FAIL);
    EXPECT_EQ(eeprom.writes + small.writes, 0);

    // A device that cannot tell its size gets the write and answers for it.
    small.sizeKnown = false;
    EXPECT_EQ(cfg.dump(&small), E_INVALIDARG);
    EXPECT_EQ(small.writes, 1);
}

TEST_F(CfgImageTest, ReaderIgnoresBadImages)
{
    const std::string text = "Gain=5\n";
    const auto stream = bz2(text);
    const uint32_t c = static_cast<uint32_t>(stream.size());
    const uint32_t t = static_cast<uint32_t>(text.size());
    // Each case changes one field of a good image. In the cut stream the header length shrinks
    // along with the body, so the lengths look consistent and only unpacking can reveal the
    // damage.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"magic", image("CFBX", c, t, stream)},
        {"zero text", image("CFBZ", c, 0, stream)},
        {"zero stream", image("CFBZ", 0, t, stream)},
        {"text 65536", image("CFBZ", c, 65536, stream)},
        {"stream 65536", image("CFBZ", 65536, t, stream)},
        {"unpacks to more", image("CFBZ", c, t - 1, stream)},
        {"unpacks to fewer", image("CFBZ", c, t + 1, stream)},
        {"cut stream", image("CFBZ", c - 4, t, std::vector<uint8_t>(stream.begin(), stream.end() - 4))},
    };
    for (const auto& cs : cases) {
        FakeEeprom eeprom;
        place(eeprom, 0, cs.bytes);
        Implcfg cfg(eepromOptions(0), nullptr);
        // A value other than the image's 5, so a partial load or a cleared tree would both show.
        cfg.PutUInt("Gain", 1);
        cfg.init_eeprom(eeprom);
        EXPECT_EQ(cfg.GetUInt("Gain", 0), 1u) << cs.what;  // the tree stays as it was
    }

    // The control: the same image with the right lengths loads.
    FakeEeprom eeprom;
    place(eeprom, 0, image("CFBZ", c, t, stream));
    Implcfg cfg(eepromOptions(0), nullptr);
    cfg.init_eeprom(eeprom);
    EXPECT_EQ(cfg.GetUInt("Gain", 0), 5u);
}

TEST_F(CfgImageTest, ImageCutByTheEndOfTheEeprom)
{
    Implcfg writer(eepromOptions(0), nullptr);
    writer.PutUInt("Gain", 5);
    FakeEeprom big;
    ASSERT_GT(writer.dump(&big), 0);
    // Two length bytes are enough, since the stream of this short text stays far below 65536.
    const uint32_t length = 12 + (big.memory[4] | big.memory[5] << 8);

    FakeEeprom cut(length - 1);
    std::memcpy(cut.memory.data(), big.memory.data(), length - 1);
    Implcfg reader(eepromOptions(0), nullptr);
    reader.init_eeprom(cut);
    EXPECT_EQ(reader.GetUInt("Gain", 0), 0u);
    // Two read calls in all: the short count is not followed by another attempt.
    EXPECT_EQ(cut.reads, 2);
}

TEST_F(CfgImageTest, OnlyEepromStoresReadTheImage)
{
    FakeEeprom eeprom;
    Implcfg ini(ImplcfgOptions{}, ("ini=" + path("x.ini")).c_str());
    ini.init_eeprom(eeprom);
    EXPECT_EQ(eeprom.reads, 0);
}

}  // namespace
}  // namespace pharnox
