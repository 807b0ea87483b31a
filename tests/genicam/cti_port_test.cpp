// GenTL result translation, port URLs and document retrieval through a
// producer's port, against the simulated producer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "genicam/cti_port.h"
#include "genicam/xml_source.h"
#include "platform/debug_output.h"
#include "sdk/log.h"
#include "tests/genicam/gentl_producers.h"
#include "tests/genicam/zip_builder.h"

namespace pharnox {
namespace {

// Values from zero up pass through unchanged, as 5 does. Negative codes are mapped to an HRESULT,
// several of them to the same one, and -2000, far outside the run of listed codes, ends as E_FAIL.
TEST(GcErrToHr, TranslationTable)
{
    const std::pair<int32_t, HRESULT> cases[] = {
        {0, S_OK},
        {5, 5},
        {-1001, E_FAIL},
        {-2000, E_FAIL},
        {-1002, E_UNEXPECTED},
        {-1003, E_NOTIMPL},
        {-1004, HRESULT_FROM_WIN32(170)},
        {-1022, HRESULT_FROM_WIN32(170)},
        {-1005, E_ACCESSDENIED},
        {-1006, E_INVALIDARG},
        {-1007, E_INVALIDARG},
        {-1009, E_INVALIDARG},
        {-1013, E_INVALIDARG},
        {-1015, E_INVALIDARG},
        {-1016, E_INVALIDARG},
        {-1017, E_INVALIDARG},
        {-1019, E_INVALIDARG},
        {-1008, E_PENDING},
        {-1014, E_PENDING},
        {-1010, HRESULT_FROM_WIN32(31)},
        {-1011, RPC_E_TIMEOUT},
        {-1012, E_FAIL},
        {-1018, E_FAIL},
        {-1020, E_OUTOFMEMORY},
        {-1021, E_OUTOFMEMORY},
    };
    for (const auto& [err, hr] : cases)
        EXPECT_EQ(GcErrToHr(err), hr) << err;
}

// Address and length are hexadecimal without a prefix. The scheme is matched in any case, but the
// ending only as lower-case ".zip", so cam.ZIP counts as not zipped.
TEST(PortUrl, Forms)
{
    using K = PortUrl::Kind;
    struct Case {
        const char* url;
        K kind;
        bool zipped;
        uint64_t address;
        uint64_t length;
        const char* path;
    };
    // In the first entry "10000" gives 0x10000 and "2A0" gives 0x2A0, with everything from "?" on
    // dropped. The address with 17 digits is 2 to the power of 64, which no longer fits 64 bits
    // and is refused instead of wrapping to zero.
    const Case cases[] = {
        {"local:cam.zip;10000;2A0?SchemaVersion=1.1.0", K::Local, true, 0x10000, 0x2A0, ""},
        {"Local:cam.xml;0;10", K::Local, false, 0, 0x10, ""},
        {"local:cam.ZIP;10;10", K::Local, false, 0x10, 0x10, ""},
        {"local:cam.xml;10000", K::None, false, 0, 0, ""},
        {"local:cam.xml;10000;0", K::None, false, 0, 0, ""},
        {"local:cam.xml;1x000;10", K::None, false, 0, 0, ""},
        {"local:cam.xml;10;", K::None, false, 0, 0, ""},
        {"local:cam.xml;10000000000000000;10", K::None, false, 0, 0, ""},
        // 1 GiB: refused before anything is read or allocated.
        {"local:cam.xml;0;40000000", K::None, false, 0, 0, ""},
        {"FILE:///d/x%20y.xml?q", K::File, false, 0, 0, "/d/x y.xml"},
        {"file:///d/c.zip", K::File, true, 0, 0, "/d/c.zip"},
        {"file:rel/c.xml", K::File, false, 0, 0, "rel/c.xml"},
        // One decoding pass: an escaped "%" stays "%25" decoded once.
        {"file:///d/%2525.xml", K::File, false, 0, 0, "/d/%25.xml"},
        // A bar is no drive letter here, nor a slash a backslash.
        {"file:///c|/d.xml", K::File, false, 0, 0, "/c|/d.xml"},
        // An escape that decodes to zero ends decoding.
        {"file:///d/%00%20.xml", K::File, false, 0, 0, "/d/%00%20.xml"},
        {"file:", K::None, false, 0, 0, ""},
        {"http://x/cam.xml", K::None, false, 0, 0, ""},
        {"", K::None, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const PortUrl u = parsePortUrl(c.url);
        // Every field is compared for refused URLs too, so a refusal must not leave a half-filled
        // result behind.
        EXPECT_EQ(u.kind, c.kind) << c.url;
        EXPECT_EQ(u.zipped, c.zipped) << c.url;
        EXPECT_EQ(u.address, c.address) << c.url;
        EXPECT_EQ(u.length, c.length) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
    }
}

// Each test gets its own producer with one interface, whose port serves the URL set by serve() and
// the register bytes set by poke(). getxml() then runs against that port through the bound entry
// points.
class GetXml : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_->addInterface("if0", "CXP");
        // A fatal failure in SetUp keeps the test body from running, so no test calls through an
        // unbound table.
        ASSERT_TRUE(BindCtiApi(sim_.library(), api_));
        port_ = sim_->portHandle(sim::GentlPortKind::Interface, "if0");
    }
    void serve(const std::string& url) { sim_->setUrl(sim::GentlPortKind::Interface, "if0", url); }
    // The string is copied by its length, not up to a zero byte, so whole archives can be passed.
    void poke(uint64_t address, const std::string& bytes)
    {
        sim_->poke(sim::GentlPortKind::Interface, "if0", address, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }

    test::ProducerDir dir_;
    // Members are initialised in the order of declaration, and this initialiser uses dir_, so dir_
    // must stay above it.
    test::Producer sim_{dir_.install("full", "xml.cti")};
    CtiApi api_;
    void* port_ = nullptr;
};

TEST_F(GetXml, LocalZipReadsTheLengthAtTheAddressAndUnzips)
{
    // A stored one-file archive of exactly 0x2A0 bytes: 118 bytes of headers.
    std::string doc = "<RegisterDescription/>";
    // The padding brings the document to 554 bytes, which with 118 bytes of headers makes 672, or
    // 0x2A0. Spaces after the root element leave the XML well formed.
    doc.resize(672 - 118, ' ');
    const std::vector<uint8_t> zip = test::buildZip({.data = doc, .method = 0});
    // The URL below states this size as a fixed text, so a change in the archive builder must show
    // here first.
    ASSERT_EQ(zip.size(), 672u);
    poke(0x10000, std::string(zip.begin(), zip.end()));
    serve("local:cam.zip;10000;2A0?SchemaVersion=1.1.0");
    EXPECT_EQ(getxml(api_, port_), doc);
    const std::vector<std::string> log = sim_->callLog();
    // The whole archive is fetched with a single read.
    EXPECT_EQ(sim_->calls("GCReadPort"), 1u);
}

TEST_F(GetXml, PlainLocalAndFailures)
{
    poke(0x200, "<doc/>");
    serve("local:cam.xml;200;6");
    EXPECT_EQ(getxml(api_, port_), "<doc/>");

    // Three pieces, a read past the register space, a short read, a failed
    // URL query: no document.
    serve("local:cam.xml;200");
    EXPECT_EQ(getxml(api_, port_), "");
    // Only six bytes were written at 0x200, so a length of seven reaches one byte past them.
    serve("local:cam.xml;200;7");
    EXPECT_EQ(getxml(api_, port_), "");
    serve("local:cam.xml;200;6");
    // The read reports success but only 5 of the 6 bytes asked for, so the size has to be checked
    // apart from the error code.
    sim_->reportSize("GCReadPort", 0, 5);
    plat::DebugOutputCapture capture;
    LogFlags.store(kLogDebug);
    EXPECT_EQ(getxml(api_, port_), "");
    // The flags are global to the process, so they are cleared again before later calls and tests.
    LogFlags.store(0);
    bool shortLine = false;
    for (const std::string& line : capture.lines())
        shortLine |= line.find("getxml: GCReadPort, err = 0, size = 5") != std::string::npos;
    EXPECT_TRUE(shortLine);
    sim_->failCall("GCGetPortURLInfo", 0, GC_ERR_IO);
    EXPECT_EQ(getxml(api_, port_), "");
}

TEST_F(GetXml, UrlWithoutZeroEndsAtTheReportedSize)
{
    poke(0x200, "<doc/>");
    // The URL has 19 characters before the padding and 619 with it. Cut at 512, its last piece is
    // "6" followed by 493 times "x", which is refused as a whole and not read as 6.
    serve("local:cam.xml;200;6" + std::string(600, 'x'));
    // The producer fills all 512 bytes without a zero: the URL is cut there,
    // and its length piece then holds no number.
    EXPECT_EQ(getxml(api_, port_), "");
}

TEST_F(GetXml, FileUrls)
{
    test::TempDir files;
    files.write("x y.xml", "<file/>");
    // Three rules meet here: the scheme in capitals, "%20" decoded to the space in the file name,
    // and the query dropped.
    serve("FILE://" + files.path("x%20y.xml") + "?q");
    EXPECT_EQ(getxml(api_, port_), "<file/>");

    const std::vector<uint8_t> zip = test::buildZip({.data = "<zipped/>"});
    files.write("c.zip", std::string(zip.begin(), zip.end()));
    serve("file://" + files.path("c.zip"));
    EXPECT_EQ(getxml(api_, port_), "<zipped/>");

    files.write("%.xml", "<percent/>");
    // One decoding pass gives "%25.xml", which does not exist. A second pass would reach "%.xml"
    // and wrongly return its content.
    serve("file://" + files.path("%2525.xml"));
    EXPECT_EQ(getxml(api_, port_), "");
    serve("file://" + files.path("%25.xml"));
    EXPECT_EQ(getxml(api_, port_), "<percent/>");
}

// Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody does
// here. A file URL must therefore not lead to a plain blocking open.
TEST_F(GetXml, FifoAndHugeLengthGiveNothingAtOnce)
{
    test::TempDir files;
    ASSERT_EQ(::mkfifo(files.path("fifo.xml").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    serve("file://" + files.path("fifo.xml"));
    EXPECT_EQ(getxml(api_, port_), "");
    serve("local:cam.xml;0;40000000");
    EXPECT_EQ(getxml(api_, port_), "");
    // The length of 0x40000000 is turned down while the URL is parsed, so the port is never read.
    EXPECT_EQ(sim_->calls("GCReadPort"), 0u);
    // Nothing waited for a writer of the pipe.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Two failures stay distinguishable: a document that was fetched but cannot be parsed gives a node
// map with a failing status, while no document at all gives a null pointer.
TEST_F(GetXml, LoadNodeMapKeepsTheStatus)
{
    poke(0x200, "<doc");
    serve("local:cam.xml;200;4");
    const auto broken = LoadNodeMap(api_, port_, TLIfFeatures());
    ASSERT_NE(broken, nullptr);
    // Failing HRESULT values are negative, so this accepts whatever error the parser reports.
    EXPECT_LT(broken->status(), 0);
    serve("local:cam.xml;200");
    EXPECT_EQ(LoadNodeMap(api_, port_, TLIfFeatures()), nullptr);
}

}  // namespace
}  // namespace pharnox
