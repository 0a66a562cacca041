#pragma once
// The application's state (active, inactive, background), in place of the platform's application
// object: the host (or a test) reports changes with SetApplicationState, which posts the matching
// notification on the default notification centre - entering the background posts
// kApplicationDidEnterBackgroundNotification after the change, leaving it posts
// kApplicationWillEnterForegroundNotification before the change. Active until told otherwise.
// Safe from any thread; notifications are delivered on the reporting thread.

#include <string_view>

namespace platform {

enum class ApplicationState {
    kActive = 0,
    kInactive = 1,
    kBackground = 2,
};

inline constexpr std::string_view kApplicationDidEnterBackgroundNotification =
    "ApplicationDidEnterBackgroundNotification";
inline constexpr std::string_view kApplicationWillEnterForegroundNotification =
    "ApplicationWillEnterForegroundNotification";

ApplicationState CurrentApplicationState();
void SetApplicationState(ApplicationState state);

}  // namespace platform
