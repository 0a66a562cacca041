/*
 * Takes a given media file, or a generated test clip, through the public media classes: a
 * thumbnail strip, a cut that copies packets and a transcoded crop. The engine delivers its
 * results as callbacks, which the calling thread turns into ordinary return values by blocking on
 * a shared result object. That object also records whether the callback ran on the main queue, and
 * a step fails if it did not. The calling thread must therefore not be the one that serves the
 * main queue. Steps run in order, and the first failure fills the one failure record that is
 * printed at the end.
 */
#include "examples/public_media.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/core/task/MainQueue.h"
#include "engine/media/container/MediaAsset.h"
#include "examples/example_steps.h"
#include "examples/run_tool.h"
#include "platform/DataRoot.h"
#include "platform/image/PngFile.h"
#include "platform/image/RgbaImage.h"
#include "sdk/public/media/ZanfoCrop.h"
#include "sdk/public/media/ZanfoCropDelegate.h"
#include "sdk/public/media/ZanfoNativeParser.h"

namespace example {

namespace {

constexpr int kStripPictures = 8;
constexpr int32_t kStripPoints = 80;
// The preferred cut. It is used only for files of at least kCutEnd + 0.5 = 7.5 s; shorter ones get
// a range in proportion to their length.
constexpr double kCutStart = 2.0;
constexpr double kCutEnd = 7.0;
constexpr int kCropWidth = 360;
constexpr int kCropHeight = 640;
constexpr int32_t kCropBitrate = 1'500'000;
// Longest wait for one result from the main queue.
constexpr auto kMainQueueWait = std::chrono::seconds(120);
// The delegate's answer for a cancelled crop (crop codes are negative).
constexpr int32_t kCropCancelled = 1;

// The clip lasts 8 s, just long enough for the fixed 2 to 7 s cut. At 30 frames a second, "-g 30"
// limits the distance between keyframes to one second. The arguments go to RunTool as separate
// strings, with the output path last.
bool MakePublicClip(const std::string& path) {
    return RunTool({"ffmpeg",
                    "-nostdin",
                    "-v",
                    "error",
                    "-y",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=1280x720:rate=30:duration=8",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:sample_rate=44100:duration=8",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-pix_fmt",
                    "yuv420p",
                    "-g",
                    "30",
                    "-c:a",
                    "aac",
                    "-shortest",
                    path});
}

// One result delivered on the main queue; this thread waits for it. Shared with the blocks, so
// that a block arriving after a timed-out wait finds it alive.
class MainQueueResult {
  public:
    void Set(int32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first result wins. An error or cancellation that arrives after a completion cannot
        // change what the waiting thread reads.
        if (done_) return;
        done_ = true;
        code_ = code;
        // Asked here because Set runs on the thread that delivers the callback; in Wait the answer
        // would describe the waiting thread instead.
        onMainQueue_ = avbase::MainQueue::IsCurrent();
        cv_.notify_all();
    }
    // False when nothing came within kMainQueueWait.
    bool Wait(int32_t* code, bool* onMainQueue) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a result that was set before the wait began. On a timeout both
        // output parameters are left untouched.
        if (!cv_.wait_for(lock, kMainQueueWait, [this] { return done_; })) return false;
        *code = code_;
        *onMainQueue = onMainQueue_;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    int32_t code_ = 0;
    bool onMainQueue_ = false;
};

// What the steps need to know about the file, filled once by RunPublicSteps. The start and end are
// in seconds and apply to both the cut and the crop; the thumbnails cover the whole video instead.
struct PublicInput {
    std::string path;
    double start = 0;
    double end = 0;
    int width = 0;  // displayed
    int height = 0;
    int32_t fps = 0;  // the video's nominal rate, rounded; the transcode keeps it
};

// The file's facts through ZanfoNativeParser, on one line; `codec` and `frames` receive the
// video's.
std::string ParserFacts(const std::string& path, std::string* codec, int64_t* frames) {
    const auto parser = zanfo::ZanfoNativeParser::initWithPath(path);
    *codec = parser->getVideoCodec();
    *frames = parser->getVideoFrameCount();
    // snprintf never writes past the 256 bytes and ends the text with a zero, so very long facts
    // are cut short instead of overflowing.
    char line[256];
    std::snprintf(
        line, sizeof(line), "%s %lldx%lld, %lld fps, %lld frames, GOP %lld, %.3f s; %s %lld Hz",
        codec->c_str(), static_cast<long long>(parser->getVideoWidth()),
        static_cast<long long>(parser->getVideoHeight()),
        static_cast<long long>(parser->getVideoFrameRate()), static_cast<long long>(*frames),
        static_cast<long long>(parser->getGopSize()), parser->getFileDuration(),
        parser->getAudioCodec().c_str(), static_cast<long long>(parser->getAudioSampleRate()));
    return line;
}

// The pictures side by side as straight RGBA, written as a PNG; false when they differ in size.
bool WriteStrip(const std::vector<platform::RgbaImageRef>& pictures, const std::string& png) {
    // Needs at least one picture, since the first sets the size for all. ThumbnailStep checks the
    // count before calling.
    const uint32_t w = pictures[0]->width();
    const uint32_t h = pictures[0]->height();
    // Bytes in one row of the whole strip. Eight pictures 80 wide give 80 * 4 * 8 = 2560, and
    // picture 1 starts 320 bytes into each row.
    const size_t stride = size_t(w) * 4 * pictures.size();
    std::vector<uint8_t> strip(stride * h);
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Converted because the PNG writer is given straight alpha, while the pictures may hold
        // their colours in another alpha form. A failed conversion is handled like a wrong size.
        const platform::RgbaImageRef straight =
            pictures[i]->ConvertedTo(platform::ImageAlphaInfo::kLast);
        if (!straight || straight->width() != w || straight->height() != h) return false;
        for (uint32_t y = 0; y < h; ++y) {
            // Copies one row at a time, because neighbouring rows of a picture lie a full strip
            // width apart in the target. The source rows are taken as packed, w * 4 bytes each.
            std::memcpy(&strip[y * stride + i * w * 4], &straight->pixels()[y * w * 4],
                        size_t(w) * 4);
        }
    }
    return platform::WritePngRgba(png, w * pictures.size(), h, strip.data(), stride);
}

bool ThumbnailStep(const PublicInput& input, const std::string& folder, StepFailure* failure) {
    const auto parser = zanfo::ZanfoNativeParser::initWithPath(input.path);
    if (parser->startResult() != 0) {
        return failure->Set("thumbnails", "ZanfoNativeParser cannot read the file",
                            parser->startResult());
    }
    const double duration = parser->getVideoDuration();
    std::vector<double> times;
    for (int i = 0; i < kStripPictures; ++i) {
        // Takes the middle of eight equal slots. For 8 s this gives 0.5, 1.5 and so on to 7.5 s,
        // which avoids asking for the very first or last instant.
        times.push_back(duration * (i + 0.5) / kStripPictures);
    }
    // The completion block holds its own references to both objects, so a block that runs after
    // the wait has timed out does not write into a finished stack frame.
    auto result = std::make_shared<MainQueueResult>();
    auto pictures = std::make_shared<std::vector<platform::RgbaImageRef>>();
    parser->loadThumbnailWithTimeList(
        times, kStripPoints,
        [result, pictures](int32_t code, std::vector<platform::RgbaImageRef> images) {
            *pictures = std::move(images);
            // Set comes after the pictures are stored. Its lock makes them visible to the waiting
            // thread, which reads them only once Wait has succeeded.
            result->Set(code);
        });
    int32_t code = 0;
    bool onMainQueue = false;
    if (!result->Wait(&code, &onMainQueue)) {
        return failure->Set("thumbnails", "no completion from the main queue");
    }
    // Code 0 alone is not enough: a short list would leave gaps in the strip, so the count must
    // match as well.
    if (code != 0 || pictures->size() != size_t(kStripPictures)) {
        return failure->Set("thumbnails",
                            std::to_string(pictures->size()) + " of " +
                                std::to_string(kStripPictures) + " pictures",
                            code);
    }
    if (!onMainQueue) return failure->Set("thumbnails", "the completion ran off the main queue");
    const std::string png = avbase::util::JoinPath(folder, "thumbnail_strip.png");
    if (!WriteStrip(*pictures, png)) return failure->Set("thumbnails", "cannot write " + png);
    std::printf("thumbnail strip: %s\n", png.c_str());
    std::printf(
        "  %d pictures of %ux%u at %.2f..%.2f s from one ZanfoNativeParser request, "
        "completed on the main queue\n",
        kStripPictures, (*pictures)[0]->width(), (*pictures)[0]->height(), times.front(),
        times.back());
    return true;
}

// Tells the result how the crop ended: 0 complete, the crop's error code, or kCropCancelled.
class CropEnd : public zanfo::ZanfoCropDelegate, public zanfo::ZanfoCropCancelDelegate {
  public:
    void cropTaskOnComplete() override { result.Set(0); }
    void cropOnError(int32_t code) override { result.Set(code); }
    void cropTaskOnCancel() override { result.Set(kCropCancelled); }
    // Read by CropStep through the shared pointer it keeps, once one of the three delegate calls
    // has set it.
    MainQueueResult result;
};

// A passthrough cut, or with `transcode` a crop of a centred 9:16 window scaled to 360x640.
bool CropStep(const PublicInput& input, bool transcode, const std::string& output,
              StepFailure* failure) {
    const char* step = transcode ? "transcode crop" : "passthrough cut";
    // One object serves as the delegate and holds the result. This shared pointer keeps it alive
    // for the whole step, including the wait.
    const auto end = std::make_shared<CropEnd>();
    const auto crop = zanfo::ZanfoCrop::initWithDelegate(end);
    crop->setInputPath(input.path);
    crop->setOutputPath(output);
    crop->setStartTime(static_cast<float>(input.start));
    crop->setEndTime(static_cast<float>(input.end));
    char how[128];
    if (transcode) {
        // The largest centred window of even sides close to 9:16.
        int w = input.width / 2 * 2;
        int h = input.height / 2 * 2;
        // Compares width/height with 9/16 by cross multiplication, in 64 bits to avoid both
        // rounding and overflow. For 1280x720, 20480 is greater than 6480, so the picture is too
        // wide and its width is reduced; otherwise the height is.
        if (int64_t(input.width) * 16 > int64_t(input.height) * 9) {
            // Dividing and multiplying by 2 rounds down to an even number: 720 * 9 / 16 is 405,
            // which becomes 404. The left edge below is then (1280 - 404) / 2 = 438.
            w = input.height * 9 / 16 / 2 * 2;
        } else {
            // The tall case: 720x1600 keeps its width and gets a height of 720 * 16 / 9 = 1280, so
            // the top edge is 160.
            h = input.width * 16 / 9 / 2 * 2;
        }
        const int x = (input.width - w) / 2;
        const int y = (input.height - h) / 2;
        crop->setCropMode(1);
        crop->setRect({{double(x), double(y)}, {double(w), double(h)}});
        crop->setOutputSize({double(kCropWidth), double(kCropHeight)});
        crop->setFps(input.fps);
        crop->setGop(input.fps);
        crop->setBitrate(kCropBitrate);
        std::snprintf(how, sizeof(how), "%dx%d at (%d,%d) transcoded to %dx%d", w, h, x, y,
                      kCropWidth, kCropHeight);
    } else {
        crop->setShouldOptimize(true);
        std::snprintf(how, sizeof(how), "packets copied");
    }
    const int32_t started = crop->startCrop();
    // A refused start returns at once, without waiting for a delegate call.
    if (started != 0) return failure->Set(step, "startCrop refused the crop", started);
    int32_t code = 0;
    bool onMainQueue = false;
    if (!end->result.Wait(&code, &onMainQueue)) {
        // After a timeout the crop may still be running, so it is asked to stop before the step
        // returns.
        crop->cancel();
        return failure->Set(step, "no end from the main queue");
    }
    if (code != 0) {
        return failure->Set(step, code == kCropCancelled ? "cancelled" : "the crop failed", code);
    }
    if (!onMainQueue) return failure->Set(step, "the delegate was called off the main queue");
    std::string codec;
    int64_t frames = 0;
    const std::string facts = ParserFacts(output, &codec, &frames);
    std::printf("%s MP4: %s\n", transcode ? "Crop" : "Cut", output.c_str());
    std::printf("  %.3f..%.3f s, %s; facts: %s\n", input.start, input.end, how, facts.c_str());
    // The output is opened again to prove that it can be read. The cut copies packets and so keeps
    // the input's codec, which means that a given file needs H.264 video for that step to pass.
    if (codec != "h264" || frames <= 0) return failure->Set(step, "the output has no H.264 video");
    return true;
}

bool RunPublicSteps(const std::string& given, StepFailure* failure) {
    if (!given.empty() && !avbase::util::PathExists(given)) {
        return failure->Set("input", given + " not found");
    }
    const std::string folder = MakeExampleFolder("public");
    if (folder.empty()) {
        return failure->Set("output folder", "cannot make a folder under " + platform::CachesDir());
    }
    std::printf("output folder: %s\n", folder.c_str());
    PublicInput input;
    input.path = given;
    if (given.empty()) {
        input.path = avbase::util::JoinPath(folder, "public_clip.mp4");
        if (!MakePublicClip(input.path)) {
            return failure->Set("test clip", "the ffmpeg tool could not make it");
        }
        std::printf("input: %s (8 s test clip: testsrc2 1280x720 at 30 fps + sine, H.264/AAC)\n",
                    input.path.c_str());
    } else {
        std::printf("input: %s\n", given.c_str());
    }
    const zerivo::nerbo::MediaAsset asset(input.path);
    // A positive duration is required because the cut range and the thumbnail times are computed
    // from it.
    if (!asset.hasVideoTrack() || asset.zanfoDuration() <= 0) {
        return failure->Set("input", "no video track of known duration");
    }
    const double duration = asset.zanfoDuration();
    // An 8 s file uses 2 to 7 s. A 4 s file is below the 7.5 s limit and uses its middle half, 1
    // to 3 s.
    input.start = duration >= kCutEnd + 0.5 ? kCutStart : duration / 4;
    input.end = duration >= kCutEnd + 0.5 ? kCutEnd : duration * 3 / 4;
    input.width = asset.zanfoNaturalSize().width;
    input.height = asset.zanfoNaturalSize().height;
    // Rounds to a whole rate and keeps it within 1 to 60: 29.97 becomes 30, an unknown rate of 0
    // becomes 1, and 120 becomes 60.
    input.fps = std::clamp(static_cast<int32_t>(std::lround(asset.zanfoFrameRate())), 1, 60);
    // The && chain stops at the first step that fails, so failure still describes that step and no
    // later one overwrites it.
    return ThumbnailStep(input, folder, failure) &&
           CropStep(input, false, avbase::util::JoinPath(folder, "cut.mp4"), failure) &&
           CropStep(input, true, avbase::util::JoinPath(folder, "crop.mp4"), failure);
}

}  // namespace

bool RunPublicMedia(const std::string& input) {
    std::printf("zanfo example: public media\n");
    StepFailure failure;
    const bool ok = RunPublicSteps(input, &failure);
    if (ok) {
        std::printf("result: ok\n");
    } else {
        std::printf("result: FAILED (%s, code %lld)\n", failure.text.c_str(),
                    static_cast<long long>(failure.code));
        std::fprintf(stderr, "zanfo_example: public media: %s (code %lld)\n", failure.text.c_str(),
                     static_cast<long long>(failure.code));
    }
    return ok;
}

}  // namespace example
