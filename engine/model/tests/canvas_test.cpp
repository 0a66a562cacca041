// The canvas driven as the render plugin drives it, on a real headless GL context at 640x360:
// blend and mask scenes against ffmpeg's filters on the same pictures, a texture node read back
// byte for byte, node reuse across scene requests, option-only requests, frame-animation requests,
// and the actions that make no node.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/Action.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/ActionGroup.h"
#include "engine/model/Canvas.h"
#include "engine/model/RenderScene.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/nodes/AddBlendNode.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/KeyframeAction.h"
#include "renderer/nodes/MaskedMixNode.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/NodeGroup.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/tests/support/FfmpegReference.h"
#include "renderer/options/AlphaTrackOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/ViewOption.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo {
namespace {

using tolm::testing::LogCapture;

// Builds small action graphs, hands them to a Canvas as a RenderScene, and checks the nodes, log
// lines and pixels that come out. A fixture keeps an initialised canvas, an off-screen target and
// an action factory for each test. Nodes exist only after a scene request, so the fixture records
// which picture belongs to which leaf id and gives out the textures afterwards; drawing comes
// last. Nodes are looked up by action id, and comparing node pointers and cache log lines across
// requests shows whether a node was reused or made anew. Two lifecycle tests do without the
// fixture, because they control init and release themselves.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
// Inside the alpha track below (keys at 0 and 1 s, period 2 s).
constexpr int64_t kPts = 500'000;

// The text the node cache logs when a node is put in. Tests count it after a request: 1 means a
// node was made for the id, 0 means the earlier one was reused.
std::string PushLine(uint32_t id) {
    return "NodeCache push_back node id " + std::to_string(id);
}

// A frame-animation node that counts the keyframe actions it is given.
class ProbeAnimationNode : public tolm::FrameAnimationNode {
    TOLM_NODE_RTTI(ProbeAnimationNode, tolm::FrameAnimationNode)

  public:
    using tolm::FrameAnimationNode::FrameAnimationNode;
    // Records the action before passing it on, so the base class still behaves as it would without
    // the probe.
    void AddAction(const std::shared_ptr<tolm::KeyframeAction>& action) override {
        added.push_back(action);
        tolm::FrameAnimationNode::AddAction(action);
    }
    // Empties the record together with the base class's actions. After a clearing request `added`
    // therefore holds just what arrived after the clear, which lets a test see the order of the
    // two steps.
    void ClearActions() override {
        ++clears;
        added.clear();
        tolm::FrameAnimationNode::ClearActions();
    }
    std::vector<std::shared_ptr<tolm::KeyframeAction>> added;
    int clears = 0;
};

// Fixture for tests that need a live canvas. Pictures are made once for the whole suite, while the
// canvas, target and leaf records are new for each test.
class CanvasTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testkit::TempDir>();
        // A fatal failure is enough here: without the pictures neither the leaves nor the ffmpeg
        // references have any input.
        ASSERT_TRUE(
            tolm::testing::MakeReferencePictures(folder_->path(), kWidth, kHeight, &pictures_));
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        // The canvas comes first because its init sets up the engine that the frame buffer is
        // attached to below.
        ASSERT_EQ(canvas_.init(1), kCanvasOk);
        ASSERT_TRUE(canvas_.getEngine());
        frameBuffer_ = tolm::FrameBuffer::create(kWidth, kHeight, tolm::TextureOptions{});
        ASSERT_TRUE(frameBuffer_);
        frameBuffer_->setEngine(canvas_.getEngine());
        // One track shared by all leaves of a test. Both keys hold default values, and kPts lies
        // halfway between them.
        track_ = std::make_shared<AlphaTrack>();
        (*track_)[0] = AlphaTrackKey{};
        (*track_)[1'000'000] = AlphaTrackKey{};
    }
    void TearDown() override {
        // Textures and the target are let go while the engine still exists; release() takes the
        // engine down, and GL objects have to be deleted with their context alive.
        textures_.clear();
        frameBuffer_.reset();
        canvas_.release();
    }

    RenderScene Scene(const std::vector<Action*>& roots) {
        RenderScene scene(kWidth, kHeight);
        // Roots are added in the given order, which is also the order they are drawn in, so a
        // later root paints over an earlier one.
        for (Action* root : roots) scene.addRootAction(root);
        return scene;
    }
    Action* MakeAction(int32_t tag) {
        Action* action = factory_.createAction();
        std::shared_ptr<Option> option = MakeOption(tag);
        // If MakeOption gives nothing for a tag, a base Option carries the bare number, so tests
        // can still send the canvas an action with that tag.
        action->setOption(option ? option : std::make_shared<Option>(tag));
        return action;
    }
    // A tag-34 leaf that shows `picture` in full at kPts once the scene is built.
    Action* Leaf(const std::string& picture) {
        Action* action = factory_.createAction();
        auto option = std::make_shared<AlphaTrackOption>();
        option->track = track_;
        option->period = 2'000'000;
        action->setOption(option);
        // Only the path is noted here. The leaf has no node yet, so GiveLeavesTextures looks it up
        // by this id after the request.
        leafPictures_[action->getId()] = picture;
        return action;
    }
    // Gives every leaf node of the current scene its picture.
    void GiveLeavesTextures() {
        // Goes through all leaves made so far in the test, including those of earlier scenes.
        // Leaves that were removed, or that sit under an action that gets no node, are not in the
        // cache and are passed over.
        for (const auto& [id, picture] : leafPictures_) {
            auto* node = tolm::RTTI_Cast<tolm::AlphaTrackNode>(canvas_.getNodeCache()->find(id));
            if (!node) continue;
            tolm::Ref<tolm::GLTexture2D> texture =
                tolm::testing::TextureFromFile(*canvas_.getEngine()->GetDevice(), picture);
            // ASSERT leaves this helper only, not the test that called it; the remaining leaves
            // then stay without a picture and the test goes on with a recorded failure.
            ASSERT_TRUE(texture) << picture;
            // Every scene request loads the pictures again, and the list holds a reference to each
            // texture until TearDown.
            textures_.push_back(texture);
            node->SetTexture(texture);
        }
    }
    // A node of `tag` with the pictures of that tag's slots as leaves.
    Action* MixAction(int32_t tag) {
        Action* action = MakeAction(tag);
        const std::vector<std::string> slots = tolm::testing::SlotPictures(tag, pictures_);
        // The index in the list is the input slot, so the order SlotPictures returns decides which
        // picture is the base, the overlay or the mask.
        for (uint32_t slot = 0; slot < slots.size(); ++slot) {
            // EXPECT rather than ASSERT, since ASSERT returns without a value and would not
            // compile in a function that returns a pointer. The same holds in DrawFrame.
            EXPECT_TRUE(action->setInput(Leaf(slots[slot]), slot));
        }
        return action;
    }
    int SceneRequest(const RenderScene& scene) {
        // The request has to run first: it makes the nodes that the textures are then set on.
        // Tests that send only options call the canvas directly and skip this helper.
        const int result = canvas_.onSceneRequest(scene);
        GiveLeavesTextures();
        return result;
    }
    // Draws the roots as the plugin does for one frame and reads the picture back, row 0 first.
    std::vector<uint8_t> DrawFrame() {
        frameBuffer_->bind();
        EXPECT_TRUE(canvas_.drawFrame(kPts));
        frameBuffer_->unbind();
        // 640 x 360 x 4 = 921,600 bytes. The cast makes the whole product size_t arithmetic.
        std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(frameBuffer_->readPixels(rgba.data()));
        return rgba;
    }
    // Looks the node up afresh on each call and gives null when the action has none. A pointer
    // kept from an earlier call is valid only while later scenes still contain the action and its
    // node is not remade.
    tolm::QVNNode* Node(const Action* action) {
        return canvas_.getNodeCache()->find(action->getId());
    }

    // Static because SetUpTestSuite fills it before any fixture object exists; inline lets the
    // definition stand inside the class.
    static inline std::unique_ptr<testkit::TempDir> folder_;
    static inline tolm::testing::ReferencePictures pictures_;

    Canvas canvas_;
    ActionFactory factory_;
    std::shared_ptr<tolm::FrameBuffer> frameBuffer_;
    std::shared_ptr<AlphaTrack> track_;
    std::map<uint32_t, std::string> leafPictures_;
    std::vector<tolm::Ref<tolm::GLTexture2D>> textures_;
};

TEST_F(CanvasTest, BlendAndMaskScenesMatchFfmpeg) {
    // All tags run on the same canvas. Each pass makes new actions with new ids, so its scene also
    // replaces the nodes of the pass before.
    for (int32_t tag : {kTagOfAddBlend, kTagOfMaskMultiply, kTagOfMaskedOverlay, kTagOfScreenBlend,
                        kTagOfMaskedMix}) {
        SCOPED_TRACE(tag);
        Action* root = MixAction(tag);
        ASSERT_EQ(SceneRequest(Scene({root})), kCanvasOk);
        ASSERT_EQ(canvas_.getRootNodes().size(), 1u);
        std::vector<uint8_t> expected;
        ASSERT_TRUE(tolm::testing::FfmpegReference(folder_->path(), tag, pictures_, &expected));
        // The filters may round differently, so the match is by PSNR: 45 dB allows a
        // root-mean-square error of about 1.4 levels out of 255.
        EXPECT_TRUE(tolm::testing::RgbPsnrAtLeast("canvas_tag" + std::to_string(tag), DrawFrame(),
                                                  expected, kWidth, kHeight, 45.0));
    }
}

TEST_F(CanvasTest, TextureNodeReadsBackByteExact) {
    Action* root = MakeAction(kTagOfPlain);
    ASSERT_TRUE(root->setInput(Leaf(pictures_.colourA), 0));
    ASSERT_EQ(SceneRequest(Scene({root})), kCanvasOk);
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> expected =
        tolm::testing::DecodedPixels(pictures_.colourA, &width, &height);
    // The size is checked before the pixels, because the comparison below reads both buffers as
    // 640 x 360. Its tolerance is 0, as a plain copy has no arithmetic to round.
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    EXPECT_TRUE(
        tolm::testing::ImagesMatch("canvas_texture", DrawFrame(), expected, kWidth, kHeight, 0));
}

TEST_F(CanvasTest, SecondSceneKeepsReturningNodesAndDeletesVanishedOnes) {
    Action* keptLeaf = Leaf(pictures_.colourA);
    Action* goneLeaf = Leaf(pictures_.colourB);
    Action* root = MakeAction(kTagOfAddBlend);
    ASSERT_TRUE(root->setInput(keptLeaf, 0));
    ASSERT_TRUE(root->setInput(goneLeaf, 1));
    ASSERT_EQ(SceneRequest(Scene({root})), kCanvasOk);
    tolm::QVNNode* rootNode = Node(root);
    tolm::QVNNode* keptNode = Node(keptLeaf);
    ASSERT_TRUE(rootNode && keptNode && Node(goneLeaf));
    // The root and its two leaves. The count is 3 again after the second scene, where one leaf
    // goes and another comes, so the pointers and log lines below are what tell the two states
    // apart.
    EXPECT_EQ(canvas_.getNodeCache()->activeCount(), 3u);

    // Same ids, new option values; one leaf gone, a new one in its place.
    root->getOption()->start = 100;
    keptLeaf->getOption()->visible = 0;
    keptLeaf->getOption()->duration = 7'000'000;
    // Slot 1 is emptied before the new leaf takes it.
    root->removeInput(goneLeaf);
    Action* newLeaf = Leaf(pictures_.colourB);
    ASSERT_TRUE(root->setInput(newLeaf, 1));
    // Started after the first request, so the push lines of the nodes made there are not counted.
    LogCapture log;
    ASSERT_EQ(SceneRequest(Scene({root})), kCanvasOk);

    EXPECT_EQ(Node(root), rootNode);
    EXPECT_EQ(Node(keptLeaf), keptNode);
    EXPECT_EQ(Node(goneLeaf), nullptr);
    EXPECT_EQ(canvas_.getNodeCache()->activeCount(), 3u);
    // The vanished leaf's node must not be parked as a spare either.
    EXPECT_EQ(canvas_.getNodeCache()->spareCount(), 0u);
    EXPECT_EQ(log.CountContaining(PushLine(root->getId())), 0u);
    EXPECT_EQ(log.CountContaining(PushLine(keptLeaf->getId())), 0u);
    EXPECT_EQ(log.CountContaining(PushLine(newLeaf->getId())), 1u);
    auto* keptRender = tolm::RTTI_Cast<tolm::RenderNode>(keptNode);
    EXPECT_EQ(tolm::RTTI_Cast<tolm::RenderNode>(rootNode)->GetStart(), 100);
    EXPECT_EQ(keptRender->GetDuration(), 7'000'000);
    EXPECT_EQ(keptNode->GetVisible(), 0);
    ASSERT_EQ(canvas_.getRootNodes(), std::vector<tolm::QVNNode*>{rootNode});
    // The reused root is bound to the kept and the new leaf, nothing else.
    const auto& inputs = tolm::RTTI_Cast<tolm::RenderNode>(rootNode)->GetInputs();
    ASSERT_EQ(inputs.size(), 2u);
    // Compared without regard to order: the test asks which nodes are bound, not at which index.
    std::vector<tolm::QVNNode*> bound = {inputs[0].node, inputs[1].node};
    EXPECT_NE(std::find(bound.begin(), bound.end(), keptNode), bound.end());
    EXPECT_NE(std::find(bound.begin(), bound.end(), Node(newLeaf)), bound.end());
}

TEST_F(CanvasTest, ReusedNodeOfAnotherClassIsRemade) {
    Action* root = MixAction(kTagOfAddBlend);
    ASSERT_EQ(SceneRequest(Scene({root})), kCanvasOk);
    ASSERT_TRUE(tolm::RTTI_Cast<tolm::AddBlendNode>(Node(root)));

    // The same action now mixes through a mask: its node must become a masked-mix node.
    auto mixed = std::make_shared<Option>(kTagOfMaskedMix);
    root->setOption(mixed);
    const std::vector<std::string> slots = tolm::testing::SlotPictures(kTagOfMaskedMix, pictures_);
    // Just the third slot is new. The add blend's leaves stay in slots 0 and 1, so the picture
    // check below relies on both tags using the same pictures there.
    ASSERT_TRUE(root->setInput(Leaf(slots[2]), 2));
    LogCapture log;
    ASSERT_EQ(SceneRequest(Scene({root})), kCanvasOk);
    EXPECT_TRUE(tolm::RTTI_Cast<tolm::MaskedMixNode>(Node(root)));
    // One push for an id that already had a node shows that a new node took its place.
    EXPECT_EQ(log.CountContaining(PushLine(root->getId())), 1u);
    // The remade root and three leaves.
    EXPECT_EQ(canvas_.getNodeCache()->activeCount(), 4u);
    std::vector<uint8_t> expected;
    ASSERT_TRUE(
        tolm::testing::FfmpegReference(folder_->path(), kTagOfMaskedMix, pictures_, &expected));
    EXPECT_TRUE(tolm::testing::RgbPsnrAtLeast("canvas_remade", DrawFrame(), expected, kWidth,
                                              kHeight, 45.0));
}

TEST_F(CanvasTest, ViewOptionActsOnTheReusedNode) {
    // A frame-animation node the previous scene made for the id.
    Action* action = MakeAction(kTagOfPlain);
    auto probe = std::make_unique<ProbeAnimationNode>(action->getId());
    // Taken before the move, since the cache owns the node from then on and the test can only
    // watch it through this pointer.
    ProbeAnimationNode* node = probe.get();
    ASSERT_TRUE(canvas_.getNodeCache()->push_back(std::move(probe)));

    auto view = std::make_shared<ViewOption>();
    view->position = {0.25f, 0.75f};
    view->size = {0.5f, 0.5f};
    view->start = 42;
    action->setOption(view);
    ASSERT_EQ(SceneRequest(Scene({action})), kCanvasOk);
    EXPECT_EQ(Node(action), node);
    EXPECT_EQ(node->GetStart(), 42);
    EXPECT_EQ(canvas_.getRootNodes(), std::vector<tolm::QVNNode*>{node});

    // With no node to act on, the same option makes none.
    Action* fresh = factory_.createAction();
    fresh->setOption(view);
    LogCapture log;
    // This scene leaves out the first action, so its node goes away and `node` must not be used
    // from here on.
    ASSERT_EQ(SceneRequest(Scene({fresh})), kCanvasOk);
    EXPECT_EQ(Node(fresh), nullptr);
    EXPECT_EQ(log.CountContaining("initWidthAction not supported tag(15) by " +
                                  std::to_string(fresh->getId())),
              1u);
}

TEST_F(CanvasTest, ActionReachedTwiceGetsOneNode) {
    Action* a = Leaf(pictures_.colourA);
    Action* b = Leaf(pictures_.colourB);
    Action* add = MakeAction(kTagOfAddBlend);
    Action* screen = MakeAction(kTagOfScreenBlend);
    for (Action* root : {add, screen}) {
        ASSERT_TRUE(root->setInput(a, 0));
        ASSERT_TRUE(root->setInput(b, 1));
    }
    LogCapture log;
    ASSERT_EQ(SceneRequest(Scene({add, screen})), kCanvasOk);
    EXPECT_EQ(log.CountContaining(PushLine(a->getId())), 1u);
    EXPECT_EQ(log.CountContaining(PushLine(b->getId())), 1u);
    // Two roots and two shared leaves; a node per path instead of per action would give six.
    EXPECT_EQ(canvas_.getNodeCache()->activeCount(), 4u);
    ASSERT_EQ(canvas_.getRootNodes().size(), 2u);
    for (tolm::QVNNode* root : canvas_.getRootNodes()) {
        const auto& inputs = tolm::RTTI_Cast<tolm::RenderNode>(root)->GetInputs();
        ASSERT_EQ(inputs.size(), 2u);
        for (const auto& input : inputs) {
            EXPECT_TRUE(input.node == Node(a) || input.node == Node(b));
        }
    }
    // The roots draw in order into the same target: the screen blend is what stays.
    std::vector<uint8_t> expected;
    ASSERT_TRUE(
        tolm::testing::FfmpegReference(folder_->path(), kTagOfScreenBlend, pictures_, &expected));
    EXPECT_TRUE(tolm::testing::RgbPsnrAtLeast("canvas_shared", DrawFrame(), expected, kWidth,
                                              kHeight, 45.0));
}

TEST_F(CanvasTest, ActionsThatMakeNoNodeAreLoggedAndSkipped) {
    Action* plain = MakeAction(kTagOfPlain);
    Action* tag7 = MakeAction(7);
    Action* tag10 = MakeAction(10);
    // An unsupported action with an input and an attachment: neither is built nor bound.
    Action* orphanInput = Leaf(pictures_.colourA);
    Action* orphanChild = MakeAction(kTagOfPlain);
    ASSERT_TRUE(tag10->setInput(orphanInput, 0));
    ASSERT_TRUE(tag10->attach(orphanChild));
    ActionGroup* group5 = factory_.createActionGroup(5);
    // The option's tag is a supported one, so what gets this action refused is the group's own tag
    // 5.
    group5->setOption(std::make_shared<Option>(kTagOfPlain));
    Action* noOption = factory_.createAction();

    LogCapture log;
    // Refused actions do not fail the request: it returns kCanvasOk and the plain root still gets
    // its node.
    ASSERT_EQ(SceneRequest(Scene({tag7, plain, tag10, group5, noOption})), kCanvasOk);
    EXPECT_EQ(canvas_.getRootNodes(), std::vector<tolm::QVNNode*>{Node(plain)});
    EXPECT_EQ(canvas_.getNodeCache()->activeCount(), 1u);
    // The cast gives all elements the type Action*, which a loop over a braced list needs in order
    // to deduce its type.
    for (Action* none :
         {tag7, tag10, orphanInput, orphanChild, static_cast<Action*>(group5), noOption}) {
        EXPECT_EQ(Node(none), nullptr) << none->getId();
    }
    EXPECT_EQ(log.CountContaining("initWidthAction not supported tag(7) by " +
                                  std::to_string(tag7->getId())),
              1u);
    EXPECT_EQ(log.CountContaining("initWidthAction not supported tag(10) by " +
                                  std::to_string(tag10->getId())),
              1u);
    EXPECT_EQ(log.CountContaining("not found node group with tag(5) id(" +
                                  std::to_string(group5->getId()) + ")"),
              1u);
    EXPECT_EQ(log.CountContaining("1 inputs and 1 attachments skipped"), 1u);
}

TEST_F(CanvasTest, PlainGroupShowsInnerNodesAsChildren) {
    ActionGroup* group = factory_.createActionGroup(0);
    auto groupOption = std::make_shared<Option>(kTagOfPlain);
    groupOption->start = 5;
    groupOption->visible = 0;
    group->setOption(groupOption);
    Action* first = MakeAction(kTagOfPlain);
    Action* second = MakeAction(kTagOfMirror);
    ASSERT_TRUE(group->addInnerAction(first));
    ASSERT_TRUE(group->addInnerAction(second));
    ASSERT_EQ(SceneRequest(Scene({group})), kCanvasOk);
    auto* node = tolm::RTTI_Cast<tolm::NodeGroup>(Node(group));
    ASSERT_TRUE(node);
    // Children follow the order of the addInnerAction calls. The extra parentheses keep the macro
    // from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(node->GetChildren(), (std::vector<tolm::QVNNode*>{Node(first), Node(second)}));
    EXPECT_EQ(node->GetStart(), 5);
    EXPECT_EQ(node->GetVisible(), 0);
    EXPECT_EQ(node->GetEngine(), canvas_.getEngine());
}

TEST_F(CanvasTest, ReusedNodeOfTheSameClassTakesTheNewTag) {
    // Tags 1 and 52 both make a texture node: the node stays and takes the mirror.
    Action* action = MakeAction(kTagOfPlain);
    ASSERT_EQ(SceneRequest(Scene({action})), kCanvasOk);
    tolm::QVNNode* node = Node(action);
    auto mirror = std::make_shared<MirrorOption>();
    mirror->scale = {-1.0f, 1.0f, 1.0f};
    // The option object is replaced, not edited, so the tag changes under an unchanged action id.
    action->setOption(mirror);
    LogCapture log;
    ASSERT_EQ(SceneRequest(Scene({action})), kCanvasOk);
    EXPECT_EQ(Node(action), node);
    EXPECT_EQ(log.CountContaining(PushLine(action->getId())), 0u);
    EXPECT_EQ(node->GetTransform().GetScale().x, -1.0f);
}

TEST_F(CanvasTest, GroupOptionRequestReachesGroupAndInnerNodes) {
    ActionGroup* group = factory_.createActionGroup(0);
    group->setOption(std::make_shared<Option>(kTagOfPlain));
    Action* inner = MakeAction(kTagOfPlain);
    ASSERT_TRUE(group->addInnerAction(inner));
    // The scene refers to the actions rather than copying them, so the edits to the options below
    // are seen when the same object is sent again.
    RenderScene scene = Scene({group});
    ASSERT_EQ(SceneRequest(scene), kCanvasOk);
    group->getOption()->visible = 0;
    inner->getOption()->start = 321;
    ASSERT_EQ(canvas_.onSceneOptionsRequest(scene), kCanvasOk);
    EXPECT_EQ(Node(group)->GetVisible(), 0);
    EXPECT_EQ(tolm::RTTI_Cast<tolm::RenderNode>(Node(inner))->GetStart(), 321);
}

TEST_F(CanvasTest, OptionRequestsChangeNodesInPlace) {
    Action* leaf = Leaf(pictures_.colourA);
    Action* root = MakeAction(kTagOfPlain);
    ASSERT_TRUE(root->setInput(leaf, 0));
    Action* unsupported = MakeAction(7);
    RenderScene scene = Scene({root, unsupported});
    ASSERT_EQ(SceneRequest(scene), kCanvasOk);
    tolm::QVNNode* rootNode = Node(root);

    leaf->getOption()->start = 300;
    root->getOption()->visible = 0;
    LogCapture log;
    ASSERT_EQ(canvas_.onSceneOptionsRequest(scene), kCanvasOk);
    EXPECT_EQ(Node(root), rootNode);
    EXPECT_EQ(tolm::RTTI_Cast<tolm::RenderNode>(Node(leaf))->GetStart(), 300);
    EXPECT_EQ(rootNode->GetVisible(), 0);
    EXPECT_EQ(canvas_.getNodeCache()->activeCount(), 2u);
    // No push of any id: an option request works on existing nodes and makes none, even for the
    // unsupported action, which is just logged.
    EXPECT_EQ(log.CountContaining("NodeCache push_back"), 0u);
    EXPECT_EQ(log.CountContaining("node id(" + std::to_string(unsupported->getId()) + ") is null"),
              1u);

    // One option by id; an empty option is refused, an unknown id changes nothing.
    auto single = std::make_shared<Option>(kTagOfPlain);
    single->start = 900;
    EXPECT_EQ(canvas_.onSingleOptionRequest(root->getId(), single), kCanvasOk);
    EXPECT_EQ(tolm::RTTI_Cast<tolm::RenderNode>(rootNode)->GetStart(), 900);
    // The earlier request set this to 0. The single option replaces all values instead of merging,
    // so its default visibility of 1 comes through along with the new start.
    EXPECT_EQ(rootNode->GetVisible(), 1);
    EXPECT_EQ(canvas_.onSingleOptionRequest(root->getId(), nullptr), kCanvasErrorEmptyOption);
    // An unknown id is not an error for the caller, unlike the null option above.
    EXPECT_EQ(canvas_.onSingleOptionRequest(999'999, single), kCanvasOk);
    EXPECT_EQ(canvas_.getNodeCache()->activeCount(), 2u);
}

TEST_F(CanvasTest, FrameAnimationRequestsReachNodesById) {
    // No action or scene stands behind this id; animation requests find nodes through the cache
    // alone.
    auto probe = std::make_unique<ProbeAnimationNode>(4242);
    ProbeAnimationNode* node = probe.get();
    ASSERT_TRUE(canvas_.getNodeCache()->push_back(std::move(probe)));
    auto first = std::make_shared<tolm::KeyframeAction>();
    auto second = std::make_shared<tolm::KeyframeAction>();

    LogCapture log;
    // Covers three cases in one call: a null entry is skipped without losing the action after it,
    // an id with no node is logged, and `false` keeps the actions already there.
    canvas_.onFrameAnimationRequest({{4242, {first, nullptr, second}}, {77, {first}}}, false);
    EXPECT_EQ(node->added, (std::vector<std::shared_ptr<tolm::KeyframeAction>>{first, second}));
    EXPECT_EQ(node->clears, 0);
    EXPECT_EQ(log.CountContaining("RenderRequestAddFrameAnimationReq node 4242 startTime"), 2u);
    EXPECT_EQ(log.CountContaining("RenderRequestAddFrameAnimationReq animation is null"), 1u);
    EXPECT_EQ(log.CountContaining("RenderRequestAddFrameAnimationReq not found node(77)"), 1u);

    // With `true` the node is cleared before the new action is added. In the other order the
    // probe's record would end up empty.
    canvas_.onFrameAnimationRequest({{4242, {second}}}, true);
    EXPECT_EQ(node->clears, 1);
    EXPECT_EQ(node->added, (std::vector<std::shared_ptr<tolm::KeyframeAction>>{second}));
}

TEST(CanvasLifecycleTest, RequestsBeforeInitFailOrDoNothing) {
    Canvas canvas;
    EXPECT_EQ(canvas.getOwnerId(), -1);
    RenderScene scene(kWidth, kHeight);
    // Building a scene needs the node cache, which init makes, so this request reports an error.
    // The option requests find no node to change and still return kCanvasOk.
    EXPECT_EQ(canvas.onSceneRequest(scene), kCanvasErrorNoNodeCache);
    EXPECT_EQ(canvas.onSceneOptionsRequest(scene), kCanvasOk);
    EXPECT_EQ(canvas.onSingleOptionRequest(1, std::make_shared<Option>(kTagOfPlain)), kCanvasOk);
    EXPECT_FALSE(canvas.drawFrame(0));
    // Releasing a canvas that was never initialised has to be harmless as well.
    canvas.release();
}

TEST(CanvasLifecycleTest, InitAndReleaseMayRepeat) {
    Canvas canvas;
    ActionFactory factory;
    Action* action = factory.createAction();
    action->setOption(std::make_shared<Option>(kTagOfPlain));
    RenderScene scene(kWidth, kHeight);
    scene.addRootAction(action);
    // The second round shows that init works again after release, with the same action and scene
    // getting a node anew.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(canvas.init(1), kCanvasOk);
        EXPECT_EQ(tolm::Engine::PeekInstance(), canvas.getEngine());
        ASSERT_EQ(canvas.onSceneRequest(scene), kCanvasOk);
        EXPECT_TRUE(canvas.getNodeCache()->find(action->getId()));
        // A second init starts from an empty cache.
        ASSERT_EQ(canvas.init(1), kCanvasOk);
        EXPECT_EQ(canvas.getNodeCache()->find(action->getId()), nullptr);
        EXPECT_TRUE(canvas.getRootNodes().empty());
        canvas.release();
        // The engine is reached through a global instance, so release has to clear that too and
        // not just the canvas's own members.
        EXPECT_EQ(tolm::Engine::PeekInstance(), nullptr);
        EXPECT_EQ(canvas.getNodeCache(), nullptr);
    }
}

TEST_F(CanvasTest, SceneSettingsReachEngineAndIntervals) {
    // A size other than the fixture's, so a value left over from setup cannot pass the checks.
    RenderScene scene(320, 240);
    scene.reportId = 77;
    scene.outputFps = 50.0;
    scene.driveFps = 0.0;  // not a rate: the default interval stays
    LogCapture log;
    ASSERT_EQ(canvas_.onSceneRequest(scene), kCanvasOk);
    EXPECT_EQ(canvas_.getEngine()->GetWindowWidth(), 320u);
    EXPECT_EQ(canvas_.getEngine()->GetWindowHeight(), 240u);
    EXPECT_EQ(canvas_.getEngine()->GetOwnerId(), 77);
    EXPECT_EQ(canvas_.getOwnerId(), 77);
    // 1,000,000 / 50 fps = 20,000 microseconds per frame. The drive interval stays at its default
    // of 40,000, which is 25 fps.
    EXPECT_EQ(canvas_.getFrameInterval(), 20'000);
    EXPECT_EQ(canvas_.getDriveInterval(), 40'000);
    EXPECT_EQ(log.CountContaining("scene drive fps"), 1u);
}

TEST_F(CanvasTest, FramesAfterTheFirstMakeNoTexturesOrTargets) {
    Action* root = MixAction(kTagOfMaskedMix);
    RenderScene scene = Scene({root});
    ASSERT_EQ(SceneRequest(scene), kCanvasOk);
    // The first frame may still create what it needs, so it is drawn before any counting.
    DrawFrame();
    // Adds up the calls that create texture or target storage. Uploads into existing storage are
    // not counted.
    auto creations = [](const tolm::testing::GLCallRecorder& calls) {
        return calls.Count("glGenTextures") + calls.Count("glTexImage2D") +
               calls.Count("glTexStorage2D") + calls.Count("glGenFramebuffers") +
               calls.Count("glGenRenderbuffers");
    };
    {
        // Scoped so that this recorder is gone before the next scene request, whose texture
        // loading is not part of the frames being measured.
        tolm::testing::GLCallRecorder calls;
        for (int frame = 0; frame < 20; ++frame) DrawFrame();
        EXPECT_EQ(creations(calls), 0u) << calls.Joined();
        // The three leaves only copy their pictures, so they hand them to the mix as they are:
        // the mix pass alone.
        EXPECT_EQ(calls.Count("glDrawArrays") + calls.Count("glDrawElements"), 20u * 1u);
    }
    // A scene request with the same ids hands the input textures back and takes them again.
    ASSERT_EQ(SceneRequest(scene), kCanvasOk);
    // Started after the request for the same reason: the helper has just loaded the leaf pictures
    // again, and only the drawing must be free of creations.
    tolm::testing::GLCallRecorder calls;
    for (int frame = 0; frame < 5; ++frame) DrawFrame();
    EXPECT_EQ(creations(calls), 0u) << calls.Joined();
}

}  // namespace
}  // namespace zerivo::nerbo
