// Each simulated board refuses a write of the host that its model's
// sequences do not hold: one write of a start-up or of an operation is
// changed or dropped on its way to the device, as a mistake in the library
// would send it, and the board names the write and what it expected there.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/usb/models/usb_model_fixture.h"

namespace pharnox::testing {
namespace {

struct MutationCase {
    const char* model;
    uint8_t resolution;
    uint8_t format;
    sim::WriteMutation mutation;
    // Texts the first fault names: the write as it arrived, and what the
    // board expected.
    const char* got;
    const char* want;
};

void PrintTo(const MutationCase& c, std::ostream* os)
{
    *os << c.model << " " << c.got;
}

sim::WriteMutation changed(uint16_t reg, uint16_t value, uint16_t to, uint32_t skip = 0)
{
    return {sim::RegisterWrite::Space::Board, reg, value, skip, to};
}
sim::WriteMutation dropped(uint16_t reg, uint16_t value, uint32_t skip = 0)
{
    return {sim::RegisterWrite::Space::Board, reg, value, skip, std::nullopt};
}
sim::WriteMutation sensorChanged(uint16_t reg, uint16_t value, uint16_t to)
{
    return {sim::RegisterWrite::Space::Sensor, reg, value, 0, to};
}
sim::WriteMutation sensorDropped(uint16_t reg, uint16_t value)
{
    return {sim::RegisterWrite::Space::Sensor, reg, value, 0, std::nullopt};
}

class BoardRefusesStartMutation : public UsbModelTest, public ::testing::WithParamInterface<MutationCase> {};

TEST_P(BoardRefusesStartMutation, NamingTheWriteAndWhatWasExpected)
{
    const MutationCase c = GetParam();
    openCamera(c.model);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(object_->openStatus(), 0);
    camera_->mutateWrite(c.mutation);
    start(c.resolution, c.format);
    const std::vector<std::string> faults = camera_->takeProgrammingFaults();
    ASSERT_FALSE(faults.empty());
    EXPECT_NE(faults.front().find(c.got), std::string::npos) << faults.front();
    EXPECT_NE(faults.front().find(c.want), std::string::npos) << faults.front();
}

INSTANTIATE_TEST_SUITE_P(
    StartUps, BoardRefusesStartMutation,
    ::testing::Values(
        // The sensor register 0x02 cleared, not the sensor put in standby.
        MutationCase{"TAMRIKCV3", 3, kRaw8, changed(0x1000, 0x0200, 0x0002), "(0x1000, 0x0002)",
                     "want (0x1000, 0x0200) in SensorInit"},
        // A start-up value of the sensor the description fixes.
        MutationCase{"TAMRIKMV3", 0, kRaw8, changed(0x1005, 0x2E02, 0x2E03), "(0x1005, 0x2e03)",
                     "want (0x1005, 0x2e02)"},
        // A row left out of the list after the start-up values.
        MutationCase{"TAMRIKCV3", 2, kRaw12, dropped(0x1000, 0x1A00), "(0x1000, 0x0322)",
                     "want (0x1000, 0x1a00) in SensorInit"},
        // The readout rows of resolution 2.
        MutationCase{"TAMRIKMV3", 2, kRaw8, changed(0x1000, 0x0419, 0x0418), "(0x1000, 0x0418)",
                     "(0x1000, 0x0419)"},
        MutationCase{"TAMRIKCV5", 1, kRaw8, changed(0x1000, 0x4501, 0x4502), "(0x1000, 0x4502)",
                     "want (0x1000, 0x4501) in SensorInit"},
        MutationCase{"TAMRIKMV5", 0, kRaw12, changed(0x1000, 0x0200, 0x0002), "(0x1000, 0x0002)",
                     "want (0x1000, 0x0200) in SensorInit"},
        // The window's horizontal start off by one unit.
        MutationCase{"TAMRIKCV5", 3, kRaw8, changed(0x0A00, 8, 9), "(0x0a00, 0x0009)", "(left + the margin) / 4"},
        MutationCase{"TAMZELMV2", 0, kRaw8, changed(0x1002, 0xBC30, 0xBC31), "(0x1002, 0xbc31)",
                     "the depth list's value"},
        MutationCase{"TAMZELMV2", 0, kRaw12, dropped(0x1002, 0x9210), "(0x1002, 0x9300)",
                     "want (0x1002, 0x9210) in SensorInit"},
        // List A of the Sony sensor's interface set-up.
        MutationCase{"VESDORM", 1, kRaw8, sensorChanged(0x3129, 0x90, 0x91), "sensor 0x3129 = 0x0091",
                     "want sensor 0x3129 = 0x0090"},
        // A quoted row of the main list left out: the list is one row short
        // where its closing rows begin.
        MutationCase{"VESDORM", 0, kRaw12, sensorDropped(0x3EF8, 0x10), "sensor 0x3efa = 0x0000",
                     "want sensor 0x3ef8 = 0x0010"},
        MutationCase{"VESDORMV4", 2, kRaw8, sensorChanged(0x304F, 0x24, 0x2A), "sensor 0x304f = 0x002a",
                     "want sensor 0x304f = 0x0024"},
        // The 2x2 window's rows cut do not go with its height.
        MutationCase{"VESDORMV4", 0, kRaw8, sensorChanged(0x30DE, 0x00, 0x01), "sensor 0x3133",
                     "describing one window of the mode"},
        // PELMIRM and PELSOTM reach the sensor through the write port: a
        // quoted row of the start-up with its data changed.
        MutationCase{"PELMIRMV4", 0, kRaw8, changed(0x1000, 0x5108, 0x5109), "(0x1000, 0x5109)",
                     "want (0x1000, 0x5108) in SensorInit"},
        MutationCase{"PELMIRMV5", 1, kRaw8, changed(0x1000, 0x0701, 0x0700), "(0x1000, 0x0700)",
                     "want (0x1000, 0x0701) in SensorInit"},
        // Binning 2 starts its window at sensor row 2y + 25: row 26 starts
        // none, the image's top would fall between its rows.
        MutationCase{"PELMIRMV4", 1, kRaw8, changed(0x1000, 0x0819, 0x081A), "(0x1000, 0x0b08)", "2y + 25"},
        MutationCase{"PELSOTMV4", 0, kRaw8, changed(0x1017, 0x030F, 0x030E), "(0x1017, 0x030e)",
                     "want (0x1017, 0x030f) in SensorInit"}));

// Values the models compute: a gain code no gain gives, a line length of
// no speed level, an exposure start line that does not fit the frame.
TEST_F(UsbModelTest, BoardsRefuseValuesOutOfTheModelsRules)
{
    struct Case {
        const char* model;
        sim::WriteMutation mutation;
        HRESULT (*operation)(Cam& cam);
        const char* got;
        const char* want;
    } const cases[] = {
        {"TAMRIKCV3", changed(0x1000, 0x0900, 0x0901), [](Cam& cam) { return cam.bSetExpoGain(100); },
         "(0x1000, 0x0a00)", "a gain code"},
        {"TAMRIKMV3", changed(0x8000, 500, 501), [](Cam& cam) { return cam.bSetSpeed(3, true); }, "(0x8000, 0x01f5)",
         "a line length of the table"},
        // The start line of a long exposure (15) moved by one.
        {"TAMRIKCV5", {sim::RegisterWrite::Space::Board, 0x1000, std::nullopt, 0, 0x0B10},
         [](Cam& cam) { return cam.bSetExpoTime(1000000, 0); }, "(0x0600,", "the frame length that fits the start line"},
        // Code 339 (5000 %) with its low byte spoilt: 511, beyond the range.
        {"TAMZELMV2", changed(0x1004, 0x0453, 0x04FF), [](Cam& cam) { return cam.bSetExpoGain(5000); },
         "(0x1004, 0x0501)", "a gain code"},
        // Unity gain is analogue code 0 without a digital step; a step of 2x
        // comes only with an analogue gain of 10x or more.
        {"VESDORM", sensorChanged(0x3012, 0, 1), [](Cam& cam) { return cam.bSetExpoGain(100); },
         "sensor 0x3012 = 0x0001", "the digital step"},
        {"VESDORMV4", changed(0x0700, 1200, 1201), [](Cam& cam) { return cam.bSetSpeed(2, true); },
         "(0x0700, 0x04b1)", "a line length of the table"},
        {"PELVANMV4", changed(0x0700, 1048, 1049), [](Cam& cam) { return cam.bSetSpeed(2, true); },
         "(0x0700, 0x0419)", "a line length of the table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        openCamera(c.model);
        ASSERT_EQ(start(0, kRaw8), 0);
        ASSERT_TRUE(camera_->takeProgrammingFaults().empty());
        camera_->mutateWrite(c.mutation);
        c.operation(*object_->cam());
        const std::vector<std::string> faults = camera_->takeProgrammingFaults();
        ASSERT_FALSE(faults.empty());
        EXPECT_NE(faults.front().find(c.got), std::string::npos) << faults.front();
        if (c.want != nullptr) {
            EXPECT_NE(faults.front().find(c.want), std::string::npos) << faults.front();
        }
        handle_->close();
        handle_ = nullptr;
    }
}

}  // namespace
}  // namespace pharnox::testing
