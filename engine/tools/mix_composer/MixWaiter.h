#pragma once
// MixWaiter: for callers that block until a mix ends. NewCallback() makes the callback to hand to
// mix_composer_start (which takes it over): it passes progress to an optional function (on the
// mix service's thread) and ends the wait with 0 on complete() or with the code of error(code).
// Wait() blocks until then and answers that value. A cancelled mix calls neither, so a caller
// that cancels does not wait. The waiter outlives the mix; Wait from any thread but the mix's.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/tools/mix_composer/MixCallback.h"

namespace zerivo::nerbo {

class MixWaiter {
  public:
    explicit MixWaiter(std::function<void(int64_t)> onProgress = {})
        : on_progress_(std::move(onProgress)) {}
    MixWaiter(const MixWaiter&) = delete;
    MixWaiter& operator=(const MixWaiter&) = delete;

    // A new callback bound to this waiter, owned by whoever it is handed to.
    MixCallback* NewCallback();
    int32_t Wait();

  private:
    class Callback;
    void End(int32_t code);

    const std::function<void(int64_t)> on_progress_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool ended_ = false;
    int32_t code_ = 0;
};

}  // namespace zerivo::nerbo
