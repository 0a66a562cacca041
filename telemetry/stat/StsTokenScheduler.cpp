/*
 * Sends the managers' tasks to the shared executor, at once or delayed, and reads a clock that
 * wall-clock changes do not move, so they neither stretch nor cut a back-off.
 */
#include "telemetry/stat/StsTokenScheduler.h"

#include <chrono>
#include <utility>

#include "engine/core/async/TaskLooper.h"

namespace umb_stat {
namespace {

class ExecutorScheduler final : public StsTokenScheduler {
  public:
    void Post(std::function<void()> body, int64_t delayMs,
              const avbase::async_task::TaskTag& tag) override {
        if (delayMs <= 0) {
            avbase::async_task::PostTask(std::move(body), tag);
        } else {
            avbase::async_task::PostDelayedTask(std::move(body), delayMs, tag);
        }
    }
    int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

// Allocated once and deliberately not freed, so tasks still running at process exit do not find it
// destroyed.
std::shared_ptr<StsTokenScheduler> StsTokenScheduler::Default() {
    static const auto* scheduler =
        new std::shared_ptr<StsTokenScheduler>(std::make_shared<ExecutorScheduler>());
    return *scheduler;
}

}  // namespace umb_stat
