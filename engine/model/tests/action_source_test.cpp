/*
 * Checks how sources fill wrappers with options, and when a pass asks for a rebuild instead of
 * passing on changed options. Creating a wrapper for a source gives that source its action id, so
 * it comes before the first real pass: options are recorded under that id. A pass hands the option
 * kept in the wrapper to updateOption, where a new object leads to a rebuild and the same object
 * resized in place is just recorded. ParentSource extends the pass to its children through an
 * ActionWrapperUpdater, and extensions forward the calls to the source behind them.
 */
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/plugin/RTTI.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/ActionGroup.h"
#include "engine/model/ActionSource.h"
#include "engine/model/ActionSourceExtension.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/ActionWrapperUpdater.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {
namespace {

// A leaf source: a new option of `tag` the first time, then the same one with the sizes
// changed in place and recorded.
class TagSource : public ActionSource {
  public:
    // A group type of -1 gives a plain action; a value such as 3 gives an ActionGroup of that
    // type.
    explicit TagSource(int32_t tag, int32_t groupType = -1) : tag_(tag), groupType_(groupType) {}
    int32_t getGroupType() const override { return groupType_; }
    // `option` is the one the wrapper kept from the last pass, or null on the first. `result` is
    // used unchecked, so it must be set whenever the option can be resized in place.
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override {
        ++calls;
        // Nothing is recorded on this path: the tests expect the pass itself to turn a replaced
        // option into a rebuild, which makes single option entries pointless.
        if (!option || option->tag != tag_ || alwaysNew) return std::make_shared<Option>(tag_);
        option->width = width;
        option->height = height;
        // Needs the id given by ActionWrapper::Create, since addOption ignores id 0.
        result->addOption(option, getActionId());
        return option;
    }
    // Counts both new and in-place updates, so a test can tell whether a forwarded call arrived
    // exactly once.
    int calls = 0;
    bool alwaysNew = false;

  private:
    int32_t tag_;
    int32_t groupType_;
};

// A source with children linked as attachments by position; children removed since the last
// pass are dropped from its wrapper.
class ParentSource : public TagSource {
  public:
    ParentSource() : TagSource(1) {}
    std::shared_ptr<ActionUpdateResult> updateAction(ActionWrapper* wrapper, uint32_t width,
                                                     uint32_t height) override {
        // Built from this source, so the result covers the parent's own option as well as those of
        // the children.
        ActionWrapperUpdater updater(*this, wrapper, removed, width, height);
        // Cleared after the updater has been given the ids, so a removal is handed over in one
        // pass and not repeated in the next.
        removed.clear();
        for (size_t i = 0; i < children.size(); ++i)
            updater.update(ActionWrapper::kAttachment, *children[i], static_cast<uint64_t>(i + 1));
        return updater.result();
    }
    // The position sets the link id: children[0] is attached with id 1, children[1] with id 2.
    std::vector<std::shared_ptr<TagSource>> children;
    // Holds action ids, not positions in `children`.
    std::set<uint64_t> removed;
};

class ActionSourceTest : public ::testing::Test {
  protected:
    // A new factory for each test keeps size() exact. The id counter is shared by the whole
    // process, so tests compare ids with each other and not with fixed numbers.
    std::shared_ptr<ActionFactory> factory_ = std::make_shared<ActionFactory>();
};

TEST_F(ActionSourceTest, NewOptionRebuildsInPlaceOptionIsRecorded) {
    TagSource source(28);
    auto wrapper = ActionWrapper::Create(factory_, source);
    ASSERT_NE(source.getActionId(), 0u);
    EXPECT_EQ(source.getActionId(), wrapper->getActionId());

    auto first = source.updateAction(wrapper.get(), 720, 1280);
    EXPECT_TRUE(first->needRebuild());
    ASSERT_NE(wrapper->getOption(), nullptr);
    EXPECT_EQ(wrapper->getOption()->tag, 28);
    const Option* kept = wrapper->getOption().get();

    auto second = source.updateAction(wrapper.get(), 1080, 1920);
    EXPECT_FALSE(second->needRebuild());
    ASSERT_EQ(second->getOptions().size(), 1u);
    EXPECT_EQ(second->getOptions().begin()->first, source.getActionId());
    EXPECT_EQ(wrapper->getOption().get(), kept);
    EXPECT_EQ(kept->width, 1080u);

    // Without a wrapper the pass still returns a result object, one that reports no change.
    EXPECT_FALSE(source.updateAction(nullptr, 1, 1)->isChanged());
}

TEST_F(ActionSourceTest, GroupTypeMakesAGroup) {
    TagSource group(1, 3);
    auto wrapper = ActionWrapper::Create(factory_, group);
    auto* action =
        static_cast<ActionGroup*>(wrapper->getAction()->RTTI_CastTo(ActionGroup::RTTI_GetClsId()));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->getGroupType(), 3u);
    EXPECT_EQ(ActionSource().getGroupType(), -1);
}

TEST_F(ActionSourceTest, ExtensionForwardsToItsOrigin) {
    auto origin = std::make_shared<TagSource>(9);
    auto middle = std::make_shared<ActionSourceExtension>(origin);
    // The chain is outer -> middle -> origin; getOriginSource follows it to the end rather than
    // stopping at the next link.
    ActionSourceExtension outer(middle);

    EXPECT_EQ(outer.getOriginSource(), origin);
    EXPECT_EQ(middle->getOriginSource(), origin);
    EXPECT_NE(avbase::RTTI::DynamicPointerCast<ActionSourceExtension>(
                  std::shared_ptr<ActionSource>(middle)),
              nullptr);
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<ActionSourceExtension>(
                  std::shared_ptr<ActionSource>(origin)),
              nullptr);

    // Creating the wrapper through the outermost extension stores the id in the origin, so both
    // report the same one.
    auto wrapper = ActionWrapper::Create(factory_, outer);
    EXPECT_EQ(origin->getActionId(), wrapper->getActionId());
    EXPECT_EQ(outer.getActionId(), origin->getActionId());
    EXPECT_TRUE(outer.updateAction(wrapper.get(), 10, 10)->needRebuild());
    EXPECT_EQ(origin->calls, 1);
    EXPECT_EQ(wrapper->getOption()->tag, 9);

    // With no origin to forward to, the getters return their neutral values and a pass changes
    // nothing, even with a valid wrapper.
    ActionSourceExtension lone;
    EXPECT_EQ(lone.getActionId(), 0u);
    EXPECT_EQ(lone.getGroupType(), -1);
    EXPECT_EQ(lone.getOriginSource(), nullptr);
    EXPECT_FALSE(lone.updateAction(wrapper.get(), 1, 1)->isChanged());
}

TEST_F(ActionSourceTest, ExtensionCycleIsRefused) {
    auto a = std::make_shared<ActionSourceExtension>();
    auto b = std::make_shared<ActionSourceExtension>(a);
    // b already forwards to a, so accepting b as the origin of a would close a loop. The refusal
    // leaves a without an origin.
    EXPECT_FALSE(a->setOrigin(b));
    EXPECT_EQ(a->getOrigin(), nullptr);
    EXPECT_EQ(b->getActionId(), 0u);  // no endless forwarding
}

TEST_F(ActionSourceTest, UpdaterLinksChildrenAndMergesTheirOptions) {
    ParentSource parent;
    auto wrapper = ActionWrapper::Create(factory_, parent);
    parent.children = {std::make_shared<TagSource>(28), std::make_shared<TagSource>(9)};

    auto first = parent.updateAction(wrapper.get(), 720, 1280);
    EXPECT_TRUE(first->needRebuild());
    ASSERT_EQ(wrapper->getAction()->getAttachments().size(), 2u);
    EXPECT_EQ(wrapper->getAction()->getAttachments()[0]->getId(),
              parent.children[0]->getActionId());

    // Nothing changed in the graph: the children's in-place options come back without rebuild.
    auto second = parent.updateAction(wrapper.get(), 720, 1280);
    EXPECT_FALSE(second->needRebuild());
    EXPECT_EQ(second->getOptions().size(), 3u);  // the parent's own and both children's
    EXPECT_EQ(wrapper->getAction()->getAttachments().size(), 2u);

    // A child whose option is new every time asks for a rebuild.
    parent.children[1]->alwaysNew = true;
    EXPECT_TRUE(parent.updateAction(wrapper.get(), 720, 1280)->needRebuild());
    parent.children[1]->alwaysNew = false;
    // With the flag off the child updates in place again, so the rebuild expected below comes from
    // the removal alone.
    parent.updateAction(wrapper.get(), 720, 1280);

    // A removed child is dropped and rebuilds.
    parent.removed = {parent.children[1]->getActionId()};
    // The id has to be read before this, because the list holds the last shared pointer to the
    // child source.
    parent.children.pop_back();
    auto third = parent.updateAction(wrapper.get(), 720, 1280);
    EXPECT_TRUE(third->needRebuild());
    EXPECT_EQ(wrapper->getAction()->getAttachments().size(), 1u);
    // The actions of the parent and the remaining child; the dropped child's action has left the
    // factory.
    EXPECT_EQ(factory_->size(), 2u);
}

TEST_F(ActionSourceTest, UpdaterWithoutWrapperIsHarmless) {
    TagSource child(1);
    ParentSource parent;
    // Ids to remove are passed on purpose: with no wrapper there is nothing to remove them from,
    // and they must not count as a change.
    ActionWrapperUpdater updater(parent, nullptr, {1, 2}, 1, 1);
    EXPECT_EQ(updater.update(ActionWrapper::kAttachment, child, 1), nullptr);
    EXPECT_FALSE(updater.result()->isChanged());
    // Still 0, so no action was created for the child.
    EXPECT_EQ(child.getActionId(), 0u);
}

}  // namespace
}  // namespace zerivo::nerbo
