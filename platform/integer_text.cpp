// The C library's integer grammar without its locale or its 64-bit long.
#include "platform/integer_text.h"

namespace pharnox::plat {
namespace {

bool isSpace(char c)
{
    // The range from '\t' to '\r' is contiguous in ASCII and also takes in newline, vertical tab
    // and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 99 exceeds the largest digit value, 35 for 'z', so the d >= base test ends the number here.
    return 99;
}

}  // namespace

IntegerText parseIntegerText(std::string_view text, int base)
{
    IntegerText r;
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        r.negative = text[i++] == '-';
    if (base == 0) {
        base = 10;
        if (i < text.size() && text[i] == '0') {
            base = 8;
            // The prefix counts only when a hexadecimal digit follows: "0x1F" gives 31, while
            // "0xg" stays octal and reads just the "0".
            if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && digitValue(text[i + 2]) < 16) {
                base = 16;
                i += 2;
            }
        }
    }
    const auto b = static_cast<uint64_t>(base);
    for (; i < text.size(); ++i) {
        const int d = digitValue(text[i]);
        if (d >= base)
            break;
        r.digits = true;
        // Tested before multiplying, which would wrap. In base 10 a magnitude of
        // 1844674407370955161 still accepts a 5 but not a 6. After an overflow the scan goes on,
        // and magnitude no longer means anything.
        if (r.magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / b)
            r.overflow = true;
        else
            r.magnitude = r.magnitude * b + static_cast<uint64_t>(d);
    }
    return r;
}

uint32_t toUlong(const IntegerText& r)
{
    if (!r.digits)
        return 0;
    // The limit applies before the sign, so "-4294967296" gives 0xFFFFFFFF rather than 0.
    if (r.overflow || r.magnitude > UINT32_MAX)
        return UINT32_MAX;
    const auto value = static_cast<uint32_t>(r.magnitude);
    return r.negative ? 0u - value : value;
}

uint32_t textToUlong(std::string_view text, int base)
{
    return toUlong(parseIntegerText(text, base));
}

}  // namespace pharnox::plat
