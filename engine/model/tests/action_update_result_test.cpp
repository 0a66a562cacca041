#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "engine/model/ActionUpdateResult.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {
namespace {

std::shared_ptr<Option> MakePlain() {
    return std::make_shared<Option>(kTagOfPlain);
}

TEST(ActionUpdateResult, CollectsOptionsUntilRebuild) {
    ActionUpdateResult result;
    EXPECT_FALSE(result.needRebuild());
    EXPECT_FALSE(result.isChanged());

    auto first = MakePlain();
    auto second = MakePlain();
    result.addOption(nullptr, 1);  // empty option
    result.addOption(first, 0);    // id 0 names no action
    EXPECT_FALSE(result.isChanged());
    result.addOption(first, 1);
    result.addOption(second, 1);  // replaces
    result.addOption(first, 0x1'0000'0002);
    ASSERT_EQ(result.getOptions().size(), 2u);
    EXPECT_EQ(result.getOptions().at(1), second);
    EXPECT_EQ(result.getOptions().at(0x1'0000'0002), first);
    EXPECT_TRUE(result.isChanged());

    result.markRebuild();
    EXPECT_TRUE(result.needRebuild());
    EXPECT_TRUE(result.getOptions().empty());
    result.addOption(first, 3);  // ignored once rebuilding
    EXPECT_TRUE(result.getOptions().empty());
    EXPECT_TRUE(result.isChanged());
}

TEST(ActionUpdateResult, Merge) {
    auto a = MakePlain();
    auto b = MakePlain();
    auto c = MakePlain();

    // Options of the other win per id; the rest stay.
    ActionUpdateResult into;
    into.addOption(b, 1);
    into.addOption(c, 2);
    ActionUpdateResult other;
    other.addOption(a, 1);
    into.merge(other);
    ASSERT_EQ(into.getOptions().size(), 2u);
    EXPECT_EQ(into.getOptions().at(1), a);
    EXPECT_EQ(into.getOptions().at(2), c);
    EXPECT_FALSE(into.needRebuild());

    // A rebuild on the other side marks this one and drops its options.
    ActionUpdateResult rebuild;
    rebuild.markRebuild();
    into.merge(rebuild);
    EXPECT_TRUE(into.needRebuild());
    EXPECT_TRUE(into.getOptions().empty());

    // Once rebuilding, merged options are ignored and the result stays changed.
    into.merge(other);
    EXPECT_TRUE(into.getOptions().empty());
    EXPECT_TRUE(into.isChanged());

    // Merging with itself changes nothing.
    other.merge(other);
    EXPECT_EQ(other.getOptions().size(), 1u);
}

}  // namespace
}  // namespace zerivo::nerbo
