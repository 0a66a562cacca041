#pragma once
// The process-wide registry through which the log producer's send results reach their strategy.
// Each strategy gets a unique id at registration (never reused in the process) and leaves the
// registry when it is destroyed, so a late result of a dead strategy finds nothing, even when a
// new strategy lives at the same address. Thread-safe; lookups return a strong reference taken
// under the registry's lock, and the caller runs the handler after the lock is released.
// A strategy that leaves with a batch still in flight sets, before it unregisters, what the
// batch's final result (delivered or dropped) does once it is gone; a final result that arrives
// while it is being destroyed, before that, is kept for it until it unregisters.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Mutex.h"
#include "platform/NoDestructor.h"

namespace umb_stat {

class StatStrategy;

class StrategyRegistry {
  public:
    static StrategyRegistry& Instance();

    uint64_t Register(const std::shared_ptr<StatStrategy>& strategy);
    void Unregister(uint64_t id);
    std::shared_ptr<StatStrategy> Find(uint64_t id);

    // Called once, on the producer's thread (or at once when the result came already).
    using LeavingResult = std::function<void(bool delivered)>;
    void SetLeaving(uint64_t id, LeavingResult onResult);
    // A final result (delivered or dropped) that found no living strategy.
    void OnLeavingResult(uint64_t id, bool delivered);

    // The producer's user parameter that carries an id, and back.
    static void* ToUserParam(uint64_t id);
    static uint64_t FromUserParam(void* userParam);

  private:
    friend class ::platform::NoDestructor<StrategyRegistry>;
    StrategyRegistry() = default;

    platform::Mutex mutex_;
    uint64_t next_id_ GUARDED_BY(mutex_) = 1;
    std::map<uint64_t, std::weak_ptr<StatStrategy>> strategies_ GUARDED_BY(mutex_);
    std::map<uint64_t, LeavingResult> leaving_ GUARDED_BY(mutex_);
    // Final results of strategies being destroyed that have not set their leaving function yet.
    std::map<uint64_t, bool> early_results_ GUARDED_BY(mutex_);
};

}  // namespace umb_stat
