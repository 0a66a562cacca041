#pragma once
// ZanfoAudioInterruptionCenter: interruptions of the shared audio session (a call, another
// application taking the sound) as a notification the recording layer's audio objects observe.
// The first observer connects the shared session (zerivo::nerbo::SystemAudioSession) to the
// process's notification centre once, for the life of the process; each interruption is then
// posted under kNotificationName with its type (int64_t: 1 began, 0 ended) as the object.
// Observers are called synchronously on the thread that posts the interruption, in the order they
// registered; an observer stays registered while its token lives (dropping it removes it).
// Thread contract: any thread.

#include <cstdint>
#include <functional>

#include "platform/NotificationCenter.h"

namespace zanfo {

class ZanfoAudioInterruptionCenter {
  public:
    static constexpr const char* kNotificationName = "ZanfoAudioSessionInterruptionNotification";

    [[nodiscard]] static platform::NotificationCenter::Token addObserver(
        std::function<void(int64_t type)> callback);
    // Posts an interruption of `type` as the shared session would (for tools and tests).
    static void post(int64_t type);

    ZanfoAudioInterruptionCenter() = delete;
};

}  // namespace zanfo
