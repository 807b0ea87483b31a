// Document texts from zip archives and files, and the archives and files
// that must be refused.
#include "genicam/xml_source.h"

#include <gtest/gtest.h>

#include "genicam/tl_xml.h"
#include "tests/genicam/xml_doc.h"
#include "tests/genicam/zip_builder.h"
#include "tests/sdk/temp_dir.h"

namespace pharnox {
namespace {

std::span<const uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Unzip, OurCameraDescriptionZippedIsThePlainText)
{
    const std::string plain = test::readFixture("pharnox_camera.xml");
    const std::string zipped = test::readFixture("pharnox_camera.zip");
    ASSERT_FALSE(plain.empty());
    std::string text;
    ASSERT_TRUE(unzip(bytesOf(zipped), text));
    EXPECT_EQ(text, plain);
}

TEST(Unzip, ArchivesThatMustBeRefused)
{
    const std::string xml = test::xmlDoc(std::string(2000, ' '));
    struct Case {
        const char* what;
        test::ZipFile file;
        bool ok;
    } cases[] = {
        {"deflated", {.data = xml}, true},
        {"stored", {.data = xml, .method = 0}, true},
        {"size declared larger (short read)", {.data = xml, .uncompressedSize = uint32_t(xml.size() + 1)}, false},
        {"size declared smaller", {.data = xml, .uncompressedSize = uint32_t(xml.size() - 1)}, false},
        {"stored, size declared larger", {.data = xml, .method = 0, .uncompressedSize = uint32_t(xml.size() + 9)},
         false},
        {"wrong CRC", {.data = xml, .crc = 0x12345678}, false},
        {"unknown method", {.data = xml, .method = 99}, false},
        {"bzip2 method", {.data = xml, .method = 12}, false},
        {"encrypted", {.data = xml, .flags = 1}, false},
        {"declares 4 GiB", {.data = xml, .uncompressedSize = 0xFFFFFFFE}, false},
        {"declares 16 MiB + 1", {.data = xml, .uncompressedSize = (16u << 20) + 1}, false},
        {"empty first file", {.data = ""}, false},
    };
    for (const Case& c : cases) {
        std::string text = "stale";
        const std::vector<uint8_t> zip = test::buildZip(c.file);
        EXPECT_EQ(unzip(zip, text), c.ok) << c.what;
        EXPECT_EQ(text, c.ok ? xml : "") << c.what;
    }
}

TEST(Unzip, TruncatedOrForeignBytes)
{
    const std::vector<uint8_t> zip = test::buildZip({.data = test::xmlDoc("<Group/>")});
    std::string text;
    ASSERT_TRUE(unzip(zip, text));
    // A cut into the file or its directory is refused. The end record's last
    // bytes (the zero high bytes of a small directory offset, the comment
    // length) may go missing without changing what the archive says; the
    // CRC still vouches for the text.
    for (size_t cut = 0; cut < zip.size(); ++cut) {
        text = "stale";
        const bool ok = unzip(std::span(zip).first(cut), text);
        EXPECT_EQ(text, ok ? test::xmlDoc("<Group/>") : "") << cut;
        if (cut < zip.size() - 6) {
            EXPECT_FALSE(ok) << cut;
        }
    }
    // Every single damaged byte either still reads exactly or is refused.
    for (size_t at = 0; at < zip.size(); ++at) {
        std::vector<uint8_t> bad = zip;
        bad[at] ^= 0x5A;
        text = "stale";
        const bool ok = unzip(bad, text);
        EXPECT_EQ(text, ok ? test::xmlDoc("<Group/>") : "") << at;
    }
    EXPECT_FALSE(unzip(bytesOf("<RegisterDescription/>"), text));
    EXPECT_FALSE(unzip({}, text));
}

TEST(ReadFile, WholeRegularFilesOnly)
{
    test::TempDir dir;
    dir.write("camera.xml", "<RegisterDescription/>");
    dir.write("empty.xml", "");
    EXPECT_EQ(readfile(dir.path("camera.xml")), "<RegisterDescription/>");
    EXPECT_EQ(readfile(dir.path("empty.xml")), "");
    EXPECT_EQ(readfile(dir.path("missing.xml")), "");
    EXPECT_EQ(readfile(dir.root().string()), "");
    EXPECT_EQ(readfile("/dev/zero"), "");
}

}  // namespace
}  // namespace pharnox
