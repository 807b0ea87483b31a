// Port URLs, document retrieval and node-map loading over a GenTL port.
#include "genicam/cti_port.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "genicam/xml_source.h"
#include "platform/integer_text.h"
#include "platform/text.h"

namespace pharnox {
namespace {

// Fetches the XML description of a GenTL port and builds a node map from it. LoadNodeMap() calls
// getxml(), which asks the port for its first URL, lets parsePortUrl() turn it into a place and a
// zipped flag, and reads the bytes from port memory or from a file. A URL that is refused or a
// port read that fails leaves the text empty, which LoadNodeMap() reports as null. Nothing is kept
// between calls.
constexpr size_t kUrlBytes = 512;

bool allHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A whole piece of 1 to 16 hexadecimal digits; anything else is no number.
bool parseHex64(std::string_view text, uint64_t* value)
{
    // Sixteen digits are 64 bits, so the value cannot overflow. A "0x" prefix is refused, since
    // "x" is no hexadecimal digit, and *value is left alone on failure.
    if (text.empty() || text.size() > 16 || !allHex(text))
        return false;
    *value = plat::parseIntegerText(text, 16).magnitude;
    return true;
}

// One pass of "%XX" decoding. A decoded "%" stays a "%": decoding again
// would let "%2525" become "%" and reach names the producer never wrote.
// An escape without two hex digits, or one that decodes to a zero byte,
// ends decoding there (the rest is kept as written).
std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        size_t digits = 0;
        while (digits < 2 && i + 1 + digits < text.size() && allHex(text.substr(i + 1 + digits, 1)))
            ++digits;
        const uint64_t byte = digits == 0 ? 0 : plat::parseIntegerText(text.substr(i + 1, digits), 16).magnitude;
        if (byte == 0) {
            // Copies from the "%" itself, so "a%00b" comes back unchanged.
            out.append(text.substr(i));
            break;
        }
        out += static_cast<char>(byte);
        // Steps over the "%" and its digits, three characters for "%20", so the decoded character
        // is never read as the start of another escape.
        i += 1 + digits;
    }
    return out;
}

std::vector<std::string_view> splitLocal(std::string_view url)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // Runs one past the end to store the last piece; the size test comes first so that url[i] is
    // not read there. Empty pieces are kept, because the caller goes by position:
    // "local:a.zip;1000;20" gives "local", "a.zip", "1000", "20".
    for (size_t i = 0; i <= url.size(); ++i) {
        if (i == url.size() || std::strchr(":;?=", url[i]) != nullptr) {
            pieces.push_back(url.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

PortUrl parsePortUrl(std::string_view url)
{
    PortUrl out;
    if (plat::startsWithNoCase(url, "local:")) {
        const std::vector<std::string_view> pieces = splitLocal(url);
        if (pieces.size() < 4)
            return out;
        // Both numbers are hexadecimal: a length of "20" means 32 bytes. Pieces after the fourth,
        // such as a schema version, are ignored.
        uint64_t address = 0, length = 0;
        if (!parseHex64(pieces[2], &address) || !parseHex64(pieces[3], &length))
            return out;
        // Refused before anything is allocated: the length is the producer's word.
        if (length == 0 || length > kMaxXmlBytes)
            return out;
        // The kind is set only after every check, so each early return above leaves it at its
        // default and getxml() reads nothing.
        out.kind = PortUrl::Kind::Local;
        out.address = address;
        out.length = length;
        out.zipped = endsWith(pieces[1], ".zip");
        return out;
    }
    if (plat::startsWithNoCase(url, "file:")) {
        // "file:///a/b.xml" names "/a/b.xml": the root stays.
        std::string_view rest = url.substr(plat::startsWithNoCase(url, "file:///") ? 7 : 5);
        // The query is cut off before decoding, so that an escaped question mark stays in the
        // name: "a%3Fb.xml?v=1" gives "a?b.xml".
        rest = rest.substr(0, rest.find('?'));
        out.path = percentDecode(rest);
        if (out.path.empty())
            return PortUrl{};
        out.kind = PortUrl::Kind::File;
        out.zipped = endsWith(out.path, ".zip");
    }
    return out;
}

std::string getxml(const CtiApi& api, void* port)
{
    char buffer[kUrlBytes] = {};
    size_t size = sizeof buffer;
    INFO_DATATYPE type = INFO_DATATYPE_STRING;
    const int32_t err = api.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, buffer, &size);
    if (err < 0) {
        PHARNOX_LOG_ERROR("%s: GCGetPortURLInfo, err = %d", "getxml", err);
        return {};
    }
    const std::string url = producerText(buffer, sizeof buffer, size);
    PHARNOX_TRACE("%s: %s", "getxml", url.c_str());

    const PortUrl where = parsePortUrl(url);
    std::string xml;
    switch (where.kind) {
    case PortUrl::Kind::Local: {
        PHARNOX_TRACE("%s: address = 0x%llx, length = %llu", "getxml",
                      static_cast<unsigned long long>(where.address), static_cast<unsigned long long>(where.length));
        std::string bytes(where.length, '\0');
        size_t got = bytes.size();
        const int32_t rerr = api.GCReadPort(port, where.address, bytes.data(), &got);
        // A short read counts as a failure too, as the rest of the buffer would still be zero
        // bytes and not document text.
        if (rerr < 0 || got != bytes.size()) {
            PHARNOX_LOG_ERROR("%s: GCReadPort, err = %d, size = %llu", "getxml", rerr,
                              static_cast<unsigned long long>(got));
            break;
        }
        if (where.zipped)
            unzip({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, xml);
        else
            xml = std::move(bytes);
        break;
    }
    case PortUrl::Kind::File: {
        std::string bytes = readfile(where.path);
        if (!where.zipped)
            xml = std::move(bytes);
        else if (!bytes.empty())
            unzip({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, xml);
        break;
    }
    case PortUrl::Kind::None:
        break;
    }
    PHARNOX_TRACE("%s: %u", "getxml", static_cast<unsigned>(xml.size()));
    return xml;
}

std::shared_ptr<TLXml> LoadNodeMap(const CtiApi& api, void* port, const TLFeatureTable& names)
{
    const std::string xml = getxml(api, port);
    if (xml.empty())
        return nullptr;
    return std::make_shared<TLXml>(xml, names);
}

}  // namespace pharnox
