// Tables of the encoder configuration and the encoder interface's helpers: the configuration's
// text form and derived codec settings, feature normalisation, key-frame intervals, raw frame
// sizes, the parameter text, and the picture id manager's temporal ids and reference deltas.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/media/encode/FrameBufferSize.h"
#include "engine/media/encode/ParameterText.h"
#include "engine/media/encode/PictureIdManager.h"
#include "engine/media/encode/TesqoVideoEncodeConfig.h"
#include "engine/media/encode/VideoEncoder.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// The expected string pins field order, defaults and separators, so a reordered field or a changed
// default fails here. The test also covers two log lines and the plugin defaults.
TEST(VideoEncodeConfigTest, ToStringOfTheDefaults) {
    const TesqoVideoEncodeConfig config;
    EXPECT_EQ(config.ToString("&", "="),
              "mDstWidth=0&mDstHeight=0&mAvgBitRate=1000&mMaxBitRate=1000&mFps=25&mGopSize=250&"
              "mThreads=8&mEncoderFeature=0&mVideoFormat=9&mStreamType=2&mCodec=1&mCrf=23&"
              "mColorSpace=0&mColorRange=0&mStrategyType=0");
    // Only the ends are compared with the other separators. The last 16 characters must be exactly
    // the final field, so no separator may follow it.
    const std::string other = config.ToString(", ", ": ");
    EXPECT_EQ(other.substr(0, 30), "mDstWidth: 0, mDstHeight: 0, m");
    EXPECT_EQ(other.substr(other.size() - 16), "mStrategyType: 0");
    testkit::UmbLogCapture capture;
    config.Print();
    EXPECT_TRUE(capture.Contains("VideoEncodeConfig:mDstWidth=0&mDstHeight=0&mAvgBitRate=1000"));
    // The result is dropped because only the log line counts here. 4112 is 0x1010, which
    // normalisation leaves as it is, so the line reads the same whichever of the two values is
    // logged.
    NormalizeEncoderFeature(4112);
    EXPECT_TRUE(capture.Contains("set encoder feature 4112"));
    const VideoEncoderPluginSettings plugin;
    EXPECT_EQ(plugin.retryWhenBusy, 1u);
    EXPECT_EQ(plugin.eventReportId, -1);
    EXPECT_EQ(plugin.pauseThreshold, 15u);
    EXPECT_EQ(plugin.resumeThreshold, 4u);
}

TEST(VideoEncodeConfigTest, FeatureNormalisation) {
    // Two bit groups each need a member: 0x1 or 0x10, and 0x100, 0x1000 or 0x10000. A group with
    // none gets its default, 0x10 or 0x10000. So 0 becomes 0x10010 (65552), 0x100 only gains 0x10,
    // and 0x1001 has both and stays.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 65552},       {16, 65552},     {4112, 4112},       {272, 272},
        {1, 0x10001},     {0x100, 0x110},  {0x10000, 0x10010}, {0x11, 0x10011},
        {0x1001, 0x1001}, {0x20, 0x10030},  // bits outside both groups are kept
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeEncoderFeature(in), out) << in;
}

TEST(VideoEncodeConfigTest, KeyFrameIntervals) {
    struct Case {
        uint32_t gop;
        uint32_t fps;
        uint32_t seconds;
    };
    // The results match (gop - 1) / fps rounded up, with 0 when gop or fps is 0. At 30 fps a gop
    // of 61 gives 60 / 30 = 2, while 62 gives 61 / 30 and so 3. The last row sits at the 32-bit
    // limit, where the result must not wrap.
    const Case cases[] = {
        {250, 25, 10},
        {30, 30, 1},
        {1, 30, 0},
        {60, 30, 2},
        {61, 30, 2},
        {62, 30, 3},
        {0, 30, 0},
        {0, 1, 0},
        {1, 1, 0},
        {2, 1, 1},
        {100, 0, 0},  // no division by 0
        {std::numeric_limits<uint32_t>::max(), 1, std::numeric_limits<uint32_t>::max() - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyFrameIntervalSeconds(c.gop, c.fps), c.seconds) << c.gop << "/" << c.fps;
    }
}

TEST(VideoEncodeConfigTest, CodecSettingsFromTheConfiguration) {
    TesqoVideoEncodeConfig config;
    config.mDstWidth = 720;
    config.mDstHeight = 1280;
    config.mAvgBitRate = 3000;
    config.mMaxBitRate = 4000;
    config.mFps = 30;
    config.mGopSize = 60;
    config.mThreads = 0x104;  // low 8 bits
    VideoCodecSettings s;
    s.openH264Parameters = "left over";
    ASSERT_TRUE(BuildCodecSettings(config, &s));
    EXPECT_EQ(s.width, 720);
    EXPECT_EQ(s.height, 1280);
    EXPECT_EQ(s.startBitrateKbps, 3000u);
    EXPECT_EQ(s.maxBitrateKbps, 4000u);
    EXPECT_EQ(s.frameRate, 30);
    EXPECT_EQ(s.keyFrameInterval, 2);
    EXPECT_EQ(s.threads, 4);
    EXPECT_EQ(s.codecType, kCodecTypeH264);
    EXPECT_EQ(s.profileIndex, 3);
    EXPECT_EQ(s.temporalLayers, 1);
    EXPECT_EQ(s.minQp, 15);
    EXPECT_EQ(s.maxQp, 45);
    EXPECT_EQ(s.forceStandard, 1);
    EXPECT_EQ(s.rateCap, 1);
    EXPECT_EQ(s.hevcFallback, 1);
    EXPECT_EQ(s.hevcFrameDelay, 3);
    EXPECT_EQ(s.h264FrameDelay, 3);
    EXPECT_EQ(s.bFrames, 0);
    EXPECT_EQ(s.openH264Parameters, "");  // whatever the facade passed is replaced
    EXPECT_EQ(s.parallelSlices, 0);       // one slice unless asked
    // Requests up to 16 pass through and larger ones are cut to 16. The loops from here on share
    // config, so each leaves its last value in place for the next.
    const std::pair<uint32_t, int32_t> slices[] = {{1, 1}, {4, 4}, {16, 16}, {17, 16}, {300, 16}};
    for (const auto& [asked, given] : slices) {
        config.mParallelSlices = asked;
        // Stops the test on a refusal, because s would still hold the previous row's values and
        // the comparison below would be about those.
        ASSERT_TRUE(BuildCodecSettings(config, &s));
        EXPECT_EQ(s.parallelSlices, given) << asked;
    }
    // Not one of the printed fields.
    EXPECT_EQ(config.ToString("&", "=").find("Slices"), std::string::npos);

    const std::pair<uint32_t, int32_t> strategies[] = {{3, 2}, {0, 3}, {1, 3}, {4, 3}};
    for (const auto& [strategy, index] : strategies) {
        config.mStrategyType = strategy;
        ASSERT_TRUE(BuildCodecSettings(config, &s));
        EXPECT_EQ(s.profileIndex, index) << strategy;
    }
    // Codecs 1 and 4 have types of their own, 3 and 4; the other values tried, 2 and 0, give 0.
    // BuildEncoderInfo must choose the same type as the codec settings do.
    const std::pair<uint32_t, int32_t> codecs[] = {{1, 3}, {4, 4}, {2, 0}, {0, 0}};
    for (const auto& [codec, type] : codecs) {
        config.mCodec = codec;
        ASSERT_TRUE(BuildCodecSettings(config, &s));
        EXPECT_EQ(s.codecType, type) << codec;
        EXPECT_EQ(BuildEncoderInfo(config).codecType, type) << codec;
        EXPECT_TRUE(BuildEncoderInfo(config).settings.empty());
    }

    // A frame rate of 0 (also 65536, whose low 16 bits are 0) is refused, the record untouched.
    for (uint32_t fps : {0u, 65536u}) {
        config.mFps = fps;
        VideoCodecSettings untouched;
        untouched.width = 7;
        EXPECT_FALSE(BuildCodecSettings(config, &untouched));
        EXPECT_EQ(untouched.width, 7);
    }
}

TEST(FrameBufferSizeTest, SizesByLayout) {
    struct Case {
        int32_t code;
        int32_t width;
        int32_t height;
        int32_t bytes;
    };
    // Codes 1, 2, 10 and 13 take a full plane plus two quarter planes whose sides round up: 5x3 is
    // 15 + 2 * (3 * 2) = 27. Code 3 takes 3 bytes a pixel, codes 4, 15 and 16 take 4, codes 6 and
    // 11 take 2. The limit is a signed 32-bit size: 23170 * 23170 * 4 = 2147395600 still fits,
    // while 46341 * 46341 alone passes 2147483647.
    const Case cases[] = {
        {1, 5, 3, 27},
        {2, 640, 480, 460800},
        {10, 1, 1, 3},
        {13, 4, 4, 24},
        {14, 0, 0, 0},
        {3, 2, 2, 12},
        {4, 2, 2, 16},
        {16, 3, 3, 36},
        {15, 1, 1, 4},
        {6, 3, 3, 18},
        {11, 2, 5, 20},
        {12, 640, 480, 0},
        {0, 640, 480, 0},
        {17, 640, 480, 0},
        {-1, 640, 480, 0},
        {1, -4, 4, 0},  // negative sizes give 0
        // Beyond 32 bits: 0 instead of a wrapped size.
        {4, 65536, 65536, 0},
        {1, 46341, 46341, 0},
        {3, 30000, 30000, 0},
        {4, 23170, 23170, 2147395600},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameBufferSize(c.code, c.width, c.height), c.bytes)
            << c.code << " " << c.width << "x" << c.height;
    }
}

TEST(ParameterTextTest, SplitsItemsAndPairs) {
    struct Case {
        std::string text;
        ParameterList pairs;
    };
    // Items are split at colons, and each item at its first equals sign, so key=x=y keeps x=y as
    // its value. An item without an equals sign, such as c or an empty one, is dropped, while an
    // empty key or value is kept. Repeated keys stay separate pairs in text order.
    const Case cases[] = {
        {"a=1:b=2:c", {{"a", "1"}, {"b", "2"}}},
        {"key=x=y", {{"key", "x=y"}}},
        {"", {}},
        {":::", {}},
        {"=v", {{"", "v"}}},
        {"k=", {{"k", ""}}},
        {"a=1:a=2", {{"a", "1"}, {"a", "2"}}},
        {"preset=fast:tune=zerolatency:", {{"preset", "fast"}, {"tune", "zerolatency"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseParameterText(c.text), c.pairs) << c.text;
}

// SetParameters of the base: list in text order, map with the last value of a repeated key,
// both replaced as a whole by the next text.
class PlainEncoder : public VideoEncoder {
  public:
    // These overrides only make the class concrete. SetParameters, SetRates, Control, Query and
    // GetManufacturer stay those of the base, which is what the test below checks.
    int32_t InitEncode(const VideoCodecSettings&, int32_t) override { return 0; }
    int32_t Release() override { return 0; }
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
    int32_t Encode(const std::shared_ptr<EncoderInputFrame>&, int32_t) override { return 0; }
    int32_t Flush() override { return 0; }
    std::vector<int32_t> GetSupportedInputFormats() override { return {}; }
};

TEST(ParameterTextTest, SetParametersReplacesListAndMapAndDefaultsHold) {
    PlainEncoder encoder;
    encoder.SetParameters("a=1:b=2:a=3");
    EXPECT_EQ(encoder.parameterList(), (ParameterList{{"a", "1"}, {"b", "2"}, {"a", "3"}}));
    EXPECT_EQ(encoder.parameters(), (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
    encoder.SetParameters("c=4");
    EXPECT_EQ(encoder.parameters(), (std::map<std::string, std::string>{{"c", "4"}}));
    EXPECT_EQ(encoder.SetRates(1, 1), -1);
    EXPECT_EQ(encoder.Control(nullptr), -1);
    EXPECT_EQ(encoder.Query(nullptr), -1);
    EXPECT_EQ(encoder.GetManufacturer(), 65535);
}

TEST(PictureIdManagerTest, TemporalIdsOfDeliveredFrames) {
    struct Delivery {
        int64_t ptsMs;
        bool pSlice;
        int32_t tid;
    };
    struct Case {
        const char* name;
        std::vector<int64_t> submitted;
        std::vector<Delivery> delivered;
        size_t pendingAfter;
    };
    std::vector<int64_t> many;
    for (int i = 0; i < 20; ++i) many.push_back(i * 10);
    // A frame delivered ahead of older ones gets 0, and the older ones still pending then get 1:
    // after 66, both 0 and 33 are on layer 1. In the P slice row the last frame, 66, would get 0
    // as it does in order, but the flag holds it at the 1 given just before. A timestamp that was
    // not submitted answers -1 and removes nothing, so 0 is still found after 5.
    const Case cases[] = {
        {"in order", {0, 33, 66}, {{0, false, 0}, {33, false, 0}, {66, false, 0}}, 0},
        // B-frames: 66 first, then 0 and 33 as the next layer.
        {"b-frames", {0, 33, 66}, {{66, false, 0}, {0, false, 1}, {33, false, 1}}, 0},
        // A P slice keeps at least the last temporal id.
        {"p slice", {0, 33, 66}, {{33, false, 0}, {0, false, 1}, {66, true, 1}}, 0},
        {"unknown", {0}, {{5, false, -1}, {0, false, 0}}, 0},
        // Found at position 19 (over 18): the entries before it go, the found one stays.
        {"over limit", many, {{190, false, 0}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureIdManager manager(0);
        for (int64_t t : c.submitted) manager.AddFrame(t);
        for (const auto& d : c.delivered) {
            EXPECT_EQ(manager.CalculateTid(d.ptsMs, d.pSlice), d.tid) << d.ptsMs;
        }
        EXPECT_EQ(manager.PendingCount(), c.pendingAfter);
    }
}

TEST(PictureIdManagerTest, RefDeltasAndTheCounter) {
    struct Step {
        int32_t pictureId;
        int32_t tid;
        bool key;
        int32_t delta;
    };
    // Layer 0 counts from its own last picture, a higher layer from the last picture of the layer
    // below: 105 - 102 = 3 on layer 0, 104 - 103 = 1 on layer 2. A key picture gives 0 but leaves
    // layer 1's entry, so 107 still counts from 103. The rows build on each other and must run in
    // this order on one manager.
    const Step steps[] = {
        {100, 1, false, 100},  // first on layer 1 without a layer-0 picture: the id itself
        {101, 0, false, 101},  // layer 0: the entry made by the step before counts 0
        {102, 0, false, 1},   {103, 1, false, 1}, {104, 2, false, 1}, {105, 0, false, 3},
        {106, 0, true, 0},    {107, 2, false, 4},  // against layer 1's last picture, 103
    };
    PictureIdManager manager(0);
    for (const auto& s : steps) {
        EXPECT_EQ(manager.RefDelta(s.pictureId, s.tid, s.key), s.delta) << s.pictureId;
    }
    // An empty map on layer 0 gives 0.
    PictureIdManager fresh(0);
    EXPECT_EQ(fresh.RefDelta(9, 0, false), 0);

    // The counter runs on across Reset; callers keep its low 15 bits.
    PictureIdManager counter(32766);
    // The counter is raised before it is returned: a start of 32766 gives 32767, then 32768 and
    // 32769, whose low 15 bits are 0 and 1.
    EXPECT_EQ(counter.NextPictureId() & 0x7FFF, 32767);
    // Gives Reset a pending frame to drop; without it the count of 0 below would prove nothing.
    counter.AddFrame(1);
    counter.Reset();
    EXPECT_EQ(counter.PendingCount(), 0u);
    EXPECT_EQ(counter.NextPictureId() & 0x7FFF, 0);
    EXPECT_EQ(counter.NextPictureId() & 0x7FFF, 1);
    PictureIdManager random;
    EXPECT_LE(random.NextPictureId(), 32768);
}

}  // namespace
}  // namespace zerivo::nerbo
