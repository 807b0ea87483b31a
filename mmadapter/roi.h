// Regions of interest in the host's coordinates (binned pixels, rows from
// the top) and the sensor's (unbinned pixels, rows from the other end), the
// checks each must pass, and the mapping between the two.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mmadapter/pharnox_base.h"

// A host region; constructing one checks that no value is negative.
struct HostRoi {
    HostRoi(int32_t x, int32_t y, int32_t width, int32_t height);

    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// "ROI { x = 1, y = 2, width = 3, height = 4 }".
std::string describeRoi(int64_t x, int64_t y, int64_t width, int64_t height);

// A sensor region the library accepts: no value negative and, unless all
// are zero (the whole sensor), all even and at least 16 wide and high.
SensorRoi checkedSensorRoi(int64_t x, int64_t y, int64_t width, int64_t height);

// The sensor region of a host region under `binning` on a sensor
// `sensorHeight` rows high. A region the sensor cannot take is shown to the
// user through `messageBox` (caption, text) and the whole sensor is used.
SensorRoi sensorRoiFromHost(const HostRoi& host, int binning, int64_t sensorHeight,
                            const std::function<void(const std::string&, const std::string&)>& messageBox);

// The host region of a sensor region under `binning`: where it starts, in
// binned pixels, and the size of the image the host receives from it
// (imageWidth x imageHeight); the whole sensor is the whole image.
HostRoi hostRoiFromSensor(const SensorRoi& sensor, int binning, int64_t sensorHeight, int imageWidth,
                          int imageHeight);
