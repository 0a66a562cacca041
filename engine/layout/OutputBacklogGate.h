#pragma once
// OutputBacklogGate: whether an exporting composer makes its next frame now or waits for its sink
// (a queue that takes frames one at a time, such as an encoder) to take some first.
// - At kFull queued frames it always waits. An encoder counts its load at a frame without that
//   frame's own task, so kFull tasks give a load of 16, above its pause threshold: an encoder
//   that falls behind still reports its full queue.
// - From kPaced queued frames on it waits while the sink keeps taking frames: a busy sink sets
//   the pace and only a few frames wait for it, instead of a queue filled to kFull that makes the
//   export no faster. A sink that has taken frames since composing (re)started but none for
//   kStallUs counts as stalled, and composing goes on up to kFull. Until its first frame is taken
//   the sink is still starting (an encoder opens its codec with its first frame) and is waited for
//   up to kStartUs. A slow sink is not a stalled one: a 1080p encoder on a busy machine takes a
//   frame only every few hundred milliseconds, and a queue filled for it holds sixteen pictures
//   (50 MB) for no speed; kStallUs is well above such gaps.
// A frame counts as taken when the queued count is below the one last noted.
// Thread contract: none (the render plugin's thread).

#include <cstdint>

namespace zerivo::nerbo {

class OutputBacklogGate {
  public:
    static constexpr int32_t kPaced = 4;
    static constexpr int32_t kFull = 17;
    static constexpr int64_t kStallUs = 1'000'000;
    // Above kStallUs: a sink that was taking frames before a restart is waited for as starting.
    static constexpr int64_t kStartUs = 2'000'000;

    // Composing starts or starts again at `nowUs`: no frame has been seen taken since.
    void Restart(int64_t nowUs);
    // Notes the sink's queued count at `nowUs` (after a frame was handed over, for instance).
    void Note(int32_t queued, int64_t nowUs);
    // Notes the count and answers whether the next frame waits.
    bool ShouldWait(int32_t queued, int64_t nowUs);

  private:
    int32_t noted_ = 0;
    bool taken_ = false;
    int64_t takenAtUs_ = 0;
    int64_t startedAtUs_ = 0;
};

}  // namespace zerivo::nerbo
