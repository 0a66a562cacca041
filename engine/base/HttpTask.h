#pragma once
// One sent HTTP request and its outcome. A task starts pending and ends once, for good, in
// succeeded (status 200 to 299), failed (error code = the status, negative for transport errors)
// or cancelled; whichever comes first decides.
//
// Callbacks: a fail or success callback registered before the outcome runs on the executor's
// thread that ran the request; one registered after it runs at once on the registering thread.
// Either way each registered callback runs at most once, and callback invocations of one task
// never overlap. The complete callback also runs when a request that was in flight when the task
// was cancelled ends. No lock of the task is held while it waits for another, so a callback may
// call any operation of its task except Wait.
//
// Wait blocks until the task is no longer unfinished; it returns after the fail or success
// callback has returned (the complete callback may still be running). Any thread may call any
// operation. Owned by shared pointers held by the caller and by the executor while it waits or
// runs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/base/HttpRequest.h"
#include "engine/base/HttpResponse.h"
#include "platform/Mutex.h"

namespace avbase::network {

class HttpClient;

enum class HttpTaskState : int32_t { kPending = 0, kSucceeded = 2, kFailed = 3, kCancelled = 4 };

class HttpTask {
  public:
    using FailCallback =
        std::function<void(const HttpTask*, int64_t, const std::shared_ptr<HttpResponse>&)>;
    using SuccessCallback =
        std::function<void(const HttpTask*, const std::shared_ptr<HttpResponse>&)>;
    using CompleteCallback = SuccessCallback;

    HttpTask(uint64_t id, std::shared_ptr<const HttpRequest> request);
    HttpTask(const HttpTask&) = delete;
    HttpTask& operator=(const HttpTask&) = delete;

    void SetFailCallback(FailCallback callback);
    void SetSuccessCallback(SuccessCallback callback);
    void SetCompleteCallback(CompleteCallback callback);
    void Wait() const;
    // True when this call moved the task from pending to cancelled. A request already in flight
    // still runs to its end; its fail and success callbacks then do not run.
    bool Cancel();

    uint64_t GetId() const { return id_; }
    std::shared_ptr<const HttpRequest> GetRequest() const;
    HttpTaskState GetState() const;
    int64_t GetErrorCode() const;                       // -1 until the task failed
    std::shared_ptr<HttpResponse> GetResponse() const;  // set when it succeeded or failed

    // For the executors.
    void OnFail(int64_t code, std::shared_ptr<HttpResponse> response);
    void OnSuccess(std::shared_ptr<HttpResponse> response);
    void OnComplete(std::shared_ptr<HttpResponse> response);
    void SetOwner(std::weak_ptr<HttpClient> owner);
    // Steady-clock nanoseconds and the queue length at submission (asynchronous executor).
    void SetSubmitted(int64_t at_ns, int64_t queued_ahead);
    void SetStarted(int64_t at_ns) { started_at_ns_.store(at_ns); }
    int64_t submitted_at_ns() const { return submitted_at_ns_.load(); }
    int64_t started_at_ns() const { return started_at_ns_.load(); }
    int64_t queued_ahead() const { return queued_ahead_.load(); }

  private:
    // Moves a pending task to `to` under the state lock; false when it already ended.
    bool TransitionLocked(HttpTaskState to) REQUIRES(state_lock_);
    void MarkFinished();

    const uint64_t id_;
    const std::shared_ptr<const HttpRequest> request_;

    mutable platform::Mutex state_lock_;
    HttpTaskState state_ GUARDED_BY(state_lock_) = HttpTaskState::kPending;
    FailCallback fail_callback_ GUARDED_BY(state_lock_);
    SuccessCallback success_callback_ GUARDED_BY(state_lock_);
    CompleteCallback complete_callback_ GUARDED_BY(state_lock_);
    std::weak_ptr<HttpClient> owner_ GUARDED_BY(state_lock_);
    int64_t error_code_ GUARDED_BY(state_lock_) = -1;
    std::shared_ptr<HttpResponse> response_ GUARDED_BY(state_lock_);

    // Held while a callback runs, so that invocations never overlap. Taken only with the state
    // lock released. Recursive: a callback may set another callback on its own task, which then
    // runs at once on the same thread.
    platform::RecursiveMutex callback_lock_;

    mutable platform::Mutex finished_mutex_;
    mutable std::condition_variable finished_cv_;
    bool unfinished_ GUARDED_BY(finished_mutex_) = true;

    std::atomic<int64_t> submitted_at_ns_{0};
    std::atomic<int64_t> started_at_ns_{0};
    std::atomic<int64_t> queued_ahead_{-1};
};

}  // namespace avbase::network
