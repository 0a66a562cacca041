/*
 * Checks that the links between actions follow the records kept by their wrappers. Adding a
 * sub-wrapper stores a record by type and id and links the actions as attachment, decorator,
 * dependency or part. Decorators form a chain in id order, and the action at its end is the root
 * action, which stands for the whole wrapper wherever that wrapper is bound. A change in the chain
 * therefore has to reach the holders and move attachments between layers. Wrappers also keep their
 * actions alive: once the last reference to a wrapper goes, its action leaves the factory.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/ActionFactory.h"
#include "engine/model/ActionGroup.h"
#include "engine/model/ActionWrapper.h"
#include "renderer/options/Option.h"

namespace zerivo::nerbo {
namespace {

using W = std::shared_ptr<ActionWrapper>;

// Reads the wrapper's own action, so attachments that have moved to a decorator's layer do not
// show up here.
std::vector<Action*> Attached(const W& w) {
    return w->getAction()->getAttachments();
}

class ActionWrapperTest : public ::testing::Test {
  protected:
    // The default of -1 makes a plain action; 0 and above make an ActionGroup, which parts need.
    W New(int32_t groupType = -1) { return ActionWrapper::Create(factory_, groupType); }
    std::shared_ptr<ActionFactory> factory_ = std::make_shared<ActionFactory>();
};

// Decorators 5 and 10, attachments 3, 7 and 12, all added out of order; then decorator 5 goes.
TEST_F(ActionWrapperTest, DecoratorChainAndAttachmentLayers) {
    // The order of adding must not matter. att12, for example, comes first, while there is no
    // decorator, and must still end up under dec10.
    W root = New(), dec5 = New(), dec10 = New(), att3 = New(), att7 = New(), att12 = New();
    ASSERT_TRUE(root->add(ActionWrapper::kAttachment, att12, 12));
    ASSERT_TRUE(root->add(ActionWrapper::kDecorator, dec10, 10));
    ASSERT_TRUE(root->add(ActionWrapper::kAttachment, att3, 3));
    ASSERT_TRUE(root->add(ActionWrapper::kDecorator, dec5, 5));  // goes before 10
    ASSERT_TRUE(root->add(ActionWrapper::kAttachment, att7, 7));

    // An attachment belongs to the decorator with the highest id below its own, or to the own
    // action if there is none: 3 is below 5 and stays on root, 7 lies between 5 and 10 and goes to
    // dec5, 12 goes to dec10.
    EXPECT_EQ(Attached(root), std::vector<Action*>{att3->getAction()});
    EXPECT_EQ(Attached(dec5), std::vector<Action*>{att7->getAction()});
    EXPECT_EQ(Attached(dec10), std::vector<Action*>{att12->getAction()});
    // Along the chain an action is input 0 of the next: root -> dec5 -> dec10.
    EXPECT_EQ(dec5->getAction()->getInputSlot(root->getAction()), 0u);
    EXPECT_EQ(dec10->getAction()->getInputSlot(dec5->getAction()), 0u);
    // One input shows that inserting dec5 replaced the direct link from root to dec10 instead of
    // adding a second.
    EXPECT_EQ(dec10->getAction()->getInputs().size(), 1u);
    EXPECT_EQ(root->getRootAction(), dec10->getAction());
    EXPECT_EQ(root->getRootActionWrapper(), dec10);

    // Without a type the record is found by action id alone. Taking out the middle of the chain
    // must join its neighbours and hand its attachments down: att7 falls to root and is listed
    // after att3, in id order.
    EXPECT_TRUE(root->removeWithId(dec5->getActionId()));
    EXPECT_EQ(dec10->getAction()->getInputSlot(root->getAction()), 0u);
    EXPECT_EQ(dec10->getAction()->getInputs().size(), 1u);
    EXPECT_TRUE(dec5->getAction()->getInputs().empty());
    EXPECT_TRUE(Attached(dec5).empty());
    EXPECT_EQ(Attached(root), (std::vector<Action*>{att3->getAction(), att7->getAction()}));
    EXPECT_EQ(Attached(dec10), std::vector<Action*>{att12->getAction()});
    EXPECT_EQ(root->getRootAction(), dec10->getAction());

    EXPECT_TRUE(root->removeWithId(ActionWrapper::kDecorator, dec10->getActionId()));
    // With the chain empty the own action is the root action again and takes back the attachments
    // of every layer.
    EXPECT_EQ(root->getRootAction(), root->getAction());
    EXPECT_EQ(Attached(root),
              (std::vector<Action*>{att3->getAction(), att7->getAction(), att12->getAction()}));
    EXPECT_FALSE(root->removeWithId(dec10->getActionId()));  // already gone
}

// Adds the same sub-wrapper twice per case. The same id again is refused and changes nothing,
// while a new id moves the one record, so attachment 3 added again as 8 leaves a single record
// with id 8.
TEST_F(ActionWrapperTest, LinkingRules) {
    struct Case {
        const char* name;
        int32_t ownGroup;
        // A plain integer rather than an enum, so that a type outside the four known ones, 0 to 3,
        // can be tried.
        uint32_t type;
        // The meaning depends on the type: layer order for attachments and decorators, input slot
        // for dependencies.
        uint64_t firstId;
        uint64_t secondId;  // the same sub-wrapper added again
        bool firstAdded;
        bool secondAdded;
        uint64_t recordId;  // id of the one record left (when any)
    };
    const Case cases[] = {
        {"attachment twice, same id", -1, ActionWrapper::kAttachment, 3, 3, true, false, 3},
        {"attachment moved", -1, ActionWrapper::kAttachment, 3, 8, true, true, 8},
        {"decorator twice, same id", -1, ActionWrapper::kDecorator, 5, 5, true, false, 5},
        {"decorator moved", -1, ActionWrapper::kDecorator, 5, 9, true, true, 9},
        {"dependency twice, same slot", -1, ActionWrapper::kDependency, 1, 1, true, false, 1},
        {"dependency moved to slot 2", -1, ActionWrapper::kDependency, 1, 2, true, true, 2},
        {"part on a group", 0, ActionWrapper::kPart, 0, 0, true, false, 0},
        {"part on a plain action", -1, ActionWrapper::kPart, 0, 0, false, false, 0},
        {"unknown type", -1, 4, 0, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        W root = New(c.ownGroup), sub = New();
        EXPECT_EQ(root->add(c.type, sub, c.firstId), c.firstAdded);
        EXPECT_EQ(root->add(c.type, sub, c.secondId), c.secondAdded);
        const auto& records = root->getSubActionWrappers(c.type);
        // A refused add must leave no trace; the checks further down need a record, hence the
        // early continue.
        if (!c.firstAdded) {
            EXPECT_TRUE(records.empty());
            EXPECT_FALSE(root->checkIsSubAction(sub->getActionId(), c.type));
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].id, c.recordId);
        EXPECT_TRUE(root->checkIsSubAction(sub->getActionId(), c.type));
        EXPECT_EQ(root->findSubActionWrapper(sub->getActionId()), sub);
        Action* own = root->getAction();
        switch (c.type) {
            case ActionWrapper::kAttachment:
                EXPECT_EQ(Attached(root), std::vector<Action*>{sub->getAction()});
                break;
            // The direction is reversed against a dependency: a decorator takes the own action as
            // its input, whereas a dependency becomes an input of the own action.
            case ActionWrapper::kDecorator:
                EXPECT_EQ(sub->getAction()->getInputSlot(own), 0u);
                EXPECT_EQ(root->getRootAction(), sub->getAction());
                break;
            case ActionWrapper::kDependency:
                EXPECT_EQ(own->getInputSlot(sub->getAction()), c.recordId);
                break;
            // The cast holds because parts are accepted in this table just for the case with group
            // type 0.
            case ActionWrapper::kPart:
                EXPECT_EQ(static_cast<ActionGroup*>(own)->getInnerActions(),
                          std::vector<Action*>{sub->getAction()});
                break;
        }
    }
}

TEST_F(ActionWrapperTest, RefusesSelfAndLoops) {
    W a = New(), b = New();
    EXPECT_FALSE(a->add(ActionWrapper::kAttachment, a, 1));
    EXPECT_FALSE(a->add(ActionWrapper::kAttachment, nullptr, 1));
    ASSERT_TRUE(a->add(ActionWrapper::kAttachment, b, 1));
    // The loop check spans link types: b is held as an attachment, yet adding a as a dependency of
    // b is still refused.
    EXPECT_FALSE(b->add(ActionWrapper::kDependency, a, 0));  // a already holds b
    EXPECT_TRUE(b->getSubActionWrappers(ActionWrapper::kDependency).empty());
}

// A sub-wrapper that gets a decorator later is relinked in every place it is bound; a dependency
// keeps the texture slot it was bound at.
TEST_F(ActionWrapperTest, RootActionChangesReachObservers) {
    // parent has group type 0 because a plain action refuses parts.
    W parent = New(0), holder = New(), dep = New(), att = New(), part = New();
    ASSERT_TRUE(holder->add(ActionWrapper::kDependency, dep, 2));
    ASSERT_TRUE(holder->add(ActionWrapper::kAttachment, att, 1));
    ASSERT_TRUE(parent->add(ActionWrapper::kPart, part, 0));

    W depDecorator = New(), attDecorator = New(), partDecorator = New();
    // The decorators are added to sub-wrappers that are already bound, so the holders must swap
    // the old root action for the new one without being called themselves.
    ASSERT_TRUE(dep->add(ActionWrapper::kDecorator, depDecorator, 1));
    ASSERT_TRUE(att->add(ActionWrapper::kDecorator, attDecorator, 1));
    ASSERT_TRUE(part->add(ActionWrapper::kDecorator, partDecorator, 1));

    // The new root action takes over slot 2, the slot dep was bound at, and dep's own action is no
    // longer an input.
    EXPECT_EQ(holder->getAction()->getInputSlot(depDecorator->getAction()), 2u);
    EXPECT_EQ(holder->getAction()->getInputSlot(dep->getAction()), Action::kNoSlot);
    EXPECT_EQ(Attached(holder), std::vector<Action*>{attDecorator->getAction()});
    EXPECT_EQ(static_cast<ActionGroup*>(parent->getAction())->getInnerActions(),
              std::vector<Action*>{partDecorator->getAction()});

    // A decorator of the last decorator: the change climbs the chain.
    W outer = New();
    // outer is added to depDecorator, not to dep, so the change passes from depDecorator to dep
    // and from there to holder.
    ASSERT_TRUE(depDecorator->add(ActionWrapper::kDecorator, outer, 1));
    EXPECT_EQ(dep->getRootAction(), outer->getAction());
    EXPECT_EQ(holder->getAction()->getInputSlot(outer->getAction()), 2u);
    EXPECT_EQ(holder->getAction()->getInputs().size(), 1u);

    // Removing the decorator puts the own action back at the same slot.
    EXPECT_TRUE(dep->remove(ActionWrapper::kDecorator));
    // Removing by type empties dep's chain, and outer goes with depDecorator because it hangs on
    // it.
    EXPECT_EQ(holder->getAction()->getInputSlot(dep->getAction()), 2u);
    EXPECT_EQ(holder->getAction()->getInputs().size(), 1u);
}

TEST_F(ActionWrapperTest, RemovalByTagAndAll) {
    W root = New(0), a = New(), b = New(), dep = New(), part = New(), dec = New();
    // removeWithTag matches the tag of the sub-wrapper's option, so the options must be set before
    // removal.
    a->setOption(std::make_shared<Option>(9));
    b->setOption(std::make_shared<Option>(28));
    root->add(ActionWrapper::kAttachment, a, 1);
    root->add(ActionWrapper::kAttachment, b, 2);
    root->add(ActionWrapper::kDependency, dep, 0);
    root->add(ActionWrapper::kPart, part, 0);
    root->add(ActionWrapper::kDecorator, dec, 4);

    EXPECT_FALSE(root->removeWithTag(ActionWrapper::kAttachment, 40));
    EXPECT_TRUE(root->removeWithTag(ActionWrapper::kAttachment, 9));
    EXPECT_EQ(Attached(root), std::vector<Action*>{b->getAction()});  // ids below the decorator's

    // Without arguments every type is cleared at once. The result tells whether anything was
    // removed, so the second call below returns false.
    EXPECT_TRUE(root->remove());
    for (uint32_t type = 0; type < 4; ++type) EXPECT_TRUE(root->getSubActionWrappers(type).empty());
    EXPECT_TRUE(root->getAction()->getInputs().empty());
    EXPECT_TRUE(Attached(root).empty());
    EXPECT_TRUE(static_cast<ActionGroup*>(root->getAction())->getInnerActions().empty());
    EXPECT_EQ(root->getRootAction(), root->getAction());
    EXPECT_FALSE(root->remove());
}

TEST_F(ActionWrapperTest, ActionsLiveAsLongAsTheirWrappers) {
    W root = New();
    {
        // The inner scope ends the local reference, leaving the record in root as the sole owner
        // of the sub-wrapper.
        W sub = New(2);
        ASSERT_NE(sub->getAction()->RTTI_CastTo(ActionGroup::RTTI_GetClsId()), nullptr);
        EXPECT_EQ(static_cast<ActionGroup*>(sub->getAction())->getGroupType(), 2u);
        root->add(ActionWrapper::kAttachment, sub, 1);
    }
    EXPECT_EQ(factory_->size(), 2u);  // the record holds the sub-wrapper
    // Read before the removal, since the action behind the pointer does not outlive its wrapper.
    const uint32_t subId = Attached(root)[0]->getId();
    EXPECT_TRUE(root->removeWithId(subId));
    EXPECT_EQ(factory_->size(), 1u);
    EXPECT_EQ(factory_->findActionById(subId), nullptr);
    root.reset();
    EXPECT_EQ(factory_->size(), 0u);
    // A wrapper needs a factory for its action, so without one Create returns null.
    EXPECT_EQ(ActionWrapper::Create(nullptr, -1), nullptr);
}

}  // namespace
}  // namespace zerivo::nerbo
