// Integer texts as the original platform's C library reads them, where
// "unsigned long" is 32 bits: white space, a sign, then digits in the base
// (0: "0x" hexadecimal, a leading "0" octal, else decimal), stopping at the
// first character that does not belong to the number. No locale is involved.
#pragma once

#include <cstdint>
#include <string_view>

namespace pharnox::plat {

struct IntegerText {
    bool digits = false;     // at least one digit was read
    bool overflow = false;   // the magnitude does not fit 64 bits
    bool negative = false;
    uint64_t magnitude = 0;
};

IntegerText parseIntegerText(std::string_view text, int base = 0);

// strtoul with a 32-bit result: no number gives 0, a value beyond 32 bits
// 0xFFFFFFFF, and a leading '-' negates modulo 2^32 ("-1" is 0xFFFFFFFF).
uint32_t textToUlong(std::string_view text, int base = 0);
uint32_t toUlong(const IntegerText& parsed);

}  // namespace pharnox::plat
