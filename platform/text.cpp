// printf-style formatting that understands the wide-string conversions.
#include "platform/text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace pharnox::plat {

namespace {

// Copies fmt, dropping the 'l' or 'h' length modifier of every string
// conversion ("%ls", "%-20hs"), so vsnprintf reads a const char*.
std::string narrowStringConversions(const char* fmt)
{
    // Callers must pass const char* for %ls and %hs alike, since the modifier that would announce
    // a wide string is gone.
    std::string out;
    out.reserve(std::strlen(fmt));
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        out += *p++;
        // Both characters of "%%" are copied at once; otherwise the second would open a conversion
        // and "%%ls" would lose its literal l.
        if (*p == '%') {
            out += *p++;
            continue;
        }
        const char* spec = p;
        // The test of *p comes first because strchr also finds the terminating null, which would
        // carry the scan past the end of a format that stops after "%".
        while (*p && std::strchr("-+ #0123456789.*", *p))
            ++p;
        if ((p[0] == 'l' || p[0] == 'h') && p[1] == 's') {
            out.append(spec, p - spec);
            ++p;  // drop the modifier; 's' follows
        } else {
            // Any other length modifier stays: for "%5ld" this copies the 5, and the outer loop
            // then copies "ld" as plain text.
            out.append(spec, p - spec);
        }
    }
    return out;
}

}  // namespace

// Returns the characters stored, without the terminator. With a usable buffer the result is always
// terminated, even for a null format or a formatting error.
std::size_t formatTextV(char* buf, std::size_t size, const char* fmt, va_list args)
{
    if (!buf || size == 0)
        return 0;
    if (!fmt) {
        buf[0] = '\0';
        return 0;
    }
    const std::string narrowed = narrowStringConversions(fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::vsnprintf(buf, size, narrowed.c_str(), args);
#pragma GCC diagnostic pop
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // vsnprintf reports the length the full text would have had. For 12 characters in a buffer of
    // 8 this returns 7, what really fits.
    return std::size_t(n) < size ? std::size_t(n) : size - 1;
}

std::size_t formatText(char* buf, std::size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::size_t n = formatTextV(buf, size, fmt, args);
    va_end(args);
    return n;
}


// Strict conversion: one malformed sequence discards the whole result, so callers cannot tell bad
// input from empty text by the result alone.
std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80) {
            out += char16_t(lead);
            continue;
        }
        // Sequence length and the smallest code point it may carry, so that
        // overlong forms are refused.
        int extra = 0;
        char32_t min = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            min = 0x10000;
        } else {
            return {};  // continuation byte, or a lead that only overlong or too large forms use
        }
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes.
        char32_t cp = lead & (0x3F >> extra);
        if (end - p < extra)
            return {};
        for (int i = 0; i < extra; ++i) {
            const unsigned char c = *p++;
            if ((c & 0xC0) != 0x80)
                return {};
            cp = (cp << 6) | (c & 0x3F);
        }
        // E0 80 80 decodes to 0, below the minimum of 0x800, and is refused as overlong;
        // surrogates and values above 0x10FFFF are refused too.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return {};
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction: its upper ten bits give D83D, its lower
            // ten DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// An unpaired surrogate anywhere makes the whole result empty, mirroring the strictness of
// utf8ToUtf16().
std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            // Joins the pair and steps i over its low half: D83D DE00 becomes 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC takes this branch and becomes E2 82 AC.
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // text[n] is the first byte cut off and exists because text is longer than maxBytes. Cutting
    // 61 C3 A9 to 2 bytes finds A9 there and backs up to 1, so the split character is dropped
    // whole.
    std::size_t n = maxBytes;
    // Continuation bytes (10xxxxxx) belong to the character before them.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, hence the casts. It works byte
        // by byte, so multibyte UTF-8 letters are not folded as characters.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The size test keeps a short text from being compared, and an empty prefix matches
    // everything.
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t extensionStart(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "a.b/c" has no extension.
    // "dir/x.tar.gz" gives 10, the start of "gz", and a trailing dot gives the path's length.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string_view::npos;
    return dot + 1;
}

}  // namespace pharnox::plat
