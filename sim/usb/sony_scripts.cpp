// The script pieces of the Sony-sensor boards.
#include "sim/usb/sony_scripts.h"

namespace pharnox::sim::sony {

namespace {

// Serves rows whose value means nothing alone, such as a low byte, and leaves the judgement to the
// row that sees the whole.
bool anyValue(uint16_t) { return true; }

}  // namespace

// Works back from the registers to a window and then tests that the remaining registers agree with
// it. Fields of out may already be filled when this returns false, so use them only after true.
bool windowOf(const Scheme& s, const SensorReader& sensor, uint32_t width, uint32_t height, int validHigh,
              Window& out)
{
    // The high part lies one register above the low one, and bits outside the mask are dropped:
    // 0x12 above 0x34 gives 0x1234.
    auto word = [&](uint16_t low, uint32_t highMask) {
        return uint32_t(sensor(uint16_t(low + 1)) & highMask) << 8 | sensor(low);
    };
    const uint32_t hs = word(0x3036, 0x3F), he = word(0x3038, 0x3F);
    const uint32_t vs = word(0x30E0, s.vHighMask), cut = word(0x30DE, 0x3F);
    const uint32_t outRows = word(0x3130, 0x1F);
    // While the high part is being written the sensor may still hold the old one, so the caller
    // can hand in the new byte.
    const uint32_t valid = validHigh < 0 ? word(0x3132, 0x1F) : uint32_t(validHigh & 0x1F) << 8 | sensor(0x3132);
    // These comparisons come first because the subtractions below are unsigned and would wrap to
    // huge values.
    if (hs < s.hStart || valid < s.validRows || vs < s.vOffset || sensor(0x312F) != s.mode)
        return false;
    out.x = hs - s.hStart;
    out.h = valid - s.validRows;
    // The register counts in units of 1 << vShift rows: with a shift of 1, a start 10 above the
    // offset is row 20.
    out.y = (vs - s.vOffset) << s.vShift;
    // Guarantees a width of at least one before the unsigned subtraction that yields it.
    if (he < out.x + s.hEnd + 1 || out.h == 0)
        return false;
    out.w = he - out.x - s.hEnd;
    // The cut is the unread rest of the readout in the same units: 2000 rows with a height of 1000
    // and a shift of 1 need 500. A full or greater height needs none.
    const uint32_t wantCut = out.h < s.rows ? (s.rows - out.h) >> s.vShift : 0;
    return outRows == out.h + s.outputRows && cut == wantCut && out.x + out.w <= width && out.y + out.h <= height;
}

// The 17 sensor rows of a window, each checked alone; the last one checks
// that together they describe one window of the mode.
std::vector<ScriptStep> windowRows(std::function<bool(uint8_t validHigh)> oneWindow, uint8_t modeWord)
{
    auto high = [](uint8_t mask) { return [mask](uint16_t v) { return v <= mask; }; };
    // The order matters: the row for 0x3133 must stay last, since its check judges values that the
    // rows before it have delivered.
    return {sensor(0x3034, 0), sensor(0x3035, 1), sensor(0x3036, anyValue, "the start's low byte"),
            sensor(0x3037, high(0x3F), "its high part"), sensor(0x3038, anyValue, "the end's low byte"),
            sensor(0x3039, high(0x3F), "its high part"), sensor(0x30DD, 1),
            sensor(0x30E0, anyValue, "the vertical start's low byte"),
            sensor(0x30E1, high(0x3F), "its high part"), sensor(0x30DE, anyValue, "the rows cut, low byte"),
            sensor(0x30DF, high(0x3F), "their high part"), sensor(0x30E2, 0), sensor(0x312F, modeWord),
            sensor(0x3130, anyValue, "the output rows' low byte"), sensor(0x3131, high(0x1F), "their high part"),
            sensor(0x3132, anyValue, "the valid rows' low byte"),
            sensor(0x3133, [oneWindow](uint16_t v) { return v <= 0x1F && oneWindow(uint8_t(v)); },
                   "the valid rows' high part, the rows describing one window of the mode")};
}

// Steps of a device-data list: the quoted head rows, n - head - tail rows
// of any sensor write, the quoted tail rows.
std::vector<ScriptStep> deviceList(std::vector<ScriptStep> head, size_t n, std::vector<ScriptStep> tail)
{
    std::vector<ScriptStep> out = std::move(head);
    // n counts the whole list, so 20 with 4 head and 3 tail rows leaves 13 free ones. It must not
    // be less than head and tail together, or the unsigned difference wraps and the loop runs on.
    const size_t own = n - out.size() - tail.size();
    for (size_t i = 0; i < own; ++i)
        out.push_back(anySensor("a start-up value of the sensor's documentation"));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::vector<ScriptStep> concat(std::initializer_list<std::vector<ScriptStep>> parts)
{
    std::vector<ScriptStep> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<ScriptStep> listA()
{
    return {sensor(0x31E8, 0x20), sensor(0x31E9, 1), sensor(0x3122, 2), sensor(0x3129, 0x90),
            sensor(0x312A, 2),    sensor(0x311F, 0), sensor(0x3123, 0), sensor(0x3124, 0),
            sensor(0x3125, 1),    sensor(0x3127, 2), sensor(0x312D, 2)};
}

// The line length's three register pairs inside the hold.
std::vector<ScriptStep> lineLengthRows(std::function<bool(uint32_t)> fits)
{
    // Only the final high byte is judged. The rows before it accept any value, so the three pairs
    // are not compared with each other here.
    return {sensor(0x302B, 1), sensor(0x3084, anyValue, "the line length's low byte"),
            sensor(0x3085, anyValue, "its high byte"), sensor(0x3086, anyValue, "the low byte again"),
            sensor(0x3087, anyValue, "the high byte again"), sensor(0x30AC, anyValue, "the low byte again"),
            sensor(0x30AD, [fits](uint16_t v) { return fits(v); }, "the high byte again, of a line length of the table"),
            sensor(0x302B, 0)};
}


}  // namespace pharnox::sim::sony
