// The firmware package header grammar and image bounds: the input is the
// header text, a zero byte, then the image area; the target lays them out
// as a package body, scrambles it and puts the digest in front, so every
// input reaches the parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "usb/fw_package.h"
#include "usb/fw_package_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pharnox::test::FwPackageWriter w;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textBytes = zero != nullptr ? size_t(zero - data) : size;
    w.header.assign(reinterpret_cast<const char*>(data), std::min(textBytes, pharnox::kFwHeaderBytes - 1));
    if (zero != nullptr)
        w.images.assign(zero + 1, data + size);
    pharnox::FwPackage p;
    if (p.parse(w.file())) {
        // Touch both ends of every image the package claims.
        volatile uint8_t sink = 0;
        for (const pharnox::FwImage& image : {p.firmware, p.fpga, p.sensor}) {
            const std::span<const uint8_t> bytes = p.image(image);
            if (!bytes.empty())
                sink = sink ^ bytes.front() ^ bytes.back();
        }
    }
    return 0;
}
