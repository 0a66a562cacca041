#pragma once
// AudioEvent: a mutex and a condition allocated together; the conference signals it after every
// mixing tick. EventWait lets an observer wait for the next signal.
// Thread contract: EventSignal and EventWait from any threads; create and destroy by the owner.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Mutex.h"

namespace zerivo::nerbo {

struct AudioEvent {
    platform::Mutex mutex;
    std::condition_variable condition;
    uint64_t signals GUARDED_BY(mutex) = 0;
};

using AudioEventPtr = std::unique_ptr<AudioEvent>;

// 0; -1 for a null out pointer or when memory is short.
int EventCreate(AudioEventPtr* out);
// 0; -1 for null.
int EventDestroy(AudioEventPtr event);
// Wakes one waiter. 0; -1 for null.
int EventSignal(AudioEvent* event);
// Waits until a signal newer than `seen` arrives or `timeout` passes; the signal count then.
uint64_t EventWait(AudioEvent* event, uint64_t seen, std::chrono::milliseconds timeout);

}  // namespace zerivo::nerbo
