// Packing and unpacking the EEPROM configuration image, and the store's
// load from and save to it.
#include "params/cfg_image.h"

#include <cstring>

#include <boost/property_tree/ptree.hpp>
#include <boost/endian/conversion.hpp>

#include "params/bz_codec.h"
#include "params/eeprom_port.h"
#include "params/implcfg.h"
#include "params/implcfg_tree.h"
#include "platform/integer_text.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Builds and reads the compressed image that carries the store's 'i' text in a camera's EEPROM.
// Saving renders the tree, packs the text and puts the finished image through the same header
// checks that loading uses. Loading reads the header first, then exactly the body it announces,
// and hands the unpacked text to CfgStr. treeMutex_ is held while the tree is rendered or filled,
// not during device transfers or compression.
constexpr char kCfgMagic[4] = {'C', 'F', 'B', 'Z'};

void putU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

std::vector<uint8_t> PackCfgImage(std::string_view iniText)
{
    const std::size_t textLength = iniText.size();
    // Leaves room for text that does not shrink, since bzip2 can make such input slightly larger.
    // A text of 1000 bytes gets 1100 + 1024 = 2124 bytes.
    const std::size_t capacity = textLength * 11 / 10 + 1024;
    auto stream = bzCompress(iniText.data(), textLength, capacity, 9, 30);
    if (!stream || textLength > 0xFFFFFFFFu)
        return {};
    std::vector<uint8_t> image(kCfgImageHeaderSize + stream->size());
    std::memcpy(image.data(), kCfgMagic, 4);
    putU32(image.data() + 4, static_cast<uint32_t>(stream->size()));
    putU32(image.data() + 8, static_cast<uint32_t>(textLength));
    std::memcpy(image.data() + kCfgImageHeaderSize, stream->data(), stream->size());
    return image;
}

std::optional<CfgImageHeader> parseCfgImageHeader(const uint8_t* header)
{
    if (std::memcmp(header, kCfgMagic, 4) != 0)
        return std::nullopt;
    return CfgImageHeader{boost::endian::load_little_u32(header + 4), boost::endian::load_little_u32(header + 8)};
}

bool cfgImageLengthsValid(const CfgImageHeader& header)
{
    return header.compressedLength > 0 && header.compressedLength < kCfgImageLengthLimit &&
           header.textLength > 0 && header.textLength < kCfgImageLengthLimit;
}

std::string unpackCfgImageBody(const uint8_t* body, const CfgImageHeader& header)
{
    // The announced text length is also the output limit, so a stream that unpacks to more fails
    // here and the comparison below catches one that unpacks to less.
    const auto text = bzDecompress(body, header.compressedLength, header.textLength);
    if (!text || text->size() != header.textLength)
        return {};
    return std::string(text->begin(), text->end());
}

uint32_t parseEepromAddress(std::string_view location)
{
    return plat::textToUlong(location);
}

void Implcfg::init_eeprom(EepromPort& cam)
{
    if (!tree_ || source_ != 'e')
        return;
    const uint32_t address = parseEepromAddress(location_);
    PHARNOX_TRACE("%s: addr = %u", "init_eeprom", address);

    uint8_t header[kCfgImageHeaderSize] = {};
    const int32_t read = cam.readEeprom(static_cast<int32_t>(address), header, sizeof header);
    // A short read and a negative error code both fail the comparison, so the header is parsed
    // only when all 12 bytes arrived.
    const auto lengths = read == static_cast<int32_t>(sizeof header) ? parseCfgImageHeader(header) : std::nullopt;
    if (!lengths) {
        PHARNOX_LOG_ERROR("%s: bad header, hr = %d", "init_eeprom", read);
        return;
    }
    // The labels are seen from the packing side: inlen is the text length, outlen the compressed
    // length.
    PHARNOX_TRACE("%s: inlen = %u, outlen = %u", "init_eeprom", lengths->textLength, lengths->compressedLength);
    if (!cfgImageLengthsValid(*lengths))
        return;
    const uint32_t bodyAddress = address + kCfgImageHeaderSize;
    // Unsigned addition wraps, so address 0xFFFFFFF8 would give a body address of 4, smaller than
    // where it started.
    if (bodyAddress < address)
        return;  // the body would wrap past the end of the address space

    std::vector<uint8_t> body(lengths->compressedLength, 0);
    if (cam.readEeprom(static_cast<int32_t>(bodyAddress), body.data(), lengths->compressedLength) !=
        static_cast<int32_t>(lengths->compressedLength))
        return;
    const std::string text = unpackCfgImageBody(body.data(), *lengths);
    std::lock_guard<std::mutex> lock(treeMutex_);
    CfgStr(text, 'i', *tree_);
}

HRESULT Implcfg::dump_to_eeprom(EepromPort& cam, uint32_t address)
{
    if (!tree_)
        return E_FAIL;
    std::string text;
    try {
        std::lock_guard<std::mutex> lock(treeMutex_);
        text = treeText(*tree_, 'i');
    } catch (const boost::property_tree::ptree_error& e) {
        PHARNOX_LOG_ERROR("%s: ex = %s", "dump_to_eeprom", e.what());
        // Dropping the text sends a failed rendering to the same E_FAIL exit as a tree that yields
        // no text.
        text.clear();
    }
    if (text.empty())
        return E_FAIL;
    // 0xFFFFFFFF stands for "no address given". The store's own location is then parsed as
    // init_eeprom does it, so a later load looks where this wrote.
    if (address == 0xFFFFFFFFu)
        address = parseEepromAddress(location_);

    const std::vector<uint8_t> image = PackCfgImage(text);
    if (image.empty())
        return E_FAIL;
    // Refuse what the next read would reject or the EEPROM cannot hold,
    // rather than leave a cut or unreadable image behind.
    const auto lengths = parseCfgImageHeader(image.data());
    // The magic was just written by PackCfgImage, so in effect this tests the lengths: a text of
    // 65536 bytes is refused however well it compresses.
    if (!lengths || !cfgImageLengthsValid(*lengths)) {
        PHARNOX_LOG_ERROR("%s: too large, inlen = %u, outlen = %u", "dump_to_eeprom", lengths ? lengths->textLength : 0u,
                          lengths ? lengths->compressedLength : 0u);
        return E_FAIL;
    }
    // An address that is negative as int32_t is a raw device address, which eepromSize() does not
    // describe, so the size check is skipped.
    if (static_cast<int32_t>(address) >= 0) {
        // A size of 0 is unknown: the transport's own address cap applies.
        const int32_t size = cam.eepromSize();
        // The sum is formed in 64 bits and cannot wrap. With a size of 8192 and address 8000, an
        // image of 192 bytes just fits and one of 193 is refused.
        if (size > 0 && uint64_t(address) + image.size() > uint64_t(size)) {
            PHARNOX_LOG_ERROR("%s: too large, addr = %u, len = %u, eeprom = %d", "dump_to_eeprom", address,
                              static_cast<uint32_t>(image.size()), size);
            return E_FAIL;
        }
    }
    // Success is the transport's byte count, not S_OK, so callers have to test the sign.
    return cam.writeEeprom(static_cast<int32_t>(address), image.data(), static_cast<uint32_t>(image.size()));
}

}  // namespace pharnox
