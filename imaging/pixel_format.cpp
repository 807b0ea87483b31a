// Compile-time checks of the pixel-format and colour tables against the values
// other parts of the system rely on (reported FourCCs, grid codes, table ends).
#include "imaging/pixel_format.h"

namespace pharnox {

static_assert(makeFourCC("Y411") == 0x31313459u);
static_assert(makeFourCC("RGGB") == 0x42474752u);
static_assert(kFourCCMono == 0x59595959u);
static_assert(BayerPhaseFourCC[kPhaseGbrg] == 0x47524247u);
static_assert(BayerPhaseFourCC[kPhaseGrbg] == 0x47425247u);
static_assert(LumaTables[0][255] + LumaTables[1][255] + LumaTables[2][255] == 254);
static_assert(YuvTables[kYuvCr1596][0] == -204 && YuvTables[kYuvCr1596][255] == 202);
static_assert(imageRowPitch(10, 3, 1) == 32 && imageRowPitch(3, 1, 2) == 8);

}  // namespace pharnox
