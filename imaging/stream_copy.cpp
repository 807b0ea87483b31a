// Large image copies: the dispatch point.
#include "imaging/stream_copy.h"

#include <cstring>

#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {

void copyImageBytes(uint8_t* dst, const uint8_t* src, std::size_t bytes)
{
    std::size_t done = 0;
    if (bytes >= kStreamCopyMinBytes && plat::cpuFeatures().avx2 && simdAllowedByLogFlags())
        done = opt_avx2::streamCopy(dst, src, bytes);
    // Copies what the streaming form left: the tail behind its last whole step, or the full length
    // when done is still 0.
    std::memcpy(dst + done, src + done, bytes - done);
}

}  // namespace pharnox
