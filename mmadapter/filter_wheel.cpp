// The filter-wheel device: selection, initialisation, waits and moves. The
// wheel's slot count and position are the library's filter-wheel options;
// position -1 resets the wheel, and while it turns the position reads -1.
#include "mmadapter/filter_wheel.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "mmadapter/camera_list.h"

namespace {

constexpr int32_t kResetOrMoving = -1;
// Bit 8 of a position command: the turning direction.
constexpr int32_t kDirectionBit = 0x100;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

}  // namespace

PNFilterWheel::PNFilterWheel() : blockingConverter_(std::make_shared<PropertyUtils::StringConverter<bool>>())
{
    blockingConverter_->add("Enabled", true);
    blockingConverter_->add("Disabled", false);

    // The choices are gathered once, at construction; a wheel connected later is not among them.
    auto serial = property<std::string>("Serial Number").pre_init().initial_value("").allowed_value("");
    for (const std::string& id : listFilterWheelIds())
        serial.allowed_value(id);
    serial.build();
    // The setter only stores the number; initializeSteps() sends it to the wheel and sizes the
    // labels and the "State" limits from it.
    property<int>("Number of Filter Positions")
        .pre_init()
        .lower_limit(5)
        .upper_limit(8)
        .get_with([this] { return positions_; })
        .set_with([this](int v) { positions_ = v; })
        .build();
    // Time allowed per position, not per move: the waits multiply it by a number of positions.
    property<int>("Filter Position Timeout (ms)")
        .pre_init()
        .get_with([this] { return int(positionTimeoutMs_); })
        .set_with([this](int v) { positionTimeoutMs_ = v; })
        .build();
    property<int>("Move Delay (ms)")
        .pre_init()
        .get_with([this] { return int(moveDelayMs_); })
        .set_with([this](int v) { moveDelayMs_ = v; })
        .build();
}

PNFilterWheel::~PNFilterWheel() { closeHandle(); }

// Clearing the handle makes a repeated call harmless, as when Shutdown() is followed by the
// destructor.
void PNFilterWheel::closeHandle()
{
    if (handle_ != nullptr)
        Pharnox_Close(handle_);
    handle_ = nullptr;
}

std::vector<std::string> PNFilterWheel::listFilterWheelIds()
{
    std::vector<std::string> ids;
    for (const PharnoxDeviceV2& device : enumerateDevices()) {
        if (!isFilterWheel(device))
            continue;
        // A wheel without an id is left out, since initializeSteps() takes an empty id as no
        // selection.
        std::string id = deviceId(device);
        if (!id.empty())
            ids.push_back(std::move(id));
    }
    return ids;
}

// Asks once and never waits. A failed query counts as not busy.
bool PNFilterWheel::Busy()
{
    int32_t position = 0;
    return Pharnox_get_Option(handle_, PHARNOX_OPTION_FILTERWHEEL_POSITION, &position) >= 0 && position == kResetOrMoving;
}

void PNFilterWheel::GetName(char* name) const { CDeviceUtils::CopyLimitedString(name, kDeviceName); }

int PNFilterWheel::Shutdown()
{
    closeHandle();
    return DEVICE_OK;
}

// The steps report some failures by return code and others by exception, such as a time-out in
// waitForPosition(); both leave here as a code, so no exception reaches the host.
int PNFilterWheel::Initialize()
{
    try {
        return initializeSteps();
    } catch (const std::exception&) {
        return reportCurrentException();
    } catch (...) {
        return DEVICE_ERR;
    }
}

int PNFilterWheel::initializeSteps()
{
    char id[MM::MaxStrLength] = {};
    if (const int rc = GetProperty("Serial Number", id); rc != DEVICE_OK)
        return rc;
    wheelId_ = id;
    // Registers the text under the shared error code before returning it, so that the code leads
    // to this message.
    auto fail = [this](const std::string& text) {
        SetErrorText(PropertyUtils::kReportedError, text.c_str());
        return PropertyUtils::kReportedError;
    };
    if (wheelId_.empty())
        return fail("Filter Wheel ID not selected!");

    // Only the wheel asked for is opened: opening another device would
    // restore its settings, and closing it again may switch its fan off.
    for (const PharnoxDeviceV2& device : enumerateDevices()) {
        if (deviceId(device) != wheelId_)
            continue;
        if (HPharnox h = Pharnox_Open(wheelId_.c_str())) {
            // Closes a handle kept from an earlier initialisation, which the assignment below
            // would otherwise lose.
            closeHandle();
            handle_ = h;
            break;
        }
    }
    if (handle_ == nullptr)
        return fail("Filter Wheel with ID " + wheelId_ + " was not found!");
    if (Pharnox_put_Option(handle_, PHARNOX_OPTION_FILTERWHEEL_SLOT, positions_) < 0)
        return fail("Failed to set number of filter slots!");
    if (Pharnox_put_Option(handle_, PHARNOX_OPTION_FILTERWHEEL_POSITION, kResetOrMoving) < 0)
        return fail("Failed to perform initialization!");
    // The reset must finish before the properties go in. With the defaults the wait is limited to
    // 6 x 1500 = 9000 ms; a time-out throws and ends the initialisation. The position reached is
    // not needed.
    waitForPosition();

    if (const int rc = CreateProperty("ClosedPosition", "0", MM::Integer, false); rc != DEVICE_OK)
        return rc;
    // Positions count from 0 but labels from 1: with 6 slots, position 0 is "Filter-1" and
    // position 5 is "Filter-6".
    for (int i = 0; i < positions_; ++i) {
        SetPositionLabel(i, ("Filter-" + std::to_string(i + 1)).c_str());
        AddAllowedValue("ClosedPosition", std::to_string(i).c_str());
    }
    // Limited to the wheel's slots: -1 would reset the wheel and values from
    // 256 up would name other slots once the direction bit is added.
    if (const int rc = property<int>("State")
                           .initial_value(0)
                           .lower_limit(0)
                           .upper_limit(positions_ - 1)
                           .get_with([this] { return currentPosition(); })
                           .set_with([this](int v) { moveTo(v); })
                           .build();
        rc != DEVICE_OK)
        return rc;
    if (const int rc = CreateProperty("Label", "", MM::String, false,
                                      new CPropertyAction(this, &CStateDeviceBase<PNFilterWheel>::OnLabel));
        rc != DEVICE_OK)
        return rc;
    // moveTo() reads the flag at each move, so a change takes effect with the next one.
    return converting_property("Blocking Mode", blockingConverter_)
        .get_with([this] { return blockingMode_; })
        .set_with([this](bool v) { blockingMode_ = v; })
        .build();
}

// Polls until the wheel stands, blocking the calling thread. Reading "State" comes through here
// too, so it waits out a move in progress.
int PNFilterWheel::waitForPosition(std::optional<int64_t> timeoutMs)
{
    const auto timeout = std::chrono::milliseconds(timeoutMs.value_or(positions_ * positionTimeoutMs_));
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Checked before each query, so a time-out of zero or less throws without asking the wheel
        // at all.
        if (std::chrono::steady_clock::now() - start >= timeout)
            throw std::runtime_error("Timed out waiting for filterwheel");
        int32_t position = 0;
        if (Pharnox_get_Option(handle_, PHARNOX_OPTION_FILTERWHEEL_POSITION, &position) < 0)
            throw std::runtime_error("Failed to query filterwheel position");
        // The comparison must come before the mask: -1 & 0xFF would be 255 and pass for a
        // position. The mask drops the higher bits, so 0x103 gives 3.
        if (position != kResetOrMoving)
            return position & 0xFF;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Moves the wheel to a slot counted from 0. In blocking mode it returns once the wheel stands and
// the move delay has passed, otherwise straight after the command.
void PNFilterWheel::moveTo(int target)
{
    // Lets an earlier move finish first, which matters when blocking mode is off, and gives the
    // starting slot for the time limit below. A wheel already at the target gets no command.
    const int current = waitForPosition();
    if (target == current)
        return;
    // The direction bit lies above the slot number: target 3 is sent as 0x103, or 259.
    const HRESULT rc = Pharnox_put_Option(handle_, PHARNOX_OPTION_FILTERWHEEL_POSITION, target | kDirectionBit);
    if (blockingMode_) {
        // The limit grows with the difference between the slot numbers: from 1 to 4 at 1500 ms it
        // is 4500 ms.
        const int reached = waitForPosition(int64_t(std::abs(target - current)) * positionTimeoutMs_);
        // An extra pause after the wheel reports a position, applied in blocking mode only.
        std::this_thread::sleep_for(std::chrono::milliseconds(moveDelayMs_));
        // Stopping at another slot is logged, not thrown. "State" asks the wheel itself, so it
        // then reads the slot really reached.
        if (reached != target) {
            LogMessage("WARNING: Filter wheel position set to " + std::to_string(target) + " actual position is " +
                       std::to_string(reached));
        }
    }
    if (rc < 0)
        throw PropertyUtils::SetPropertyException("Failed to set filter wheel position to " + std::to_string(target));
}
