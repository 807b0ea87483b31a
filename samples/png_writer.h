/* A small PNG writer for the samples: 8-bit RGB images, one zlib stream. */
#ifndef PHARNOX_SAMPLES_PNG_WRITER_H
#define PHARNOX_SAMPLES_PNG_WRITER_H

#include <stdint.h>

/* Writes width x height RGB pixels to path. rows points at the first row in
 * memory, pitch is the distance between rows in bytes, and bottom_up says the
 * first row in memory is the bottom row of the picture (bitmap order).
 * Pixels are stored blue, green, red when bgr is non-zero. Returns 0 on success. */
int write_png_rgb(const char* path, const uint8_t* rows, int width, int height, int pitch, int bottom_up, int bgr);

#endif
