/*
 * Turns the platform's callback-style permission request into a blocking yes or no. A status that
 * is already settled is answered without a thread; an undetermined one starts a detached thread
 * that makes the request. The caller and that thread meet in one shared answer: the handler fills
 * it under the mutex and signals, while the caller waits on it up to a limit read from a
 * process-wide atomic. Two callers asking at once each have an answer object and a request of
 * their own.
 */
#include "api/record/ZanfoCaptureDeviceAuthorizationHelper.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include "api/record/ZanfoRecordLog.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadName.h"
#include "platform/capture/CapturePermission.h"

namespace zanfo {
namespace authorization_helper_detail {

std::atomic<double>& WaitTimeoutSlot() {
    static std::atomic<double> seconds{ZanfoCaptureDeviceAuthorizationHelper::kDefaultWaitTimeout};
    return seconds;
}

// The answer of one request, shared by the waiting caller and the asking thread (which may
// outlive the wait).
struct AuthorizationAnswer {
    platform::Mutex mutex;
    std::condition_variable answered;
    bool done GUARDED_BY(mutex) = false;
    bool granted GUARDED_BY(mutex) = false;
};

}  // namespace authorization_helper_detail

bool ZanfoCaptureDeviceAuthorizationHelper::setWaitTimeout(double seconds) {
    // Keeps NaN and infinity out of the duration later given to wait_for. 0 is accepted: the wait
    // then only looks whether an answer is already there.
    if (!std::isfinite(seconds) || seconds < 0) {
        ZANFO_RECORD_LOGE("authorization wait time-out %f refused", seconds);
        return false;
    }
    authorization_helper_detail::WaitTimeoutSlot().store(seconds);
    return true;
}

double ZanfoCaptureDeviceAuthorizationHelper::waitTimeout() {
    return authorization_helper_detail::WaitTimeoutSlot().load();
}

bool ZanfoCaptureDeviceAuthorizationHelper::authorizationWithType(const std::string& mediaType) {
    using platform::CaptureAuthorizationStatus;
    auto& permission = platform::CapturePermission::Shared();
    const CaptureAuthorizationStatus status = permission.AuthorizationStatus(mediaType);
    if (status == CaptureAuthorizationStatus::kAuthorized) return true;
    if (status != CaptureAuthorizationStatus::kNotDetermined) {
        ZANFO_RECORD_LOGW("capture of %s not authorized (%d)", mediaType.c_str(),
                          static_cast<int>(status));
        return false;
    }

    using authorization_helper_detail::AuthorizationAnswer;
    // Shared ownership lets a late handler still write here after the caller has timed out and
    // returned; an object on this stack would be gone by then.
    const auto answer = std::make_shared<AuthorizationAnswer>();
    std::thread asking;
    try {
        // mediaType is captured by copy, since the caller's string may be destroyed while the
        // detached thread still uses it.
        asking = std::thread([answer, mediaType] {
            platform::SetCurrentThreadName(kQueueName);
            platform::CapturePermission::Shared().RequestAccess(mediaType, [answer](bool granted) {
                {
                    // Written under the mutex that guards the waiter's predicate, so the signal
                    // cannot slip in between its check and its sleep, and done is never seen
                    // without its granted.
                    platform::MutexLock lock(answer->mutex);
                    answer->done = true;
                    answer->granted = granted;
                }
                answer->answered.notify_all();
            });
        });
    } catch (const std::system_error& error) {
        // The std::thread constructor throws when no thread can be started; the caller gets a
        // plain NO instead of the exception.
        ZANFO_RECORD_LOGE("cannot ask for capture of %s: %s", mediaType.c_str(), error.what());
        return false;
    }
    // The asking thread ends by itself once the host's handler returns; it holds only the shared
    // answer.
    asking.detach();

    // Read once, so the wait and the log line use the same number even if setWaitTimeout runs
    // meanwhile.
    const double seconds = waitTimeout();
    platform::MutexLock lock(answer->mutex);
    // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
    // The result is the last value of done, so an answer that arrives just at the deadline still
    // counts.
    const bool done =
        answer->answered.wait_for(lock.native(), std::chrono::duration<double>(seconds),
                                  [&]() REQUIRES(answer->mutex) { return answer->done; });
    if (!done) {
        ZANFO_RECORD_LOGE("no answer to the capture authorization of %s within %.3f s: NO",
                          mediaType.c_str(), seconds);
        return false;
    }
    if (!answer->granted) ZANFO_RECORD_LOGW("capture of %s declined", mediaType.c_str());
    return answer->granted;
}

}  // namespace zanfo
