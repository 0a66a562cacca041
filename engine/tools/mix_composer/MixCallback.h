#pragma once
// MixCallback: what a running mix tells its caller. progress(time) carries the written media time
// in microseconds while the mix runs (never while paused, never after the end); exactly one of
// complete() (the file is whole at the output path) and error(code) (the mix ended without a file)
// ends a mix that was not cancelled; a cancelled mix calls neither.
// Ownership: StartMix takes the object over and destroys it after the last call.
// Thread contract: calls arrive on the mix service's queue thread, one at a time.

#include <cstdint>

namespace zerivo::nerbo {

class MixCallback {
  public:
    virtual ~MixCallback() = default;
    virtual void progress(int64_t playedTimeUs) = 0;
    virtual void complete() = 0;
    virtual void error(int32_t code) = 0;
};

}  // namespace zerivo::nerbo
