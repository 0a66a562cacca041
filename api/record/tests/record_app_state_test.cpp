// The application-state record: NO until the main queue has run its first check, then the
// application's notifications; a released record stops observing; the shared one is one object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/record/ZanfoSafeAppState.h"
#include "engine/core/task/MainQueue.h"
#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"

namespace zanfo {
namespace app_state_test {

// With the main queue drained by the host, queued work runs only when a test calls RunPending, so
// the moment before the first check can be observed.
class SafeAppStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        avbase::MainQueue::ResetForTesting();
        ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
    }
    void TearDown() override {
        // The application state is shared by the process, so a test that ends in the background
        // must not leave it for the next one.
        platform::SetApplicationState(platform::ApplicationState::kActive);
        avbase::MainQueue::ResetForTesting();
    }
};

TEST_F(SafeAppStateTest, ReadsNoUntilTheMainQueueChecksThenFollowsNotifications) {
    // Set before the record exists, so no notification reaches it and only the queued check can
    // reveal the state.
    platform::SetApplicationState(platform::ApplicationState::kBackground);
    const auto state = ZanfoSafeAppState::create();
    EXPECT_FALSE(state->isBackground());
    avbase::MainQueue::RunPending();
    EXPECT_TRUE(state->isBackground());

    // Inactive is tried after active and again after background, and must read as not background
    // both times.
    const struct {
        platform::ApplicationState to;
        bool background;
    } moves[] = {
        {platform::ApplicationState::kActive, false},
        {platform::ApplicationState::kInactive, false},
        {platform::ApplicationState::kBackground, true},
        {platform::ApplicationState::kInactive, false},
    };
    for (const auto& move : moves) {
        // RunPending is not called in this loop, so the notification alone has to update the
        // record before SetApplicationState returns.
        platform::SetApplicationState(move.to);
        EXPECT_EQ(state->isBackground(), move.background) << int(move.to);
    }
}

TEST_F(SafeAppStateTest, AReleasedRecordStopsObservingAndItsCheckDoesNothing) {
    // A private center lets the result of Post count this record's observer alone.
    const auto center = platform::NotificationCenter::Create();
    auto state = ZanfoSafeAppState::create(center);
    const std::string background(platform::kApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(center->Post(background), 1u);
    EXPECT_TRUE(state->isBackground());
    state.reset();
    EXPECT_EQ(center->Post(background), 0u);
    // The check queued by create still counts as one task that ran, but the record it was meant
    // for is already destroyed.
    EXPECT_EQ(avbase::MainQueue::RunPending(), 1u);  // the queued check finds nobody
}

TEST_F(SafeAppStateTest, SharedIsOneObject) {
    EXPECT_EQ(ZanfoSafeAppState::Shared(), ZanfoSafeAppState::Shared());
    EXPECT_NE(ZanfoSafeAppState::Shared(), nullptr);
}

}  // namespace app_state_test
}  // namespace zanfo
