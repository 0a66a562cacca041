#pragma once
// The library's main queue: the one process-wide serial queue on which everything the library
// delivers "on the main thread" runs (public completions, delegate calls).
//
// Modes, chosen with SetMode before first use (the first Async or RunOrAsync makes the queue):
// - kLibraryThread (default): a thread the library starts, named kThreadName, runs the queue.
// - kHostDrained: no thread of the library runs it; the host drains it from its own loop with
//   RunPending (tests do the same, with no thread at all). The wake function given with the mode
//   is called each time the queue goes from idle to having work.
// Order: FIFO over all posters, so posts of one thread run in their post order; a task never runs
// inside another (RunPending from inside a task does nothing; RunOrAsync from inside a task runs
// at once). Everything a poster wrote before Async is visible to the task when it runs. A task's
// closure is destroyed on the queue after it has run.
// Shutdown: Shutdown, or the exit of the process, ends the queue for good: the task under way
// finishes (exit waits for it unless it is the caller), queued tasks are destroyed without
// running, and later posts return kTaskErrorNotReady and destroy their task at once.
// Thread contract: every function may be called from any thread; the wake function is called on
// the posting thread, outside every lock, and must not block.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/core/rtc/Location.h"
#include "engine/core/task/TaskErrors.h"

namespace avbase {

class MainQueue {
  public:
    enum class Mode {
        kLibraryThread,
        kHostDrained,
    };
    // The library thread's name (kept whole by the kernel).
    static constexpr const char* kThreadName = "zanfo_main";

    // Chooses the mode; `wake` is used in kHostDrained only and may be empty. False (and an error
    // line, nothing changes) once the queue has been made or shut down.
    static bool SetMode(Mode mode, std::function<void()> wake = nullptr);
    static Mode GetMode();

    // Queues `task` at the back of the main queue, making the queue on first use. kTaskOk;
    // kTaskErrorInvalidParam for an empty task; kTaskErrorNotReady after shutdown or when the
    // library thread could not start; kTaskRefused when 100000 tasks are already waiting. A task
    // that is not queued is destroyed before the call returns.
    static int32_t Async(const Location& from, std::function<void()> task);
    // Runs `task` at once when called on the main queue (see IsCurrent), else Async.
    static int32_t RunOrAsync(const Location& from, std::function<void()> task);
    // Whether the caller is running a task of the main queue.
    static bool IsCurrent();

    // kHostDrained: runs queued tasks on the calling thread until the queue is empty (tasks they
    // post included) and answers how many ran. Calls from several threads take turns. 0 in
    // kLibraryThread mode, before the queue is made, after shutdown and from inside a task.
    static size_t RunPending();

    // Ends the queue as described above; later calls do nothing. Also run at process exit.
    static void Shutdown();
    // Shutdown, then back to the state before first use (default mode, no wake function). For
    // tests; not while other threads post.
    static void ResetForTesting();

    MainQueue() = delete;
};

}  // namespace avbase
