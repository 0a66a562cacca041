// The border, layout, render-cache, background and blurred-background options: each answers its
// own class and its bases through the RTTI casts the option application uses, and no other
// option class; their tags.

#include <memory>

#include <gtest/gtest.h>

#include "engine/core/plugin/RTTI.h"
#include "renderer/options/BackgroundGroupOption.h"
#include "renderer/options/BackgroundOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/RenderCachesOption.h"
#include "renderer/options/VideoLayoutOption.h"

namespace zerivo::nerbo {
namespace {

// Reads a null cast result as "not a T". T cannot be deduced from the parameter, so each call
// names it.
template <class T>
bool Casts(const std::shared_ptr<Option>& option) {
    return avbase::RTTI::DynamicPointerCast<T>(option) != nullptr;
}

// Every object is held as a pointer to Option, so the casts have to work from the run-time class.
TEST(BackgroundAndLayoutOptions, CastsAndTags) {
    const std::shared_ptr<Option> border = std::make_shared<PureColorBorderOption>();
    const std::shared_ptr<Option> layout = std::make_shared<VideoLayoutOption>();
    const std::shared_ptr<Option> cache = std::make_shared<RenderCachesOption>();
    const std::shared_ptr<Option> background = std::make_shared<BackgroundOption>();
    const std::shared_ptr<Option> group = std::make_shared<BackgroundGroupOption>();
    // Literal numbers, not the constants, so that renumbering a tag constant fails here.
    EXPECT_EQ(border->tag, 60);
    EXPECT_EQ(layout->tag, 61);
    EXPECT_EQ(cache->tag, 62);
    EXPECT_EQ(background->tag, 4);
    EXPECT_EQ(group->tag, 22);

    EXPECT_TRUE(Casts<PureColorBorderOption>(border));
    EXPECT_TRUE(Casts<VideoLayoutOption>(layout));
    EXPECT_TRUE(Casts<RenderCachesOption>(cache));
    EXPECT_TRUE(Casts<BackgroundOption>(background));
    EXPECT_TRUE(Casts<BackgroundGroupOption>(group));
    // The same object must also answer for its bases, which checks that the cast chain passes
    // unmatched ids upwards.
    EXPECT_TRUE(Casts<GroupOption>(group));
    EXPECT_TRUE(Casts<Option>(group));
    // This GroupOption carries tag 22 just as a BackgroundGroupOption does, yet the cast must
    // fail: class ids decide, not tags.
    EXPECT_FALSE(
        Casts<BackgroundGroupOption>(std::make_shared<GroupOption>(kTagOfGroupBackground)));
    // Sharing Option as a base must not make sibling classes castable to one another.
    EXPECT_FALSE(Casts<VideoLayoutOption>(border));
    EXPECT_FALSE(Casts<MirrorOption>(layout));
    EXPECT_FALSE(Casts<GroupOption>(background));
}

}  // namespace
}  // namespace zerivo::nerbo
