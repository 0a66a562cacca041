// Node cache: pushing, finding and reusing nodes by id, and scene passes that keep the nodes of
// ids that come back and delete the others, with every link of a recycled node dropped.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/nodes/NodeCache.h"
#include "renderer/nodes/NodeGroup.h"
#include "renderer/nodes/tests/support/NodeTestSupport.h"

namespace tolm {
namespace {

using testing::LogCapture;

// A node of class Base that reports its deletion.
template <class Base>
class Tracked : public Base {
  public:
    Tracked(uint32_t id, std::set<uint32_t>* deleted) : Base(id), deleted_(deleted) {}
    ~Tracked() override { deleted_->insert(Base::GetId()); }

  private:
    std::set<uint32_t>* deleted_;
};

class NodeCacheTest : public testing::NodeTest {
  protected:
    NodeCacheTest() : NodeTest(32, 32) {}

    template <class Base = RenderNode>
    std::unique_ptr<Tracked<Base>> Make(uint32_t id) {
        auto node = std::make_unique<Tracked<Base>>(id, &deleted_);
        node->SetEngine(&engine());
        return node;
    }

    // One scene: group 1 over nodes 2 and 3, node 3 taking node 4 as input, node 2 a member of
    // the group and also a child of node 3 (reached twice). Each id is asked of find, then reuse,
    // and made only when both fail, as the canvas does. Answers the nodes by id.
    std::vector<QVNNode*> BuildScene(NodeCache& cache) {
        std::vector<QVNNode*> nodes(5, nullptr);
        for (uint32_t id = 1; id <= 4; ++id) {
            nodes[id] = cache.find(id);
            if (!nodes[id]) nodes[id] = cache.reuse(id);
            if (!nodes[id]) {
                nodes[id] =
                    id == 1 ? cache.push_back(Make<NodeGroup>(id)) : cache.push_back(Make(id));
            }
        }
        auto* group = RTTI_Cast<NodeGroup>(nodes[1]);
        auto* node3 = RTTI_Cast<RenderNode>(nodes[3]);
        EXPECT_TRUE(group && node3);
        if (!group || !node3) return nodes;
        EXPECT_TRUE(group->AddChild(nodes[2]));
        EXPECT_TRUE(group->AddChild(nodes[3]));
        EXPECT_TRUE(group->addNode(nodes[2]));
        EXPECT_TRUE(node3->SetInput(nodes[4], 0));
        EXPECT_TRUE(node3->AddChild(nodes[2]));
        return nodes;
    }

    std::set<uint32_t> deleted_;
};

TEST_F(NodeCacheTest, PushFindAndContainByIdOnce) {
    LogCapture log;
    NodeCache cache;
    QVNNode* first = cache.push_back(Make(7));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(log.CountContaining("NodeCache push_back node id 7"), 1u);

    // A second node of an active id is deleted, silently; the first stays.
    log.Clear();
    EXPECT_EQ(cache.push_back(Make(7)), nullptr);
    EXPECT_EQ(deleted_, std::set<uint32_t>{7});
    EXPECT_EQ(log.CountContaining("NodeCache push_back"), 0u);
    EXPECT_EQ(cache.find(7), first);
    EXPECT_EQ(cache.activeCount(), 1u);

    RenderNode probe(7);
    EXPECT_EQ(cache.contains(&probe), first);
    EXPECT_EQ(cache.contains(nullptr), nullptr);
    EXPECT_EQ(cache.find(8), nullptr);
    EXPECT_EQ(cache.push_back(nullptr), nullptr);
    EXPECT_EQ(cache.activeCount(), 1u);
}

TEST_F(NodeCacheTest, ScenePassesKeepReturningIdsAndDeleteTheRest) {
    struct Case {
        const char* what;
        std::set<uint32_t> back;     // ids reused in the next pass
        std::set<uint32_t> deleted;  // ids deleted by releaseSpare
    };
    const Case cases[] = {
        {"all ids back", {1, 2, 3, 4}, {}},
        {"no id back", {}, {1, 2, 3, 4}},
        {"some ids back", {1, 3}, {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleted_.clear();
        NodeCache cache;
        const std::vector<QVNNode*> before = BuildScene(cache);
        DrawToScreen(*before[1]);
        ASSERT_EQ(cache.activeCount(), 4u);

        cache.recycleAll();
        EXPECT_EQ(cache.activeCount(), 0u);
        EXPECT_EQ(cache.spareCount(), 4u);
        for (uint32_t id = 1; id <= 4; ++id) EXPECT_EQ(cache.find(id), nullptr);
        EXPECT_TRUE(deleted_.empty());

        LogCapture log;
        for (uint32_t id : c.back) {
            QVNNode* node = cache.reuse(id);
            ASSERT_EQ(node, before[id]) << id;
            // Reset dropped every link of the previous scene.
            EXPECT_TRUE(node->GetChildren().empty()) << id;
            EXPECT_EQ(node->GetParent(), nullptr) << id;
            EXPECT_TRUE(RTTI_Cast<RenderNode>(node)->GetInputs().empty()) << id;
            if (auto* group = RTTI_Cast<NodeGroup>(node)) {
                EXPECT_TRUE(group->GetNodes().empty());
            }
            // An id that is active now is no longer spare: reuse changes nothing.
            EXPECT_EQ(cache.reuse(id), nullptr);
            // Pushing another node of an active id writes nothing.
            EXPECT_EQ(cache.push_back(Make(id)), nullptr);
            deleted_.erase(id);
        }
        EXPECT_EQ(cache.reuse(99), nullptr);
        EXPECT_EQ(log.CountContaining("NodeCache push_back"), 0u);
        EXPECT_EQ(cache.activeCount(), c.back.size());
        EXPECT_EQ(cache.spareCount(), 4 - c.back.size());

        cache.releaseSpare();
        EXPECT_EQ(deleted_, c.deleted);
        EXPECT_EQ(cache.spareCount(), 0u);

        // The next scene is built over what came back and draws.
        const std::vector<QVNNode*> after = BuildScene(cache);
        for (uint32_t id : c.back) EXPECT_EQ(after[id], before[id]);
        DrawToScreen(*after[1]);
        EXPECT_EQ(cache.activeCount(), 4u);
    }
}

TEST_F(NodeCacheTest, ClearAndEraseDeleteLinkedNodes) {
    {
        NodeCache cache;
        BuildScene(cache);
        cache.recycleAll();
        ASSERT_NE(cache.reuse(2), nullptr);
        BuildScene(cache);  // spare ids 1, 3, 4 come back too
        cache.recycleAll();
        BuildScene(cache);
        // Deleting a linked scene, in any order, touches no deleted node.
        cache.clear();
        EXPECT_EQ(deleted_, (std::set<uint32_t>{1, 2, 3, 4}));
        EXPECT_EQ(cache.activeCount() + cache.spareCount(), 0u);
    }
    deleted_.clear();
    {
        NodeCache cache;
        std::vector<QVNNode*> scene = BuildScene(cache);
        EXPECT_FALSE(cache.erase(9));
        EXPECT_TRUE(cache.erase(2));
        EXPECT_EQ(deleted_, std::set<uint32_t>{2});
        EXPECT_EQ(cache.find(2), nullptr);
        // Neither parent keeps the erased child.
        EXPECT_EQ(scene[1]->GetChildren(), std::vector<QVNNode*>{scene[3]});
        EXPECT_TRUE(scene[3]->GetChildren().empty());
        // The destructor deletes the rest, each once.
    }
    EXPECT_EQ(deleted_, (std::set<uint32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace tolm
