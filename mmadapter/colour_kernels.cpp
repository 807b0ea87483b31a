// The colour conversions' scalar forms, the grey value's definition and the
// choice of form for this processor.
//
// This file is built for the baseline instruction set: the definition's
// multiplies and adds must stay separate roundings (no fused multiply-add),
// as the defined result has them.
#include "mmadapter/colour_kernels.h"

namespace colour_kernels {
namespace {

template <class S>
S greyOfDefinition(const S* p)
{
    return S(double(p[1]) * 0.59 + double(p[0]) * 0.11 + double(p[2]) * 0.3);
}

// The weighted sum in hundredths is exact in integers. Its double form
// differs from the exact sum by far less than 0.01 for samples up to 16
// bits, so both truncate alike unless the exact sum is a whole number: there
// the double sum can land just below it, and only the definition knows.
template <class S>
S greyOf(const S* p)
{
    const uint32_t hundredths = 11u * p[0] + 59u * p[1] + 30u * p[2];
    const uint32_t whole = hundredths / 100;
    if (hundredths != whole * 100)
        return S(whole);
    return greyOfDefinition(p);
}

template <class S>
void monoScalar(const S* source, S* destination, size_t count, size_t stride)
{
    const S* in = source;
    for (size_t i = 0; i < count; ++i, in += stride)
        destination[i] = greyOf(in);
}

}  // namespace

uint8_t greyByDefinition(const uint8_t* pixel) { return greyOfDefinition(pixel); }
uint16_t greyByDefinition(const uint16_t* pixel) { return greyOfDefinition(pixel); }

namespace scalar {
void rgbToMono(const uint8_t* source, uint8_t* destination, size_t count, size_t stride)
{
    monoScalar(source, destination, count, stride);
}
void rgbToMono(const uint16_t* source, uint16_t* destination, size_t count, size_t stride)
{
    monoScalar(source, destination, count, stride);
}
}  // namespace scalar

namespace avx2 {
bool available()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
}  // namespace avx2

void rgbToMono(const uint8_t* source, uint8_t* destination, size_t count, size_t stride)
{
    if (stride == 4 && avx2::available())
        avx2::rgbToMonoBgrx(source, destination, count);
    else
        scalar::rgbToMono(source, destination, count, stride);
}

void rgbToMono(const uint16_t* source, uint16_t* destination, size_t count, size_t stride)
{
    scalar::rgbToMono(source, destination, count, stride);
}

}  // namespace colour_kernels
