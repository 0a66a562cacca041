// HiddenAt of the view nodes (image, caption glyph, GIF, caption box, bubble container) agrees with
// what Update and Draw do at the same time: no GL draw call exactly where it answers true,
// whatever the node drew before, and draws where it answers false.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "renderer/nodes/CaptionTextNode.h"
#include "renderer/nodes/CompositeImageNode.h"
#include "renderer/nodes/GifContainerNode.h"
#include "renderer/nodes/GifNode.h"
#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

// The span is 1000 to 1500. Starting above zero allows hidden times before it, including 0.
constexpr int64_t kViewStart = 1000;
constexpr int64_t kViewDuration = 500;

// Opaque white, 4 x 4 pixels of 4 bytes, so an image or glyph made from it has something visible
// to draw.
const std::vector<uint8_t> kViewWhite(4 * 4 * 4, 255);

// Compares a node's answer about a time with the GL calls it really makes at that time, which does
// not depend on what the pixels look like.
class ViewHiddenAtTest : public testing::NodeTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        frame_ = dir_.File("red.png");
        // One red frame is enough for the GIF cases, since they test when the node draws and not
        // which frame it picks.
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=red:s=16x16 -frames:v 1 " +
                                    testkit::ShellQuote(frame_)));
    }

    // A one-frame animation whose order refers to path 0 and whose length equals the view's span.
    // Only the frame-step mode varies: with 0 the node follows its time range, and with 1 it is
    // expected to show at times outside it too.
    GifDescription Gif(uint8_t frameStep) const {
        GifDescription description;
        description.framePaths = {frame_};
        description.frameOrder = {0};
        description.frameTimes = {0};
        description.duration = kViewDuration;
        description.frameStepMode = frameStep;
        return description;
    }

    // GL draw calls of Update(pts) and Draw of `root`.
    size_t Draws(QVNNode& root, int64_t pts) {
        // Must exist before the draw. Indexed and plain draws are added together, so the count
        // does not depend on which kind a node uses.
        testing::GLCallRecorder recorder;
        DrawToScreen(root, pts);
        return recorder.Count("glDrawArrays") + recorder.Count("glDrawElements");
    }

    testkit::TempDir dir_;
    std::string frame_;
};

// Each over [kViewStart, kViewStart + kViewDuration].
std::unique_ptr<ImageNode> WhiteImage(uint32_t id) {
    auto node = std::make_unique<ImageNode>(id);
    node->SetPixels(kViewWhite.data(), 4, 4, Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), 0, 1);
    node->SetTimeRange(kViewStart, kViewDuration);
    return node;
}

std::unique_ptr<CaptionTextNode> WhiteGlyph(uint32_t id) {
    auto node = std::make_unique<CaptionTextNode>(id);
    node->SetTextTexture(kViewWhite.data(), 4, 4, 1);
    node->SetLayout(Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), 0, 1);
    node->SetTimeRange(kViewStart, kViewDuration);
    return node;
}

std::unique_ptr<GifNode> RedGif(const GifDescription& description) {
    auto gif = std::make_unique<GifNode>(1);
    gif->SetParams(description);
    gif->SetLayout(Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), 0, 1);
    gif->SetTimeRange(kViewStart, kViewDuration);
    return gif;
}

// Each case builds a fresh view, then asks and draws at times on both sides of its limits.
// Checking both directions matters: a node that always answered false would pass on the shown
// times alone.
TEST_F(ViewHiddenAtTest, NoDrawCallExactlyWhereHidden) {
    struct Case {
        // The vector owns the nodes and the returned raw pointer is the one to test. Growing the
        // vector moves the unique_ptrs, not the nodes, so pointers taken earlier stay valid.
        const char* name;
        // Builds the view over [kViewStart, kViewStart + kViewDuration] and keeps what it needs
        // alive.
        std::function<QVNNode*(std::vector<std::unique_ptr<QVNNode>>&)> make;
        // Times at which the view shows (the others around the span are hidden).
        std::vector<int64_t> shown;
        std::vector<int64_t> hidden;
    };
    const std::vector<int64_t> inclusive = {kViewStart, kViewStart + 250,
                                            kViewStart + kViewDuration};
    // The nearest hidden times are 999 and 1501, one step outside the inclusive span; 0 and
    // 1'000'000 lie far from it.
    const std::vector<int64_t> outside = {0, kViewStart - 1, kViewStart + kViewDuration + 1,
                                          1'000'000};
    const Case cases[] = {
        {"image",
         [&](auto& keep) {
             keep.push_back(WhiteImage(1));
             return keep.back().get();
         },
         inclusive, outside},
        {"caption glyph",
         [&](auto& keep) {
             keep.push_back(WhiteGlyph(1));
             return keep.back().get();
         },
         inclusive, outside},
        {"GIF (end excluded)",
         [&](auto& keep) {
             // The GIF's span excludes its end: 1499 still draws and 1500 does not, unlike the
             // image and the glyph.
             keep.push_back(RedGif(Gif(0)));
             return keep.back().get();
         },
         {kViewStart, kViewStart + kViewDuration - 1},
         {0, kViewStart - 1, kViewStart + kViewDuration, 1'000'000}},
        {"GIF in frame steps, never hidden",
         [&](auto& keep) {
             keep.push_back(RedGif(Gif(1)));
             return keep.back().get();
         },
         {0, kViewStart, kViewStart + kViewDuration + 1},
         {}},
        {"bubble hides its children with it",
         [&](auto& keep) {
             auto bubble = std::make_unique<GifContainerNode>(1);
             bubble->SetEngine(&engine());
             bubble->SetLayout(Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), 0, 1);
             keep.push_back(WhiteImage(2));
             QVNNode* child = keep.back().get();
             EXPECT_TRUE(bubble->AddChild(child));
             // The bubble's range reaches its children; the child is then given a wider one.
             bubble->SetTimeRange(kViewStart, kViewDuration);
             // Must follow the bubble's call, which would otherwise overwrite it. On its own the
             // child would show at 1501, so no draws at that time means the bubble kept it from
             // drawing.
             static_cast<ImageNode*>(child)->SetTimeRange(0, 2'000'000);
             // Moved in last, so keep.back() returns the bubble and not its child.
             keep.push_back(std::move(bubble));
             return keep.back().get();
         },
         inclusive, outside},
        {"text box shows while a glyph does",
         [&](auto& keep) {
             auto box = std::make_unique<CompositeImageNode>(1);
             box->SetEngine(&engine());
             box->SetFill({0.2f, 0.2f, 0.9f, 1.0f}, {0.0f, 0.0f});
             keep.push_back(WhiteGlyph(2));
             auto* glyph = static_cast<CaptionTextNode*>(keep.back().get());
             EXPECT_TRUE(box->AddChild(glyph));
             box->SetTimeRange(kViewStart, kViewDuration);
             // The glyph outlasts the box by 300 us.
             glyph->SetTimeRange(kViewStart, kViewDuration + 300);
             keep.push_back(std::move(box));
             return keep.back().get();
         },
         {kViewStart, kViewStart + kViewDuration, kViewStart + kViewDuration + 300},
         {0, kViewStart - 1, kViewStart + kViewDuration + 301}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<QVNNode>> keep;
        QVNNode* view = c.make(keep);
        view->SetEngine(&engine());
        // Shown and hidden times alternate, so that each hidden time follows a drawn frame.
        std::vector<std::pair<int64_t, bool>> order;
        for (size_t i = 0; i < std::max(c.shown.size(), c.hidden.size()); ++i) {
            // The flag is the answer expected from HiddenAt, so shown times carry false. For the
            // image the order is 1000, 0, 1250, 999, 1500, 1501, and then 1'000'000; the tail of
            // the longer list runs without a partner.
            if (i < c.shown.size()) order.emplace_back(c.shown[i], false);
            if (i < c.hidden.size()) order.emplace_back(c.hidden[i], true);
        }
        for (const auto& [pts, hidden] : order) {
            SCOPED_TRACE("pts " + std::to_string(pts));
            // Asked before the draw at this time, while the node still holds the state of the
            // previous one, so the answer has to come from `pts` itself.
            EXPECT_EQ(view->HiddenAt(pts), hidden);
            const size_t draws = Draws(*view, pts);
            if (hidden) {
                EXPECT_EQ(draws, 0u);
            } else {
                // Only "some" is required, because the number of calls differs between a single
                // image and a box with a glyph.
                EXPECT_GT(draws, 0u);
            }
        }
    }
}

// The probe is given a time range like the others, yet it must answer false before, at and after
// it: storing a range does not by itself make a node hide.
TEST_F(ViewHiddenAtTest, NodesWithoutATimeRuleAreNeverHidden) {
    testing::ProbeNode probe(1);
    probe.SetTimeRange(kViewStart, kViewDuration);
    for (int64_t pts : {int64_t(0), kViewStart, kViewStart + kViewDuration + 1}) {
        EXPECT_FALSE(probe.HiddenAt(pts)) << pts;
    }
}

}  // namespace
}  // namespace tolm
