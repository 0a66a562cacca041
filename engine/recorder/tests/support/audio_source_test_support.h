#pragma once
// The audio source tests' helpers: a plugin at the end of the output link that keeps every audio
// frame reaching it (inline queue, so frames arrive on the sender's thread), and a stepped clock
// for the plugin's silence pacing whose delayed callbacks run only when the test moves time on.
// Every method may be called from any thread.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/recorder/AudioSourcePlugin.h"

namespace audio_source_test {

class FrameSink : public zerivo::nerbo::TesqoPlugin {
  public:
    FrameSink(zerivo::MicroCoreHandler* core, int32_t id)
        : TesqoPlugin(core, id, "test_audio_sink", "test_audio_sink", 2) {}

    int32_t OnData(const std::shared_ptr<zerivo::PluginData>& data,
                   const std::shared_ptr<zerivo::PluginLinkInfo>&) override {
        auto frame = zerivo::nerbo::PluginDataCast<zerivo::nerbo::AddAudioFrameData>(data);
        if (!frame) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(std::move(frame));
        return 0;
    }
    std::vector<std::shared_ptr<zerivo::nerbo::AddAudioFrameData>> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<zerivo::nerbo::AddAudioFrameData>> frames_;
};

// Must outlive the plugin whose hooks it gives.
class SteppedPacing {
  public:
    explicit SteppedPacing(int64_t start_us) : now_(start_us) {}

    zerivo::nerbo::AudioSourcePlugin::Pacing Hooks() {
        return {[this] { return now_.load(); },
                [this](int64_t delay_us, std::function<void()> due) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    timers_.push_back({now_.load() + delay_us, std::move(due)});
                }};
    }
    int64_t now() const { return now_.load(); }
    size_t armed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return timers_.size();
    }
    // Moves time to `t` and runs every callback due by then, letting the plugin handle what they
    // post, until none is due.
    void AdvanceTo(int64_t t, zerivo::nerbo::TesqoPlugin& plugin) {
        now_.store(t);
        for (;;) {
            std::vector<std::function<void()>> due;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto split = std::stable_partition(timers_.begin(), timers_.end(),
                                                   [&](const Timer& x) { return x.at > t; });
                for (auto it = split; it != timers_.end(); ++it) due.push_back(std::move(it->fn));
                timers_.erase(split, timers_.end());
            }
            plugin.Flush();
            if (due.empty()) return;
            for (auto& fn : due) fn();
            plugin.Flush();
        }
    }

  private:
    struct Timer {
        int64_t at;
        std::function<void()> fn;
    };
    std::atomic<int64_t> now_;
    mutable std::mutex mutex_;
    std::vector<Timer> timers_;
};

}  // namespace audio_source_test
