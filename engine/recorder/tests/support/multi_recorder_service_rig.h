#pragma once
// A MultiRecorderService in a micro core of its own, brought up the way the facade does it
// (clock, common init, prepare, play, Init) with one full-picture capture layer, and fed by the
// test thread on a stepped time line: the service's timeline reads the rig's clock, and camera
// frames (NV12, grey with a white flash frame every second from 0.5 s of rig time) are stamped
// with the system-clock time that corresponds to it. Nothing depends on how fast the machine is:
// time moves only when the test feeds. Callbacks and usage events are kept for the test.
//
// Thread contract: the rig belongs to the test thread; kept callbacks and events may be written
// from the service's queue thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"

namespace platform {
class SampleBuffer;
}  // namespace platform

namespace multi_recorder_service_rig {

using single_recorder_rig::CallbackLog;
using single_recorder_rig::EventSink;

class MultiServiceRig {
  public:
    static constexpr int32_t kWidth = 176;
    static constexpr int32_t kHeight = 320;
    static constexpr int64_t kFrameUs = 33333;
    static constexpr int64_t kStepUs = 10000;

    explicit MultiServiceRig(int64_t reportId = -1);
    ~MultiServiceRig();
    MultiServiceRig(const MultiServiceRig&) = delete;
    MultiServiceRig& operator=(const MultiServiceRig&) = delete;

    zerivo::nerbo::MultiRecorderService& service() { return *service_; }
    const std::shared_ptr<zerivo::nerbo::MultiRecorderService>& shared() { return service_; }
    CallbackLog& callbacks() { return *callbacks_; }

    // Size, 30 fps, one full-picture capture layer, capture surface and preview: state 256.
    void Preview();
    // Moves time on by `us` in 10 ms steps, pushing a camera frame at each frame time; the
    // service's media is flushed (and its timeline stepped) after every step.
    void Feed(int64_t us);
    // Feeds until the record callback has heard `exits` OnExit calls; false after 20 s of time
    // without them.
    bool FeedUntilExits(size_t exits);
    // The camera frame of rig time `t` (µs).
    std::shared_ptr<platform::SampleBuffer> Frame(int64_t t) const;
    // How many camera frames each flash lasts (1 unless set): a tempo above 1 keeps only some
    // of the frames, so a one-frame flash may not be recorded at all.
    void SetFlashFrames(int32_t frames) { flashFrames_ = frames; }
    int32_t PushFrame(int64_t t);
    // Rig time in µs (0 at construction).
    int64_t now() const { return nowUs_->load(); }
    // Takes the service down as the facade does (stop, unprepare, flush, UnInit, CommonUninit).
    void Release();

  private:
    std::shared_ptr<std::atomic<int64_t>> nowUs_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<zerivo::nerbo::MultiRecorderService> service_;
    std::shared_ptr<CallbackLog> callbacks_;
    int64_t epochUs_ = 0;  // frame-stamp clock time of rig time 0
    int64_t nextFrame_ = 0;
    int32_t flashFrames_ = 1;
    bool released_ = false;
};

}  // namespace multi_recorder_service_rig
