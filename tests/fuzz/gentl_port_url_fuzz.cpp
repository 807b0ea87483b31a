// Port URLs as a GenTL producer reports them: a "local:" URL yields a
// register range within the document bound, a "file:" URL a decoded path no
// longer than the URL, anything else nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "genicam/cti_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox;
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const PortUrl u = parsePortUrl(url);
    bool broken = false;
    switch (u.kind) {
    case PortUrl::Kind::Local:
        broken = u.length == 0 || u.length > kMaxXmlBytes || !u.path.empty();
        break;
    case PortUrl::Kind::File:
        broken = u.path.empty() || u.path.size() > url.size();
        break;
    case PortUrl::Kind::None:
        broken = !u.path.empty() || u.length != 0;
        break;
    }
    if (broken) {
        std::fprintf(stderr, "fuzz invariant broken: port URL result\n");
        std::abort();
    }
    return 0;
}
