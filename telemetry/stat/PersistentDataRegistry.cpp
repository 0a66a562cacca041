/*
 * Counts the users of each record pair under one mutex, held for the whole of each call, so no
 * thread can pick up a pair that is half removed. An Acquire with a business type needs one
 * Release with the same two strings, which are the key that finds the entry again.
 */
#include "telemetry/stat/PersistentDataRegistry.h"

#include "engine/core/async/TaskLooper.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_stat {

PersistentDataRegistry& PersistentDataRegistry::Instance() {
    static platform::NoDestructor<PersistentDataRegistry> registry;
    return *registry;
}

void PersistentDataRegistry::Acquire(const std::string& businessType, const std::string& cacheDir,
                                     std::shared_ptr<ImmutableData>* immutable,
                                     std::shared_ptr<MutableData>* mutable_data) {
    PersistentDataRegistry& self = Instance();
    platform::MutexLock lock(self.mutex_);
    if (businessType.empty()) return;
    auto key = std::make_pair(businessType, cacheDir);
    auto it = self.entries_.find(key);
    if (it == self.entries_.end()) {
        Entry entry;
        // Counts up and is not handed back by Release, so cancelling an old pair's task group does
        // not touch a newer pair made for the same key.
        entry.number = self.next_number_++;
        entry.immutable = std::make_shared<ImmutableData>(businessType, cacheDir, entry.number);
        entry.mutable_data = std::make_shared<MutableData>(businessType, cacheDir, entry.number);
        it = self.entries_.emplace(std::move(key), std::move(entry)).first;
    }
    // The user counts even when both out pointers are null, so a Release is still due.
    ++it->second.users;
    if (immutable) *immutable = it->second.immutable;
    if (mutable_data) *mutable_data = it->second.mutable_data;
}

void PersistentDataRegistry::Release(const std::string& businessType, const std::string& cacheDir) {
    PersistentDataRegistry& self = Instance();
    platform::MutexLock lock(self.mutex_);
    if (businessType.empty()) return;
    auto it = self.entries_.find(std::make_pair(businessType, cacheDir));
    if (it == self.entries_.end()) return;
    // Compares the count before the decrement: 2 leaves 1 and returns, 1 leaves 0 and goes on to
    // the removal.
    if (it->second.users-- > 1) return;
    // Cancelled first, so that no save of the pair runs while the records go.
    avbase::async_task::CancelTask("BaseStat-IO-" + std::to_string(it->second.number), 5000);
    // Drops the registry's handles only; a record lives on while a caller still holds one.
    it->second.immutable.reset();
    it->second.mutable_data.reset();
    self.entries_.erase(it);
}

int32_t PersistentDataRegistry::UserCount(const std::string& businessType,
                                          const std::string& cacheDir) {
    PersistentDataRegistry& self = Instance();
    platform::MutexLock lock(self.mutex_);
    auto it = self.entries_.find(std::make_pair(businessType, cacheDir));
    return it == self.entries_.end() ? 0 : it->second.users;
}

}  // namespace umb_stat
