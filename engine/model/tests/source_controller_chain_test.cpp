// A video controller's preview through its wrapper and the canvas on a headless GL context:
// display mirror, beauty and filter infos make the decorator chain of node kinds, a new beauty
// level re-applies to the same node, and an animation filter switched between package kinds gets
// a node of the new class.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "engine/model/ActionFactory.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/Canvas.h"
#include "engine/model/RenderScene.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "renderer/nodes/BeautyNode.h"
#include "renderer/nodes/CustomizedEffectNode.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/LutGlitchNode.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/nodes/ShaderFilterNode.h"
#include "renderer/nodes/TextureNode.h"
#include "testing/TestKit.h"

namespace zerivo::nerbo::media_source {
namespace {

// A null node answers false, so a failed lookup by id shows up as a failed assertion and not as a
// crash.
template <class T>
bool IsNodeOf(tolm::QVNNode* node) {
    return node && tolm::RTTI_Cast<T>(node) != nullptr;
}

// Follows the first input only. A null node, a node that is no RenderNode and a node without
// inputs all give null, so a broken chain makes the comparison fail.
tolm::QVNNode* InputOf(tolm::QVNNode* node) {
    auto* render = node ? tolm::RTTI_Cast<tolm::RenderNode>(node) : nullptr;
    if (!render || render->GetInputs().empty()) return nullptr;
    return render->GetInputs()[0].node;
}

// Joins one video source to a real canvas. The source and its controller are the side a test
// changes, the wrapper keeps the actions built from them between passes, and the canvas holds the
// resulting nodes.
class ControllerChain : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs. It then meets a null
        // wrapper_, which reset() accepts.
        ASSERT_EQ(canvas_.init(1), kCanvasOk);
        source_ = VideoSourceController::Create(std::make_shared<VideoSourceInfo>(640, 360));
        controller_ = VideoSourceController::GetVideoController(source_);
        VideoLayoutInfo layout;
        layout.size = {1, 1};
        layout.center = {0.5f, 0.5f};
        layout.displayWidth = 640;
        layout.displayHeight = 360;
        controller_->setLayoutInfo(layout);
        wrapper_ = ActionWrapper::Create(factory_, *source_);
    }
    void TearDown() override {
        wrapper_.reset();
        canvas_.release();
    }

    // The node cache is keyed by 32 bits while action ids have 64, so only the low half of the id
    // takes part in the lookup.
    tolm::QVNNode* Node(uint64_t id) {
        return canvas_.getNodeCache()->find(static_cast<uint32_t>(id));
    }
    // Runs an update and hands the scene over; answers whether it was a rebuild.
    bool Update() {
        auto result = source_->updateAction(wrapper_.get(), 640, 360);
        RenderScene scene(640, 360);
        scene.addRootAction(wrapper_->getRootAction());
        const bool rebuild = result->needRebuild();
        EXPECT_EQ(rebuild ? canvas_.onSceneRequest(scene) : canvas_.onSceneOptionsRequest(scene),
                  kCanvasOk);
        return rebuild;
    }

    Canvas canvas_;
    std::shared_ptr<ActionFactory> factory_ = std::make_shared<ActionFactory>();
    std::shared_ptr<ActionSource> source_;
    std::shared_ptr<VideoSourceController> controller_;
    std::shared_ptr<ActionWrapper> wrapper_;
};

TEST_F(ControllerChain, MirrorBeautyFilterMakeTheChain) {
    testkit::TempDir filterDir;
    // The stream is a temporary that closes at the end of the statement, so the package is
    // complete on disk before the filter is set.
    std::ofstream(filterDir.File("config.json"))
        << R"({"vertex":"","fragment":"void main() { gl_FragColor = vec4(0.5); }","type":0})";
    controller_->setDisplayMirrorInfo(VideoMirrorInfo(0));
    controller_->setBeautifyInfo(VideoBeautifyInfo(30));
    controller_->setFilterInfo(EffectFilterInfo(filterDir.path()));
    ASSERT_TRUE(Update());

    // Action ids are read only after the update, because an info has none of its own until the
    // pass attaches it.
    tolm::QVNNode* filter = Node(controller_->getFilterInfo()->getActionId());
    tolm::QVNNode* beauty = Node(controller_->getBeautifyInfo()->getActionId());
    tolm::QVNNode* mirror = Node(controller_->getDisplayMirrorInfo()->getActionId());
    tolm::QVNNode* own = Node(source_->getActionId());
    ASSERT_TRUE(IsNodeOf<tolm::ShaderFilterNode>(filter));
    ASSERT_TRUE(IsNodeOf<tolm::BeautyNode>(beauty));
    ASSERT_TRUE(IsNodeOf<tolm::TextureNode>(mirror));
    ASSERT_TRUE(IsNodeOf<tolm::LoadableNode>(own));
    // The last decorator is the root and each node takes the one before it as input: filter,
    // beauty, mirror, then the video itself. The setters' order above matches this chain.
    EXPECT_EQ(canvas_.getRootNodes(), std::vector<tolm::QVNNode*>{filter});
    EXPECT_EQ(InputOf(filter), beauty);
    EXPECT_EQ(InputOf(beauty), mirror);
    EXPECT_EQ(InputOf(mirror), own);
    EXPECT_EQ(tolm::RTTI_Cast<tolm::BeautyNode>(beauty)->GetLevel(), 30);

    // Same action id, new level: an option-only pass on the same node.
    VideoBeautifyInfo stronger(80);
    // Keeping the id is what makes this a change of level. With a different id the held info would
    // count as replaced, and its action would be queued for removal.
    stronger.setActionId(controller_->getBeautifyInfo()->getActionId());
    controller_->setBeautifyInfo(stronger);
    EXPECT_FALSE(Update());
    // The pointer is compared as well as the level, since a recreated node could show level 80
    // too.
    EXPECT_EQ(Node(stronger.getActionId()), beauty);
    EXPECT_EQ(tolm::RTTI_Cast<tolm::BeautyNode>(beauty)->GetLevel(), 80);
}

// Both packages are used under one action id, so the id alone cannot tell that the existing node
// no longer fits. The package kind has to force the rebuild.
TEST_F(ControllerChain, AnimationFilterSwitchedToACustomizedPackage) {
    testkit::TempDir older, customized;
    // This package, with type 2 and no node tree, is played by a LutGlitchNode; the one below,
    // with a module and a nodeTree, needs a CustomizedEffectNode.
    std::ofstream(older.File("config.json")) << R"({"vertex":"","fragment":"","type":2})";
    std::ofstream(customized.File("config.json"))
        << R"({"module":"TESQO_GECF","type":1,"nodeTree":[{"nodeId":7,"textures":[{}],
        "fragment":"void main() { gl_FragColor = vec4(1.0); }"}]})";
    controller_->setAnimationFilterInfo(AnimationFilterInfo(older.path(), ""));
    ASSERT_TRUE(Update());
    const uint64_t id = controller_->getAnimationFilterInfo()->getActionId();
    ASSERT_TRUE(IsNodeOf<tolm::LutGlitchNode>(Node(id)));

    AnimationFilterInfo next(customized.path(), "");
    next.setActionId(id);
    controller_->setAnimationFilterInfo(next);
    // Unlike a new beauty level, this must be a rebuild even though the id is unchanged, because
    // an options pass would keep the old node and its class.
    ASSERT_TRUE(Update());
    EXPECT_TRUE(IsNodeOf<tolm::CustomizedEffectNode>(Node(id)));
}

}  // namespace
}  // namespace zerivo::nerbo::media_source
