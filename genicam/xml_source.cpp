// unzip over minizip with an in-memory stream, and readfile.
#include "genicam/xml_source.h"

#include <unzip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "genicam/tl_xml.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// A read-only stream over the archive bytes for minizip's file functions
// (this minizip has no memory I/O of its own).
struct MemoryStream {
    // Borrowed from the caller of unzip, not owned; the bytes must outlive the archive handle.
    const uint8_t* data;
    uint64_t size;
    // Never exceeds size: memRead and memSeek both keep it so, and their subtractions rely on it
    // not to wrap.
    uint64_t pos;
};

voidpf ZCALLBACK memOpen(voidpf opaque, const void* /*name*/, int mode)
{
    // The bytes are const, so an open that asks for writing is refused.
    if (mode & ZLIB_FILEFUNC_MODE_WRITE)
        return nullptr;
    auto* s = static_cast<MemoryStream*>(opaque);
    s->pos = 0;
    return s;
}

uLong ZCALLBACK memRead(voidpf /*opaque*/, voidpf stream, void* buf, uLong size)
{
    auto* s = static_cast<MemoryStream*>(stream);
    // A read near the end is cut to what is left: with size 100 and pos 90, a request for 64 bytes
    // delivers 10.
    const uint64_t n = std::min<uint64_t>(size, s->size - s->pos);
    // An empty archive may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0)
        std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK memTell(voidpf /*opaque*/, voidpf stream)
{
    return static_cast<MemoryStream*>(stream)->pos;
}

long ZCALLBACK memSeek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* s = static_cast<MemoryStream*>(stream);
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = s->pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = s->size;
        break;
    default:
        return -1;
    }
    // Compared by subtraction because base + offset could wrap. With size 100 and pos 40, a
    // SEEK_CUR of 60 lands on the end and 61 is refused; from SEEK_END only offset 0 passes. A
    // refused seek leaves pos where it was.
    if (offset > s->size - base)
        return -1;
    s->pos = base + offset;
    return 0;
}

int ZCALLBACK memClose(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK memError(voidpf, voidpf)
{
    return 0;
}

struct ArchiveCloser {
    void operator()(unzFile f) const { unzClose(f); }
};

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kFlagEncrypted = 1;

// Reads the first file into text; the message of a failing step is logged
// with its code and the result is false.
bool readFirstFile(unzFile zf, std::string& text)
{
    // The order is fixed: select the entry, check its header, open it, read it, close it. Each
    // check returns before the entry is opened, so those paths have nothing to close.
    int ret = unzGoToFirstFile(zf);
    if (ret != UNZ_OK) {
        PHARNOX_TRACE("%s: unzGoToFirstFile, ret = %d", "unzip", ret);
        return false;
    }
    unz_file_info64 info{};
    char name[260];
    ret = unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (ret != UNZ_OK) {
        PHARNOX_TRACE("%s: unzGetCurrentFileInfo, ret = %d", "unzip", ret);
        return false;
    }
    // Bit 0 of the ZIP entry's flags marks encryption; the entry is opened without a password, so
    // it is turned away here.
    if (info.flag & kFlagEncrypted) {
        PHARNOX_TRACE("%s: encrypted", "unzip");
        return false;
    }
    if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated) {
        PHARNOX_TRACE("%s: method = %u", "unzip", static_cast<unsigned>(info.compression_method));
        return false;
    }
    // Sized before anything is allocated: the header is the device's word.
    if (info.uncompressed_size == 0 || info.uncompressed_size > kMaxXmlBytes) {
        PHARNOX_TRACE("%s: size = %llu", "unzip", static_cast<unsigned long long>(info.uncompressed_size));
        return false;
    }
    ret = unzOpenCurrentFile(zf);
    if (ret != UNZ_OK) {
        PHARNOX_TRACE("%s: unzOpenCurrentFile, ret = %d", "unzip", ret);
        return false;
    }
    const auto size = static_cast<size_t>(info.uncompressed_size);
    // The size is at most kMaxXmlBytes by now, so the allocation is bounded and the casts to
    // size_t and unsigned lose nothing.
    text.resize(size);
    size_t done = 0;
    while (done < size) {
        // One call may deliver less than asked, so reading resumes at done. Zero means the data
        // ended early and a negative value is an error; both leave done short of size.
        ret = unzReadCurrentFile(zf, text.data() + done, static_cast<unsigned>(size - done));
        if (ret <= 0)
            break;
        done += static_cast<size_t>(ret);
    }
    // Closing checks the CRC over what was read: data longer than declared
    // fails here.
    const int closed = unzCloseCurrentFile(zf);
    // Tested only after the close, so that a short read releases the entry as well.
    if (done != size) {
        PHARNOX_TRACE("%s: unzReadCurrentFile, ret = %d", "unzip", ret);
        return false;
    }
    if (closed != UNZ_OK) {
        PHARNOX_TRACE("%s: unzCloseCurrentFile, ret = %d", "unzip", closed);
        return false;
    }
    return true;
}

}  // namespace

bool unzip(std::span<const uint8_t> zip, std::string& text)
{
    // Clamped so that a size beyond INT32_MAX does not log as a negative number.
    PHARNOX_TRACE("%s: %d", "unzip", static_cast<int>(std::min<size_t>(zip.size(), INT32_MAX)));
    text.clear();
    // Declared before zf so that it is destroyed after it: unzClose still goes through this
    // stream.
    MemoryStream stream{zip.data(), zip.size(), 0};
    zlib_filefunc64_def io{memOpen, memRead, memWrite, memTell, memSeek, memClose, memError, &stream};
    // The name is a placeholder that memOpen ignores; the stream reaches it through the last
    // member of io.
    const std::unique_ptr<void, ArchiveCloser> zf(unzOpen2_64("memory", &io));
    if (!zf) {
        PHARNOX_TRACE("%s: unzOpen2 failed", "unzip");
        return false;
    }
    if (!readFirstFile(zf.get(), text)) {
        // A failed read may have left a partly filled buffer, which the caller must not see.
        text.clear();
        PHARNOX_TRACE("%s: failed", "unzip");
        return false;
    }
    PHARNOX_TRACE("%s: ok, size = %u", "unzip", static_cast<unsigned>(text.size()));
    return true;
}

std::string readfile(const std::string& path)
{
    PHARNOX_TRACE("%s: %s", "readfile", path.c_str());
    std::string text;
    // Only a regular file has an end: a pipe or device could block or never stop.
    std::error_code ec;
    // The overload with ec does not throw; a missing or unreadable path simply counts as not
    // regular. Every failure in this function yields an empty string, the same answer as for an
    // empty file.
    if (!std::filesystem::is_regular_file(path, ec))
        return text;
    const std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return text;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return text;
    const long size = std::ftell(f.get());
    // Covers both an empty file and ftell's -1, and makes the unsigned cast below valid.
    if (size <= 0)
        return text;
    if (static_cast<unsigned long>(size) > kMaxXmlBytes) {
        PHARNOX_TRACE("%s: too large, %ld", "readfile", size);
        return text;
    }
    std::rewind(f.get());
    text.resize(static_cast<size_t>(size));
    // All or nothing: a file that shrank after it was measured gives an empty string, not a text
    // padded with zero bytes.
    if (std::fread(text.data(), 1, text.size(), f.get()) != text.size())
        text.clear();
    return text;
}

}  // namespace pharnox
