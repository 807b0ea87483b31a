// GenICam documents as devices hand them over: parsed under each of the four
// feature tables, then read as a camera description over a port that
// answers from the address (with some failing and short transfers), and
// every node's register moved once. Checks the bounds the node map
// promises and that no transfer is larger than a text register may be.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "genicam/tl_cam_xml.h"
#include "genicam/tl_register.h"
#include "genicam/tl_xml.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// Bytes from the address; every 7th register fails, every 11th reports a
// short transfer.
HRESULT fakePort(uint64_t address, void* data, size_t* length)
{
    if (*length > pharnox::kMaxStringLength)
        fail("transfer longer than any register the map keeps");
    if (address % 7 == 3)
        return E_FAIL;
    auto* bytes = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < *length; ++i)
        bytes[i] = static_cast<uint8_t>((address + i) * 0x9E3779B1u >> 13);
    if (address % 11 == 5 && *length > 0)
        *length -= 1;
    return S_OK;
}

void checkNodes(const pharnox::TLXml& map)
{
    using pharnox::TLNodeKind;
    for (const auto& [name, node] : map.nodes()) {
        if (name != node.name || !map.names().find(name))
            fail("node outside its table");
        switch (node.kind) {
        case TLNodeKind::String:
            if (node.length == 0 || node.length > pharnox::kMaxStringLength)
                fail("text register length");
            break;
        case TLNodeKind::Float:
            break;
        default:
            if (node.length != 1 && node.length != 2 && node.length != 4 && node.length != 8)
                fail("integral register length");
            if (node.kind == TLNodeKind::Enumeration && node.enumeration.entries.empty())
                fail("empty enumeration");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    const std::string xml(reinterpret_cast<const char*>(data), size);
    for (const TLFeatureTable* table : {&TLDevFeatures(), &TLClDevFeatures(), &TLIfFeatures()}) {
        const TLXml map(xml, *table);
        checkNodes(map);
        (void)map.matchNode("Pixel");
    }

    const TLPort port = fakePort;
    const TLCamXml cam(xml, port);
    checkNodes(cam);
    if (cam.status() == S_OK) {
        const RuntimeModel& m = cam.model();
        if (m.name.empty() || m.name.size() > 127 || m.resolutions.empty() || m.resolutions[0].width == 0 ||
            cam.formats().empty())
            fail("complete description without its essentials");
    }
    if (cam.binningNames().size() > TLCamXml::kMaxBinningNames ||
        cam.binningModeNames().size() > TLCamXml::kMaxBinningNames)
        fail("binning names beyond their bound");

    (void)cam.featurebits();
    (void)cam.lanes();
    (void)cam.usersets();
    for (uint32_t type : {0u, 1u, 2u, 3u, 255u}) {
        const int zone = cam.flashzone(type);
        if (zone >= 0) {
            (void)cam.FlashCheckSize(static_cast<uint32_t>(zone), 16, 16, port);
            (void)cam.flasherase(port, port, static_cast<uint32_t>(zone), 0, 4096);
        }
    }
    for (const auto& [name, node] : cam.nodes()) {
        uint64_t value = 0;
        std::string text;
        (void)TLReadIntegral(port, &cam, name, &value);
        (void)TLReadString(port, &cam, name, &text);
        if (text.size() > node.length)
            fail("text longer than its register");
        (void)TLWriteIntegral<uint32_t>(port, &cam, name, 1);
        (void)TLWriteBool(port, &cam, name, 1);
        (void)TLWriteCommand(port, &cam, name);
        if (!node.enumeration.entries.empty())
            (void)TLWriteEnum(port, &cam, name, node.enumeration.entries.back().name);
    }
    (void)TLWriteString(port, &cam, "fuzz");
    return 0;
}
