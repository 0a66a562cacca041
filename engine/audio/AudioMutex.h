#pragma once
// AudioMutex: the engine's thin mutex and thread wrappers. A mutex lives inside its owner's
// record; AudioThreadJoin does nothing for a thread that was never started or already joined.
// Thread contract: lock and unlock from any thread; join from the thread's owner.

#include <mutex>
#include <thread>

namespace zerivo::nerbo {

struct AudioMutex {
    std::mutex mutex;
};

inline void AudioMutexLock(AudioMutex* m) {
    m->mutex.lock();
}
inline void AudioMutexUnlock(AudioMutex* m) {
    m->mutex.unlock();
}

// Scope lock over an AudioMutex.
using AudioMutexLocker = std::lock_guard<std::mutex>;

inline void AudioThreadJoin(std::thread* thread) {
    if (thread && thread->joinable()) thread->join();
}

}  // namespace zerivo::nerbo
