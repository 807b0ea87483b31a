// The dispatch point of the vector 8-bit table look-ups.
#include "imaging/lut_rows.h"

#include "imaging/pixel_kernels.h"
#include "platform/cpu_features.h"

namespace pharnox {

namespace opt_avx512 {
// Gates the in-place table look-up on the processor's features and the SIMD switch, then hands all
// rows to the AVX-512 kernel.
void applyLut8(const uint8_t* const tables[3], int tableCount, int channels, int width, int rows, uint8_t* image,
               std::size_t pitch);
}  // namespace opt_avx512

bool applyLutRows8(const uint8_t* const tables[3], int channels, int width, int rows, uint8_t* image,
                   std::size_t pitch)
{
    const plat::CpuFeatures& cpu = plat::cpuFeatures();
    if (!cpu.avx512 || !cpu.avx512vbmi || !simdAllowedByLogFlags())
        return false;
    // An empty image skips the kernel but still counts as handled, so the caller's plain loop
    // stays out.
    if (width > 0 && rows > 0)
        opt_avx512::applyLut8(tables, channels == 1 ? 1 : 3, channels, width, rows, image, pitch);
    return true;
}

}  // namespace pharnox
