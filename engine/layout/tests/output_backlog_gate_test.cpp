// OutputBacklogGate over scripted sink queues: steps of (queued count, time, expected answer),
// with composing (re)started at time 0 and where a step says so.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/layout/OutputBacklogGate.h"

namespace layout_test {
namespace {

using zerivo::nerbo::OutputBacklogGate;

// The scripts are written in terms of the gate's own limits, so they follow when a limit changes.
// They do rely on kStart being longer than kStall: the restart script expects waiting to go on
// kStall after the restart.
constexpr int32_t kPaced = OutputBacklogGate::kPaced;
constexpr int32_t kFull = OutputBacklogGate::kFull;
constexpr int64_t kStall = OutputBacklogGate::kStallUs;
constexpr int64_t kStart = OutputBacklogGate::kStartUs;

// kAsk checks an answer, kNote reports the count after a hand-over, and kRestart uses only the
// time.
struct Step {
    enum Kind { kAsk, kNote, kRestart } kind;
    int32_t queued;
    int64_t nowUs;
    bool waits;  // for kAsk
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

TEST(OutputBacklogGateTest, FollowsTheSinksQueue) {
    // A take is seen as a count lower than the last one reported. In the hand-over script, Note
    // reports 5 and the next ask sees 4, so a frame was taken; without that Note the gate would
    // compare 4 with the earlier 4 and miss it. Times sit right at the limits: after a take at
    // 1000 us, 1000 + kStall - 1 still waits and 1000 + kStall does not.
    const Script scripts[] = {
        {"a short queue never waits, even before the sink takes anything",
         {{Step::kAsk, 0, 0, false}, {Step::kAsk, kPaced - 1, 10 * kStall, false}}},
        {"a starting sink is waited for at the paced count up to the start time, then as stalled",
         {{Step::kAsk, kPaced, 0, true},
          {Step::kAsk, kPaced, kStart - 1, true},
          {Step::kAsk, kPaced, kStart, false},
          {Step::kAsk, kFull, kStart + 1, true}}},
        {"a busy sink keeps the queue at the paced count",
         {{Step::kAsk, kPaced, 0, true},
          {Step::kAsk, kPaced - 1, 1000, false},  // one taken: compose
          {Step::kNote, kPaced, 5000, false},     // handed over
          {Step::kAsk, kPaced, 6000, true},
          {Step::kAsk, kPaced, 1000 + kStall - 1, true}}},
        {"a frame taken between the hand-over and the next look counts",
         {{Step::kAsk, kPaced, 0, true},
          {Step::kAsk, kPaced - 1, 1000, false},
          {Step::kNote, kPaced, 2000, false},
          {Step::kAsk, kPaced, 1000 + kStall - 1, true},  // the take at 1000 us is recent
          {Step::kNote, kPaced + 1, 1000 + kStall, false},
          {Step::kAsk, kPaced, 1000 + kStall + 10, true}}},  // 5 -> 4: taken
        {"a stalled sink lets the queue fill up to the full count, which always waits",
         {{Step::kAsk, kPaced, 0, true},
          {Step::kAsk, kPaced - 1, 1000, false},
          {Step::kAsk, kPaced, 1000 + kStall, false},
          {Step::kAsk, kFull - 1, 2000 + kStall, false},
          {Step::kAsk, kFull, 3000 + kStall, true},
          {Step::kAsk, kFull + 3, 100 * kStall, true}}},
        {"a full queue waits even while the sink takes frames",
         {{Step::kAsk, kFull + 1, 0, true}, {Step::kAsk, kFull, 10, true}}},
        {"after a restart the sink is starting again",
         {{Step::kAsk, kPaced, 0, true},
          {Step::kAsk, kPaced - 1, 1000, false},
          {Step::kAsk, kPaced, 1000 + kStall, false},
          {Step::kRestart, 0, 10 * kStall, false},
          {Step::kAsk, kPaced, 10 * kStall + kStall, true},
          {Step::kAsk, kPaced - 1, 10 * kStall + kStall + 1, false}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        OutputBacklogGate gate;
        // Starts the start-up period at time 0, which the scripts' times count from.
        gate.Restart(0);
        for (size_t i = 0; i < script.steps.size(); ++i) {
            const Step& step = script.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.kind == Step::kRestart) {
                // Forgets the stall seen before, so the paced count is waited for again.
                gate.Restart(step.nowUs);
            } else if (step.kind == Step::kNote) {
                // Gives no answer to check; its effect shows in the asks that follow.
                gate.Note(step.queued, step.nowUs);
            } else {
                EXPECT_EQ(gate.ShouldWait(step.queued, step.nowUs), step.waits);
            }
        }
    }
}

}  // namespace
}  // namespace layout_test
