// Filter tasks of the editor service on a two-clip edit (B overlaps A by 1 s): shader filters by
// slot, look-up tables, colour adjustments, blurred backgrounds, animation filters and effect
// resets, checked in the service's state and, after a prepare, in the layout it rebuilt.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/layout/OptionCast.h"
#include "renderer/options/AugmentationOption.h"
#include "renderer/options/LutGlitchOption.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

class EditorFilterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=160x90:r=25:d=4 -f lavfi -i sine=f=440:d=4 -c:v libx264 "
            "-preset ultrafast -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("a.mp4"))));
        // Shader packages of types 1 to 5, a package that names a file outside its folder and
        // one that is not JSON.
        for (int type = 1; type <= 5; ++type) {
            Package("type" + std::to_string(type),
                    R"({"vertex":"","fragment":"f)" + std::to_string(type) +
                        R"(","images":["a.png","","b.png"],"type":)" + std::to_string(type) + "}");
        }
        Package("hostile", R"({"fragment":"f","images":["../../etc/passwd"],"type":1})");
        Package("garbage", "\x01\x02{{{not json");
        ASSERT_TRUE(testkit::WriteFileBytes(dir_->File("lut.png"), std::vector<uint8_t>(16, 1)));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static void Package(const std::string& name, const std::string& json) {
        ASSERT_EQ(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(dir_->File(name))).status,
                  0);
        ASSERT_TRUE(testkit::WriteFileBytes(dir_->File(name + "/config.json"),
                                            std::vector<uint8_t>(json.begin(), json.end())));
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
        AddVideoArgs a{dir_->File("a.mp4"), 0, 3'000'000, {}, 160, 90};
        AddVideoArgs b{dir_->File("a.mp4"), 0, 3'000'000, {}, 160, 90};
        b.transition.type = 4;
        b.transition.overlapDuration = 1'000'000;
        ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
        ASSERT_EQ(service_->RunTask("AddVideo", b), 2);
    }
    void TearDown() override { StopEditorService(*service_, *core_); }
    // Export graph prepared: the layout is rebuilt from the streams and this area's state.
    void Prepare() {
        EncodeParams params{25.0, 25, 1'000'000, 23, 640, 360, 48000, 1, 1, 3};
        ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, dir_->File("out.mp4")));
    }
    const EditorFilterState& State() { return service_->FilterState(); }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
};
std::unique_ptr<testkit::TempDir> EditorFilterTest::dir_;

TEST_F(EditorFilterTest, ApplyFilterBySlot) {
    struct Case {
        const char* name;
        std::string folder;
        int32_t slot;
        int64_t start, duration;
        int32_t result;
        size_t slots;  // filters held afterwards
    };
    const int64_t nan = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {"missing folder", dir_->File("none"), 1, 0, 1'000'000, kEditorPathMissing, 0},
        {"outside its folder", dir_->File("hostile"), 1, 0, 1'000'000, kEditorPackageUnreadable, 0},
        {"not JSON", dir_->File("garbage"), 1, 0, 1'000'000, kEditorPackageUnreadable, 0},
        {"span overflows", dir_->File("type1"), 1, 1, nan, kEditorBadArgument, 0},
        {"empty path on an empty slot", "", 3, 0, 0, 0, 0},
        {"slot 1", dir_->File("type1"), 1, 0, 2'000'000, 0, 1},
        {"slot 1 again, another package", dir_->File("type2"), 1, 0, 2'000'000, 0, 1},
        {"slot 2", dir_->File("type3"), 2, 0, 2'000'000, 0, 2},
        {"slot 2 removed", "", 2, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyFilterArgs args{c.folder, c.start, c.duration, c.slot};
        EXPECT_EQ(service_->RunTask("ApplyFilter", args), c.result);
        EXPECT_EQ(State().filters.size(), c.slots);
    }
    // The second package replaced the first on slot 1; the empty image name is left out.
    const auto& option = State().filters.at(1);
    EXPECT_EQ(option->fragmentText, "f2");
    EXPECT_EQ(option->lookupPaths,
              (std::vector<std::string>{dir_->File("type2/a.png"), dir_->File("type2/b.png")}));
    Prepare();
    EXPECT_EQ(service_->State(), 2u);
    // After the rebuild the layout holds the slot's filter: the render scene exists.
    EXPECT_NE(service_->Layout().Request(), nullptr);
}

TEST_F(EditorFilterTest, LookUpTableIntensityAndRemoval) {
    struct Case {
        const char* name;
        std::string path;
        float intensity;
        int32_t result;
        bool present;
        float kept;
    };
    const Case cases[] = {
        {"missing file", dir_->File("none.png"), 1.0f, kEditorPathMissing, false, 0},
        {"not a number", dir_->File("lut.png"), std::nanf(""), kEditorBadArgument, false, 0},
        {"above 1", dir_->File("lut.png"), 1.7f, 0, true, 1.0f},
        {"below 0", dir_->File("lut.png"), -0.3f, 0, true, 0.0f},
        {"half", dir_->File("lut.png"), 0.5f, 0, true, 0.5f},
        {"0 removes", dir_->File("lut.png"), 0.0f, 0, false, 0},
        {"again", dir_->File("lut.png"), 0.25f, 0, true, 0.25f},
        {"empty path removes", "", 1.0f, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stream 2 is on the main track: its table lies on the main composition.
        LutFilterArgs args{2, c.path, c.intensity, 0, 1'000'000};
        EXPECT_EQ(service_->RunTask("SetFilter", args), c.result);
        const auto found = State().luts.find(NerboEditorLayout::kMainTarget);
        ASSERT_EQ(found != State().luts.end(), c.present);
        if (c.present) {
            EXPECT_EQ(found->second->intensity, c.kept);
        }
    }
}

TEST_F(EditorFilterTest, BlurWindowsAndIds) {
    struct Case {
        const char* name;
        BlurBackgroundArgs args;
        int32_t result;
        int64_t start, duration;
    };
    // B's clip starts at 2 s on the timeline (3 s of A less the 1 s overlap).
    const Case cases[] = {
        {"first blur of B", {500'000, 1'000'000, 2, 8.0f}, 0, 2'500'000, 1'000'000},
        {"second blur of B", {0, 3'000'000, 2, 4.0f}, 1, 2'000'000, 3'000'000},
        {"first blur of A", {0, 500'000, 1, 4.0f}, 0, 0, 500'000},
        {"not a main stream", {0, 500'000, 9, 4.0f}, kEditorUnknownStream, 0, 0},
        {"radius not a number", {0, 500'000, 1, std::nanf("")}, kEditorBadArgument, 0, 0},
        {"negative start", {-1, 500'000, 1, 4.0f}, kEditorBadArgument, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service_->RunTask("ApplyBlurBackgroundDisplay", c.args), c.result);
        if (c.result < 0) continue;
        const auto& blur = State().blurs.at(c.args.streamId).back();
        EXPECT_EQ(blur.id, c.result);
        EXPECT_EQ(blur.option->start, c.start);
        EXPECT_EQ(blur.option->duration, c.duration);
    }
    EXPECT_EQ(service_->RunTask("DeleteBlurBackgroundDisplay", DeleteBlurArgs{0, 2}), 0);
    ASSERT_EQ(State().blurs.at(2).size(), 1u);
    EXPECT_EQ(State().blurs.at(2).front().id, 1);
    // Unknown ids change nothing.
    EXPECT_EQ(service_->RunTask("DeleteBlurBackgroundDisplay", DeleteBlurArgs{7, 2}), 0);
    EXPECT_EQ(State().blurs.at(2).size(), 1u);
    Prepare();
    // Laid out again after the rebuild: B's group carries the blur.
    EXPECT_GE(State().blurs.at(2).front().layoutIndex, 0);
}

TEST_F(EditorFilterTest, AnimationFilterTagsByPackageType) {
    struct Case {
        std::string folder;
        int32_t tag;  // or the failure code
    };
    const Case cases[] = {
        {dir_->File("type1"), 41},
        {dir_->File("type2"), 40},
        {dir_->File("type3"), 45},
        {dir_->File("type4"), 42},
        {dir_->File("type5"), 43},
        {dir_->File("none"), kEditorPathMissing},
        {dir_->File("hostile"), kEditorPackageUnreadable},
    };
    std::vector<int32_t> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        AnimationFilterArgs args{c.folder, 0, 0, 1'000'000, ""};
        const int32_t id = service_->RunTask("ApplyAnimationFilter", args);
        if (c.tag < 0) {
            EXPECT_EQ(id, c.tag);
            continue;
        }
        ASSERT_GT(id, 0);
        ASSERT_EQ(State().animationFilters.count(id), 1u);
        EXPECT_EQ(State().animationFilters.at(id).option->tag, c.tag);
        ids.push_back(id);
        // Type 2 takes the two colour pictures of its folder, through updates too.
        auto* lut = OptionAs<LutGlitchOption>(State().animationFilters.at(id).option);
        ASSERT_EQ(lut != nullptr, c.tag == 40);
        if (lut) {
            EXPECT_EQ(lut->lutPath, c.folder + "/color.png");
            EXPECT_EQ(lut->noisePath, c.folder + "/color2.png");
            ASSERT_EQ(
                service_->RunTask("UpdateAnimationFilter", AnimationFilterArgs{"", id, 10, 20, ""}),
                0);
            lut = OptionAs<LutGlitchOption>(State().animationFilters.at(id).option);
            ASSERT_NE(lut, nullptr);
            EXPECT_EQ(lut->noisePath, c.folder + "/color2.png");
        }
    }
    // An unknown id answers 0 and changes nothing; a known one takes the new span.
    EXPECT_EQ(service_->RunTask("UpdateAnimationFilter", AnimationFilterArgs{"", 999999, 5, 5, ""}),
              0);
    EXPECT_EQ(State().animationFilters.count(999999), 0u);
    EXPECT_EQ(
        service_->RunTask("UpdateAnimationFilter", AnimationFilterArgs{"", ids[0], 100, 200, ""}),
        0);
    EXPECT_EQ(State().animationFilters.at(ids[0]).option->start, 100);
    EXPECT_EQ(service_->RunTask("DeleteAnimationFilter", ids[1]), 0);
    EXPECT_EQ(State().animationFilters.size(), 4u);
    // The ids stay after the rebuild, each laid out under a fresh action of the effect group.
    Prepare();
    ASSERT_NE(service_->Layout().animationFilterGroup(), nullptr);
    EXPECT_EQ(service_->Layout().animationFilterGroup()->getInnerActions().size(), 4u);
    for (const auto& [id, entry] : State().animationFilters) EXPECT_NE(entry.actionId, 0u);
    EXPECT_EQ(State().animationFilters.count(ids[0]), 1u);
}

TEST_F(EditorFilterTest, ColourAdjustmentsAndResets) {
    const char* tasks[] = {"Brightness", "Contrast", "Saturation", "Sharpness", "Vignette"};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(tasks[i]);
        EXPECT_EQ(service_->RunTask(tasks[i], ColourAdjustArgs{0.1f * float(i + 1), 1}), 0);
        EXPECT_EQ(service_->RunTask(tasks[i], ColourAdjustArgs{std::nanf(""), 1}),
                  kEditorBadArgument);
        EXPECT_FLOAT_EQ(*State().adjustments.at(1)[i], 0.1f * float(i + 1));
    }
    Prepare();
    // Laid out again on A's colour adjustment after the rebuild.
    bool found = false;
    for (Action* action : service_->Layout().ActionsInCreationOrder()) {
        auto* option = OptionAs<AugmentationOption>(action->getOption());
        if (!option || option->streamId != 1) continue;
        found = true;
        EXPECT_FLOAT_EQ(option->brightness, 0.1f);
        EXPECT_FLOAT_EQ(option->vignette, 0.5f);
    }
    EXPECT_TRUE(found);
    // Resets: unknown kinds and the running display modes change nothing.
    for (int32_t kind : {7, -1, 2, 3}) EXPECT_EQ(service_->RunTask("ResetEffect", kind), 0) << kind;
    EXPECT_EQ(service_->RunTask("ApplyRunningDisplayMode", int32_t(0)), 0);
    EXPECT_EQ(service_->RunTask("DeleteRunningDisplayMode", int32_t(0)), 0);
    EXPECT_EQ(service_->RunTask("ApplyFilter", int32_t(0)), kEditorBadArgument);
}

TEST_F(EditorFilterTest, WindowsFollowTheTimeEffectInForce) {
    // The inversion takes a single clip: a fresh service with A alone (3 s).
    TearDown();
    core_ = std::make_shared<zerivo::MicroCoreHandler>();
    service_ = std::make_shared<EditorService>(core_.get(), 13);
    ASSERT_EQ(service_->CommonInit(), 0);
    EditorInitParams params;
    params.width = 640;
    params.height = 360;
    ASSERT_EQ(service_->RunTask("Init", params), 0);
    ASSERT_EQ(
        service_->RunTask("AddVideo", AddVideoArgs{dir_->File("a.mp4"), 0, 3'000'000, {}, 160, 90}),
        1);
    ASSERT_EQ(service_->RunTask("Invert"), 0);
    // [0.5 s, 1.5 s) of the clip lies at [1.5 s, 2.5 s) inverted, its ends in order.
    ASSERT_EQ(service_->RunTask("ApplyBlurBackgroundDisplay",
                                BlurBackgroundArgs{500'000, 1'000'000, 1, 8.0f}),
              0);
    const auto& blur = *State().blurs.at(1).front().option;
    EXPECT_EQ(blur.start, 1'500'000);
    EXPECT_EQ(blur.duration, 1'000'000);
    // An animation filter applied under the inversion, then the effect reset: back to its span.
    const int32_t id = service_->RunTask(
        "ApplyAnimationFilter", AnimationFilterArgs{dir_->File("type1"), 0, 0, 1'000'000, ""});
    ASSERT_GT(id, 0);
    EXPECT_EQ(State().animationFilters.at(id).option->start, 2'000'000);
    EXPECT_EQ(State().animationFilters.at(id).option->duration, 1'000'000);
    ASSERT_EQ(service_->RunTask("ResetEffect", kResetTimeEffects), 0);
    EXPECT_EQ(State().animationFilters.at(id).option->start, 0);
    EXPECT_EQ(State().animationFilters.at(id).option->duration, 1'000'000);
}

// Only a filter applied while the inversion is in force carries the reverse byte; an update keeps
// it, and so does the reset of the effects, which brings every filter back to its own span. The
// layout's options carry the same byte.
TEST_F(EditorFilterTest, FiltersAppliedUnderTheInversionAreMarkedReversed) {
    TearDown();
    core_ = std::make_shared<zerivo::MicroCoreHandler>();
    ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    ASSERT_EQ(
        service_->RunTask("AddVideo", AddVideoArgs{dir_->File("a.mp4"), 0, 3'000'000, {}, 160, 90}),
        1);
    const auto apply = [&](int64_t start) {
        return service_->RunTask("ApplyAnimationFilter",
                                 AnimationFilterArgs{dir_->File("type4"), 0, start, 500'000, ""});
    };
    const int32_t before = apply(0);
    ASSERT_GT(before, 0);
    ASSERT_EQ(service_->RunTask("Invert"), 0);
    const int32_t under = apply(500'000);
    ASSERT_GT(under, 0);
    ASSERT_EQ(service_->RunTask("UpdateAnimationFilter",
                                AnimationFilterArgs{"", under, 1'000'000, 500'000, ""}),
              0);
    Prepare();
    struct Expect {
        int32_t id;
        uint8_t reverse;
        int64_t start;
    };
    // Mirrored over 3 s: [0, 0.5 s) to [2.5 s, 3 s), [1 s, 1.5 s) to [1.5 s, 2 s).
    for (const Expect& e : {Expect{before, 0, 2'500'000}, Expect{under, 1, 1'500'000}}) {
        SCOPED_TRACE(e.id);
        const auto& entry = State().animationFilters.at(e.id);
        EXPECT_EQ(entry.option->reverse, e.reverse);
        EXPECT_EQ(entry.option->start, e.start);
        const auto laid = service_->Layout().GetActionOption(entry.actionId);
        ASSERT_NE(laid, nullptr);
        EXPECT_EQ(laid->reverse, e.reverse);
    }
    ASSERT_EQ(service_->RunTask("ResetEffect", kResetTimeEffects), 0);
    const int32_t after = apply(0);
    ASSERT_GT(after, 0);
    for (const Expect& e :
         {Expect{before, 0, 0}, Expect{under, 1, 1'000'000}, Expect{after, 0, 0}}) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(State().animationFilters.at(e.id).option->reverse, e.reverse);
        EXPECT_EQ(State().animationFilters.at(e.id).option->start, e.start);
        EXPECT_EQ(State().animationFilters.at(e.id).option->duration, 500'000);
    }
}

}  // namespace
}  // namespace editor_test
