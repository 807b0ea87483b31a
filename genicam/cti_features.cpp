// Mirrored and camera-only feature writes, and the GenICam pixel-format
// names.
#include "genicam/cti_features.h"

#include <cstdio>
#include <string>

#include "genicam/tl_register.h"
#include "imaging/pixel_format.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// The node of a feature with a register of its own; logs "notimpl" with tag.
const TLNode* writableNode(const TLXml& xml, std::string_view name, const char* tag)
{
    // A node that exists but has no register of its own is treated like a missing one, so callers
    // need only one null test before they write.
    const TLNode* node = xml.findNode(name);
    if (node == nullptr || !node->hasRegister) {
        PHARNOX_TRACE("%s: notimpl, %.*s", tag, int(name.size()), name.data());
        return nullptr;
    }
    return node;
}

}  // namespace

template <typename T>
HRESULT put_integral(const TLAccess& a, std::string_view name, T value, uint64_t offset)
{
    static constexpr char kTag[] = "TLWriteIntegral";
    if (!a.remote)
        return E_UNEXPECTED;
    const TLNode* node = writableNode(*a.remote, name, kTag);
    if (node == nullptr)
        return E_NOTIMPL;
    HRESULT hr = WriteIntegral<T>(a.remoteWrite, *node, value, offset);
    if (FAILED(hr) || !a.local)
        return hr;
    // From here on the grabber is addressed by partner, its own name for the feature, while the
    // traces keep the camera's name.
    const std::string* partner = a.local->matchNode(name);
    if (partner == nullptr)
        return hr;
    const TLNode* mirror = writableNode(*a.local, *partner, kTag);
    // Unlike a missing partner, which returns the camera's result, a partner without a register
    // ends in E_NOTIMPL, after the camera has already taken the value.
    if (mirror == nullptr)
        return E_NOTIMPL;
    hr = WriteIntegral<T>(a.localWrite, *mirror, value, offset);
    if (SUCCEEDED(hr) && a.readBack) {
        // The result of the read is dropped: the read-back serves only the trace and cannot turn a
        // good mirror write into a failure.
        uint32_t read = 0;
        TLReadIntegral(a.localRead, a.local.get(), *partner, &read, offset);
        // Both numbers are traced as unsigned, so an int32_t of -1 appears as 4294967295 and a
        // uint64_t shows only its low 32 bits.
        PHARNOX_TRACE("%s: %.*s, write = %u, read = %u", "put_integral", int(name.size()), name.data(),
                      unsigned(value), read);
    }
    return hr;
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here; a further T needs its own line.
template HRESULT put_integral<uint8_t>(const TLAccess&, std::string_view, uint8_t, uint64_t);
template HRESULT put_integral<uint16_t>(const TLAccess&, std::string_view, uint16_t, uint64_t);
template HRESULT put_integral<uint32_t>(const TLAccess&, std::string_view, uint32_t, uint64_t);
template HRESULT put_integral<int32_t>(const TLAccess&, std::string_view, int32_t, uint64_t);
template HRESULT put_integral<uint64_t>(const TLAccess&, std::string_view, uint64_t, uint64_t);

HRESULT put_enum(const TLAccess& a, std::string_view name, std::string_view entry)
{
    if (!a.remote)
        return E_UNEXPECTED;
    // This value is returned when the camera write is skipped and there is no grabber or no
    // counterpart.
    HRESULT hr = S_OK;
    // A camera with one format has nothing to select; the grabber still
    // needs to know it.
    const bool cameraWrite = name != "PixelFormat" || a.remote->formats().size() >= 2;
    if (cameraWrite) {
        hr = TLWriteEnum(a.remoteWrite, a.remote.get(), name, entry);
        if (FAILED(hr))
            return hr;
    }
    if (!a.local)
        return hr;
    const std::string* partner = a.local->matchNode(name);
    if (partner == nullptr)
        return hr;
    hr = TLWriteEnum(a.localWrite, a.local.get(), *partner, entry);
    if (SUCCEEDED(hr) && a.readBack) {
        uint32_t read = 0;
        TLReadIntegral(a.localRead, a.local.get(), *partner, &read);
        PHARNOX_TRACE("%s: %.*s, write = %.*s, read = %u", "put_enum", int(name.size()), name.data(),
                      int(entry.size()), entry.data(), read);
    }
    return hr;
}

HRESULT writeBool(const TLAccess& a, std::string_view name, uint32_t value)
{
    // Only the low byte counts: 0x100 writes 0 and 0x102 writes 2, whereas writeSwitch writes 1
    // for both.
    return TLWriteBool(a.remoteWrite, a.remote.get(), name, value & 0xFF);
}

HRESULT writeSwitch(const TLAccess& a, std::string_view name, uint32_t value)
{
    return TLWriteBool(a.remoteWrite, a.remote.get(), name, value != 0 ? 1 : 0);
}

HRESULT writeCommand(const TLAccess& a, std::string_view name)
{
    return TLWriteCommand(a.remoteWrite, a.remote.get(), name);
}

HRESULT writeData(const TLAccess& a, std::string_view name, const void* data, size_t length)
{
    return TLWriteData(a.remoteWrite, a.remote.get(), name, data, length);
}

HRESULT get_integral(const TLAccess& a, std::string_view name, uint32_t* out, uint64_t offset)
{
    if (out == nullptr)
        return E_POINTER;
    return TLReadIntegral(a.remoteRead, a.remote.get(), name, out, offset);
}

const char* GenICamFormatName(uint32_t format, uint32_t phase)
{
    // Columns: mono, then the phases GB, RG, BG, GR.
    struct Row {
        uint8_t format;
        const char* names[5];
    };
    // Rows are found by their format code, not by position, because the codes have gaps (4 is
    // followed by 12).
    static constexpr Row kRows[] = {
        {0, {"Mono8", "BayerGB8", "BayerRG8", "BayerBG8", "BayerGR8"}},
        {1, {"Mono10", "BayerGB10", "BayerRG10", "BayerBG10", "BayerGR10"}},
        {2, {"Mono12", "BayerGB12", "BayerRG12", "BayerBG12", "BayerGR12"}},
        {3, {"Mono14", "BayerGB14", "BayerRG14", "BayerBG14", "BayerGR14"}},
        {4, {"Mono16", "BayerGB16", "BayerRG16", "BayerBG16", "BayerGR16"}},
        {12, {"Mono12Packed", "BayerGB12Packed", "BayerRG12Packed", "BayerBG12Packed", "BayerGR12Packed"}},
        {19, {"Mono10Packed", "BayerGB10Packed", "BayerRG10Packed", "BayerBG10Packed", "BayerGR10Packed"}},
    };
    // The HDR formats are camera entries under the library's own names.
    if (format >= 14 && format <= 18)
        return PixelFormatNames[format];
    // HDR codes have already returned, so phase is ignored for them. For the rest, a phase above 4
    // would index past the five columns.
    if (format >= PixelFormatNames.size() || phase > 4)
        return nullptr;
    for (const Row& row : kRows)
        if (row.format == format)
            return row.names[phase == 4 ? 0 : phase + 1];
    // Reached by codes that are in range but have no row, such as 5.
    return nullptr;
}

std::string CLTapConfiguration(uint32_t taps, uint32_t bits)
{
    // The product is formed in 64 bits so that large arguments cannot wrap into a smaller class.
    // Each limit belongs to the lower class: 4 taps of 12 bits make 48, "MEDIUM_4T12", while 10
    // taps of 8 bits make 80, "DECA_10T8".
    const uint64_t total = uint64_t(taps) * bits;
    const char* kind = total > 64 ? "DECA" : total > 48 ? "FULL" : total > 24 ? "MEDIUM" : "BASE";
    // The longest text needs 29 bytes: six letters, '_', ten digits, 'T', ten digits and the
    // terminator.
    char text[48];
    std::snprintf(text, sizeof text, "%s_%uT%u", kind, taps, bits);
    return text;
}

}  // namespace pharnox
