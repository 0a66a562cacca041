// A wrapper graph of sources handed to the canvas on a headless GL context: the node tree follows
// the decorator chain and the attachment layers, and an option-only pass keeps every node.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/ActionFactory.h"
#include "engine/model/ActionSource.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/ActionWrapperUpdater.h"
#include "engine/model/Canvas.h"
#include "engine/model/RenderScene.h"
#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {
namespace {

// A plain texture source: a new option once, then the same one resized in place.
class PlainSource : public ActionSource {
  public:
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override {
        if (!option) return std::make_shared<Option>(kTagOfPlain);
        option->width = width;
        option->height = height;
        result->addOption(option, getActionId());
        return option;
    }
};

// A decorator at 5 and attachments at 3 (under the own action) and 7 (under the decorator).
class DecoratedSource : public PlainSource {
  public:
    std::shared_ptr<ActionUpdateResult> updateAction(ActionWrapper* wrapper, uint32_t width,
                                                     uint32_t height) override {
        ActionWrapperUpdater updater(*this, wrapper, width, height);
        updater.update(ActionWrapper::kDecorator, decorator, 5);
        updater.update(ActionWrapper::kAttachment, low, 3);
        updater.update(ActionWrapper::kAttachment, high, 7);
        return updater.result();
    }
    PlainSource decorator, low, high;
};

TEST(ActionWrapperCanvasTest, NodeTreeFollowsTheWrapperGraph) {
    Canvas canvas;
    ASSERT_EQ(canvas.init(1), kCanvasOk);
    {
        auto factory = std::make_shared<ActionFactory>();
        DecoratedSource source;
        auto wrapper = ActionWrapper::Create(factory, source);
        ASSERT_TRUE(source.updateAction(wrapper.get(), 640, 360)->needRebuild());

        RenderScene scene(640, 360);
        scene.addRootAction(wrapper->getRootAction());
        ASSERT_EQ(canvas.onSceneRequest(scene), kCanvasOk);
        tolm::NodeCache* cache = canvas.getNodeCache();
        tolm::QVNNode* own = cache->find(static_cast<uint32_t>(source.getActionId()));
        tolm::QVNNode* decorator =
            cache->find(static_cast<uint32_t>(source.decorator.getActionId()));
        tolm::QVNNode* low = cache->find(static_cast<uint32_t>(source.low.getActionId()));
        tolm::QVNNode* high = cache->find(static_cast<uint32_t>(source.high.getActionId()));
        ASSERT_TRUE(own && decorator && low && high);

        ASSERT_EQ(canvas.getRootNodes(), std::vector<tolm::QVNNode*>{decorator});
        auto* decoratorNode = tolm::RTTI_Cast<tolm::RenderNode>(decorator);
        ASSERT_NE(decoratorNode, nullptr);
        ASSERT_EQ(decoratorNode->GetInputs().size(), 1u);
        EXPECT_EQ(decoratorNode->GetInputs()[0].node, own);
        EXPECT_EQ(decoratorNode->GetInputs()[0].slot, 0u);
        EXPECT_EQ(own->GetChildren(), std::vector<tolm::QVNNode*>{low});
        EXPECT_EQ(decorator->GetChildren(), std::vector<tolm::QVNNode*>{high});

        // Same graph, new size: options only, the same nodes.
        auto second = source.updateAction(wrapper.get(), 1280, 720);
        EXPECT_FALSE(second->needRebuild());
        EXPECT_EQ(second->getOptions().size(), 4u);
        ASSERT_EQ(canvas.onSceneOptionsRequest(scene), kCanvasOk);
        EXPECT_EQ(cache->find(static_cast<uint32_t>(source.getActionId())), own);
        EXPECT_EQ(cache->find(static_cast<uint32_t>(source.decorator.getActionId())), decorator);
        EXPECT_TRUE(canvas.drawFrame(0));
    }
    canvas.release();
}

}  // namespace
}  // namespace zerivo::nerbo
