#include "engine/layout/OutputBacklogGate.h"

namespace zerivo::nerbo {

void OutputBacklogGate::Restart() {
    noted_ = 0;
    taken_ = false;
}

void OutputBacklogGate::Note(int32_t queued, int64_t nowUs) {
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
    return !taken_ || nowUs - takenAtUs_ < kStallUs;
}

}  // namespace zerivo::nerbo
