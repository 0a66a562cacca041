/*
 * Hands out shared worker threads by counting users per thread. Acquire raises a slot's count and
 * returns a Lease; dropping or resetting the Lease lowers it through Release. The mutex guards the
 * slots and the naming counter, while threads are stopped only after their slots have left the
 * list and the mutex is released.
 */
#include "engine/media/decode/pool/TrackThreadGroup.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "engine/core/task/TaskBaseFixedThread.h"
#include "engine/media/decode/pool/PoolLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

TrackThreadGroup::Lease::~Lease() {
    Reset();
}

TrackThreadGroup::Lease::Lease(Lease&& other) noexcept
    : group_(std::move(other.group_)), thread_(std::move(other.thread_)) {
    other.thread_.reset();
}

TrackThreadGroup::Lease& TrackThreadGroup::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // Gives back the place held so far before taking the other; the self check above keeps a
        // lease from dropping its own place.
        Reset();
        group_ = std::move(other.group_);
        thread_ = std::move(other.thread_);
        other.thread_.reset();
    }
    return *this;
}

void TrackThreadGroup::Lease::Reset() {
    if (!thread_) return;
    // Release finds the slot by thread address, so thread_ is cleared only afterwards. If the
    // group is already gone there is no count to lower. A second Reset returns early.
    if (std::shared_ptr<TrackThreadGroup> group = group_.lock()) group->Release(thread_.get());
    thread_.reset();
    group_.reset();
}

std::shared_ptr<TrackThreadGroup> TrackThreadGroup::Create(std::string name, size_t max_threads) {
    // Shared ownership matters: Acquire uses weak_from_this, which would be empty for a group not
    // held by a shared pointer, and leases could not give their places back.
    return std::make_shared<TrackThreadGroup>(std::move(name), max_threads);
}

TrackThreadGroup::TrackThreadGroup(std::string name, size_t max_threads)
    : name_(std::move(name)), max_threads_(std::max<size_t>(max_threads, 1)) {}

TrackThreadGroup::~TrackThreadGroup() {
    std::vector<Slot> slots;
    {
        platform::MutexLock lock(mutex_);
        slots.swap(slots_);
    }
    // Stops threads even while leases still hold them; such a lease keeps the thread object alive,
    // not running.
    for (Slot& slot : slots) slot.thread->Stop();
}

TrackThreadGroup::Lease TrackThreadGroup::Acquire() {
    Lease lease;
    platform::MutexLock lock(mutex_);
    auto least = std::min_element(slots_.begin(), slots_.end(),
                                  [](const Slot& a, const Slot& b) { return a.users < b.users; });
    // With a maximum of 2, the first two leases start a thread each, the third shares the first
    // thread and the fourth the second, since min_element picks the earliest of equals.
    if ((least == slots_.end() || least->users > 0) && slots_.size() < max_threads_) {
        try {
            Slot slot;
            // Numbered by threads started so far, not by slots, so a thread started after StopIdle
            // does not reuse an earlier name.
            slot.thread = std::make_shared<avbase::TaskBaseFixedThread>(name_ + "_" +
                                                                        std::to_string(started_));
            ++started_;
            slots_.push_back(std::move(slot));
            // push_back may have moved the slots, so the old iterator cannot be kept.
            least = slots_.end() - 1;
        } catch (const std::system_error& e) {
            POOL_LOGE(kMediaPoolTag, "track thread %s_%zu cannot start: %s", name_.c_str(),
                      started_, e.what());
        } catch (const std::bad_alloc&) {
            POOL_LOGE(kMediaPoolTag, "track thread %s_%zu cannot start: out of memory",
                      name_.c_str(), started_);
        }
    }
    if (least == slots_.end()) return lease;
    ++least->users;
    lease.group_ = weak_from_this();
    lease.thread_ = least->thread;
    return lease;
}

void TrackThreadGroup::Release(const avbase::TaskBaseThread* thread) {
    platform::MutexLock lock(mutex_);
    for (Slot& slot : slots_) {
        // The count check keeps the unsigned value from wrapping below 0; an unknown thread is
        // ignored.
        if (slot.thread.get() == thread && slot.users > 0) {
            --slot.users;
            return;
        }
    }
}

void TrackThreadGroup::StopIdle() {
    std::vector<Slot> idle;
    {
        platform::MutexLock lock(mutex_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            if (it->users == 0) {
                // Once moved out under the lock, the thread cannot be leased by a concurrent
                // Acquire before it is stopped below.
                idle.push_back(std::move(*it));
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Slot& slot : idle) slot.thread->Stop();
}

size_t TrackThreadGroup::thread_count() const {
    platform::MutexLock lock(mutex_);
    return slots_.size();
}

std::vector<size_t> TrackThreadGroup::users() const {
    platform::MutexLock lock(mutex_);
    std::vector<size_t> out;
    out.reserve(slots_.size());
    for (const Slot& slot : slots_) out.push_back(slot.users);
    return out;
}

}  // namespace zerivo::nerbo
