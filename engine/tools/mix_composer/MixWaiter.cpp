/*
 * Turns a mix's asynchronous end into a blocking result: complete() and error() both reach End(),
 * which stores the code under the mutex that Wait() sleeps on.
 */
#include "engine/tools/mix_composer/MixWaiter.h"

#include <memory>

namespace zerivo::nerbo {

class MixWaiter::Callback : public MixCallback {
  public:
    explicit Callback(MixWaiter* waiter) : waiter_(waiter) {}
    void progress(int64_t playedTimeUs) override {
        if (waiter_->on_progress_) waiter_->on_progress_(playedTimeUs);
    }
    void complete() override { waiter_->End(0); }
    void error(int32_t code) override { waiter_->End(code); }

  private:
    MixWaiter* const waiter_;
};

MixCallback* MixWaiter::NewCallback() {
    return std::make_unique<Callback>(this).release();
}

int32_t MixWaiter::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate absorbs spurious wake-ups and lets Wait() return at once when the mix ended
    // before it was called.
    done_.wait(lock, [this] { return ended_; });
    return code_;
}

void MixWaiter::End(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    code_ = code;
    done_.notify_all();
}

}  // namespace zerivo::nerbo
