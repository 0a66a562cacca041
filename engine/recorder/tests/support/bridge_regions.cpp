/*
 * Scores a recording whose top half shows the camera test pattern and whose bottom half shows a
 * clip, by comparing luma frame by frame. The clip is decoded into memory first, then the
 * recording is read from an ffmpeg pipe one frame at a time. For each recorded frame ScoreDuet
 * redraws candidate camera frames for the top and tries the clip frames around the expected time
 * for the bottom. It keeps the best PSNR and index of each, and the camera index found guides the
 * search for the next frame.
 */
#include "engine/recorder/tests/support/bridge_regions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/capture/CameraTestPattern.h"
#include "platform/media/PixelBuffer.h"
#include "testing/TestKit.h"

namespace bridge_regions {
namespace bridge_regions_detail {

constexpr size_t kW = 720, kH = 1280, kHalf = kH / 2;
// One luma byte per pixel, so a half is 720 * 640 = 460800 bytes. In a full frame this is also the
// offset at which the bottom half starts.
constexpr size_t kHalfBytes = kW * kHalf;
constexpr int kClipFps = 25;
constexpr int kOutFps = 30;
// A camera match below this many dB starts the wider search in ScoreDuet.
constexpr double kSearchAgainDb = 30;
constexpr int64_t kWideSearch = 120;  // 4 s of camera

// The luma of a camera pattern frame, drawn on demand.
class CameraFrames {
  public:
    CameraFrames()
        : buffer_(
              platform::PixelBuffer::Create(kW, kHalf, platform::PixelFormat::kNV12VideoRange)) {}

    // Returns null for a negative index, a missing buffer or a failed draw. The result points to a
    // member that the next call overwrites, so it must be used before then.
    const std::vector<uint8_t>* Luma(int64_t index) {
        if (index < 0 || !buffer_) return nullptr;
        if (pattern_.Draw(index, false, *buffer_) != 0) return nullptr;
        buffer_->Lock(platform::kLockReadOnly);
        const uint8_t* base = buffer_->BaseAddressOfPlane(0);
        const size_t stride = buffer_->BytesPerRowOfPlane(0);
        luma_.resize(kHalfBytes);
        // Rows are copied one by one because the plane's stride may be larger than its width,
        // while Psnr is given packed rows. A null base skips the copy but still reaches the
        // Unlock.
        for (size_t y = 0; y < kHalf && base; ++y) {
            std::memcpy(luma_.data() + y * kW, base + y * stride, kW);
        }
        buffer_->Unlock(platform::kLockReadOnly);
        return base ? &luma_ : nullptr;
    }

  private:
    std::shared_ptr<platform::PixelBuffer> buffer_;
    platform::CameraTestPattern pattern_;
    std::vector<uint8_t> luma_;
};

// The camera frame in [from, to] whose luma is nearest to `top`: its index and PSNR.
std::pair<int64_t, double> BestCamera(CameraFrames& camera, const uint8_t* top, int64_t from,
                                      int64_t to) {
    // Any real score of 0 dB or more beats the starting -1, and an index of -1 means that no frame
    // could be compared. On equal scores the earlier frame stays, since only a higher one replaces
    // it.
    std::pair<int64_t, double> best{-1, -1};
    for (int64_t k = std::max<int64_t>(0, from); k <= to; ++k) {
        const auto* luma = camera.Luma(k);
        if (!luma) break;
        const double db = testkit::Psnr(top, luma->data(), kHalfBytes);
        if (db > best.second) best = {k, db};
    }
    return best;
}

// Reads packed 8-bit luma frames of `bytes` each from an ffmpeg pipe.
class LumaPipe {
  public:
    LumaPipe(const std::string& input, const std::string& extra, size_t bytes) : bytes_(bytes) {
        const std::string command = "ffmpeg -nostdin -v error -i " + testkit::ShellQuote(input) +
                                    " " + extra + " -f rawvideo -pix_fmt gray -";
        pipe_ = popen(command.c_str(), "r");
    }
    ~LumaPipe() {
        if (pipe_) pclose(pipe_);
    }
    LumaPipe(const LumaPipe&) = delete;
    LumaPipe& operator=(const LumaPipe&) = delete;
    bool ok() const { return pipe_ != nullptr; }
    // A short read counts as the end, so an incomplete last frame is dropped. The vector is
    // resized on each call and can be reused.
    bool Next(std::vector<uint8_t>& frame) {
        frame.resize(bytes_);
        return pipe_ && std::fread(frame.data(), 1, bytes_, pipe_) == bytes_;
    }

  private:
    FILE* pipe_ = nullptr;
    size_t bytes_;
};

}  // namespace bridge_regions_detail

DuetScores ScoreDuet(const std::string& recording, const std::string& clip, double clipSeconds,
                     double clipSpeed) {
    using namespace bridge_regions_detail;
    DuetScores scores;
    std::vector<std::vector<uint8_t>> clipFrames;
    {
        // The inner scope closes this pipe, and so waits for its ffmpeg, before the recording's
        // pipe is opened. All clip frames stay in memory at 460800 bytes each, so clipSeconds sets
        // the memory needed.
        LumaPipe pipe(clip, "-t " + std::to_string(clipSeconds), kHalfBytes);
        std::vector<uint8_t> frame;
        while (pipe.Next(frame)) clipFrames.push_back(frame);
    }
    if (clipFrames.empty()) {
        scores.error = "the clip did not decode";
        return scores;
    }
    CameraFrames camera;
    LumaPipe pipe(recording, "", kW * kH);
    if (!pipe.ok()) {
        scores.error = "ffmpeg did not start";
        return scores;
    }
    // One recorded frame either way: the clip frames that fall within it, at least one.
    const auto window =
        std::max<int64_t>(1, int64_t(std::ceil(clipSpeed * kClipFps / double(kOutFps))));
    std::vector<uint8_t> frame;
    // A value of -1 means that there is no camera position yet. The first frame then skips the
    // narrow search, and its score of -1 leads to the wide one, which covers indices 0 to 119.
    int64_t lastCamera = -1;
    for (int64_t n = 0; pipe.Next(frame); ++n) {
        const uint8_t* top = frame.data();
        const uint8_t* bottom = frame.data() + kHalfBytes;
        // The camera's frames follow one another; a new part (or the first frame) starts
        // further on, so a poor match is searched for again over the next seconds.
        auto best = lastCamera < 0 ? std::pair<int64_t, double>{-1, -1}
                                   : BestCamera(camera, top, lastCamera, lastCamera + 2);
        if (best.second < kSearchAgainDb) {
            // The wide search starts at the last match, not before it, so the matched camera index
            // does not run backwards from one matched frame to the next.
            const auto wide = BestCamera(camera, top, lastCamera, lastCamera + kWideSearch);
            if (wide.second > best.second) best = wide;
        }
        lastCamera = best.first;
        scores.topDb.push_back(best.second);
        scores.cameraIndex.push_back(best.first);

        // Recorded frame n is shown at n / 30 s, which is turned into a clip frame at 25 fps times
        // the speed. At speed 1, n = 60 gives clip frame 50, and with a window of 1 the frames 49
        // to 51 are tried.
        const auto due = int64_t(double(n) * kClipFps * clipSpeed / kOutFps);
        double clipBest = -1;
        int64_t clipIndex = -1;
        for (int64_t k = std::max<int64_t>(0, due - window);
             k <= due + window && k < int64_t(clipFrames.size()); ++k) {
            const double db = testkit::Psnr(bottom, clipFrames[size_t(k)].data(), kHalfBytes);
            if (db > clipBest) clipBest = db, clipIndex = k;
        }
        // When the expected range lies past the end of the clip the loop does not run and -1 is
        // stored for both values. Each recorded frame thus adds one entry to all four lists, and
        // they share one index.
        scores.bottomDb.push_back(clipBest);
        scores.clipIndex.push_back(clipIndex);
    }
    // Success means only that at least one frame was read; how good the match is must be judged
    // from the scores.
    scores.ok = !scores.topDb.empty();
    if (!scores.ok) scores.error = "the recording did not decode";
    return scores;
}

}  // namespace bridge_regions
