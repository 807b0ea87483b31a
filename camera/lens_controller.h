// The lens controller (AF_Ctrl) of a camera with an EF-mount lens adapter.
// It identifies the attached lens, calibrates its focus travel, holds the
// aperture and focus position the application selects (manual mode), runs
// the contrast auto-focus (one-shot and continuous), and saves and restores
// the lens state in the camera's EEPROM. It reaches the camera only
// through IAF, and receives the camera's lens events through AF_Update.
//
// Its bodies are spread by concern: lens_controller.cpp (thread, commands,
// identification, manual mode, events, lens state), contrast_af.cpp (the
// search and the continuous monitor).
//
// Thread-safe: one worker thread performs every lens access; the
// application's calls and the event path only set and read fields, which
// are atomics, or (the latest statistic and motion report, published
// whole) guarded by eventMutex_.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "camera/icam.h"
#include "sdk/lens_table.h"

namespace pharnox {

// The model flag of cameras with an auto-focus lens.
constexpr unsigned kFlagAutoFocusLens = 23;

// The focus search keeps 40 steps away from each end of the travel.
inline constexpr int32_t kLensEndMargin = 40;

// Modes: what the application asks for, and what the worker is doing.
enum AfMode : int32_t {
    kAfCalibrate = 0,
    kAfManual = 1,
    kAfOneShot = 2,
    kAfContinuous = 3,
    kAfToManual = 4,
    kAfIdle = 5,
};

// Outcome of a search as the application sees it.
enum AfResult : int32_t {
    kAfFocused = 1,
    kAfFlat = 2,        // stalled, or a flat focus curve
    kAfNearLimit = 3,
    kAfFarLimit = 4,
    kAfWindowChanged = 5,
    kAfCancelled = 7,
    kAfSearching = 8,
};

inline constexpr size_t kApertureCodes = 30;
inline constexpr size_t kLensInfoBytes = 48;

// The AF window: packed in 64 bits, 16 each from the low end: width,
// height, left, and the rows below it (frame height - top - height).
struct AfWindow {
    uint16_t left = 0;
    uint16_t bottom = 0;
    uint16_t width = 0;
    uint16_t height = 0;

    uint64_t packed() const
    {
        return uint64_t(width) | uint64_t(height) << 16 | uint64_t(left) << 32 | uint64_t(bottom) << 48;
    }
    static AfWindow unpack(uint64_t v)
    {
        return {uint16_t(v >> 32), uint16_t(v >> 48), uint16_t(v), uint16_t(v >> 16)};
    }
};

struct AfController {
public:
    // ownEngine: the camera's transport has its own receive engine (network
    // cameras). Starts the worker thread; throws std::system_error when it
    // cannot be created.
    AfController(bool ownEngine, IAF* iaf);
    // Stops and joins the worker.
    ~AfController();
    AfController(const AfController&) = delete;
    AfController& operator=(const AfController&) = delete;

    // Clears the running flag and joins the worker; safe twice.
    void stop();

    // ---- What the camera object reaches ---------------------------------------
    void setMode(uint32_t mode, bool fixedDistance, uint32_t nearCm, uint32_t farCm);
    // One lens event: code byte, then the payload. Messages shorter than
    // their code needs are dropped.
    void update(std::span<const uint8_t> event);
    // Lens state in the EEPROM: 1 saves, anything else restores.
    HRESULT lensState(int32_t value);

    int32_t mode() const { return mode_.load(); }
    int32_t acknowledgedMode() const { return acknowledged_.load(); }
    int32_t result() const { return result_.load(); }
    bool apertureListReady() const { return listReady_.load(); }
    void setApertureIndex(uint8_t index) { selectedAperture_.store(index); }
    // value from the near end of the travel.
    void setTargetPosition(int32_t value) { target_.store(value + nearEnd_.load()); }
    // A new window; the running search or monitor takes note.
    void setWindow(const AfWindow& window)
    {
        window_.store(window.packed());
        windowState_.store(0);
    }
    void clearWindow() { windowState_.store(1); }
    AfWindow window() const { return AfWindow::unpack(window_.load()); }
    // The 48-byte lens block (see the lens-information record).
    void lensBlock(uint8_t out[kLensInfoBytes]) const;

    // ---- State the tests read ------------------------------------------------
    int32_t motorPosition() const { return position_.load(); }
    int32_t nearEnd() const { return nearEnd_.load(); }
    int32_t farEnd() const { return farEnd_.load(); }
    int32_t targetPosition() const { return target_.load(); }
    int32_t holdTolerance() const { return holdTolerance_.load(); }
    uint8_t apertureIndex() const { return selectedAperture_.load(); }
    std::vector<uint8_t> apertureList() const;
    uint16_t lensId() const { return lensId_.load(); }
    int32_t searchThreshold(double weight) const;
    // The last motion report not yet consumed (all zero: none), and the
    // last focus statistic's value and sequence.
    std::array<uint8_t, 6> pendingMotionReport() const;
    std::pair<double, int32_t> latestStatistic() const;

private:
    struct Sample {
        int32_t direction = 0;
        int32_t position = 0;
        double value = 0;
    };

    void run();
    bool running() const { return running_.load(std::memory_order_relaxed); }
    void sleepMs(uint32_t ms);

    // Lens access (lens_controller.cpp).
    void commandAndWait(uint16_t reg, uint16_t value);
    void read(uint16_t reg, uint16_t* value);
    void readMotorPosition();
    void readApertureRange();
    void readFocal();
    void readHold();
    void waitMotionReport();
    void markStatisticConsumed();
    bool afterMove();
    bool moveBy(int32_t steps);
    bool driveToEnd();
    void setEnds(int32_t nearEnd, int32_t farEnd);
    void identify();
    void buildApertureList();
    void manual();
    double fNumber() const;

    // Search (contrast_af.cpp).
    void search();
    bool coarseScan(int32_t m);
    void fineStart();
    void fineClimb(int32_t m);
    void verifyPeak();
    void settle();
    void monitor();
    bool waitStatistic();
    void recordSample();
    bool stalled();
    void reverse() { direction_ = direction_ != 0 ? 0 : 1; }
    void clearHistory();
    bool significantChange(double value) const;
    static bool searching(int32_t m) { return m == kAfOneShot || m == kAfContinuous; }

    const bool ownEngine_;
    IAF* const iaf_;
    std::atomic<bool> running_{true};

    // Set by the application or the camera object, read by the worker.
    std::atomic<int32_t> mode_{kAfIdle};
    std::atomic<int32_t> requested_{kAfIdle};
    std::atomic<int32_t> acknowledged_{kAfIdle};
    std::atomic<bool> fixedDistance_{false};
    std::atomic<uint32_t> nearCm_{0}, farCm_{0};
    std::atomic<uint64_t> window_{0};
    std::atomic<int32_t> windowState_{2};  // 0 new window, 1 cleared, 2 taken note of
    std::atomic<uint8_t> selectedAperture_{0};
    std::atomic<int32_t> target_{0};
    std::atomic<int32_t> result_{0};
    std::atomic<bool> listReady_{false};

    // Written by the event path, taken by the worker.
    mutable std::mutex eventMutex_;
    struct Statistic {
        double value = 0;
        double weight = 0;
        int32_t sequence = 0;
    } latest_;                      // guarded by eventMutex_
    std::array<uint8_t, 6> report_{};  // guarded by eventMutex_; code 0: none

    // The lens block: written by the worker, read by the camera object.
    std::atomic<uint16_t> lensId_{0};
    std::atomic<uint8_t> hold_{0};
    std::atomic<uint16_t> focalMax_{0}, focalNow_{0}, focalMin_{0};
    std::atomic<int32_t> farEnd_{0}, position_{0}, nearEnd_{0};
    std::atomic<uint16_t> word1_{0}, word2_{0};
    std::atomic<int8_t> aperture_{0};
    std::atomic<uint8_t> widest_{0}, narrowest_{0};
    std::atomic<uint32_t> listLength_{0};
    std::atomic<const char*> apertureName_{nullptr};
    std::atomic<const char*> lensName_{nullptr};
    std::array<std::atomic<uint8_t>, kApertureCodes> apertureList_{};
    std::atomic<int32_t> holdTolerance_{1};

    // Worker only.
    bool completion_;
    bool endReached_ = false;
    int32_t nearLimit_ = 0, farLimit_ = 0;
    int32_t direction_ = 1;
    int32_t reversals_ = 0;
    int32_t lastPosition_ = -1;
    int32_t stallCount_ = 0;
    Statistic consumed_;
    int32_t fineStep_ = 20, coarseStep_ = 60, scanMin_ = 150, scanMax_ = 1500;
    const LensRecord* lens_ = nullptr;
    FocusCurveRow curve_{};
    bool curveSelected_ = false;
    std::array<Sample, 5> samples_{};
    int32_t reversePending_ = 0;
    int32_t step_ = 20;
    double referenceValue_ = 0, referenceWeight_ = 0;
    int32_t searchState_ = 0;
    int32_t monitorState_ = 0;
    std::vector<double> history_;  // at most kHistoryLimit values
    size_t bestIndex_ = 0;         // 1-based; 0 none
    int32_t bestPosition_ = 0;
    double bestValue_ = 0;
    double climbMean_ = 0;
    int32_t climbCount_ = 0;

    std::thread worker_;
};

// The controller's entry points as the camera object calls them.
void AF_Set_Mode(AfController* af, uint32_t mode, uint8_t fixedDistance, uint32_t nearCm, uint32_t farCm);
void AF_Update(AfController* af, const uint8_t* event, uint32_t length);
// A lens event a network camera sent as an event code with its payload:
// handed on as the code byte followed by the payload.
void AF_UpdateEvent(AfController* af, uint32_t code, const void* payload, uint32_t length);
HRESULT AF_Report(AfController* af, int32_t value);

}  // namespace pharnox
