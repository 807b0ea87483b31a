// Reading a firmware package: size bounds, the MD5 check over the body as
// stored, unscrambling, and the header grammar.
#include "usb/fw_package.h"

#include <md5.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

namespace pharnox {

namespace {

// The keystream's key table: any values serve, as long as packages are
// written with the same ones (the tests' package writer calls fwUnscramble).
constexpr std::array<uint8_t, 65> kKey = {
    0x5B, 0xA1, 0x3E, 0x97, 0x0C, 0xD4, 0x68, 0xF2, 0x21, 0x8D, 0xB6, 0x4F, 0xE9, 0x12, 0x7A, 0xC3,
    0x35, 0x9E, 0x60, 0xDB, 0x04, 0xAF, 0x71, 0x1C, 0xE5, 0x4A, 0x93, 0x2D, 0xB8, 0x66, 0x0F, 0xCA,
    0x81, 0x3B, 0xF6, 0x59, 0x24, 0x9C, 0x47, 0xEE, 0x10, 0xA8, 0x75, 0xD1, 0x2F, 0x8A, 0x53, 0xBC,
    0x6D, 0x06, 0xF9, 0x42, 0x9B, 0x37, 0xCE, 0x18, 0xE3, 0x7E, 0x29, 0xB1, 0x54, 0x0A, 0xDF, 0x86,
    0x3F,
};

// Gives the keystream byte for body position i. The two table indexes run in opposite directions,
// i % 64 from 0 to 63 and 64 - i % 64 from 64 down to 1, so the table needs 65 entries. Only the
// low 16 bits of i matter, so the stream repeats every 65536 bytes.
uint8_t keystreamByte(size_t i)
{
    const uint8_t a = kKey[i % 64];
    const uint8_t b = kKey[64 - i % 64];
    const auto lo = uint8_t(i);
    const auto hi = uint8_t(i >> 8);
    // The masks 0xC3 and 0x3C are complements: each bit of the inner value comes from exactly one
    // of the two table bytes.
    return uint8_t((((a ^ lo) & 0xC3) | (~(b ^ hi) & 0x3C)) ^ ((lo | 0x11) & (hi ^ 0x6E)));
}

bool iequals(std::string_view a, std::string_view b)
{
    // The four-iterator form compares lengths too, so "SPI" does not match "SPIX". Only ASCII
    // letters are folded.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
    });
}

// The fields of one line: runs of colon, space and tab separate them; a
// carriage return is an ordinary character.
std::vector<std::string_view> splitFields(std::string_view line)
{
    // The fields are views into the line, so the text behind it must outlive them. "FPGA: 1.2 0
    // 4096" gives four fields.
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        const size_t start = line.find_first_not_of(":\t ", i);
        if (start == std::string_view::npos)
            break;
        // The last field has no separator after it; find_first_of then returns npos, which min
        // turns into the line's end.
        const size_t end = std::min(line.find_first_of(":\t ", start), line.size());
        fields.push_back(line.substr(start, end - start));
        i = end;
    }
    return fields;
}

// A decimal number that makes up the whole field.
bool parseDecimal(std::string_view field, uint32_t* out)
{
    // Signs, blanks and values beyond 32 bits fail. A false result may still have stored a number:
    // "12x" puts 12 in out, then fails because text is left over.
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, *out);
    return ec == std::errc() && ptr == end && !field.empty();
}

// Up to count dot-separated numbers from the start of the field, as a
// "%u.%u..." scan reads them; the count read. Parts not read stay as they are.
size_t scanVersion(std::string_view field, uint32_t* parts, size_t count)
{
    // With count 4, "1.2.3" returns 3 and leaves parts[3] as the caller set it. Text after the
    // last wanted part is not looked at, so "1.2.3" with count 2 returns 2.
    const char* p = field.data();
    const char* end = p + field.size();
    for (size_t n = 0; n < count; ++n) {
        if (n > 0) {
            if (p == end || *p != '.')
                return n;
            ++p;
        }
        uint32_t value = 0;
        const auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc())
            return n;
        parts[n] = value;
        p = next;
    }
    return count;
}

}  // namespace

size_t fwUnscramble(uint8_t* body, size_t count)
{
    // XOR with a stream that depends only on the position makes this its own inverse. The body
    // must be passed from its first byte, or the positions no longer match.
    for (size_t i = 0; i < count; ++i)
        body[i] ^= keystreamByte(i);
    return count;
}

void FwPackage::reset()
{
    *this = FwPackage();
}

bool FwPackage::read(const std::filesystem::path& path)
{
    // Reset here as well as in parse(), since a failure before parse() is reached would otherwise
    // leave the fields of an earlier package.
    reset();
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // At least one byte must follow digest and header: 1040 bytes are refused, 1041 pass.
    if (ec || size <= kFwDigestBytes + kFwHeaderBytes || size > kFwPackageMaxBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file(size);
    if (!in.read(reinterpret_cast<char*>(file.data()), std::streamsize(size)))
        return false;
    return parse(file);
}

bool FwPackage::parse(std::span<const uint8_t> file)
{
    reset();
    // Repeated for callers that hand over memory directly; the subspan below and the header
    // offsets in image() rely on it.
    if (file.size() <= kFwDigestBytes + kFwHeaderBytes || file.size() > kFwPackageMaxBytes)
        return false;
    // The digest covers the scrambled bytes, so it has to be checked before fwUnscramble changes
    // them.
    const std::span<const uint8_t> stored = file.subspan(kFwDigestBytes);
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, stored.data(), stored.size());
    MD5Final(digest, &md5);
    if (std::memcmp(digest, file.data(), kFwDigestBytes) != 0)
        return false;
    body.assign(stored.begin(), stored.end());
    fwUnscramble(body.data(), body.size());
    if (parseHeader())
        return true;
    // parseHeader() fills fields as it goes, so a refused header may leave some set; they are
    // dropped together with the body.
    reset();
    return false;
}

std::span<const uint8_t> FwPackage::image(const FwImage& which) const
{
    // Summed in 64 bits, as offset and length can each come close to 4 GiB and a 32-bit sum could
    // wrap back into range.
    const uint64_t start = uint64_t(kFwHeaderBytes) + which.offset;
    if (which.length == 0 || start + which.length > body.size())
        return {};
    return std::span<const uint8_t>(body).subspan(size_t(start), which.length);
}

bool FwPackage::parseHeader()
{
    const auto* text = reinterpret_cast<const char*>(body.data());
    // The header text ends at the first zero byte. The lines and fields below are views into body,
    // which must not change while they are in use.
    const std::string_view header(text, std::find(body.begin(), body.end(), 0) - body.begin());

    std::vector<std::string_view> lines;
    for (size_t i = 0; i < header.size();) {
        size_t end = header.find('\n', i);
        if (end == std::string_view::npos)
            end = header.size();
        // Empty lines are dropped here, so they do not count towards the two lines needed below.
        if (end > i)
            lines.push_back(header.substr(i, end - i));
        i = end + 1;
    }
    if (lines.size() < 2)
        return false;

    // The same bound as in image(), so an accepted image of nonzero length never comes back empty
    // from there.
    const auto fits = [&](const FwImage& image) {
        return uint64_t(kFwHeaderBytes) + image.offset + image.length <= body.size();
    };
    // Writes out only once both numbers parse and the range fits; a failing line leaves the target
    // image as it was.
    const auto readImage = [&](std::string_view offset, std::string_view length, FwImage* out) {
        FwImage image;
        if (!parseDecimal(offset, &image.offset) || !parseDecimal(length, &image.length) || !fits(image))
            return false;
        *out = image;
        return true;
    };

    int accepted = 0;
    // A line that stops the parse while describing an image or the hardware
    // range makes the whole package invalid: skipping it would let a
    // truncated package, or one that fits any hardware, through.
    bool broken = false;
    for (std::string_view line : lines) {
        const std::vector<std::string_view> f = splitFields(line);
        if (f.empty())
            continue;
        const std::string_view key = f[0];
        bool* flag = iequals(key, "MPFSPI") ? &mpfspi
                     : iequals(key, "SPI")  ? &spi
                     : iequals(key, "GIGE") ? &gige
                     : iequals(key, "IIC")  ? &iic
                                            : nullptr;
        if (flag != nullptr) {
            // A flag without a value ends the parse but does not break the package: the lines read
            // so far still decide, and later ones are ignored.
            if (f.size() < 2)
                break;
            *flag = f[1] == "1";
        } else if (iequals(key, "HARDWARE")) {
            if (f.size() < 3) {
                broken = true;
                break;
            }
            // Parts the scan does not reach stay 0, so an upper bound of "2" means 2.0.
            uint32_t low[2] = {}, high[2] = {};
            scanVersion(f[1], low, 2);
            scanVersion(f[2], high, 2);
            hwMinMajor = low[0];
            hwMinMinor = low[1];
            hwMaxMajor = high[0];
            hwMaxMinor = high[1];
        } else if (iequals(key, "MODEL")) {
            if (f.size() < 2)
                break;
            // One line may name several models, and further MODEL lines add to the list.
            models.insert(models.end(), f.begin() + 1, f.end());
            ++accepted;
        } else if (iequals(key, "FIRMWARE")) {
            // "1.2.3.4", or "1.2.3" with the fourth part 0.
            std::array<uint32_t, 4> version{};
            // The image is read last, so firmware changes only when the field count and version
            // are good. The version goes to a local first for the same reason.
            broken = f.size() != 4 || scanVersion(f[1], version.data(), 4) < 3 || !readImage(f[2], f[3], &firmware);
            if (broken)
                break;
            firmwareVersion = version;
            ++accepted;
        } else if (iequals(key, "FPGA")) {
            uint32_t version[2] = {};
            broken = f.size() != 4 || scanVersion(f[1], version, 2) != 2 || !readImage(f[2], f[3], &fpga);
            if (broken)
                break;
            fpgaMajor = version[0];
            fpgaMinor = version[1];
            ++accepted;
        } else if (iequals(key, "SENSOR")) {
            broken = f.size() != 3 || !readImage(f[1], f[2], &sensor);
            if (broken)
                break;
            ++accepted;
        }
    }
    // Only MODEL, FIRMWARE, FPGA and SENSOR lines count as accepted. A MODEL line with a SENSOR
    // line is enough; a MODEL line with flags and a HARDWARE range is not.
    return !broken && accepted >= 2;
}

}  // namespace pharnox
