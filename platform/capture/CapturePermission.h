#pragma once
// CapturePermission: whether the application may capture video or audio, in place of the
// platform's capture authorization. Each media type has a status that the host (or a test) sets;
// Linux has no such permission, so both types start authorized. A request for a type whose status
// is not determined goes to the host's request handler, which asks the user its own way and calls
// the answer once, from any thread, now or later: the answer becomes the type's status
// (authorized or denied) and reaches the requester's completion on the answering thread. An
// answer dropped without being called counts as a refusal; later calls of an answer are ignored.
// Without a handler a request is refused at once.
//
// Thread contract: every function from any thread; the handler runs on the requesting thread,
// outside every lock. Shared() lives for the process; ResetForTesting restores the start state.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace platform {

template <typename T>
class NoDestructor;

// The media types, as capture devices name them.
inline constexpr std::string_view kCaptureMediaTypeVideo = "vide";
inline constexpr std::string_view kCaptureMediaTypeAudio = "soun";

enum class CaptureAuthorizationStatus : int {
    kNotDetermined = 0,
    kRestricted = 1,
    kDenied = 2,
    kAuthorized = 3,
};

class CapturePermission {
  public:
    using Answer = std::function<void(bool granted)>;
    using RequestHandler = std::function<void(const std::string& mediaType, Answer answer)>;
    using Completion = std::function<void(bool granted)>;

    static CapturePermission& Shared();

    // kDenied, with a log line, for a type other than video and audio.
    CaptureAuthorizationStatus AuthorizationStatus(std::string_view mediaType) const;
    // False, with a log line, for an unknown type (nothing changes).
    bool SetAuthorizationStatus(std::string_view mediaType, CaptureAuthorizationStatus status);
    // An empty handler removes it.
    void SetRequestHandler(RequestHandler handler);

    // A determined status completes at once (granted when authorized); otherwise asks as above.
    void RequestAccess(std::string_view mediaType, Completion completion);

    void ResetForTesting();

  private:
    friend class NoDestructor<CapturePermission>;
    CapturePermission() = default;
    static bool IsKnownType(std::string_view mediaType);

    mutable Mutex mutex_;
    std::map<std::string, CaptureAuthorizationStatus, std::less<>> statuses_ GUARDED_BY(mutex_);
    RequestHandler handler_ GUARDED_BY(mutex_);
};

}  // namespace platform
