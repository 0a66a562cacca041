#pragma once
// FilterEvents: an IMediaFilterCallback that records a filter's notifications and lets a test
// wait for them; an optional hook runs inside OnConsumed (on the filter's thread).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/tools/transcode/IMediaFilter.h"
#include "engine/tools/transcode/IMediaFilterCallback.h"

namespace transcode_test_media {

class FilterEvents : public Ob::IMediaFilterCallback {
  public:
    void OnProgress(int64_t t) override;
    void OnError(int32_t code) override;
    void OnConsumed() override;
    void OnProduced() override;

    void SetOnConsumed(std::function<void()> hook);
    // Waits until `n` input items were consumed / `n` outputs produced (false after 20 s).
    bool WaitConsumed(size_t n);
    bool WaitProduced(size_t n);
    // Waits at most a second for any notification after the last one seen.
    void WaitForChange(size_t* seen);

    std::vector<int64_t> progress() const;
    std::vector<int32_t> errors() const;
    size_t consumed() const;
    size_t produced() const;

  private:
    void Note(const std::function<void()>& change);

    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<int64_t> progress_;
    std::vector<int32_t> errors_;
    size_t consumed_ = 0;
    size_t produced_ = 0;
    size_t events_ = 0;
    std::function<void()> onConsumed_;
};

// Pushes `items` and then an end marker as the filter has room, taking its output as it comes
// (the filter must run); the output items in order up to and with the end marker (empty after a
// minute without one).
std::vector<Ob::MediaItem> RunThroughFilter(Ob::IMediaFilter& filter, FilterEvents& events,
                                            const std::vector<Ob::MediaItem>& items);

}  // namespace transcode_test_media
