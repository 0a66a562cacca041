/*
 * Detects frames leaving the sink from drops in the queued count, then holds the time since the
 * last drop, or since the restart if there was none, against a limit. Restart comes before the
 * first ShouldWait.
 */
#include "engine/layout/OutputBacklogGate.h"

namespace zerivo::nerbo {

void OutputBacklogGate::Restart(int64_t nowUs) {
    noted_ = 0;
    taken_ = false;
    startedAtUs_ = nowUs;
}

void OutputBacklogGate::Note(int32_t queued, int64_t nowUs) {
    // A hand-over that is not noted can hide a taken frame: 4 noted, one added and one taken reads
    // as 4 again.
    if (queued < noted_) {
        taken_ = true;
        takenAtUs_ = nowUs;
    }
    noted_ = queued;
}

bool OutputBacklogGate::ShouldWait(int32_t queued, int64_t nowUs) {
    Note(queued, nowUs);
    if (queued >= kFull) return true;
    if (queued < kPaced) return false;
    return taken_ ? nowUs - takenAtUs_ < kStallUs : nowUs - startedAtUs_ < kStartUs;
}

}  // namespace zerivo::nerbo
