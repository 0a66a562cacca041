/*
 * Tests the graph that actions form through three kinds of link: inputs with a slot, ordered
 * attachments, and the inner actions of a group. The fixture tests cover how each kind is bound,
 * replaced and removed, and that a link which would close a cycle is refused whatever mix of kinds
 * it runs through. The factory tests cover ownership, ids and the unlinking done on removal.
 * Actions are handled as raw pointers that their factory owns, so none may be used after its
 * removal or after the factory is gone.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/Action.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/ActionGroup.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace zerivo::nerbo {
namespace {

using tolm::testing::LogCapture;

// Keeps list order and repeats, so comparing two results shows a moved or duplicated action as
// well as a missing one.
std::vector<uint32_t> Ids(const std::vector<Action*>& actions) {
    std::vector<uint32_t> ids;
    for (const Action* a : actions) ids.push_back(a->getId());
    return ids;
}

// Each test gets a fresh fixture and so an empty factory; the actions it makes live until the
// fixture is destroyed, and tests delete nothing themselves.
class ActionGraphTest : public ::testing::Test {
  protected:
    Action* New() { return factory_.createAction(); }
    ActionGroup* NewGroup(uint32_t type = 0) { return factory_.createActionGroup(type); }
    ActionFactory factory_;
};

// Binding an action that is already an input succeeds but changes nothing. To move it to another
// slot, it has to be removed first.
TEST_F(ActionGraphTest, InputsKeepTheirFirstSlot) {
    Action* a = New();
    Action* b = New();
    Action* c = New();
    EXPECT_TRUE(a->setInput(b, 0));
    EXPECT_TRUE(a->setInput(b, 2));  // already bound: slot 0 stays
    EXPECT_EQ(a->getInputSlot(b), 0u);
    EXPECT_TRUE(a->setInput(c, 1));
    EXPECT_EQ(a->getInputs().size(), 2u);
    EXPECT_EQ(a->getInputs().max_load_factor(), 1.0f);

    // A null input is refused and leaves the size at 2. Asking for the slot of null or of an
    // unbound action gives the no-slot value, not an error.
    EXPECT_FALSE(a->setInput(nullptr, 3));
    EXPECT_EQ(a->getInputs().size(), 2u);
    EXPECT_EQ(a->getInputSlot(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(a->getInputSlot(a), 0xFFFFFFFFu);  // not bound

    a->removeInput(b);
    EXPECT_EQ(a->getInputSlot(b), Action::kNoSlot);
    EXPECT_TRUE(a->setInput(b, 2));  // bound afresh: the new slot
    EXPECT_EQ(a->getInputSlot(b), 2u);
    a->clearInputs();
    EXPECT_TRUE(a->getInputs().empty());
}

// Attachments form an ordered list that allows repeats, unlike inputs, where an action appears
// once.
TEST_F(ActionGraphTest, AttachmentsInOrder) {
    Action* root = New();
    Action* a = New();
    Action* b = New();
    Action* c = New();

    EXPECT_FALSE(root->attach(nullptr));
    for (Action* x : {a, c, a}) EXPECT_TRUE(root->attach(x));
    EXPECT_EQ(root->getAttachments(), (std::vector<Action*>{a, c, a}));

    struct Case {
        std::string name;
        Action* old;
        Action* replacement;
        std::vector<Action*> expected;
    };
    // Each row starts from a, c, a. A replacement swaps just the first match, giving b, c, a,
    // while a null replacement takes out both matches and leaves c. With no match to swap, the new
    // action goes to the end.
    const std::vector<Case> cases = {
        {"first occurrence replaced", a, b, {b, c, a}},
        {"null removes every occurrence", a, nullptr, {c}},
        {"absent old appends", b, b, {a, c, a, b}},
        {"null old appends", nullptr, b, {a, c, a, b}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // The list is rebuilt for each row, since the row before has changed it.
        root->clearAttachments();
        for (Action* x : {a, c, a}) root->attach(x);
        EXPECT_TRUE(root->replaceAttachment(cs.old, cs.replacement));
        EXPECT_EQ(root->getAttachments(), cs.expected);
    }

    // The last row left a, c, a, b; detach drops both occurrences of a, not just the first.
    root->detach(a);
    EXPECT_EQ(root->getAttachments(), (std::vector<Action*>{c, b}));
    root->setInput(b, 0);
    root->clear();
    EXPECT_TRUE(root->getAttachments().empty());
    EXPECT_TRUE(root->getInputs().empty());
}

// Inner actions are ordered and may repeat, as attachments do, but a null replacement here removes
// one occurrence instead of all.
TEST_F(ActionGraphTest, GroupInnerActions) {
    LogCapture log;
    ActionGroup* group = NewGroup(3);
    Action* a = New();
    Action* b = New();
    Action* c = New();
    EXPECT_EQ(group->getGroupType(), 3u);
    EXPECT_FALSE(group->addInnerAction(nullptr));
    for (Action* x : {a, b, a}) EXPECT_TRUE(group->addInnerAction(x));

    // The steps build on each other: a, b, a becomes c, b, a, then c, b, a, a, then c, b, a again.
    // Changing one step shifts what the later ones expect.
    EXPECT_TRUE(group->replaceInnerAction(a, c));  // the first a only
    EXPECT_EQ(group->getInnerActions(), (std::vector<Action*>{c, b, a}));
    EXPECT_TRUE(group->replaceInnerAction(nullptr, a));  // absent old: appended
    EXPECT_EQ(group->getInnerActions(), (std::vector<Action*>{c, b, a, a}));
    EXPECT_TRUE(group->replaceInnerAction(a, nullptr));  // by id: the first a goes
    EXPECT_EQ(group->getInnerActions(), (std::vector<Action*>{c, b, a}));
    // Null for both is accepted as a change of nothing: the result is true and the three members
    // stay.
    EXPECT_TRUE(group->replaceInnerAction(nullptr, nullptr));
    EXPECT_EQ(group->getInnerActions().size(), 3u);

    // The id is part of the searched text, so log lines about other actions do not count.
    const std::string removed = "RemoveInnerActionById(" + std::to_string(b->getId()) + ")";
    EXPECT_TRUE(group->RemoveInnerActionById(b->getId()));
    EXPECT_EQ(log.CountContaining(removed + " success"), 1u);
    EXPECT_FALSE(group->RemoveInnerActionById(b->getId()));
    EXPECT_EQ(log.CountContaining(removed + " failed"), 1u);
    // A removal that finds its action logs at info level, one that finds none at warning level.
    for (const auto& line : log.Lines()) {
        if (line.message.find(removed) == std::string::npos) continue;
        EXPECT_EQ(line.file, "action_group");
        EXPECT_EQ(line.level, line.message.find("success") != std::string::npos
                                  ? tolm::kLogInfo
                                  : tolm::kLogWarning);
    }

    group->attach(b);
    group->clear();  // inputs, attachments and inner actions
    EXPECT_TRUE(group->getInnerActions().empty());
    EXPECT_TRUE(group->getAttachments().empty());
}

// Casts go through an Action pointer to show that the object's real class decides: a group answers
// both class ids, a plain action only its own.
TEST_F(ActionGraphTest, ClassNamesAndCasts) {
    Action* plain = New();
    ActionGroup* group = NewGroup();
    EXPECT_EQ(plain->getClassName(), "Action");
    EXPECT_EQ(group->getClassName(), "ActionGroup");
    Action* asAction = group;
    EXPECT_EQ(asAction->getClassName(), "ActionGroup");
    EXPECT_EQ(asAction->RTTI_CastTo(ActionGroup::RTTI_GetClsId()), group);
    EXPECT_EQ(asAction->RTTI_CastTo(Action::RTTI_GetClsId()), asAction);
    EXPECT_EQ(plain->RTTI_CastTo(ActionGroup::RTTI_GetClsId()), nullptr);
    EXPECT_EQ(plain->RTTI_CastTo(Action::RTTI_GetClsId()), plain);
    EXPECT_NE(Action::RTTI_GetClsId(), ActionGroup::RTTI_GetClsId());

    auto option = std::make_shared<Option>(kTagOfPlain);
    plain->setOption(option);
    EXPECT_EQ(plain->getOption(), option);
    EXPECT_EQ(group->getOption(), nullptr);
}

// Every way of closing a cycle is refused at the binding that would close it, with one error
// line, and leaves the graph as it was; links that share a subtree without a cycle stay allowed.
TEST_F(ActionGraphTest, CyclesAreRefusedAtTheClosingLink) {
    // Three plain actions and one group are enough to build the cases below, from a self link to a
    // cycle of three.
    struct Graph {
        Action* a;
        Action* b;
        Action* c;
        ActionGroup* g;
    };
    struct Case {
        std::string name;
        std::function<void(Graph&)> build;  // links that stay
        std::function<bool(Graph&)> close;  // the link under test
        bool refused;
    };
    // Build makes links that must stand, and close tries one more. In the replaced member case g
    // holds b and a has g attached; putting a in place of b would give g to a to g, so the call is
    // refused and b must still be in g. In the diamond, a takes c both directly and through b,
    // which shares c but leads back nowhere.
    const std::vector<Case> cases = {
        {"action among its own inputs", [](Graph&) {},
         [](Graph& x) { return x.a->setInput(x.a, 0); }, true},
        {"action attached to itself", [](Graph&) {}, [](Graph& x) { return x.a->attach(x.a); },
         true},
        {"group inside itself", [](Graph&) {}, [](Graph& x) { return x.g->addInnerAction(x.g); },
         true},
        {"attachment cycle of three", [](Graph& x) { x.a->attach(x.b), x.b->attach(x.c); },
         [](Graph& x) { return x.c->attach(x.a); }, true},
        {"input cycle of two", [](Graph& x) { x.a->setInput(x.b, 0); },
         [](Graph& x) { return x.b->setInput(x.a, 1); }, true},
        {"input closing an attachment path", [](Graph& x) { x.a->attach(x.b); },
         [](Graph& x) { return x.b->setInput(x.a, 0); }, true},
        {"group member reaching the group", [](Graph& x) { x.g->addInnerAction(x.a); },
         [](Graph& x) { return x.a->attach(x.g); }, true},
        {"group made a member of its member", [](Graph& x) { x.a->setInput(x.g, 0); },
         [](Graph& x) { return x.g->addInnerAction(x.a); }, true},
        {"replaced attachment closing a cycle",
         [](Graph& x) { x.a->attach(x.b), x.b->attach(x.c); },
         [](Graph& x) { return x.c->replaceAttachment(nullptr, x.a); }, true},
        {"replaced member closing a cycle",
         [](Graph& x) { x.g->addInnerAction(x.b), x.a->attach(x.g); },
         [](Graph& x) { return x.g->replaceInnerAction(x.b, x.a); }, true},
        {"shared input (diamond) is no cycle",
         [](Graph& x) { x.a->setInput(x.c, 0), x.a->setInput(x.b, 1); },
         [](Graph& x) { return x.b->setInput(x.c, 0); }, false},
        {"same action attached twice", [](Graph& x) { x.a->attach(x.b); },
         [](Graph& x) { return x.a->attach(x.b); }, false},
        {"sibling groups share a member", [](Graph& x) { x.g->addInnerAction(x.c); },
         [](Graph& x) { return x.a->attach(x.c); }, false},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // A factory per case keeps the links of one case out of the next.
        ActionFactory factory;
        Graph x{factory.createAction(), factory.createAction(), factory.createAction(),
                factory.createActionGroup(0)};
        cs.build(x);
        // Records nine lists: attachments and inputs for each of the four actions, then the
        // group's members. Input ids are sorted because their container promises no order; slots
        // are not recorded.
        auto snapshot = [&x] {
            std::vector<std::vector<uint32_t>> s;
            for (Action* a : {x.a, x.b, x.c, static_cast<Action*>(x.g)}) {
                s.push_back(Ids(a->getAttachments()));
                std::vector<uint32_t> inputs;
                for (const auto& [in, slot] : a->getInputs()) inputs.push_back(in->getId());
                std::sort(inputs.begin(), inputs.end());
                s.push_back(inputs);
            }
            s.push_back(Ids(x.g->getInnerActions()));
            return s;
        };
        const auto before = snapshot();
        // Capture starts after build, so the single expected error line can come only from the
        // closing link.
        LogCapture log;
        EXPECT_EQ(cs.close(x), !cs.refused);
        EXPECT_EQ(log.CountContaining("would close a cycle"), cs.refused ? 1u : 0u);
        if (cs.refused) {
            EXPECT_EQ(snapshot(), before);
        }
        // Whatever was accepted, the graph has no cycle: no action reaches itself through a link.
        for (Action* a : {x.a, x.b, x.c, static_cast<Action*>(x.g)}) {
            // A cycle through an action must leave it by a direct link, so it is enough to ask
            // each direct target, over all three kinds of link, whether it reaches back.
            std::vector<Action*> next = a->getAttachments();
            for (const auto& [in, slot] : a->getInputs()) next.push_back(in);
            if (a == x.g) {
                for (Action* m : x.g->getInnerActions()) next.push_back(m);
            }
            for (Action* n : next) EXPECT_FALSE(n->reaches(a)) << a->getId() << "->" << n->getId();
        }
    }
}

// A wide, deep graph with every node shared by the next level stays cheap to check: each action
// is visited once per check however many paths lead to it.
TEST_F(ActionGraphTest, SharedSubtreesAreVisitedOnce) {
    // Each round adds two actions and attaches both to both of the level above. Sixty rounds give
    // 122 actions and 240 links, and every attach runs its own cycle check, so a check that walked
    // paths would not finish.
    std::vector<Action*> level{New(), New()};
    Action* top = level[0];
    for (int depth = 0; depth < 60; ++depth) {
        std::vector<Action*> next{New(), New()};
        for (Action* parent : level) {
            for (Action* child : next) ASSERT_TRUE(parent->attach(child));
        }
        level = next;
    }
    // 2^60 paths from the top to the bottom; the refusal answers without walking them.
    EXPECT_FALSE(level[0]->attach(top));
    EXPECT_TRUE(top->reaches(level[1]));
}

TEST(ActionFactory, OwnsFindsAndDeletes) {
    ActionFactory factory;
    Action* a = factory.createAction();
    ActionGroup* g = factory.createActionGroup(4);
    Action* b = factory.createAction();
    // Plain actions and groups draw ids from one rising sequence.
    EXPECT_LT(a->getId(), g->getId());
    EXPECT_LT(g->getId(), b->getId());
    EXPECT_EQ(g->getGroupType(), 4u);
    EXPECT_EQ(factory.size(), 3u);

    EXPECT_EQ(factory.findActionById(g->getId()), g);
    EXPECT_EQ(factory.findActionById(0), nullptr);

    // A factory removes only what it owns: the foreign action stays findable in its own factory.
    ActionFactory other;
    Action* foreign = other.createAction();
    factory.removeAction(foreign);  // not ours: nothing
    factory.removeAction(nullptr);
    EXPECT_EQ(factory.size(), 3u);
    EXPECT_EQ(other.findActionById(foreign->getId()), foreign);

    // The id is read before the removal, because g dangles afterwards.
    const uint32_t gid = g->getId();
    factory.removeAction(g);
    EXPECT_EQ(factory.findActionById(gid), nullptr);
    EXPECT_EQ(factory.size(), 2u);
    factory.removeActionById(gid);  // already gone: nothing
    factory.removeActionById(a->getId());
    EXPECT_EQ(factory.size(), 1u);
    EXPECT_EQ(factory.findActionById(b->getId()), b);

    const uint32_t bid = b->getId();
    factory.createActionGroup(0);
    factory.deleteAll();
    EXPECT_EQ(factory.size(), 0u);
    EXPECT_EQ(factory.findActionById(bid), nullptr);
    // New actions after emptying keep taking fresh ids.
    EXPECT_GT(factory.createAction()->getId(), bid);
}  // the destructors delete what is left (the sanitizer build checks for leaks)

// Removing an action leaves no other action of the factory pointing at it, so later bindings
// (which walk the graph for cycles) and builds never touch a deleted action.
TEST(ActionFactory, RemovalUnlinksTheRemovedAction) {
    // Links b in every way an action can be linked: as an input, as an attachment held twice, as a
    // group member and as a group's attachment.
    ActionFactory factory;
    Action* a = factory.createAction();
    Action* b = factory.createAction();
    Action* c = factory.createAction();
    ActionGroup* g = factory.createActionGroup(0);
    ASSERT_TRUE(a->setInput(b, 0));
    ASSERT_TRUE(a->setInput(c, 1));
    ASSERT_TRUE(c->attach(b));
    ASSERT_TRUE(c->attach(b));
    ASSERT_TRUE(g->addInnerAction(b));
    ASSERT_TRUE(g->addInnerAction(c));
    ASSERT_TRUE(g->attach(b));

    LogCapture log;
    factory.removeAction(b);
    EXPECT_EQ(log.Lines().size(), 0u);  // quiet
    EXPECT_EQ(a->getInputs().size(), 1u);
    // Removing the input at slot 0 does not renumber the rest: c keeps slot 1.
    EXPECT_EQ(a->getInputSlot(c), 1u);
    EXPECT_TRUE(c->getAttachments().empty());
    EXPECT_EQ(g->getInnerActions(), (std::vector<Action*>{c}));
    EXPECT_TRUE(g->getAttachments().empty());

    // The graph stays usable: cycle checks walk only live actions.
    EXPECT_FALSE(c->attach(a));
    EXPECT_TRUE(g->attach(a));
    factory.removeActionById(c->getId());
    EXPECT_TRUE(a->getInputs().empty());
    EXPECT_TRUE(g->getInnerActions().empty());
}

}  // namespace
}  // namespace zerivo::nerbo
