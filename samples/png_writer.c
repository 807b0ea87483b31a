/* A small PNG writer for the samples: 8-bit RGB images, one zlib stream. */
#include "png_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

/* Stores the most significant byte first, as PNG requires, whatever the machine's byte order:
   0x00000102 becomes 00 00 01 02. */
static void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

/* Returns 1 on success, 0 on a short write. The checksum runs over the type and then the data, but
   not the length field; data may be NULL when length is 0. */
static int write_chunk(FILE* f, const char* type, const uint8_t* data, uint32_t length)
{
    uint8_t head[8];
    uint8_t tail[4];
    uLong crc = crc32(0L, (const Bytef*)type, 4);
    if (length)
        crc = crc32(crc, data, length);
    put_be32(head, length);
    memcpy(head + 4, type, 4);
    put_be32(tail, (uint32_t)crc);
    return fwrite(head, 1, 8, f) == 8 && (length == 0 || fwrite(data, 1, length, f) == length) &&
           fwrite(tail, 1, 4, f) == 4;
}

int write_png_rgb(const char* path, const uint8_t* rows, int width, int height, int pitch, int bottom_up, int bgr)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const size_t line = (size_t)width * 3 + 1; /* filter byte + pixels */
    const size_t raw_size = line * (size_t)height;
    uint8_t* raw = malloc(raw_size);
    /* Room for the worst case, so incompressible pixels fit too. compress2 takes this as the
       capacity and replaces it with the bytes really written, which become the IDAT length. */
    uLongf packed_size = compressBound((uLong)raw_size);
    uint8_t* packed = malloc(packed_size);
    uint8_t header[13];
    FILE* f = NULL;
    int ok = 0;

    if (!raw || !packed)
        goto done;
    for (int y = 0; y < height; ++y) {
        /* PNG wants the top row first: with height 3 and bottom_up set, y = 0 reads row 2 in
           memory. Stepping by pitch skips any padding at the row ends. */
        const uint8_t* src = rows + (size_t)(bottom_up ? height - 1 - y : y) * (size_t)pitch;
        uint8_t* dst = raw + line * (size_t)y;
        dst[0] = 0; /* no filter */
        for (int x = 0; x < width; ++x) {
            dst[1 + 3 * x + 0] = src[3 * x + (bgr ? 2 : 0)];
            dst[1 + 3 * x + 1] = src[3 * x + 1];
            dst[1 + 3 * x + 2] = src[3 * x + (bgr ? 0 : 2)];
        }
    }
    if (compress2(packed, &packed_size, raw, (uLong)raw_size, 6) != Z_OK)
        goto done;

    put_be32(header, (uint32_t)width);
    put_be32(header + 4, (uint32_t)height);
    header[8] = 8;  /* bits per sample */
    header[9] = 2;  /* truecolour */
    header[10] = 0; /* deflate */
    header[11] = 0; /* adaptive filtering */
    header[12] = 0; /* no interlace */

    f = fopen(path, "wb");
    if (!f)
        goto done;
    ok = fwrite(signature, 1, sizeof signature, f) == sizeof signature && write_chunk(f, "IHDR", header, 13) &&
         write_chunk(f, "IDAT", packed, (uint32_t)packed_size) && write_chunk(f, "IEND", NULL, 0);
    /* Closing comes first in the expression so that it happens even after a failed write. It also
       flushes buffered data, so a full disk may show up only here. */
    ok = (fclose(f) == 0) && ok;

done:
    free(raw);
    free(packed);
    return ok ? 0 : -1;
}
