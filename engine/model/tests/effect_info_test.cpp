// Effect infos: the options they build, option reuse, the per-folder package cache, equality.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/model/AnimationFilterInfo.h"
#include "engine/model/CustomRenderInfo.h"
#include "engine/model/EffectFilterInfo.h"
#include "engine/model/VideoBeautifyInfo.h"
#include "renderer/nodes/CustomizedEffectConfig.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/CustomRenderOption.h"
#include "renderer/options/LutGlitchOption.h"
#include "renderer/options/ShaderFilterOption.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// The stream is a temporary, so it is flushed and closed when the statement ends and a parse on
// the next line sees the whole text. An existing file is truncated, which lets a test swap
// config.json halfway through.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The empty name between the two images is deliberate: three entries must give two lookup paths.
// The type goes in as a bare JSON number and decides the tag an animation option gets.
std::string OlderPackage(int type) {
    return R"({"vertex":"v.glsl","fragment":"f.glsl","images":["a.png","","b.png"],"type":)" +
           std::to_string(type) + "}";
}

// Its type is 2, the same as the older package that yields tag 40, yet the animation test expects
// 44, so the module and node tree take precedence over the type.
const char* kCustomized =
    R"({"module":"TESQO_GECF","type":2,"nodeTree":[{"nodeId":1,"fragment":"f"}]})";

// The result is a bare pointer that keeps nothing alive, so callers hold the shared_ptr in a named
// variable for as long as they use it. A null option gives null.
template <class T>
T* As(const std::shared_ptr<Option>& option) {
    return option ? static_cast<T*>(option->RTTI_CastTo(T::RTTI_GetClsId())) : nullptr;
}

TEST(EffectInfo, BeautyReusesItsOptionInPlace) {
    VideoBeautifyInfo info(40);
    info.setActionId(3);
    // Results are keyed by action id, here 3. Each update gets its own result object, so an entry
    // in the second can only come from the second call.
    ActionUpdateResult first;
    auto option = info.updateOption(nullptr, 720, 1280, &first);
    ASSERT_NE(As<BeautyOption>(option), nullptr);
    EXPECT_EQ(option->tag, 28);
    EXPECT_EQ(As<BeautyOption>(option)->level, 40u);
    EXPECT_EQ(option->width, 720u);
    EXPECT_EQ(first.getOptions().at(3), option);

    // Level and size both change before the held option is passed back. The same pointer with
    // level 70 and height 640 shows that the option was rewritten rather than rebuilt.
    info.level = 70;
    ActionUpdateResult second;
    EXPECT_EQ(info.updateOption(option, 360, 640, &second), option);
    EXPECT_EQ(As<BeautyOption>(option)->level, 70u);
    EXPECT_EQ(option->height, 640u);
    EXPECT_EQ(second.getOptions().count(3), 1u);

    // An option of another tag is not reused.
    auto other = std::make_shared<ShaderFilterOption>();
    // The result pointer may be null: the call still returns an option and records nothing.
    EXPECT_NE(info.updateOption(other, 1, 1, nullptr), other);

    VideoBeautifyInfo copy(info);
    EXPECT_EQ(copy.getActionId(), 3u);
    EXPECT_TRUE(copy == info);
    EXPECT_FALSE(VideoBeautifyInfo(1) == info);
}

TEST(EffectInfo, ShaderFilterCopiesThePackageAndParsesOncePerFolder) {
    testkit::TempDir dir;
    Write(dir.File("config.json"), OlderPackage(0));
    EffectFilterInfo info(dir.path());
    info.setActionId(5);
    ActionUpdateResult result;
    auto option = info.updateOption(nullptr, 100, 50, &result);
    auto* filter = As<ShaderFilterOption>(option);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(option->tag, 9);
    EXPECT_EQ(filter->flag, 0);
    // The shader texts are the config's strings as they stand, while image names are joined to the
    // folder. None of these files exists here, so building the option does not depend on their
    // presence.
    EXPECT_EQ(filter->vertexText, "v.glsl");
    EXPECT_EQ(filter->fragmentText, "f.glsl");
    ASSERT_EQ(filter->lookupPaths.size(), 2u);
    EXPECT_EQ(filter->lookupPaths[0], dir.path() + "/a.png");
    EXPECT_EQ(filter->lookupPaths[1], dir.path() + "/b.png");
    EXPECT_EQ(result.getOptions().count(5), 1u);

    // Parsed once: a broken config.json under the same folder does not reach the info.
    auto package = info.parse();
    // A lone brace cannot parse, so getting the same package pointer back proves that the second
    // call did not take its answer from the disk.
    Write(dir.File("config.json"), "{");
    EXPECT_EQ(info.parse(), package);
    EXPECT_EQ(info.updateOption(option, 10, 10, nullptr), option);
    EXPECT_EQ(filter->fragmentText, "f.glsl");

    // A folder that does not parse: the held option keeps its texts and only takes the size.
    testkit::TempDir empty;
    // This folder has no config.json at all. It shares action id 5 and the held option with the
    // first info, so leftover texts from the good package are what the checks below look for.
    EffectFilterInfo broken(empty.path());
    broken.setActionId(5);
    ActionUpdateResult none;
    EXPECT_EQ(broken.updateOption(option, 30, 20, &none), option);
    EXPECT_EQ(option->width, 30u);
    EXPECT_EQ(filter->fragmentText, "f.glsl");
    // A failed parse records nothing in the result, even though the held option has just taken the
    // new width of 30. The same holds below when a new option is made.
    EXPECT_FALSE(none.isChanged());
    // Without a held option the new one has empty texts and is a different object.
    auto fresh = broken.updateOption(nullptr, 30, 20, &none);
    ASSERT_NE(As<ShaderFilterOption>(fresh), nullptr);
    EXPECT_TRUE(As<ShaderFilterOption>(fresh)->fragmentText.empty());
    EXPECT_FALSE(none.isChanged());

    // Equality follows the folder: an info built on the same path is equal without a setActionId
    // call and although config.json is broken by now.
    EXPECT_TRUE(EffectFilterInfo(dir.path()) == info);
    EXPECT_FALSE(EffectFilterInfo(empty.path()) == info);
}

// Types 1 to 5 have tags of their own. Type 9 gets 44, which customized packages get too, so the
// tag alone does not tell those two apart; the package pointer does, being set only for the
// customized one.
TEST(EffectInfo, AnimationFilterTagsByPackageKind) {
    struct Case {
        std::string config;
        int32_t tag;
    };
    const Case cases[] = {
        {OlderPackage(1), 41}, {OlderPackage(2), 40}, {OlderPackage(3), 45}, {OlderPackage(4), 42},
        {OlderPackage(5), 43}, {OlderPackage(9), 44}, {kCustomized, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // A new folder for each case keeps a package remembered for one folder from answering for
        // the next config.
        testkit::TempDir dir;
        Write(dir.File("config.json"), c.config);
        AnimationFilterInfo info(dir.path(),
                                 R"([{"name":"u_a","type":"VEC2F","value":[0.5,1.5],"nodeId":1}])");
        info.setActionId(8);
        ActionUpdateResult result;
        // The previous option already has the expected tag, so a tag mismatch cannot be the reason
        // it is replaced. This differs from the beauty and shader infos, which reuse a matching
        // option.
        auto previous = std::make_shared<AnimationFilterOption>(c.tag);
        auto option = info.updateOption(previous, 64, 32, &result);
        auto* animation = As<AnimationFilterOption>(option);
        ASSERT_NE(animation, nullptr);
        EXPECT_NE(option, previous);  // always a new option
        EXPECT_EQ(option->tag, c.tag);
        // With a 64 by 32 update, 64 shows that this field follows the width and not the height.
        EXPECT_EQ(option->reserved, 64u);
        EXPECT_EQ(option->width, 64u);
        EXPECT_EQ(result.getOptions().at(8), option);
        // One side is a std::string, so this compares the texts and not the pointers.
        const bool customized = c.config == kCustomized;
        EXPECT_EQ(animation->package != nullptr, customized);
        if (customized) {
            ASSERT_NE(animation->params, nullptr);
            EXPECT_EQ(animation->params->size(), 1u);
        } else {
            EXPECT_EQ(animation->params, nullptr);
        }
        // Only type 2 gets here. The two paths use fixed names, color.png and color2.png, and not
        // the a.png and b.png that the config lists.
        if (c.tag == 40) {
            auto* lut = As<LutGlitchOption>(option);
            ASSERT_NE(lut, nullptr);
            EXPECT_EQ(lut->lutPath, dir.path() + "/color.png");
            EXPECT_EQ(lut->noisePath, dir.path() + "/color2.png");
        }
        EXPECT_TRUE(info.isLinkable());
    }
}

TEST(EffectInfo, LinkedPackageMembersReachTheOptionAsTheFilesTheyLeadTo) {
    testkit::TempDir dir;
    Write(dir.File("config.json"), OlderPackage(2));
    Write(dir.File("pic.png"), "png");
    // Link targets are relative to the link's own folder. color.png leads to a.png and that to
    // pic.png, so the lut path has to be followed through two links.
    ASSERT_EQ(::symlink("pic.png", dir.File("a.png").c_str()), 0);
    ASSERT_EQ(::symlink("a.png", dir.File("color.png").c_str()), 0);
    // The expected path is made canonical because the temporary folder may itself lie below a
    // link, in which case a plain join would not match.
    const std::string pic = std::filesystem::canonical(dir.File("pic.png")).string();

    EffectFilterInfo shader(dir.path());
    const auto shader_option = shader.updateOption(nullptr, 1, 1, nullptr);
    auto* filter = As<ShaderFilterOption>(shader_option);
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->lookupPaths.size(), 2u);
    EXPECT_EQ(filter->lookupPaths[0], pic);
    EXPECT_EQ(filter->lookupPaths[1], dir.path() + "/b.png");  // missing: the renderer reports it

    AnimationFilterInfo animation(dir.path(), "");
    const auto animation_option = animation.updateOption(nullptr, 1, 1, nullptr);
    auto* lut = As<LutGlitchOption>(animation_option);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->lutPath, pic);
    EXPECT_EQ(lut->noisePath, dir.path() + "/color2.png");
}

TEST(EffectInfo, AnimationFilterOfNeitherKindIsNotLinked) {
    testkit::UmbLogCapture log;
    testkit::TempDir dir;
    AnimationFilterInfo info(dir.path(), "");
    info.setActionId(4);
    EXPECT_FALSE(info.isLinkable());
    ActionUpdateResult result;
    EXPECT_EQ(info.updateOption(nullptr, 1, 1, &result), nullptr);
    // Without a held option the update gives null; with one it hands the same option back. Neither
    // call records a change.
    auto held = std::make_shared<AnimationFilterOption>(44);
    EXPECT_EQ(info.updateOption(held, 1, 1, &result), held);
    EXPECT_FALSE(result.isChanged());
    // One message in total, although isLinkable and two updates all met the same unusable folder.
    EXPECT_EQ(log.Count("AnimationFilterInfo", "not linked"), 1u);
}

TEST(EffectInfo, AnimationFilterEqualityAndOverrides) {
    testkit::TempDir dir;
    Write(dir.File("config.json"), kCustomized);
    AnimationFilterInfo a(dir.path(), "");
    AnimationFilterInfo b(dir.path(), R"([{"name":"u","type":"INT","value":[4],"nodeId":1}])");
    // Both infos name the same folder, so only the override text can make them differ.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == AnimationFilterInfo(dir.path(), ""));
    const std::shared_ptr<Option> first = a.updateOption(nullptr, 1, 1, nullptr);
    auto option = As<AnimationFilterOption>(first);
    ASSERT_NE(option, nullptr);
    ASSERT_NE(option->params, nullptr);
    // A customized package without overrides has an empty parameter set, not a null one; null is
    // what the older packages give.
    EXPECT_TRUE(option->params->empty());
    const std::shared_ptr<Option> overridden = b.updateOption(nullptr, 1, 1, nullptr);
    auto second = As<AnimationFilterOption>(overridden);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->params->size(), 1u);
}

TEST(EffectInfo, CustomRenderCallbacksAndEquality) {
    CustomRenderInfo empty;
    EXPECT_TRUE(empty == CustomRenderInfo());
    auto option = empty.updateOption(nullptr, 8, 8, nullptr);
    auto* custom = As<CustomRenderOption>(option);
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->textureCallback(17, 8, 8, 99), 17u);  // passes through

    CustomRenderInfo info;
    info.setActionId(2);
    uint32_t seen[3] = {};
    // The info's callback takes three arguments and the option's takes four, so the last one, 1234
    // below, is not handed on. The lambda writes to seen by reference, which must outlive every
    // call.
    info.textureCallback = [&seen](uint32_t t, uint32_t w, uint32_t h) {
        seen[0] = t;
        seen[1] = w;
        seen[2] = h;
        return 42u;
    };
    // An info with a callback is not even equal to itself, since callables offer no comparison of
    // their targets.
    EXPECT_FALSE(info == info);
    EXPECT_FALSE(info == empty);
    ActionUpdateResult result;
    // The option is reused, so custom still points at it and must now run the new callback: 5 goes
    // in and 42 comes out, where the empty info's callback returned its input.
    EXPECT_EQ(info.updateOption(option, 16, 9, &result), option);
    EXPECT_EQ(custom->textureCallback(5, 16, 9, 1234), 42u);
    EXPECT_EQ(seen[0], 5u);
    EXPECT_EQ(seen[1], 16u);
    EXPECT_EQ(seen[2], 9u);
    EXPECT_EQ(result.getOptions().count(2), 1u);
}

}  // namespace
}  // namespace zerivo::nerbo
