// Number texts of a GenICam document, read the same way whatever locale the
// application set: integers with an automatic base ("0x" hexadecimal, a
// leading "0" octal, else decimal) and decimal floating-point numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pharnox {

// A 32-bit unsigned conversion that stops at the first character that does
// not belong to the number: no number gives 0, a value beyond 32 bits gives
// 0xFFFFFFFF, and a leading '-' negates modulo 2^32 ("-1" is 0xFFFFFFFF).
uint32_t xmlUint32(std::string_view text);

// The same in 64 bits, except that it fails on a text that begins with no
// number or on a value beyond 64 bits.
std::optional<uint64_t> xmlUint64(std::string_view text);

// A decimal unsigned number at the start of text (leading white space and a
// sign allowed, as a scanf "%u" reads it); nullopt without a digit. Values
// beyond 32 bits give 0xFFFFFFFF.
std::optional<uint32_t> scanUint32(std::string_view text);

// A floating-point number at the start of text; 0 when there is none.
double xmlDoublePrefix(std::string_view text);

// The whole text as one floating-point number (surrounding white space
// allowed); nullopt for anything else or a value out of float range.
std::optional<float> xmlFloat(std::string_view text);

}  // namespace pharnox
