// Locale-independent number conversions for GenICam documents.
#include "genicam/xml_number.h"

#include <charconv>

#include "platform/integer_text.h"

namespace pharnox {
namespace {

bool isSpace(char c)
{
    // Spelled out because std::isspace follows the application's locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skipSpace(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.substr(i);
}

}  // namespace

uint32_t xmlUint32(std::string_view text)
{
    return plat::textToUlong(text);
}

std::optional<uint64_t> xmlUint64(std::string_view text)
{
    const plat::IntegerText r = plat::parseIntegerText(text);
    if (!r.digits || r.overflow)
        return std::nullopt;
    // The magnitude carries no sign, so a leading '-' is applied modulo 2^64: "-1" has magnitude 1
    // and gives 0xFFFFFFFFFFFFFFFF.
    return r.negative ? 0ull - r.magnitude : r.magnitude;
}

std::optional<uint32_t> scanUint32(std::string_view text)
{
    // The base is fixed at 10, so a leading zero does not switch to octal: "010" gives 10 here but
    // 8 in xmlUint32.
    const plat::IntegerText r = plat::parseIntegerText(text, 10);
    if (!r.digits)
        return std::nullopt;
    return plat::toUlong(r);
}

double xmlDoublePrefix(std::string_view text)
{
    // std::from_chars takes neither leading white space nor a '+', so both are stripped first and
    // the sign is put back at the end.
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    // The hex format wants the digits without their prefix: "-0x10" is parsed as "10" and returned
    // as -16.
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
    // Stopping before the end means foreign characters follow: "1.5mm" is refused here, while
    // xmlDoublePrefix answers 1.5.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace pharnox
