// The software H.264 encoder holds its bit rate: 10 s of ffmpeg's testsrc2 and mandelbrot at the
// recording size (720 x 1280, 30 fps) through the wrapper in each of its modes, all of them
// rate-controlled, at 1, 2 and 4 Mb/s. The stream's bit rate (its packets as ffprobe reads them,
// over the 10 s that went in) is within 15 % of the target, and every picture is coded and
// decodes; ffmpeg's libx264 (veryfast) on the same pictures is printed beside each figure.
// A large picture at a low rate is what the bound needs: there a QP range that stops short (the
// library's default 12..42, or 22..34) leaves 1 Mb/s 13 % to 420 % over.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/encode/OpenH264EncoderImpl.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"
#include "engine/media/encode/tests/support/EncodeTestMedia.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using testkit::ShellQuote;

// Keeps the bytes of the access units only (a delivered frame holds a picture-sized buffer).
class RateSink : public EncodedImageCallback {
  public:
    int32_t OnEncodedImage(const std::shared_ptr<EncodedVideoFrame>& frame) override {
        stream.insert(stream.end(), frame->Data(), frame->Data() + frame->length);
        ++frames;
        return 0;
    }
    void OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) override {
        errors += event->kind == kEncoderEventError;
    }
    std::vector<uint8_t> stream;
    int frames = 0;
    int errors = 0;
};

struct StreamRate {
    double kbps = 0;
    int decoded = -1;
};

// The bit rate of the file's video packets over `seconds`, and its decoded pictures (ffprobe).
StreamRate ProbeRate(const std::string& file, double seconds) {
    StreamRate rate;
    auto probe = testkit::FfprobeJson(
        "-count_frames -select_streams v:0 -show_entries packet=size:stream=nb_read_frames", file);
    if (!probe.IsObject() || !probe.HasMember("packets") || !probe.HasMember("streams")) {
        return rate;
    }
    uint64_t bytes = 0;
    for (const auto& p : probe["packets"].GetArray()) bytes += std::stoull(p["size"].GetString());
    rate.kbps = static_cast<double>(bytes) * 8 / seconds / 1000;
    rate.decoded = std::stoi(probe["streams"][0]["nb_read_frames"].GetString());
    return rate;
}

std::string RateModeName(int32_t mode) {
    if (mode == kEncoderModeRealTime) return "real time";
    return mode == kEncoderModeRealTimeFile ? "file" : "recording";
}

class OpenH264RateTest : public ::testing::TestWithParam<const char*> {};

// 10 s of an ffmpeg source at the recording size through the wrapper in each mode (all of them
// rate-controlled) at 1, 2 and 4 Mb/s: the stream's bit rate is within 15 % of the target and
// every picture decodes. One pass over the source feeds the nine encoders, and the same ffmpeg
// run encodes libx264 (veryfast) references, whose figures are printed beside ours.
TEST_P(OpenH264RateTest, BitRateWithin15PercentInEveryMode) {
    constexpr int kWidth = 720;
    constexpr int kHeight = 1280;
    constexpr int kFps = 30;
    constexpr int kFrames = 300;
    constexpr double kSeconds = static_cast<double>(kFrames) / kFps;
    const uint32_t rates[] = {1000, 2000, 4000};
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    testkit::TempDir dir("openh264_rate");
    std::string references;
    for (uint32_t rate : rates) {
        references += " -map 0:v -c:v libx264 -preset veryfast -threads 2 -b:v " +
                      std::to_string(rate) + "k -f h264 " +
                      ShellQuote(dir.File("x264_" + std::to_string(rate) + ".h264"));
    }
    // The source ends after kFrames pictures, for every output of the run.
    encode_test::RawFrameSource pictures(std::string("-f lavfi -i ") + GetParam() +
                                             "=size=" + size + ":rate=" + std::to_string(kFps) +
                                             ",trim=end_frame=" + std::to_string(kFrames) +
                                             references + " -map 0:v -pix_fmt yuv420p",
                                         static_cast<size_t>(kWidth) * kHeight * 3 / 2);

    struct Run {
        int32_t mode = 0;
        uint32_t rate = 0;
        RateSink sink;
        std::unique_ptr<OpenH264EncoderImpl> encoder;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (int32_t mode : {kEncoderModeRealTime, kEncoderModeRealTimeFile, kEncoderModeRecording}) {
        for (uint32_t rate : rates) {
            auto run = std::make_unique<Run>();
            run->mode = mode;
            run->rate = rate;
            // The plugin's settings for a 30 fps recording with a key frame every 2 s.
            TesqoVideoEncodeConfig config;
            config.mDstWidth = kWidth;
            config.mDstHeight = kHeight;
            config.mFps = kFps;
            config.mGopSize = 2 * kFps;
            config.mAvgBitRate = rate;
            config.mMaxBitRate = rate;
            VideoCodecSettings settings;
            ASSERT_TRUE(BuildCodecSettings(config, &settings));
            run->encoder =
                std::make_unique<OpenH264EncoderImpl>(VideoEncoderInfo{kCodecTypeH264, {}});
            run->encoder->RegisterEncodeCompleteCallback(&run->sink);
            ASSERT_EQ(run->encoder->InitEncode(settings, mode), 0) << RateModeName(mode);
            runs.push_back(std::move(run));
        }
    }

    const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    const EncoderInputFrame::Strides strides = {kWidth, kWidth / 2, kWidth / 2, 0};
    auto frame = std::make_shared<EncoderInputFrame>(
        MallocBytes(static_cast<uint8_t*>(std::malloc(frameBytes))),
        static_cast<uint32_t>(frameBytes), strides, kWidth, kHeight, kEncoderInputI420, 0);
    std::vector<uint8_t> raw;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(pictures.Next(&raw)) << "picture " << i;
        std::memcpy(frame->Buffer(), raw.data(), frameBytes);
        frame->timeUs = int64_t{i} * 1000000 / kFps;
        frame->timeMs = frame->timeUs / 1000;
        for (auto& run : runs) {
            // 1 would be a skipped picture.
            ASSERT_EQ(run->encoder->Encode(frame, kEncodeRequestFrame), 0)
                << RateModeName(run->mode) << ", " << run->rate << " kb/s, picture " << i;
        }
    }

    std::map<uint32_t, StreamRate> x264;
    for (uint32_t rate : rates) {
        x264[rate] = ProbeRate(dir.File("x264_" + std::to_string(rate) + ".h264"), kSeconds);
    }
    const std::string file = dir.File("openh264.h264");
    for (auto& run : runs) {
        run->encoder->Release();
        const std::string name =
            RateModeName(run->mode) + ", " + std::to_string(run->rate) + " kb/s";
        SCOPED_TRACE(name);
        ASSERT_TRUE(testkit::WriteFileBytes(file, run->sink.stream));
        const StreamRate measured = ProbeRate(file, kSeconds);
        const StreamRate& reference = x264[run->rate];
        std::printf(
            "%s %s: %.0f kb/s (%+.1f %%), %d pictures; libx264 veryfast %.0f kb/s (%+.1f %%)\n",
            GetParam(), name.c_str(), measured.kbps, (measured.kbps / run->rate - 1) * 100,
            measured.decoded, reference.kbps, (reference.kbps / run->rate - 1) * 100);
        EXPECT_EQ(run->sink.errors, 0);
        EXPECT_EQ(run->sink.frames, kFrames);
        EXPECT_EQ(measured.decoded, kFrames);
        EXPECT_NEAR(measured.kbps, run->rate, run->rate * 0.15);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, OpenH264RateTest, ::testing::Values("testsrc2", "mandelbrot"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zerivo::nerbo
