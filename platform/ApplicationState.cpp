/*
 * Holds the state in one atomic and turns a call into at most one notification, for entering or
 * for leaving the background.
 */
#include "platform/ApplicationState.h"

#include <atomic>

#include "platform/NotificationCenter.h"

namespace platform {
namespace application_state_detail {

std::atomic<ApplicationState>& StateSlot() {
    static std::atomic<ApplicationState> state{ApplicationState::kActive};
    return state;
}

}  // namespace application_state_detail

ApplicationState CurrentApplicationState() {
    return application_state_detail::StateSlot().load();
}

void SetApplicationState(ApplicationState state) {
    auto& slot = application_state_detail::StateSlot();
    const bool wasBackground = slot.load() == ApplicationState::kBackground;
    const bool toBackground = state == ApplicationState::kBackground;
    // Observers called here still read kBackground.
    if (wasBackground && !toBackground) {
        NotificationCenter::Default()->Post(kApplicationWillEnterForegroundNotification);
    }
    const ApplicationState previous = slot.exchange(state);
    // Judged by what exchange() replaced, so of two threads entering the background together only
    // one posts; repeating kBackground posts nothing.
    if (toBackground && previous != ApplicationState::kBackground) {
        NotificationCenter::Default()->Post(kApplicationDidEnterBackgroundNotification);
    }
}

}  // namespace platform
