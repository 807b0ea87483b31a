/* What the header promises a program that knows nothing else, checked by a C
 * program that includes pharnox.h alone: raw output, bit depth, output
 * format, byte order and row order are set by their PHARNOX_OPTION_* names,
 * and each pulled image is laid out as the header says (colour pixels blue
 * first unless the byte order is changed, the top row first unless upside
 * down is off, a raw image in the mosaic whose FourCC letters name the
 * top-left 2 x 2 cell column by column). Runs on the simulated colour TAMRIK
 * V3 (PHARNOX_SIM=TAMRIKCV3), whose scene has six colour patches side by side
 * over its upper half (red, green, blue, cyan, magenta, yellow) and a grey
 * ramp below. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pharnox.h"

static int failures;

#define CHECK(cond, ...)                                           \
    do {                                                           \
        if (!(cond)) {                                             \
            ++failures;                                            \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__);                          \
            fputc('\n', stderr);                                   \
        }                                                          \
    } while (0)

/* The smallest resolution, and the exposure the simulator draws its scene at. */
#define RESOLUTION 3
#define EXPOSURE_US 10000
/* Generous: a sanitizer build on a busy machine. */
#define WAIT_MS 30000

enum { RED, GREEN, BLUE };

/* Centre of the red, green or blue patch: the first three sixths of the
 * width, a quarter of the height down from the top. */
static unsigned patch_x(int colour, unsigned width) { return (2u * (unsigned)colour + 1u) * width / 12u; }
static unsigned patch_y(unsigned height) { return height / 4u; }

static HPharnox open_camera(void)
{
    PharnoxDeviceV2 devices[PHARNOX_MAX_DEVICES];
    HPharnox h;
    if (Pharnox_EnumV2(devices) == 0)
        return NULL;
    h = Pharnox_Open(devices[0].id);
    if (h == NULL)
        return NULL;
    CHECK(Pharnox_put_eSize(h, RESOLUTION) >= 0, "resolution");
    CHECK(Pharnox_put_AutoExpoEnable(h, 0) >= 0, "automatic exposure off");
    CHECK(Pharnox_put_ExpoTime(h, EXPOSURE_US) >= 0, "exposure");
    return h;
}

/* Starts capture, pulls one image at `bits` with rows padded as pull
 * pitch 0 gives them, stops. The caller frees the image. */
static unsigned char* capture(HPharnox h, int bits, PharnoxFrameInfoV4* info)
{
    unsigned char* image;
    HRESULT hr = Pharnox_StartPullModeWithCallback(h, NULL, NULL);
    CHECK(hr == S_OK, "start: 0x%08x", (unsigned)hr);
    if (FAILED(hr))
        return NULL;
    hr = Pharnox_WaitImageV4(h, WAIT_MS, NULL, 0, bits, 0, info);
    CHECK(hr == S_OK, "no image at %d bits: 0x%08x", bits, (unsigned)hr);
    image = hr == S_OK ? malloc((size_t)info->width * 8u * info->height) : NULL;
    if (image != NULL) {
        hr = Pharnox_PullImageV4(h, image, 0, bits, 0, info);
        CHECK(hr == S_OK, "pull at %d bits: 0x%08x", bits, (unsigned)hr);
    }
    Pharnox_Stop(h);
    return image;
}

/* Sample `channel` (0 the first in memory) of pixel (x, y): rows `pitch`
 * bytes apart, `samples` samples a pixel of `sampleBytes` bytes each. */
static unsigned sample(const unsigned char* image, size_t pitch, unsigned x, unsigned y, unsigned samples,
                       unsigned sampleBytes, unsigned channel)
{
    const unsigned char* p = image + (size_t)y * pitch + ((size_t)x * samples + channel) * sampleBytes;
    return sampleBytes == 1 ? p[0] : (unsigned)(p[0] | p[1] << 8);
}

/* In the red, green and blue patches of a colour image, the patch's own
 * channel is near full scale and the other two near zero. `order` gives
 * the channel that stands first, second and third in memory. `flipped`:
 * rows bottom-up. */
static void expect_colour_layout(const char* what, const unsigned char* image, const PharnoxFrameInfoV4* info,
                                 size_t pitch, unsigned samples, unsigned sampleBytes, const int order[3],
                                 unsigned fullScale, int flipped)
{
    for (int colour = RED; colour <= BLUE; ++colour) {
        const unsigned x = patch_x(colour, info->width);
        const unsigned y = flipped ? info->height - 1u - patch_y(info->height) : patch_y(info->height);
        for (unsigned c = 0; c < 3; ++c) {
            const unsigned v = sample(image, pitch, x, y, samples, sampleBytes, c);
            if (order[c] == colour)
                CHECK(v >= fullScale * 7 / 8, "%s: patch %d, sample %u is %u of %u", what, colour, c, v, fullScale);
            else
                CHECK(v <= fullScale / 8, "%s: patch %d, sample %u is %u of %u", what, colour, c, v, fullScale);
        }
    }
}

/* A raw image: in each patch, the samples at the mosaic places the FourCC's
 * letters name with the patch's colour are near full scale, the others near
 * zero. Letter i names pixel (i / 2, i % 2) of the 2 x 2 cell. */
static void expect_mosaic(const unsigned char* image, const PharnoxFrameInfoV4* info, uint32_t fourcc,
                          unsigned bitsPerPixel)
{
    const unsigned sampleBytes = bitsPerPixel > 8 ? 2u : 1u;
    const unsigned fullScale = (1u << bitsPerPixel) - 1u;
    const char letters[3] = {'R', 'G', 'B'};
    for (int colour = RED; colour <= BLUE; ++colour) {
        const unsigned x0 = patch_x(colour, info->width) & ~1u, y0 = patch_y(info->height) & ~1u;
        for (unsigned i = 0; i < 4; ++i) {
            const char letter = (char)(fourcc >> (8 * i) & 0xFF);
            const unsigned v = sample(image, (size_t)info->width * sampleBytes, x0 + i / 2, y0 + i % 2, 1,
                                      sampleBytes, 0);
            if (letter == letters[colour])
                CHECK(v >= fullScale * 7 / 8, "raw: patch %d, %c at (%u, %u) is %u", colour, letter, i / 2, i % 2, v);
            else
                CHECK(v <= fullScale / 8, "raw: patch %d, %c at (%u, %u) is %u", colour, letter, i / 2, i % 2, v);
        }
    }
}

/* Pharnox_deBayerV2 reads a "GRBG" or "GBRG" mosaic column by column: a red
 * sample where the letters put R comes out as a red pixel there. */
static void expect_debayer_reads_columns(void)
{
    static const char* const names[] = {"GRBG", "GBRG", "RGGB", "BGGR"};
    for (unsigned n = 0; n < 4; ++n) {
        /* 8 x 8 samples of 8 bits, red at every R place, nothing elsewhere. */
        unsigned char mosaic[8 * 8], out[8 * 8 * 3];
        const char* name = names[n];
        uint32_t fourcc = 0;
        for (unsigned i = 0; i < 4; ++i)
            fourcc |= (uint32_t)(unsigned char)name[i] << (8 * i);
        for (unsigned y = 0; y < 8; ++y) {
            for (unsigned x = 0; x < 8; ++x)
                mosaic[y * 8 + x] = name[(x & 1) * 2 + (y & 1)] == 'R' ? 255 : 0;
        }
        Pharnox_deBayerV2(fourcc, 8, 8, mosaic, out, 8, 24);
        /* An inner red place: every red sample is 255, so red is 255 there
         * and at every pixel; green and blue are 0 everywhere. Rows of 24
         * bytes, already a multiple of 4. */
        for (unsigned y = 2; y < 6; ++y) {
            for (unsigned x = 2; x < 6; ++x) {
                const unsigned char* p = out + y * 24 + x * 3;
                CHECK(p[0] == 0 && p[1] == 0 && p[2] == 255, "deBayer %s: pixel (%u, %u) is %u, %u, %u", name, x,
                      y, p[0], p[1], p[2]);
            }
        }
    }
}

int main(void)
{
    static const int bgr[3] = {BLUE, GREEN, RED}, rgb[3] = {RED, GREEN, BLUE};
    PharnoxFrameInfoV4 info;
    unsigned char* image;
    uint32_t fourcc = 0, bitsPerPixel = 0;
    int32_t value = -1;
    HPharnox h;

    expect_debayer_reads_columns();

    h = open_camera();
    if (h == NULL) {
        fprintf(stderr, "no camera: run through ctest, which sets PHARNOX_SIM=TAMRIKCV3\n");
        return 1;
    }

    /* As opened: 24-bit colour, blue first, the top row first. */
    CHECK(Pharnox_get_Option(h, PHARNOX_OPTION_BYTEORDER, &value) == S_OK && value == 1, "byte order %d", value);
    CHECK(Pharnox_get_Option(h, PHARNOX_OPTION_UPSIDE_DOWN, &value) == S_OK && value == 1, "upside down %d", value);
    if ((image = capture(h, 24, &info)) != NULL)
        expect_colour_layout("rgb24", image, &info, ((size_t)info.width * 3 + 3) & ~(size_t)3, 3, 1, bgr, 255, 0);
    free(image);

    /* Red first, and the last row first. */
    CHECK(Pharnox_put_Option(h, PHARNOX_OPTION_BYTEORDER, 0) == S_OK, "byte order 0");
    CHECK(Pharnox_put_Option(h, PHARNOX_OPTION_UPSIDE_DOWN, 0) == S_OK, "upside down 0");
    if ((image = capture(h, 32, &info)) != NULL)
        expect_colour_layout("rgb32, red first, bottom-up", image, &info, (size_t)info.width * 4, 4, 1, rgb, 255, 1);
    free(image);
    CHECK(Pharnox_put_Option(h, PHARNOX_OPTION_UPSIDE_DOWN, 1) == S_OK, "upside down 1");
    CHECK(Pharnox_put_Option(h, PHARNOX_OPTION_BYTEORDER, 1) == S_OK, "byte order 1");

    /* The sensor's full depth, delivered as 48-bit colour: 16-bit samples
     * holding the raw format's bits, blue first. */
    CHECK(Pharnox_put_Option(h, PHARNOX_OPTION_BITDEPTH, 1) == S_OK, "bit depth 1");
    CHECK(Pharnox_get_Option(h, PHARNOX_OPTION_BITDEPTH, &value) == S_OK && value == 1, "bit depth reads %d", value);
    CHECK(Pharnox_get_RawFormat(h, &fourcc, &bitsPerPixel) == S_OK, "raw format");
    CHECK(bitsPerPixel > 8 && bitsPerPixel <= 16, "%u bits a sample at full depth", (unsigned)bitsPerPixel);
    CHECK(Pharnox_put_Option(h, PHARNOX_OPTION_RGB, 1) == S_OK, "48-bit output");
    if (bitsPerPixel > 8 && bitsPerPixel <= 16 && (image = capture(h, 48, &info)) != NULL)
        expect_colour_layout("rgb48", image, &info, ((size_t)info.width * 6 + 3) & ~(size_t)3, 3, 2, bgr,
                             (1u << bitsPerPixel) - 1u, 0);
    free(image);
    CHECK(Pharnox_put_Option(h, PHARNOX_OPTION_RGB, 0) == S_OK, "24-bit output");

    /* Raw output: the sensor's samples in the mosaic the FourCC names. */
    CHECK(Pharnox_put_Option(h, PHARNOX_OPTION_RAW, 1) == S_OK, "raw 1");
    CHECK(Pharnox_get_RawFormat(h, &fourcc, &bitsPerPixel) == S_OK, "raw format");
    if (bitsPerPixel > 8 && bitsPerPixel <= 16 && (image = capture(h, 0, &info)) != NULL)
        expect_mosaic(image, &info, fourcc, bitsPerPixel);
    free(image);

    Pharnox_Close(h);
    if (failures == 0)
        printf("the option names and the pulled images' layout are as the header says\n");
    return failures == 0 ? 0 : 1;
}
