// Vendor and product ids from a USB device interface path.
#include "usb/device_path.h"

#include <cctype>

namespace pharnox {

namespace {

// Position just after the first case-insensitive occurrence of key, or npos.
size_t findAfter(std::string_view text, std::string_view key)
{
    if (text.size() < key.size())
        return std::string_view::npos;
    for (size_t i = 0; i + key.size() <= text.size(); ++i) {
        bool match = true;
        // Only the text is lowered, so key must be given in lower case. The cast matters because
        // tolower is undefined for negative char values.
        for (size_t k = 0; k < key.size() && match; ++k)
            match = std::tolower(static_cast<unsigned char>(text[i + k])) == key[k];
        if (match)
            return i + key.size();
    }
    return std::string_view::npos;
}

bool hex4(std::string_view text, size_t at, uint16_t* out)
{
    // npos is tested first because npos + 4 wraps to 3 and could pass the length test.
    if (at == std::string_view::npos || at + 4 > text.size())
        return false;
    uint16_t v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        // Each digit moves the earlier ones up four bits: "1a2b" runs 0x1, 0x1a, 0x1a2, 0x1a2b.
        v = uint16_t(v << 4 | d);
    }
    *out = v;
    return true;
}

}  // namespace

bool parseUsbPathIds(std::string_view path, uint16_t* vid, uint16_t* pid)
{
    uint16_t v = 0;
    uint16_t p = 0;
    // Both ids are parsed into locals first, so a failure leaves the caller's variables unchanged.
    if (!hex4(path, findAfter(path, "vid_"), &v) || !hex4(path, findAfter(path, "pid_"), &p))
        return false;
    *vid = v;
    *pid = p;
    return true;
}

}  // namespace pharnox
