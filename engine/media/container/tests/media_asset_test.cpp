// Media files as assets: duration against ffprobe's, display sizes under each display rotation
// (a quarter turn exchanges the sides, a half turn does not), odd sides rounded down to even,
// files without video and files that are not media.
#include <gtest/gtest.h>

#include <string>

#include "engine/media/container/MediaAsset.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using testkit::ShellQuote;

TEST(MediaAssetTest, SizesAndDurations) {
    testkit::TempDir dir("zanfo_media_asset");
    const std::string plain = dir.File("plain.mp4");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc=size=322x178:rate=25 -t 2 -c:v libx264 "
                        "-pix_fmt yuv420p " +
                        ShellQuote(plain)));
    const struct {
        const char* rotate;
        int32_t width, height;
    } cases[] = {{"0", 322, 178}, {"90", 178, 322}, {"180", 322, 178}, {"270", 178, 322}};
    for (const auto& c : cases) {
        const std::string file = dir.File(std::string("r") + c.rotate + ".mp4");
        ASSERT_TRUE(testkit::Ffmpeg("-i " + ShellQuote(plain) + " -c copy -metadata:s:v:0 rotate=" +
                                    c.rotate + " " + ShellQuote(file)));
        const MediaAsset asset(file);
        EXPECT_TRUE(asset.isReadable());
        EXPECT_EQ(asset.zanfoNaturalSize().width, c.width) << c.rotate;
        EXPECT_EQ(asset.zanfoNaturalSize().height, c.height) << c.rotate;
        const rapidjson::Document probe = testkit::FfprobeJson("-show_format", file);
        ASSERT_TRUE(probe.IsObject() && probe.HasMember("format"));
        EXPECT_NEAR(asset.zanfoDuration(), std::stod(probe["format"]["duration"].GetString()),
                    0.001);
    }

    // Odd sides round down to even.
    const std::string odd = dir.File("odd.mkv");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc=size=321x177:rate=25 -t 1 -c:v ffv1 " +
                                ShellQuote(odd)));
    EXPECT_EQ(MediaAsset(odd).zanfoNaturalSize().width, 320);
    EXPECT_EQ(MediaAsset(odd).zanfoNaturalSize().height, 176);

    // Sound only: a duration and a zero size.
    const std::string sound = dir.File("sound.m4a");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=duration=1.5 -c:a aac " + ShellQuote(sound)));
    const MediaAsset audio(sound);
    EXPECT_NEAR(audio.zanfoDuration(), 1.5, 0.05);
    EXPECT_EQ(audio.zanfoNaturalSize().width, 0);
    EXPECT_EQ(audio.zanfoNaturalSize().height, 0);

    // Not media, and nothing at all.
    ASSERT_TRUE(testkit::WriteFileText(dir.File("text.mp4"), "not a movie"));
    for (const std::string& path : {dir.File("text.mp4"), dir.File("missing.mp4")}) {
        const MediaAsset none(path);
        EXPECT_FALSE(none.isReadable()) << path;
        EXPECT_EQ(none.zanfoDuration(), 0) << path;
        EXPECT_EQ(none.zanfoNaturalSize().width, 0) << path;
    }
}

}  // namespace
}  // namespace zerivo::nerbo
