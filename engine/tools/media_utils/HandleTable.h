#pragma once
// HandleTable: the live objects of one kind by 64-bit handle, for the flat function interfaces.
// Handles count up from 1 and are never reused, so 0, a handle never handed out and a released
// one all find nothing. Find hands out a shared reference: an object released meanwhile lives
// until that caller drops it.
// Thread contract: every operation takes the table's mutex; any thread.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace zerivo::nerbo {

template <typename T>
class HandleTable {
  public:
    int64_t Add(std::shared_ptr<T> object) {
        platform::MutexLock lock(mutex_);
        const int64_t handle = next_++;
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    std::shared_ptr<T> Find(int64_t handle) {
        platform::MutexLock lock(mutex_);
        const auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Take(int64_t handle) {
        platform::MutexLock lock(mutex_);
        const auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

    // The process-wide table of T; never destroyed, so handles still live at exit are not torn
    // down during static destruction.
    static HandleTable& Instance() {
        static platform::NoDestructor<HandleTable> table;
        return *table;
    }

  private:
    platform::Mutex mutex_;
    std::unordered_map<int64_t, std::shared_ptr<T>> objects_ GUARDED_BY(mutex_);
    int64_t next_ GUARDED_BY(mutex_) = 1;
};

}  // namespace zerivo::nerbo
