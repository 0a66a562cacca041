#pragma once
// The effect and view tests' service: a SingleRecorderService (ServiceRig) previewing at 360x640
// into an OffscreenView of that size, its video size 360x640 too, fed with one still NV12 camera
// picture made by ffmpeg (smooth colour ramps) and silent s16 mono PCM, stamped in a time line of
// its own. The picture's RGBA as ffmpeg converts it is the reference of what the render shows.
// Fixture makers: an animated-sticker package of one picture, a shader filter package that
// inverts the colours, a customised effect package whose "mix" parameter inverts them, PNGs.
//
// Thread contract: the test thread's (the service calls back on its own queue).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/recorder/tests/support/single_recorder_rig.h"

namespace platform {
class OffscreenView;
}  // namespace platform

namespace picture_rig {

inline constexpr int kWidth = 360;
inline constexpr int kHeight = 640;

// A rectangle of the picture in pixels.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// RGBA pictures of kWidth x kHeight (top row first).
using Rgba = std::vector<uint8_t>;

// PSNR (dB) of the RGB channels of `a` and `b` in `box` (alpha left out); 100 when equal.
double RegionPsnr(const Rgba& a, const Rgba& b, const Box& box);
// The box that holds every pixel whose colour lies within `tolerance` of (r, g, b) in each
// channel; width 0 when there is none.
Box BoundsOfColour(const Rgba& picture, uint8_t r, uint8_t g, uint8_t b, int tolerance = 40);

// ffmpeg's rendering: RGBA of kWidth x kHeight from the filter graph `graph` applied to the
// camera picture (its input [0:v]) and further inputs `inputs` (ffmpeg arguments); empty on
// failure.
Rgba FfmpegPicture(const std::string& cameraNv12, const std::string& inputs,
                   const std::string& graph);

// Fixtures written into `folder` (made when missing); false when a write fails.
// A sticker package of one picture of `w` x `h`: its top half red, its bottom half blue; its
// face placement: size twice the eye distance, centred on the eye line's foot (config w = h).
bool WriteStickerPackage(const std::string& folder, int w = 32, int h = 32);
// A shader filter package whose fragment program inverts the colours.
bool WriteInvertingFilter(const std::string& folder);
// A customised effect package whose float uniform "mix" moves each colour to its inverse (0
// leaves the picture as is).
bool WriteInvertingEffect(const std::string& folder);

class PictureRig {
  public:
    static constexpr int64_t kFrameUs = 33333;
    static constexpr int64_t kAudioBlockUs = 10000;

    // Makes the camera picture in `dir`; the service is brought to preview with the display.
    explicit PictureRig(const std::string& dir, int64_t reportId = -1);
    ~PictureRig();

    zerivo::nerbo::SingleRecorderService& service() { return rig_.service(); }
    single_recorder_rig::ServiceRig& base() { return rig_; }
    const std::string& cameraNv12() const { return cameraNv12_; }
    // The camera picture as ffmpeg shows it.
    const Rgba& camera() const { return camera_; }

    // Moves the time line to the system clock plus `aheadUs` when it lies behind that: what a
    // request stamped with the capture plugin's clock before (an animated sticker's start) then
    // lies at or before the frames that follow.
    void CatchUp(int64_t aheadUs = 0);
    // Moves the time line on by `us` without pushing anything.
    void Skip(int64_t us);
    // Pushes `frames` camera frames with their PCM, each handled before the next.
    void Feed(int frames);
    // Feeds until the record callback heard `exits` OnExit calls; false after 30 s of media.
    bool FeedUntilExits(size_t exits);
    // The last picture presented in the display.
    Rgba Shown() const;

  private:
    int32_t PushFrame(int64_t pts);

    single_recorder_rig::ServiceRig rig_;
    std::shared_ptr<platform::OffscreenView> view_;
    std::string cameraNv12_;
    std::vector<uint8_t> nv12_;
    Rgba camera_;
    int64_t now_ = 0;
    int64_t nextFrame_ = 0;
    int64_t nextAudio_ = 0;
};

}  // namespace picture_rig
