// The checks and repairs that decide whether a decoded descriptor describes
// a camera the library can drive, and the sizes derived from it.
#pragma once

#include <cstdint>
#include <span>

#include "netcam/wire/gdesc.h"

namespace pharnox::net {

// Stream header size for the descriptor's header selector: 16, 18, or 0
// (unusable).
int hsizeOf(uint8_t hdrsel);

// Fills an empty serial number from the MAC and an empty key from the serial
// number and the receiving interface index; sets the ip text from the
// sender (IPv4, host order). False when both serial number and MAC are empty.
bool fix_sn(GDescHead& head, std::string& ip, uint32_t sender, int ifindex);

// Whether a decoded descriptor is worth checking: end mark, model text, 1 to
// 16 resolutions, capabilities, a known header size. Lenient mode (LogFlags
// 0x80000) accepts what fails here except what later code indexes by.
bool descUsable(const GDesc& desc);

// fix_sn, then the repairs and checks in their fixed order. True: accepted
// (possibly repaired).
bool fix_camera(GDesc& desc, uint32_t sender, int ifindex);

// The resolution list checks; formatCount is the number of pixel formats the
// camera offers.
bool checkGResolution(std::span<const GResolution> list, unsigned formatCount);

// The pixel-format codes the flag word offers, in table order.
unsigned formatCountOf(uint64_t flags, std::span<const uint8_t> extra);

// Stream payload bytes per datagram for an adapter MTU and header size.
uint32_t streamPayloadSize(uint32_t mtu, int hsize, uint64_t flags, uint32_t flags2);

}  // namespace pharnox::net
