// The firmware package reader: size bounds, the digest, the header grammar
// and the image bounds, on packages built by the tests' writer.
#include <gtest/gtest.h>

#include <fstream>

#include "sdk/temp_dir.h"
#include "usb/fw_package.h"
#include "usb/fw_package_writer.h"

namespace pharnox {
namespace {

using test::FwPackageWriter;

FwPackageWriter withHeader(const std::string& header, size_t imageBytes = 0)
{
    FwPackageWriter w;
    w.header = header;
    w.images.resize(imageBytes);
    return w;
}

bool parses(const FwPackageWriter& w, FwPackage* out = nullptr)
{
    FwPackage local;
    FwPackage& p = out != nullptr ? *out : local;
    return p.parse(w.file());
}

TEST(FwPackageTest, ScramblingTwiceRestoresTheBytes)
{
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    std::vector<uint8_t> scrambled = bytes;
    EXPECT_EQ(fwUnscramble(scrambled.data(), scrambled.size()), scrambled.size());
    EXPECT_NE(scrambled, bytes);
    fwUnscramble(scrambled.data(), scrambled.size());
    EXPECT_EQ(scrambled, bytes);
}

// The file must be longer than the digest and the header area, and within
// the stated bound; any damage to the body fails the digest.
TEST(FwPackageTest, SizeAndDigestGuardTheFile)
{
    const std::string header = "MODEL A\nFIRMWARE 1.0.0 0 1\n";
    EXPECT_FALSE(parses(withHeader(header, 0)));  // 1040 bytes
    FwPackageWriter w = withHeader(header, 1);
    ASSERT_EQ(w.file().size(), 1041u);
    EXPECT_TRUE(parses(w));

    const std::vector<uint8_t> good = w.file();
    for (size_t at : {size_t(16), size_t(17), size_t(600), size_t(1039), size_t(1040)}) {
        std::vector<uint8_t> damaged = good;
        damaged[at] ^= 0x01;
        FwPackage p;
        EXPECT_FALSE(p.parse(damaged)) << "byte " << at;
        EXPECT_TRUE(p.body.empty() && p.models.empty()) << "a refused package leaves nothing behind";
    }
    std::vector<uint8_t> badDigest = good;
    badDigest[3] ^= 0x80;
    FwPackage p;
    EXPECT_FALSE(p.parse(badDigest));
}

TEST(FwPackageTest, ReadsFromAFileAndRefusesOversizedOnesUnread)
{
    test::TempDir dir;
    FwPackageWriter w = withHeader("model: PX-1 PX-2\nfirmware: 2.5.1.9 4 3\nhardware: 1.0 1.5\n", 7);
    w.put(4, {0xAA, 0xBB, 0xCC});
    const std::vector<uint8_t> file = w.file();
    std::ofstream(dir.path("fw.pkg"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                             std::streamsize(file.size()));
    FwPackage p;
    ASSERT_TRUE(p.read(dir.path("fw.pkg")));
    EXPECT_EQ(p.models, (std::vector<std::string>{"PX-1", "PX-2"}));
    EXPECT_EQ(p.firmwareVersion, (std::array<uint32_t, 4>{2, 5, 1, 9}));
    EXPECT_EQ(p.hwMinMajor, 1u);
    EXPECT_EQ(p.hwMinMinor, 0u);
    EXPECT_EQ(p.hwMaxMajor, 1u);
    EXPECT_EQ(p.hwMaxMinor, 5u);
    const std::span<const uint8_t> image = p.image(p.firmware);
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.end()), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(p.image(p.sensor).empty());

    EXPECT_FALSE(p.read(dir.path("missing.pkg")));
    // A sparse file past the bound: refused by its size, never read.
    std::filesystem::resize_file(dir.path("fw.pkg"), kFwPackageMaxBytes + 1);
    EXPECT_FALSE(p.read(dir.path("fw.pkg")));
}

// Header grammar, one row per case: the header, the image bytes after the
// header area, and whether the package is valid.
TEST(FwPackageTest, HeaderGrammar)
{
    struct Case {
        const char* name;
        std::string header;
        size_t imageBytes;
        bool valid;
    };
    const Case cases[] = {
        {"model and firmware", "MODEL A\nFIRMWARE 1.2.3 0 1000\n", 1000, true},
        {"image one byte short", "MODEL A\nFIRMWARE 1.2.3 0 1000\n", 999, false},
        {"lower-case key", "model A\nfirmware 1.2.3 0 1000\n", 1000, true},
        {"model alone", "MODEL A\nMODEL B\n", 1, true},
        {"one model line", "MODEL A\n\n\n", 1, false},
        {"one line", "MODEL A", 1, false},
        {"carriage returns", "MODEL A\r\nFIRMWARE 1.2.3 0 10\r\n", 10, false},
        {"offset wraps in 32 bits", "MODEL A\nSENSOR 4294967040 512\n", 1024, false},
        {"number with a tail", "MODEL A\nSENSOR 0 10x\n", 10, false},
        {"too many fields", "MODEL A\nSENSOR 0 10 5\n", 10, false},
        {"fpga without minor", "MODEL A\nFPGA 3 0 10\n", 10, false},
        {"fpga", "MODEL A\nFPGA 3.7 0 10\n", 10, true},
        {"hardware with one field", "MODEL A\nFIRMWARE 1.0.0 0 1\nHARDWARE 1.0\n", 1, false},
        // A flag or MODEL line without a value ends the header; what came
        // before still counts.
        {"flag without value ends", "MODEL A\nSENSOR 0 1\nIIC\nFIRMWARE x 0 1\n", 1, true},
        {"unknown keys ignored", "VENDOR x\nMODEL A\nNOTE: y\nSENSOR 0 1\n", 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parses(withHeader(c.header, c.imageBytes)), c.valid) << c.name;
}

TEST(FwPackageTest, FieldsTakeTheirValues)
{
    FwPackage p;
    ASSERT_TRUE(parses(withHeader("MODEL A\nFIRMWARE 1.2.3 0 1000\nIIC yes\nSPI 1\nGIGE: 1\nMPFSPI 10\n"
                                  "HARDWARE x.2 3\n",
                                  1000),
                       &p));
    EXPECT_EQ(p.firmwareVersion, (std::array<uint32_t, 4>{1, 2, 3, 0}));
    EXPECT_EQ(p.firmware.offset, 0u);
    EXPECT_EQ(p.firmware.length, 1000u);
    EXPECT_FALSE(p.iic);
    EXPECT_TRUE(p.spi);
    EXPECT_TRUE(p.gige);
    EXPECT_FALSE(p.mpfspi);
    // A hardware part that does not parse stays 0.
    EXPECT_EQ(p.hwMinMajor, 0u);
    EXPECT_EQ(p.hwMinMinor, 0u);
    EXPECT_EQ(p.hwMaxMajor, 3u);
    EXPECT_EQ(p.hwMaxMinor, 0u);
    ASSERT_TRUE(parses(withHeader("MODEL A\nSENSOR 0 1\nIIC 1\n", 1), &p));
    EXPECT_TRUE(p.iic);
}

}  // namespace
}  // namespace pharnox
