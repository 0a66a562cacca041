// Base layout: display order by level, display ids, the scene's structure with and without the
// buffer output, placements and the stream option's size.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/layout/BaseLayout.h"
#include "engine/layout/PureColorBorder.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/RenderCachesOption.h"
#include "renderer/options/VideoLayoutOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace zerivo::nerbo {
namespace {

// The position is the display's centre and the size its extent, both as fractions of the output:
// centre 0.25 with width 0.5 covers the left half. A lower level is drawn earlier.
DisplayLayoutParam Param(float cx, float cy, float w, float h, int32_t level, bool main = false) {
    DisplayLayoutParam p;
    p.centerX = cx;
    p.centerY = cy;
    p.width = w;
    p.height = h;
    p.level = level;
    p.main = main ? 1 : 0;
    return p;
}

// The track runs from 0 to 4,000,000, the span the scene test later expects to find as the
// stream's duration. Width and height are left for the layout to fill in.
std::shared_ptr<VideoStreamOption> PlainStream(int32_t id) {
    auto option = std::make_shared<VideoStreamOption>();
    option->track.mid = id;
    option->track.mStartTime = 0;
    option->track.mEndTime = 4'000'000;
    return option;
}

// The flag selects how the output group is linked to the buffer output: attached to it when 0, its
// input when 1.
std::shared_ptr<BufferOutputOption> Buffer(uint32_t w, uint32_t h, uint8_t pixelBuffer = 0) {
    auto option = std::make_shared<BufferOutputOption>();
    option->width = w;
    option->height = h;
    option->pixelBuffer = pixelBuffer;
    return option;
}

// Returns null when nothing is linked to slot 0, so a missing link shows up as a failed comparison
// against the expected action.
Action* Input0(const Action* action) {
    for (const auto& [input, slot] : action->getInputs())
        if (slot == 0) return input;
    return nullptr;
}

TEST(BaseLayoutTest, DisplayOrderAndIds) {
    struct Case {
        const char* name;
        std::vector<int32_t> levels;  // created in this order, automatic ids 1, 2, ...
        std::vector<int32_t> order;   // expected display ids by drawing order
    };
    // Third case traced: ids 1, 2, 3 get levels 1, 2, 1. Sorting by level puts 1 and 3 first, in
    // the order they were created, and then 2, which gives {1, 3, 2}.
    const Case cases[] = {
        {"ascending levels", {1, 2, 3}, {1, 2, 3}},
        {"levels 2 then 1", {2, 1}, {2, 1}},
        {"equal levels keep insertion order", {1, 2, 1}, {1, 3, 2}},
        {"all equal", {0, 0, 0}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseLayout layout;
        // Automatic ids start at 1 because 0 belongs to the main display.
        int32_t expectedId = 1;
        for (int32_t level : c.levels) {
            EXPECT_EQ(layout.CreateLayout(Param(0.5f, 0.5f, 1, 1, level)), expectedId++);
        }
        EXPECT_EQ(
            std::vector<int32_t>(layout.getDisplayOrder().begin(), layout.getDisplayOrder().end()),
            c.order);
        EXPECT_EQ(layout.GetLayoutCount(), c.levels.size());
    }

    BaseLayout layout;
    // The main flag claims id 0, and there can be one such display at a time, so the second
    // attempt is refused with -1.
    EXPECT_EQ(layout.CreateLayout(Param(0.5f, 0.5f, 1, 1, 0, true)), 0);
    EXPECT_EQ(layout.CreateLayout(Param(0.5f, 0.5f, 1, 1, 0, true)), -1);
    Action* root = layout.getRootAction();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getOption()->tag, kTagOfRenderCaches);
    // Updating or removing an id that was never created reports -1.
    EXPECT_EQ(layout.UpdateLayout(7, Param(0.5f, 0.5f, 1, 1, 0)), -1);
    EXPECT_EQ(layout.RemoveLayout(7), -1);

    // Re-levelling moves the display; removing display 0 deletes the root, a new main one
    // makes another.
    EXPECT_EQ(layout.CreateLayout(Param(0.5f, 0.5f, 1, 1, 1)), 1);
    // The new parameters lack the main flag, yet the display keeps id 0; only its level changes.
    // At level 5 it now comes after display 1 at level 1.
    EXPECT_EQ(layout.UpdateLayout(0, Param(0.5f, 0.5f, 1, 1, 5)), 0);
    EXPECT_EQ(
        std::vector<int32_t>(layout.getDisplayOrder().begin(), layout.getDisplayOrder().end()),
        (std::vector<int32_t>{1, 0}));
    // The id is copied out first, since the root action goes away with display 0 and the pointer
    // must not be followed after the removal.
    const uint32_t rootId = root->getId();
    EXPECT_EQ(layout.RemoveLayout(0), 0);
    EXPECT_EQ(layout.getRootAction(), nullptr);
    EXPECT_EQ(layout.findActionById(rootId), nullptr);
    EXPECT_FALSE(layout.HasLayout(0));
    EXPECT_EQ(layout.CreateLayout(Param(0.5f, 0.5f, 1, 1, 0, true)), 0);
    EXPECT_NE(layout.getRootAction(), nullptr);
}

TEST(BaseLayoutTest, SceneWithBufferOutputPlacesEveryDisplay) {
    BaseLayout layout;
    // The main display is given the higher level on purpose: it has id 0 but must be drawn second,
    // so ordering by id and ordering by level give different results.
    const int32_t left = layout.CreateLayout(Param(0.25f, 0.5f, 0.5f, 1.0f, 2, true));
    const int32_t right = layout.CreateLayout(Param(0.75f, 0.5f, 0.5f, 1.0f, 1));
    layout.UpdateStreamOption(PlainStream(1), left);
    layout.UpdateStreamOption(PlainStream(2), right);
    uint32_t displayId = 0, bufferId = 0;
    layout.ApplyDisplayOutput(&displayId, std::make_shared<DisplayOutputOption>());
    // The buffer's size also becomes the layout's output size, on which the pixel sizes checked
    // below depend.
    layout.ApplyBufferOutput(&bufferId, Buffer(720, 1280));
    EXPECT_EQ(layout.getOutputWidth(), 720);

    auto scene = layout.Request();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->driveMode, 0);
    EXPECT_EQ(scene->width, 720);
    EXPECT_EQ(scene->height, 1280);
    // The order of the roots matters here: the display output comes before the buffer output.
    ASSERT_EQ(scene->getRootActions(),
              (std::vector<Action*>{layout.getDisplayOutput(), layout.getBufferOutput()}));
    EXPECT_EQ(displayId, layout.getDisplayOutput()->getId());
    EXPECT_EQ(bufferId, layout.getBufferOutput()->getId());

    // Buffer output (pixel-buffer flag clear): the output group hangs on it.
    EXPECT_EQ(layout.getBufferOutput()->getAttachments(),
              std::vector<Action*>{layout.getOutputStreamGroup()});
    // Placements in level order: right (level 1) first, then left over the render cache.
    Action* rightPlace = layout.getPlacementAction(right);
    Action* leftPlace = layout.getPlacementAction(left);
    ASSERT_TRUE(rightPlace && leftPlace);
    EXPECT_EQ(layout.getOutputStreamGroup()->getAttachments(),
              (std::vector<Action*>{rightPlace, leftPlace}));
    // Only the main display goes through the render cache, because both the preview and the buffer
    // output use it. The other display's stream layer feeds its placement directly.
    EXPECT_EQ(Input0(rightPlace), layout.getStreamLayer(right));
    EXPECT_EQ(Input0(leftPlace), layout.getRootAction());
    EXPECT_EQ(layout.getRootAction()->getAttachments(),
              std::vector<Action*>{layout.getStreamLayer(left)});
    auto* placement = static_cast<VideoLayoutOption*>(rightPlace->getOption().get());
    EXPECT_EQ(placement->size, (std::array<float, 2>{0.5f, 1.0f}));
    EXPECT_EQ(placement->position, (std::array<float, 2>{0.75f, 0.5f}));
    // The placement holds both forms of the size: the fractions, and pixels of the 720 x 1280
    // output, 0.5 * 720 = 360 and 1.0 * 1280 = 1280.
    EXPECT_EQ(placement->width, 360u);
    EXPECT_EQ(placement->height, 1280u);

    // Preview: display 0 only (through its cache).
    EXPECT_EQ(Input0(layout.getDisplayOutput()), layout.getDisplayStreamGroup());
    EXPECT_EQ(layout.getDisplayStreamGroup()->getAttachments(),
              std::vector<Action*>{layout.getRootAction()});

    // Stream options: pixel size of the display, opaque black behind, span from the track.
    auto* stream =
        static_cast<VideoStreamOption*>(layout.getStreamAction(right)->getOption().get());
    // PlainStream set no size, so these values come from the layout: the display's fractions times
    // the output size.
    EXPECT_EQ(stream->width, 360u);
    EXPECT_EQ(stream->height, 1280u);
    EXPECT_EQ(stream->duration, 4'000'000);
    EXPECT_EQ(stream->backgroundColor.a, 255);
    EXPECT_EQ(layout.getStreamLayer(right)->getAttachments(),
              std::vector<Action*>{layout.getStreamAction(right)});

    // A second request relinks the same actions the same way.
    auto again = layout.Request();
    EXPECT_EQ(again->getRootActions(), scene->getRootActions());
    EXPECT_EQ(layout.getOutputStreamGroup()->getAttachments(),
              (std::vector<Action*>{rightPlace, leftPlace}));
    // A request has to replace the earlier links; if it appended to them, the cache would now hold
    // the same layer twice.
    EXPECT_EQ(layout.getRootAction()->getAttachments().size(), 1u);

    // Pixel-buffer output: the group becomes its input.
    layout.ApplyBufferOutput(nullptr, Buffer(720, 1280, 1));
    layout.Request();
    EXPECT_EQ(Input0(layout.getBufferOutput()), layout.getOutputStreamGroup());
    EXPECT_TRUE(layout.getBufferOutput()->getAttachments().empty());
}

// Varies which outputs exist while the two displays stay the same. The number of roots follows the
// number of outputs, and placement actions appear only when there is a buffer output to place
// displays on.
TEST(BaseLayoutTest, SceneShapes) {
    struct Case {
        const char* name;
        bool display;
        bool buffer;
        size_t roots;
        bool placements;
    };
    const Case cases[] = {
        {"preview only", true, false, 1, false},
        {"buffer only", false, true, 1, true},
        {"neither", false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseLayout layout;
        // Set explicitly because without a buffer output nothing else in this test supplies a size
        // to compute stream pixels from.
        layout.SetOutputSize(720, 1280);
        layout.CreateLayout(Param(0.25f, 0.25f, 0.5f, 0.5f, 0, true));
        const int32_t other = layout.CreateLayout(Param(0.75f, 0.75f, 0.5f, 0.5f, 1));
        layout.UpdateStreamOption(PlainStream(1), 0);
        layout.UpdateStreamOption(PlainStream(2), other);
        if (c.display) layout.ApplyDisplayOutput(nullptr, std::make_shared<DisplayOutputOption>());
        if (c.buffer) layout.ApplyBufferOutput(nullptr, Buffer(720, 1280));
        auto scene = layout.Request();
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->getRootActions().size(), c.roots);
        // The lookup gives null for a display without a placement, for the main display and the
        // other one alike.
        EXPECT_EQ(layout.getPlacementAction(0) != nullptr, c.placements);
        EXPECT_EQ(layout.getPlacementAction(other) != nullptr, c.placements);
        if (c.display && !c.buffer) {
            // Display 0's chain goes straight to the preview group, bypassing the cache.
            EXPECT_EQ(layout.getDisplayStreamGroup()->getAttachments(),
                      std::vector<Action*>{layout.getStreamLayer(0)});
        }
        // 0.5 x 0.5 of 720 x 1280.
        auto* stream =
            static_cast<VideoStreamOption*>(layout.getStreamAction(other)->getOption().get());
        EXPECT_EQ(stream->width, 360u);
        EXPECT_EQ(stream->height, 640u);
    }
    // No displays means no scene at all, unlike the "neither" case above, where displays without
    // outputs still yield a scene, with zero roots.
    BaseLayout empty;
    EXPECT_EQ(empty.Request(), nullptr);
}

TEST(BaseLayoutTest, BorderPlacesTheDisplay) {
    BaseLayout layout;
    // Without the main flag the first display gets automatic id 1, so id 3 in the next line names
    // no display.
    const int32_t id = layout.CreateLayout(Param(0.3f, 0.4f, 0.5f, 0.25f, 0));
    EXPECT_EQ(PureColorBorder::set(layout, 3, 0xFFFF0000, 0.1f, 0.0f), PureColorBorder::kNoDisplay);
    ASSERT_EQ(PureColorBorder::set(layout, id, 0xFFFF0000, 0.1f, 0.05f), 0);
    layout.ApplyBufferOutput(nullptr, Buffer(400, 200));
    layout.Request();
    // The border action takes over the placement's role: it sits in the output group and reads the
    // stream layer, so no separate placement exists for this display.
    Action* border = layout.slots().borders.at(id);
    EXPECT_EQ(layout.getPlacementAction(id), nullptr);
    EXPECT_EQ(layout.getOutputStreamGroup()->getAttachments(), std::vector<Action*>{border});
    EXPECT_EQ(Input0(border), layout.getStreamLayer(id));
    auto* option = static_cast<PureColorBorderOption*>(border->getOption().get());
    // The rectangle is centre and size in fractions, copied from the display's parameters, not
    // corner coordinates.
    EXPECT_EQ(option->rect, (std::array<float, 4>{0.3f, 0.4f, 0.5f, 0.25f}));
    // This is the width of the whole output. The display itself would be 0.5 * 400 = 200 pixels
    // wide.
    EXPECT_EQ(option->width, 400u);
    EXPECT_EQ(option->color, 0xFFFF0000u);
    // Removal works once; a second call finds no border and gives the same code as an unknown
    // display. The ordinary placement returns with the next request.
    EXPECT_EQ(PureColorBorder::remove(layout, id), 0);
    EXPECT_EQ(PureColorBorder::remove(layout, id), PureColorBorder::kNoDisplay);
    layout.Request();
    EXPECT_NE(layout.getPlacementAction(id), nullptr);
}

// Invalid arguments must leave the layout unchanged. The captured log is counted as well, since
// UpdateStreamOption returns nothing that is checked here.
TEST(BaseLayoutTest, BadInputIsRefusedAndLogged) {
    tolm::testing::LogCapture log(tolm::kLogDebug);
    BaseLayout layout;
    layout.UpdateStreamOption(nullptr, 0);
    // The tag claims a video stream but the object is a plain Option, so a matching tag alone is
    // not enough. The next call is the reverse: a real derived option of the wrong kind.
    layout.UpdateStreamOption(std::make_shared<Option>(kTagOfVideoStream), 0);  // no stream record
    layout.UpdateStreamOption(std::make_shared<DisplayOutputOption>(), 0);
    EXPECT_EQ(layout.getStreamAction(0), nullptr);
    EXPECT_EQ(log.CountContaining("stream option is invalid"), 3u);

    // A zero width and a negative height are both refused, each with one log line, hence the count
    // of 2.
    EXPECT_EQ(layout.AddStreamLayer(1, 0, 10), nullptr);
    EXPECT_EQ(layout.AddStreamLayer(1, 10, -3), nullptr);
    EXPECT_EQ(log.CountContaining("stream layer size error"), 2u);
    EXPECT_EQ(layout.SetOutputSize(0, 10), -1);
    EXPECT_EQ(layout.SetOutputSize(10, 10), 0);

    // A buffer output without a size keeps the layout's size.
    layout.CreateLayout(Param(0.5f, 0.5f, 1, 1, 0));
    // Zero means "no size given" here, so the 10 x 10 set above stays and the display can still be
    // placed.
    layout.ApplyBufferOutput(nullptr, Buffer(0, 0));
    EXPECT_EQ(layout.getOutputWidth(), 10);
    ASSERT_TRUE(layout.Request());
    EXPECT_EQ(layout.getOutputStreamGroup()->getAttachments().size(), 1u);
}

}  // namespace
}  // namespace zerivo::nerbo
