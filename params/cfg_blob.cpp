// Byte strings as text in the configuration store.
#include "params/cfg_blob.h"

namespace pharnox {

namespace {

// Turns byte strings into prefixed hexadecimal text and back. Decoding tells the two accepted
// forms apart by the parity of the text's length, and one bad digit discards the whole result, not
// just the rest.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::vector<uint8_t> decodeHex(std::string_view digits)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const int hi = hexValue(digits[i]);
        const int lo = hexValue(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        // The digits 'a' and '5' give 10 << 4 | 5 = 165.
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

}  // namespace

std::string encodeBlob(const void* data, std::size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "x";
    if (!data)
        return text;
    const auto* bytes = static_cast<const uint8_t*>(data);
    text.reserve(1 + 2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
    return text;
}

std::vector<uint8_t> decodeBlob(std::string_view text)
{
    if (text.empty())
        return {};
    // Two digits per byte make bare text even, and the prefix makes it odd: "x0aff" has 5
    // characters and loses its "x", while "0aff" has 4 and is decoded as it stands.
    if (text.size() % 2 == 1) {
        if (text.front() == 'x' && text.size() > 1)
            return decodeHex(text.substr(1));
        return {};
    }
    return decodeHex(text);
}

}  // namespace pharnox
