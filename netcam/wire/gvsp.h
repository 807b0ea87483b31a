// The stream channel's datagrams: the start packet the host sends to begin
// a stream, the acknowledgement and lost-packet requests, and the header of
// a data datagram. Pure functions on byte buffers, no sockets.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "camera/cam.h"

namespace pharnox::net {

inline constexpr uint8_t kPktStart = 'S';
inline constexpr uint8_t kPktStop = 'T';
inline constexpr uint8_t kPktFrameAck = 'A';
inline constexpr uint8_t kPktDropped = 'D';
inline constexpr uint8_t kPktLost = 'L';

// The start packet lives in a buffer of this size.
inline constexpr size_t kStartPacketMax = 1500;
inline constexpr size_t kStartPacketBase = 18;
inline constexpr size_t kAckBytes = 30;
inline constexpr size_t kLostSingleBytes = 16;
inline constexpr size_t kLostRangeBytes = 72;
// Runs one range-form request carries.
inline constexpr size_t kLostRuns = 8;

// The code the camera reads its datagram size from.
uint8_t mtuCode(uint32_t dsize);

struct StartFields {
    uint8_t sid = 0;
    uint8_t resolution = 0;
    bool wide = false;   // more than 8 bits per sample
    uint8_t mtu = 0;
    uint8_t format = 0;
    CamRect roi;         // left, top, right, bottom
    std::span<const CamRect> extra;
    // Four-socket receivers: the local ports of sockets 1 to 3.
    std::span<const uint16_t> ports;
};

// The start packet; empty when the rectangles would not fit its buffer.
std::vector<uint8_t> encodeStart(const StartFields& f);

// The 30-byte acknowledgement of frames up to ackfno.
std::array<uint8_t, kAckBytes> encodeAck(uint8_t sid, uint32_t ackfno);
// Resend packets first..last of frame fno (first = last = 0: the whole
// frame).
std::array<uint8_t, kLostSingleBytes> encodeLost(uint8_t sid, uint32_t fno, uint32_t first, uint32_t last);

struct LostRun {
    uint32_t first = 0;
    uint32_t last = 0;
};
// Up to eight runs of one frame; missing pairs are all ones.
std::array<uint8_t, kLostRangeBytes> encodeLostRange(uint8_t sid, uint32_t fno, std::span<const LostRun> runs);

// The header of a data datagram, after any leading bytes.
struct DataHeader {
    uint32_t fno = 0;
    uint32_t pno = 0;
    uint32_t tot = 0;
};
// True when d (from the header on) holds the magic and the three numbers.
bool decodeDataHeader(std::span<const uint8_t> d, DataHeader& out);

}  // namespace pharnox::net
