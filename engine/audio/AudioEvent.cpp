/*
 * Each signal raises a counter under the mutex, and a waiter passes in the count it last saw, so a
 * signal sent between two waits still ends the next one.
 */
#include "engine/audio/AudioEvent.h"

#include <new>

#include "platform/MutexLock.h"

namespace zerivo::nerbo {

int EventCreate(AudioEventPtr* out) {
    if (!out) return -1;
    AudioEventPtr event(new (std::nothrow) AudioEvent());
    if (!event) return -1;
    *out = std::move(event);
    return 0;
}

int EventDestroy(AudioEventPtr event) {
    if (!event) return -1;
    {
        // No signaller may still hold the mutex when the event goes.
        platform::MutexLock lock(event->mutex);
    }
    event.reset();
    return 0;
}

int EventSignal(AudioEvent* event) {
    if (!event) return -1;
    {
        platform::MutexLock lock(event->mutex);
        ++event->signals;
    }
    event->condition.notify_one();
    return 0;
}

uint64_t EventWait(AudioEvent* event, uint64_t seen, std::chrono::milliseconds timeout) {
    if (!event) return seen;
    platform::MutexLock lock(event->mutex);
    // With `seen` 3 and a count of 5 this returns 5 at once; a result not above `seen` means the
    // timeout passed.
    event->condition.wait_for(lock.native(), timeout,
                              [&]() REQUIRES(event->mutex) { return event->signals > seen; });
    return event->signals;
}

}  // namespace zerivo::nerbo
