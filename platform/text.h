// Text services: printf-style formatting into fixed buffers, and UTF-8/UTF-16 conversion.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace pharnox::plat {

// printf-style formatting into buf (always terminated, cut when too long).
// The interface's wide strings are UTF-8 on this platform, so "%ls" and "%hs"
// take a const char* just as "%s" does; the log texts keep their original form.
// Returns the length written (never more than size - 1).
std::size_t formatText(char* buf, std::size_t size, const char* fmt, ...);
std::size_t formatTextV(char* buf, std::size_t size, const char* fmt, va_list args);

// UTF-8 <-> UTF-16 conversion, for the stored formats that hold UTF-16LE text.
// Input that is not well-formed (a broken or overlong UTF-8 sequence, an
// encoded surrogate or a code point above U+10FFFF; an unpaired UTF-16
// surrogate) gives empty text, as the platform's own conversion fails. Null
// characters inside the input are converted like any other.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// At most maxBytes of UTF-8 text, never ending inside a character.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// ASCII letters compared without case (GUIDs, device paths); other bytes exactly.
bool equalsNoCase(std::string_view a, std::string_view b);
// Whether text begins with prefix, compared as equalsNoCase does.
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Where the extension of a path's file name begins (just after its last "."),
// or npos; a "." in a directory name is no extension.
std::size_t extensionStart(std::string_view path);

}  // namespace pharnox::plat
