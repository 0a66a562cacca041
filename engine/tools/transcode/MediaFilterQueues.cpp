/*
 * Guards two separate queues with a lock each; no method takes both, so there is no lock order to
 * keep. The worker reads with InputFront, handles the item unlocked and then passes the same
 * pointer to RemoveInput, so an item in work still counts as input. Counts and emptiness may be
 * out of date as soon as they are returned.
 */
#include "engine/tools/transcode/MediaFilterQueues.h"

#include <utility>

#include "platform/MutexLock.h"

namespace Ob {

bool MediaFilterQueues::InputEmpty() {
    platform::MutexLock lock(inMutex_);
    return input_.empty();
}

int64_t MediaFilterQueues::InputCount() {
    platform::MutexLock lock(inMutex_);
    return int64_t(input_.size());
}

void MediaFilterQueues::PushInput(MediaItem item) {
    platform::MutexLock lock(inMutex_);
    input_.push_back(std::move(item));
}

MediaItem MediaFilterQueues::InputFront() {
    platform::MutexLock lock(inMutex_);
    // The returned shared pointer keeps the item alive even if ClearInput runs meanwhile.
    return input_.empty() ? nullptr : input_.front();
}

void MediaFilterQueues::RemoveInput(const MediaItem& item) {
    platform::MutexLock lock(inMutex_);
    // Compares identity: after a clear and a new push, a plain pop would drop an item nobody has
    // handled.
    if (!input_.empty() && input_.front() == item) input_.pop_front();
}

void MediaFilterQueues::ClearInput() {
    platform::MutexLock lock(inMutex_);
    input_.clear();
}

bool MediaFilterQueues::OutputEmpty() {
    platform::MutexLock lock(outMutex_);
    return output_.empty();
}

int64_t MediaFilterQueues::OutputCount() {
    platform::MutexLock lock(outMutex_);
    return int64_t(output_.size());
}

void MediaFilterQueues::PushOutput(MediaItem item) {
    platform::MutexLock lock(outMutex_);
    output_.push_back(std::move(item));
}

MediaItem MediaFilterQueues::OutputFront() {
    platform::MutexLock lock(outMutex_);
    return output_.empty() ? nullptr : output_.front();
}

void MediaFilterQueues::PopOutput() {
    platform::MutexLock lock(outMutex_);
    if (!output_.empty()) output_.pop_front();
}

void MediaFilterQueues::ClearOutput() {
    platform::MutexLock lock(outMutex_);
    output_.clear();
}

}  // namespace Ob
