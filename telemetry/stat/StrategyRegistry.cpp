/*
 * Maps ids to strategies so that a send result can be routed by number instead of by pointer. Find
 * serves living strategies, while SetLeaving and OnLeavingResult meet in either order: whichever
 * comes second runs the leaving function. Functions are called after mutex_ is released, so they
 * may call back into the registry.
 */
#include "telemetry/stat/StrategyRegistry.h"

#include <cstdint>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_stat {

StrategyRegistry& StrategyRegistry::Instance() {
    // Never destroyed: producer threads may report a late result while the process exits.
    static ::platform::NoDestructor<StrategyRegistry> instance;
    return instance.get();
}

uint64_t StrategyRegistry::Register(const std::shared_ptr<StatStrategy>& strategy) {
    platform::MutexLock lock(mutex_);
    const uint64_t id = next_id_++;
    // Held weakly, so registration does not keep a strategy alive.
    strategies_[id] = strategy;
    return id;
}

void StrategyRegistry::Unregister(uint64_t id) {
    platform::MutexLock lock(mutex_);
    // leaving_ is not touched here: a function set before this call must still be there for a
    // result that comes after it.
    strategies_.erase(id);
    early_results_.erase(id);
}

void StrategyRegistry::SetLeaving(uint64_t id, LeavingResult onResult) {
    bool delivered = false;
    {
        platform::MutexLock lock(mutex_);
        auto early = early_results_.find(id);
        if (early == early_results_.end()) {
            leaving_[id] = std::move(onResult);
            return;
        }
        // The result came first; it is taken out and handed over below without being stored.
        delivered = early->second;
        early_results_.erase(early);
    }
    onResult(delivered);
}

void StrategyRegistry::OnLeavingResult(uint64_t id, bool delivered) {
    LeavingResult onResult;
    {
        platform::MutexLock lock(mutex_);
        auto it = leaving_.find(id);
        if (it == leaving_.end()) {
            // Still registered: its destructor runs and may yet set the leaving function.
            if (strategies_.count(id) != 0) early_results_[id] = delivered;
            // With the id already unregistered and no function set, the result is dropped.
            return;
        }
        // Moved out and erased under the lock, so a second result for the id cannot run the
        // function again.
        onResult = std::move(it->second);
        leaving_.erase(it);
    }
    onResult(delivered);
}

std::shared_ptr<StatStrategy> StrategyRegistry::Find(uint64_t id) {
    platform::MutexLock lock(mutex_);
    auto it = strategies_.find(id);
    // lock() gives null once the last strong reference is gone, even if the entry has not been
    // erased yet.
    return it == strategies_.end() ? nullptr : it->second.lock();
}

void* StrategyRegistry::ToUserParam(uint64_t id) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

uint64_t StrategyRegistry::FromUserParam(void* userParam) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(userParam));
}

}  // namespace umb_stat
