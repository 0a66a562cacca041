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
    strategies_[id] = strategy;
    return id;
}

void StrategyRegistry::Unregister(uint64_t id) {
    platform::MutexLock lock(mutex_);
    strategies_.erase(id);
}

std::shared_ptr<StatStrategy> StrategyRegistry::Find(uint64_t id) {
    platform::MutexLock lock(mutex_);
    auto it = strategies_.find(id);
    return it == strategies_.end() ? nullptr : it->second.lock();
}

void* StrategyRegistry::ToUserParam(uint64_t id) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

uint64_t StrategyRegistry::FromUserParam(void* userParam) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(userParam));
}

}  // namespace umb_stat
