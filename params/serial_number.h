// The check applied to serial numbers read from a camera's factory record.
#pragma once

namespace pharnox {

// Reads at most 31 characters of text, up to its NUL. Returns the serial
// number's length when it is valid, 0 otherwise: 9 to 30 printable
// characters whose third to eighth read as three two-digit numbers, or the
// 31-character dated form (two upper-case letters, a date and time as
// YYMMDDhhmmss, seventeen digits or upper-case letters).
int ValidateSn(const char* text);

}  // namespace pharnox
