// Complementary-colour to Bayer conversion: the generic form and the one
// dispatch point choosing the AVX2 form when the processor has it and SIMD
// is allowed.
#include "imaging/gmcy_to_bayer.h"

#include "imaging/gmcy_rows.h"
#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {

namespace opt_avx2 {
bool GmcyToBayer8Avx2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
bool GmcyToBayer16Avx2(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height);
}  // namespace opt_avx2

bool GmcyToBayer8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, bool simd)
{
    if (simd && plat::cpuFeatures().avx2)
        return opt_avx2::GmcyToBayer8Avx2(src, dst, width, height);
    return gmcyConvert<uint8_t, 255>(src, dst, width, height);
}

bool GmcyToBayer16(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height, bool simd)
{
    if (simd && plat::cpuFeatures().avx2)
        return opt_avx2::GmcyToBayer16Avx2(src, dst, width, height);
    return gmcyConvert<uint16_t, 4095>(src, dst, width, height);
}

}  // namespace pharnox
