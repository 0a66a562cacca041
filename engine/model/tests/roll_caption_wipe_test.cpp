// The roll captions' wipe, drawn headless: a white picture under the timeline's wipe action,
// read back column by column (row by row for a vertical wipe), against the closed form of the
// soft edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/model/RollCaptionItemView.h"
#include "engine/model/VantelAnimTimeline.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"

namespace zerivo::nerbo {
namespace {

using tolm::testing::kSecondUs;

// A picture node: its texture under the sampler "inputImageTexture", texture coordinates as
// given by the quad.
class PictureNode : public tolm::FrameAnimationNode {
  public:
    explicit PictureNode(tolm::Ref<tolm::Texture> texture)
        : FrameAnimationNode(1), texture_(std::move(texture)) {
        SetProgram(tolm::ProgramDescriptor{
            tolm::kProgramFromSource,
            "attribute vec3 a_position;\nattribute vec2 a_texcoord;\nuniform mat4 u_mvp;\n"
            "varying vec2 textureCoordinate;\n"
            "void main() { gl_Position = u_mvp * vec4(a_position, 1.0);"
            " textureCoordinate = a_texcoord; }\n",
            "precision mediump float;\nvarying vec2 textureCoordinate;\n"
            "uniform sampler2D inputImageTexture;\n"
            "void main() { gl_FragColor = texture2D(inputImageTexture, textureCoordinate); }\n"});
    }
    bool OnDraw(const tolm::Mat4& world) override {
        GetShaderPass().ClearTextures();
        GetShaderPass().SetTexture(texture_, 0, std::nullopt, "inputImageTexture");
        return FrameAnimationNode::OnDraw(world * GetModelMatrix());
    }

  private:
    tolm::Ref<tolm::Texture> texture_;
};

double Smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The wipe's custom keyframe action, as the timeline makes it for a 1 s wipe.
std::shared_ptr<tolm::KeyframeAction> WipeAction(uint32_t mode, uint32_t direction) {
    RollCaptionItemView view(1, 0, kSecondUs);
    auto wipe = std::make_shared<VantelAnim_WipeAction>(mode, direction);
    wipe->setDuration(kSecondUs);
    VantelAnim_Timeline timeline(view, 0, -1, 1);
    timeline.playAnimation(wipe);
    for (const auto& action : timeline.finish()->getActions()) {
        if (action->getKind() == tolm::kKeyframeCustom) return action;
    }
    return nullptr;
}

class RollCaptionWipeTest : public tolm::testing::NodeTest {
  protected:
    RollCaptionWipeTest() : NodeTest(200, 100) {}
};

TEST_F(RollCaptionWipeTest, AlphaFollowsTheSoftEdge) {
    struct Case {
        const char* name;
        uint32_t mode, direction;
        double progress;
        bool vertical;             // the edge runs along y
        double (*factor)(double);  // alpha factor from the texture coordinate along the wipe
    };
    const Case cases[] = {
        {"appear to the right, half way", 0, 2, 0.5, false,
         [](double u) { return 1 - Smoothstep(0.3, 0.7, u); }},
        {"appear to the left, half way", 0, 0, 0.5, false,
         [](double u) { return 1 - Smoothstep(0.3, 0.7, 1 - u); }},
        // p 0.25: correction 0.1.
        {"disappear to the right, a quarter", 1, 2, 0.25, false,
         [](double u) { return Smoothstep(0.05, 0.45, u + 0.1); }},
        // p 0.75: correction -0.1.
        {"appear to the bottom, three quarters", 0, 3, 0.75, true,
         [](double v) { return 1 - Smoothstep(0.55, 0.95, v - 0.1); }},
        {"appear to the top, three quarters", 0, 1, 0.75, true,
         [](double v) { return 1 - Smoothstep(0.55, 0.95, 1 - v - 0.1); }},
        {"appear, at the start nothing shows", 0, 2, 0, false, [](double) { return 0.0; }},
        {"appear, at the end all shows", 0, 2, 1, false, [](double) { return 1.0; }},
    };
    const std::vector<uint8_t> white(4 * 4 * 4, 255);
    tolm::Ref<tolm::Texture> texture =
        device().AcquireTexture(tolm::MakeRef<tolm::TextureDescriptor>(
                                    nullptr, tolm::kTextureFormatRGBA8888, 4u, 4u, 1u, 0u, 0u),
                                white.data());
    ASSERT_TRUE(texture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureNode node(texture);
        node.SetEngine(&engine());
        node.SetLayout(tolm::Vec2(0.5f, 0.5f), tolm::Vec2(1, 1), 0, 1);
        auto wipe = WipeAction(c.mode, c.direction);
        ASSERT_TRUE(wipe);
        node.AddAction(wipe);
        const std::vector<uint8_t> rgba = DrawToScreen(node, int64_t(c.progress * kSecondUs));
        int worst = 0;
        for (uint32_t y = 0; y < height(); ++y) {
            for (uint32_t x = 0; x < width(); ++x) {
                // Row 0 is the bottom row, where the quad's texture coordinate v is 0.
                const double coordinate = c.vertical ? (y + 0.5) / height() : (x + 0.5) / width();
                const int expected = int(std::lround(255 * c.factor(coordinate)));
                // White over transparent black, blended by source alpha: red = alpha factor.
                const int red = rgba[(size_t(y) * width() + x) * 4];
                worst = std::max(worst, std::abs(red - expected));
            }
        }
        EXPECT_LE(worst, 1);
    }
}

}  // namespace
}  // namespace zerivo::nerbo
