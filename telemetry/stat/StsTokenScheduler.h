#pragma once
// Where a token manager's tasks run and what time it is for its back-off. The default posts to the
// shared default executor and reads the steady clock; tests hand in a stepped one that runs tasks
// only when told, so a back-off of minutes takes no wall time.
//
// Thread contract: Post and NowMs may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/async/TaskTag.h"

namespace umb_stat {

class StsTokenScheduler {
  public:
    virtual ~StsTokenScheduler() = default;
    // Runs body after delayMs (0: as soon as possible); the tag's group serves cancellation.
    virtual void Post(std::function<void()> body, int64_t delayMs,
                      const avbase::async_task::TaskTag& tag) = 0;
    // Monotonic milliseconds.
    virtual int64_t NowMs() = 0;

    // The default executor and the steady clock; shared by every manager.
    static std::shared_ptr<StsTokenScheduler> Default();
};

}  // namespace umb_stat
