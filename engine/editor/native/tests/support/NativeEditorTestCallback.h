#pragma once
// An EditorCallback that records what it hears (kind, two values, calling thread) for the native
// editor's tests; an optional hook runs inside each call. Safe from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/editor/EditorCallback.h"

namespace native_editor_test {

class RecordingCallback : public zerivo::nerbo::EditorCallback {
  public:
    enum Kind : char { kProgress = 'p', kEnd = 'e', kError = 'x', kSeekDone = 's' };
    struct Event {
        Kind kind;
        int64_t a = 0;
        int64_t b = 0;
        std::thread::id thread;
    };

    void OnProgress(int64_t played, int64_t streamPlayed) override {
        Record({kProgress, played, streamPlayed, std::this_thread::get_id()});
    }
    void OnEnd(int32_t code) override { Record({kEnd, code, 0, std::this_thread::get_id()}); }
    void OnError(int32_t code) override { Record({kError, code, 0, std::this_thread::get_id()}); }
    void OnSeekDone() override { Record({kSeekDone, 0, 0, std::this_thread::get_id()}); }

    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }
    // Runs inside every call, before it is recorded; set before the callback is handed over.
    std::function<void(const Event&)> hook;

  private:
    void Record(const Event& event) {
        if (hook) hook(event);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace native_editor_test
