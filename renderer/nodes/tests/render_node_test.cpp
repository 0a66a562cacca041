// Render node base: flags and time range, casts, visibility, input bindings and their drawing
// into targets of their own, set-up failures, links (children, reset, destruction) and the
// refusal of links that would close a cycle.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/RenderTreeComponent.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/nodes/NodeGroup.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"

namespace tolm {
namespace {

using testing::LogCapture;
using testing::PixelAt;
using testing::ProbeNode;

// Links probe nodes, which count and log their update, set-up and draw calls, into small graphs,
// draws them on a 64 x 32 screen and compares call counts, call order and single pixels. The
// probes write to one event list, so the order across nodes can be checked as a single sequence.
// Links are made with raw pointers while the tests own the nodes, so a node has to stay alive for
// as long as a graph that holds it is drawn. The tests of plain state need no engine and run
// outside the fixture.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;
// Expected RGBA bytes. Each component is 0 or 255, so the division by 255 in Probe gives exactly 0
// or 1 and the pixels can be compared for equality.
const std::vector<uint8_t> kRed{255, 0, 0, 255};
const std::vector<uint8_t> kGreen{0, 255, 0, 255};
const std::vector<uint8_t> kBlue{0, 0, 255, 255};
const std::vector<uint8_t> kClear{0, 0, 0, 0};

class RenderNodeTest : public testing::NodeTest {
  protected:
    RenderNodeTest() : NodeTest(kWidth, kHeight) {}

    // The node gets a pointer to events_, so it must not outlive the fixture; a local of a test
    // body does not.
    std::unique_ptr<ProbeNode> Probe(uint32_t id, const std::vector<uint8_t>& color) {
        auto node = std::make_unique<ProbeNode>(id, &events_);
        node->SetEngine(&engine());
        node->SetColor(color[0] / 255.f, color[1] / 255.f, color[2] / 255.f, color[3] / 255.f);
        return node;
    }

    // Entries read "id:step", such as "3:draw", in call order over the probes of one test.
    std::vector<std::string> events_;
};

TEST(RenderNodeState, FlagsAndTimeRange) {
    RenderNode node(7);
    EXPECT_EQ(node.GetId(), 7u);
    // 5 is 1 for a set-up still due plus 4 for an enforced time range.
    EXPECT_EQ(node.GetFlags(), 5u);
    EXPECT_EQ(node.GetVisible(), 1);
    EXPECT_EQ(node.GetName(), "");
    EXPECT_EQ(node.GetStart(), 0);
    EXPECT_EQ(node.GetDuration(), 10'000'000);
    EXPECT_EQ(node.FirstChild(), nullptr);
    EXPECT_TRUE(node.GetFrameMatrix().IsIdentity());
    EXPECT_TRUE(node.GetFrameSize().Equals(Vec2(0, 0)));

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t start, duration, pts;
        bool active;
    };
    // A range holds its start but not its end: with 0 + 10'000'000 the time 9'999'999 is inside
    // and 10'000'000 is not, and a zero or negative duration holds nothing. In the last rows the
    // smallest value plus the largest is -1, so -2 is the last active time.
    const Case cases[] = {
        {0, 10'000'000, -1, false},
        {0, 10'000'000, 0, true},
        {0, 10'000'000, 9'999'999, true},
        {0, 10'000'000, 10'000'000, false},
        {500, 0, 500, false},
        {500, -10, 495, false},
        // start + duration beyond the range of i64 neither wraps nor refuses the tail
        {kMax - 5, 100, kMax, true},
        {kMin, kMax, kMin, true},
        {kMin, kMax, -2, true},
        {kMin, kMax, -1, false},
    };
    for (const Case& c : cases) {
        node.SetTimeRange(c.start, c.duration);
        EXPECT_EQ(node.IsActiveAt(c.pts), c.active)
            << c.start << " + " << c.duration << " at " << c.pts;
    }

    node.SetTimeRange(0, 10'000'000);
    node.SetFlags(kNodeFlagNeedsSetup);  // replaces every bit: the time range is off
    // Both times lie inside the range just set, so only the missing time-range flag can make the
    // node inactive.
    for (int64_t pts : {int64_t(0), int64_t(5'000'000)}) EXPECT_FALSE(node.IsActiveAt(pts));
    node.AddFlags(kNodeFlagTimeRange | kNodeFlagBit5);
    // 1 (set-up due) + 4 (time range) + 32 (bit 5). Taking 32 and 1 away below leaves 4.
    EXPECT_EQ(node.GetFlags(), 37u);
    EXPECT_TRUE(node.IsActiveAt(0));
    EXPECT_TRUE(node.HasFlags(kNodeFlagDrawn | kNodeFlagBit5));  // any of them
    node.RemoveFlags(kNodeFlagBit5 | kNodeFlagNeedsSetup);
    EXPECT_EQ(node.GetFlags(), 4u);
    EXPECT_FALSE(node.HasFlags(kNodeFlagDrawn | kNodeFlagBit5));

    node.SetName("named");
    EXPECT_EQ(node.GetName(), "named");
    EXPECT_EQ(node.GetNameHash(), std::hash<std::string>{}("named"));
}

// A cast succeeds for the object's own class and its bases and gives null for a class the object
// is not. This rests on class ids that differ from class to class.
TEST(RenderNodeState, CastsAnswerOwnAndBaseClasses) {
    NodeGroup group(1);
    RenderNode render(2);
    QVNNode plain(3);
    // A group names itself, while a plain render node starts with an empty name.
    EXPECT_EQ(group.GetName(), "NodeGroup");
    EXPECT_EQ(RTTI_Cast<NodeGroup>(&group), &group);
    EXPECT_EQ(RTTI_Cast<RenderNode>(&group), &group);
    EXPECT_EQ(RTTI_Cast<QVNNode>(&group), &group);
    EXPECT_EQ(RTTI_Cast<NodeGroup>(&render), nullptr);
    EXPECT_EQ(RTTI_Cast<RenderNode>(&render), &render);
    EXPECT_EQ(RTTI_Cast<RenderNode>(&plain), nullptr);
    EXPECT_EQ(RTTI_Cast<QVNNode>(static_cast<QVNNode*>(nullptr)), nullptr);
    EXPECT_NE(QVNNode::RTTI_GetClsId(), RenderNode::RTTI_GetClsId());
    EXPECT_NE(RenderNode::RTTI_GetClsId(), NodeGroup::RTTI_GetClsId());
    // Nodes keep the render object's class name.
    EXPECT_STREQ(group.GetClassName(), "Object");
}

// Hiding a node also stops its input and its child, although both are visible themselves.
TEST_F(RenderNodeTest, InvisibleNodeDrawsNothingAtAll) {
    auto node = Probe(1, kRed);
    auto input = Probe(2, kGreen);
    auto child = Probe(3, kBlue);
    ASSERT_TRUE(node->SetInput(input.get(), 0));
    ASSERT_TRUE(node->AddChild(child.get()));
    node->SetVisible(0);

    // Started right before the draw, so calls made while building the graph are not counted. Both
    // GL draw entry points are added up, so it does not matter which one a node uses.
    testing::GLCallRecorder calls;
    const std::vector<uint8_t> pixels = DrawToScreen(*node);
    EXPECT_EQ(calls.Count("glDrawArrays") + calls.Count("glDrawElements"), 0u);
    for (const ProbeNode* probe : {node.get(), input.get(), child.get()}) {
        EXPECT_EQ(probe->setupCalls, 0) << probe->GetId();
        EXPECT_EQ(probe->drawCalls, 0) << probe->GetId();
    }
    EXPECT_EQ(PixelAt(pixels, kWidth, kWidth / 2, kHeight / 2), kClear);
    // A hidden node keeps its set-up request, which the first visible draw then serves.
    EXPECT_TRUE(node->HasFlags(kNodeFlagNeedsSetup));

    node->SetVisible(1);
    DrawToScreen(*node);
    EXPECT_EQ(node->drawCalls, 1);
    EXPECT_EQ(input->drawCalls, 1);
    EXPECT_EQ(child->drawCalls, 1);
}

// Setting an input looks for an entry by node id, but HasInput compares node objects. That is why
// sameId, which shares id 2 with input, can take over its entry and still not be reported as
// present beforehand.
TEST_F(RenderNodeTest, OneEntryPerInputNode) {
    auto node = Probe(1, kRed);
    auto input = Probe(2, kGreen);
    auto sameId = Probe(2, kBlue);
    // A baseline, since the engine may have listeners of its own.
    const size_t listeners = engine().GetWindowSizeListenerCount();

    ASSERT_TRUE(node->SetInput(input.get(), 0));
    ASSERT_EQ(node->GetInputs().size(), 1u);
    const RenderTarget* target = node->GetInputs()[0].target.get();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetWidth(), kWidth);
    EXPECT_EQ(target->GetHeight(), kHeight);
    // The target made for the entry listens for window size changes. A second target, or one left
    // behind, would show up as a further listener.
    EXPECT_EQ(engine().GetWindowSizeListenerCount(), listeners + 1);
    // A null target matches an entry whatever its target is; a target that is given has to be the
    // entry's own.
    EXPECT_TRUE(node->HasInput(input.get(), nullptr, 0));
    EXPECT_TRUE(node->HasInput(input.get(), target, 0));
    EXPECT_FALSE(node->HasInput(input.get(), nullptr, 1));
    EXPECT_FALSE(node->HasInput(sameId.get(), nullptr, 0));  // by node, not by id

    struct Step {
        ProbeNode* node;
        uint32_t slot;
    };
    // The same node at another slot moves the entry; again at that slot changes nothing; another
    // node object with the same id takes the entry over. None makes a target.
    for (const Step& step : {Step{input.get(), 3}, Step{input.get(), 3}, Step{sameId.get(), 1}}) {
        ASSERT_TRUE(node->SetInput(step.node, step.slot));
        ASSERT_EQ(node->GetInputs().size(), 1u);
        EXPECT_EQ(node->GetInputs()[0].target.get(), target);
        EXPECT_EQ(node->GetInputs()[0].node, step.node);
        EXPECT_EQ(node->GetInputs()[0].slot, step.slot);
        EXPECT_EQ(engine().GetWindowSizeListenerCount(), listeners + 1);
    }

    // A caller's target at the slot the entry has: the entry keeps its own target.
    Ref<GLRenderTarget> own = device().CreateRenderTargetWithSize(8, 8, kTextureFormatRGBA8888);
    // Node and slot match the entry by now, so only the foreign target makes this false.
    EXPECT_FALSE(node->HasInput(sameId.get(), own.get(), 1));
    ASSERT_TRUE(node->SetInputWithTarget(sameId.get(), own, 1));
    EXPECT_EQ(node->GetInputs().size(), 1u);
    // A null target is refused even though node and slot match an existing entry.
    EXPECT_FALSE(node->SetInputWithTarget(sameId.get(), nullptr, 1));

    EXPECT_FALSE(node->SetInput(nullptr, 0));
    auto other = Probe(4, kRed);
    // Id 4 has no entry yet, so a new one is appended and, unlike above, uses the caller's target.
    ASSERT_TRUE(node->SetInputWithTarget(other.get(), own, 2));
    ASSERT_EQ(node->GetInputs().size(), 2u);
    EXPECT_EQ(node->GetInputs()[1].target.get(), own.get());
    node->RemoveAllInputs();
    EXPECT_TRUE(node->GetInputs().empty());
    EXPECT_TRUE(own->GetTexture());  // removing entries leaves textures alone
}

TEST_F(RenderNodeTest, InputsAreDrawnIntoTheirTargetsBeforeTheNode) {
    auto node = Probe(1, kRed);
    auto first = Probe(2, kGreen);
    auto second = Probe(3, kBlue);
    auto child = Probe(4, kRed);
    // The node shows the texture at slot 1 instead of its own red, so green on screen proves that
    // the first input arrived.
    node->SampleInput(1);
    ASSERT_TRUE(node->SetInput(first.get(), 1));
    ASSERT_TRUE(node->SetInput(second.get(), 2));
    // On 64 x 32 this covers x 24 to 39 and y 12 to 19: the centre shows the child and pixel (1,
    // 1) shows the node below it.
    child->SetScale(0.25f, 0.25f, 1);  // the middle sixteenth
    ASSERT_TRUE(node->AddChild(child.get()));

    const std::vector<uint8_t> pixels = DrawToScreen(*node, 40);
    // Newest binding first, inputs before the node, children last.
    EXPECT_EQ(events_, (std::vector<std::string>{"3:update", "2:update", "1:update", "4:update",
                                                 "3:setup", "3:draw", "2:setup", "2:draw",
                                                 "1:setup", "1:draw", "4:setup", "4:draw"}));
    EXPECT_EQ(first->lastPts, 40);
    // Each input in its own target; the node shows the input at its slot, the child on top.
    ASSERT_EQ(node->GetInputs().size(), 2u);
    // Entries keep the order of binding, although the inputs are drawn in reverse.
    EXPECT_EQ(PixelAt(testing::ReadTarget(*node->GetInputs()[0].target), kWidth, 1, 1), kGreen);
    EXPECT_EQ(PixelAt(testing::ReadTarget(*node->GetInputs()[1].target), kWidth, 1, 1), kBlue);
    EXPECT_EQ(PixelAt(pixels, kWidth, 1, 1), kGreen);
    EXPECT_EQ(PixelAt(pixels, kWidth, kWidth / 2, kHeight / 2), kRed);
    EXPECT_TRUE(node->HasFlags(kNodeFlagDrawn));

    // An input target starts every frame transparent: a shrunk input leaves no trace of the
    // previous frame.
    first->SetScale(0.5f, 0.5f, 1);
    const std::vector<uint8_t> next = DrawToScreen(*node, 80);
    EXPECT_EQ(PixelAt(next, kWidth, 1, 1), kClear);
    // At half size the input covers x 16 to 47, so x = 18 is just inside its left edge and still
    // left of the child, which starts at 24.
    EXPECT_EQ(PixelAt(next, kWidth, kWidth / 4 + 2, kHeight / 2), kGreen);

    // Input targets follow the window size.
    engine().SetWindowSize(kWidth / 2, kHeight / 2);
    DrawToScreen(*node, 120);
    const Ref<RenderTarget>& target = node->GetInputs()[0].target;
    ASSERT_TRUE(target->GetTexture());
    EXPECT_EQ(target->GetTexture()->GetSize().width, kWidth / 2);
    EXPECT_EQ(target->GetTexture()->GetSize().height, kHeight / 2);
    EXPECT_EQ(target->GetWidth(), kWidth / 2);
}

TEST_F(RenderNodeTest, FailedSetupKeepsAskingAndChildrenStillDraw) {
    auto node = Probe(1, kRed);
    auto child = Probe(2, kGreen);
    child->SetScale(0.25f, 0.25f, 1);
    ASSERT_TRUE(node->AddChild(child.get()));
    node->SetSetupResult(false);
    // Set by hand so that the failing frames can be seen to clear it.
    node->AddFlags(kNodeFlagDrawn);

    for (int frame = 1; frame <= 2; ++frame) {
        const std::vector<uint8_t> pixels = DrawToScreen(*node);
        EXPECT_EQ(node->setupCalls, frame);
        EXPECT_EQ(node->drawCalls, 0);
        // The mask keeps the low four bits, so higher flags cannot disturb the comparison.
        EXPECT_EQ(node->GetFlags() & 0xfu, kNodeFlagNeedsSetup | kNodeFlagTimeRange);
        EXPECT_EQ(child->drawCalls, frame);
        EXPECT_EQ(PixelAt(pixels, kWidth, 1, 1), kClear);
        EXPECT_EQ(PixelAt(pixels, kWidth, kWidth / 2, kHeight / 2), kGreen);
    }
    node->SetSetupResult(true);
    const std::vector<uint8_t> pixels = DrawToScreen(*node);
    EXPECT_EQ(node->setupCalls, 3);
    // After a good set-up the ready flag takes the place of the request, and the drawn flag is
    // back.
    EXPECT_EQ(node->GetFlags() & 0xfu, kNodeFlagReady | kNodeFlagTimeRange | kNodeFlagDrawn);
    EXPECT_EQ(PixelAt(pixels, kWidth, 1, 1), kRed);
    DrawToScreen(*node);
    EXPECT_EQ(node->setupCalls, 3);
    node->AddFlags(kNodeFlagNeedsSetup);  // forces a new set-up
    DrawToScreen(*node);
    EXPECT_EQ(node->setupCalls, 4);
    // One draw for the first good set-up, one for the frame that reuses it and one after the
    // forced set-up; the two failed frames add none.
    EXPECT_EQ(node->drawCalls, 3);
}

TEST_F(RenderNodeTest, AttachedRenderTreeIsDrawnOncePerDraw) {
    NodeGroup group(9);
    group.SetEngine(&engine());
    Ref<RenderTreeComponent> tree = MakeRef<RenderTreeComponent>(&engine());
    Ref<SpriteComponent> sprite = MakeRef<SpriteComponent>(&engine());
    sprite->SetEngine(&engine());
    sprite->Setup();
    std::vector<uint8_t> red(4 * 4 * 4);
    // Sets the first and last byte of each 4-byte pixel, which makes the picture opaque red.
    for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
    sprite->SetTexture(
        device().AcquireTexture(
            MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, 4, 4, 1, 0, 0), red.data()),
        0);
    tree->AddRenderComponent(sprite);
    group.SetRenderTree(tree);
    EXPECT_EQ(group.GetRenderTree().get(), tree.get());

    // The group has no members or children, so the single draw call counted has to come from the
    // sprite in its tree.
    testing::GLCallRecorder calls;
    const std::vector<uint8_t> pixels = DrawToScreen(group);
    EXPECT_EQ(calls.Count("glDrawArrays") + calls.Count("glDrawElements"), 1u);
    EXPECT_EQ(PixelAt(pixels, kWidth, 3, 3), kRed);
}

TEST_F(RenderNodeTest, ResetAndDestructionLeaveNoStaleLinks) {
    auto parent = Probe(1, kRed);
    auto a = Probe(2, kGreen);
    auto b = Probe(3, kBlue);
    auto input = Probe(4, kBlue);
    ASSERT_TRUE(parent->AddChild(a.get()));
    ASSERT_TRUE(parent->AddChild(b.get()));
    ASSERT_TRUE(parent->SetInput(input.get(), 0));
    EXPECT_EQ(parent->FirstChild(), a.get());
    EXPECT_EQ(a->GetParent(), parent.get());

    parent->RemoveChild(a.get());
    EXPECT_EQ(a->GetParent(), nullptr);
    parent->RemoveChild(a.get());  // absent: ignored
    EXPECT_EQ(parent->FirstChild(), b.get());

    DrawToScreen(*parent);
    // Holding a reference keeps the target object alive after Reset drops the entry, so that its
    // texture can still be queried.
    const Ref<RenderTarget> target = parent->GetInputs()[0].target;
    ASSERT_TRUE(target->GetTexture());
    parent->Reset();
    EXPECT_TRUE(parent->GetChildren().empty());
    EXPECT_EQ(b->GetParent(), nullptr);  // the removed child does not point back
    EXPECT_TRUE(parent->GetInputs().empty());
    // Reset differs here from RemoveAllInputs, which leaves the texture in place.
    EXPECT_FALSE(target->GetTexture());  // handed back to the device

    // A destroyed node leaves its parent's children and its children's parent.
    ASSERT_TRUE(parent->AddChild(a.get()));
    ASSERT_TRUE(a->AddChild(b.get()));
    // Here a is both a child and a parent, so its destructor has to unlink both sides. Otherwise
    // parent would keep a pointer to freed memory, and so would b.
    a.reset();
    EXPECT_TRUE(parent->GetChildren().empty());
    EXPECT_EQ(b->GetParent(), nullptr);
}

TEST_F(RenderNodeTest, LinksThatWouldCloseACycleAreRefused) {
    LogCapture log;
    auto a = Probe(1, kRed);
    auto b = Probe(2, kGreen);
    auto c = Probe(3, kBlue);
    NodeGroup group(4);
    group.SetEngine(&engine());
    // The graph becomes group -> a -> b by child links and b -> c by an input link. Child, input
    // and member links all count when a cycle is looked for.
    ASSERT_TRUE(a->AddChild(b.get()));
    ASSERT_TRUE(b->SetInput(c.get(), 0));
    ASSERT_TRUE(group.AddChild(a.get()));

    struct Case {
        const char* what;
        std::function<bool()> link;
    };
    // The cases share one graph, so a refused link must leave it as it was. "Ancestor as input"
    // mixes link kinds: a reaches b as a child and b reaches c as an input, so c taking a would
    // close a -> b -> c -> a.
    const Case refused[] = {
        {"child of itself", [&] { return a->AddChild(a.get()); }},
        {"input of itself", [&] { return a->SetInput(a.get(), 0); }},
        {"parent as child", [&] { return b->AddChild(a.get()); }},
        {"ancestor as input", [&] { return c->SetInput(a.get(), 1); }},
        {"ancestor as input with target",
         [&] {
             return c->SetInputWithTarget(
                 b.get(), device().CreateRenderTargetWithSize(4, 4, kTextureFormatRGBA8888), 0);
         }},
        {"input's user as child", [&] { return c->AddChild(b.get()); }},
        {"group inside itself", [&] { return group.addNode(&group); }},
        {"group under its member", [&] { return c->AddChild(&group); }},
        {"group as input below it", [&] { return c->SetInput(&group, 0); }},
    };
    for (const Case& test : refused) {
        log.Clear();
        EXPECT_FALSE(test.link()) << test.what;
        EXPECT_EQ(log.CountContaining("would close a cycle"), 1u) << test.what;
    }
    ASSERT_TRUE(group.addNode(c.get()));
    EXPECT_FALSE(c->AddChild(&group));  // now also through the member list

    // Shared nodes are not cycles: a node may be reached along two paths.
    auto shared = Probe(5, kRed);
    EXPECT_TRUE(a->SetInput(shared.get(), 1));
    EXPECT_TRUE(b->AddChild(shared.get()));
    EXPECT_TRUE(c->AddChild(shared.get()));

    // The graph draws and updates to its end.
    DrawToScreen(group);
    EXPECT_EQ(a->drawCalls, 1);
    // One draw for each link: as input of a, as child of b and as child of c. If membership in the
    // group drew c a second time, this would be 4.
    EXPECT_EQ(shared->drawCalls, 3);
}

// The first node with an id stays and a later one is refused, the opposite of SetInput, where the
// newcomer takes over the entry.
TEST(NodeGroupMembers, OneMemberPerIdUntilReset) {
    NodeGroup group(1);
    RenderNode first(7), sameId(7), other(8);
    EXPECT_TRUE(group.addNode(&first));
    EXPECT_FALSE(group.addNode(&sameId));
    EXPECT_TRUE(group.addNode(&other));
    EXPECT_FALSE(group.addNode(nullptr));
    EXPECT_EQ(group.GetNodes(), (std::vector<QVNNode*>{&first, &other}));
    group.Reset();
    EXPECT_TRUE(group.GetNodes().empty());
    EXPECT_TRUE(group.addNode(&sameId));
}

}  // namespace
}  // namespace tolm
