// The frame records that travel from a transport to the pipeline thread:
// FrameInfo, the 112-byte per-frame information whose prefixes are public,
// and FrontBuffer, one raw frame with its buffer, geometry and information.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pharnox {

// Flag bits of FrameInfo::flag.
inline constexpr uint32_t kFrameInfoSeq = 0x1;
inline constexpr uint32_t kFrameInfoTimestamp = 0x2;
inline constexpr uint32_t kFrameInfoExpoTime = 0x4;
inline constexpr uint32_t kFrameInfoGain = 0x8;
inline constexpr uint32_t kFrameInfoValue34 = 0x10;
inline constexpr uint32_t kFrameInfoValue24 = 0x20;
inline constexpr uint32_t kFrameInfoGps = 0x40;
inline constexpr uint32_t kFrameInfoLum = 0x80;
inline constexpr uint32_t kFrameInfoValues56 = 0x100;
inline constexpr uint32_t kFrameInfoStill = 0x8000;

// Little-endian on the wire and in memory; the pull calls copy its first
// 24 (V2), 40 (V3) or 104 (V4) bytes to the application.
struct FrameInfo {
    uint32_t width;
    uint32_t height;
    uint32_t flag;
    uint32_t seq;
    uint64_t ts;
    int32_t value24;     // transport-supplied, flag 0x20
    uint32_t expotime;   // microseconds
    uint16_t expogain;
    int16_t value34;     // transport-supplied, flag 0x10
    uint8_t reserved[8];
    uint32_t lum;
    uint64_t fv;
    uint64_t value56;    // transport-supplied, flag 0x100
    int32_t value64;
    int32_t value68;
    uint64_t utcstart;   // ns since 1970
    uint64_t utcend;
    int32_t longitude;   // millionths of a degree, west negative
    int32_t latitude;    // millionths of a degree, south negative
    int32_t altitude;    // millimetres
    uint16_t satellite;
    uint8_t padding[2];
    // Transport-private, never copied out. Cameras that measure brightness
    // put their average and peak (0..255) here for automatic exposure.
    int32_t priv[2];
};
static_assert(sizeof(FrameInfo) == 112);
static_assert(offsetof(FrameInfo, ts) == 16);
static_assert(offsetof(FrameInfo, expotime) == 28);
static_assert(offsetof(FrameInfo, lum) == 44);
static_assert(offsetof(FrameInfo, utcstart) == 72);
static_assert(offsetof(FrameInfo, satellite) == 100);
static_assert(offsetof(FrameInfo, priv) == 104);

inline constexpr size_t kFrameInfoV2Bytes = 24;
inline constexpr size_t kFrameInfoV3Bytes = 40;
inline constexpr size_t kFrameInfoV4Bytes = 104;

// Pixel-format code of a record whose buffer holds no frame yet.
inline constexpr uint8_t kNoPixelFormat = 20;

// One raw frame record. The front queue owns the records and their buffers;
// whoever took a record off a list (grab thread, receive engine, pipeline
// thread) is its only user until it gives it back.
struct FrontBuffer {
    FrontBuffer* next;    // list links, both null while off the lists
    FrontBuffer* prev;
    uint8_t pixelFormat;  // 0..19, kNoPixelFormat until a frame is read
    uint8_t crop;         // the requested ROI must be cut out in software
    uint8_t windowed;     // the read window is a real sub-window
    uint8_t stillMarker;  // 1: read by the still grab
    uint8_t binMethod;    // high four bits of the transport's binning byte
    uint8_t binFactor;    // low four bits (1 = none)
    uint32_t roi[4];      // requested ROI, left, top, right, bottom; zeros = none
    uint32_t window[4];   // rectangle read from the sensor; zeros = full frame
    uint8_t* data;        // start of the image (the frame path may move it)
    uint8_t* buffer;      // 256-byte aligned allocation
    uint32_t size;        // bytes of buffer
    uint32_t trailer;     // bytes of statistics behind the image, 0 = none
    FrameInfo info;
    // The transport's handle of buffer while lent to it (a GenTL producer's
    // buffer handle); null otherwise.
    void* tlBuffer;
    // The frame number the transport read into it, and the packet driver's
    // handle of the record while the driver holds it.
    uint32_t fno;
    uint64_t driverCookie;
};

using FrameNode = FrontBuffer;

}  // namespace pharnox
