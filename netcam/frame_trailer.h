// The per-frame trailer a network camera appends behind the image: the
// length rule that tells image bytes from trailer bytes, and the decoding
// of the trailer by the camera's own field list into the frame information.
#pragma once

#include <cstdint>
#include <span>

#include "netcam/wire/gdesc.h"

namespace pharnox {
struct FrameInfo;
}

namespace pharnox::net {

// A trailer longer than this is not one: the frame is malformed.
inline constexpr uint32_t kTrailerMax = 8192;

// The received length when it is the image (expected bytes) plus a trailer
// of at most kTrailerMax bytes, with *trailer set to the trailer's length;
// else 0 (the frame is refused).
uint32_t fix_extrabytes(uint32_t expected, uint32_t received, uint32_t* trailer);

// Decodes the fields of the list from the end of data (the whole received
// frame, trailer last). A field is read only when it lies within the
// trailer's last trailerLength bytes; the time stamp is divided by tsclock.
void ParseTrailer(FrameInfo& info, std::span<const GFrameField> fields, const uint8_t* data, uint32_t length,
                  uint32_t trailerLength, double tsclock);

}  // namespace pharnox::net
