// The notification centre: delivery by name in registration order, the object a post carries,
// and observers that leave by their token, also from inside a post.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"

namespace platform {
namespace {

// Post returns how many observers it called, which lets the test follow each registration from
// AddObserver until its token is reset or destroyed.
TEST(NotificationCenter, DeliversByNameUntilTheTokenGoes) {
    const auto center = NotificationCenter::Create();
    std::vector<std::string> calls;
    auto first = center->AddObserver(
        "size", [&](std::string_view name) { calls.push_back("1:" + std::string(name)); });
    auto second = center->AddObserver("size", [&](std::string_view) { calls.push_back("2"); });
    auto other = center->AddObserver("other", [&](std::string_view) { calls.push_back("other"); });

    EXPECT_EQ(center->Post("size"), 2u);
    EXPECT_EQ(calls, (std::vector<std::string>{"1:size", "2"}));
    calls.clear();
    first.Reset();
    {
        // Moving a token hands over the registration: the source turns empty, the observer is
        // still called once, and the end of this block removes it.
        NotificationCenter::Token moved = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_EQ(center->Post("size"), 1u);
    }
    EXPECT_EQ(center->Post("size"), 0u);
    // Only one entry is left because the list was cleared after the first post, and the later
    // posts found one observer and then none.
    EXPECT_EQ(calls, std::vector<std::string>{"2"});
    EXPECT_EQ(center->Post("nobody"), 0u);
}

TEST(NotificationCenter, ObjectObserversReceiveThePostsObject) {
    const auto center = NotificationCenter::Create();
    const auto payload = std::make_shared<int>(7);
    std::vector<std::string> calls;
    auto plain = center->AddObserver("add", [&](std::string_view) { calls.push_back("plain"); });
    auto typed = center->AddObserver("add", [&](std::string_view, const std::any& object) {
        // The pointer form of any_cast gives null instead of throwing when the object is empty or
        // of another type, which is how the second post ends up as "empty".
        const auto* held = std::any_cast<std::shared_ptr<int>>(&object);
        calls.push_back(held ? "object " + std::to_string(**held) : "empty");
        if (held) EXPECT_EQ(*held, payload);
    });

    EXPECT_EQ(center->Post("add", std::any(payload)), 2u);
    EXPECT_EQ(center->Post("add"), 2u);
    // Both kinds of observer share one list, so each post reaches plain before typed, with or
    // without an object.
    EXPECT_EQ(calls, (std::vector<std::string>{"plain", "object 7", "plain", "empty"}));
}

TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalled) {
    const auto center = NotificationCenter::Create();
    // Declared before the remover, whose callback refers to it, and filled only after the remover
    // is registered, so that the remover comes first in the order.
    NotificationCenter::Token later;
    int laterCalls = 0;
    auto remover = center->AddObserver("n", [&](std::string_view) { later.Reset(); });
    later = center->AddObserver("n", [&](std::string_view) { ++laterCalls; });
    // The count covers observers really called: two were registered when the post began, but the
    // first removed the second, which leaves 1.
    EXPECT_EQ(center->Post("n"), 1u);
    EXPECT_EQ(laterCalls, 0);

    // A token that outlives its centre is harmless.
    NotificationCenter::Token orphan;
    {
        const auto shortLived = NotificationCenter::Create();
        orphan = shortLived->AddObserver("n", [](std::string_view) {});
    }
    orphan.Reset();
}

}  // namespace
}  // namespace platform
