#include "engine/base/NamedLock.h"

#include <map>

namespace avbase::util {
namespace {

struct Registry {
    std::mutex registry_mutex;
    std::map<std::string, std::weak_ptr<std::mutex>> mutexes;  // guarded by registry_mutex
    std::mutex holders_mutex;
    std::map<std::string, uint64_t> holders;                    // guarded by holders_mutex
};

Registry& TheRegistry() {
    static auto* registry = new Registry();  // never destroyed: locks may outlive static exit
    return *registry;
}

}  // namespace

NamedLock::NamedLock(std::string name, uint32_t mode) : name_(std::move(name)), mode_(mode) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.registry_mutex);
    auto& slot = r.mutexes[name_];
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
            std::lock_guard lock(r.holders_mutex);
            auto it = r.holders.find(name_);
            if (it != r.holders.end() && --it->second == 0) r.holders.erase(it);
            hold_count_ = 0;
        }
    }
    name_mutex_.reset();
}

bool NamedLock::TryLock(bool* held_elsewhere) {
    Registry& r = TheRegistry();
    std::lock_guard name_lock(*name_mutex_);
    if (hold_count_ != 0) {
        ++hold_count_;
        return true;
    }
    std::lock_guard lock(r.holders_mutex);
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
