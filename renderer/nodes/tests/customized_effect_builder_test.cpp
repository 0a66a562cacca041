// Customized effect packages built into node trees on a headless GL context at 640 x 360: a
// negate-then-grey package equals ffmpeg's negate,colorchannelmixer on testsrc2 and smptebars;
// texture units, intermediate targets, parameter uniforms and overrides land where they should;
// configs that cannot be built make no node.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/SpriteComponent.h"
#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/nodes/CustomizedEffectNode.h"
#include "renderer/nodes/TransitionNode.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"
#include "renderer/rhi/UniformSet.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::NodeTest;

using testing::kFrameHeight;
using testing::kFrameWidth;

// Writes small JSON effect packages to a temporary directory, loads and builds them into node
// trees, and checks either the drawn pixels or the structure of the tree. Load always writes
// config.json and hands back the parsed config, which the tests check for null before building.
// Build then turns the config into a node through a builder bound to the fixture's engine.
// Pictures reach a tree either as a texture set on it directly or through input nodes, which have
// to outlive the node that draws them. The last test builds its configs by hand to reach the cases
// that are refused.
std::shared_ptr<CustomizedEffectConfig> Load(const testkit::TempDir& dir, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // LoadConfig opens the file.
    std::ofstream(dir.File("config.json")) << text;
    int code = 0;
    auto config = CustomizedEffectBuilder::LoadConfig(dir.path(), code);
    // An expectation, because gtest's ASSERT macros need a function returning void. The config is
    // returned either way, and the caller asserts that it is not null.
    EXPECT_EQ(code, 0);
    return config;
}

// The cast is unchecked, so this helper is only for trees whose components are sprites. An index
// past the end throws from at().
SpriteComponent* Sprite(const Ref<RenderTreeComponent>& tree, size_t i) {
    return static_cast<SpriteComponent*>(tree->GetRenderComponents().at(i).get());
}

// Returns the raw bytes of a uniform as floats, so a VEC2F of 8 bytes gives two. An empty result
// means that the component has no uniform set or no uniform of that name, which the override
// checks below rely on.
std::vector<float> UniformFloats(SpriteComponent* sprite, const std::string& name) {
    const Ref<UniformSet>& set = sprite->GetUniformSet();
    const UniformValue* value = set ? set->Find(name) : nullptr;
    if (!value) return {};
    std::vector<float> floats(value->GetSize() / 4);
    std::memcpy(floats.data(), value->GetData(), floats.size() * 4);
    return floats;
}

class CustomizedEffectBuilderTest : public NodeTest {
  protected:
    // The window has the same size as the ffmpeg references, so the pictures can be compared pixel
    // by pixel.
    CustomizedEffectBuilderTest() : NodeTest(kFrameWidth, kFrameHeight) {}

    // The builder lives only for this call, so the returned node has to work without it.
    std::unique_ptr<QVNNode> Build(const std::shared_ptr<CustomizedEffectConfig>& config,
                                   uint32_t id = 1) {
        CustomizedEffectBuilder builder;
        builder.SetEngine(&engine());
        return builder.Build(config, id);
    }
};

TEST_F(CustomizedEffectBuilderTest, NegateThenGreyEqualsFfmpeg) {
    testkit::TempDir dir("customized_effect");
    testing::ReferencePictures pictures;
    ASSERT_TRUE(testing::MakeReferencePictures(dir.path(), kFrameWidth, kFrameHeight, &pictures));
    // The shader is written next to config.json, because the config names it by the relative path
    // grey.glsl.
    std::ofstream(dir.File("grey.glsl")) << R"(
        precision mediump float;
        varying vec2 textureCoordinate;
        uniform sampler2D negated;
        uniform vec3 weights;
        void main() {
            vec4 c = texture2D(negated, textureCoordinate);
            gl_FragColor = vec4(vec3(dot(c.rgb, weights)), 1.0);
        })";
    // Node 1 is the root and samples the output of node 2, so the negation is drawn first and the
    // grey conversion second. One shader comes from a file and the other is inline. Node 2's
    // texture has no name, yet its shader reads it as inputImageTexture.
    auto config = Load(dir, R"({"module": "TESQO_GECF", "type": 3, "nodeTree": [
        {"nodeId": 1, "fragmentPath": "grey.glsl",
         "textures": [{"name": "negated", "srcType": "CUSTOM_NODE", "nodeId": 2}],
         "params": [{"name": "weights", "type": "VEC3F", "value": [0.299, 0.587, 0.114]}]},
        {"nodeId": 2, "fragment": "precision mediump float; varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; void main() { vec4 c = texture2D(inputImageTexture, textureCoordinate); gl_FragColor = vec4(1.0 - c.rgb, 1.0); }",
         "textures": [{"srcType": "INPUT_NODE", "nodeId": 0}]}]})");
    ASSERT_NE(config, nullptr);

    // The same three weights are repeated for red, green and blue, each with 0 for alpha. Pure red
    // (255, 0, 0) is negated to (0, 255, 255) and becomes a grey of (0.587 + 0.114) * 255, about
    // 179.
    const std::string mixer =
        "colorchannelmixer=.299:.587:.114:0:.299:.587:.114:0:.299:.587:.114:0";
    for (const std::string& picture : {pictures.colourA, pictures.colourB}) {
        SCOPED_TRACE(picture);
        std::unique_ptr<QVNNode> node = Build(config);
        ASSERT_NE(node, nullptr);
        const Ref<RenderTreeComponent>& tree = node->GetRenderTree();
        ASSERT_EQ(tree->GetRenderComponents().size(), 2u);
        // One target for two components: node 2 draws into it, while the root draws straight to
        // the screen.
        ASSERT_EQ(tree->GetRenderTargets().size(), 1u);
        // The picture is bound on the tree as input 0, the index that node 2 asks for, so no input
        // node is needed.
        tree->SetInputTexture(testing::TextureFromFile(device(), picture), 0);
        const std::vector<uint8_t> actual = DrawToScreen(*node);

        std::vector<uint8_t> expected;
        // The conversion to rgb24 comes first so that ffmpeg negates RGB values, as the shader
        // does, and not a YUV picture.
        ASSERT_TRUE(testing::FfmpegGraphToRgba(dir.path(), "negate_grey", {picture},
                                               "[0:v]format=rgb24,negate," + mixer + "[out]",
                                               kFrameWidth, kFrameHeight, &expected));
        EXPECT_TRUE(testing::RgbPsnrAtLeast("negate_grey", actual, expected, kFrameWidth,
                                            kFrameHeight, 45.0));
    }
}

TEST_F(CustomizedEffectBuilderTest, EffectPackageDrawsItsInputWithTheBuiltInProgress) {
    testkit::TempDir dir("customized_effect");
    // The texture entry is empty on purpose: with neither a name nor a source given, the shader
    // still has to find the effect's first input under inputImageTexture.
    auto config = Load(dir, R"({"module": "TESQO_GECF", "type": 1, "nodeTree": [{"nodeId": 1,
        "textures": [{}],
        "fragment": "precision mediump float; varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; uniform float BUILTIN_PROGRESS; void main() { vec4 c = texture2D(inputImageTexture, textureCoordinate); float g = dot(c.rgb, vec3(0.299, 0.587, 0.114)); gl_FragColor = vec4(mix(c.rgb, vec3(g), BUILTIN_PROGRESS), 1.0); }"}]})");
    ASSERT_NE(config, nullptr);
    std::unique_ptr<QVNNode> node = Build(config);
    // Type 1 has to give a CustomizedEffectNode, the class that offers the time range and input
    // used below.
    ASSERT_NE(RTTI_Cast<CustomizedEffectNode>(node.get()), nullptr);
    auto* effect = RTTI_Cast<CustomizedEffectNode>(node.get());
    effect->SetTimeRange(0, 1'000'000);
    testing::ProbeNode input(2);
    input.SetEngine(&engine());
    input.SetColor(0.2f, 0.4f, 0.6f, 1.0f);
    ASSERT_TRUE(effect->SetInput(&input, 0));

    const std::vector<uint8_t> drawn = DrawToScreen(*node, 250'000);  // progress 0.25
    const float grey = 0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.6f;
    const float rgb[3] = {0.2f, 0.4f, 0.6f};
    const std::vector<uint8_t> centre =
        testing::PixelAt(drawn, kFrameWidth, kFrameWidth / 2, kFrameHeight / 2);
    for (int c = 0; c < 3; ++c) {
        // A quarter of the way towards grey. Grey is 0.0598 + 0.2348 + 0.0684 = 0.363, so red is
        // expected at 255 * (0.75 * 0.2 + 0.25 * 0.363), about 61.4.
        EXPECT_NEAR(centre[c], 255.0f * (0.75f * rgb[c] + 0.25f * grey), 2.0) << "channel " << c;
    }
    // The node is declared ahead of the input, so leaving the scope would destroy the input first
    // while the node still refers to it.
    node.reset();  // before its input
}

// A plain copy of a picture: an effect package without inputs whose tree samples the picture.
std::unique_ptr<QVNNode> CopyOf(CustomizedEffectBuilder& builder,
                                const std::shared_ptr<CustomizedEffectConfig>& copy,
                                const Ref<Texture>& picture, uint32_t id) {
    std::unique_ptr<QVNNode> node = builder.Build(copy, id);
    if (node) node->GetRenderTree()->SetInputTexture(picture, 0);
    return node;
}

TEST_F(CustomizedEffectBuilderTest, FadeTransitionPackageEqualsXfade) {
    testkit::TempDir dir("customized_effect");
    testing::ReferencePictures pictures;
    ASSERT_TRUE(testing::MakeReferencePictures(dir.path(), kFrameWidth, kFrameHeight, &pictures));
    // The opening shared by both packages. It stops inside main(), and each package adds its own
    // statement, its textures and its type.
    const std::string head =
        R"({"module": "TESQO_GECF", "nodeTree": [{"nodeId": 1, "fragment": "precision mediump )"
        R"(float; varying vec2 textureCoordinate; uniform sampler2D a; uniform sampler2D b; )"
        R"(uniform float BUILTIN_PROGRESS; void main() { )";
    auto copy = Load(dir, head + R"(gl_FragColor = texture2D(a, textureCoordinate); }",
        "textures": [{"name": "a"}]}], "type": 1})");
    // A directory of its own for the second package, because Load would overwrite the config.json
    // of the first.
    testkit::TempDir fadeDir("customized_effect");
    // The textures name no source; their node ids 0 and 1 select the two inputs of the transition,
    // so a is the outgoing picture and b the incoming one.
    auto fade = Load(fadeDir, head + R"(gl_FragColor = mix(texture2D(a, textureCoordinate), )"
                                     R"(texture2D(b, textureCoordinate), BUILTIN_PROGRESS); }",
        "textures": [{"name": "a", "nodeId": 0}, {"name": "b", "nodeId": 1}]}], "type": 2})");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(fade, nullptr);

    CustomizedEffectBuilder builder;
    builder.SetEngine(&engine());
    auto outgoing = CopyOf(builder, copy, testing::TextureFromFile(device(), pictures.colourA), 10);
    auto incoming = CopyOf(builder, copy, testing::TextureFromFile(device(), pictures.colourB), 11);
    std::unique_ptr<QVNNode> node = builder.Build(fade, 1);
    auto* transition = RTTI_Cast<TransitionNode>(node.get());
    ASSERT_NE(transition, nullptr);
    // The arguments are start and duration. Drawing at 2'250'000 gives (2'250'000 - 2'000'000) /
    // 1'000'000 = 0.25, so the shader mixes three parts of a with one part of b.
    transition->SetTimeRange(2'000'000, 1'000'000);
    ASSERT_TRUE(transition->SetInput(outgoing.get(), 0));
    ASSERT_TRUE(transition->SetInput(incoming.get(), 1));
    const std::vector<uint8_t> drawn = DrawToScreen(*node, 2'250'000);

    // xfade's frame at a quarter of a one-second fade (4 frames a second: frame 1).
    const std::string out = dir.File("xfade.rgba");
    // Both looped pictures run at the same rate and last longer than the fade. The comma in
    // eq(n,1) is escaped because a bare comma would end the select filter in the graph.
    ASSERT_TRUE(testkit::Ffmpeg(
        "-loop 1 -framerate 4 -t 2 -i " + testkit::ShellQuote(pictures.colourA) +
        " -loop 1 -framerate 4 -t 2 -i " + testkit::ShellQuote(pictures.colourB) +
        " -filter_complex '[0][1]xfade=transition=fade:duration=1:offset=0,select=eq(n\\,1)'"
        " -frames:v 1 -f rawvideo -pix_fmt rgba " +
        testkit::ShellQuote(out)));
    const std::vector<uint8_t> expected = testkit::ReadFileBytes(out);
    EXPECT_TRUE(
        testing::RgbPsnrAtLeast("package_fade", drawn, expected, kFrameWidth, kFrameHeight, 45.0));
    node.reset();  // before its inputs
}

TEST_F(CustomizedEffectBuilderTest, TextureUnitsTargetsAndParams) {
    testkit::TempDir dir("customized_effect");
    testing::ReferencePictures pictures;
    ASSERT_TRUE(testing::MakeReferencePictures(dir.path(), 64, 36, &pictures));
    std::filesystem::copy_file(pictures.colourA, dir.File("image.png"));
    // The textures are listed in mixed order to show that units do not follow the listing. Inputs
    // come first (t2 on 0), then custom nodes (t3 on 1, t5 on 2), then images (t1 on 3). The VIDEO
    // entry t4 gets no unit.
    auto config = Load(dir, R"({"module": "TESQO_GECF", "type": 3, "nodeTree": [
        {"nodeId": 1, "fragment": "void main() { gl_FragColor = vec4(1.0); }",
         "textures": [{"name": "t1", "srcType": "IMAGE", "path": "image.png"},
                      {"name": "t2", "srcType": "INPUT_NODE", "nodeId": 1},
                      {"name": "t3", "srcType": "CUSTOM_NODE", "nodeId": 5},
                      {"name": "t4", "srcType": "VIDEO"},
                      {"name": "t5", "srcType": "CUSTOM_NODE", "nodeId": 5}],
         "params": [{"name": "k", "type": "FLOAT", "value": [0.25]}]},
        {"nodeId": 5, "fragment": "void main() { gl_FragColor = vec4(0.0); }",
         "params": [{"name": "u", "type": "VEC2F", "value": [1.5, 2.5]}]}]})");
    ASSERT_NE(config, nullptr);
    std::unique_ptr<QVNNode> node = Build(config, 42);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetId(), 42u);
    const Ref<RenderTreeComponent>& tree = node->GetRenderTree();
    ASSERT_NE(tree, nullptr);

    // Root first, then its two children (node 5 named twice).
    ASSERT_EQ(tree->GetRenderComponents().size(), 3u);
    EXPECT_EQ(Sprite(tree, 0)->GetId(), 1);
    EXPECT_EQ(Sprite(tree, 1)->GetId(), 5);
    EXPECT_EQ(Sprite(tree, 2)->GetId(), 5);

    // Inputs are recorded on the tree and not on the sprite, since their textures arrive only
    // later. The inputIndex of 1 is the nodeId given in the config.
    ASSERT_EQ(tree->GetInputBindings().size(), 1u);
    EXPECT_EQ(tree->GetInputBindings()[0].name, "t2");
    EXPECT_EQ(tree->GetInputBindings()[0].unit, 0);
    EXPECT_EQ(tree->GetInputBindings()[0].inputIndex, 1);

    // Node 5 is named twice and so gets two components and two targets; t3 and t5 do not share one
    // result.
    ASSERT_EQ(tree->GetRenderTargets().size(), 2u);
    const auto& bindings = Sprite(tree, 0)->GetBindings();
    ASSERT_EQ(bindings.count(1), 1u);
    EXPECT_EQ(bindings.at(1).name, "t3");
    EXPECT_EQ(bindings.at(1).texture, tree->GetRenderTargets()[0]->GetTexture());
    ASSERT_EQ(bindings.count(2), 1u);
    EXPECT_EQ(bindings.at(2).name, "t5");
    EXPECT_EQ(bindings.at(2).texture, tree->GetRenderTargets()[1]->GetTexture());
    // The target takes the window's size, not the 64 x 36 of the image used by the same node.
    const TextureSize size = tree->GetRenderTargets()[0]->GetTexture()->GetSize();
    EXPECT_EQ(size.width, kFrameWidth);
    EXPECT_EQ(size.height, kFrameHeight);
    ASSERT_EQ(bindings.count(3), 1u);
    EXPECT_EQ(bindings.at(3).name, "t1");
    EXPECT_NE(bindings.at(3).texture, nullptr);
    // Unit 4 would be the next one free, so its absence shows that t4 was left out altogether.
    EXPECT_EQ(bindings.count(4), 0u);

    EXPECT_EQ(UniformFloats(Sprite(tree, 0), "k"), std::vector<float>{0.25f});
    EXPECT_EQ(UniformFloats(Sprite(tree, 1), "u"), (std::vector<float>{1.5f, 2.5f}));

    // Overrides reach every component of their node id, and nothing else.
    auto overrides = CustomizedEffectBuilder::ParseConfig(
        R"([{"name": "u", "type": "VEC2F", "value": [3, 4], "nodeId": 5},
            {"name": "w", "type": "FLOAT", "value": [1], "nodeId": 9}])");
    ASSERT_EQ(overrides->size(), 2u);
    CustomizedEffectBuilder builder;
    builder.SetEngine(&engine());
    // Node 9 is not in the tree, so its override has to be passed over without disturbing the
    // others.
    builder.UpdateParams(tree, *overrides);
    EXPECT_EQ(UniformFloats(Sprite(tree, 1), "u"), (std::vector<float>{3.0f, 4.0f}));
    EXPECT_EQ(UniformFloats(Sprite(tree, 2), "u"), (std::vector<float>{3.0f, 4.0f}));
    // The root never had a uniform u, and an override meant for node 5 must not create one there.
    EXPECT_TRUE(UniformFloats(Sprite(tree, 0), "u").empty());
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(UniformFloats(Sprite(tree, i), "w").empty());
}

TEST_F(CustomizedEffectBuilderTest, ConfigsThatCannotBeBuiltMakeNoNode) {
    auto leaf = std::make_shared<CustomizedNodeConfig>();
    // Makes a config that has a root, so that in the type 0 and type 4 cases the type is what is
    // wrong. Types 1 to 3 are the ones built in the tests above.
    auto withRoot = [&](uint32_t type) {
        auto config = std::make_shared<CustomizedEffectConfig>();
        config->type = type;
        config->root = leaf;
        return config;
    };
    auto cyclic = withRoot(3);
    cyclic->root = std::make_shared<CustomizedNodeConfig>();
    auto below = std::make_shared<CustomizedNodeConfig>();
    cyclic->root->children.push_back(below);
    // Makes the root its own grandchild, which would send an unguarded walk of the tree round
    // forever. The two shared_ptrs also keep each other alive, so the loop must be opened again
    // before the test ends or neither config is freed.
    below->children.push_back(cyclic->root);

    struct Case {
        const char* what;
        std::shared_ptr<CustomizedEffectConfig> config;
    };
    const std::vector<Case> cases = {
        {"no config", nullptr},  {"no root", std::make_shared<CustomizedEffectConfig>()},
        {"type 0", withRoot(0)}, {"type 4", withRoot(4)},
        {"cycle", cyclic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the count of one message belongs to that case alone.
        testing::LogCapture log;
        EXPECT_EQ(Build(c.config), nullptr);
        EXPECT_EQ(log.CountContaining("not built"), 1u);
    }
    below->children.clear();  // break the hand-made cycle

    testing::LogCapture log;
    // This builder is never given an engine. The config has a root and an accepted type, and the
    // separate message shows that the refusal comes from the engine.
    CustomizedEffectBuilder unbound;
    EXPECT_EQ(unbound.Build(withRoot(3), 1), nullptr);
    EXPECT_EQ(log.CountContaining("no engine"), 1u);
}

}  // namespace
}  // namespace tolm
