// Image geometry exports: size, resolutions, still resolutions, ROI, XY
// offset and binning.
#include "api/export_wrapper.h"

using namespace pharnox;

// Forwards image-geometry calls on a camera handle to ICam, and the still-resolution queries to
// IStillImage, through the shared camGet and camCall wrappers. No geometry is checked, rounded or
// stored at this level, so limits and alignment have to be enforced behind the interfaces. Lists
// are read in two steps: a count export returns the number of entries as its HRESULT, then an
// indexed export fetches one entry.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Size(HPharnox h, int32_t width, int32_t height) { return camCall("Api_put_Size", "%p, %d, %d", h, &ICam::put_Size, width, height); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Size(HPharnox h, int32_t* width, int32_t* height) { return camGet("Api_get_Size", h, &ICam::get_Size, width, height); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_FinalSize(HPharnox h, int32_t* width, int32_t* height) { return camGet("Api_get_FinalSize", h, &ICam::get_FinalSize, width, height); }
// Selects by index, where put_Size takes a width and a height.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_eSize(HPharnox h, uint32_t index) { return camCall("Api_put_eSize", "%p, %u", h, &ICam::put_eSize, index); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_eSize(HPharnox h, uint32_t* index) { return camGet("Api_get_eSize", h, &ICam::get_eSize, index); }
// The result is the number of preview resolutions itself.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ResolutionNumber(HPharnox h) { return camGet("Api_get_ResolutionNumber", h, &ICam::get_ResolutionNumber); }
// index is an input although the call goes through camGet: the wrapper forwards inputs and output
// pointers alike, in the order the member declares them.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Resolution(HPharnox h, uint32_t index, int32_t* width, int32_t* height) { return camGet("Api_get_Resolution", h, &ICam::get_Resolution, index, width, height); }
// The ratio comes back as two integers, so the caller can scale without a rounded fraction.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_ResolutionRatio(HPharnox h, uint32_t index, int32_t* numerator, int32_t* denominator) { return camGet("Api_get_ResolutionRatio", h, &ICam::get_ResolutionRatio, index, numerator, denominator); }
// The result is the number of still resolutions itself.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_StillResolutionNumber(HPharnox h) { return camGet("Api_get_StillResolutionNumber", h, &IStillImage::get_StillResolutionNumber); }
// The member belongs to IStillImage, not ICam; camGet accepts either with the same handle.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_StillResolution(HPharnox h, uint32_t index, int32_t* width, int32_t* height) { return camGet("Api_get_StillResolution", h, &IStillImage::get_StillResolution, index, width, height); }
// Offsets come before the size, and all four are unsigned, unlike the signed pair of put_XY.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Roi(HPharnox h, uint32_t xOffset, uint32_t yOffset, uint32_t width, uint32_t height) { return camCall("Api_put_Roi", "%p, %u, %u, %u, %u", h, &ICam::put_Roi, xOffset, yOffset, width, height); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Roi(HPharnox h, uint32_t* xOffset, uint32_t* yOffset, uint32_t* width, uint32_t* height) { return camGet("Api_get_Roi", h, &ICam::get_Roi, xOffset, yOffset, width, height); }
// One num serves all four arrays. The trace format prints the array addresses and num, not the
// rectangles themselves.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RoiN(HPharnox h, const uint32_t* xOffset, const uint32_t* yOffset, const uint32_t* width, const uint32_t* height, uint32_t num) { return camCall("Api_put_RoiN", "%p, %p, %p, %p, %p, %u", h, &ICam::put_RoiN, xOffset, yOffset, width, height, num); }
// mode, a and b are forwarded by position without being interpreted; get_RoiMode hands them back
// in the same order.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_RoiMode(HPharnox h, int32_t mode, int32_t a, int32_t b) { return camCall("Api_put_RoiMode", "%p, %d, %d, %d", h, &ICam::put_RoiMode, mode, a, b); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_RoiMode(HPharnox h, int32_t* mode, int32_t* a, int32_t* b) { return camGet("Api_get_RoiMode", h, &ICam::get_RoiMode, mode, a, b); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_XY(HPharnox h, int32_t x, int32_t y) { return camCall("Api_put_XY", "%p, %d, %d", h, &ICam::put_XY, x, y); }
// Both arguments are text and are traced with %s, so the characters are what the format asks for,
// not the addresses.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_put_Binning(HPharnox h, const char* value, const char* method) { return camCall("Api_put_Binning", "%p, %s, %s", h, &ICam::put_Binning, value, method); }
// The caller supplies two pointer variables and no buffer or length, so the text lives in storage
// the caller does not own and must not write to or free.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_Binning(HPharnox h, const char** value, const char** method) { return camGet("Api_get_Binning", h, &ICam::get_Binning, value, method); }
// The result is the number of binning values itself.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BinningNumber(HPharnox h) { return camGet("Api_get_BinningNumber", h, &ICam::get_BinningNumber); }
// Takes an index into the list whose length get_BinningNumber returns.
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BinningValue(HPharnox h, uint32_t index, const char** text) { return camGet("Api_get_BinningValue", h, &ICam::get_BinningValue, index, text); }
PHARNOX_API HRESULT PHARNOX_CALL Pharnox_get_BinningMethod(HPharnox h, uint32_t index, const char** text) { return camGet("Api_get_BinningMethod", h, &ICam::get_BinningMethod, index, text); }
