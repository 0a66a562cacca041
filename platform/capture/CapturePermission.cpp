/*
 * Keeps the capture authorization of each media type and settles requests for access.
 * RequestAccess answers from the stored status where it can; otherwise it wraps the completion in
 * a PendingAnswer and passes that to the host's handler. The answer first updates the status and
 * then reaches the completion. One mutex guards statuses and handler, and it is released before
 * handler or completion runs, so both may call back into this class.
 */
#include "platform/capture/CapturePermission.h"

#include <atomic>
#include <memory>
#include <utility>

#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "platform/SystemLog.h"

namespace platform {
namespace capture_permission_detail {

// Delivers one answer: the first call, or a refusal when every copy of the answer is dropped
// unanswered.
class PendingAnswer {
  public:
    explicit PendingAnswer(std::function<void(bool)> deliver) : deliver_(std::move(deliver)) {}
    // Has no effect once an answer was delivered.
    ~PendingAnswer() { Deliver(false); }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    void Deliver(bool granted) {
        // The exchange lets exactly one caller through, so racing answers never touch deliver_
        // together.
        if (answered_.exchange(true)) return;
        deliver_(granted);
        // Frees the captured completion now, although the host may keep copies of the answer for
        // longer.
        deliver_ = nullptr;
    }

  private:
    std::atomic<bool> answered_{false};
    std::function<void(bool)> deliver_;
};

}  // namespace capture_permission_detail

CapturePermission& CapturePermission::Shared() {
    static NoDestructor<CapturePermission> shared;
    return *shared;
}

bool CapturePermission::IsKnownType(std::string_view mediaType) {
    return mediaType == kCaptureMediaTypeVideo || mediaType == kCaptureMediaTypeAudio;
}

CaptureAuthorizationStatus CapturePermission::AuthorizationStatus(
    std::string_view mediaType) const {
    if (!IsKnownType(mediaType)) {
        PLATFORM_LOG(kWarning, "capture", "capture authorization of unknown media type '%.*s'",
                     static_cast<int>(mediaType.size()), mediaType.data());
        return CaptureAuthorizationStatus::kDenied;
    }
    MutexLock lock(mutex_);
    const auto found = statuses_.find(mediaType);
    // A type has an entry only once a status was set, and without one it counts as authorized.
    return found == statuses_.end() ? CaptureAuthorizationStatus::kAuthorized : found->second;
}

bool CapturePermission::SetAuthorizationStatus(std::string_view mediaType,
                                               CaptureAuthorizationStatus status) {
    if (!IsKnownType(mediaType)) {
        PLATFORM_LOG(kWarning, "capture", "capture authorization of unknown media type '%.*s'",
                     static_cast<int>(mediaType.size()), mediaType.data());
        return false;
    }
    MutexLock lock(mutex_);
    statuses_.insert_or_assign(std::string(mediaType), status);
    return true;
}

void CapturePermission::SetRequestHandler(RequestHandler handler) {
    // Declared before the lock and so destroyed after it: the old handler's captures may run code
    // of their own on destruction.
    RequestHandler previous;  // released outside the lock
    MutexLock lock(mutex_);
    previous = std::exchange(handler_, std::move(handler));
}

void CapturePermission::RequestAccess(std::string_view mediaType, Completion completion) {
    const CaptureAuthorizationStatus status = AuthorizationStatus(mediaType);
    if (status != CaptureAuthorizationStatus::kNotDetermined) {
        if (completion) completion(status == CaptureAuthorizationStatus::kAuthorized);
        return;
    }
    // The handler is copied so that it can run without the lock and survives being replaced
    // meanwhile.
    RequestHandler handler;
    {
        MutexLock lock(mutex_);
        handler = handler_;
    }
    // The answer may come after the caller's string is gone, so the type is copied.
    std::string type(mediaType);
    auto pending = std::make_shared<capture_permission_detail::PendingAnswer>(
        [this, type, completion = std::move(completion)](bool granted) {
            // The status is stored first, so a completion that queries it sees the new value.
            SetAuthorizationStatus(type, granted ? CaptureAuthorizationStatus::kAuthorized
                                                 : CaptureAuthorizationStatus::kDenied);
            if (completion) completion(granted);
        });
    if (!handler) {
        PLATFORM_LOG(kWarning, "capture", "no request handler: capture of '%s' refused",
                     type.c_str());
        pending->Deliver(false);
        return;
    }
    // The local pending also holds a reference, so a handler that drops the answer at once causes
    // the refusal when RequestAccess returns.
    handler(type, [pending](bool granted) { pending->Deliver(granted); });
}

void CapturePermission::ResetForTesting() {
    RequestHandler previous;
    MutexLock lock(mutex_);
    statuses_.clear();
    previous = std::exchange(handler_, nullptr);
}

}  // namespace platform
