/*
 * Starts the logger's background worker on first use and lets a caller wait for it. The wait posts
 * one more task behind those already queued and blocks until that task signals or the time runs
 * out.
 */
#include "engine/core/log/PersistExecutor.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace umb_logger {

avbase::async_task::TaskLooper& GetPersistLooper() {
    // Initialization of a function-local static runs once even when threads race here, so start()
    // has returned before any caller gets the looper.
    static avbase::async_task::TaskLooper& looper = []() -> avbase::async_task::TaskLooper& {
        // Never destroyed: sinks released at exit still finish on it.
        static ::platform::NoDestructor<avbase::async_task::TaskLooper> storage(kPersistLooperName,
                                                                                1, 0);
        storage->start();
        return *storage;
    }();
    return looper;
}

bool WaitForPersistExecutor(int64_t timeout_ms) {
    struct Barrier {
        platform::Mutex mutex;
        std::condition_variable cv;
        bool passed GUARDED_BY(mutex) = false;
    };
    // Shared with the task, which may still run after a caller that timed out has returned.
    auto barrier = std::make_shared<Barrier>();
    auto task = GetPersistLooper().post(
        [barrier] {
            platform::MutexLock lock(barrier->mutex);
            barrier->passed = true;
            barrier->cv.notify_all();
        },
        {"Barrier", kPersistGroup});
    if (!task) return false;
    platform::MutexLock lock(barrier->mutex);
    return barrier->cv.wait_for(lock.native(), std::chrono::milliseconds(timeout_ms),
                                [&]() REQUIRES(barrier->mutex) { return barrier->passed; });
}

}  // namespace umb_logger
