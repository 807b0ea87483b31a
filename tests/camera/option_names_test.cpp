// The option names of the public header against the camera object's option
// table: every row the dispatcher walks has its PHARNOX_OPTION_* name, and
// each name's code reaches the row it names (a name with a wrong number
// would set another option than the one its comment describes).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "camera/option_row.h"
#include "pharnox.h"

namespace pharnox {
namespace {

// Ties a number from the public header to the text of the table row it has to select. The code is
// what the test searches by; the text is then compared. The text could not serve as the key, since
// two entries with different codes both carry "blacklevel".
struct NamedOption {
    uint32_t code;
    // Must equal the row's name letter for letter, because the test compares the characters. If a
    // row is renamed in the option table, this text has to change with it.
    const char* row;  // the row's name, as its trace lines give it
};

// Header name and the row it must reach, in the table's order.
constexpr NamedOption kNamedOptions[] = {
    {PHARNOX_OPTION_NOFRAME_TIMEOUT, "noframe timeout"},
    {PHARNOX_OPTION_THREAD_PRIORITY, "thread priority"},
    {PHARNOX_OPTION_RAW, "raw"},
    {PHARNOX_OPTION_HISTOGRAM, "histogram"},
    {PHARNOX_OPTION_FRAMERATE, "framerate"},
    {PHARNOX_OPTION_MULTITHREAD, "multithread"},
    {PHARNOX_OPTION_NOPACKET_TIMEOUT, "nopacket timeout"},
    {PHARNOX_OPTION_CALLBACK_THREAD, "callback thread"},
    {PHARNOX_OPTION_FRONTEND_DEQUE_LENGTH, "frontend deque length"},
    {PHARNOX_OPTION_BACKEND_DEQUE_LENGTH, "backend deque length"},
    {PHARNOX_OPTION_FLUSH, "flush"},
    {PHARNOX_OPTION_FRAME_BACKLOG, "frame backlog"},
    {PHARNOX_OPTION_BACK_BUFFERS_IN_USE, "back buffers in use"},
    {PHARNOX_OPTION_TRIGGER_CREDIT, "trigger credit"},
    {PHARNOX_OPTION_FRONT_OVERFLOW, "front overflow"},
    {PHARNOX_OPTION_BACK_OVERFLOW, "back overflow"},
    {PHARNOX_OPTION_ZERO_PADDING, "zero padding"},
    {PHARNOX_OPTION_EVENT_HARDWARE, "event hardware"},
    {PHARNOX_OPTION_BITDEPTH, "bitdepth"},
    {PHARNOX_OPTION_RGB, "rgb"},
    {PHARNOX_OPTION_BINNING, "binning"},
    {PHARNOX_OPTION_ROTATE, "rotate"},
    {PHARNOX_OPTION_PIXEL_FORMAT, "pixel format"},
    {PHARNOX_OPTION_UPSIDE_DOWN, "upside down"},
    {PHARNOX_OPTION_BYTEORDER, "byteorder"},
    {PHARNOX_OPTION_BITRANGE, "bitrange"},
    {PHARNOX_OPTION_FFC_STATUS, "ffc status"},
    {PHARNOX_OPTION_DFC_STATUS, "dfc status"},
    {PHARNOX_OPTION_FPNC_STATUS, "fpnc status"},
    {PHARNOX_OPTION_AF_STATE, "af state"},
    {PHARNOX_OPTION_TRIGGER, "trigger"},
    {PHARNOX_OPTION_PRECISE_FRAMERATE, "precise framerate"},
    {PHARNOX_OPTION_BANDWIDTH, "bandwidth"},
    {PHARNOX_OPTION_MAX_PRECISE_FRAMERATE, "maximum precise framerate"},
    {PHARNOX_OPTION_MIN_PRECISE_FRAMERATE, "minimum precise framerate"},
    {PHARNOX_OPTION_EXPOSURE_PRE_DELAY, "exposure pre delay"},
    {PHARNOX_OPTION_EXPOSURE_POST_DELAY, "exposure post delay"},
    {PHARNOX_OPTION_LINE_PRE_DELAY, "line pre delay"},
    {PHARNOX_OPTION_LINE_POST_DELAY, "line post delay"},
    {PHARNOX_OPTION_AUTOEXPO_TRIGGER, "autoexpo trigger"},
    {PHARNOX_OPTION_TRIGGER_CANCEL_MODE, "trigger cancel mode"},
    {PHARNOX_OPTION_MODE_SEQ_TIMESTAMP, "mode seq timestamp"},
    {PHARNOX_OPTION_TIMED_TRIGGER_NUM, "timed trigger num"},
    {PHARNOX_OPTION_TIMED_TRIGGER_LOW, "timed trigger low"},
    {PHARNOX_OPTION_TIMED_TRIGGER_HIGH, "timed trigger high"},
    {PHARNOX_OPTION_RESET_SEQ_TIMESTAMP, "reset seq timestamp"},
    {PHARNOX_OPTION_LINE_LENGTH, "line length"},
    {PHARNOX_OPTION_SCAN_DIRECTION, "scan direction"},
    {PHARNOX_OPTION_LINE_TIME, "line time"},
    {PHARNOX_OPTION_SEQUENCER_ONOFF, "sequencer onoff"},
    {PHARNOX_OPTION_SEQUENCER_NUMBER, "sequencer number"},
    {PHARNOX_OPTION_SEQUENCER_EXPOTIME, "sequencer expotime"},
    {PHARNOX_OPTION_SEQUENCER_EXPOGAIN, "sequencer expogain"},
    {PHARNOX_OPTION_BLACKLEVEL, "blacklevel"},
    {PHARNOX_OPTION_BLACKLEVEL_DEVICE, "blacklevel"},
    {PHARNOX_OPTION_LINEAR, "linear"},
    {PHARNOX_OPTION_CURVE, "curve"},
    {PHARNOX_OPTION_COLORMATRIX, "colormatix"},
    {PHARNOX_OPTION_WBGAIN, "wbgain"},
    {PHARNOX_OPTION_DEMOSAIC, "demosaic"},
    {PHARNOX_OPTION_DEMOSAIC_VIDEO, "demosaic video"},
    {PHARNOX_OPTION_DEMOSAIC_STILL, "demosaic still"},
    {PHARNOX_OPTION_SHARPENING, "sharpening"},
    {PHARNOX_OPTION_TESTPATTERN, "testpattern"},
    {PHARNOX_OPTION_AWB_CONTINUOUS, "awb continuous"},
    {PHARNOX_OPTION_ZERO_OFFSET, "zero offset"},
    {PHARNOX_OPTION_DENOISE, "denoise"},
    {PHARNOX_OPTION_DEFECT_PIXEL, "defect pixel"},
    {PHARNOX_OPTION_DYNAMIC_DEFECT, "dynamic defect"},
    {PHARNOX_OPTION_PSEUDO_COLOR_START, "pseudo color start"},
    {PHARNOX_OPTION_PSEUDO_COLOR_END, "pseudo color end"},
    {PHARNOX_OPTION_PSEUDO_COLOR_ENABLE, "pseudo color enable"},
    {PHARNOX_OPTION_BLACKLEVEL_AUTO, "black level auto adjust"},
    {PHARNOX_OPTION_FPNC_HW, "fpnc hw"},
    {PHARNOX_OPTION_DEFECT_HW, "defect hw"},
    {PHARNOX_OPTION_DEFECT_SW, "defect sw"},
    {PHARNOX_OPTION_AUTOEXP_POLICY, "autoexp policy"},
    {PHARNOX_OPTION_AUTOEXP_THRESHOLD, "autoexp threshold"},
    {PHARNOX_OPTION_AUTOEXPOSURE_PERCENT, "autoexposure percent"},
    {PHARNOX_OPTION_AUTOEXP_EXPOTIME_DAMP, "autoexp expotime damp"},
    {PHARNOX_OPTION_AUTOEXP_GAIN_DAMP, "autoexp gain damp"},
    {PHARNOX_OPTION_OVEREXP_POLICY, "overexp policy"},
    {PHARNOX_OPTION_AUTOEXP_THLD_TRIGGER, "autoexp thld trigger"},
    {PHARNOX_OPTION_CG, "cg"},
    {PHARNOX_OPTION_LOW_NOISE, "low noise"},
    {PHARNOX_OPTION_GLOBAL_RESET, "global reset"},
    {PHARNOX_OPTION_ANTI_SHUTTER, "anti shutter"},
    {PHARNOX_OPTION_HIGH_FULLWELL, "high fullwel"},
    {PHARNOX_OPTION_HDR_KB, "hdr kb"},
    {PHARNOX_OPTION_HDR_THRESHOLD, "hdr threshold"},
    {PHARNOX_OPTION_LOW_POWER_EXPOTIME, "low power expotime"},
    {PHARNOX_OPTION_HDR_GAIN, "hdr gain"},
    {PHARNOX_OPTION_OVERCLOCK, "overclock"},
    {PHARNOX_OPTION_OVERCLOCK_MAX, "overclock max"},
    {PHARNOX_OPTION_RESET_SENSOR, "reset sensor"},
    {PHARNOX_OPTION_LOW_POWERCONSUMPTION, "low powerconsumption"},
    {PHARNOX_OPTION_READOUT, "readout"},
    {PHARNOX_OPTION_CDS, "cds"},
    {PHARNOX_OPTION_CDS_MAX, "cds max"},
    {PHARNOX_OPTION_MECHANICAL_SHUTTER, "mechanical shutter"},
    {PHARNOX_OPTION_LANE, "lane"},
    {PHARNOX_OPTION_VOLTAGE_BIAS, "voltage bias"},
    {PHARNOX_OPTION_VOLTAGE_BIAS_RANGE, "voltage bias range"},
    {PHARNOX_OPTION_ANTI_BLOOMING, "anti blooming"},
    {PHARNOX_OPTION_ANTI_BLOOMING_MAX, "anti blooming max"},
    {PHARNOX_OPTION_DIGITAL_GAIN, "digital gain"},
    {PHARNOX_OPTION_FAN, "fan"},
    {PHARNOX_OPTION_TECTARGET, "tectarget"},
    {PHARNOX_OPTION_TEC_VOLTAGE, "tec voltage"},
    {PHARNOX_OPTION_TEC_VOLTAGE_MAX, "tec voltage max"},
    {PHARNOX_OPTION_TEC, "tec"},
    {PHARNOX_OPTION_TEC_VOLTAGE_RANGE, "tec voltage range"},
    {PHARNOX_OPTION_TEC_TARGET_RANGE, "tec target range"},
    {PHARNOX_OPTION_HEAT, "heat"},
    {PHARNOX_OPTION_HEAT_MAX, "heat max"},
    {PHARNOX_OPTION_LIGHTSOURCE, "lightsource"},
    {PHARNOX_OPTION_LIGHTSOURCE_MAX, "lightsource max"},
    {PHARNOX_OPTION_TAILLIGHT, "taillight"},
    {PHARNOX_OPTION_POWER, "power"},
    {PHARNOX_OPTION_CHAMBER_HT, "chamber ht"},
    {PHARNOX_OPTION_ENVIRONMENT_HT, "environment ht"},
    {PHARNOX_OPTION_DDR_DEPTH, "ddr depth"},
    {PHARNOX_OPTION_FACTORY, "factory"},
    {PHARNOX_OPTION_DEVICE_RESET, "device reset"},
    {PHARNOX_OPTION_RELOAD, "reload"},
    {PHARNOX_OPTION_DUMP_CFG, "dump cfg"},
    {PHARNOX_OPTION_HEARTBEAT, "heartbeat"},
    {PHARNOX_OPTION_GIGE_TIMEOUT, "gige timeout"},
    {PHARNOX_OPTION_GVCP_TIMEOUT, "gvcp timeout"},
    {PHARNOX_OPTION_GVCP_RETRY, "gvcp retry"},
    {PHARNOX_OPTION_GVSP_WAIT_PERCENT, "gvsp wait percent"},
    {PHARNOX_OPTION_GVSP_LOST, "gvsplost"},
    {PHARNOX_OPTION_GVCP_LOST, "gvcplost"},
    {PHARNOX_OPTION_VENDOR_SWITCH1, "vendor switch 1"},
    {PHARNOX_OPTION_VENDOR_SWITCH2, "vendor switch 2"},
    {PHARNOX_OPTION_USER_SET, "user set"},
    {PHARNOX_OPTION_ISP, "isp"},
    {PHARNOX_OPTION_USB_FRAME_COUNTER, "usb frame counter"},
    {PHARNOX_OPTION_READING_129, "reading 129"},
    {PHARNOX_OPTION_READING_130, "reading 130"},
    {PHARNOX_OPTION_READING_131, "reading 131"},
    {PHARNOX_OPTION_READING_134, "reading 134"},
    {PHARNOX_OPTION_FOCUSPOS, "focuspos"},
    {PHARNOX_OPTION_AFMODE, "afmode"},
    {PHARNOX_OPTION_LENSSTATE, "lensstate"},
    {PHARNOX_OPTION_MOTOR_NUMBER, "motor number"},
    {PHARNOX_OPTION_MOTOR_POS, "motor pos"},
};

// Walks the rows, looks up each row's code among the header names and compares the texts. Three
// checks together make the match one to one: no code occurs in two rows, every row has a name, and
// both sides have the same number of entries. When a new option is added, its row and its entry
// above must come in the same change, or one of these checks fails.
TEST(OptionNames, EveryRowHasAHeaderNameThatReachesIt)
{
    // Holds the codes met so far, for both tables together. It serves the duplicate check inside
    // the loop and the count at the end.
    std::set<uint32_t> rows;
    // Both tables are walked as one list, so a code that stands once in the capture rows and once
    // in the processing rows is also found as a duplicate. The braced list needs both functions to
    // return the same type.
    for (const auto span : {captureOptionRows(), processingOptionRows()}) {
        for (const OptionRow& row : span) {
            // insert() reports false in its second member when the code is already in the set.
            // This is an EXPECT, so the walk goes on and further duplicates are reported in the
            // same run.
            EXPECT_TRUE(rows.insert(row.option).second) << "two rows for 0x" << std::hex << row.option;
            // Set back to null for each row; otherwise a row without a name would inherit the
            // match of the row before it and the check below would pass wrongly.
            const NamedOption* named = nullptr;
            // Searches the whole array for each row, so the order of the names has no effect on
            // the result. There is no early exit: if two names had the same code, the later one
            // would be compared with the row, and the count at the end would fail as well.
            for (const NamedOption& n : kNamedOptions) {
                if (n.code == row.option)
                    named = &n;
            }
            // An ASSERT because the next line reads through the pointer. It leaves the test at the
            // first row without a name, so the rows after it and the final count are not checked
            // until that one is settled.
            ASSERT_NE(named, nullptr) << "no header name for row \"" << row.name << "\"";
            // Catches a name with a wrong but existing number. If the codes of "raw" and
            // "histogram" were exchanged, both lookups would still succeed, but each would bring
            // the other's text and two failures would be reported. The compare is by characters,
            // as the two strings are separate objects.
            EXPECT_STREQ(named->row, row.name) << "header code 0x" << std::hex << named->code;
        }
    }
    // Finds names that lead to no row, which the loop cannot see because it starts from the rows.
    // At this point each row has a name, so one header name without a row, or two names with one
    // code, makes the array longer than the set.
    EXPECT_EQ(rows.size(), std::size(kNamedOptions));
}

}  // namespace
}  // namespace pharnox
