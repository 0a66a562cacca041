// Roll captions through the canvas: a target that hands the scheduler's frame animations to the
// canvas by node id (as the editor's adapter does), three caption quads drawn into a 640 x 360
// target on a headless context and read back. Each caption's pixels fill the box where the
// stack puts it: the newest at the left margin, centred, each earlier one sitting on the next.

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/Canvas.h"
#include "engine/model/RollCaptionScheduler.h"
#include "engine/model/tests/support/RollCaptionTestSupport.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/rhi/GLCall.h"

namespace zerivo::nerbo {
namespace {

constexpr int32_t kTargetWidth = 640, kTargetHeight = 360;
using tolm::testing::kSecondUs;

// A caption stand-in: its quad in one opaque colour.
class ColourQuadNode : public tolm::FrameAnimationNode {
  public:
    ColourQuadNode(uint32_t id, float r, float g, float b) : FrameAnimationNode(id) {
        SetProgram(tolm::ProgramDescriptor{tolm::kProgramFromSource,
                                           "attribute vec4 a_position;\nuniform mat4 u_mvp;\n"
                                           "void main() { gl_Position = u_mvp * a_position; }\n",
                                           "precision mediump float;\nuniform vec4 colour;\n"
                                           "void main() { gl_FragColor = colour; }\n"});
        colour_[0] = r, colour_[1] = g, colour_[2] = b;
    }
    bool Setup() override {
        GetShaderPass().DisableDefaultTexcoord();
        return true;
    }
    bool OnDraw(const tolm::Mat4& world) override {
        GetShaderPass().SetUniform("colour", tolm::kUniformVec4, colour_, sizeof(colour_), 1);
        return FrameAnimationNode::OnDraw(world * GetModelMatrix());
    }

  private:
    float colour_[4] = {0, 0, 0, 1};
};

// The editor's side: frame animations go to the canvas by node id.
class CanvasTarget : public RollCaptionTarget {
  public:
    explicit CanvasTarget(Canvas& canvas) : canvas_(canvas) {}
    void ClearFrameAnimations(int32_t id, bool) override {
        canvas_.onFrameAnimationRequest({{uint32_t(id), {}}}, true);
    }
    void AddFrameAnimation(int32_t id, const std::shared_ptr<tolm::KeyframeAction>& a) override {
        canvas_.onFrameAnimationRequest({{uint32_t(id), {a}}}, false);
    }
    void AddFrameAnimationList(int32_t id, const std::vector<FrameAnimationParam>& list) override {
        std::vector<std::shared_ptr<tolm::KeyframeAction>> actions;
        for (const auto& param : list) actions.push_back(param.action);
        canvas_.onFrameAnimationRequest({{uint32_t(id), actions}}, false);
    }
    float GetAspectRatio() override { return float(kTargetHeight) / float(kTargetWidth); }

  private:
    Canvas& canvas_;
};

class RollCaptionCanvasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(canvas_.init(1), kCanvasOk);
        target_ = tolm::FrameBuffer::create(kTargetWidth, kTargetHeight, tolm::TextureOptions{});
        ASSERT_TRUE(target_);
        target_->setEngine(canvas_.getEngine());
    }
    void TearDown() override {
        target_.reset();
        canvas_.release();
    }

    // The first `count` captions drawn at pts; RGBA, bottom row first.
    std::vector<uint8_t> Frame(size_t count, int64_t pts) {
        target_->bind();
        TOLM_GL(glClearColor, 0.0f, 0.0f, 0.0f, 0.0f);
        TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);
        for (size_t i = 0; i < count; ++i) canvas_.drawNode(nodes_[i], pts);
        target_->unbind();
        std::vector<uint8_t> rgba(size_t(kTargetWidth) * kTargetHeight * 4);
        EXPECT_TRUE(target_->readPixels(rgba.data()));
        return rgba;
    }

    Canvas canvas_;
    std::shared_ptr<tolm::FrameBuffer> target_;
    std::vector<tolm::FrameAnimationNode*> nodes_;
};

// The pixels of colour channel `channel` lie in `box` (within a pixel at its edges) and fill it.
::testing::AssertionResult FillsBox(const std::vector<uint8_t>& rgba, int channel,
                                    const NdcBox& box) {
    const double left = (box.left + 1) / 2 * kTargetWidth,
                 right = (box.right + 1) / 2 * kTargetWidth;
    const double bottom = (box.bottom + 1) / 2 * kTargetHeight,
                 top = (box.top + 1) / 2 * kTargetHeight;
    size_t outside = 0, missing = 0;
    for (int32_t y = 0; y < kTargetHeight; ++y) {
        for (int32_t x = 0; x < kTargetWidth; ++x) {
            const bool lit =
                rgba[(size_t(y) * kTargetWidth + size_t(x)) * 4 + size_t(channel)] > 128;
            const double cx = x + 0.5, cy = y + 0.5;
            const bool inner = cx > left + 1 && cx < right - 1 && cy > bottom + 1 && cy < top - 1;
            const bool outer = cx > left - 1 && cx < right + 1 && cy > bottom - 1 && cy < top + 1;
            if (lit && !outer) ++outside;
            if (!lit && inner) ++missing;
        }
    }
    if (outside == 0 && missing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << outside << " pixels outside, " << missing << " missing in x " << left << ".." << right
           << " y " << bottom << ".." << top;
}

TEST_F(RollCaptionCanvasTest, StackDrawnWhereTheLayoutPutsIt) {
    const double widths[] = {1.2, 0.9, 1.0}, h = 0.2;
    const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    RollCaptionItemViewList list;
    for (uint32_t i = 0; i < 3; ++i) {
        auto node =
            std::make_unique<ColourQuadNode>(20 + i, colours[i][0], colours[i][1], colours[i][2]);
        node->SetEngine(canvas_.getEngine());
        node->SetViewportSize(kTargetWidth, kTargetHeight);
        node->SetSize(tolm::Vec3(float(widths[i] / 2), float(h / 2), 1));
        // A stale animation that the application replaces.
        auto stale = std::make_shared<tolm::MoveKeyframeAction>(5.0f, 5.0f, 5.0f, 5.0f);
        stale->setStartTime(0);
        stale->setDuration(100 * kSecondUs);
        node->AddAction(stale);
        nodes_.push_back(node.get());
        ASSERT_TRUE(canvas_.getNodeCache()->push_back(std::move(node)));
        auto item = std::make_shared<RollCaptionItemView>(int32_t(20 + i), int64_t(i) * kSecondUs,
                                                          int64_t(i + 1) * kSecondUs);
        item->setSize(float(widths[i]), float(h));
        list.add(int32_t(i), item);
    }
    // No turn (first at 4); wipes only; 300, 400, 200 ms; the second item makes the first grow
    // 1.3 (forced: the first is narrow), the third makes both grow 1.1.
    RollCaptionScheduler scheduler(std::make_shared<ScriptedRollCaptionRandom>(
        std::vector<int32_t>{4, 300, 2, 1, 1, 400, 1, 3, 200, 0, 1}));
    CanvasTarget target(canvas_);
    ASSERT_EQ(scheduler.applyRollCaption(&target, &list), 0);

    struct Sample {
        int64_t pts;
        std::vector<NdcBox> boxes;
    };
    const double s1 = 1.3, s2 = 1.1;
    const Sample samples[] = {
        {kSecondUs / 2, {{-0.8, -0.8 + 1.2, -h / 2, h / 2}}},
        // The first moved up onto the second and grew about the second's upper-left corner.
        {3 * kSecondUs / 2,
         {{-0.8, -0.8 + 1.2 * s1, h / 2, h / 2 + h * s1}, {-0.8, -0.8 + 0.9, -h / 2, h / 2}}},
        {5 * kSecondUs,
         {{-0.8, -0.8 + 1.2 * s1 * s2, h / 2 + h * s2, h / 2 + h * s2 + h * s1 * s2},
          {-0.8, -0.8 + 0.9 * s2, h / 2, h / 2 + h * s2},
          {-0.8, -0.8 + 1.0, -h / 2, h / 2}}},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.pts);
        const std::vector<uint8_t> rgba = Frame(sample.boxes.size(), sample.pts);
        for (size_t i = 0; i < sample.boxes.size(); ++i) {
            EXPECT_TRUE(FillsBox(rgba, int(i), sample.boxes[i])) << "caption " << i;
        }
    }
}

}  // namespace
}  // namespace zerivo::nerbo
