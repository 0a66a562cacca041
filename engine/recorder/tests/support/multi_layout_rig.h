#pragma once
// The layout and view tests' service: a MultiRecorderService in a micro core of its own, brought
// up as the facade does it (clock, common init, prepare, play, Init unless told not to), its
// timeline reading the rig's stepped clock, previewing into an OffscreenView of 360x640 (the
// video size too) and fed with one still NV12 camera picture made by ffmpeg (smooth colour
// ramps). Time moves only when the test feeds: nothing depends on the machine's speed.
//
// Thread contract: the test thread's (the service calls back on its own queue).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"

namespace platform {
class OffscreenView;
}  // namespace platform

namespace multi_layout_rig {

inline constexpr int kWidth = 360;
inline constexpr int kHeight = 640;

class LayoutRig {
  public:
    static constexpr int64_t kFrameUs = 33333;
    static constexpr int64_t kStepUs = 10000;

    // The camera picture goes to `dir`.
    explicit LayoutRig(const std::string& dir, bool init = true, int64_t reportId = -1);
    ~LayoutRig();
    LayoutRig(const LayoutRig&) = delete;
    LayoutRig& operator=(const LayoutRig&) = delete;

    zerivo::nerbo::MultiRecorderService& service() { return *service_; }
    single_recorder_rig::CallbackLog& callbacks() { return *callbacks_; }
    const std::string& cameraNv12() const { return cameraNv12_; }
    // The camera picture with its colours inverted (ffmpeg's negate), and whether the pushed
    // frames alternate between the two pictures (even frames the first).
    const std::string& negatedNv12() const { return negatedNv12_; }
    void Alternate(bool on) { alternate_ = on; }

    // Video size, 30 fps, display (unless `display` is false) and its size, capture surface,
    // StartPreview: state 256.
    void Preview(bool display = true);
    // Moves time on by `frames` frame intervals in 10 ms steps, pushing the camera picture at
    // each frame time and flushing the service's media after every step.
    void Feed(int frames);
    // Feeds until the record callback heard `exits` OnExit calls; false after 20 s of time.
    bool FeedUntilExits(size_t exits);
    // The last picture presented in the display (RGBA, top row first); empty before one.
    std::vector<uint8_t> Shown() const;
    // Takes the service down as the facade does (stop, unprepare, flush, UnInit, CommonUninit).
    void Release();

  private:
    int32_t PushFrame(int64_t t);

    std::shared_ptr<std::atomic<int64_t>> nowUs_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<zerivo::nerbo::MultiRecorderService> service_;
    std::shared_ptr<single_recorder_rig::CallbackLog> callbacks_;
    std::shared_ptr<platform::OffscreenView> view_;
    std::string cameraNv12_;
    std::string negatedNv12_;
    std::vector<uint8_t> nv12_;
    std::vector<uint8_t> negated_;
    bool alternate_ = false;
    int64_t pushed_ = 0;
    int64_t epochUs_ = 0;
    int64_t nextFrame_ = 0;
    bool released_ = false;
};

}  // namespace multi_layout_rig
