// A classic recording through NativeRecorder with what shapes its picture, as the public recorder
// drives it: a grey shader filter (ApplyFilter) and an animated sticker (AddGifView) made by
// tools/make-record-packages.sh, a blue PNG image (AddImageView), a preview on an offscreen view
// and a photo of it (TakePhoto). The first recorded part has all three, the photo is taken in
// preview, the second part records after DeleteView and RemoveFilter, and the stitched file is
// read back with ffmpeg: the sticker's box shows the sticker's red chroma, the image's box its
// blue chroma and the rest has no saturation while the filter is on; all are gone afterwards.
// The capture is stepped and fed no faster than the recorder reports progress, so the outcome
// does not depend on the machine's speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderService.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/RecordingRig.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"

namespace native_recorder_effects_test {

using namespace zerivo::nerbo;
using recording_rig::RecordingEvents;
using recording_rig::SteppedRecordingRig;

constexpr int kWidth = 360;
constexpr int kHeight = 640;
// The views: centre and size in fractions of the picture, square boxes 0.3 of its width wide.
struct View {
    int32_t vid;
    float x, y, w, h;
};
constexpr float kSide = 0.3f;
constexpr View kSticker{7, 0.25f, 0.2f, kSide, kSide* kWidth / kHeight};
constexpr View kImage{8, 0.75f, 0.2f, kSide, kSide* kWidth / kHeight};
// Keys of SetParam: quality, bitrate, crf, fps.
constexpr int32_t kKeyQuality = 5, kKeyBitrate = 7, kKeyFps = 8, kKeyCrf = 11;

// A pixel rectangle of the picture.
struct Region {
    int x = 0, y = 0, w = 0, h = 0;
    std::string Crop() const {
        return "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" + std::to_string(x) +
               ":" + std::to_string(y);
    }
};

// A view's box less a margin of 8 pixels (edges blend with the picture under it).
Region Inside(const View& view) {
    const int w = int(view.w * kWidth), h = int(view.h * kHeight);
    const int x = int(view.x * kWidth) - w / 2, y = int(view.y * kHeight) - h / 2;
    return {x + 8, y + 8, w - 16, h - 16};
}
// The lower half of the picture, far from the sticker.
constexpr Region kLowerHalf{0, kHeight / 2, kWidth, kHeight / 2};

// Per frame of [startS, startS + lengthS) of `path`, inside `region`, the signalstats values of
// `keys` ("VAVG", "SATAVG", ...); empty when ffmpeg fails.
std::map<std::string, std::vector<double>> FrameStats(const std::string& path, double startS,
                                                      double lengthS, const Region& region) {
    char window[64];
    std::snprintf(window, sizeof window, "-ss %.3f -t %.3f", startS, lengthS);
    const auto run = testkit::RunCommand(testkit::FfmpegCommand(
        std::string(window) + " -i " + testkit::ShellQuote(path) + " -an -vf " + region.Crop() +
        ",signalstats,metadata=print:file=- -f null -"));
    std::map<std::string, std::vector<double>> stats;
    if (!run.ok()) return stats;
    std::istringstream lines(run.output);
    const std::string prefix = "lavfi.signalstats.";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(prefix), eq = line.find('=');
        if (at == std::string::npos || eq == std::string::npos || eq < at) continue;
        stats[line.substr(at + prefix.size(), eq - at - prefix.size())].push_back(
            std::strtod(line.c_str() + eq + 1, nullptr));
    }
    return stats;
}

double Min(const std::vector<double>& v) {
    return v.empty() ? std::nan("") : *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double>& v) {
    return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end());
}
double Mean(const std::vector<double>& v) {
    return v.empty() ? std::nan("") : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

class PhotoCatcher : public NativeScreenshotCallback {
  public:
    void OnPictureBack(int32_t width, int32_t height, const uint8_t* rgba, int32_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        width_ = width;
        height_ = height;
        size_ = size;
        rgba_.assign(rgba, rgba + (rgba && size > 0 ? size : 0));
    }
    int count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    struct Photo {
        int32_t width = 0, height = 0, size = 0;
        std::vector<uint8_t> rgba;
    };
    Photo photo() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return {width_, height_, size_, rgba_};
    }

  private:
    mutable std::mutex mutex_;
    int count_ = 0;
    int32_t width_ = 0, height_ = 0, size_ = 0;
    std::vector<uint8_t> rgba_;
};

// Mean R, G, B of `region` of a packed RGBA picture `width` pixels wide, and the mean spread
// max(R, G, B) - min(R, G, B) of its pixels (0 for grey).
struct RgbMeans {
    double r = 0, g = 0, b = 0, spread = 0;
};
RgbMeans MeanRgb(const std::vector<uint8_t>& rgba, int width, const Region& region) {
    RgbMeans m;
    const double n = double(region.w) * region.h;
    for (int y = region.y; y < region.y + region.h; ++y) {
        for (int x = region.x; x < region.x + region.w; ++x) {
            const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            m.r += p[0] / n;
            m.g += p[1] / n;
            m.b += p[2] / n;
            m.spread += (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]})) / n;
        }
    }
    return m;
}

class NativeRecorderEffectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_TRUE(
            testkit::RunCommand(
                testkit::ShellQuote(testkit::SourceDir() + "/tools/make-record-packages.sh") + " " +
                testkit::ShellQuote(dir_.File("packages")) + " >/dev/null")
                .ok());
        sticker_ = dir_.File("packages/sticker");
        filter_ = dir_.File("packages/filter");
        image_ = dir_.File("blue.png");
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=blue:size=64x64,format=rgba -frames:v 1 " +
                                    testkit::ShellQuote(image_)));
        ASSERT_EQ(recorder_.Prepare(-1, 0), 0);
        ASSERT_EQ(recorder_.SetCallback(events_), 0);
    }
    void TearDown() override { recorder_.Release(); }

    // Feeds one part of `partUs` into a started recorder, never more than 400 ms ahead of the
    // progress it reports, then stops it and feeds on until its end; false when it stalls.
    bool RecordPart(SteppedRecordingRig& rig, int64_t partUs, size_t exits) {
        constexpr int64_t kLeadUs = 400000;
        const auto progress = [&] { return size_t(std::max<int64_t>(0, events_->lastDuration())); };
        if (!rig.Begin()) return false;
        while (rig.fedUs() < partUs) {
            rig.Step();
            if (rig.fedUs() - events_->lastDuration() > kLeadUs &&
                !testkit::WaitUntilCount(progress, size_t(rig.fedUs() - kLeadUs))) {
                return false;
            }
        }
        if (!testkit::WaitUntilCount(progress, size_t(partUs - 200000))) return false;
        if (recorder_.Stop() != 0) return false;
        for (int step = 0; step < 1000; ++step) {  // 10 s of capture at most
            if (testkit::WaitUntil([&] { return events_->exitCount() >= exits; },
                                   std::chrono::milliseconds(10))) {
                rig.End();
                return true;
            }
            rig.Step();
        }
        rig.End();
        return false;
    }

    // Previews until the view shows two more frames, asks for a photo and feeds frames until it
    // arrives; false when either does not come within 10 s of capture.
    bool TakePhoto(SteppedRecordingRig& rig, const platform::OffscreenView& view,
                   const PhotoCatcher& photos) {
        if (!rig.Begin()) return false;
        const uint64_t shown = view.PresentedFrameCount();
        bool asked = false;
        for (int step = 0; step < 1000; ++step) {
            rig.Step();
            if (!asked && view.PresentedFrameCount() >= shown + 2) {
                if (recorder_.TakePhoto() != 0) break;
                asked = true;
            }
            if (asked && testkit::WaitUntil([&] { return photos.count() > 0; },
                                            std::chrono::milliseconds(10))) {
                rig.End();
                return true;
            }
        }
        rig.End();
        return false;
    }

    testkit::TempDir dir_;
    std::string sticker_, filter_, image_;
    NativeRecorder recorder_;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
};

TEST_F(NativeRecorderEffectsTest, FilterViewsAndPhotoShowInPreviewAndRecordingUntilRemoved) {
    recorder_.SetRecVideoSize(kWidth, kHeight);
    recorder_.SetParam(kKeyQuality, 1);
    recorder_.SetParam(kKeyBitrate, 0);
    recorder_.SetParam(kKeyCrf, 0);
    recorder_.SetParam(kKeyFps, 30);
    int surface = 0;  // the engine only passes the surface along
    ASSERT_EQ(recorder_.SetCaptureSurface(&surface, SteppedRecordingRig::kWidth,
                                          SteppedRecordingRig::kHeight, 0),
              0);
    auto view = std::make_shared<platform::OffscreenView>(kWidth, kHeight);
    view->SetScale(1.0);
    auto photos = std::make_shared<PhotoCatcher>();
    ASSERT_EQ(recorder_.SetDisplaySize(kWidth, kHeight), 0);
    ASSERT_EQ(recorder_.SetDisplay(view), 0);
    ASSERT_EQ(recorder_.SetScreenshotCallback(photos), 0);
    ASSERT_EQ(recorder_.ApplyFilter(filter_.c_str()), 0);
    ASSERT_EQ(recorder_.AddGifView(sticker_.c_str(), kSticker.vid, kSticker.x, kSticker.y,
                                   kSticker.w, kSticker.h, 0.0f, false, 0, 1),
              0);
    ASSERT_EQ(recorder_.AddImageView(0, image_.c_str(), kImage.vid, kImage.x, kImage.y, kImage.w,
                                     kImage.h, 0.0f),
              0);

    SteppedRecordingRig rig(recorder_);
    constexpr int64_t kPartUs = 2000000;
    const std::vector<std::string> paths = {dir_.File("part0.mp4"), dir_.File("part1.mp4")};
    ASSERT_EQ(recorder_.Start(paths[0].c_str(), -1), 0);
    ASSERT_TRUE(RecordPart(rig, kPartUs, 1)) << "part 0 stalled";

    // In preview the photo shows what the display shows: the sticker over a grey picture.
    ASSERT_TRUE(TakePhoto(rig, *view, *photos)) << "no photo";
    const auto photo = photos->photo();
    ASSERT_EQ(photo.width, kWidth);
    ASSERT_EQ(photo.height, kHeight);
    ASSERT_EQ(photo.size, kWidth * kHeight * 4);
    ASSERT_EQ(photo.rgba.size(), size_t(photo.size));
    const RgbMeans sticker = MeanRgb(photo.rgba, kWidth, Inside(kSticker));
    const RgbMeans image = MeanRgb(photo.rgba, kWidth, Inside(kImage));
    const RgbMeans lower = MeanRgb(photo.rgba, kWidth, kLowerHalf);
    std::printf(
        "photo: sticker box RGB %.0f %.0f %.0f, image box RGB %.0f %.0f %.0f, lower half "
        "spread %.1f\n",
        sticker.r, sticker.g, sticker.b, image.r, image.g, image.b, lower.spread);
    EXPECT_GT(sticker.r, 200.0);  // red and magenta frames: full red, no green
    EXPECT_LT(sticker.g, 40.0);
    EXPECT_LT(image.r + image.g, 40.0);
    EXPECT_GT(image.b, 200.0);
    EXPECT_LT(lower.spread, 3.0);

    ASSERT_EQ(recorder_.DeleteView(0, kSticker.vid), 0);
    ASSERT_EQ(recorder_.DeleteView(0, kImage.vid), 0);
    ASSERT_EQ(recorder_.RemoveFilter(), 0);
    ASSERT_EQ(recorder_.Start(paths[1].c_str(), -1), 0);
    ASSERT_TRUE(RecordPart(rig, kPartUs, 2)) << "part 1 stalled";
    EXPECT_EQ(rig.refusedFrames(), 0u);
    EXPECT_EQ(rig.refusedAudio(), 0u);
    EXPECT_TRUE(events_->errors().empty());

    const std::string output = dir_.File("out.mp4");
    std::vector<const char*> parts;
    for (const auto& path : paths) parts.push_back(path.c_str());
    ASSERT_EQ(recorder_.StitchPart(parts.data(), int32_t(parts.size()), output.c_str()), 0);
    const auto facts = recording_probe::ProbeRecording(output);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.width, kWidth);
    EXPECT_EQ(facts.height, kHeight);
    EXPECT_EQ(recording_probe::DecodeErrors(output), "");

    // Each part's frames, a tenth of a second clear of the join.
    const double part0S = double(events_->exits().at(0).videoUs) / 1e6;
    const double part1S = double(events_->exits().at(1).videoUs) / 1e6;
    EXPECT_NEAR(facts.videoDurationS, part0S + part1S, 1.0 / 30);
    struct Window {
        const char* label;
        double startS, lengthS;
        bool shaped;
    };
    for (const Window& w :
         {Window{"with filter and views", 0.0, part0S - 0.1, true},
          Window{"after DeleteView and RemoveFilter", part0S + 0.1, part1S - 0.2, false}}) {
        SCOPED_TRACE(w.label);
        auto sticker = FrameStats(output, w.startS, w.lengthS, Inside(kSticker));
        auto image = FrameStats(output, w.startS, w.lengthS, Inside(kImage));
        auto below = FrameStats(output, w.startS, w.lengthS, kLowerHalf);
        const auto& stickerV = sticker["VAVG"];
        const auto& imageU = image["UAVG"];
        const auto& belowSat = below["SATAVG"];
        ASSERT_GE(stickerV.size(), 40u);
        ASSERT_EQ(imageU.size(), stickerV.size());
        ASSERT_EQ(belowSat.size(), stickerV.size());
        std::printf(
            "%s: %zu frames, sticker box V %.1f..%.1f (mean %.1f), image box U "
            "%.1f..%.1f (mean %.1f), lower half saturation %.2f..%.2f (mean %.2f)\n",
            w.label, stickerV.size(), Min(stickerV), Max(stickerV), Mean(stickerV), Min(imageU),
            Max(imageU), Mean(imageU), Min(belowSat), Max(belowSat), Mean(belowSat));
        if (w.shaped) {
            // Red and magenta carry V 240 and 222, blue U 240 (video range); every frame has
            // both views.
            EXPECT_GT(Min(stickerV), 200.0);
            EXPECT_GT(Min(imageU), 200.0);
            EXPECT_LT(Max(belowSat), 2.0);
        } else {
            EXPECT_LT(Mean(stickerV), 170.0);
            EXPECT_LT(Mean(imageU), 170.0);
            EXPECT_GT(Mean(belowSat), 8.0);
        }
    }
}

// Packages that cannot be used answer their codes through the facade and leave the recorder
// working: a good filter and sticker are taken afterwards.
TEST_F(NativeRecorderEffectsTest, BrokenPackagesAnswerTheirCodes) {
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir_.File("broken"))).ok());
    ASSERT_TRUE(testkit::WriteFileText(dir_.File("broken/config.json"), "{\"n\":\"p\","));
    const std::string missing = dir_.File("missing");
    const std::string broken = dir_.File("broken");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* label;
        std::function<int32_t()> call;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"filter folder missing", [&] { return recorder_.ApplyFilter(missing.c_str()); },
         -20003012},
        {"filter config not JSON", [&] { return recorder_.ApplyFilter(broken.c_str()); },
         -20003012},
        {"sticker folder missing",
         [&] {
             return recorder_.AddGifView(missing.c_str(), 1, 0.5f, 0.5f, 0.2f, 0.1f, 0, false, 0,
                                         1);
         },
         -20011014},
        {"sticker config not JSON",
         [&] {
             return recorder_.AddGifView(broken.c_str(), 1, 0.5f, 0.5f, 0.2f, 0.1f, 0, false, 0, 1);
         },
         -20011015},
        {"sticker at NaN",
         [&] {
             return recorder_.AddGifView(sticker_.c_str(), 1, nan, 0.5f, 0.2f, 0.1f, 0, false, 0,
                                         1);
         },
         kRecorderErrBadArgument},
        {"sticker of huge size",
         [&] {
             return recorder_.AddGifView(sticker_.c_str(), 1, 0.5f, 0.5f, 1e30f, 0.1f, 0, false, 0,
                                         1);
         },
         kRecorderErrBadArgument},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.label;
    EXPECT_EQ(recorder_.ApplyFilter(filter_.c_str()), 0);
    EXPECT_EQ(recorder_.AddGifView(sticker_.c_str(), 1, 0.5f, 0.5f, 0.2f, 0.1f, 0, false, 0, 1), 0);
    EXPECT_EQ(recorder_.DeleteView(0, 1), 0);
    EXPECT_EQ(recorder_.RemoveFilter(), 0);
}

}  // namespace native_recorder_effects_test
