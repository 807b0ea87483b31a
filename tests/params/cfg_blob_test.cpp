/*
 * Checks the text form of binary values, an "x" followed by two hexadecimal digits per byte, in
 * both directions. Malformed text decodes to an empty vector, the same result as for empty text.
 */
#include "params/cfg_blob.h"

#include <gtest/gtest.h>

namespace pharnox {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(CfgBlob, DecodeCases)
{
    const struct {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"", {}},
        {"x", {}},
        {"x0a0B", {0x0A, 0x0B}},
        {"0a0B", {0x0A, 0x0B}},
        {"x0a0", {}},    // odd digit count
        {"0a0", {}},     // odd length without "x"
        {"x0g", {}},     // not hexadecimal
        {"xx", {}},      // even length read from the first character
        {"xFF", {0xFF}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeBlob(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(CfgBlob, EncodeIsLowercaseHighNibbleFirstAndRoundTrips)
{
    const uint8_t bytes[] = {0x00, 0x9F, 0xA5, 0xFF};
    EXPECT_EQ(encodeBlob(bytes, sizeof bytes), "x009fa5ff");
    // A null pointer gives the bare prefix even with a count of 3.
    EXPECT_EQ(encodeBlob(nullptr, 3), "x");
    EXPECT_EQ(encodeBlob(bytes, 0), "x");
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    // Covers all 256 byte values, so each digit occurs in both nibble positions.
    EXPECT_EQ(decodeBlob(encodeBlob(all.data(), all.size())), all);
}

}  // namespace
}  // namespace pharnox
