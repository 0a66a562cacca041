// The encoder wrapper's configuration from the transcoder's parameter block.

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/media/encode/BitrateByQuality.h"
#include "engine/tools/transcode/TesqoEncodeConfig.h"
#include "engine/tools/transcode/VideoEncodeParam.h"

namespace transcode_test {
namespace {

using zerivo::nerbo::BuildCodecSettings;
using zerivo::nerbo::BuildTesqoEncodeConfig;
using zerivo::nerbo::VideoCodecSettings;
using zerivo::nerbo::VideoEncoderPluginConfig;

// Sets only the picture size and leaves the rest at its defaults, so each test shows exactly which
// parameters it changes. The bitrate expectations below depend on 540x960.
Ob::VideoEncodeParam EncodeConfigParam() {
    Ob::VideoEncodeParam p;
    p[Ob::kEncWidth] = 540;
    p[Ob::kEncHeight] = 960;
    return p;
}

TEST(TesqoEncodeConfigTest, FormatTable) {
    // Entry code + 2 belongs to `code`, so the 17 entries cover -2 to 14. The two ends, -2 and 14,
    // both give 9, as do 5 and 9 in between, while -1 is passed on as -1.
    const int32_t expected[] = {9, -1, 3, 4, 5, 6, 7, 9, 11, 12, 13, 9, 22, 10, 16, 18, 9};
    for (int32_t code = -2; code <= 14; ++code) {
        SCOPED_TRACE(code);
        Ob::VideoEncodeParam p = EncodeConfigParam();
        p[Ob::kEncFormat] = code;
        VideoEncoderPluginConfig c;
        ASSERT_TRUE(BuildTesqoEncodeConfig(p, &c));
        // The cast to int32_t lets the -1 entry be compared as a signed value.
        EXPECT_EQ(int32_t(c.encodeConfig.mVideoFormat), expected[code + 2]);
    }
}

// Checks three separate mappings: strategy and quality to feature bits, quality to crf, and the
// encoder choice to a strategy type, where a choice outside the table makes the build fail.
TEST(TesqoEncodeConfigTest, FeatureCrfAndStrategyTables) {
    struct Case {
        int32_t strategy, quality, crf;
        uint32_t feature, wantCrf;
    };
    // The masks add up from their bits: 272 = 16 + 256, 4112 = 16 + 4096, 1048592 = 16 + 1048576.
    // A crf of 0 means "derive it": quality 2 gives 16 + 4 * 2 = 24, while the last row's 30 wins
    // over that 24. An out-of-range quality changes the crf only; strategy 0 still yields 272.
    const Case cases[] = {
        {0, 1, 0, 272, 20},      // bits 4 and 8; crf 16 + 4q
        {1, 1, 0, 4112, 20},     // bits 4 and 12
        {1, 0, 0, 16, 16},       // quality 0: bit 4 alone
        {3, 2, 0, 1048592, 24},  // bits 4 and 20
        {2, 5, 0, 0, 36},        // other strategies: no feature
        {-1, 6, 0, 0, 22},       // quality outside 0..5: crf 22
        {0, 7, 0, 272, 22},     {0, -1, 0, 272, 22}, {0, 2, 30, 272, 30},  // a given crf stands
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.strategy << " q" << k.quality << " crf" << k.crf);
        Ob::VideoEncodeParam p = EncodeConfigParam();
        p[Ob::kEncFeature] = k.strategy;
        p[Ob::kEncQuality] = k.quality;
        p[Ob::kEncCrf] = k.crf;
        VideoEncoderPluginConfig c;
        ASSERT_TRUE(BuildTesqoEncodeConfig(p, &c));
        EXPECT_EQ(c.encodeConfig.mEncoderFeature, k.feature);
        EXPECT_EQ(c.encodeConfig.mCrf, k.wantCrf);
    }

    // Indexed by choice, so 1 maps to 3 and 3 to 4. The loop also tries -1 and 4, one step beyond
    // each end, which must be refused and have no entry here.
    const uint32_t strategies[] = {0, 3, 2, 4};
    for (int32_t choice = -1; choice <= 4; ++choice) {
        SCOPED_TRACE(choice);
        Ob::VideoEncodeParam p = EncodeConfigParam();
        p[Ob::kEncChoice] = choice;
        VideoEncoderPluginConfig c;
        const bool ok = BuildTesqoEncodeConfig(p, &c);
        EXPECT_EQ(ok, choice >= 0 && choice <= 3);
        if (ok) EXPECT_EQ(c.encodeConfig.mStrategyType, strategies[choice]);
    }
}

// The first half covers how average and maximum bitrate are derived, the second which fields are
// carried over unchanged and which come out fixed.
TEST(TesqoEncodeConfigTest, RatesSizeAndCarriedFields) {
    struct Case {
        int32_t bps, quality, mode;
        uint32_t avg, max;
    };
    const int32_t byQuality = zerivo::nerbo::CalcBitrateByQuality(2, 540, 960);
    // Asserted first because the rows with bps 0 expect this very number as their average.
    ASSERT_EQ(byQuality, 2000);  // 800 x 2.5
    // The maximum is 1.2 times the average, cut to a whole number: 1000 gives 1200 and 2000 gives
    // 2400. A bps above 0 is taken as it is, whatever the quality.
    const Case cases[] = {
        {1000, 1, -1, 1000, 1200}, {1001, 1, 0, 1001, 1201},  // 1201.2 truncated
        {1000, 1, 2, 1000, 1000},                             // mode 2: maximum = average
        {0, 2, -1, 2000, 2400},  // from the quality and the picture size
        {0, 2, 2, 2000, 2000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.bps << " q" << k.quality << " m" << k.mode);
        Ob::VideoEncodeParam p = EncodeConfigParam();
        p[Ob::kEncBps] = k.bps;
        p[Ob::kEncQuality] = k.quality;
        p[Ob::kEncBitrateMode] = k.mode;
        VideoEncoderPluginConfig c;
        ASSERT_TRUE(BuildTesqoEncodeConfig(p, &c));
        EXPECT_EQ(c.encodeConfig.mAvgBitRate, k.avg);
        EXPECT_EQ(c.encodeConfig.mMaxBitRate, k.max);
        // The mode itself, -1 included, travels in this field.
        EXPECT_EQ(c.encodeConfig.reserved, k.mode);
    }

    Ob::VideoEncodeParam p = EncodeConfigParam();
    p[Ob::kEncFps] = 30;
    p[Ob::kEncGop] = 60;
    p[Ob::kEncColorSpace] = 1;
    p[Ob::kEncColorRange] = 2;
    // Wider than 32 bits on purpose: an id squeezed through a single 32-bit parameter would lose
    // its top digit and fail the comparisons below.
    p.SetReportId(0x123456789LL);
    VideoEncoderPluginConfig c;
    ASSERT_TRUE(BuildTesqoEncodeConfig(p, &c));
    EXPECT_EQ(c.encodeConfig.mDstWidth, 540u);
    EXPECT_EQ(c.encodeConfig.mDstHeight, 960u);
    EXPECT_EQ(c.encodeConfig.mFps, 30u);
    EXPECT_EQ(c.encodeConfig.mGopSize, 60u);
    // Nothing above sets threads, stream type or codec, so these checks pin the values the builder
    // supplies by itself.
    EXPECT_EQ(c.encodeConfig.mThreads, 0u);
    // Four slices side by side, and so in the software encoder's settings.
    EXPECT_EQ(c.encodeConfig.mParallelSlices, 4u);
    // Takes the result one stage further, to show that the slice count survives the next
    // conversion.
    VideoCodecSettings settings;
    ASSERT_TRUE(BuildCodecSettings(c.encodeConfig, &settings));
    EXPECT_EQ(settings.parallelSlices, 4);
    EXPECT_EQ(c.encodeConfig.mStreamType, 1u);
    EXPECT_EQ(c.encodeConfig.mCodec, 1u);
    EXPECT_EQ(c.encodeConfig.mColorSpace, 1u);
    EXPECT_EQ(c.encodeConfig.mColorRange, 2u);
    EXPECT_EQ(c.encodeConfig.eventReportId, 0x123456789LL);
    // The id has to arrive in both structures, since each carries its own copy.
    EXPECT_EQ(c.pluginSettings.eventReportId, 0x123456789LL);
    // Without SetReportId the id reads -1, which tells an unset id from 0.
    EXPECT_EQ(Ob::VideoEncodeParam{}.ReportId(), -1);
}

}  // namespace
}  // namespace transcode_test
