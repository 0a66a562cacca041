#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/plugin/MediaBaseLinkConfig.h"
#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/core/plugin/PluginData.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/RTTI.h"
#include "engine/core/plugin/ReqBase.h"

namespace {

// A small cast hierarchy: Shape <- Circle <- Wheel, and an unrelated Square.
class Shape {
  public:
    AVBASE_RTTI_CLASS_ID(Shape)
    virtual ~Shape() = default;
    virtual void* RTTI_CastTo(uint64_t cls_id) {
        return cls_id == Shape::RTTI_GetClsId() ? this : nullptr;
    }
};
class Circle : public Shape {
  public:
    AVBASE_RTTI_CLASS_ID(Circle)
    void* RTTI_CastTo(uint64_t cls_id) override {
        return cls_id == Circle::RTTI_GetClsId() ? this : Shape::RTTI_CastTo(cls_id);
    }
};
class Wheel : public Circle {
  public:
    AVBASE_RTTI_CLASS_ID(Wheel)
    void* RTTI_CastTo(uint64_t cls_id) override {
        return cls_id == Wheel::RTTI_GetClsId() ? this : Circle::RTTI_CastTo(cls_id);
    }
};
class Square : public Shape {
  public:
    AVBASE_RTTI_CLASS_ID(Square)
};

// Classes whose ids are first asked for concurrently.
template <int N>
struct Racer {
    AVBASE_RTTI_CLASS_ID(Racer)
};

// A link configuration of the test's own, to see the family share one counter.
class TestLinkConfig : public zerivo::PluginLinkConfig {
  public:
    ZERIVO_TYPE_ID_MEMBERS(TestLinkConfig)
    TestLinkConfig() : PluginLinkConfig(s_type_id) {}
    bool Equals(const PluginLinkConfig& other) const override {
        return other.type_id() == s_type_id;
    }
};
ZERIVO_TYPE_ID_INITIALIZER(TestLinkConfig, zerivo::type_id::kLinkConfigs)

// A message family of its own that overlaps the link-configuration numbers.
class EncoderLikeMsg : public zerivo::PluginMsg {
  public:
    ZERIVO_TYPE_ID_MEMBERS(EncoderLikeMsg)
    EncoderLikeMsg() : PluginMsg(s_type_id) {}
};
ZERIVO_TYPE_ID_INITIALIZER(EncoderLikeMsg, zerivo::type_id::kVideoEncoderMsgs)

TEST(PluginClassIdTest, ClassIdsAreDistinctNonZeroAndStable) {
    const uint64_t ids[] = {Shape::RTTI_GetClsId(), Circle::RTTI_GetClsId(), Wheel::RTTI_GetClsId(),
                            Square::RTTI_GetClsId()};
    EXPECT_EQ(std::set<uint64_t>(std::begin(ids), std::end(ids)).size(), 4u);
    for (uint64_t id : ids) EXPECT_GE(id, 1u);
    EXPECT_EQ(Circle::RTTI_GetClsId(), ids[1]);
    // A class without its own declaration answers its base's id through plain lookup; the cast
    // helper refuses to compile for it (it asks for the class's own Traits overload).
    EXPECT_NE(Square::RTTI_GetClsId(), Shape::RTTI_GetClsId());
}

TEST(PluginClassIdTest, ConcurrentFirstUseGivesEachClassOneId) {
    std::vector<std::vector<uint64_t>> seen(4);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            seen[t] = {Racer<0>::RTTI_GetClsId(), Racer<1>::RTTI_GetClsId(),
                       Racer<2>::RTTI_GetClsId()};
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(std::set<uint64_t>(seen[0].begin(), seen[0].end()).size(), 3u);
}

TEST(PluginClassIdTest, DynamicPointerCastFollowsTheCastOperation) {
    std::shared_ptr<Shape> wheel = std::make_shared<Wheel>();
    std::shared_ptr<Shape> square = std::make_shared<Square>();

    auto as_circle = avbase::RTTI::DynamicPointerCast<Circle>(wheel);
    ASSERT_TRUE(as_circle);
    EXPECT_EQ(as_circle.get(), wheel.get());
    EXPECT_EQ(wheel.use_count(), 2);  // shares ownership
    EXPECT_TRUE(avbase::RTTI::DynamicPointerCast<Wheel>(wheel));
    EXPECT_FALSE(avbase::RTTI::DynamicPointerCast<Circle>(square));  // unrelated class
    EXPECT_FALSE(avbase::RTTI::DynamicPointerCast<Wheel>(std::shared_ptr<Shape>()));
    std::shared_ptr<Shape> circle = std::make_shared<Circle>();
    EXPECT_FALSE(avbase::RTTI::DynamicPointerCast<Wheel>(circle));  // base is not derived
}

TEST(PluginClassIdTest, ControlMessagesTakeTheFirstSixIdsOfTheirFamily) {
    const uint64_t ids[] = {
        zerivo::PluginPrepareMsg::s_type_id,   zerivo::PluginPlayMsg::s_type_id,
        zerivo::PluginPauseMsg::s_type_id,     zerivo::PluginStopMsg::s_type_id,
        zerivo::PluginUnPrepareMsg::s_type_id, zerivo::PluginReferenceTimeMsg::s_type_id,
    };
    std::set<uint64_t> unique(std::begin(ids), std::end(ids));
    // Each class included by several translation units (this one and the library's) got one id.
    EXPECT_EQ(unique, (std::set<uint64_t>{100101, 100102, 100103, 100104, 100105, 100106}));
    // Links in the library's translation unit that makes control messages (and so runs its
    // initialisers too): an empty plugin is refused after the message is made.
    EXPECT_EQ(zerivo::nerbo::PluginHelper::Play(nullptr, false), -2);
    zerivo::PluginReferenceTimeMsg time_msg(-5);
    EXPECT_EQ(time_msg.type_id(), zerivo::PluginReferenceTimeMsg::TypeId());
    EXPECT_EQ(time_msg.reference_time_us(), -5);
}

TEST(PluginClassIdTest, LinkConfigurationsShareOneFamilyFrom3001) {
    const uint64_t a = zerivo::nerbo::MediaBaseLinkConfig::s_type_id;
    const uint64_t b = TestLinkConfig::s_type_id;
    EXPECT_EQ(std::min(a, b), 3001u);
    EXPECT_EQ(std::max(a, b), 3002u);
    // An overlapping message family may carry the same number; ids are only compared within a
    // kind, so a configuration's Equals never matches a different class.
    EXPECT_EQ(EncoderLikeMsg::s_type_id, 3001u);
    zerivo::nerbo::MediaBaseLinkConfig media(1, 2, 3);
    TestLinkConfig other;
    EXPECT_FALSE(media.Equals(other));
    EXPECT_FALSE(other.Equals(media));
}

TEST(PluginClassIdTest, MediaBaseLinkConfigEqualityAndText) {
    using zerivo::nerbo::MediaBaseLinkConfig;
    const MediaBaseLinkConfig base(4, 9, 3);
    struct Case {
        int32_t source, sink;
        uint32_t type;
        bool equal;
    };
    for (const Case& c :
         {Case{4, 9, 3, true}, Case{5, 9, 3, false}, Case{4, 8, 3, false}, Case{4, 9, 1, false}}) {
        EXPECT_EQ(base.Equals(MediaBaseLinkConfig(c.source, c.sink, c.type)), c.equal)
            << c.source << " " << c.sink << " " << c.type;
    }
    EXPECT_EQ(base.ToString(), "4 -> 9 : 3");
    EXPECT_EQ(MediaBaseLinkConfig(-2147483647 - 1, -2147483647 - 1, 4294967295u).ToString(),
              "-2147483648 -> -2147483648 : 4294967295");
}

TEST(PluginClassIdTest, BasesCarryTheirFields) {
    zerivo::PluginData data(11);
    EXPECT_EQ(data.data_type(), 11u);
    // A request destroyed through its base reference runs the derived destructor.
    int destroyed = 0;
    struct Req : zerivo::nerbo::ReqBase {
        explicit Req(int* counter) : counter(counter) {}
        ~Req() override { ++*counter; }
        int* counter;
    };
    std::unique_ptr<zerivo::nerbo::ReqBase> req = std::make_unique<Req>(&destroyed);
    req.reset();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
