// Bit-exact record of the own demosaic methods: the outputs of the bilinear,
// gradient, VNG and AHD methods (and the AHD interior on rolling rows) over
// random frames in every layout, hashed and compared with hashes taken from
// the first, plain implementation. Any change of a single output value, of a
// fourth sample, of row padding or of the guard behind the image shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "imaging/demosaic_ahd.h"
#include "imaging/demosaic_bilinear.h"
#include "imaging/demosaic_border.h"
#include "imaging/demosaic_gradient.h"
#include "imaging/demosaic_layout.h"
#include "imaging/demosaic_vng.h"
#include "imaging/exact_record.h"
#include "imaging/pixel_format.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

enum Method { kBilinear, kGradient, kVng, kAhd, kAhdRolling, kMethodCount };
const char* const kMethodNames[kMethodCount] = {"bilinear", "gradient", "vng", "ahd", "ahd-rolling"};

struct Size {
    int width, height;
};
// Odd and even sides, the smallest frames with an interior, and one wider
// than the VNG method's run of 256 columns.
constexpr Size kSizes[] = {{5, 5}, {6, 7}, {9, 8}, {37, 29}, {64, 33}, {300, 21}};
constexpr int kBitdepths[] = {8, 12, 16};

template <typename T> std::vector<T> makeFrame(Size s, int bitdepth, uint32_t seed)
{
    return test::makeFrame<T>(s.width, s.height, bitdepth, seed);
}

using test::Hash;

template <typename T> T canaryOf()
{
    return T(sizeof(T) == 1 ? 0x5A : 0x5A3C);
}

template <typename T>
std::vector<T> runMethod(Method m, const std::vector<T>& raw, Size s, int bitdepth, uint8_t phase, uint8_t comp,
                         bool bgr, bool upsidedown)
{
    constexpr std::size_t kGuard = 16;
    const std::size_t pitch = outputPitch<T>(s.width, comp);
    std::vector<T> out(pitch * std::size_t(s.height) + kGuard, canaryOf<T>());
    const PhaseChannelTable table = makePhaseChannelTable(bgr);
    const uint8_t depth = uint8_t(bitdepth);
    const int w = s.width, h = s.height;
    switch (m) {
    case kBilinear:
        if (bgr)
            DemosaicBilinear<T, true>(phase, table.data(), w, h, raw.data(), out.data(), depth, comp, upsidedown);
        else
            DemosaicBilinear<T, false>(phase, table.data(), w, h, raw.data(), out.data(), depth, comp, upsidedown);
        break;
    case kGradient:
        if (bgr)
            DemosaicGradient<T, true>(phase, table.data(), w, h, raw.data(), out.data(), depth, comp, upsidedown);
        else
            DemosaicGradient<T, false>(phase, table.data(), w, h, raw.data(), out.data(), depth, comp, upsidedown);
        break;
    case kVng:
        DemosaicVng<T>(phase, table.data(), w, h, raw.data(), out.data(), depth, comp, upsidedown);
        break;
    case kAhd: {
        DemosaicContext<T> ctx;
        ctx.comp = comp;
        ctx.ColorBGR = bgr;
        ctx.upsidedown = upsidedown;
        ctx.bitdepth = depth;
        ctx.MaxWidth = uint32_t(w);
        ctx.MaxHeight = uint32_t(h);
        DemosaicAhd<T>(ctx, phase, table.data(), w, h, raw.data(), out.data(), comp, upsidedown);
        break;
    }
    case kAhdRolling: {
        DemosaicBorder<T>(phase, table.data(), raw.data(), out.data(), w, h, depth, comp, upsidedown);
        std::vector<T> rows(ahdRowBufferBytes(w, int(sizeof(T))) / sizeof(T));
        const std::ptrdiff_t step = upsidedown ? std::ptrdiff_t(pitch) : -std::ptrdiff_t(pitch);
        T* out0 = upsidedown ? out.data() : out.data() + std::ptrdiff_t(h - 1) * std::ptrdiff_t(pitch);
        EXPECT_TRUE(ahdInteriorRolling<T>(table.data() + 4 * phase, bgr, w, h, raw.data(), w, out0, step, comp,
                                          (1 << bitdepth) - 1, rows.data(), rows.size() * sizeof(T)));
        break;
    }
    case kMethodCount:
        break;
    }
    return out;
}

// Hash of one method over one frame in all 32 layouts: phase, comp 3 and 4,
// both channel orders, both row orders.
template <typename T> uint64_t layoutsHash(Method m, Size s, int bitdepth)
{
    const std::vector<T> raw = makeFrame<T>(s, bitdepth, uint32_t(s.width * 1000 + s.height * 10 + bitdepth));
    Hash hash;
    for (uint8_t phase = 0; phase < 4; ++phase)
        for (uint8_t comp : {3, 4})
            for (bool bgr : {false, true})
                for (bool upsidedown : {false, true})
                    hash.add(runMethod<T>(m, raw, s, bitdepth, phase, comp, bgr, upsidedown));
    return hash.h;
}

uint64_t layoutsHash(Method m, Size s, int bitdepth)
{
    return bitdepth == 8 ? layoutsHash<uint8_t>(m, s, bitdepth) : layoutsHash<uint16_t>(m, s, bitdepth);
}

// Recorded hashes, in the order method, bit depth, size (kSizes).
const uint64_t kRecorded[kMethodCount][3][6] = {
    {
        {0xee45b46eb934c903ull, 0x36a1de9cea65b023ull, 0xc213a0a0ca6779a3ull,
         0xea2dc09500e91f23ull, 0x75e20bc444727ee3ull, 0xc33b5ae96e305d13ull},  // bilinear 8
        {0xb2acbbfcdcb465c3ull, 0x74065a65a834e583ull, 0xcf20e6f98e9a0c03ull,
         0xeeccd9e0fa201703ull, 0x8c703109366eb183ull, 0x344f83e257d2b623ull},  // bilinear 12
        {0xf23b1dc827f5b983ull, 0xb90baaaec68d6783ull, 0x28a4583176352b83ull,
         0x1c3ca205ad63ed83ull, 0xa27dfbfe07116703ull, 0x1a47f8c735a65823ull},  // bilinear 16
    },
    {
        {0x41cf81b6cb5fc043ull, 0x8f12a9e4012f9b43ull, 0xcfe95f86546c3de3ull,
         0xaca861b0ab2a5283ull, 0x22eeb981a833bd33ull, 0x960e77613f76b8e3ull},  // gradient 8
        {0xf9ba00627f574823ull, 0x8f196978d73bc263ull, 0x38a35cc3e0618ee3ull,
         0xbb2ef405f9ad8ec3ull, 0x98d9864c33b64543ull, 0xf40320bdd1697323ull},  // gradient 12
        {0xd7d615b03e790f03ull, 0x840c6f67aeaf1d83ull, 0x3ad1d128025e9543ull,
         0xd4de4a73ae8f1583ull, 0xd2b2a24ac081cd03ull, 0xe8aa118c24b49bc3ull},  // gradient 16
    },
    {
        {0x0b5d54a8dd1ad7e3ull, 0xf3a778c856181f43ull, 0x1b1a092487799773ull,
         0x90e14daf84a6d333ull, 0x3304bcaf578243c3ull, 0xb1fd88e441d776f3ull},  // vng 8
        {0x4c1b7f6917b35743ull, 0x91c5bfdd262efc63ull, 0x18885b0393aaf523ull,
         0xfcd2bc8e85420bc3ull, 0xbeff665b8c765523ull, 0x891174556545b2c3ull},  // vng 12
        {0x78b88644fde5ca03ull, 0x77093949729a73c3ull, 0x11b03d8b3687d6c3ull,
         0xd25734a7fbc4f183ull, 0xf901a3de3e069aa3ull, 0x2d3519fccfe6d0e3ull},  // vng 16
    },
    {
        {0xe6e45776d7300953ull, 0x85e7c41e54081797ull, 0xedafa18042eab0efull,
         0x74d591eb880235f3ull, 0x393b7ab020f7db5full, 0xaae70dac54fca823ull},  // ahd 8
        {0xaa922ca44c99fc03ull, 0xb1679d2e748b2003ull, 0x10923c373d784c03ull,
         0xf35ab858b125269bull, 0xd3418f0d2ca9986bull, 0x5d083a3f73850afbull},  // ahd 12
        {0x888dc9dfd9d48583ull, 0xda79f61cb20df12bull, 0x943d6575098ad953ull,
         0xeea21af0503ad933ull, 0x2b8728c29dc6621bull, 0x34ff7936af4fe5c3ull},  // ahd 16
    },
    {
        {0xe6e45776d7300953ull, 0x468a3d56b9f7b853ull, 0xf2fa85f207dd9143ull,
         0x07877e689e56f003ull, 0x28cff5f840c3e643ull, 0x0bc307916f4494c3ull},  // ahd-rolling 8
        {0xaa922ca44c99fc03ull, 0x29c774c4e53db6b3ull, 0xc478a2eb4c2f18b3ull,
         0x5637ef2ad0649e93ull, 0xf7123a042c267403ull, 0xfc16ca243f5762d3ull},  // ahd-rolling 12
        {0x888dc9dfd9d48583ull, 0x10e44fe96e104953ull, 0x82b52eaae82e8a53ull,
         0x3ecfc3396f660f93ull, 0xe8b52897888b83a3ull, 0xd89a7da5b4cba9f3ull},  // ahd-rolling 16
    },
};

// The bilinear and VNG methods have a generic and an AVX2 build of their
// kernels, AHD an AVX-512 one besides: each form this processor can run
// (the AVX-512 features hidden for the AVX2 one, every vector feature for
// the generic one) must give the recorded output.
TEST(DemosaicExact, EveryMethodMatchesItsRecordedOutputInEveryKernelForm)
{
    for (test::Form form : test::availableForms()) {
        const test::FormScope scope(form);
        const bool simd = form != test::Form::kScalar;
        for (int m = 0; m < kMethodCount; ++m) {
            if (simd && m == kGradient)
                continue;
            for (int d = 0; d < 3; ++d) {
                std::string row;
                for (int i = 0; i < 6; ++i) {
                    const uint64_t got = layoutsHash(Method(m), kSizes[i], kBitdepths[d]);
                    char text[32];
                    std::snprintf(text, sizeof text, "0x%016llxull, ", static_cast<unsigned long long>(got));
                    row += text;
                    EXPECT_EQ(got, kRecorded[m][d][i]) << kMethodNames[m] << " at " << kBitdepths[d] << " bits, "
                                                       << kSizes[i].width << "x" << kSizes[i].height << ", "
                                                       << test::formName(form);
                }
                if (HasFailure())
                    std::printf("%s %d: {%s}\n", kMethodNames[m], kBitdepths[d], row.c_str());
            }
        }
    }
}

}  // namespace
}  // namespace pharnox
