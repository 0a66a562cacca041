// The application-state stand-in: each move into or out of the background posts its notification
// once, in the order the platform does (entering after the change, leaving before it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"

namespace platform {
namespace application_state_test {

// The state belongs to the whole process, so the test needs it to be active at the start and its
// last moves leave it active again.
TEST(ApplicationState, MovesPostTheirNotificationsOnce) {
    std::vector<std::string> seen;
    // Adding the state as read inside the callback makes the timing visible: both moves record
    // "@2", since entering posts once the state is already background and leaving posts while it
    // still is.
    const auto record = [&](std::string_view name) {
        seen.push_back(std::string(name) + "@" +
                       std::to_string(static_cast<int>(CurrentApplicationState())));
    };
    // The token must stay in a named variable, because the observer is gone as soon as its token
    // is.
    auto background = NotificationCenter::Default()->AddObserver(
        std::string(kApplicationDidEnterBackgroundNotification), record);
    auto foreground = NotificationCenter::Default()->AddObserver(
        std::string(kApplicationWillEnterForegroundNotification), record);
    EXPECT_EQ(CurrentApplicationState(), ApplicationState::kActive);

    const std::string enter = std::string(kApplicationDidEnterBackgroundNotification) + "@2";
    const std::string leave = std::string(kApplicationWillEnterForegroundNotification) + "@2";
    // The rows run in order, each starting from the state the row before it left. Setting
    // background or active a second time must post nothing, and neither does going from active to
    // inactive.
    const struct {
        ApplicationState to;
        std::vector<std::string> posts;
    } moves[] = {
        {ApplicationState::kInactive, {}},   {ApplicationState::kBackground, {enter}},
        {ApplicationState::kBackground, {}}, {ApplicationState::kActive, {leave}},
        {ApplicationState::kActive, {}},
    };
    for (const auto& move : moves) {
        seen.clear();
        SetApplicationState(move.to);
        EXPECT_EQ(CurrentApplicationState(), move.to);
        EXPECT_EQ(seen, move.posts) << static_cast<int>(move.to);
    }
}

}  // namespace application_state_test
}  // namespace platform
