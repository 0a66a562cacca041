// The mix layout's arithmetic and tree: stream fits by display mode, aspect and rotation (a table),
// the background's colour, mode and image, the size check, and the action tree a scene is built
// from (background first, tracks in id order, borders only when they have a width or radius).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/ActionGroup.h"
#include "engine/tools/mix_composer/MixLayout.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/RenderLog.h"

namespace mix_composer_test {
namespace {

using zerivo::nerbo::Action;
using zerivo::nerbo::ActionGroup;
using zerivo::nerbo::LayoutParam;
using zerivo::nerbo::MixLayout;
using zerivo::nerbo::MixStreamEntry;
using zerivo::nerbo::MixStreamPlacement;
using zerivo::nerbo::PlaceMixStream;
using zerivo::nerbo::Track;
using zerivo::nerbo::VideoStreamOption;

constexpr int64_t kLayoutSec = 1000000;

// Each row gives a track rectangle as centre and size in fractions of the output, then the entry
// as display mode, width, height and rotation, then the output size. The fit compares two aspects:
// At, the track's width over its height in output pixels, and As, the file's width over its
// height, inverted for a quarter turn. For `half` in 720x1280, At = (0.5 * 720) / (1.0 * 1280) =
// 0.28125.
TEST(MixLayoutPlacementTest, StreamsFitByDisplayModeAspectAndRotation) {
    struct Case {
        const char* name;
        LayoutParam rect;
        MixStreamEntry entry;
        int32_t width, height;
        MixStreamPlacement want;
    };
    // 1280x720 in a half-width track of a 720x1280 output: At = 0.28125, As = 1.7778.
    const LayoutParam half{0.25f, 0.5f, 0.5f, 1.0f};
    // At / As is how much of one side remains when the file is wider than the track. Mode 2 uses
    // it as the display height, since `half` is a full output high, while mode 1 uses it as the
    // width of the source region, centred by an offset of (1 - 0.1582) / 2 = 0.4209.
    const float fitted = 0.28125f / (1280.0f / 720.0f);  // 0.1582: the kept fraction
    // The expected values are centre, display size, then the source region as x, y, width and
    // height. For a file taller than its track the ratio is inverted: 360x640 in a 640x360 output
    // has As = 0.5625 and At = 1.7778, so 0.5625 / 1.7778 = 0.316406 is kept, from an offset of (1
    // - 0.316406) / 2 = 0.341797. Rows that stretch expect the track's own rectangle and the whole
    // source, also when an aspect cannot be computed because a side is zero or NaN.
    const Case cases[] = {
        {"fit inside shrinks the height",
         half,
         {2, 1280, 720, 0},
         720,
         1280,
         {0.25f, 0.5f, 0.5f, fitted, {0, 0, 1, 1}}},
        {"crop to fill cuts the sides",
         half,
         {1, 1280, 720, 0},
         720,
         1280,
         {0.25f, 0.5f, 0.5f, 1.0f, {(1 - fitted) / 2, 0, fitted, 1}}},
        {"crop to fill of a tall frame cuts top and bottom",
         {0.5f, 0.5f, 1.0f, 1.0f},
         {1, 360, 640, 0},
         640,
         360,
         {0.5f, 0.5f, 1, 1, {0, 0.341797f, 1, 0.316406f}}},
        {"fit inside of a tall frame shrinks the width",
         {0.5f, 0.5f, 1.0f, 1.0f},
         {2, 360, 640, 0},
         640,
         360,
         {0.5f, 0.5f, 0.316406f, 1, {0, 0, 1, 1}}},
        {"a quarter turn swaps the sides",
         half,
         {2, 720, 1280, 90},
         720,
         1280,
         {0.25f, 0.5f, 0.5f, fitted, {0, 0, 1, 1}}},
        {"three quarters too",
         half,
         {1, 720, 1280, 270},
         720,
         1280,
         {0.25f, 0.5f, 0.5f, 1.0f, {(1 - fitted) / 2, 0, fitted, 1}}},
        {"a half turn does not (As = 0.5625)",
         half,
         {2, 720, 1280, 180},
         720,
         1280,
         {0.25f, 0.5f, 0.5f, 0.5f, {0, 0, 1, 1}}},
        {"other modes stretch",
         half,
         {3, 1280, 720, 0},
         720,
         1280,
         {0.25f, 0.5f, 0.5f, 1.0f, {0, 0, 1, 1}}},
        {"equal aspects change nothing",
         {0.75f, 0.5f, 0.5f, 1.0f},
         {1, 360, 640, 0},
         720,
         640,
         {0.75f, 0.5f, 0.5f, 1.0f, {0, 0, 1, 1}}},
        {"a file without size stretches",
         half,
         {1, 0, 0, 0},
         720,
         1280,
         {0.25f, 0.5f, 0.5f, 1.0f, {0, 0, 1, 1}}},
        {"an empty rectangle stretches",
         {0.5f, 0.5f, 0.0f, 0.0f},
         {2, 1280, 720, 0},
         720,
         1280,
         {0.5f, 0.5f, 0.0f, 0.0f, {0, 0, 1, 1}}},
        {"a rectangle of NaNs stretches",
         {NAN, NAN, NAN, NAN},
         {1, 1280, 720, 0},
         720,
         1280,
         {NAN, NAN, NAN, NAN, {0, 0, 1, 1}}},
    };
    // NaN never compares equal to itself, so the NaN row needs the explicit check. The tolerance
    // covers the expected values written out to six decimals.
    const auto same = [](float a, float b) {
        return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 1e-4f;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MixStreamPlacement p = PlaceMixStream(c.rect, c.entry, c.width, c.height);
        EXPECT_TRUE(same(p.centerX, c.want.centerX)) << p.centerX;
        EXPECT_TRUE(same(p.centerY, c.want.centerY)) << p.centerY;
        EXPECT_TRUE(same(p.displayWidth, c.want.displayWidth)) << p.displayWidth;
        EXPECT_TRUE(same(p.displayHeight, c.want.displayHeight)) << p.displayHeight;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(same(p.source[i], c.want.source[i])) << i << ": " << p.source[i];
        }
        // A crop never leaves the frame (the render node would clamp it to a stretch).
        EXPECT_GE(p.source[0], 0.0f);
        // Offset plus size is the far edge of the crop; the small excess allows for float rounding
        // when the two are added.
        EXPECT_LE(p.source[0] + p.source[2], 1.0001f);
        EXPECT_GE(p.source[1], 0.0f);
        EXPECT_LE(p.source[1] + p.source[3], 1.0001f);
    }
}

TEST(MixLayoutBackgroundTest, ColourModeAndImageReachTheBackgroundOption) {
    MixLayout layout;
    // One option is read through the whole test: the setters change it in place, so `bg` shows
    // each new value without being fetched again.
    const auto& bg = layout.background();
    EXPECT_EQ(bg->tag, zerivo::nerbo::kTagOfBackground);
    EXPECT_EQ(bg->color, tolm::Color4B(0, 0, 0, 255));
    EXPECT_EQ(bg->displayMode, 0u);

    struct ColourCase {
        int64_t in;
        tolm::Color4B want;
    };
    // Only the low 24 bits count, read as red, green and blue, and alpha is forced to 0xFF. So
    // 0x7F123456 gives the same colour as 0x123456, and -1, with all bits set, gives opaque white.
    for (const ColourCase& c :
         {ColourCase{0x123456, {0x12, 0x34, 0x56, 0xFF}},
          ColourCase{0x7F123456, {0x12, 0x34, 0x56, 0xFF}}, ColourCase{0, {0, 0, 0, 0xFF}},
          ColourCase{-1, {0xFF, 0xFF, 0xFF, 0xFF}}}) {
        layout.SetBackgroundColor(c.in);
        EXPECT_EQ(bg->color, c.want) << std::hex << c.in;
    }
    // 0 and 1 pass through unchanged, while values outside the range, 5 and -1 here, end up as 2.
    for (const auto& [in, want] :
         std::vector<std::pair<int32_t, uint32_t>>{{0, 0}, {1, 1}, {2, 2}, {5, 2}, {-1, 2}}) {
        layout.SetBackgroundDisplayMode(in);
        EXPECT_EQ(bg->displayMode, want) << in;
    }

    // Rows 12 bytes apart, 8 of them used: the copy is tight and owned by the option.
    std::vector<uint8_t> pixels(12 * 3);
    // Each byte holds its own index, so the copy shows which source bytes it took: row 1 must
    // begin with 12, and the padding 8 to 11 and 20 to 23 must be absent.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    ASSERT_EQ(layout.SetBackgroundData(pixels.data(), 2, 3, 12), 0);
    // Overwriting the caller's buffer after the call would show up in the option if it still
    // pointed there.
    pixels.assign(pixels.size(), 0xEE);
    ASSERT_TRUE(bg->pixels);
    EXPECT_EQ(*bg->pixels, (std::vector<uint8_t>{0,  1,  2,  3,  4,  5,  6,  7,  12, 13, 14, 15,
                                                 16, 17, 18, 19, 24, 25, 26, 27, 28, 29, 30, 31}));
    EXPECT_EQ(bg->imageWidth, 2u);
    EXPECT_EQ(bg->imageHeight, 3u);

    // Held to compare at the end: a refused image must leave the previous one in place, not clear
    // it.
    const auto kept = bg->pixels;
    struct BadImage {
        const void* pixels;
        int32_t width, height, stride;
    };
    // One fault per row: no pixels, zero width, negative height, a stride of 7 below the 2 * 4
    // bytes of a row, and a width of 1 << 20. The last row's stride is exactly 4 bytes per pixel,
    // so it is the size that gets it refused.
    for (const BadImage& b : {BadImage{nullptr, 2, 3, 8}, BadImage{pixels.data(), 0, 3, 8},
                              BadImage{pixels.data(), 2, -3, 8}, BadImage{pixels.data(), 2, 3, 7},
                              BadImage{pixels.data(), 1 << 20, 1, 1 << 22}}) {
        EXPECT_EQ(layout.SetBackgroundData(b.pixels, b.width, b.height, b.stride),
                  zerivo::nerbo::kMixLayoutSizeError);
    }
    EXPECT_EQ(bg->pixels, kept);
}

// Log lines of the render engine's log while it lives.
class MixLayoutLogHook {
  public:
    // The lines are static and outlive each hook, so a new hook must drop what an earlier one
    // collected.
    MixLayoutLogHook() {
        lines().clear();
        // The callback is a plain function without captures, so it can reach the collected lines
        // only through the static accessor.
        tolm::SetLogCallback([](int, const char*, int, const char*, int, const char*,
                                const char* message) { lines().push_back(message); });
    }
    // The callback is reset to null, not to a previous one, so hooks must not overlap.
    ~MixLayoutLogHook() { tolm::SetLogCallback(nullptr); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> kept;
        return kept;
    }
};

TEST(MixLayoutTreeTest, SizeBelowOneIsRefusedAndLeavesNoScene) {
    MixLayoutLogHook hook;
    MixLayout layout;
    // Zero, negative and oversized sides are all refused, and each refusal logs exactly one line,
    // which the count of 3 below relies on.
    EXPECT_EQ(layout.OnChange(0, 640), zerivo::nerbo::kMixLayoutSizeError);
    EXPECT_EQ(layout.OnChange(720, -1), zerivo::nerbo::kMixLayoutSizeError);
    EXPECT_EQ(layout.OnChange(720, 1 << 20), zerivo::nerbo::kMixLayoutSizeError);
    EXPECT_EQ(layout.width(), 0);
    ASSERT_EQ(hook.lines().size(), 3u);
    EXPECT_NE(hook.lines()[0].find("mixlayout onchange size error:[width:0, height:640]"),
              std::string::npos);
    // Without an accepted size, adding a track is a no-op: no action id enters the map, no root
    // group is made and a request yields null.
    Track track(1, LayoutParam{}, false);
    track.AddStream(track.MakeStream("/a.mp4", 0, 0, kLayoutSec), {});
    MixLayout::StreamActionMap map;
    layout.AddTrack(track, &map);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(layout.rootGroup(), nullptr);
    EXPECT_EQ(layout.Request(), nullptr);
}

TEST(MixLayoutTreeTest, TracksBordersAndOutputFormTheScene) {
    MixLayout layout;
    ASSERT_EQ(layout.OnChange(720, 640), 0);
    uint32_t outputId = 0;
    // The output's id is handed out even when the option is null. The next call passes no id
    // pointer and fills in the option under that same id.
    layout.SetOutputOption(&outputId, nullptr);
    EXPECT_EQ(layout.GetActionOption(outputId), nullptr);
    auto output = std::make_shared<zerivo::nerbo::Option>(8);
    layout.SetOutputOption(nullptr, output);
    EXPECT_EQ(layout.GetActionOption(outputId), output);
    EXPECT_EQ(layout.GetActionOption(99999), nullptr);

    Track left(1, LayoutParam{0.25f, 0.5f, 0.5f, 1.0f}, false);
    left.AddStream(left.MakeStream("/l1.mp4", 0, 0, 2 * kLayoutSec), {2, 640, 360, 0});
    left.AddStream(left.MakeStream("/l2.mp4", 1, 0, kLayoutSec), {1, 640, 360, 0});
    Track right(2, LayoutParam{0.75f, 0.5f, 0.5f, 1.0f}, false);
    right.SetBorder({0.01f, 0xFFFF0000u, 0.0f});
    right.AddStream(right.MakeStream("/r.mp4", 2, 0, 5 * kLayoutSec), {2, 640, 360, 0});
    Track coloured(3, LayoutParam{0.5f, 0.5f, 0.2f, 0.2f}, false);
    coloured.SetBorder({0.0f, 0xFF00FF00u, 0.0f});  // a colour alone draws no border
    coloured.AddStream(coloured.MakeStream("/c.mp4", 3, 0, kLayoutSec), {2, 640, 360, 0});

    // The map goes from stream id to action id. Id 2 is taken beforehand, so the three tracks add
    // only 0, 1 and 3, giving four entries.
    MixLayout::StreamActionMap map{{2, 4242}};  // a present id keeps its action
    for (const Track* t : {&left, &right, &coloured}) layout.AddTrack(*t, &map);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[2], 4242u);

    ActionGroup* root = layout.rootGroup();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getGroupType(), 0u);
    EXPECT_EQ(root->getOption()->tag, zerivo::nerbo::kTagOfPlain);
    EXPECT_EQ(root->getOption()->width, 720u);
    EXPECT_EQ(root->getOption()->height, 640u);
    const auto& tops = root->getAttachments();
    // The background plus one entry per track, in the order of their ids: a group, a border action
    // and another group.
    ASSERT_EQ(tops.size(), 4u);
    EXPECT_EQ(tops[0]->getOption(), layout.background());

    // Track 1: its group with both streams, placed in the left half.
    auto* leftGroup = dynamic_cast<ActionGroup*>(tops[1]);
    ASSERT_NE(leftGroup, nullptr);
    EXPECT_EQ(leftGroup->getGroupType(), 3u);
    ASSERT_EQ(leftGroup->getInnerActions().size(), 2u);
    auto first =
        std::dynamic_pointer_cast<VideoStreamOption>(leftGroup->getInnerActions()[0]->getOption());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->track.mFilePath, "/l1.mp4");
    EXPECT_EQ(first->fillMode, 3);
    EXPECT_FLOAT_EQ(first->displayRect[0], 0.25f);
    // The option carries the width of the output, not the file's 640.
    EXPECT_EQ(first->width, 720u);
    EXPECT_EQ(first->clear, 0);
    // The id in the map is that of the action in the tree, so a caller can find a stream's action
    // by its stream id.
    EXPECT_EQ(map[0], leftGroup->getInnerActions()[0]->getId());
    auto second =
        std::dynamic_pointer_cast<VideoStreamOption>(leftGroup->getInnerActions()[1]->getOption());
    ASSERT_TRUE(second);
    // Streams of one track play one after another: the second starts where the first, 2 seconds
    // long, ends.
    EXPECT_EQ(second->start, 2 * kLayoutSec);
    EXPECT_EQ(second->duration, kLayoutSec);
    // At = 360 / 640 = 0.5625 and As = 640 / 360 = 1.7778, so about 0.316 of the width is kept.
    EXPECT_LT(second->sourceRegion[2], 1.0f);  // display mode 1 crops

    // Track 2: a border whose input is a plain group of the background and the track's group;
    // the stream is placed in the output as without a border and shown in place.
    auto border =
        std::dynamic_pointer_cast<zerivo::nerbo::PureColorBorderOption>(tops[2]->getOption());
    ASSERT_TRUE(border);
    EXPECT_EQ(border->color, 0xFFFF0000u);
    EXPECT_FLOAT_EQ(border->lineWidth, 0.01f);
    EXPECT_FLOAT_EQ(border->rect[0], 0.75f);
    EXPECT_EQ(border->inputInPlace, 1u);
    ASSERT_EQ(tops[2]->getInputs().size(), 1u);
    // Inputs are keyed by action with the slot as the value; the framed group sits in slot 0.
    EXPECT_EQ(tops[2]->getInputs().begin()->second, 0u);
    auto* framed = dynamic_cast<ActionGroup*>(tops[2]->getInputs().begin()->first);
    ASSERT_NE(framed, nullptr);
    EXPECT_EQ(framed->getGroupType(), 0u);
    ASSERT_EQ(framed->getInnerActions().size(), 2u);
    // The same option object as the top-level background, so a later colour or image change
    // reaches both places.
    EXPECT_EQ(framed->getInnerActions()[0]->getOption(), layout.background());
    auto* rightGroup = dynamic_cast<ActionGroup*>(framed->getInnerActions()[1]);
    ASSERT_NE(rightGroup, nullptr);
    EXPECT_EQ(rightGroup->getGroupType(), 3u);
    ASSERT_EQ(rightGroup->getInnerActions().size(), 1u);
    auto rightStream =
        std::dynamic_pointer_cast<VideoStreamOption>(rightGroup->getInnerActions()[0]->getOption());
    ASSERT_TRUE(rightStream);
    // The rectangle stays in fractions of the whole output, not of the border's. Mode 2 shrinks
    // only the height here, so the width is still 0.5.
    EXPECT_FLOAT_EQ(rightStream->displayRect[0], 0.75f);
    EXPECT_FLOAT_EQ(rightStream->displayRect[2], 0.5f);

    // Track 3: no border action.
    EXPECT_NE(dynamic_cast<ActionGroup*>(tops[3]), nullptr);

    // 25 is the rate in use before any call to SetOutputFrameRate.
    EXPECT_EQ(first->outputFps, 25u);
    auto scene = layout.Request();
    ASSERT_TRUE(scene);
    EXPECT_DOUBLE_EQ(scene->outputFps, 25.0);
    layout.SetOutputFrameRate(0);  // ignored
    layout.SetOutputFrameRate(30);
    scene = layout.Request();
    ASSERT_TRUE(scene);
    EXPECT_DOUBLE_EQ(scene->outputFps, 30.0);
    EXPECT_DOUBLE_EQ(scene->driveFps, 30.0);
    EXPECT_EQ(scene->width, 720);
    EXPECT_EQ(scene->height, 640);
    ASSERT_EQ(scene->getRootActions().size(), 1u);
    Action* out = scene->getRootActions()[0];
    EXPECT_EQ(out->getId(), outputId);
    // The output action is the scene's only root and draws the whole tree through slot 0.
    EXPECT_EQ(out->getInputSlot(root), 0u);
    // A second request builds the same scene afresh.
    ASSERT_EQ(layout.Request()->getRootActions().size(), 1u);
    // Repeated requests do not pile up inputs on the output action.
    EXPECT_EQ(out->getInputs().size(), 1u);
    layout.ClearInputs();
    EXPECT_TRUE(out->getInputs().empty());
}

}  // namespace
}  // namespace mix_composer_test
