#pragma once
// Whether the application may capture a media type (platform::kCaptureMediaTypeVideo or
// kCaptureMediaTypeAudio): authorized answers YES at once, restricted, denied and unknown types
// NO. A type never asked about is asked (platform::CapturePermission) from a thread of its own,
// "com.zanfo.nerbo.record.authorSerial", while the caller waits for the user's answer - at most
// the wait time-out (a process-wide setting, 30 s by default): on expiry the answer is NO, with a
// log line, and an answer that comes later only sets the type's status.
//
// Thread contract: any thread, the main queue included (the wait is bounded); the calling thread
// blocks while the user is asked. Keeps nothing between calls but the setting.

#include <string>

namespace zanfo {

class ZanfoCaptureDeviceAuthorizationHelper {
  public:
    static constexpr double kDefaultWaitTimeout = 30.0;
    static constexpr const char* kQueueName = "com.zanfo.nerbo.record.authorSerial";

    static bool authorizationWithType(const std::string& mediaType);

    // Seconds; a value that is not finite or is below 0 is refused with a log line (false).
    static bool setWaitTimeout(double seconds);
    static double waitTimeout();

    ZanfoCaptureDeviceAuthorizationHelper() = delete;
};

}  // namespace zanfo
