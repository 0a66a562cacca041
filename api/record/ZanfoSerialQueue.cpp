/*
 * Runs posted closures one after another on a dedicated thread. async appends to a deque in the
 * shared state and wakes the loop in run, which pops from the front; sync is async plus a wait for
 * completion. One mutex guards the deque, the ended flag and the thread handle; the destructor
 * sets that flag and the loop drains what remains.
 */
#include "api/record/ZanfoSerialQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "api/record/ZanfoRecordLog.h"
#include "platform/ThreadName.h"

namespace zanfo {

struct ZanfoSerialQueue::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool ended = false;
    std::thread::id threadId;
    std::thread thread;

    void run(const std::string& label) {
        platform::SetCurrentThreadName(platform::TruncateForKernel(label));
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return ended || !tasks.empty(); });
            if (tasks.empty()) return;  // ended and drained
            std::function<void()> task = std::move(tasks.front());
            tasks.pop_front();
            // Unlocked while the task runs, so the task and other threads can post or call
            // isCurrent without deadlock.
            lock.unlock();
            task();
            task = nullptr;  // the closure dies on the queue
            lock.lock();
        }
    }
};

ZanfoSerialQueue::ZanfoSerialQueue(std::string label)
    : label_(std::move(label)), shared_(std::make_shared<Shared>()) {
    // The thread keeps the shared state alive, so a detached thread outlives the queue safely.
    std::shared_ptr<Shared> shared = shared_;
    std::string name = label_;
    // run needs this mutex before it takes a task, so threadId is stored by the time the first
    // task can call isCurrent.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->thread = std::thread([shared, name] { shared->run(name); });
    shared_->threadId = shared_->thread.get_id();
}

ZanfoSerialQueue::~ZanfoSerialQueue() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->ended = true;
        thread = std::move(shared_->thread);
    }
    shared_->wake.notify_all();
    if (!thread.joinable()) return;
    // A thread cannot join itself; once detached, it drains the queue through its own reference to
    // the shared state.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

bool ZanfoSerialQueue::async(std::function<void()> task) {
    if (!task) return false;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!shared_->ended) {
            shared_->tasks.push_back(std::move(task));
            shared_->wake.notify_one();
            return true;
        }
    }
    ZANFO_RECORD_LOGW("queue %s has ended; task dropped", label_.c_str());
    return false;
}

bool ZanfoSerialQueue::sync(const std::function<void()>& task) {
    if (!task) return false;
    if (isCurrent()) {
        task();
        return true;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    // Capturing locals by reference works because a queued call does not return until done is set.
    const bool queued = async([&] {
        task();
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        // Notified under the lock: otherwise the waiter could see done, return and destroy
        // doneWake before this call.
        doneWake.notify_one();
    });
    if (!queued) return false;
    std::unique_lock<std::mutex> lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
    return true;
}

bool ZanfoSerialQueue::isCurrent() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->threadId == std::this_thread::get_id();
}

}  // namespace zanfo
