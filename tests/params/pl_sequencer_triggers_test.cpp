// The camera's own lists kept by the parameter object (sequencer steps,
// motor positions, timed triggers) and the self-trigger record: index and
// range checks, what is kept when the camera refuses, and what is sent.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "params/settings_fixture.h"

namespace pharnox {
namespace {

using test::bitOf;

class SequencerTest : public test::SettingsTest {};

// Step 0 is the main exposure: the step setters never index before their
// lists, and a step beyond the count is refused as well.
TEST_F(SequencerTest, StepsAreCheckedKeptAndSent)
{
    make();
    EXPECT_EQ(pl_->SetSequencerNumber(0), E_INVALIDARG);
    EXPECT_EQ(pl_->SetSequencerNumber(4), S_OK);
    EXPECT_EQ(cam_->values("SeqNumber"), std::vector<uint32_t>({4}));
    EXPECT_EQ(pl_->sequencerTimes_.size(), 3u);
    EXPECT_EQ(pl_->sequencerGains_.size(), 3u);

    for (const uint32_t step : {0u, 4u}) {
        EXPECT_EQ(pl_->SetSequencerExpotime(step, 1000), E_INVALIDARG) << step;
        EXPECT_EQ(pl_->SetSequencerExpogain(step, 200), E_INVALIDARG) << step;
    }
    // Not ready: kept, sent with the next start.
    EXPECT_EQ(pl_->SetSequencerExpotime(1, 1000), S_OK);
    EXPECT_EQ(cam_->values("SeqTime"), std::vector<uint32_t>{});

    ready();
    EXPECT_EQ(pl_->SetSequencerExpotime(3, 3000), S_OK);
    EXPECT_EQ(pl_->SetSequencerExpogain(2, 300), S_OK);
    EXPECT_EQ(cam_->names(), std::vector<std::string>({"SeqTime", "SeqGain"}));
    EXPECT_EQ(pl_->sequencerTimes_, std::vector<uint32_t>({1000, 0, 3000}));
    EXPECT_EQ(pl_->sequencerGains_, std::vector<uint16_t>({0, 300, 0}));

    // A refused step keeps the old value.
    cam_->failNext = "SeqGain";
    EXPECT_EQ(pl_->SetSequencerExpogain(2, 400), E_FAIL);
    EXPECT_EQ(pl_->sequencerGains_[1], 300);
}

// On precise-rate models the steps wait for a rate; a rate change sends
// every kept step again, step 1 on.
TEST_F(SequencerTest, PreciseRateModelsSendStepsWithTheRate)
{
    make(bitOf(38), bitOf(11));
    EXPECT_EQ(pl_->SetSequencerNumber(3), S_OK);
    ready();
    EXPECT_EQ(pl_->SetSequencerExpotime(1, 1500), S_OK);
    EXPECT_EQ(cam_->values("SeqTime"), std::vector<uint32_t>{});
    EXPECT_EQ(pl_->sequencerTimes_[0], 1500u);

    EXPECT_EQ(pl_->SetPrecise(50), S_OK);
    EXPECT_EQ(cam_->values("SeqTime"), std::vector<uint32_t>({1, 2}));
}

TEST_F(SequencerTest, MotorListsFollowTheCamera)
{
    make();
    cam_->failNext = "MotorNumber";
    EXPECT_EQ(pl_->SetMotorNumber(2), E_FAIL);
    EXPECT_TRUE(pl_->motorPositions_.empty());
    EXPECT_EQ(pl_->SetMotorNumber(2), S_OK);
    EXPECT_EQ(pl_->SetMotorPos(2, 10), E_INVALIDARG);  // index equal to the count
    EXPECT_EQ(pl_->SetMotorPos(1, 10), S_OK);
    cam_->failNext = "MotorPos";
    EXPECT_EQ(pl_->SetMotorPos(1, 20), E_FAIL);
    EXPECT_EQ(pl_->motorPositions_, std::vector<uint32_t>({0, 10}));
}

// Entries are UTC nanoseconds; the camera takes them broken down with the
// year counted from 2000.
TEST_F(SequencerTest, TimedTriggersGoOutAsCalendarTimes)
{
    make();
    EXPECT_EQ(pl_->SetTimedTriggerNum(2), S_OK);
    EXPECT_EQ(pl_->SetTimedTriggerHigh(2, 1), E_INVALIDARG);

    // 2024-05-31T12:34:56.789012345Z: the low half as the option writes it.
    pl_->timedTriggerTimes_[1] = 839040889u;
    EXPECT_EQ(pl_->SetTimedTriggerHigh(1, 399807211u), S_OK);
    EXPECT_EQ(pl_->timedTriggerTimes_[1], 1717158896789012345ull);
    EXPECT_EQ(cam_->lastTimedTrigger, (std::array<uint16_t, 9>{24, 5, 31, 12, 34, 56, 789, 12, 345}));

    EXPECT_EQ(pl_->SetTimedTriggerHigh(0, 0), S_OK);
    EXPECT_EQ(cam_->lastTimedTrigger, (std::array<uint16_t, 9>{}));

    // 1999-12-31T23:59:59Z has no year the camera can hold.
    pl_->timedTriggerTimes_[0] = 380122624u;
    EXPECT_EQ(pl_->SetTimedTriggerHigh(0, 220417231u), E_INVALIDARG);
    EXPECT_EQ(pl_->timedTriggerTimes_[0], 380122624u);
    EXPECT_EQ(cam_->values("Timed"), std::vector<uint32_t>({1, 0}));
}

SelfTriggerParams selfTrigger(uint32_t x, uint32_t width, uint32_t expo, uint16_t gain, uint16_t count)
{
    const SelfTriggerFields f{x, 0, width, 48, {10, 20}, expo, gain, {count, 5}};
    // The values only: the record's padding stays zero, so equal values make
    // equal records.
    SelfTriggerParams p{};
    std::memcpy(&p, &f, offsetof(SelfTriggerFields, count) + sizeof f.count);
    return p;
}

// The window must fit the 64 x 48 frame, exposure and gain their ranges,
// both counts 1..1000; the record sent last answers 1.
TEST_F(SequencerTest, SelfTriggerRecordIsCheckedThenSentOnce)
{
    make();
    const struct {
        SelfTriggerParams p;
        HRESULT want;
    } cases[] = {
        {selfTrigger(0, 64, 20000, 100, 1), S_OK},
        {selfTrigger(0, 64, 20000, 100, 1), S_FALSE},
        {selfTrigger(8, 64, 20000, 100, 1000), E_INVALIDARG},          // past the right edge
        {selfTrigger(0xFFFFFFF0u, 32, 20000, 100, 1), E_INVALIDARG},    // wraps in 32 bits
        {selfTrigger(0, 64, 99, 100, 1), E_INVALIDARG},                 // below the exposure minimum
        {selfTrigger(0, 64, 20000, 5001, 1), E_INVALIDARG},             // above the gain maximum
        {selfTrigger(0, 64, 20000, 100, 0), E_INVALIDARG},
        {selfTrigger(0, 64, 20000, 100, 1001), E_INVALIDARG},
        {selfTrigger(0, 32, 20000, 100, 1000), S_OK},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(pl_->SetSelfTrigger(cases[i].p), cases[i].want) << i;
    EXPECT_EQ(cam_->values("SelfTrigger").size(), 2u);
}

}  // namespace
}  // namespace pharnox
