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

// Device-module registers: the four features of a grabber and the seven of
// a Camera Link grabber in one document (each table keeps its own).
inline constexpr uint64_t kDevPayloadSize = 0x218;

inline constexpr char kDeviceModuleXml[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="SimDevice" VendorName="PharNox" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Enumeration Name="PixelFormat"><Address>0x200</Address><Length>4</Length>
    <EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>
  </Enumeration>
  <Integer Name="Width"><Address>0x204</Address><Length>4</Length></Integer>
  <Integer Name="Height"><Address>0x208</Address><Length>4</Length></Integer>
  <Enumeration Name="DeviceTapGeometry"><Address>0x20C</Address><Length>4</Length>
    <EnumEntry Name="Geometry_1X_1Y"><Value>0</Value></EnumEntry>
  </Enumeration>
  <Enumeration Name="CLPixelFormat"><Address>0x210</Address><Length>4</Length>
    <EnumEntry Name="Mono8"><Value>0x01080001</Value></EnumEntry>
  </Enumeration>
  <Integer Name="CLPixelWidth"><Address>0x204</Address><Length>4</Length></Integer>
  <Integer Name="CLPixelHeight"><Address>0x208</Address><Length>4</Length></Integer>
  <Enumeration Name="CLTapConfiguration"><Address>0x214</Address><Length>4</Length>
    <EnumEntry Name="Base"><Value>0</Value></EnumEntry>
  </Enumeration>
  <Enumeration Name="SelectAreaGeometry"><Address>0x21C</Address><Length>4</Length>
    <EnumEntry Name="Geometry_1X_1Y"><Value>0</Value></EnumEntry>
  </Enumeration>
  <Enumeration Name="CLCameraType"><Address>0x220</Address><Length>4</Length>
    <EnumEntry Name="Area"><Value>0</Value></EnumEntry>
  </Enumeration>
  <Integer Name="CxpCtrlPktPayloadSize"><Address>0x218</Address><Length>4</Length></Integer>
  <Port Name="Device"/>
</RegisterDescription>
)";

}  // namespace pharnox::sim
