// The GenICam documents the simulated producer serves for its interface and
// device-module ports, and where their registers lie. The remote camera's
// document is the camera fixture, compiled in (gentl_camera_xml.h).
#pragma once

#include <cstdint>

namespace pharnox::sim {

inline constexpr uint64_t kDocAddress = 0x10000;

// Interface registers.
inline constexpr uint64_t kIfLinkConfig = 0x100;
inline constexpr uint64_t kIfCxpLinkConfig = 0x104;
inline constexpr uint64_t kIfTurnOff = 0x108;
inline constexpr uint64_t kIfAuto = 0x10C;
inline constexpr uint32_t kGenCpValue = 2;

inline constexpr char kInterfaceXml[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="SimGrabber" VendorName="PharNox" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Enumeration Name="CLLinkConfiguration"><Address>0x100</Address><Length>4</Length>
    <EnumEntry Name="Native"><Value>1</Value></EnumEntry>
    <EnumEntry Name="GenCP"><Value>2</Value></EnumEntry>
  </Enumeration>
  <Enumeration Name="CxpLinkConfiguration"><Address>0x104</Address><Length>4</Length>
    <EnumEntry Name="Auto"><Value>0</Value></EnumEntry>
  </Enumeration>
  <Command Name="CxpPoCxpTurnOff"><Address>0x108</Address><Length>4</Length><CommandValue>1</CommandValue></Command>
  <Command Name="CxpPoCxpAuto"><Address>0x10C</Address><Length>4</Length><CommandValue>1</CommandValue></Command>
  <Port Name="Device"/>
</RegisterDescription>
)";

// Camera registers the frame generator follows (the camera fixture's
// layout): frames carry the programmed size, offsets, format and binning in
// their header; with the trigger mode on, frames wait for software triggers
// (soft_trigger.h), each releasing the BurstCounter set before it.
inline constexpr uint64_t kCamPixelFormat = 0x2018;
inline constexpr uint64_t kCamWidth = 0x201C;
inline constexpr uint64_t kCamHeight = 0x2020;
inline constexpr uint64_t kCamOffsetX = 0x2024;
inline constexpr uint64_t kCamOffsetY = 0x2028;
inline constexpr uint64_t kCamBinning = 0x202C;
inline constexpr uint64_t kCamAcquisitionStart = 0x2040;
inline constexpr uint64_t kCamAcquisitionStop = 0x2044;
inline constexpr uint64_t kCamSoftwareTrigger = 0x2048;
inline constexpr uint64_t kCamTriggerMode = 0x204C;
inline constexpr uint64_t kCamBurstCounter = 0x2300;
// Registers are served from here up to this address (zero until written).
inline constexpr uint64_t kCamRegisters = 0x2000;
inline constexpr uint64_t kCamRegistersEnd = 0x4000;

inline constexpr uint64_t kCamExposureTime = 0x2050;   // microseconds
// Frame rates in tenths of a frame per second: the one set, and the range.
inline constexpr uint64_t kCamFrameRate = 0x2310;
inline constexpr uint64_t kCamMaxFrameRate = 0x2314;
inline constexpr uint64_t kCamMinFrameRate = 0x2318;

// The time from one frame to the next: the exposure, or the period of the
// frame rate set when that is longer.
inline uint64_t framePeriodUs(uint32_t exposureUs, uint32_t frameRateTenths)
{
    const uint64_t period = frameRateTenths != 0 ? 10000000ull / frameRateTenths : 0;
    return period > exposureUs ? period : exposureUs;
}

// The bits one pixel takes in a frame of a GenICam pixel-format code: its
// size in bits 16 to 23; unpacked formats above 8 bits take 16.
inline uint32_t framePixelBits(uint32_t format)
{
    uint32_t bits = (format >> 16) & 0xFF;
    if (bits == 0)
        bits = 8;
    if (bits > 8 && bits != 10 && bits != 12)
        bits = 16;
    else if (bits > 8 && (format & 0xFFFF) < 0x20)
        bits = 16;
    return bits;
}

// The header a frame starts with: frame number, then the registers above.
struct GentlFrameHeader {
    uint32_t frame;
    uint32_t width;
    uint32_t height;
    uint32_t offsetX;
    uint32_t offsetY;
    uint32_t pixelFormat;
    uint32_t binning;
};

// Device-module registers: the four features of a grabber and the seven of
// a Camera Link grabber in one document (each table keeps its own); the
// grabbers take the camera fixture's pixel formats and those of the cameras
// named after simulated USB models (model_camera.h).
inline constexpr uint64_t kDevPayloadSize = 0x218;

inline constexpr char kDeviceModuleXml[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="SimDevice" VendorName="PharNox" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Enumeration Name="PixelFormat"><Address>0x200</Address><Length>4</Length>
    <EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>
    <EnumEntry Name="Mono10"><Value>0x01100003</Value></EnumEntry>
    <EnumEntry Name="Mono12"><Value>0x01100005</Value></EnumEntry>
    <EnumEntry Name="Mono14"><Value>0x01100025</Value></EnumEntry>
    <EnumEntry Name="Mono16"><Value>0x01100007</Value></EnumEntry>
    <EnumEntry Name="BayerGR8"><Value>0x01080008</Value></EnumEntry>
    <EnumEntry Name="BayerGB8"><Value>0x0108000A</Value></EnumEntry>
    <EnumEntry Name="BayerBG8"><Value>0x0108000B</Value></EnumEntry>
    <EnumEntry Name="BayerGR12"><Value>0x01100010</Value></EnumEntry>
    <EnumEntry Name="BayerGB12"><Value>0x01100012</Value></EnumEntry>
    <EnumEntry Name="BayerBG12"><Value>0x01100013</Value></EnumEntry>
    <EnumEntry Name="BayerRG8"><Value>0x01080009</Value></EnumEntry>
    <EnumEntry Name="BayerRG12"><Value>0x01100011</Value></EnumEntry>
    <EnumEntry Name="BayerRG12Packed"><Value>0x010C002B</Value></EnumEntry>
    <EnumEntry Name="BayerRG10Packed"><Value>0x010C0027</Value></EnumEntry>
  </Enumeration>
  <Integer Name="Width"><Address>0x204</Address><Length>4</Length></Integer>
  <Integer Name="Height"><Address>0x208</Address><Length>4</Length></Integer>
  <Enumeration Name="DeviceTapGeometry"><Address>0x20C</Address><Length>4</Length>
    <EnumEntry Name="Geometry_1X_1Y"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Geometry_1X2_1Y"><Value>1</Value></EnumEntry>
  </Enumeration>
  <Enumeration Name="CLPixelFormat"><Address>0x210</Address><Length>4</Length>
    <EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>
    <EnumEntry Name="Mono10"><Value>0x01100003</Value></EnumEntry>
    <EnumEntry Name="Mono12"><Value>0x01100005</Value></EnumEntry>
    <EnumEntry Name="Mono14"><Value>0x01100025</Value></EnumEntry>
    <EnumEntry Name="Mono16"><Value>0x01100007</Value></EnumEntry>
    <EnumEntry Name="BayerGR8"><Value>0x01080008</Value></EnumEntry>
    <EnumEntry Name="BayerGB8"><Value>0x0108000A</Value></EnumEntry>
    <EnumEntry Name="BayerBG8"><Value>0x0108000B</Value></EnumEntry>
    <EnumEntry Name="BayerGR12"><Value>0x01100010</Value></EnumEntry>
    <EnumEntry Name="BayerGB12"><Value>0x01100012</Value></EnumEntry>
    <EnumEntry Name="BayerBG12"><Value>0x01100013</Value></EnumEntry>
    <EnumEntry Name="BayerRG8"><Value>0x01080009</Value></EnumEntry>
    <EnumEntry Name="BayerRG12"><Value>0x01100011</Value></EnumEntry>
    <EnumEntry Name="BayerRG12Packed"><Value>0x010C002B</Value></EnumEntry>
    <EnumEntry Name="BayerRG10Packed"><Value>0x010C0027</Value></EnumEntry>
  </Enumeration>
  <Integer Name="CLPixelWidth"><Address>0x204</Address><Length>4</Length></Integer>
  <Integer Name="CLPixelHeight"><Address>0x208</Address><Length>4</Length></Integer>
  <Enumeration Name="CLTapConfiguration"><Address>0x214</Address><Length>4</Length>
    <EnumEntry Name="Base"><Value>0</Value></EnumEntry>
    <EnumEntry Name="BASE_2T8"><Value>1</Value></EnumEntry>
    <EnumEntry Name="DECA_10T8"><Value>2</Value></EnumEntry>
  </Enumeration>
  <Enumeration Name="SelectAreaGeometry"><Address>0x21C</Address><Length>4</Length>
    <EnumEntry Name="Geometry_1X_1Y"><Value>0</Value></EnumEntry>
    <EnumEntry Name="1X2_1Y"><Value>1</Value></EnumEntry>
    <EnumEntry Name="1X10_1Y"><Value>2</Value></EnumEntry>
  </Enumeration>
  <Enumeration Name="CLCameraType"><Address>0x220</Address><Length>4</Length>
    <EnumEntry Name="Area"><Value>0</Value></EnumEntry>
    <EnumEntry Name="AreaScan"><Value>1</Value></EnumEntry>
  </Enumeration>
  <Integer Name="CxpCtrlPktPayloadSize"><Address>0x218</Address><Length>4</Length></Integer>
  <Port Name="Device"/>
</RegisterDescription>
)";

}  // namespace pharnox::sim
