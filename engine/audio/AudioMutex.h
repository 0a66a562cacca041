#pragma once
// AudioMutex: the engine's thin mutex and thread wrappers. A mutex lives inside its owner's
// record; AudioThreadJoin does nothing for a thread that was never started or already joined.
// Thread contract: lock and unlock from any thread; join from the thread's owner.

#include <mutex>
#include <thread>

#include "platform/MutexLock.h"

namespace zerivo::nerbo {

struct AudioMutex {
    platform::Mutex mutex;
};

inline void AudioMutexLock(AudioMutex* m) ACQUIRE(m->mutex) {
    m->mutex.lock();
}
inline void AudioMutexUnlock(AudioMutex* m) RELEASE(m->mutex) {
    m->mutex.unlock();
}

// Scope lock over an AudioMutex.
using AudioMutexLocker = platform::MutexLock;

inline void AudioThreadJoin(std::thread* thread) {
    if (thread && thread->joinable()) thread->join();
}

}  // namespace zerivo::nerbo
