// A part recorded by SingleRecorderService with an animated sticker and a shader filter that
// inverts the colours, both taken away half way: the recorded frames, decoded by ffmpeg, show
// them in the first half only.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/picture_rig.h"
#include "testing/TestKit.h"

namespace single_recorder_views_slow_test {

using namespace zerivo::nerbo;
using picture_rig::Box;
using picture_rig::PictureRig;
using picture_rig::Rgba;

constexpr int kW = picture_rig::kWidth;
constexpr int kH = picture_rig::kHeight;

// Frame `index` of the video in `path` as RGBA; empty when ffmpeg fails.
Rgba DecodedFrame(const std::string& path, int index, const testkit::TempDir& dir) {
    const std::string out = dir.File("frame" + std::to_string(index) + ".rgba");
    if (!testkit::Ffmpeg("-i " + testkit::ShellQuote(path) + " -vf \"select=eq(n\\," +
                         std::to_string(index) + ")\" -frames:v 1 -pix_fmt rgba -f rawvideo " +
                         testkit::ShellQuote(out))) {
        return {};
    }
    Rgba bytes = testkit::ReadFileBytes(out);
    if (bytes.size() != size_t(kW) * kH * 4) bytes.clear();
    return bytes;
}

TEST(SingleRecorderViewsRecordingTest, StickerAndFilterAreRecordedUntilTakenAway) {
    testkit::TempDir dir;
    PictureRig rig(dir.path());
    ASSERT_TRUE(picture_rig::WriteStickerPackage(dir.File("sticker")));
    ASSERT_TRUE(picture_rig::WriteInvertingFilter(dir.File("invert")));
    const Rgba negated =
        picture_rig::FfmpegPicture(rig.cameraNv12(), "", "[0:v]format=rgba,negate");
    ASSERT_FALSE(negated.empty());
    rig.Feed(2);
    // 72 x 72 pixels centred at (180, 160).
    RecorderAddGifReq sticker;
    sticker.path = dir.File("sticker");
    sticker.x = 0.5f, sticker.y = 0.25f, sticker.width = 0.2f, sticker.height = 0.1125f;
    sticker.vid = 4;
    ASSERT_EQ(rig.service().AddGif(sticker), 0);
    // The sticker starts at the capture clock's now: the frames after it come later.
    rig.CatchUp();
    ASSERT_EQ(rig.service().ApplyFilter({dir.File("invert")}), 0);

    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    rig.Feed(30);
    ASSERT_EQ(rig.service().DeleteView({4, 0}), 0);
    ASSERT_EQ(rig.service().RemoveFilter(), 0);
    rig.Feed(30);
    ASSERT_EQ(rig.service().Stop(), 0);
    ASSERT_TRUE(rig.FeedUntilExits(1));
    const auto facts = recording_probe::ProbeRecording(part);
    ASSERT_TRUE(facts.ok) << part;
    ASSERT_EQ(facts.width, kW);
    ASSERT_EQ(facts.height, kH);
    ASSERT_GE(facts.frames, 55);

    const Box below{0, 240, kW, kH - 240};
    struct Case {
        int frame;
        bool effects;
    };
    for (const Case c : {Case{12, true}, Case{48, false}}) {
        SCOPED_TRACE(c.frame);
        const Rgba frame = DecodedFrame(part, c.frame, dir);
        ASSERT_FALSE(frame.empty());
        const Box red = picture_rig::BoundsOfColour(frame, 255, 0, 0, 35);
        const Box blue = picture_rig::BoundsOfColour(frame, 0, 0, 255, 35);
        const double inverted = picture_rig::RegionPsnr(frame, negated, below);
        const double plain = picture_rig::RegionPsnr(frame, rig.camera(), below);
        std::printf("frame %d: red %d,%d %dx%d; %.1f dB against negate, %.1f dB against camera\n",
                    c.frame, red.x, red.y, red.width, red.height, inverted, plain);
        if (c.effects) {
            // The sticker is drawn over the filter: its colours are not inverted.
            EXPECT_NEAR(red.x, 144, 3);
            EXPECT_NEAR(red.y, 124, 3);
            EXPECT_NEAR(red.width, 72, 3);
            EXPECT_NEAR(red.height, 36, 3);
            EXPECT_NEAR(blue.y + blue.height, 196, 3);
            EXPECT_GE(inverted, 30.0);
        } else {
            EXPECT_EQ(red.width, 0);
            EXPECT_EQ(blue.width, 0);
            EXPECT_GE(plain, 30.0);
        }
    }
}

}  // namespace single_recorder_views_slow_test
