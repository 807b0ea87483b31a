// The auto-focuser's open and close, its actions and its temperature.
#include "usb/zorbel_focuser.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "sdk/log.h"

namespace pharnox {

namespace zw = usb::wire::focuser;

namespace {

constexpr uint8_t kBlockVersion = 2;
constexpr uint32_t kBlockImageMax = 128;
// A cached temperature is reused for this long.
constexpr uint32_t kTemperatureCacheMs = 2000;
// At or above this divider reading no thermistor answers: the digital sensor does.
constexpr uint16_t kNoThermistor = 4075;
// Tenths of a degree at or below absolute zero mean no reading.
constexpr int32_t kNoTemperature = -2730;

// The thermistor's resistance in kilo-ohms, one row per degree from -30 to
// +80. Three points are the part's data sheet values; the rows between
// follow the Steinhart-Hart curve through them.
constexpr int kTableLowC = -30;
constexpr size_t kTableRows = 111;
constexpr double kR30 = 175.2876, kR25 = 10.0, kR80 = 1.2471;

const std::array<double, kTableRows>& thermistorTable()
{
    static const std::array<double, kTableRows> table = [] {
        // 1/T = a + b ln R + c (ln R)^3, T in kelvin, through the three points.
        const double t[3] = {273.15 - 30, 273.15 + 25, 273.15 + 80};
        const double l[3] = {std::log(kR30), std::log(kR25), std::log(kR80)};
        const double g2 = (1 / t[1] - 1 / t[0]) / (l[1] - l[0]);
        const double g3 = (1 / t[2] - 1 / t[0]) / (l[2] - l[0]);
        const double c = (g3 - g2) / (l[2] - l[1]) / (l[0] + l[1] + l[2]);
        const double b = g2 - c * (l[0] * l[0] + l[0] * l[1] + l[1] * l[1]);
        const double a = 1 / t[0] - (b + c * l[0] * l[0]) * l[0];
        std::array<double, kTableRows> r{};
        for (size_t i = 0; i < kTableRows; ++i) {
            // c x^3 + b x + (a - 1/T) = 0 has one real root (b, c > 0).
            const double y = (a - 1 / (273.15 + kTableLowC + double(i))) / c;
            const double p = b / (3 * c);
            const double d = std::sqrt(p * p * p + y * y / 4);
            r[i] = std::exp(std::cbrt(-y / 2 + d) + std::cbrt(-y / 2 - d));
        }
        r[0] = kR30;
        r[55] = kR25;
        r[kTableRows - 1] = kR80;
        return r;
    }();
    return table;
}

// One stored word: its offset in the block, the set and get actions, the
// range a setter accepts (unsigned test) and a load applies, and the three
// records of the limit queries.
struct Word {
    int32_t setAction;
    int32_t getAction;
    size_t offset;
    bool byte;
    int32_t minimum;   // action 253, and the lower end of the range
    int32_t maximum;   // action 254, and the upper end of the range
    int32_t defaultValue;  // action 255
};

constexpr Word kWords[] = {
    {5, 6, offsetof(ZrfParams, reverse), true, 0, 0, 0},
    {7, 8, offsetof(ZrfParams, reserved), false, 0, 0, 0},
    {9, 10, offsetof(ZrfParams, word12), false, 0, 1000, 100},
    {11, 12, offsetof(ZrfParams, word8), false, 0, 5000, 1000},
    {13, 14, offsetof(ZrfParams, motion), true, 0, 0, 0},
    {15, 16, offsetof(ZrfParams, word16), false, 0, 255, 0},
    {27, 28, offsetof(ZrfParams, maxPosition), false, 0, 65000, 60000},
};

const Word* findWord(int32_t action)
{
    for (const Word& w : kWords) {
        if (w.setAction == action || w.getAction == action)
            return &w;
    }
    return nullptr;
}

int32_t readWord(const ZrfParams& p, const Word& w)
{
    const auto* base = reinterpret_cast<const uint8_t*>(&p) + w.offset;
    if (w.byte)
        return *base;
    int32_t v = 0;
    std::memcpy(&v, base, sizeof v);
    return v;
}

void writeWord(ZrfParams& p, const Word& w, int32_t v)
{
    auto* base = reinterpret_cast<uint8_t*>(&p) + w.offset;
    if (w.byte)
        *base = uint8_t(v);
    else
        std::memcpy(base, &v, sizeof v);
}

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Brings a loaded block into range. The word at byte 20 has a minimum
// record above its maximum record; a load follows them: below 100 it
// becomes 100, otherwise 1.
void applyRanges(ZrfParams& p)
{
    p.reserved = 0;
    p.maxPosition = clampTo(p.maxPosition, 0, 65000);
    p.word8 = clampTo(p.word8, 0, 5000);
    p.word12 = clampTo(p.word12, 0, 1000);
    p.word16 = clampTo(p.word16, 0, 255);
    p.word20 = p.word20 < 100 ? 100 : 1;
}

}  // namespace

double thermistorCelsius(uint16_t divider)
{
    const auto& table = thermistorTable();
    const double r = 10.0 * divider / (4095.0 - divider);
    if (r > table.front())
        return kTableLowC;
    if (r < table.back())
        return kTableLowC + double(kTableRows - 1);
    for (size_t i = 0; i + 1 < kTableRows; ++i) {
        if (table[i] >= r && r >= table[i + 1])
            return kTableLowC + double(i) + (table[i] - r) / (table[i] - table[i + 1]);
    }
    return kTableLowC + double(kTableRows - 1);
}

CZORBEL::CZORBEL(const CurrentMode* currentMode, const ModelEntry* model, Implcfg* cfg, const char* path)
    : CAccessory(currentMode, 1, false, model, cfg, path)
{
    saved_ = params_;
}

HRESULT CZORBEL::OpenUSB(PlBase&)
{
    const HRESULT hr = bOpenUSB(false);
    if (FAILED(hr))
        return hr;
    const AccCfg stored = loadSettings();
    if (stored.block.size() >= sizeof(ZrfParams) && stored.version >= kBlockVersion) {
        std::memcpy(&params_, stored.block.data(), sizeof params_);
        applyRanges(params_);
        setConfigRestored();
    }
    saved_ = params_;
    (void)accCommand(zw::kInit5, zw::kInit5Argument);
    (void)accCommand(zw::kInit9, zw::kInit9Argument);
    (void)accCommand(zw::kInitFF01, 0);
    (void)accCommand(zw::kReverse, params_.reverse);
    (void)accCommand(zw::kMaximum, uint16_t(params_.maxPosition));
    return setCounter(params_.position);
}

void CZORBEL::CloseUSB()
{
    if (hasHandle() && !(params_ == saved_)) {
        saveSettings(kBlockVersion, &params_, sizeof params_, kBlockImageMax);
        saved_ = params_;
    }
    CAccessory::CloseUSB();
}

HRESULT CZORBEL::readPosition()
{
    uint16_t v = 0;
    const HRESULT hr = accReadValue(zw::kPosition, &v);
    if (SUCCEEDED(hr))
        params_.position = v;
    return hr;
}

HRESULT CZORBEL::setCounter(int32_t position)
{
    const HRESULT hr = accCommand(zw::kSetCounter, uint16_t(position));
    if (FAILED(hr))
        return hr;
    return readPosition();
}

HRESULT CZORBEL::setNewPosition(int32_t target)
{
    if (target > params_.maxPosition || target < 0) {
        PHARNOX_TRACE("%s: target position out of range", "SetNewPosition");
        return E_INVALIDARG;
    }
    // Without a position there is no distance or direction to move by.
    const HRESULT read = readPosition();
    if (FAILED(read))
        return read;
    const int32_t current = params_.position;
    if (target == current)
        return accCommand(zw::kRun, 0);
    uint16_t direction = target < current ? 1 : 0;
    if (params_.reverse != 0)
        direction ^= 1;
    (void)accCommand(zw::kDirection, direction);
    (void)accCommand(zw::kSteps, uint16_t(std::abs(target - current)));
    (void)accCommand(zw::kSpeed, zw::kSpeedArgument);
    (void)accCommand(zw::kMotion, params_.motion);
    return accCommand(zw::kRun, 1);
}

HRESULT CZORBEL::temperature(int32_t* tenths)
{
    const uint32_t now = plat::steadyMs32();
    if (!temperatureValid_ || now - temperatureTime_ > kTemperatureCacheMs) {
        // A register that cannot be read gives no temperature: nothing is
        // cached rather than a false 0 degrees.
        uint16_t present = 0;
        HRESULT hr = accReadValue(zw::kThermistorPresent, &present);
        if (FAILED(hr))
            return E_FAIL;
        uint16_t divider = kNoThermistor;
        if (present != 0 && FAILED(accReadValue(zw::kThermistorDivider, &divider)))
            return E_FAIL;
        double celsius;
        if (present != 0 && divider < kNoThermistor) {
            celsius = thermistorCelsius(divider);
        } else {
            uint16_t raw = 0;
            if (FAILED(accReadValue(zw::kDigitalTemperature, &raw)))
                return E_FAIL;
            const int32_t w = raw >> 5;
            celsius = (w & 0x400) == 0 ? w * 0.125 : -(2048 - w) * 0.125;
        }
        const auto t = int32_t(celsius * 10);
        if (t > kNoTemperature) {
            temperatureTenths_ = t;
            temperatureValid_ = true;
            temperatureTime_ = now;
        }
    }
    if (!temperatureValid_ || temperatureTenths_ <= kNoTemperature)
        return E_FAIL;
    *tenths = temperatureTenths_;
    return S_OK;
}

HRESULT CZORBEL::limits(int32_t which, int32_t action, int32_t* out) const
{
    const Word* w = findWord(action);
    if (w == nullptr)
        return E_INVALIDARG;
    if (out == nullptr)
        return S_FALSE;
    *out = which == 253 ? w->minimum : which == 254 ? w->maximum : w->defaultValue;
    return S_OK;
}

HRESULT CZORBEL::bZRF(int32_t action, int32_t value, int32_t* out)
{
    switch (action) {
    case 1:
        return setNewPosition(value);
    case 2: {
        if (out == nullptr)
            return S_OK;
        const HRESULT hr = readPosition();
        if (FAILED(hr))
            return hr;
        *out = params_.position;
        return S_OK;
    }
    case 3:
        if (value > params_.maxPosition || value < 0)
            return E_INVALIDARG;
        return setCounter(value);
    case 5:
        params_.reverse = value != 0 ? 1 : 0;
        return accCommand(zw::kReverse, params_.reverse);
    case 20:
        if (out == nullptr)
            return E_POINTER;
        return temperature(out);
    case 22: {
        uint16_t busy = 0;
        const HRESULT hr = accReadValue(zw::kBusy, &busy);
        if (FAILED(hr))
            return hr;
        if (out == nullptr)
            return S_FALSE;
        *out = busy != 0 ? 1 : 0;
        return S_OK;
    }
    case 23:
        (void)accCommand(zw::kSteps, 0);
        return accCommand(zw::kRun, 0);
    case 253:
    case 254:
    case 255:
        return limits(action, value, out);
    default:
        break;
    }
    const Word* w = findWord(action);
    if (w == nullptr)
        return E_INVALIDARG;
    if (action == w->getAction) {
        if (out == nullptr)
            return S_FALSE;
        *out = readWord(params_, *w);
        return S_OK;
    }
    // Setters: the motion flag takes any value as a flag; the others their
    // range, negative values refused with the large ones.
    int32_t v = value;
    if (action == 13)
        v = value != 0 ? 1 : 0;
    else if (uint32_t(value) > uint32_t(w->maximum))
        return E_INVALIDARG;
    if (readWord(params_, *w) == v)
        return S_FALSE;
    writeWord(params_, *w, v);
    if (action == 27)
        return accCommand(zw::kMaximum, uint16_t(v));
    return S_OK;
}

}  // namespace pharnox
