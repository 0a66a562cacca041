/*
 * Forwards audio session interruptions to the notification centre: the session calls
 * SessionBridge, which posts the type, and the centre calls the lambdas that addObserver
 * registered.
 */
#include "api/record/ZanfoAudioInterruptionCenter.h"

#include <any>
#include <mutex>
#include <utility>

#include "platform/NoDestructor.h"
#include "platform/audio/SystemAudioSession.h"

namespace zanfo {

namespace audio_interruption_detail {

class SessionBridge final : public zerivo::nerbo::SystemAudioSessionObserver {
  public:
    void OnInterruption(uint64_t type, uint64_t /*options*/) override {
        ZanfoAudioInterruptionCenter::post(static_cast<int64_t>(type));
    }
};

void ConnectSessionOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Never destroyed, so the pointer given to the session stays valid until the process ends.
        static platform::NoDestructor<SessionBridge> bridge;
        zerivo::nerbo::SystemAudioSession::Shared().AddObserver(bridge.operator->());
    });
}

}  // namespace audio_interruption_detail

platform::NotificationCenter::Token ZanfoAudioInterruptionCenter::addObserver(
    std::function<void(int64_t type)> callback) {
    // Runs before the callback test, so an empty callback still connects the session but gets an
    // empty token.
    audio_interruption_detail::ConnectSessionOnce();
    if (!callback) return {};
    return platform::NotificationCenter::Default()->AddObserver(
        kNotificationName,
        [callback = std::move(callback)](std::string_view, const std::any& object) {
            // any_cast needs the exact type: an object holding a plain int would be skipped, hence
            // the cast in SessionBridge.
            if (const auto* type = std::any_cast<int64_t>(&object)) callback(*type);
        });
}

void ZanfoAudioInterruptionCenter::post(int64_t type) {
    platform::NotificationCenter::Default()->Post(kNotificationName, std::any(type));
}

}  // namespace zanfo
