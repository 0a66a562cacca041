/*
 * Keeps a process-wide registry of two maps: one finds the mutex shared by the locks of a name,
 * the other counts the objects that hold the name. TryLock enters an object in that count once,
 * however often it is called, and the destructor takes it out. Where both are needed, the name's
 * mutex is locked before holders_mutex.
 */
#include "engine/base/NamedLock.h"

#include <map>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace avbase::util {
namespace {

struct Registry {
    platform::Mutex registry_mutex;
    std::map<std::string, std::weak_ptr<std::mutex>> mutexes GUARDED_BY(registry_mutex);
    platform::Mutex holders_mutex;
    std::map<std::string, uint64_t> holders GUARDED_BY(holders_mutex);
};

Registry& TheRegistry() {
    static ::platform::NoDestructor<Registry>
        registry;  // never destroyed: locks may outlive static exit
    return *registry;
}

}  // namespace

NamedLock::NamedLock(std::string name, uint32_t mode) : name_(std::move(name)), mode_(mode) {
    Registry& r = TheRegistry();
    platform::MutexLock lock(r.registry_mutex);
    auto& slot = r.mutexes[name_];
    // An expired entry gives an empty pointer just as a new name does, and gets a fresh mutex.
    // registry_mutex keeps two constructors from each making one for the same name.
    name_mutex_ = slot.lock();
    if (!name_mutex_) {
        name_mutex_ = std::make_shared<std::mutex>();
        slot = name_mutex_;
    }
}

NamedLock::~NamedLock() {
    Registry& r = TheRegistry();
    {
        std::lock_guard name_lock(*name_mutex_);
        if (hold_count_ != 0) {
            platform::MutexLock lock(r.holders_mutex);
            auto it = r.holders.find(name_);
            if (it != r.holders.end() && --it->second == 0) r.holders.erase(it);
            hold_count_ = 0;
        }
    }
    // The guard above has ended by now: dropping the last reference destroys the mutex, which must
    // not be locked then.
    name_mutex_.reset();
}

bool NamedLock::TryLock(bool* held_elsewhere) {
    Registry& r = TheRegistry();
    std::lock_guard name_lock(*name_mutex_);
    if (hold_count_ != 0) {
        ++hold_count_;
        return true;
    }
    platform::MutexLock lock(r.holders_mutex);
    // Only exclusive locks look at the count: with two shared holders it is 2 and an exclusive
    // lock is refused, while a third shared one raises it to 3.
    if (mode_ != 0) {
        auto it = r.holders.find(name_);
        if (it != r.holders.end() && it->second > 0) {
            if (held_elsewhere) *held_elsewhere = true;
            return false;
        }
    }
    ++r.holders[name_];
    hold_count_ = 1;
    return true;
}

}  // namespace avbase::util
