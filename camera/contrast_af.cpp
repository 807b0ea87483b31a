// The lens controller's contrast auto-focus: a coarse scan across the
// travel finds the region of the peak, a fine hill climb with reversals and
// a five-sample peak test finds the peak, a settle step waits for a steady
// image; in continuous mode a monitor then searches again when the scene,
// the zoom, the AF window or the focus changes. The peak is resolved to the
// fine step: the search ends on its best sampled position, and manual
// mode's hold tolerance then keeps the lens there.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "camera/lens_controller.h"
#include "usb/wire/lens.h"

namespace pharnox {

namespace {

// search() reserves this capacity once, and recordSample() ends the climb on reaching it, so
// history_ does not outgrow the reservation.
constexpr size_t kHistoryLimit = 500;
constexpr int kStallMoves = 5;
// Weight change that counts as a new scene, and the steady thresholds.
constexpr double kSceneWeightChange = 800;
constexpr double kSteadyWeight = 200;
constexpr double kSteadyValue = 50;
// Variance of focus values below which a stretch of the curve is flat.
constexpr double kFlatVariance = 300;

}  // namespace

// Sharpness the best sample must exceed before coarseScan() may stop early; a weight of 12000
// gives 700.
int32_t AfController::searchThreshold(double weight) const
{
    return weight >= 20000 ? 600 : weight >= 10000 ? 700 : 800;
}

// The tolerance grows in steps with the reference: at 2500 it is 400, so 2050 counts as a change
// while 2100, exactly 400 away, does not.
bool AfController::significantChange(double value) const
{
    const double r = referenceValue_;
    const double limit = r >= 5000 ? 1000 : r >= 4000 ? 800 : r >= 3000 ? 600 : r >= 2000 ? 400 : r >= 800 ? 200 : 100;
    return std::abs(value - r) > limit;
}

// Polls until a statistic with a new sequence number arrives and copies it to consumed_. False
// means the controller is stopping or the mode no longer searches; only the latter stores
// kAfCancelled. A new statistic is returned before the mode is looked at, so callers check the
// mode themselves.
bool AfController::waitStatistic()
{
    while (running()) {
        {
            std::lock_guard lock(eventMutex_);
            if (latest_.sequence != consumed_.sequence) {
                consumed_ = latest_;
                // search() sets windowState_ to 2, so another value here means the window changed
                // since; coarseScan() and fineClimb() turn state 3 into kAfWindowChanged.
                if (windowState_.load() != 2)
                    searchState_ = 3;
                return true;
            }
        }
        if (!searching(mode_.load())) {
            result_.store(kAfCancelled);
            return false;
        }
        sleepMs(1);
    }
    return false;
}

void AfController::clearHistory()
{
    history_.clear();
}

// Takes the next statistic into the five-sample window and the history, updates the best sample,
// and leaves in step_ the length of the next move.
void AfController::recordSample()
{
    waitStatistic();
    const int32_t p = position_.load();
    // The oldest sample rotates to the back and is overwritten there, so samples_[4] is the newest
    // and samples_[2] the middle one.
    std::rotate(samples_.begin(), samples_.begin() + 1, samples_.end());
    samples_.back() = Sample{direction_, p, consumed_.value};
    history_.push_back(consumed_.value);
    if (history_.size() >= kHistoryLimit) {
        searchState_ = 5;
        step_ = std::abs(p - bestPosition_);
        return;
    }
    // The strict comparison keeps the first of equal values. bestIndex_ is one-based, being the
    // size after the push; verifyPeak() subtracts 1 when it reads history_.
    if (consumed_.value > bestValue_) {
        bestValue_ = consumed_.value;
        bestIndex_ = history_.size();
        bestPosition_ = p;
    }
    int32_t s;
    if (lensId_.load() == 241) {
        const double n = fNumber();
        // At n = 4 and p = 1000 the sum is about 1314, and an eighth of it is 164; a coarse step
        // of 60 then caps the move at 60.
        s = int32_t(n * 335.7 + 282.2 - p * 0.06465 - n * 0.06192 * p + 1.49e-6 * p * p) / 8;
        if (s >= fineStep_)
            s = std::min(s, coarseStep_);
    } else {
        s = std::min(fineStep_, coarseStep_);
    }
    // A move that would overshoot is shortened to land on the end: 7 away with a step of 10 gives
    // 7. Exactly at the end the step stays whole, so a zero-length move is not requested.
    const int32_t remaining = direction_ != 0 ? farEnd_.load() - p : p - nearEnd_.load();
    if (remaining < s && remaining != 0)
        s = remaining;
    step_ = s;
}

// Counts repeated calls at an unchanged position and returns true from the fifth repeat on.
// coarseScan() and fineClimb() call it once per turn and share its counter, so each loop ends even
// if the lens stops moving.
bool AfController::stalled()
{
    const int32_t p = position_.load();
    if (p == lastPosition_)
        return ++stallCount_ >= kStallMoves;
    lastPosition_ = p;
    stallCount_ = 0;
    return false;
}

// Runs one complete search and leaves the outcome in result_. monitorState_ ends as 1 after
// settle(), as 5 after a window change, and otherwise stays 0, where monitor() waits for a window
// or zoom change.
void AfController::search()
{
    const int32_t m = mode_.load();
    if (!searching(m)) {
        result_.store(kAfCancelled);
        return;
    }
    windowState_.store(2);
    const int32_t nearEnd = nearEnd_.load(), farEnd = farEnd_.load();
    // For a far end of zero or more this is at least 170, above the largest scanMin_ of 150;
    // std::clamp in coarseScan() needs its lower bound not to exceed the upper.
    scanMax_ = int32_t(farEnd * 2.0 / 3 + 170);
    const int32_t travel = std::abs(farEnd - nearEnd);
    if (travel < 1000) {
        fineStep_ = 6, coarseStep_ = 20, scanMin_ = 40, scanMax_ = std::min(scanMax_, 100), step_ = 6;
    } else if (travel < 2000) {
        fineStep_ = 10, coarseStep_ = 30, scanMin_ = 100, scanMax_ = std::min(scanMax_, 400), step_ = 10;
    } else {
        fineStep_ = 20, coarseStep_ = 60, scanMin_ = 150, scanMax_ = std::min(scanMax_, 1500), step_ = 20;
    }
    if (lensId_.load() == 237)
        scanMax_ = 350, fineStep_ = 10, coarseStep_ = 30, step_ = 10;
    searchState_ = 0;
    monitorState_ = 0;
    result_.store(kAfSearching);
    samples_ = {};
    if (history_.capacity() == 0)
        history_.reserve(kHistoryLimit);
    clearHistory();
    bestIndex_ = 0, bestPosition_ = 0, bestValue_ = 0;
    // With -1 the first call of stalled() sees a new position instead of a repeat.
    reversals_ = 0, stallCount_ = 0, lastPosition_ = -1;
    climbMean_ = 0, climbCount_ = 0;

    const bool fixed = fixedDistance_.load() && curveSelected_;
    if (fixed) {
        // The curve holds for one focal length, so after a zoom it is identified again before
        // distances are converted with it.
        if (curve_.focalLength != focalNow_.load())
            identify();
        const double minWd = lens_ != nullptr ? lens_->minDistance : 0;
        const double maxWd = lens_ != nullptr ? lens_->maxDistance : 0;
        const double n = nearCm_.load(), f = farCm_.load();
        // Start of the restricted range. For a lens reaching from 10 to 100 cm, a near distance of
        // 50 is looked up as it is, 200 is looked up as 100, and 5 falls back to the near end.
        const int32_t e = n >= minWd && n < maxWd ? evaluateCurve(curve_, n)
                          : n >= maxWd            ? evaluateCurve(curve_, maxWd)
                                                  : nearEnd_.load();
        const int32_t g = n < f && f < maxWd ? evaluateCurve(curve_, f) : farEnd_.load();
        direction_ = e > position_.load() ? 1 : 0;
        moveBy(std::abs(e - position_.load()));
        waitStatistic();
        nearLimit_ = e;
        farLimit_ = g;
        sleepMs(5);
    }

    if (coarseScan(m)) {
        fineStart();
        fineClimb(m);
    }
    const int32_t r = result_.load();
    // This range test relies on the order of the result constants: every value from kAfFocused to
    // kAfFarLimit must be one that settles.
    if (r >= kAfFocused && r <= kAfFarLimit) {
        settle();
    } else if (r == kAfWindowChanged) {
        monitorState_ = 5;
    }
    clearHistory();
}

// On true the lens stands close to the best region and the fine stage may start; on false result_
// already holds the reason. m is the mode the search began with, and a change to another searching
// mode also cancels.
bool AfController::coarseScan(int32_t m)
{
    readMotorPosition();
    readApertureRange();
    const bool fixed = fixedDistance_.load() && curveSelected_;
    const int32_t start = position_.load();
    if (!fixed) {
        // Drives to the end on the lens's own half first, then scans away from it, so the scan can
        // cover the whole travel. direction_ must be set before driveToEnd() and turned after it.
        if (start < farEnd_.load() / 2) {
            direction_ = 0;
            driveToEnd();
            direction_ = 1;
        } else {
            direction_ = 1;
            driveToEnd();
            direction_ = 0;
        }
    } else {
        direction_ = 1;
    }
    // The first statistic after the drive is dropped, and the scan's starting value comes from a
    // later one.
    waitStatistic();
    sleepMs(5);
    waitStatistic();
    double best = consumed_.value;
    int32_t e = position_.load();
    const double n = std::min(16.0, fNumber());
    // The scan's values, for telling a flat scene from a peak at an end.
    double sum = best, squares = best * best;
    int scanned = 1;
    while (running()) {
        if (stalled())
            break;
        const int32_t mode = mode_.load();
        if (!searching(mode) || mode != m) {
            result_.store(kAfCancelled);
            return false;
        }
        if (searchState_ == 3) {
            result_.store(kAfWindowChanged);
            return false;
        }
        const int32_t p = position_.load();
        const int32_t far = farEnd_.load();
        // With a far end of 6000 and an f-number of 8 this is 0.8 * 40 * 8 = 256, or 128 when less
        // than 256 from either end, where samples need to be denser.
        int32_t step = std::clamp(int32_t((far / 10000.0 + 0.2) * 40 * n), scanMin_, scanMax_);
        if (p < step || p > far - step)
            step /= 2;
        if (moveBy(step))
            break;
        if (fixed && position_.load() >= farLimit_)
            break;
        waitStatistic();
        const double value = consumed_.value;
        // Running sums give the variance as the mean square minus the squared mean: values 100,
        // 110 and 120 give 12166.7 - 12100 = 66.7, which is flat.
        sum += value;
        squares += value * value;
        ++scanned;
        // The scan stops early only once the peak is clearly passed. With a best of 1200 and a
        // threshold of 700, a value of 1080 stops it, as 1.1 * 1080 = 1188. A best sample within
        // the margin of an end does not stop it.
        if (value > best) {
            best = value;
            e = position_.load();
        } else if (best > 1.1 * value && best > searchThreshold(consumed_.weight) &&
                   e >= nearEnd_.load() + kLensEndMargin && e <= farEnd_.load() - kLensEndMargin) {
            break;
        }
    }
    // A scene whose sharpness hardly changes over the whole travel has no
    // peak to find: without this, its best sample is where the scan
    // started, an end, and it would be reported as stopped at that end.
    if (!fixed && scanned >= 3 && squares / scanned - (sum / scanned) * (sum / scanned) < kFlatVariance) {
        result_.store(kAfFlat);
        return false;
    }
    if (!fixed) {
        // A best sample this close to an end is moved to the margin and marked with state 4, which
        // makes fineClimb() finish on its first turn instead of climbing.
        if (e <= nearEnd_.load() + kLensEndMargin) {
            e = nearEnd_.load() + kLensEndMargin, step_ = 0, searchState_ = 4;
        } else if (e >= farEnd_.load() - kLensEndMargin) {
            e = farEnd_.load() - kLensEndMargin, step_ = 0, searchState_ = 4;
        }
    }
    const int32_t p = position_.load();
    direction_ = p < e ? 1 : 0;
    const int32_t h = std::abs(e - p);
    if (searchState_ == 4) {
        moveBy(h);
        waitStatistic();
        double b = consumed_.value;
        // State 4 gets its own short climb here: up to four fine steps onward, taking one step
        // back as soon as the value falls.
        for (int i = 0; i < 4; ++i) {
            if (!searching(mode_.load())) {
                result_.store(kAfCancelled);
                return false;
            }
            moveBy(fineStep_);
            waitStatistic();
            if (b > consumed_.value) {
                reverse();
                moveBy(fineStep_);
                break;
            }
            b = consumed_.value;
        }
        waitStatistic();
    } else {
        // Stops two fine steps short of the best sample so that the climb can approach the peak:
        // 300 away with a fine step of 20 moves 260. For a distance under two steps, the absolute
        // value keeps the move positive.
        moveBy(std::abs(h - 2 * fineStep_));
        waitStatistic();
    }
    return true;
}

// Chooses the climb's first direction and must run before fineClimb(). reversePending_ of 1 allows
// one turn at an end, while 0 makes the next end final; reversals_ of 2 rules out turns on a
// falling trend.
void AfController::fineStart()
{
    const int32_t p = position_.load();
    if (p <= nearLimit_ || p >= farLimit_) {
        direction_ = p <= nearLimit_ ? 1 : 0;
        reversePending_ = 0;
        reversals_ = 2;
        recordSample();
        return;
    }
    // Probes towards the nearer end: at 700 on a travel of 0 to 1000 it heads for the far end.
    direction_ = std::abs(p - nearEnd_.load()) >= std::abs(farEnd_.load() - p) ? 1 : 0;
    recordSample();
    const double a = consumed_.value;
    // recordSample() has just set step_, possibly to more than a fine step, so the probe's length
    // is set again.
    step_ = fineStep_;
    if (moveBy(step_)) {
        reverse();
        reversePending_ = 0;
        reversals_ = 2;
        recordSample();
        // Cleared after turning, or fineClimb() would take the end just left for a new one and
        // finish at once.
        endReached_ = false;
        return;
    }
    recordSample();
    if (a > consumed_.value)
        reverse();
    reversePending_ = 1;
}

// Each turn first checks for an outcome, then decides on a reversal, then moves, samples and tests
// for a peak. A peak found at the bottom of the loop is therefore reported at the top of the next
// turn, after the lens has moved back to it.
void AfController::fineClimb(int32_t m)
{
    const bool fixed = fixedDistance_.load() && curveSelected_;
    auto byPosition = [this] {
        const int32_t p = position_.load();
        return p <= nearLimit_ ? kAfNearLimit : p >= farLimit_ ? kAfFarLimit : kAfFocused;
    };
    while (running()) {
        if (stalled()) {
            result_.store(kAfFlat);
            return;
        }
        if (mode_.load() != m) {
            result_.store(kAfCancelled);
            return;
        }
        if (searchState_ == 1) {
            result_.store(kAfFocused);
            return;
        }
        if (searchState_ == 3) {
            result_.store(kAfWindowChanged);
            return;
        }
        if (searchState_ == 4 || searchState_ == 5) {
            result_.store(byPosition());
            return;
        }
        const int32_t p = position_.load();
        const bool blocked = fixed ? (direction_ == 1 && p >= farLimit_) || (direction_ == 0 && p <= nearLimit_)
                                   : endReached_;
        // The history and best sample restart so that they describe only the current run. samples_
        // keeps its older entries, which the one-way test below excludes by their direction.
        auto reversal = [this] {
            reverse();
            clearHistory();
            reversePending_ = 1;
            bestValue_ = 0;
            bestIndex_ = 0;
        };
        // The first end met turns the climb around for one last run; the second leaves the
        // decision to verifyPeak().
        if (blocked && reversePending_ != 0) {
            reverse();
            clearHistory();
            reversePending_ = 0;
            bestValue_ = 0;
            bestIndex_ = 0;
            reversals_ = 2;
            endReached_ = false;
        } else if (blocked) {
            verifyPeak();
            if (mode_.load() != m)
                result_.store(kAfCancelled);
            return;
        } else if (history_.size() % 2 == 0) {
            const double previous = climbMean_;
            // Every second sample, the mean of the newest pair is compared with that of the pair
            // before, which damps noise. The first pair after a restart only sets the baseline.
            climbMean_ = (samples_[3].value + samples_[4].value) / 2;
            if (history_.size() < 3) {
                climbCount_ = 0;
            } else {
                const double d = previous - climbMean_;
                if ((previous > climbMean_ || std::abs(d) < 0.1) && reversals_ < 2) {
                    // From a mean of 1000, a drop to 880 turns at once, being over 10 percent; a
                    // drop to 950 needs a second falling or level pair in succession.
                    if (std::abs(d) > 0.1 * previous || ++climbCount_ >= 2) {
                        reversal();
                        climbMean_ = 0;
                        climbCount_ = 0;
                        ++reversals_;
                    }
                } else {
                    climbCount_ = 0;
                }
            }
        }

        moveBy(step_);
        recordSample();

        // The peak: five moves one way with the middle sample on top.
        const Sample& mid = samples_[2];
        const bool oneWay = std::all_of(samples_.begin(), samples_.end(),
                                        [&](const Sample& s) { return s.direction == samples_[0].direction; });
        const bool top = std::all_of(samples_.begin(), samples_.end(), [&](const Sample& s) { return mid.value >= s.value; });
        // The unfilled entries of samples_ have the value 0, so this condition holds the test back
        // until five real samples exist.
        if (oneWay && top && samples_[0].value > 0) {
            int32_t n;
            // If the middle sample is also the best of this run, positions 100 to 140 in tens mean
            // going back 20. Otherwise an earlier sample was better, and the lens returns to
            // bestPosition_ with state 4.
            if (mid.value == bestValue_) {
                n = samples_[4].position - mid.position;
                searchState_ = 1;
            } else {
                n = samples_[4].position - bestPosition_;
                searchState_ = 4;
            }
            step_ = std::abs(n);
            reverse();
            moveBy(step_);
        }
    }
}

// Decides at the end of the last run whether the best sample is a real peak, from the variance of
// the values up to five places either side of it.
void AfController::verifyPeak()
{
    const size_t count = history_.size();
    // Both bounds are one-based and clipped to the history: a best index of 12 among 15 values
    // covers 7 to 15. An empty history leaves n at 0 and counts as flat.
    const size_t from = bestIndex_ > 5 ? bestIndex_ - 5 : 1;
    const size_t to = std::min(count, bestIndex_ + 5);
    double sum = 0, squares = 0;
    size_t n = 0;
    for (size_t i = from; i <= to && i >= 1; ++i) {
        sum += history_[i - 1];
        ++n;
    }
    const double mean = n != 0 ? sum / n : 0;
    for (size_t i = from; i <= to && i >= 1; ++i)
        squares += (history_[i - 1] - mean) * (history_[i - 1] - mean);
    if (n == 0 || squares / n < kFlatVariance) {
        result_.store(kAfFlat);
        return;
    }
    // The lens stands at the end of its run with the best position behind it, so it must turn
    // before moving back.
    reverse();
    moveBy(std::abs(position_.load() - bestPosition_));
    const int32_t p = position_.load();
    result_.store(p <= nearLimit_ ? kAfNearLimit : p >= farLimit_ ? kAfFarLimit : kAfFocused);
}

// Waits for two successive weight changes below kSteadyWeight, giving up after five statistics and
// accepting the last one. Weights of 5000, 5300, 5350 and 5340 reset the count once, then finish.
void AfController::settle()
{
    double w = consumed_.weight;
    int steady = 0;
    for (int i = 0; i < 5; ++i) {
        sleepMs(50);
        if (!waitStatistic()) {
            result_.store(kAfCancelled);
            return;
        }
        if (std::abs(w - consumed_.weight) < kSteadyWeight) {
            if (++steady >= 2)
                break;
        } else {
            steady = 0;
        }
        w = consumed_.weight;
    }
    // These references are what monitor() compares later statistics with, so they are taken only
    // after the wait.
    referenceValue_ = consumed_.value;
    referenceWeight_ = consumed_.weight;
    monitorState_ = 1;
}

// State 1 watches for changes, 2 waits for a steady scene, 4 confirms a loss of focus, 5 waits for
// the window and 6 for the zoom to come to rest. The loop ends when the mode leaves continuous or
// a search is cancelled.
void AfController::monitor()
{
    // Starting at 1 and tested with > 2, these counters trigger on the second deviating statistic
    // in a row.
    int sceneCount = 1, defocusCount = 1;
    int stableCount = 0, defocusSteady = 0, zoomCount = 0;
    uint16_t focal = focalNow_.load();
    auto still = [this] { return mode_.load() == kAfContinuous; };
    auto zoomRecheck = [&] {
        sleepMs(80);
        const uint16_t before = focalNow_.load();
        readFocal();
        zoomCount = focalNow_.load() == before ? zoomCount + 1 : 0;
    };
    while (running() && still() && result_.load() != kAfSearching) {
        const double v0 = consumed_.value, w0 = consumed_.weight;
        sleepMs(100);
        if (!waitStatistic() || !still())
            break;
        readFocal();
        if (!still())
            break;
        readHold();
        if (!still())
            break;
        if (windowState_.load() != 2)
            monitorState_ = 5;
        if (focalNow_.load() != focal) {
            focal = focalNow_.load();
            monitorState_ = 6;
            zoomCount = 0;
            // Starting from 2, state 2 needs two steady statistics after a zoom instead of the
            // usual four.
            stableCount = 2;
            zoomRecheck();
            focal = focalNow_.load();
            continue;
        }
        const double v = consumed_.value, w = consumed_.weight;
        bool searchAgain = false;
        switch (monitorState_) {
        case 1:
            if (std::abs(referenceWeight_ - w) > kSceneWeightChange) {
                if (++sceneCount > 2) {
                    monitorState_ = 2;
                    sceneCount = 1;
                }
            } else {
                sceneCount = 1;
                // Sharpness is judged only while the weight is near its reference, so a new scene
                // is not mistaken for lost focus.
                if (significantChange(v)) {
                    if (++defocusCount > 2) {
                        monitorState_ = 4;
                        defocusCount = 1;
                    }
                } else {
                    defocusCount = 1;
                }
            }
            break;
        case 2:
            if (std::abs(w0 - w) < kSteadyWeight && std::abs(v0 - v) < kSteadyValue) {
                if (stableCount++ >= 3) {
                    stableCount = 0;
                    searchAgain = true;
                }
            } else {
                stableCount = 0;
            }
            break;
        case 4:
            // The fourth steady value decides, and unsteady ones in between do not reset the
            // count. If the sharpness has returned to the reference by then, no search is made.
            if (std::abs(v0 - v) < kSteadyValue && defocusSteady++ >= 3) {
                defocusSteady = 0;
                if (significantChange(v))
                    searchAgain = true;
                else
                    monitorState_ = 1;
            }
            break;
        case 5:
            // Any other nonzero window state keeps waiting; search() sets the state back to 2.
            if (windowState_.load() == 0)
                searchAgain = true;
            break;
        case 6:
            stableCount = 2;
            if (zoomCount >= 3) {
                monitorState_ = 2;
                zoomCount = 0;
            } else {
                zoomRecheck();
                focal = focalNow_.load();
            }
            break;
        default:
            break;
        }
        if (searchAgain) {
            search();
            if (result_.load() == kAfCancelled)
                break;
            sceneCount = defocusCount = 1;
            focal = focalNow_.load();
        }
    }
}

}  // namespace pharnox
