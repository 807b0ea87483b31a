// The accessory behind a virtual USB device: what a filter wheel, an
// auto-focuser, an LED light source or a firmware updater answers to the
// accessory requests. The virtual camera keeps everything the accessories
// share with the cameras (handshake, register key, request log, EEPROM,
// faults) and hands only these requests to its peer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "usb/wire/accessory.h"

namespace pharnox::sim {

// Called under the owning virtual camera's lock; a peer's test setters take
// its own lock (order: camera, then peer).
class AccessoryPeer {
public:
    virtual ~AccessoryPeer() = default;
    // The reply to request 0x0C for register reg at nowMs of the host's
    // clock, given what the board holds there (chip id and version
    // registers included); none stalls the request.
    virtual std::optional<usb::wire::AccessoryReply> read(uint16_t reg, int64_t nowMs, uint16_t boardValue)
    {
        (void)reg;
        (void)nowMs;
        return usb::wire::encodeAccessoryReply(boardValue);
    }
    // Request 0x0D, un-keyed.
    virtual void command(uint16_t code, uint16_t argument, int64_t nowMs)
    {
        (void)code;
        (void)argument;
        (void)nowMs;
    }
    // Fault: the next count replies to request 0x0C (-1: every one) carry a
    // status byte of 0 instead of 8; with reg, only replies for that register.
    void failStatus(int count, std::optional<uint16_t> reg = std::nullopt);
    // The camera applies the fault to each reply.
    void applyStatusFault(uint16_t reg, usb::wire::AccessoryReply* reply);

    // Request 0x0A for the registers the peer answers itself.
    virtual std::optional<uint16_t> readRegister(uint16_t reg)
    {
        (void)reg;
        return std::nullopt;
    }

private:
    std::mutex faultMutex_;  // guards the two below
    int badStatus_ = 0;
    std::optional<uint16_t> badStatusRegister_;
};

// The peer of an accessory's model text ("FILTERWHEEL", "ZORBEL",
// "LEDLIGHTSOURCE"), or null for a camera and for the firmware updater,
// which answers like a camera board.
std::unique_ptr<AccessoryPeer> makeAccessoryPeer(std::string_view modelText);

}  // namespace pharnox::sim
