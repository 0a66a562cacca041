// Package configurations kept for many animated filters: a filter served by the cache answers the
// parameter JSON and holds the configuration it would have read itself, for each parameter string
// (none, values, text that is no array), each filter's configuration its own; the package is read
// once; a package that does not read is not kept; a filter's own configuration wins.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectConfig.h"
#include "api/edit/objects/ZanfoEffectConfigCache.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/tests/support/InvertingPackage.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

using effect_package_test::WriteInvertingPackage;

std::shared_ptr<ZanfoEffectFilter> PackageFilter(const std::string& folder,
                                                 const std::optional<std::string>& params) {
    auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>(folder);
    filter->setParamString(params);
    return filter;
}

float MixOf(ZanfoEffectFilter& filter) {
    const auto config = filter.effectConfig();
    return config ? config->nodeTree()[0]->params()[0]->value()->getFLOAT() : -1.0f;
}

TEST(ZanfoEffectConfigCacheTest, FiltersServedByTheCacheAnswerAsIfEachReadThePackage) {
    testkit::TempDir dir("effect_config_cache");
    const std::string folder = dir.File("invert");
    ASSERT_TRUE(WriteInvertingPackage(folder));
    const std::vector<std::optional<std::string>> params = {
        std::nullopt,
        R"([{"name": "mix", "value": [0.25]}])",
        R"([{"name": "mix", "value": [0.75]}])",
        "not an array",
    };
    // Each filter reading the package itself.
    std::vector<std::optional<std::string>> answers;
    std::vector<float> mixes;
    for (const auto& p : params) {
        auto filter = PackageFilter(folder, p);
        answers.push_back(filter->getFliterParamString());
        ASSERT_TRUE(answers.back());
        mixes.push_back(MixOf(*filter));
    }
    ASSERT_NE(answers[1], answers[2]);

    ZanfoEffectConfigCache cache;
    std::vector<std::shared_ptr<ZanfoEffectFilter>> served;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < params.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", parameters " << i);
            auto filter = PackageFilter(folder, params[i]);
            EXPECT_EQ(filter->getFliterParamString(cache), answers[i]);
            EXPECT_EQ(filter->paramString(), answers[i]);
            // What an update later asks of the same filter.
            EXPECT_EQ(filter->getFliterParamString(), answers[i]);
            EXPECT_EQ(MixOf(*filter), mixes[i]);
            served.push_back(filter);
        }
        // The first pass read the package: the second is served without it.
        std::filesystem::remove(folder + "/config.json");
    }

    // No two filters share a configuration: a change to one reaches no other, nor the cache.
    served[1]->effectConfig()->nodeTree()[0]->params()[0]->value()->updateFLOAT(0.5f);
    EXPECT_NE(served[1]->getFliterParamString(), answers[1]);
    EXPECT_EQ(MixOf(*served[5]), mixes[1]);
    EXPECT_EQ(served[5]->getFliterParamString(), answers[1]);
    auto later = PackageFilter(folder, params[1]);
    EXPECT_EQ(later->getFliterParamString(cache), answers[1]);
    EXPECT_EQ(MixOf(*later), mixes[1]);
    EXPECT_NE(served[1]->effectConfig(), served[5]->effectConfig());
}

TEST(ZanfoEffectConfigCacheTest, UnreadPackagesAreNotKeptAndAFiltersOwnConfigurationWins) {
    testkit::TempDir dir("effect_config_cache");
    const std::string folder = dir.File("late");
    ZanfoEffectConfigCache cache;

    auto missing = PackageFilter(folder, std::nullopt);
    EXPECT_EQ(missing->getFliterParamString(cache), std::nullopt);
    EXPECT_EQ(missing->effectConfig(), nullptr);
    // Written afterwards: the next filter reads it (nothing was kept for the folder).
    ASSERT_TRUE(WriteInvertingPackage(folder));
    auto reference = PackageFilter(folder, std::nullopt);
    const std::optional<std::string> answer = reference->getFliterParamString();
    ASSERT_TRUE(answer);
    auto arrived = PackageFilter(folder, std::nullopt);
    EXPECT_EQ(arrived->getFliterParamString(cache), answer);

    // A filter that holds a configuration answers from it, whatever the cache keeps.
    auto own = PackageFilter(folder, std::nullopt);
    auto config = reference->effectConfig()->copy();
    config->nodeTree()[0]->params()[0]->value()->updateFLOAT(0.5f);
    own->setEffectConfig(config);
    const std::optional<std::string> ownAnswer = own->getFliterParamString(cache);
    EXPECT_NE(ownAnswer, answer);
    EXPECT_EQ(own->effectConfig(), config);
    EXPECT_EQ(PackageFilter(folder, std::nullopt)->getFliterParamString(cache), answer);

    // One set after the cache served the filter replaces what it was served.
    auto replaced = PackageFilter(folder, std::nullopt);
    ASSERT_EQ(replaced->getFliterParamString(cache), answer);
    replaced->setEffectConfig(config);
    EXPECT_EQ(replaced->getFliterParamString(), ownAnswer);
    // None set: read anew from the package, with the parameter string the filter holds now.
    replaced->setEffectConfig(nullptr);
    EXPECT_EQ(replaced->getFliterParamString(), ownAnswer);
    EXPECT_NE(replaced->effectConfig(), config);

    // No path: nothing, as without the cache.
    auto none = std::make_shared<ZanfoEffectFilter>();
    none->setParamString(R"([{"name": "mix", "value": [1.0]}])");
    EXPECT_EQ(none->getFliterParamString(cache), std::nullopt);
    EXPECT_EQ(none->paramString(), std::nullopt);
}

}  // namespace
}  // namespace zanfo
