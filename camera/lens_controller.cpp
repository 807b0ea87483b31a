// The lens controller's worker, lens commands, identification and
// calibration, manual mode, lens events and the lens state in the EEPROM.
#include "camera/lens_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "sdk/log.h"
#include "usb/wire/lens.h"

namespace pharnox {

namespace lw = usb::wire::lens;

namespace {

// Must stay ascending, since buildApertureList() searches by order. Eight codes double the square
// of the f-number: fNumber() turns 24 into sqrt(2^2) = 2 and 40 into sqrt(2^4) = 4.
constexpr std::array<uint8_t, kApertureCodes> kApertureCodeList = {
    13, 16, 19, 22, 24, 26, 29, 32, 35, 37, 40, 43, 45, 48, 51, 53, 56, 59, 61, 64, 67, 69, 72, 75, 77, 79, 82, 85, 88, 91};
// Entry i names code i of kApertureCodeList, so the two arrays must change together. apertureName_
// points into this one.
constexpr const char* kApertureNames[kApertureCodes] = {
    "1.2", "1.4", "1.6", "1.8", "2", "2.2", "2.5", "2.8", "3.2", "3.5", "4",  "4.5", "5",  "5.6", "6.3",
    "7.1", "8",   "9",   "10",  "11", "13", "14", "16", "18", "20", "22", "25", "29", "32", "36"};

// Status reads without the completion answer after which a command counts
// as done, for lens controllers that never answer it.
constexpr int kStatusReadsWithoutReport = 5;
constexpr uint32_t kStatusPollMs = 5;
constexpr int64_t kOwnEngineReportMs = 100;
// The record is a byte set to 1, the selected aperture index, then the lens id and the target
// position as little-endian 16-bit words.
constexpr uint32_t kLensStateBytes = 6;

int64_t steadyMs() { return plat::steadyMs64(); }

void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

// The worker uses iaf until stop() has joined it, so iaf must stay valid that long. ownEngine also
// presets completion_, which makes commandAndWait() insist on the done answer.
AfController::AfController(bool ownEngine, IAF* iaf) : ownEngine_(ownEngine), iaf_(iaf), completion_(ownEngine)
{
    worker_ = std::thread([this] { run(); });
}

AfController::~AfController() { stop(); }

// running_ must fall before the join, because the worker's loops end on it. A second call finds
// nothing to join. The worker itself must not call this, as a thread cannot join itself.
void AfController::stop()
{
    running_.store(false);
    if (worker_.joinable())
        worker_.join();
}

void AfController::sleepMs(uint32_t ms) { plat::sleepMs(ms); }

// Calibration and the two search modes replace the request with kAfToManual before their work
// starts. A request made while they run is therefore kept, and without one the next passes lead
// through kAfToManual into manual().
void AfController::run()
{
    while (running()) {
        switch (requested_.load()) {
        case kAfCalibrate:
            requested_.store(kAfToManual);
            acknowledged_.store(kAfCalibrate);
            identify();
            break;
        // requested_ stays as it is here: manual() returns when mode_ changes, and the next pass
        // then reads the new request.
        case kAfManual:
            acknowledged_.store(kAfManual);
            manual();
            break;
        case kAfOneShot:
            requested_.store(kAfToManual);
            acknowledged_.store(kAfOneShot);
            search();
            // A search that ended with kAfWindowChanged is repeated once windowState_ is back to
            // 0, checked every 100 ms. Setting mode_ to kAfIdle ends the waiting.
            while (running() && result_.load() == kAfWindowChanged && mode_.load() != kAfIdle) {
                sleepMs(100);
                if (windowState_.load() == 0)
                    search();
            }
            target_.store(position_.load());
            break;
        case kAfContinuous:
            requested_.store(kAfToManual);
            acknowledged_.store(kAfContinuous);
            search();
            if (result_.load() != kAfCancelled)
                monitor();
            break;
        case kAfToManual:
            acknowledged_.store(kAfToManual);
            requested_.store(kAfManual);
            // manual() loops only while mode_ is kAfManual. After a calibration or search mode_
            // may still hold that mode, and manual() would return at once.
            mode_.store(kAfManual);
            break;
        default:
            acknowledged_.store(kAfIdle);
            break;
        }
        sleepMs(20);
    }
}

// ---- Lens access ------------------------------------------------------------------

void AfController::commandAndWait(uint16_t reg, uint16_t value)
{
    (void)iaf_->af_WriteReg(reg, value);
    // Counts successful reads that did not show kDone. Without completion reports the fifth ends
    // the wait, after at least 25 ms; with them the loop runs until kDone or stop(). Failed reads
    // are retried and not counted.
    int unanswered = 0;
    while (running()) {
        sleepMs(kStatusPollMs);
        uint16_t status = 0;
        if (FAILED(iaf_->af_ReadReg(lw::kStatus, &status)))
            continue;
        if (status == lw::kDone)
            return;
        if (!completion_ && ++unanswered >= kStatusReadsWithoutReport)
            return;
    }
}

// A failed read leaves *value alone, so callers preload it with the last known value and can store
// the result without a check.
void AfController::read(uint16_t reg, uint16_t* value)
{
    uint16_t v = 0;
    if (SUCCEEDED(iaf_->af_ReadReg(reg, &v)))
        *value = v;
}

void AfController::readMotorPosition()
{
    commandAndWait(lw::kQueryPosition, 0xC000);
    uint16_t v = uint16_t(position_.load());
    read(lw::kPosition, &v);
    // The register word is a signed position: 0xFFFE becomes -2.
    position_.store(int16_t(v));
    PHARNOX_TRACE("%s: %hu", "CL_Get_Focus_Motor_Cur", v);
}

void AfController::readApertureRange()
{
    commandAndWait(lw::kQueryAperture, 0xB000);
    uint16_t wide = widest_.load(), narrow = narrowest_.load();
    read(lw::kApertureWide, &wide);
    read(lw::kApertureNarrow, &narrow);
    widest_.store(uint8_t(wide));
    narrowest_.store(uint8_t(narrow));
}

void AfController::readFocal()
{
    commandAndWait(lw::kQueryFocal, 0xA000);
    uint16_t v = focalNow_.load();
    read(lw::kFocalNow, &v);
    focalNow_.store(v);
}

void AfController::readHold()
{
    commandAndWait(lw::kQueryHold, 0x9000);
    uint16_t v = uint16_t(hold_.load());
    read(lw::kHold, &v);
    // While this bit is set, manual() moves neither focus nor aperture.
    hold_.store(uint8_t(v & lw::kHoldBit));
}

// Waits for the report that ends a move and takes position_ and endReached_ from it. The time
// limit holds only with ownEngine_; otherwise the wait lasts until a report or stop().
void AfController::waitMotionReport()
{
    int64_t start = steadyMs();
    while (running()) {
        if (ownEngine_ && steadyMs() - start > kOwnEngineReportMs) {
            {
                std::lock_guard lock(eventMutex_);
                report_ = {};
            }
            readMotorPosition();
            return;
        }
        // Taking the report out under the lock keeps one report from ending two waits.
        std::array<uint8_t, 6> report{};
        {
            std::lock_guard lock(eventMutex_);
            report = report_;
            report_ = {};
        }
        if (const auto r = lw::decodeMotionReport(report)) {
            // With ownEngine_ a still-moving report only restarts the 100 ms, so a long move may
            // last longer than that in total. Otherwise the first decoded report ends the wait.
            if (!ownEngine_ || r->motion != lw::kStillMoving) {
                position_.store(int16_t(r->position));
                endReached_ = r->endReached();
                return;
            }
            start = steadyMs();
        }
        sleepMs(1);
    }
}

// Marks the newest statistic as used, so that one received before a move ended can be told from a
// measurement at the new position.
void AfController::markStatisticConsumed()
{
    std::lock_guard lock(eventMutex_);
    consumed_.sequence = latest_.sequence;
}

void AfController::setEnds(int32_t nearEnd, int32_t farEnd)
{
    nearEnd_.store(nearEnd);
    farEnd_.store(farEnd);
    nearLimit_ = nearEnd + kLensEndMargin;
    farLimit_ = farEnd - kLensEndMargin;
}

bool AfController::afterMove()
{
    sleepMs(5);
    waitMotionReport();
    markStatisticConsumed();
    // A reported end corrects the travel on the side of the middle where the lens stands. With
    // ends 0 and 8000, a stop at 7900 makes the far end 7900, and a stop at 30 makes the near end
    // 30. The target follows, so manual() does not push on against the stop.
    if (endReached_) {
        readMotorPosition();
        const int32_t p = position_.load();
        target_.store(p);
        if (p > (nearEnd_.load() + farEnd_.load()) / 2)
            setEnds(nearEnd_.load(), p);
        else
            setEnds(p, farEnd_.load());
    }
    return endReached_;
}

// steps is a count and direction_ supplies the sign: 200 with direction_ 0 is written as -200, the
// word 0xFF38.
bool AfController::moveBy(int32_t steps)
{
    const int32_t n = direction_ != 0 ? steps : -steps;
    (void)iaf_->af_WriteReg(lw::kFocusStep, uint16_t(int16_t(n)));
    return afterMove();
}

bool AfController::driveToEnd()
{
    if (direction_ != 0)
        (void)iaf_->af_WriteReg(lw::kDriveFar, 0x0500);
    else
        (void)iaf_->af_WriteReg(lw::kDriveNear, 0x0600);
    return afterMove();
}

double AfController::fNumber() const { return std::sqrt(std::pow(2.0, aperture_.load() / 8.0 - 1)); }

void AfController::identify()
{
    // Asked before the startup commands because the answer decides how commandAndWait() waits for
    // them. Once true, it is not asked again.
    if (!completion_) {
        uint16_t v = 0;
        read(lw::kCompletionReport, &v);
        completion_ = v == lw::kReportsCompletion;
    }
    // Each register gets the value at the same index of kStartupValues, so the two orders must
    // agree.
    const uint16_t startup[] = {lw::kStartup1, lw::kStartup2, lw::kStartup4, lw::kStartup5, lw::kStartup6};
    for (size_t i = 0; i < std::size(startup); ++i)
        commandAndWait(startup[i], lw::kStartupValues[i]);

    sleepMs(1);
    commandAndWait(lw::kQueryId, 0x800A);
    uint16_t id = lensId_.load(), fmin = focalMin_.load(), fmax = focalMax_.load();
    read(lw::kLensId, &id);
    read(lw::kFocalMin, &fmin);
    read(lw::kFocalMax, &fmax);
    lensId_.store(id);
    focalMin_.store(fmin);
    focalMax_.store(fmax);
    PHARNOX_TRACE("%s: id = %hu, min = %hu, max = %hu", "CL_Get_ID_Focal_Length_Min_Max", id, fmin, fmax);

    sleepMs(1);
    commandAndWait(lw::kPrepare, 0x500F);
    sleepMs(500);

    // The travel: drive to each end (a lens may need a few pushes), then
    // make the near end position 0.
    auto calibrateEnd = [this](uint16_t reg, uint16_t value) {
        {
            // A report left over from an earlier move would end the first wait before this drive
            // has finished.
            std::lock_guard lock(eventMutex_);
            report_ = {};
        }
        endReached_ = false;
        for (int i = 0; i < 6 && running() && (i == 0 || !endReached_); ++i) {
            (void)iaf_->af_WriteReg(reg, value);
            waitMotionReport();
        }
        return position_.load();
    };
    // The near end is driven to last because kZeroAtNear must be sent while the lens stands there.
    // Positions of 6200 and -300 give the ends 0 and 6500.
    const int32_t far = calibrateEnd(lw::kDriveFar, 0x0500);
    const int32_t near = calibrateEnd(lw::kDriveNear, 0x0600);
    commandAndWait(lw::kZeroAtNear, 0x0C00);
    setEnds(0, far - near);
    position_.store(0);

    sleepMs(1);
    readApertureRange();
    commandAndWait(lw::kApertureWidest, 0x1380);
    // The aperture is tracked here rather than read back, so each aperture command needs a
    // matching store to aperture_.
    aperture_.store(int8_t(widest_.load()));
    sleepMs(50);

    sleepMs(1);
    readFocal();
    sleepMs(1);
    commandAndWait(lw::kQueryWords, 0xC200);
    uint16_t w1 = word1_.load(), w2 = word2_.load();
    read(lw::kWord1, &w1);
    read(lw::kWord2, &w2);
    word1_.store(w1);
    word2_.store(w2);
    sleepMs(1);
    readHold();

    sleepMs(1);
    commandAndWait(lw::kIdentifyDone, 0xF000);
    sleepMs(1);
    buildApertureList();

    readMotorPosition();
    setEnds(nearEnd_.load(), farEnd_.load());
    // Entry 0 matches the wide-open aperture set above, so manual() starts without an aperture
    // command.
    selectedAperture_.store(0);
    target_.store(position_.load());
    // A long travel gets a coarser tolerance: 6500 steps give 3, and manual() then leaves a
    // difference of 1 or 2 uncorrected.
    const int32_t travel = farEnd_.load() - nearEnd_.load();
    if (travel > 10000)
        holdTolerance_.store(5);
    else if (travel > 5000)
        holdTolerance_.store(3);

    // Nothing of a lens identified earlier survives a lens the table lacks.
    lens_ = findLens(id);
    lensName_.store(lens_ != nullptr ? lens_->name : nullptr);
    curve_ = FocusCurveRow{};
    curveSelected_ = lens_ != nullptr && selectCurveRow(*lens_, focalNow_.load(), &curve_);
}

// Cuts the lens's range out of kApertureCodeList and fits the selection to it. listReady_ is false
// while the entries change.
void AfController::buildApertureList()
{
    listReady_.store(false);
    readApertureRange();
    const uint8_t wide = widest_.load(), narrow = narrowest_.load();
    // Looks for the last code not above wide: for 30 the first greater code is 32 at index 7, so
    // low is 6 (code 29).
    size_t low = 0;
    for (size_t i = 0; i < kApertureCodes; ++i) {
        if (kApertureCodeList[i] > wide) {
            low = i == 0 ? 0 : i - 1;
            break;
        }
    }
    // Looks for the first code not below narrow: for 80 the walk down meets 79 at index 25, so
    // high is 26 (code 82). With low at 6 the list has 21 entries.
    size_t high = kApertureCodes - 1;
    for (size_t i = kApertureCodes; i-- > 0;) {
        if (kApertureCodeList[i] == narrow) {
            high = i;
            break;
        }
        if (kApertureCodeList[i] < narrow) {
            high = i == kApertureCodes - 1 ? i : i + 1;
            break;
        }
    }
    if (high < low)
        high = low;
    const uint32_t length = uint32_t(high - low + 1);
    const int8_t current = aperture_.load();
    uint8_t selected = selectedAperture_.load();
    // Selection 0 stays, meaning the widest aperture of whatever range applies. Another selection
    // moves to the first code at or above the current aperture, because indexes shift with the
    // range.
    bool placed = selected == 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t code = kApertureCodeList[low + i];
        apertureList_[i].store(code);
        if (!placed && code >= uint8_t(current)) {
            selected = uint8_t(i);
            placed = true;
        }
    }
    // The outer entries become the lens's own limits: 29 and 82 from the example turn into 30 and
    // 80. In a list of one entry the narrow limit remains.
    apertureList_[0].store(wide);
    apertureList_[length - 1].store(narrow);
    listLength_.store(length);
    // The name of list entry i lies i places after this pointer; with low at 6 the names start at
    // "2.5".
    apertureName_.store(kApertureNames[low]);
    // A changed range can leave the current aperture outside it. The lens is then driven to the
    // nearer limit and that end of the list is selected.
    if (current < int8_t(wide)) {
        commandAndWait(lw::kApertureWidest, 0x1380);
        aperture_.store(int8_t(wide));
        sleepMs(50);
        selected = 0;
    } else if (current > int8_t(narrow)) {
        commandAndWait(lw::kApertureNarrowest, 0x137F);
        aperture_.store(int8_t(narrow));
        sleepMs(50);
        selected = uint8_t(length - 1);
    }
    selectedAperture_.store(selected);
    listReady_.store(true);
}

// Copies the report without clearing it, so waitMotionReport() can still take it.
std::array<uint8_t, 6> AfController::pendingMotionReport() const
{
    std::lock_guard lock(eventMutex_);
    return report_;
}

// Both values are copied under one lock, so they belong to the same statistic.
std::pair<double, int32_t> AfController::latestStatistic() const
{
    std::lock_guard lock(eventMutex_);
    return {latest_.value, latest_.sequence};
}

std::vector<uint8_t> AfController::apertureList() const
{
    std::vector<uint8_t> out(listLength_.load());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = apertureList_[i].load();
    return out;
}

void AfController::manual()
{
    readMotorPosition();
    readApertureRange();
    // Starting from the present position keeps manual mode from driving the lens to a target left
    // from an earlier mode.
    target_.store(position_.load());
    uint8_t widest = widest_.load();
    while (running() && mode_.load() == kAfManual) {
        const uint32_t length = listLength_.load();
        if (hold_.load() == 0 && length > 1) {
            // The selected entry is used only inside the list: an index from
            // the application or a restored state may lie beyond it.
            const uint8_t index = selectedAperture_.load();
            const int8_t current = aperture_.load();
            // Entry 0 needs a command only if the aperture stands at entry 1 or beyond; once it is
            // widest, later passes send nothing.
            if (index == 0 && current >= int8_t(apertureList_[1].load())) {
                commandAndWait(lw::kApertureWidest, 0x1380);
                aperture_.store(int8_t(widest_.load()));
                sleepMs(50);
            } else if (index != 0 && index < length && int8_t(apertureList_[index].load()) != current) {
                // The command is a relative step: from 30 to an entry of 45 it is 15. aperture_
                // then equals the entry and the next pass sends nothing.
                const int8_t diff = int8_t(apertureList_[index].load() - current);
                commandAndWait(lw::kApertureStep, uint16_t(int16_t(diff)));
                const int next = std::clamp(current + diff, int(widest_.load()), int(narrowest_.load()));
                aperture_.store(int8_t(next));
                sleepMs(50);
            }
        }

        const int32_t target = target_.load();
        const int32_t d = target - position_.load();
        const bool free = hold_.load() == 0;
        // A target at or past an end drives to the stop instead of stepping, so afterMove() can
        // correct that end. With ends 0 and 6500 this covers targets from 6500 up and from 1 down.
        if (d > 0 && target > farEnd_.load() - 1 && free) {
            direction_ = 1;
            driveToEnd();
        } else if (d < 0 && target <= nearEnd_.load() + 1 && free) {
            direction_ = 0;
            driveToEnd();
        } else if (std::abs(d) >= holdTolerance_.load() && free) {
            direction_ = d >= 0 ? 1 : 0;
            moveBy(std::abs(d));
            readMotorPosition();
        } else {
            // With no move to make, the pass refreshes the lens state. Each query waits at least 5
            // ms, so mode_ is checked in between to leave after one query instead of four.
            readHold();
            if (mode_.load() != kAfManual)
                break;
            readFocal();
            if (mode_.load() != kAfManual)
                break;
            readApertureRange();
            if (mode_.load() != kAfManual)
                break;
            readMotorPosition();
        }
        sleepMs(5);
        // The widest aperture can change while this loop runs, for instance by zooming, and the
        // list must then follow it.
        if (widest_.load() != widest) {
            buildApertureList();
            widest = widest_.load();
        }
    }
}

// ---- Application side ------------------------------------------------------------

void AfController::setMode(uint32_t mode, bool fixedDistance, uint32_t nearCm, uint32_t farCm)
{
    PHARNOX_TRACE("%s: mode = %u, fixwd = %d, near = %u, far = %u", "AF_Set_Mode", mode, fixedDistance ? 1 : 0,
                  nearCm, farCm);
    // The parameters are stored before the request that uses them, and requested_ before mode_:
    // manual() leaves when mode_ changes, and run() must then find the new request.
    fixedDistance_.store(fixedDistance);
    nearCm_.store(nearCm);
    farCm_.store(farCm);
    requested_.store(int32_t(mode));
    mode_.store(int32_t(mode));
}

void AfController::update(std::span<const uint8_t> event)
{
    if (event.empty())
        return;
    if (const auto r = lw::decodeMotionReport(event)) {
        // Only the newest report is kept; one not yet taken is overwritten.
        std::lock_guard lock(eventMutex_);
        std::memcpy(report_.data(), event.data(), report_.size());
        return;
    }
    if (const auto s = lw::decodeFocusStatistic(event)) {
        // A zero weight would divide by zero below, so such a statistic is dropped and the
        // previous one stays.
        if (s->weight == 0)
            return;
        std::lock_guard lock(eventMutex_);
        latest_.value = double(s->sum) / s->weight;
        latest_.weight = s->weight;
        latest_.sequence = s->sequence;
    }
}

// A value of 1 saves the state and any other value restores it. Restoring only sets target_ and
// selectedAperture_; the lens moves when manual() next compares them with its position and
// aperture.
HRESULT AfController::lensState(int32_t value)
{
    uint8_t bytes[kLensStateBytes] = {};
    if (value == 1) {
        bytes[0] = 1;
        bytes[1] = selectedAperture_.load();
        putLe16(bytes + 2, lensId_.load());
        putLe16(bytes + 4, uint16_t(target_.load()));
        return iaf_->af_WriteEEPROM(0, bytes, kLensStateBytes);
    }
    const HRESULT hr = iaf_->af_ReadEEPROM(0, bytes, kLensStateBytes);
    if (FAILED(hr))
        return hr;
    // A short read leaves part of the record unread: nothing to restore.
    if (hr != HRESULT(kLensStateBytes))
        return HRESULT_FROM_WIN32(plat::kErrorMoreData);
    const uint16_t id = uint16_t(bytes[2] | bytes[3] << 8);
    // Another lens's state, or an aperture beyond this lens's list.
    if (id != lensId_.load() || (listLength_.load() != 0 && bytes[1] >= listLength_.load()))
        return HRESULT(0x80070017);
    // The cast through int16_t keeps the sign: bytes FE FF give -2.
    target_.store(int16_t(uint16_t(bytes[4] | bytes[5] << 8)));
    selectedAperture_.store(bytes[1]);
    return S_OK;
}

// Writes fixed offsets, and the bytes in between stay 0. Positions are cut to 16 bits while the
// target keeps 32. Offsets 32 and 40 hold addresses, meaningful only in this process; the lens
// name is null for a lens the table lacks.
void AfController::lensBlock(uint8_t out[kLensInfoBytes]) const
{
    std::memset(out, 0, kLensInfoBytes);
    putLe16(out + 0, lensId_.load());
    out[3] = hold_.load();
    putLe16(out + 4, focalMax_.load());
    putLe16(out + 6, focalNow_.load());
    putLe16(out + 8, focalMin_.load());
    putLe16(out + 10, uint16_t(farEnd_.load()));
    putLe16(out + 12, uint16_t(position_.load()));
    putLe16(out + 14, uint16_t(nearEnd_.load()));
    putLe16(out + 16, word1_.load());
    putLe16(out + 18, word2_.load());
    out[20] = uint8_t(aperture_.load());
    out[21] = widest_.load();
    out[22] = narrowest_.load();
    out[23] = selectedAperture_.load();
    const int32_t target = target_.load();
    std::memcpy(out + 24, &target, 4);
    const uint32_t length = listLength_.load();
    std::memcpy(out + 28, &length, 4);
    const char* names = apertureName_.load();
    const char* lens = lensName_.load();
    std::memcpy(out + 32, &names, sizeof names);
    std::memcpy(out + 40, &lens, sizeof lens);
}

void AF_Set_Mode(AfController* af, uint32_t mode, uint8_t fixedDistance, uint32_t nearCm, uint32_t farCm)
{
    if (af != nullptr)
        af->setMode(mode, fixedDistance != 0, nearCm, farCm);
}

void AF_Update(AfController* af, const uint8_t* event, uint32_t length)
{
    if (af != nullptr && event != nullptr)
        af->update(std::span<const uint8_t>(event, length));
}

// Builds the form update() decodes, with the code in byte 0 and the payload from byte 1. A null
// payload gives a message of one byte.
void AF_UpdateEvent(AfController* af, uint32_t code, const void* payload, uint32_t length)
{
    // No message is longer than a focus statistic; the rest of a payload
    // is never read.
    uint8_t bytes[lw::kFocusStatisticBytes] = {};
    bytes[0] = uint8_t(code);
    const uint32_t n = payload != nullptr ? std::min<uint32_t>(length, sizeof bytes - 1) : 0;
    if (n != 0)
        std::memcpy(bytes + 1, payload, n);
    AF_Update(af, bytes, n + 1);
}

HRESULT AF_Report(AfController* af, int32_t value)
{
    return af != nullptr ? af->lensState(value) : E_UNEXPECTED;
}

}  // namespace pharnox
