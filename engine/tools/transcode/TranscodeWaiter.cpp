/*
 * Turns the transcoder's callbacks into a blocking call: errors are only stored, and the exit
 * callback alone wakes the waiter.
 */
#include "engine/tools/transcode/TranscodeWaiter.h"

namespace Ob {

void TranscodeWaiter::on_error(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // If -4 is followed by -20010003, Wait answers -4.
    if (error_ == 0) error_ = code;
}

void TranscodeWaiter::on_exit() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    cv_.notify_all();
}

void TranscodeWaiter::on_progress(int32_t percent) {
    if (on_progress_) on_progress_(percent);
}

int32_t TranscodeWaiter::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
    return error_;
}

}  // namespace Ob
