/*
 * Carries the outcome of one request from the executor to the callbacks and to threads blocked in
 * Wait. OnFail and OnSuccess change the state and copy the callback under state_lock_, release it,
 * run the callback under callback_lock_ and only then mark the task finished. The fail and success
 * setters cover the opposite order: they store the callback and run it themselves if the outcome
 * is already there. Since both sides use the state under the same lock, just one of them picks up
 * a given callback.
 */
#include "engine/base/HttpTask.h"

#include "engine/base/HttpClient.h"
#include "platform/MutexLock.h"

namespace avbase::network {

HttpTask::HttpTask(uint64_t id, std::shared_ptr<const HttpRequest> request)
    : id_(id), request_(std::move(request)) {}

bool HttpTask::TransitionLocked(HttpTaskState to) {
    if (state_ != HttpTaskState::kPending) return false;
    state_ = to;
    return true;
}

void HttpTask::MarkFinished() {
    {
        // The flag changes under the mutex so that a waiter cannot test it, miss the notification
        // and then sleep on.
        platform::MutexLock lock(finished_mutex_);
        unfinished_ = false;
    }
    finished_cv_.notify_all();
}

void HttpTask::OnFail(int64_t code, std::shared_ptr<HttpResponse> response) {
    FailCallback callback;
    {
        platform::MutexLock lock(state_lock_);
        // A second outcome, or one that comes after Cancel, stops here; releasing the waiters is
        // left to the call that ended the task.
        if (!TransitionLocked(HttpTaskState::kFailed)) return;
        // Stored in the same locked section as the state, so a thread that sees kFailed also finds
        // the code and the response.
        error_code_ = code;
        response_ = response;
        callback = fail_callback_;
    }
    {
        platform::RecursiveMutexLock lock(callback_lock_);
        if (callback) callback(this, code, response);
    }
    MarkFinished();
}

void HttpTask::OnSuccess(std::shared_ptr<HttpResponse> response) {
    SuccessCallback callback;
    {
        platform::MutexLock lock(state_lock_);
        if (!TransitionLocked(HttpTaskState::kSucceeded)) return;
        response_ = response;
        callback = success_callback_;
    }
    {
        platform::RecursiveMutexLock lock(callback_lock_);
        if (callback) callback(this, response);
    }
    MarkFinished();
}

void HttpTask::OnComplete(std::shared_ptr<HttpResponse> response) {
    CompleteCallback callback;
    {
        platform::MutexLock lock(state_lock_);
        // The state is neither checked nor changed, so a cancelled task gets this callback too,
        // and waiters are not released from here.
        callback = complete_callback_;
    }
    platform::RecursiveMutexLock lock(callback_lock_);
    if (callback) callback(this, response);
}

void HttpTask::SetFailCallback(FailCallback callback) {
    platform::MutexLock lock(state_lock_);
    fail_callback_ = callback;
    if (state_ != HttpTaskState::kFailed || !callback) return;
    const int64_t code = error_code_;
    const auto response = response_;
    // Released before the callback runs, because the callback may call GetState or a setter, which
    // take this same lock.
    lock.unlock();
    platform::RecursiveMutexLock cb_lock(callback_lock_);
    callback(this, code, response);
}

void HttpTask::SetSuccessCallback(SuccessCallback callback) {
    platform::MutexLock lock(state_lock_);
    success_callback_ = callback;
    if (state_ != HttpTaskState::kSucceeded || !callback) return;
    const auto response = response_;
    lock.unlock();
    platform::RecursiveMutexLock cb_lock(callback_lock_);
    callback(this, response);
}

void HttpTask::SetCompleteCallback(CompleteCallback callback) {
    platform::MutexLock lock(state_lock_);
    complete_callback_ = callback;
    // On a cancelled task the callback is only stored; it runs if OnComplete still follows.
    if ((state_ != HttpTaskState::kSucceeded && state_ != HttpTaskState::kFailed) || !callback)
        return;
    const auto response = response_;
    lock.unlock();
    platform::RecursiveMutexLock cb_lock(callback_lock_);
    callback(this, response);
}

void HttpTask::Wait() const {
    platform::MutexLock lock(finished_mutex_);
    // The predicate covers spurious wake-ups and a Wait that begins after the task has finished.
    finished_cv_.wait(lock.native(), [this]() REQUIRES(finished_mutex_) { return !unfinished_; });
}

bool HttpTask::Cancel() {
    bool changed = false;
    std::shared_ptr<HttpClient> owner;
    {
        platform::MutexLock lock(state_lock_);
        changed = TransitionLocked(HttpTaskState::kCancelled);
        owner = owner_.lock();
    }
    if (changed) MarkFinished();
    // Called with no lock of the task held, and also when the state did not change.
    if (owner) owner->CancelTask(id_);
    return changed;
}

std::shared_ptr<const HttpRequest> HttpTask::GetRequest() const {
    return request_;
}

HttpTaskState HttpTask::GetState() const {
    platform::MutexLock lock(state_lock_);
    return state_;
}

int64_t HttpTask::GetErrorCode() const {
    platform::MutexLock lock(state_lock_);
    return error_code_;
}

std::shared_ptr<HttpResponse> HttpTask::GetResponse() const {
    platform::MutexLock lock(state_lock_);
    return response_;
}

void HttpTask::SetOwner(std::weak_ptr<HttpClient> owner) {
    platform::MutexLock lock(state_lock_);
    owner_ = std::move(owner);
}

void HttpTask::SetSubmitted(int64_t at_ns, int64_t queued_ahead) {
    submitted_at_ns_.store(at_ns);
    queued_ahead_.store(queued_ahead);
}

}  // namespace avbase::network
