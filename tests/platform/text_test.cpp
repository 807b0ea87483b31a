#include "platform/text.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace pharnox::plat {
namespace {

TEST(FormatText, WideConversionsTakeUtf8Text)
{
    char buf[128];
    EXPECT_EQ(formatText(buf, sizeof buf, "%s: %ls", "tag", "text"), 9u);
    EXPECT_STREQ(buf, "tag: text");
    formatText(buf, sizeof buf, "%s: %ls, %s", "OpenImpl", "Kamera \xC3\xBC", "x");
    EXPECT_STREQ(buf, "OpenImpl: Kamera \xC3\xBC, x");
    formatText(buf, sizeof buf, "name (%hs) #%u %-6ls|%%ls", "sn1", 2u, "ab");
    EXPECT_STREQ(buf, "name (sn1) #2 ab    |%ls");
}

TEST(FormatText, LongOutputIsCutAndTerminatedWithinTheBuffer)
{
    constexpr std::size_t kSize = 16;
    char buf[kSize + 8];
    std::memset(buf, 0x7E, sizeof buf);
    const std::string longText(100, 'z');
    EXPECT_EQ(formatText(buf, kSize, "%s: %ls", "tag", longText.c_str()), kSize - 1);
    EXPECT_EQ(std::string(buf), "tag: " + std::string(kSize - 6, 'z'));
    for (std::size_t i = kSize; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], 0x7E) << "byte " << i << " past the buffer was written";

    char one = 'q';
    EXPECT_EQ(formatText(&one, 1, "%s", "abc"), 0u);
    EXPECT_EQ(one, '\0');
    EXPECT_EQ(formatText(nullptr, 8, "%s", "abc"), 0u);
}

TEST(Utf, RoundTripsAcrossPlanes)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"ABC xyz", u"ABC xyz"},
        {"\xC3\xBC", u"\u00FC"},                      // two bytes
        {"\xE2\x82\xAC", u"\u20AC"},                  // three bytes
        {"\xEF\xBF\xBF", u"\uFFFF"},                  // last of the basic plane
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},        // U+1F600, a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},        // U+10FFFF, the last code point
        {"\xF0\x90\x80\x80", u"\xD800\xDC00"},        // U+10000, the first pair
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"Model \xE2\x82\xAC\xF0\x9F\x98\x80!", u"Model \u20AC\xD83D\xDE00!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(Utf, MalformedUtf8GivesEmptyText)
{
    const char* const cases[] = {
        "\x80",                  // stray continuation byte
        "ok\xBF",
        "\xC0\x80",              // overlong null
        "\xC1\xBF",              // overlong ASCII
        "\xE0\x80\xAF",          // overlong three-byte form
        "\xF0\x80\x80\x80",      // overlong four-byte form
        "\xED\xA0\x80",          // encoded high surrogate
        "\xED\xBF\xBF",          // encoded low surrogate
        "\xF4\x90\x80\x80",      // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xFF",
        "\xE2\x82",              // cut short
        "abc\xF0\x9F\x98",
        "\xC3\x28",              // lead byte without continuation
        "\xE2\x28\xA1",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        EXPECT_TRUE(utf8ToUtf16(c).empty());
    }
}

TEST(Utf, UnpairedSurrogateGivesEmptyText)
{
    const std::u16string cases[] = {
        u"\xD83D",          // high surrogate alone
        u"\xDE00",          // low surrogate alone
        u"ab\xD83D",        // high surrogate at the end
        u"\xD83Dx",         // high surrogate before a plain unit
        u"\xD83D\xD83D\xDE00",
        u"\xDE00\xD83D",    // pair in the wrong order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size());
        EXPECT_TRUE(utf16ToUtf8(c).empty());
    }
}

TEST(Utf, PrefixNeverEndsInsideACharacter)
{
    const struct {
        std::string_view text;
        size_t max;
        std::string_view kept;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a\xC3\xA9", 2, "a"},                  // e-acute would be cut in two
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xF0\x9F\x98\x80x", 3, ""},         // a 4-byte character
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8Prefix(c.text, c.max), c.kept) << c.text << " / " << c.max;
}

}  // namespace
}  // namespace pharnox::plat
