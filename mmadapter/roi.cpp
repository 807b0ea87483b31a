// Region checks and the host-to-sensor mapping.
#include "mmadapter/roi.h"

#include <algorithm>

#include "mmadapter/pharnox_exception.h"

namespace {

// The values are taken as 64-bit so that host fields and scaled sensor values go through the same
// test. Zero passes, and the first failing value, in the order x, y, width, height, decides the
// text.
void checkSigns(int64_t x, int64_t y, int64_t width, int64_t height)
{
    if (x < 0)
        throw PharNoxException("ROI x coordinate must be positive");
    if (y < 0)
        throw PharNoxException("ROI y coordinate must be positive");
    if (width < 0)
        throw PharNoxException("ROI width must be positive");
    if (height < 0)
        throw PharNoxException("ROI height must be positive");
}

// Rounds down to even, towards minus infinity: 7 gives 6 and -1 gives -2, so a negative start
// stays negative and is still refused by the sign check.
int64_t even(int64_t v) { return v - (v & 1); }

}  // namespace

HostRoi::HostRoi(int32_t x_, int32_t y_, int32_t width_, int32_t height_) : x(x_), y(y_), width(width_), height(height_)
{
    checkSigns(x, y, width, height);
}

std::string describeRoi(int64_t x, int64_t y, int64_t width, int64_t height)
{
    return "ROI { x = " + std::to_string(x) + ", y = " + std::to_string(y) + ", width = " + std::to_string(width) +
           ", height = " + std::to_string(height) + " }";
}

SensorRoi checkedSensorRoi(int64_t x, int64_t y, int64_t width, int64_t height)
{
    checkSigns(x, y, width, height);
    // All zeros means the whole sensor and skips the parity and size rules; with only some values
    // zero, a zero width or height fails the minimum of 16.
    if (x != 0 || y != 0 || width != 0 || height != 0) {
        if (x % 2 != 0)
            throw PharNoxException("x coordinate of Phar Nox ROI must be even!");
        if (y % 2 != 0)
            throw PharNoxException("y coordinate of Phar Nox ROI must be even!");
        if (width % 2 != 0)
            throw PharNoxException("Width of Phar Nox ROI must be even!");
        if (height % 2 != 0)
            throw PharNoxException("Height of Phar Nox ROI must be even!");
        if (width < 16)
            throw PharNoxException("Width of Phar Nox ROI must be greater than 16!");
        if (height < 16)
            throw PharNoxException("Height of Phar Nox ROI must be greater than 16!");
    }
    // The library's region is unsigned 32-bit; a host region maps within it.
    if (x > UINT32_MAX || y > UINT32_MAX || width > UINT32_MAX || height > UINT32_MAX)
        throw PharNoxException("ROI does not fit the sensor");
    // The narrowing loses nothing, because the signs and the 32-bit range were checked above.
    return {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height)};
}

SensorRoi sensorRoiFromHost(const HostRoi& host, int binning, int64_t sensorHeight,
                            const std::function<void(const std::string&, const std::string&)>& messageBox)
{
    // A binning of zero or less counts as 1. Being 64-bit, it also makes the products below
    // 64-bit, so large host values do not overflow.
    const int64_t b = std::max(binning, 1);
    const int64_t height = even(std::max<int64_t>(16, b * host.height));
    const int64_t width = even(std::max<int64_t>(16, b * host.width));
    const int64_t x = even(b * host.x);
    // Rows are counted from the opposite end, so the sensor start comes from the host region's far
    // edge. With 2048 rows, binning 2, host y 20 and height 50, it is 2048 - 2 * 70 = 1908. A
    // region reaching past the last row gives a negative y.
    const int64_t y = even(sensorHeight - b * (int64_t(host.height) + host.y));
    try {
        // Width and height are already even and at least 16 here, so what can still fail is a
        // negative start or a value beyond 32 bits.
        return checkedSensorRoi(x, y, width, height);
    } catch (const PharNoxException& e) {
        // The Y shown is the host's row scaled to sensor pixels but not flipped, unlike the y that
        // was checked.
        messageBox("Kittens", std::string(e.what()) + "\nX : " + std::to_string(x) + "\nY : " +
                                  std::to_string(even(b * host.y)) + "\nWidth : " + std::to_string(width) +
                                  "\nHeight : " + std::to_string(height) + "\nSensor Height : " +
                                  std::to_string(sensorHeight) + "\nBinning : " + std::to_string(b) +
                                  "\nMMROI : " + describeRoi(host.x, host.y, host.width, host.height));
        return {};
    }
}

HostRoi hostRoiFromSensor(const SensorRoi& sensor, int binning, int64_t sensorHeight, int imageWidth,
                          int imageHeight)
{
    if (sensor.empty())
        return HostRoi(0, 0, imageWidth, imageHeight);
    // The binned region's size may be odd; the image's, which the host
    // receives, is rounded down to even and is the one reported.
    const int64_t b = std::max(binning, 1);
    // Undoes the row flip: 2048 rows, sensor y 1908, height 100 and binning 2 give (2048 - 1908 -
    // 100) / 2 = 20. The divisions drop any remainder.
    return HostRoi(int32_t(sensor.x / b), int32_t((sensorHeight - sensor.y - sensor.height) / b), imageWidth,
                   imageHeight);
}
