// Media facts through the ob_parser_* functions, compared with ffprobe's reading of the same
// ffmpeg-made clips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/tools/media_utils/MediaParserApi.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/tests/support/MediaClips.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using namespace zerivo::nerbo;

// ffprobe gives times as decimal seconds in a string, so "10.000000" becomes 10,000,000. Rounding
// matters because the double product can land just below the whole number, and plain truncation
// would then lose a microsecond.
int64_t Micros(const rapidjson::Value& v, const char* field) {
    return std::llround(std::atof(v[field].GetString()) * 1e6);
}
int64_t Num(int64_t handle, int32_t key) {
    return std::atoll(ob_parser_getvalue(handle, key));
}

// The longest run of frames from one key frame to the next, from ffprobe's key flags.
int64_t LongestGop(const std::string& file) {
    const auto packets = media_utils_test::ProbePackets(file, "v:0");
    int64_t longest = 0;
    // -1 means that no key frame has been seen, so frames ahead of the first one are not counted.
    // A key frame resets the count to 0 and is then counted itself. With keys at frames 0, 30 and
    // 60 the count stands at 30 when frame 30 arrives, and that is the run recorded. The frames
    // after the last key never enter the result, so a file with a single key frame gives 0.
    int64_t since = -1;
    for (const auto& p : packets) {
        if (p.key && since > 0) longest = std::max(longest, since);
        if (p.key) since = 0;
        if (since >= 0) ++since;
    }
    return longest;
}

TEST(Parser, FactsEqualFfprobe) {
    const std::string& clip = media_utils_test::RotatedClip();
    const auto probe = testkit::FfprobeJson("-show_streams -show_format", clip);
    ASSERT_TRUE(probe.IsObject());
    const auto& video = probe["streams"][0];
    const auto& audio = probe["streams"][1];
    const auto& format = probe["format"];

    const int64_t h = ob_parser_init();
    EXPECT_STREQ(ob_parser_getvalue(h, 6), "unknow");  // before start
    ASSERT_EQ(ob_parser_start(h, clip.c_str()), 0);
    EXPECT_STREQ(ob_parser_getvalue(h, 1), video["codec_name"].GetString());
    EXPECT_NEAR(Num(h, 3), Micros(video, "duration"), 1000);
    EXPECT_EQ(ob_parser_getvalue(h, 5), std::string(video["bit_rate"].GetString()));
    EXPECT_EQ(Num(h, 6), video["width"].GetInt());
    EXPECT_EQ(Num(h, 7), video["height"].GetInt());
    EXPECT_EQ(Num(h, 11), LongestGop(clip));
    EXPECT_EQ(Num(h, 11), 30);
    const std::string rate = video["avg_frame_rate"].GetString();
    // The rate is a fraction such as "30/1": atof stops at the slash and yields 30, and the text
    // after the slash yields 1.
    const double fps = std::atof(rate.c_str()) / std::atof(rate.substr(rate.find('/') + 1).c_str());
    EXPECT_NEAR(std::atof(ob_parser_getvalue(h, 13)), fps, 1e-3);
    const int ffprobe_rotation = video["side_data_list"][0]["rotation"].GetInt();
    // The two sides count the angle in opposite directions, and either may be negative, so both
    // are brought into 0 to 359 first. A reading of -90 from ffprobe expects (360 + 90) % 360 =
    // 90, and an answer of -270 would pass as the same turn.
    EXPECT_EQ((Num(h, 14) + 360) % 360, (360 - ffprobe_rotation) % 360);
    EXPECT_NEAR(Num(h, 18), Micros(audio, "duration"), 1000);
    EXPECT_STREQ(ob_parser_getvalue(h, 26), format["format_name"].GetString());
    EXPECT_NEAR(Num(h, 28), Micros(format, "duration"), 1000);
    EXPECT_STREQ(ob_parser_getvalue(h, 9999), "unknow");

    const int64_t w = video["width"].GetInt();
    const int64_t ht = video["height"].GetInt();
    const int64_t gop = LongestGop(clip);
    // For this 640x360 clip with a run of 30 the expected size is 230,400 * 55 * 3 / 2 =
    // 19,008,000. The 64-bit operands keep the products from overflowing for larger clips.
    EXPECT_EQ(ob_parser_get_max_estimated_cache_size(h), w * ht * (gop + 25) * 3 / 2);
    // Here the left side is 230,400 * 30 * 3 = 20,736,000, well under the limit, so only the true
    // answer is exercised.
    EXPECT_EQ(ob_parser_check_invert_available(h), w * ht * gop * 3 < 0x1B800002);
    EXPECT_TRUE(ob_parser_check_b_frame(h));

    ob_parser_release(h);
    EXPECT_EQ(Num(h, 6), w);  // values stay after release
    ob_parser_dispose(h);
    EXPECT_STREQ(ob_parser_getvalue(h, 6), "unknow");
}

TEST(Parser, BFramesFollowTheEncoderSetting) {
    struct Case {
        std::string file;
        bool bframes;
    } cases[] = {{media_utils_test::RotatedClip(), true},  // libx264's default -bf 3
                 {media_utils_test::PlainClip(), false}};  // -bf 0
    for (const auto& c : cases) {
        const int64_t h = ob_parser_init();
        ASSERT_EQ(ob_parser_start(h, c.file.c_str()), 0);
        EXPECT_EQ(ob_parser_check_b_frame(h), c.bframes) << c.file;
        ob_parser_dispose(h);
    }
}

TEST(Parser, HandlesAndBadInputs) {
    // Both arguments are bad here, and the path code is the one expected, so the path has to be
    // checked before the handle is looked up.
    EXPECT_EQ(ob_parser_start(0, nullptr), kMediaUtilsNullPath);
    EXPECT_EQ(ob_parser_start(0, "x.mp4"), kMediaUtilsNullHandle);
    const int64_t disposed = ob_parser_init();
    ob_parser_dispose(disposed);
    EXPECT_EQ(ob_parser_start(disposed, "x.mp4"), kMediaUtilsNullHandle);
    ob_parser_dispose(0);
    EXPECT_STREQ(ob_parser_getvalue(0, 1), "unknow");
    EXPECT_FALSE(ob_parser_check_b_frame(0));
    EXPECT_EQ(ob_parser_get_max_estimated_cache_size(0), 0);

    testkit::TempDir dir;
    const std::string garbage = dir.File("garbage.mp4");
    testkit::WriteFileText(garbage, std::string(1000, '\x47'));
    // Three ways to fail: a regular file with no media structure, a directory, and a path that
    // does not exist.
    for (const std::string& path : {garbage, dir.path(), dir.File("missing.mp4")}) {
        // The capture is made anew for each path, so each failure has to log by itself.
        testkit::UmbLogCapture log;
        const int64_t h = ob_parser_init();
        EXPECT_LT(ob_parser_start(h, path.c_str()), -10002000) << path;
        EXPECT_FALSE(log.Lines().empty());
        // A failed start leaves the handle usable: getters still answer with their defaults, and
        // the handle still has to be disposed.
        EXPECT_STREQ(ob_parser_getvalue(h, 6), "unknow");
        EXPECT_FALSE(ob_parser_check_b_frame(h));
        ob_parser_dispose(h);
    }
}

}  // namespace
