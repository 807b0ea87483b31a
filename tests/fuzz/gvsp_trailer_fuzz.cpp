// Fuzz target: a frame trailer decoded by a hostile field list. The first
// byte gives the number of list entries (id, offset pairs taken from the
// input), the next two the trailer length; the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/frame_node.h"
#include "netcam/frame_trailer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace pharnox::net;
    if (size < 3)
        return 0;
    const size_t count = data[0] % 32;
    const uint32_t trailer = uint32_t(data[1] | data[2] << 8);
    data += 3;
    size -= 3;
    std::vector<GFrameField> fields;
    for (size_t i = 0; i < count && size >= 4; ++i) {
        GFrameField f;
        std::memcpy(&f.id, data, 2);
        std::memcpy(&f.offset, data + 2, 2);
        fields.push_back(f);
        data += 4;
        size -= 4;
    }
    // The frame in a buffer of its own size, so a read past it is caught.
    std::vector<uint8_t> frame(data, data + size);
    pharnox::FrameInfo info{};
    ParseTrailer(info, fields, frame.data(), uint32_t(frame.size()), trailer, 1000.0);
    uint32_t t = 0;
    fix_extrabytes(uint32_t(size / 2), uint32_t(size), &t);
    return 0;
}
