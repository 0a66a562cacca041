#pragma once
// Helpers of the mix composer's tests: ffmpeg-made clips, a callback that records what a mix
// tells it, and measurements of output files (luma or I420 planes per frame, PSNR over
// a rectangle, band levels of the audio). Thread contract: the recorder may be called from any
// thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tools/mix_composer/MixCallback.h"

namespace mixtest {

// An H.264 + AAC-LC clip of `seconds` from the lavfi video `video` (e.g. "testsrc2=s=320x480")
// with a sine of `hz` at `dbfs` (44.1 kHz stereo); false when ffmpeg failed.
bool MakeClip(const std::string& path, const std::string& video, double seconds, int hz,
              double dbfs, int fps = 25);

struct MixEvents {
    std::vector<int64_t> progress;
    int completes = 0;
    int errors = 0;
    int32_t lastError = 0;
    bool progressAfterEnd = false;
    bool destroyed = false;
};

// Records into a shared MixEvents; the mix owns the recorder.
class RecordingCallback : public zerivo::nerbo::MixCallback {
  public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        MixEvents events;
        // Called with each progress on the mix's queue, without the lock; may pause or cancel.
        std::function<void(int64_t)> onProgress;
        // Called after complete() was counted, on the mix's queue, without the lock.
        std::function<void()> onComplete;
        // Copy of the events under the lock.
        MixEvents Snapshot();
        // Waits until complete or error arrived; false after `seconds`.
        bool WaitEnd(int seconds = 120);
        // Waits until a progress at or past `timeUs` arrived.
        bool WaitProgress(int64_t timeUs, int seconds = 120);
    };
    explicit RecordingCallback(Shared* shared) : shared_(shared) {}
    ~RecordingCallback() override;
    void progress(int64_t playedTimeUs) override;
    void complete() override;
    void error(int32_t code) override;

  private:
    Shared* shared_;
};

// The luma planes of every frame of `path` at its own size.
std::vector<std::vector<uint8_t>> LumaFrames(const std::string& path, int width, int height);
// Every `step`-th frame of `path` from the first, as its I420 planes (Y, then U and V at half
// the width and height) at its own even size.
std::vector<std::vector<uint8_t>> I420Frames(const std::string& path, int width, int height,
                                             int step);
// PSNR of the luma samples inside [x0, x1) x [y0, y1) of two width-wide planes.
double RegionPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0,
                  int y0, int x1, int y1);
// RMS level in dBFS of the audio of `path` through a band-pass at `hz`, from `fromSeconds` on
// (to `toSeconds` when above 0); NaN when ffmpeg gave none.
double BandLevel(const std::string& path, int hz, double fromSeconds, double toSeconds = 0);

}  // namespace mixtest
