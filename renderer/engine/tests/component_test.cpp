// Components and shader passes: type records, enabling, program and uniform set-up, vertex
// layouts, sampler names, the sprite's quad and the render tree's drawing order.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/RenderTreeComponent.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/rhi/GLRenderTarget.h"

namespace tolm {
namespace {

using testing::EngineTest;
using testing::IdentityMvp;

// The shader pair uses neither texture coordinates nor a texture, so the output colour depends on
// u_color alone.
const char* kColorVertex =
    "attribute vec4 a_position;\nuniform mat4 u_mvp;\n"
    "void main() { gl_Position = u_mvp * a_position; }\n";
const char* kColorFragment =
    "precision mediump float;\nuniform vec4 u_color;\n"
    "void main() { gl_FragColor = u_color; }\n";

Ref<GLTexture2D> SolidTexture(GLDevice& device, uint32_t width, uint32_t height) {
    // Four bytes per texel, each 200; the tests using this helper look at sizes, names and
    // bindings, not at the texture's colour.
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 200);
    return device.AcquireTexture(
        MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, width, height, 1, 0, 0),
        pixels.data());
}

// Checks the type records without setting an engine up: names, ids that are non-zero and distinct,
// and the parent chain that IsKindOf follows.
TEST(ComponentTypes, NamesIdsAndKinds) {
    Ref<SpriteComponent> sprite = MakeRef<SpriteComponent>(nullptr);
    Ref<RenderTreeComponent> tree = MakeRef<RenderTreeComponent>(nullptr);
    EXPECT_STREQ(sprite->GetClassName(), "SpriteComponent");
    EXPECT_STREQ(tree->GetClassName(), "RenderTreeComponent");
    EXPECT_STREQ(RenderComponent::StaticTypeInfo().name, "RenderComponent");
    EXPECT_STREQ(Component::StaticTypeInfo().name, "Component");
    const uint32_t ids[] = {Component::StaticClassId(), RenderComponent::StaticClassId(),
                            SpriteComponent::StaticClassId(), RenderTreeComponent::StaticClassId()};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NE(ids[i], 0u);
        // Starting at i + 1 compares each pair once and never an id with itself: six comparisons
        // for four ids.
        for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(ids[i], ids[j]);
    }
    EXPECT_EQ(sprite->GetClassId(), SpriteComponent::StaticClassId());
    EXPECT_TRUE(Object::IsKindOf(sprite.get(), RenderComponent::StaticClassId()));
    EXPECT_TRUE(Object::IsKindOf(sprite.get(), Component::StaticClassId()));
    EXPECT_TRUE(Object::IsKindOf(tree.get(), RenderComponent::StaticClassId()));
    EXPECT_TRUE(Object::IsKindOf(tree.get(), Component::StaticClassId()));
    // The two components share their ancestors but are siblings, so the kind test must fail
    // between them.
    EXPECT_FALSE(Object::IsKindOf(tree.get(), SpriteComponent::StaticClassId()));

    EXPECT_TRUE(sprite->IsEnabled());
    sprite->SetEnabled(false);
    EXPECT_FALSE(sprite->IsEnabled());
    sprite->SetEnabled(true);
    EXPECT_TRUE(sprite->IsEnabled());
    // Leaves no engine on this thread for the next test; with none there the call does nothing.
    Engine::DestroyInstance();
}

class ShaderPassTest : public EngineTest {};

// Follows one pass from a uniform set with no program yet, through the texture bindings, to a draw
// whose result is read back from a small target.
TEST_F(ShaderPassTest, DefaultAttributesSamplerNamesAndUniformsBeforeTheShader) {
    ShaderPass pass;
    EXPECT_EQ(pass.GetEngine(), &engine());
    const float color[4] = {1, 0, 0, 1};
    // The value comes before SetShader on purpose: the pass has to keep it until a program exists,
    // which the red pixel at the end proves.
    pass.SetUniform("u_color", kUniformVec4, color, sizeof(color), 1);
    ASSERT_TRUE(pass.GetUniformSet());
    pass.SetShader(ProgramDescriptor{kProgramFromSource, kColorVertex, kColorFragment});
    ASSERT_TRUE(pass.GetProgram());

    Ref<GLTexture2D> texture = SolidTexture(device(), 4, 4);
    // No name is given, so the binding gets the default made from its unit, TOLM_Tex2; the next
    // call shows that an explicit name wins.
    pass.SetTexture(texture, 2);
    pass.SetTexture(texture, 3, SamplerParams{}, "u_mask");
    EXPECT_EQ(pass.GetBindings().at(2).name, "TOLM_Tex2");
    EXPECT_EQ(pass.GetBindings().at(3).name, "u_mask");
    pass.SetTexture(texture, 6);  // outside the unit table: refused
    // Still the two bindings made above, so the refused unit left nothing behind.
    EXPECT_EQ(pass.GetBindings().size(), 2u);
    pass.ClearTextures();
    EXPECT_TRUE(pass.GetBindings().empty());

    // The first draw makes the vertex data with both default attributes, and the uniform value
    // set before the shader reaches the program: the target turns red.
    Ref<GLRenderTarget> target = device().CreateRenderTargetWithSize(4, 4, kTextureFormatRGBA8888);
    // The draw has to stand between Begin and End to land in the 4 x 4 target that is read back
    // below.
    target->Begin();
    pass.Draw(IdentityMvp());
    target->End();
    // Checked before it is dereferenced, since the pass makes its vertex data only at a draw.
    ASSERT_TRUE(pass.GetVertexData());
    const auto& attributes = pass.GetVertexData()->GetVertexLayout()->GetAttributes();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].name, "a_position");
    EXPECT_EQ(attributes[0].components, 3u);
    EXPECT_EQ(attributes[1].name, "a_texcoord");
    // Three position floats take 3 * 4 = 12 bytes, so the coordinates start at 12; their two
    // floats add 8, giving the stride of 20 checked below.
    EXPECT_EQ(attributes[1].offset, 12u);
    EXPECT_EQ(pass.GetVertexData()->GetVertexBuffer(0).stride, 20u);
    std::vector<uint8_t> pixels(4 * 4 * 4);
    // Fatal on anything but kReady, because the buffer would otherwise still hold its initial
    // zeros and the pixel checks would mislead.
    ASSERT_EQ(RefCast<GLTexture2D>(target->GetTexture())
                  ->ReadPixels(pixels.data(), pixels.size(), true, kTextureFormatRGBA8888,
                               TextureRect{0, 0, 0, 4, 4}),
              ReadPixelsResult::kReady);
    // The colour (1, 0, 0, 1) becomes the bytes 255, 0, 0, 255; the first pixel stands for the
    // whole target.
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[3], 255);
}

// Leaves out first one default attribute and then both, to see what layout, if any, the first draw
// builds.
TEST_F(ShaderPassTest, DisabledAttributesShapeTheLayout) {
    ShaderPass positionsOnly;
    positionsOnly.SetShader(ProgramDescriptor{kProgramFromSource, kColorVertex, kColorFragment});
    // Must precede the draw, which is when the vertex data and its layout are made.
    positionsOnly.DisableDefaultTexcoord();
    positionsOnly.Draw(IdentityMvp());
    ASSERT_TRUE(positionsOnly.GetVertexData());
    const auto& attributes = positionsOnly.GetVertexData()->GetVertexLayout()->GetAttributes();
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].name, "a_position");

    ShaderPass none;
    none.DisableDefaultPosition();
    none.DisableDefaultTexcoord();
    EXPECT_EQ(none.GetDefaultAttributes(), 0u);
    // With no attribute left there is nothing to build, so the draw returns without creating
    // vertex data.
    none.Draw(IdentityMvp());
    EXPECT_FALSE(none.GetVertexData());
}

class SpriteTest : public EngineTest {};

// Takes one sprite through a series of rectangle and flip changes and compares the four vertices
// after each. The steps build on one another, so their order matters.
TEST_F(SpriteTest, QuadFollowsTheTextureRectangleAndFlips) {
    Ref<SpriteComponent> sprite = MakeRef<SpriteComponent>(nullptr);
    sprite->SetEngine(&engine());
    sprite->Setup();
    EXPECT_TRUE(sprite->GetProgram());

    // At 640 x 360 the quarter points used below fall on whole texels, 160 and 90, so the expected
    // fractions are exact.
    sprite->SetTexture(SolidTexture(device(), 640, 360), 0);
    EXPECT_TRUE(sprite->GetTextureRect().Equals(Rect(0, 0, 640, 360)));
    struct Expect {
        float x, y, u, v;
    };
    // Expected vertices are listed in strip order: left top, left bottom, right top, right bottom,
    // as seen in clip space. RefreshQuad clears the stale flags, so each check sees only what the
    // setters changed since the one before.
    auto check = [&](const char* what, const Expect(&want)[4]) {
        SCOPED_TRACE(what);
        const auto& quad = sprite->RefreshQuad();
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(quad[i].x, want[i].x) << i;
            EXPECT_FLOAT_EQ(quad[i].y, want[i].y) << i;
            EXPECT_FLOAT_EQ(quad[i].u, want[i].u) << i;
            EXPECT_FLOAT_EQ(quad[i].v, want[i].v) << i;
        }
    };
    check("whole texture", {{-1, 1, 0, 1}, {-1, -1, 0, 0}, {1, 1, 1, 1}, {1, -1, 1, 0}});
    // Only u trades ends, 0 for 1; every v stays as in the case before.
    sprite->SetFlip(true, false);
    check("flipped horizontally", {{-1, 1, 1, 1}, {-1, -1, 1, 0}, {1, 1, 0, 1}, {1, -1, 0, 0}});
    // Sets both flags in one call, so the horizontal flip must disappear as the vertical one
    // appears.
    sprite->SetFlip(false, true);
    check("flipped vertically", {{-1, 1, 0, 0}, {-1, -1, 0, 1}, {1, 1, 1, 0}, {1, -1, 1, 1}});
    // Without this reset the rectangle case would still be flipped vertically.
    sprite->SetFlip(false, false);
    // A rectangle away from the origin ends at its far edge, not at its width.
    sprite->SetTextureRect(Rect(160, 90, 320, 180));
    // The right end is (160 + 320) / 640 = 0.75; taking the width alone would give 320 / 640 =
    // 0.5.
    check("rectangle", {{-1, 1, 0.25f, 0.75f},
                        {-1, -1, 0.25f, 0.25f},
                        {1, 1, 0.75f, 0.75f},
                        {1, -1, 0.75f, 0.25f}});

    Ref<GLTexture2D> mask = SolidTexture(device(), 4, 4);
    sprite->SetTexture(mask, 1, SamplerParams{0, 0, 1, 1});
    EXPECT_EQ(sprite->GetTextureUnit(1).texture.get(), mask.get());
    ASSERT_TRUE(sprite->GetTextureUnit(1).sampler);
    EXPECT_EQ(sprite->GetBindings().at(1).name, "TOLM_Tex1");
    // Setting the same unit again without a sampler must remove the stored one, not keep it.
    sprite->SetTexture(mask, 1);
    EXPECT_FALSE(sprite->GetTextureUnit(1).sampler);
    // Half of the 4 x 4 texture: the far ends are 2 / 4 = 0.5, which also shows that the new
    // texture's size is used for the division, not 640 x 360.
    sprite->SetMainTexture(mask, Rect(0, 0, 2, 2));
    EXPECT_EQ(sprite->GetBindings().at(0).texture.get(), mask.get());
    check("main texture", {{-1, 1, 0, 0.5f}, {-1, -1, 0, 0}, {1, 1, 0.5f, 0.5f}, {1, -1, 0.5f, 0}});
}

TEST_F(SpriteTest, SpriteWithoutMainTextureDrawsNothing) {
    Ref<SpriteComponent> sprite = MakeRef<SpriteComponent>(nullptr);
    sprite->SetEngine(&engine());
    sprite->Setup();
    // Created after Setup, so the GL calls that build the program are not counted and zero means
    // that Draw itself made none.
    testing::GLCallRecorder calls;
    sprite->Draw(IdentityMvp());
    EXPECT_EQ(calls.Count(), 0u);
}

// A sprite that records its draws and whether a render target was bound at the time.
class RecordingSprite : public SpriteComponent {
  public:
    // The log is borrowed, not owned, and has to outlive the sprite; the test below declares it
    // before the sprites, so it is destroyed after them.
    RecordingSprite(std::vector<std::string>* log, std::string name)
        : log_(log), name_(std::move(name)) {}
    // Does not call the base method, so a sprite is recorded even though it has no main texture. A
    // bound framebuffer adds "@target" to its name.
    void Draw(const float*) override {
        GLStateManager& state = Engine::GetInstance().GetDevice()->GetStateManager();
        log_->push_back(name_ + (state.GetTopFramebuffer() ? "@target" : ""));
    }

  private:
    std::vector<std::string>* log_;
    std::string name_;
};

// Three components and one target: the tree should pair the target with the component added last
// and draw the others without one.
TEST_F(SpriteTest, RenderTreeDrawsLastComponentsIntoTargetsFirst) {
    std::vector<std::string> log;
    Ref<RenderTreeComponent> tree = MakeRef<RenderTreeComponent>(nullptr);
    Ref<RecordingSprite> first = MakeRef<RecordingSprite>(nullptr, &log, "first");
    Ref<RecordingSprite> second = MakeRef<RecordingSprite>(nullptr, &log, "second");
    Ref<RecordingSprite> third = MakeRef<RecordingSprite>(nullptr, &log, "third");
    tree->AddRenderComponent(first);
    tree->AddRenderComponent(second);
    tree->AddRenderComponent(third);
    tree->AddRenderTarget(device().CreateRenderTargetWithSize(8, 8, kTextureFormatRGBA8888));
    tree->Draw(IdentityMvp());
    // The order is the reverse of adding: "third" goes first, into the target, then "second" and
    // "first" with no target bound.
    EXPECT_EQ(log, (std::vector<std::string>{"third@target", "second", "first"}));
    EXPECT_EQ(tree->GetRenderComponents().size(), 3u);
    EXPECT_EQ(tree->GetRenderTargets().size(), 1u);

    // Input textures go to every binding of their index, at the binding's unit and name.
    tree->AddInputBinding(first, "u_input", 2, 0);
    // The arguments after the component are name, unit and input index. This binding shares index
    // 0 with the one for `first`, so a single SetInputTexture must reach both.
    tree->AddInputBinding(third, "", 0, 0);
    // Index 1 differs from the index set below, so this sprite must stay without bindings.
    tree->AddInputBinding(second, "u_other", 1, 1);
    Ref<GLTexture2D> texture = SolidTexture(device(), 4, 4);
    tree->SetInputTexture(texture, 0);
    EXPECT_EQ(first->GetBindings().at(2).name, "u_input");
    EXPECT_EQ(first->GetTextureUnit(2).texture.get(), texture.get());
    EXPECT_EQ(third->GetTextureUnit(0).texture.get(), texture.get());
    EXPECT_TRUE(second->GetBindings().empty());
    tree->SetInputTexture(texture, 7);  // no binding has index 7
    EXPECT_TRUE(second->GetBindings().empty());
}

}  // namespace
}  // namespace tolm
