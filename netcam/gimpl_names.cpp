// The network camera's settings and queries by name: each key a table row
// (what it does and the para it reaches), walked by PutByName and
// QueryByName.
#include <algorithm>
#include <cstring>
#include <string>

#include "netcam/gimpl.h"
#include "netcam/wire/gctl.h"

namespace pharnox::net {

namespace {

// Texts the camera keeps travel as one command, waited with this much more.
constexpr uint32_t kTextExtraMs = 40;
// Must stay equal to the four int32 words PutByName copies into: 4 x 4 = 16 bytes. A larger value
// would let the memcpy there run past the array.
constexpr size_t kVendorBytes = 16;
// The caller's size when it gives none: the version record's, or the
// name's.
constexpr int32_t kVersionBytes = 16;
constexpr int32_t kNameBytes = 64;

// Each kind selects one branch of the switch in PutByName, with its own argument checks and way of
// sending.
enum class Put : uint8_t { Camera, Local, WaitPercent, Text, Enum, Identity, Vendor };
// The value field has a second use: in an Identity row it is the exact byte count the caller must
// give, 6 for "mac". Local, Text and Enum rows never read it.
struct PutKey {
    std::string_view key;
    Put kind;
    uint32_t para;
    int32_t value = 0;        // Camera: the value sent (-1: the caller's)
    bool zeroIsLength = false; // Text: a length of 0 also means the text's
};
// Keys match exactly, case included. Of the two Camera rows, "gigetimeout" carries -1 and so
// forwards the caller's number, while "reloadflash" sends 0 whatever the caller passes.
constexpr PutKey kPutKeys[] = {
    {"gigetimeout", Put::Camera, 60, -1},
    {"gvcptimeout", Put::Local, kParaSetTimeout},
    {"gvcpretry", Put::Local, kParaSetRetry},
    {"gvspwaitpercent", Put::WaitPercent, kOptWaitPercent},
    {"gvcplost", Put::Local, kParaSetLost},
    {"gvsplost", Put::Local, kOptStreamLost},
    {"oem", Put::Text, 58},
    {"productdate", Put::Text, 59},
    {"name", Put::Text, kParaText, 0, true},
    {"enum", Put::Enum, kParaLongWrite},
    {"mac", Put::Identity, kParaMacWrite, 6},
    {"ip", Put::Identity, kParaIpConfig, int32_t(kIpConfigSize)},
    {"vendor", Put::Vendor, 70},
    {"reloadflash", Put::Camera, 80, 0},
};

// Selects the branch in QueryByName, and with it the source of the answer: a local para, the
// descriptor, the stream information or a command to the camera.
enum class Query : uint8_t {
    Local, WaitPercent, Info, OemId, ProductionDate, Revision, Text, Name, CameraText, Enum, Ip, Mac, EepromSize
};
// The para is read for Local, OemId, CameraText and Enum rows. Info rows need none, since the key
// itself is handed on to getinfo.
struct QueryKey {
    std::string_view key;
    Query kind;
    uint32_t para = 0;
    const std::string GDescBody::*text = nullptr;   // Text: the descriptor's field
};
// A key with a leading ~ asks the camera by para, so "~name" costs a command, while "name" comes
// from gcam_->name().
constexpr QueryKey kQueryKeys[] = {
    {"gvcptimeout", Query::Local, kParaSetTimeout},
    {"gvcpretry", Query::Local, kParaSetRetry},
    {"gvcplost", Query::Local, kParaSetLost},
    {"gvspwaitpercent", Query::WaitPercent},
    {"gvsplost", Query::Info},
    {"oemid", Query::OemId, 73},
    {"productiondate", Query::ProductionDate},
    {"revision", Query::Revision},
    {"hwversion", Query::Text, 0, &GDescBody::hwver},
    {"fwversion", Query::Text, 0, &GDescBody::fwver},
    {"fpgaversion", Query::Text, 0, &GDescBody::fpgaver},
    {"mcuversion", Query::Text, 0, &GDescBody::extname},
    {"name", Query::Name},
    {"stat", Query::Info},
    {"~oem", Query::CameraText, 58},
    {"~productdate", Query::CameraText, 59},
    {"~name", Query::CameraText, kParaText},
    {"enum", Query::Enum, kParaLongQuery},
    {"ip", Query::Ip},
    {"mac", Query::Mac},
    {"hostip", Query::Info},
    {"packetsize", Query::Info},
    {"pktflapi", Query::Info},
    {"pktfldrv", Query::Info},
    {"nic", Query::Info},
    {"mbps", Query::Info},
    {"pci", Query::Info},
    {"drvtime", Query::Info},
    {"eepromsize", Query::EepromSize},
};

// Walks the rows in order and returns the first match, so a duplicate key further down would never
// be reached. The pointer refers to the static table and stays valid.
template <typename Row, size_t N> const Row* findKey(const Row (&rows)[N], const char* key)
{
    // Building a string_view from a null pointer is undefined, so a null key ends here and is
    // reported like an unknown one.
    if (key == nullptr)
        return nullptr;
    const std::string_view k = key;
    const auto it = std::find_if(std::begin(rows), std::end(rows), [&](const Row& r) { return r.key == k; });
    return it != std::end(rows) ? it : nullptr;
}

// Shared by the queries that answer with a number. It returns S_OK; a query that promises a byte
// count has to replace that result itself.
HRESULT writeInt(int32_t value, void* out, int32_t size)
{
    if (out == nullptr)
        return E_POINTER;
    // A size of 0 or less means the caller gave none, and four bytes are written all the same.
    // Sizes 1 to 3 are refused.
    if (size > 0 && size < int32_t(sizeof value))
        return kHrMoreData;
    // memcpy because out comes as a plain void pointer and need not be aligned for an int32_t.
    std::memcpy(out, &value, sizeof value);
    return S_OK;
}

}  // namespace

// The key is looked up before the camera is checked, so an unknown key gives E_NOTIMPL even when
// no camera is open. What value means depends on the row: a number to set or the length of text.
HRESULT GImpl::PutByName(const char* key, const char* text, int32_t value)
{
    const PutKey* row = findKey(kPutKeys, key);
    if (row == nullptr)
        return E_NOTIMPL;
    if (gcam_ == nullptr)
        return E_UNEXPECTED;
    switch (row->kind) {
    case Put::Camera:
        return put(row->para, row->value == -1 ? value : row->value);
    case Put::Local:
        return setpara(row->para, value);
    case Put::WaitPercent:
        // Stored before the para is set, so the override stays in place whatever setpara returns.
        waitPercentOverride_ = value;
        return setpara(row->para, value);
    case Put::Text: {
        if (text == nullptr)
            return E_INVALIDARG;
        // With value 0, "name" sends the whole text but "oem" sends an empty one. When the length
        // is taken from the text, it must end in a zero byte.
        const bool ownLength = value == -1 || (row->zeroIsLength && value == 0);
        // Negative lengths other than -1 count as 0; cast directly to size_t they would become
        // huge.
        const size_t length = ownLength ? std::strlen(text) : size_t(std::max(value, 0));
        // The camera keeps at most 255 bytes; its one-byte length would wrap.
        if (length > kTextPayloadMax)
            return E_INVALIDARG;
        return putdata(row->para, text, length, kTextExtraMs);
    }
    case Put::Enum: {
        if (text == nullptr)
            return E_INVALIDARG;
        const size_t length = value == -1 ? std::strlen(text) : size_t(std::max(value, 0));
        // One datagram carries no more.
        if (length > kLongPayloadMax)
            return E_INVALIDARG;
        // The extra wait grows with the length: 256 bytes give 256 * 80 / 1024 + 40 = 60 ms.
        return putdata(row->para, text, length, uint32_t(length * 80 / 1024 + 40));
    }
    case Put::Identity:
        // The length is checked before the pointer, so a null text with a wrong length gives
        // E_INVALIDARG, not E_POINTER.
        if (value != row->value)
            return E_INVALIDARG;
        if (text == nullptr)
            return E_POINTER;
        return putdata(row->para, text, size_t(value), kTextExtraMs);
    case Put::Vendor: {
        // Accepts 0, 4, 8, 12 or 16 bytes, that is whole words only. Text may be null only with
        // length 0, which sends four zero words.
        if (value < 0 || size_t(value) > kVendorBytes || value % 4 != 0 || (value != 0 && text == nullptr))
            return E_INVALIDARG;
        // Zeroed first because all four words are sent: with 8 bytes given, words 2 and 3 go out
        // as 0.
        int32_t words[4] = {};
        if (value != 0)
            std::memcpy(words, text, size_t(value));
        return setblock(row->para, words[0], words[1], words[2], words[3]);
    }
    }
    // The switch has no default label, so a compiler that checks enum switches can point out a
    // kind left unhandled.
    return E_NOTIMPL;
}

// A cut text still returns S_OK: 20 characters into a size of 16 give 15 characters and the
// terminator.
HRESULT GImpl::copyCameraText(std::string_view text, void* out, int32_t size) const
{
    if (out == nullptr)
        return E_POINTER;
    // Needed for the subtraction below, where a size of 0 would wrap to the largest size_t.
    if (size <= 0)
        return E_INVALIDARG;
    // Cut to the caller's buffer and always terminated.
    const size_t n = std::min(text.size(), size_t(size) - 1);
    std::memcpy(out, text.data(), n);
    static_cast<char*>(out)[n] = '\0';
    return S_OK;
}

// Success takes several forms: S_OK for most keys, a byte count for the camera texts, "enum",
// "mac" and "eepromsize", and the value itself for "revision". Callers have to know which key they
// asked.
HRESULT GImpl::QueryByName(const char* key, void* out, int32_t size)
{
    const QueryKey* row = findKey(kQueryKeys, key);
    if (row == nullptr)
        return E_NOTIMPL;
    if (gcam_ == nullptr || desc_ == nullptr)
        return E_UNEXPECTED;
    const GDescBody& body = desc_->body;
    switch (row->kind) {
    case Query::Local: {
        if (out == nullptr)
            return E_POINTER;
        int32_t v = 0;
        const HRESULT hr = getpara(row->para, &v);
        return FAILED(hr) ? hr : writeInt(v, out, size);
    }
    case Query::WaitPercent:
        return writeInt(waitPercent(), out, size);
    case Query::Info:
        if (out == nullptr)
            return E_POINTER;
        // A negative size becomes 0 before the conversion to size_t.
        return gcam_->getinfo(key, size_t(std::max(size, 0)), out);
    case Query::OemId: {
        // GetFeatures sets this bit for capability 73, the same id as the row's para.
        if ((GetFeatures() & 0x80000) == 0)
            return E_NOTIMPL;
        if (out == nullptr)
            return E_POINTER;
        int32_t v = 0;
        const HRESULT hr = getpara(row->para, &v);
        return FAILED(hr) ? hr : writeInt(v, out, size);
    }
    case Query::ProductionDate: {
        const std::string& date = desc_->head.pdate;
        if (date.size() != 8 && date.size() != 6)
            return E_UNEXPECTED;
        // A six-digit date gets its century: "240115" becomes "20240115". The temporary string
        // lives until the call returns, so the view passed stays valid.
        return copyCameraText(date.size() == 6 ? "20" + date : date, out, size > 0 ? size : kVersionBytes);
    }
    case Query::Revision:
        // The answer is the return value alone; out and size are not used and out may be null.
        return HRESULT(desc_->head.ver);
    case Query::Text: {
        const std::string& text = body.*(row->text);
        // Only "mcuversion" reads extname, and an empty one means not available. The other version
        // keys return an empty text.
        if (row->text == &GDescBody::extname && text.empty())
            return E_NOTIMPL;
        return copyCameraText(text, out, size > 0 ? size : kVersionBytes);
    }
    case Query::Name:
        return copyCameraText(gcam_->name(), out, size > 0 ? size : kNameBytes);
    case Query::CameraText:
    case Query::Enum: {
        if (out == nullptr)
            return row->kind == Query::Enum ? E_POINTER : E_INVALIDARG;
        if (size <= 0)
            return E_INVALIDARG;
        // Larger answers get a longer wait: a size of 1024 adds 1024 * 40 / 1024 + 40 = 80 ms.
        const uint32_t extra = row->kind == Query::Enum ? uint32_t(size) * 40 / 1024 + 40 : 0;
        std::vector<uint8_t> answer;
        const HRESULT hr = get(row->para, 0, 0, answer, 0xFFFF, extra);
        if (FAILED(hr))
            return hr;
        std::memcpy(out, answer.data(), std::min(answer.size(), size_t(size)));
        // Returns the full length of the answer, not the bytes copied: 100 bytes into a buffer of
        // 64 copy 64 and return 100. No terminator is added.
        return HRESULT(answer.size());
    }
    case Query::Ip:
        if (out == nullptr)
            return E_POINTER;
        // Refused rather than cut, since part of an address would be misleading. The terminator
        // counts: 12 characters need a size of 13.
        if (size < 0 || size_t(size) < desc_->ip.size() + 1)
            return kHrMoreData;
        std::memcpy(out, desc_->ip.c_str(), desc_->ip.size() + 1);
        return S_OK;
    case Query::Mac:
        if (out == nullptr)
            return E_POINTER;
        if (size < int32_t(desc_->head.mac.size()))
            return kHrMoreData;
        std::memcpy(out, desc_->head.mac.data(), desc_->head.mac.size());
        return HRESULT(desc_->head.mac.size());
    case Query::EepromSize: {
        const HRESULT hr = writeInt(int32_t(body.eepromsz), out, size);
        // Success is the four bytes written, in place of writeInt's S_OK.
        return FAILED(hr) ? hr : 4;
    }
    }
    return E_NOTIMPL;
}

}  // namespace pharnox::net
