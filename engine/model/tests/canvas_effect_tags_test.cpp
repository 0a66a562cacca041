// The canvas per option tag and group type of the effect, filter, display, custom, transition,
// border, background and package nodes: the option class MakeOption gives, the node class a scene
// makes, and an option field that reached the node. Package tags build their node through the
// package builder from the option's package and take its parameter overrides; without a package, or
// with one the builder refuses, they make no node and log why.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/Action.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/ActionGroup.h"
#include "engine/model/Canvas.h"
#include "engine/model/RenderScene.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/BackgroundNode.h"
#include "renderer/nodes/BeautyNode.h"
#include "renderer/nodes/BlurFilterNode.h"
#include "renderer/nodes/BlurImageNode.h"
#include "renderer/nodes/ChainNodeGroup.h"
#include "renderer/nodes/CustomNode.h"
#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/nodes/CustomizedEffectNode.h"
#include "renderer/nodes/DisplayNode.h"
#include "renderer/nodes/DissolveNode.h"
#include "renderer/nodes/LutFilterNode.h"
#include "renderer/nodes/LutGlitchNode.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/PureColorBorderNode.h"
#include "renderer/nodes/RenderCachesNode.h"
#include "renderer/nodes/ShaderFilterNode.h"
#include "renderer/nodes/ShakeNode.h"
#include "renderer/nodes/SharedInputNodeGroup.h"
#include "renderer/nodes/SoulNode.h"
#include "renderer/nodes/TransitionNode.h"
#include "renderer/nodes/TransitionNodeDeprecated.h"
#include "renderer/nodes/TransitionNodeGroup.h"
#include "renderer/nodes/VideoLayoutNode.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/BackgroundGroupOption.h"
#include "renderer/options/BackgroundOption.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/BlurImageOption.h"
#include "renderer/options/ChainGroupOption.h"
#include "renderer/options/CustomRenderOption.h"
#include "renderer/options/LutGlitchOption.h"
#include "renderer/options/LutOption.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/RenderCachesOption.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "renderer/options/VideoLayoutOption.h"
#include "renderer/rhi/UniformSet.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using tolm::testing::LogCapture;

// Builds nodes through a real Canvas and inspects them without drawing a frame. An option is
// filled and set on an Action or ActionGroup from the factory, the action becomes the root of a
// RenderScene, and onSceneRequest turns it into a node that is then found in the node cache under
// the action's id. The fixture's Build method does this last part for each test, so an option must
// be complete before it is called. Class checks go through RTTI_Cast, and package nodes are also
// checked through the uniform values of their render tree.
constexpr uint32_t kEffectSceneWidth = 320;
constexpr uint32_t kEffectSceneHeight = 180;

// A one-node package of `type` whose uniform "u" (VEC2F) starts at (1, 2).
std::shared_ptr<tolm::CustomizedEffectConfig> Package(const testkit::TempDir& dir, int type) {
    // The stream is a temporary, destroyed at the end of this statement, so config.json is flushed
    // and closed before LoadConfig reads the folder. The file name is fixed, so two packages need
    // two folders.
    std::ofstream(dir.File("config.json"))
        << R"({"module": "TESQO_GECF", "type": )" << type
        << R"(, "nodeTree": [{"nodeId": 7, "textures": [{}, {"nodeId": 1}],
        "fragment": "void main() { gl_FragColor = vec4(1.0); }",
        "params": [{"name": "u", "type": "VEC2F", "value": [1, 2]}]}]})";
    int code = 0;
    // LoadConfig gets the folder, not the file. The checks here don't stop the test, so a failed
    // load can return null; the caller asserts on the pointers before using them.
    auto config = tolm::CustomizedEffectBuilder::LoadConfig(dir.path(), code);
    EXPECT_EQ(code, 0);
    return config;
}

// Reads a uniform from the first render component of the node's tree. A missing tree, component,
// uniform set or name gives an empty vector, so the caller's comparison fails with a readable
// difference instead of a crash.
std::vector<float> UniformOf(tolm::QVNNode* node, const std::string& name) {
    const auto& tree = node->GetRenderTree();
    if (!tree || tree->GetRenderComponents().empty()) return {};
    const auto& uniforms = tree->GetRenderComponents()[0]->GetUniformSet();
    const tolm::UniformValue* value = uniforms ? uniforms->Find(name) : nullptr;
    if (!value) return {};
    // GetSize counts bytes and a float takes 4, so a VEC2F of 8 bytes gives 2 floats. The name
    // must belong to a float uniform, since the bytes are copied without conversion.
    std::vector<float> floats(value->GetSize() / 4);
    std::memcpy(floats.data(), value->GetData(), floats.size() * 4);
    return floats;
}

class CanvasEffectTagsTest : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs on a canvas that
    // did not initialise. TearDown still runs then.
    void SetUp() override { ASSERT_EQ(canvas_.init(1), kCanvasOk); }
    void TearDown() override { canvas_.release(); }

    // Returns the cache's own pointer, or null when the scene made no node for the action; the
    // package test below depends on that null. The status is checked with EXPECT because ASSERT
    // can't be used in a function that returns a value.
    tolm::QVNNode* Build(Action* action) {
        RenderScene scene(kEffectSceneWidth, kEffectSceneHeight);
        scene.addRootAction(action);
        EXPECT_EQ(canvas_.onSceneRequest(scene), kCanvasOk);
        return canvas_.getNodeCache()->find(action->getId());
    }

    Canvas canvas_;
    ActionFactory factory_;
};

template <class T>
bool Is(tolm::QVNNode* node) {
    // The cast also succeeds for a base class, as the RenderNode cast in the loop below shows, so
    // true means "T or something derived from it". Instances of this template are stored as plain
    // functions in the isNode field of the cases.
    return tolm::RTTI_Cast<T>(node) != nullptr;
}

TEST_F(CanvasEffectTagsTest, EachTagMakesItsOptionAndNode) {
    // Each package gets its own folder, because Package writes the same file name every time and
    // the second call would otherwise replace the first one's config.
    testkit::TempDir effectDir("canvas_package");
    testkit::TempDir transitionDir("canvas_package");
    const auto effect = Package(effectDir, 1);
    const auto transition = Package(transitionDir, 2);
    ASSERT_TRUE(effect && transition);
    // One row per tag. The loop calls fill on the fresh option before the action gets it, then
    // isNode and check on the node that came out.
    struct Case {
        int32_t tag;
        // The fills downcast with static_cast, which checks nothing at run time. A row is valid
        // only if MakeOption gives exactly the class, or a subclass, that its fill names for that
        // tag.
        std::function<void(Option&)> fill;
        std::function<bool(tolm::QVNNode*)> isNode;
        std::function<void(tolm::QVNNode*)> check;
    };
    auto none = [](Option&) {};
    auto nothing = [](tolm::QVNNode*) {};
    // Returns a check with the kind copied into it. The copy is needed because the parameter is
    // gone by the time the loop calls the check. The transition rows cover kinds 0 to 4: the first
    // two read the kind themselves beside another field, the last three use this helper.
    auto deprecated = [](uint8_t kind) {
        return [kind](tolm::QVNNode* n) {
            EXPECT_EQ(tolm::RTTI_Cast<tolm::TransitionNodeDeprecated>(n)->GetKind(), kind);
        };
    };
    const Case cases[] = {
        {kTagOfBackground,
         [](Option& o) {
             static_cast<BackgroundOption&>(o).color = tolm::Color4B{9, 8, 7, 255};
         },
         Is<tolm::BackgroundNode>, nothing},
        {kTagOfBlurImage, [](Option& o) { static_cast<BlurImageOption&>(o).imagePath = "a.png"; },
         Is<tolm::BlurImageNode>,
         [](tolm::QVNNode* n) {
             EXPECT_EQ(tolm::RTTI_Cast<tolm::BlurImageNode>(n)->GetImage().path, "a.png");
         }},
        {kTagOfLutGlitch, none, Is<tolm::LutGlitchNode>, nothing},
        {kTagOfDisplayOutput, none, Is<tolm::DisplayNode>, nothing},
        {kTagOfShaderFilter,
         [](Option& o) {
             static_cast<ShaderFilterOption&>(o).fragmentText =
                 "void main() { gl_FragColor = vec4(0.5); }";
         },
         Is<tolm::ShaderFilterNode>,
         [](tolm::QVNNode* n) {
             EXPECT_EQ(tolm::RTTI_Cast<tolm::ShaderFilterNode>(n)->GetProgramDescriptor().fragment,
                       "void main() { gl_FragColor = vec4(0.5); }");
         }},
        {kTagOfLayoutFilter, none, Is<tolm::ShaderFilterNode>, nothing},
        {kTagOfLayoutFilter2, none, Is<tolm::ShaderFilterNode>, nothing},
        {kTagOfCustomRender, none, Is<tolm::CustomNode>, nothing},
        {kTagOfBeauty, [](Option& o) { static_cast<BeautyOption&>(o).level = 60; },
         Is<tolm::BeautyNode>,
         [](tolm::QVNNode* n) { EXPECT_EQ(tolm::RTTI_Cast<tolm::BeautyNode>(n)->GetLevel(), 60); }},
        {kTagOfBlurFilter, none, Is<tolm::BlurFilterNode>, nothing},
        {kTagOfDissolve, none, Is<tolm::DissolveNode>, nothing},
        {kTagOfSoul, none, Is<tolm::SoulNode>, nothing},
        {kTagOfShake, none, Is<tolm::ShakeNode>, nothing},
        {kTagOfCustomizedEffect,
         [&](Option& o) {
             // The captured package is a local of the test, so the reference stays valid through
             // the loop that calls this fill.
             auto& filter = static_cast<AnimationFilterOption&>(o);
             filter.package = effect;
             // The override names node 7 and uniform "u", the same ones Package writes. The
             // package starts "u" at (1, 2), so reading (3, 4) back shows that the override
             // reached the node and won over the default.
             filter.params = tolm::CustomizedEffectBuilder::ParseConfig(
                 R"([{"name": "u", "type": "VEC2F", "value": [3, 4], "nodeId": 7}])");
         },
         Is<tolm::CustomizedEffectNode>,
         [](tolm::QVNNode* n) {
             EXPECT_EQ(UniformOf(n, "u"), (std::vector<float>{3, 4}));
         }},
        {kTagOfCustomizedTransition,
         [&](Option& o) { static_cast<AnimationFilterOption&>(o).package = transition; },
         Is<tolm::TransitionNode>,
         [](tolm::QVNNode* n) {
             // This row sets no parameter overrides, so the uniform must still hold the package's
             // own (1, 2).
             EXPECT_EQ(UniformOf(n, "u"), (std::vector<float>{1, 2}));
         }},
        {kTagOfTransitionShutter,
         [](Option& o) { static_cast<TransitionDeprecatedOption&>(o).lineWidth = 0.25f; },
         Is<tolm::TransitionNodeDeprecated>,
         [](tolm::QVNNode* n) {
             auto* node = tolm::RTTI_Cast<tolm::TransitionNodeDeprecated>(n);
             EXPECT_EQ(node->GetKind(), 0);
             // Exact float comparison works here because 0.25 has an exact binary form; the same
             // goes for 6.0 and 0.75 in the later rows. A value such as 0.1 stays exact only while
             // it is a float all the way.
             EXPECT_EQ(node->GetLineWidth(), 0.25f);
         }},
        {kTagOfTransitionTranslate,
         [](Option& o) { static_cast<TransitionDeprecatedOption&>(o).direction = 3; },
         Is<tolm::TransitionNodeDeprecated>,
         [](tolm::QVNNode* n) {
             auto* node = tolm::RTTI_Cast<tolm::TransitionNodeDeprecated>(n);
             EXPECT_EQ(node->GetKind(), 1);
             EXPECT_EQ(node->GetDirection(), 3);
         }},
        {kTagOfTransitionCircle, none, Is<tolm::TransitionNodeDeprecated>, deprecated(2)},
        {kTagOfTransitionFivePointStar, none, Is<tolm::TransitionNodeDeprecated>, deprecated(3)},
        {kTagOfTransitionFade, none, Is<tolm::TransitionNodeDeprecated>, deprecated(4)},
        {kTagOfPureColorBorder,
         [](Option& o) {
             auto& border = static_cast<PureColorBorderOption&>(o);
             // The rectangle and node size match the 320 x 180 scene. Only the line width is read
             // back.
             border.rect = {0.0f, 0.0f, 320.0f, 180.0f};
             border.nodeSize = {320.0f, 180.0f};
             border.lineWidth = 6.0f;
         },
         Is<tolm::PureColorBorderNode>,
         [](tolm::QVNNode* n) {
             EXPECT_EQ(tolm::RTTI_Cast<tolm::PureColorBorderNode>(n)->GetLineWidth(), 6.0f);
         }},
        {kTagOfVideoLayout, none, Is<tolm::VideoLayoutNode>, nothing},
        {kTagOfRenderCaches, none, Is<tolm::RenderCachesNode>, nothing},
        {kTagOfLut, [](Option& o) { static_cast<LutOption&>(o).intensity = 0.75f; },
         Is<tolm::LutFilterNode>,
         [](tolm::QVNNode* n) {
             EXPECT_EQ(tolm::RTTI_Cast<tolm::LutFilterNode>(n)->GetIntensity(), 0.75f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        std::shared_ptr<Option> option = MakeOption(c.tag);
        ASSERT_TRUE(option);
        // The option must carry the tag it was asked for, since some classes serve more than one
        // tag: AnimationFilterOption and TransitionDeprecatedOption each appear in several rows.
        EXPECT_EQ(option->tag, c.tag);
        // Set for every row and read back through the RenderNode base, so the common start time is
        // checked along with the field special to the tag. No fill changes it.
        option->start = 1000;
        c.fill(*option);
        Action* action = factory_.createAction();
        action->setOption(option);
        tolm::QVNNode* node = Build(action);
        // Fatal, because the lines below use the node without a null check.
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(c.isNode(node));
        EXPECT_EQ(tolm::RTTI_Cast<tolm::RenderNode>(node)->GetStart(), 1000);
        c.check(node);
    }
}

TEST_F(CanvasEffectTagsTest, PackageTagsWithoutABuildablePackageMakeNoNode) {
    auto rootless = std::make_shared<tolm::CustomizedEffectConfig>();
    // This package has a root but keeps its default type, so its refusal must come from the type.
    // The rootless one covers the missing root by itself.
    auto typeless = std::make_shared<tolm::CustomizedEffectConfig>();
    typeless->root = std::make_shared<tolm::CustomizedNodeConfig>();
    struct Case {
        const char* what;
        std::shared_ptr<tolm::CustomizedEffectConfig> package;
        const char* line;
    };
    const Case cases[] = {
        {"no package", nullptr, "carries no effect package"},
        {"no root", rootless, "the effect package makes no node"},
        {"type 0", typeless, "the effect package makes no node"},
    };
    // Both package tags run against the three packages, six rounds in all. The trace text joins
    // tag and case name, because neither alone identifies a round.
    for (int32_t tag : {kTagOfCustomizedEffect, kTagOfCustomizedTransition}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(tag) + " " + c.what);
            auto option = std::make_shared<AnimationFilterOption>(tag);
            option->package = c.package;
            Action* action = factory_.createAction();
            action->setOption(option);
            // Created just before Build and anew for each round, so the count covers only what
            // this one scene logged.
            LogCapture log;
            // Build itself still expects kCanvasOk: a package that can't be built leaves the node
            // out but does not fail the scene request.
            EXPECT_EQ(Build(action), nullptr);
            // Exactly one line, so a refusal that is logged twice fails as well as one that is
            // silent.
            EXPECT_EQ(log.CountContaining(c.line), 1u);
        }
    }
}

TEST_F(CanvasEffectTagsTest, GroupTypesMakeTheirGroupNodes) {
    // The number picks the node class. As the checks below show, 1 gives ChainNodeGroup, 2
    // SharedInputNodeGroup, 3 TransitionNodeGroup and 4 BackgroundDisplayNodeGroup.
    ActionGroup* chain = factory_.createActionGroup(1);
    auto chainOption = std::make_shared<ChainGroupOption>();
    // Mode 0 differs from the mode 1 that a chain with a plain GroupOption ends up with, so
    // reading 0 back proves the value came from this option.
    chainOption->mode = 0;
    chain->setOption(chainOption);
    ActionGroup* transitions = factory_.createActionGroup(3);
    transitions->setOption(std::make_shared<GroupOption>());
    ActionGroup* background = factory_.createActionGroup(4);
    auto backgroundOption = std::make_shared<BackgroundGroupOption>();
    backgroundOption->blurRanges = {BlurRange{0, 1'000'000, 0, 12.0f}};
    background->setOption(backgroundOption);
    ActionGroup* plainChain = factory_.createActionGroup(1);
    plainChain->setOption(std::make_shared<GroupOption>());
    ActionGroup* shared = factory_.createActionGroup(2);
    shared->setOption(std::make_shared<GroupOption>());
    // Each group gets one LUT action inside before it is built, so no group reaches the canvas
    // empty.
    for (ActionGroup* group : {chain, transitions, background, plainChain, shared}) {
        Action* inner = factory_.createAction();
        inner->setOption(MakeOption(kTagOfLut));
        ASSERT_TRUE(group->addInnerAction(inner));
    }

    // Each node is checked before the next Build, because a later scene request could retire the
    // node behind an earlier pointer.
    auto* chainNode = tolm::RTTI_Cast<tolm::ChainNodeGroup>(Build(chain));
    ASSERT_NE(chainNode, nullptr);
    EXPECT_EQ(chainNode->GetMode(), 0);
    auto* plainChainNode = tolm::RTTI_Cast<tolm::ChainNodeGroup>(Build(plainChain));
    ASSERT_NE(plainChainNode, nullptr);
    // A plain GroupOption has no mode to give, so the chain node falls back to 1.
    EXPECT_EQ(plainChainNode->GetMode(), 1);
    EXPECT_TRUE(Is<tolm::TransitionNodeGroup>(Build(transitions)));
    EXPECT_TRUE(Is<tolm::SharedInputNodeGroup>(Build(shared)));
    auto* backgroundNode = tolm::RTTI_Cast<tolm::BackgroundDisplayNodeGroup>(Build(background));
    ASSERT_NE(backgroundNode, nullptr);
    // Compares the whole list by value, so an extra or missing range fails as well as a changed
    // one.
    EXPECT_EQ(backgroundNode->GetBlurRanges(), backgroundOption->blurRanges);
}

}  // namespace
}  // namespace zerivo::nerbo
