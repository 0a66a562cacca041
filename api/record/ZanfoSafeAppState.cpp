/*
 * Keeps a background flag in step with the application's notifications. create seeds the flag
 * through a check queued to the main queue, then registers two observers whose tokens the object
 * itself stores; Shared keeps one such object on the default centre. The callbacks hold the object
 * weakly, so none of them prolongs its life while waiting.
 */
#include "api/record/ZanfoSafeAppState.h"

#include <string>
#include <utility>

#include "api/record/ZanfoRecordLog.h"
#include "engine/core/task/MainQueue.h"
#include "engine/core/task/TaskErrors.h"
#include "platform/ApplicationState.h"
#include "platform/NoDestructor.h"

namespace zanfo {

const std::shared_ptr<ZanfoSafeAppState>& ZanfoSafeAppState::Shared() {
    static platform::NoDestructor<std::shared_ptr<ZanfoSafeAppState>> shared(create());
    return *shared;
}

std::shared_ptr<ZanfoSafeAppState> ZanfoSafeAppState::create(
    std::shared_ptr<platform::NotificationCenter> center) {
    if (!center) center = platform::NotificationCenter::Default();
    auto state = std::make_shared<ZanfoSafeAppState>(PrivateKey());
    const std::weak_ptr<ZanfoSafeAppState> weak = state;
    const int32_t posted = avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak] {
        if (const auto self = weak.lock()) {
            // Reads the state when the task runs, not when create was called, so a change in
            // between is taken into account.
            self->setIsBackground(platform::CurrentApplicationState() ==
                                  platform::ApplicationState::kBackground);
        }
    });
    // A refused post is only logged: the flag then stays false until something else sets it, such
    // as a notification.
    if (posted != avbase::kTaskOk) {
        ZANFO_RECORD_LOGW("application state check not queued (%d)", posted);
    }
    state->enterBackground_ =
        center->AddObserver(std::string(platform::kApplicationDidEnterBackgroundNotification),
                            [weak](std::string_view) {
                                if (const auto self = weak.lock()) self->onAppDidEnterBackground();
                            });
    state->enterForeground_ =
        center->AddObserver(std::string(platform::kApplicationWillEnterForegroundNotification),
                            [weak](std::string_view) {
                                if (const auto self = weak.lock()) self->onAppWillEnterForeground();
                            });
    return state;
}

}  // namespace zanfo
