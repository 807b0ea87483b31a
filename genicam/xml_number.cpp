// Locale-independent number conversions for GenICam documents.
#include "genicam/xml_number.h"

#include <charconv>

namespace pharnox {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skipSpace(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.substr(i);
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

struct ParsedInteger {
    bool digits = false;     // at least one digit was read
    bool overflow = false;   // the magnitude does not fit 64 bits
    bool negative = false;
    uint64_t magnitude = 0;
};

// The C library's integer grammar: white space, a sign, then digits in
// base (0: chosen by the prefix).
ParsedInteger parseInteger(std::string_view text, int base)
{
    ParsedInteger r;
    text = skipSpace(text);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        r.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (base == 0) {
        if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digitValue(text[2]) < 16) {
            base = 16;
            text.remove_prefix(2);
        } else if (!text.empty() && text[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    for (char c : text) {
        const int d = digitValue(c);
        if (d >= base)
            break;
        r.digits = true;
        if (r.magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            r.overflow = true;
        else
            r.magnitude = r.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    return r;
}

uint32_t to32(const ParsedInteger& r)
{
    if (!r.digits)
        return 0;
    if (r.overflow || r.magnitude > UINT32_MAX)
        return UINT32_MAX;
    const auto value = static_cast<uint32_t>(r.magnitude);
    return r.negative ? 0u - value : value;
}

}  // namespace

uint32_t xmlUint32(std::string_view text)
{
    return to32(parseInteger(text, 0));
}

std::optional<uint64_t> xmlUint64(std::string_view text)
{
    const ParsedInteger r = parseInteger(text, 0);
    if (!r.digits || r.overflow)
        return std::nullopt;
    return r.negative ? 0ull - r.magnitude : r.magnitude;
}

std::optional<uint32_t> scanUint32(std::string_view text)
{
    const ParsedInteger r = parseInteger(text, 10);
    if (!r.digits)
        return std::nullopt;
    return to32(r);
}

double xmlDoublePrefix(std::string_view text)
{
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    (void)end;
    if (ec == std::errc::invalid_argument)
        return 0;
    return negative ? -value : value;
}

std::optional<float> xmlFloat(std::string_view text)
{
    text = skipSpace(text);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace pharnox
