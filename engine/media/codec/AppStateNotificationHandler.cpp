/*
 * Holds the application's last reported state and tells registered observers when it changes.
 * Posting a notification stores the state and then calls the observers under the mutex that also
 * guards registration and removal, while the state itself is atomic and can be read without that
 * lock.
 */
#include "engine/media/codec/AppStateNotificationHandler.h"

#include <algorithm>

#include "engine/core/log/UmbLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace {
constexpr const char* kAppStateTag = "utils";
}  // namespace

AppStateNotificationHandler& AppStateNotificationHandler::GetInstance() {
    static AppStateNotificationHandler instance;
    return instance;
}

// No observer hears of this change; those already registered have to read the state themselves.
void AppStateNotificationHandler::SetApplicationState(bool active) {
    state_.store(active ? kStateActive : kStateInactive);
}

void AppStateNotificationHandler::PostNotification(AppNotification notification) {
    UMB_LOGD(kAppStateTag, "get AppStateNotificationHandler ");
    platform::MutexLock lock(mutex_);
    if (notification == AppNotification::kWillResignActive) {
        UMB_LOGD(kAppStateTag,
                 "get AppStateNotificationHandler ApplicationWillResignActiveNotification");
        // Stored before the loop, so an observer that calls GetAppState from its callback sees the
        // new state.
        state_.store(kStateInactive);
        for (AppStateObserver* observer : observers_) observer->appWillResignActive();
    } else {
        UMB_LOGD(kAppStateTag,
                 "get AppStateNotificationHandler ApplicationDidBecomeActiveNotification");
        state_.store(kStateActive);
        for (AppStateObserver* observer : observers_) observer->appDidBecomeActive();
    }
}

void AppStateNotificationHandler::RegisterNotiObserver(AppStateObserver* observer) {
    platform::MutexLock lock(mutex_);
    // A duplicate entry would get each notification twice.
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
        UMB_LOGE(kAppStateTag, "register notiobserver failed!");
        return;
    }
    observers_.push_back(observer);
    UMB_LOGD(kAppStateTag, "register notiobserver success!");
}

// Waits for a notification in progress, so once this returns on another thread no callback is
// running on the observer and it can be destroyed.
void AppStateNotificationHandler::RemoveNotiObserver(AppStateObserver* observer) {
    platform::MutexLock lock(mutex_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        UMB_LOGE(kAppStateTag, "remove notiobserver failed!");
        return;
    }
    std::erase(observers_, observer);
    UMB_LOGD(kAppStateTag, "remove notiobserver success!");
}

}  // namespace zerivo::nerbo
