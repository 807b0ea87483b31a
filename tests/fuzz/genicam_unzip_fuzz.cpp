// Zip archives as a camera or a producer delivers its description: the
// first file is read within the size bound or refused with nothing kept,
// and what is read is parsed as a node map.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "genicam/tl_xml.h"
#include "genicam/xml_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    std::string text = "stale";
    const bool ok = unzip({data, size}, text);
    if (ok ? text.empty() || text.size() > kMaxXmlBytes : !text.empty()) {
        std::fprintf(stderr, "fuzz invariant broken: unzip result and text disagree\n");
        std::abort();
    }
    if (ok)
        (void)TLXml(text, TLCamFeatures());
    return 0;
}
