// Builds firmware package files for tests: header text and images laid out
// in a body, scrambled with the reader's own transform, MD5 digest in front.
#pragma once

#include <md5.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "usb/fw_package.h"

namespace pharnox::test {

struct FwPackageWriter {
    std::string header;        // the header text, without its zero byte
    std::vector<uint8_t> images;  // body bytes from offset 1024 on

    // Places bytes at image offset `offset`, growing the image area.
    void put(uint32_t offset, const std::vector<uint8_t>& bytes)
    {
        if (images.size() < offset + bytes.size())
            images.resize(offset + bytes.size());
        std::memcpy(images.data() + offset, bytes.data(), bytes.size());
    }

    // The whole file: digest, then the scrambled body.
    std::vector<uint8_t> file() const
    {
        std::vector<uint8_t> body(kFwHeaderBytes, 0);
        std::memcpy(body.data(), header.data(), std::min(header.size(), kFwHeaderBytes - 1));
        body.insert(body.end(), images.begin(), images.end());
        fwUnscramble(body.data(), body.size());
        std::vector<uint8_t> out(kFwDigestBytes);
        MD5_CTX md5;
        MD5Init(&md5);
        MD5Update(&md5, body.data(), body.size());
        MD5Final(out.data(), &md5);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

}  // namespace pharnox::test
