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
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/rhi/GLCall.h"

namespace zerivo::nerbo {
namespace {

constexpr int32_t kWidth = 640, kHeight = 360;
constexpr int64_t kSecond = 1'000'000;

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
    float GetAspectRatio() override { return float(kHeight) / float(kWidth); }

  private:
    Canvas& canvas_;
};

class ScriptedRandom : public RollCaptionRandom {
  public:
    explicit ScriptedRandom(std::vector<int32_t> script) : script_(std::move(script)) {}
    int32_t Next(int32_t min, int32_t) override {
        return next_ < script_.size() ? script_[next_++] : min;
    }

  private:
    std::vector<int32_t> script_;
    size_t next_ = 0;
};

struct Box {
    double left, right, bottom, top;  // normalised device coordinates
};

class RollCaptionCanvasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(canvas_.init(1), kCanvasOk);
        target_ = tolm::FrameBuffer::create(kWidth, kHeight, tolm::TextureOptions{});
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
        std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(target_->readPixels(rgba.data()));
        return rgba;
    }

    Canvas canvas_;
    std::shared_ptr<tolm::FrameBuffer> target_;
    std::vector<tolm::FrameAnimationNode*> nodes_;
};

// The pixels of colour channel `channel` lie in `box` (within a pixel at its edges) and fill it.
::testing::AssertionResult FillsBox(const std::vector<uint8_t>& rgba, int channel, const Box& box) {
    const double left = (box.left + 1) / 2 * kWidth, right = (box.right + 1) / 2 * kWidth;
    const double bottom = (box.bottom + 1) / 2 * kHeight, top = (box.top + 1) / 2 * kHeight;
    size_t outside = 0, missing = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool lit = rgba[(size_t(y) * kWidth + size_t(x)) * 4 + size_t(channel)] > 128;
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
        node->SetViewportSize(kWidth, kHeight);
        node->SetSize(tolm::Vec3(float(widths[i] / 2), float(h / 2), 1));
        // A stale animation that the application replaces.
        auto stale = std::make_shared<tolm::MoveKeyframeAction>(5.0f, 5.0f, 5.0f, 5.0f);
        stale->setStartTime(0);
        stale->setDuration(100 * kSecond);
        node->AddAction(stale);
        nodes_.push_back(node.get());
        ASSERT_TRUE(canvas_.getNodeCache()->push_back(std::move(node)));
        auto item = std::make_shared<RollCaptionItemView>(int32_t(20 + i), int64_t(i) * kSecond,
                                                          int64_t(i + 1) * kSecond);
        item->setSize(float(widths[i]), float(h));
        list.add(int32_t(i), item);
    }
    // No turn (first at 4); wipes only; 300, 400, 200 ms; the second item makes the first grow
    // 1.3 (forced: the first is narrow), the third makes both grow 1.1.
    RollCaptionScheduler scheduler(std::make_shared<ScriptedRandom>(
        std::vector<int32_t>{4, 300, 2, 1, 1, 400, 1, 3, 200, 0, 1}));
    CanvasTarget target(canvas_);
    ASSERT_EQ(scheduler.applyRollCaption(&target, &list), 0);

    struct Sample {
        int64_t pts;
        std::vector<Box> boxes;
    };
    const double s1 = 1.3, s2 = 1.1;
    const Sample samples[] = {
        {kSecond / 2, {{-0.8, -0.8 + 1.2, -h / 2, h / 2}}},
        // The first moved up onto the second and grew about the second's upper-left corner.
        {3 * kSecond / 2,
         {{-0.8, -0.8 + 1.2 * s1, h / 2, h / 2 + h * s1}, {-0.8, -0.8 + 0.9, -h / 2, h / 2}}},
        {5 * kSecond,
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
