#pragma once
// A SingleRecorderService in a micro core of its own, brought up the way the facade does it
// (clock, common init, prepare, play, Init) and fed by the test thread: grey NV12 camera frames
// and 10 ms blocks of s16 mono PCM, stamped in a time line that starts at the system clock and
// runs as fast as the test feeds it. The service's callbacks and the event reports it sends
// are kept for the test.
//
// Thread contract: the rig belongs to the test thread; the kept callbacks and events may be
// written from the service's queue thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/recorder/NativeRecCallbacks.h"
#include "engine/recorder/SingleRecorderService.h"

namespace platform {
class SampleBuffer;
}  // namespace platform

namespace single_recorder_rig {

// What the record callback heard, in order: "error:<code>", "info", "duration:<us>",
// "exit:<video>,<audio>".
class CallbackLog : public zerivo::nerbo::NativeRecCallback {
  public:
    void OnError(int32_t code) override;
    void OnEncoderInfo(int32_t, int64_t, int64_t, int64_t, int64_t) override;
    void OnDuration(int64_t durationUs) override;
    void OnExit(int64_t videoDurationUs, int64_t audioDurationUs) override;

    std::vector<std::string> Calls() const;
    std::vector<std::pair<int64_t, int64_t>> Exits() const;
    std::vector<int64_t> Durations() const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::pair<int64_t, int64_t>> exits_;
    std::vector<int64_t> durations_;
};

// Usage events sent under one report id: (event id, text).
class EventSink {
  public:
    EventSink();
    ~EventSink();
    int64_t reportId() const;
    std::vector<std::pair<uint32_t, std::string>> Events() const;
    std::vector<std::string> TextsOf(uint32_t eventId) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class ServiceRig {
  public:
    static constexpr int32_t kWidth = 176;
    static constexpr int32_t kHeight = 320;
    static constexpr int64_t kFrameUs = 33333;
    static constexpr int64_t kAudioBlockUs = 10000;
    static constexpr int32_t kAudioBlockSamples = 441;

    // Construction brings the service up to Init (state 16) unless `init` is false (state 1).
    explicit ServiceRig(int64_t reportId = -1, bool init = true);
    ~ServiceRig();
    ServiceRig(const ServiceRig&) = delete;
    ServiceRig& operator=(const ServiceRig&) = delete;

    zerivo::nerbo::SingleRecorderService& service() { return *service_; }
    CallbackLog& callbacks() { return *callbacks_; }

    // Size, 30 fps and capture surface: state 256.
    void Preview();
    // Feeds `us` of media: PCM blocks every 10 ms and a camera frame every 33.3 ms.
    void Feed(int64_t us);
    // Feeds PCM (and frames) until the record callback has heard `exits` OnExit calls; false
    // after 30 s of media without them.
    bool FeedUntilExits(size_t exits);
    // From now on a white frame and a 150 ms 1 kHz beep start together every second, at the
    // capture times epoch + 0.5 s + n s (epoch: the rig's start), each on a frame time.
    void EnableMarks() { marks_ = true; }
    // The camera frame of capture time `pts` (NV12; grey, white on a mark).
    std::shared_ptr<platform::SampleBuffer> Frame(int64_t pts) const;
    int32_t PushFrame(int64_t pts);
    int32_t PushAudio(int32_t bytes, int64_t pts);
    int64_t now() const { return now_; }
    // Takes the service down as the facade does (stop, unprepare, flush, UnInit, CommonUninit).
    void Release();

  private:
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<zerivo::nerbo::SingleRecorderService> service_;
    std::shared_ptr<CallbackLog> callbacks_;
    // The first mark at or before `t`, or -1.
    int64_t MarkAtOrBefore(int64_t t) const;

    bool marks_ = false;
    int64_t epoch_ = 0;
    int64_t now_ = 0;
    int64_t nextFrame_ = 0;
    int64_t nextAudio_ = 0;
    bool released_ = false;
};

}  // namespace single_recorder_rig
