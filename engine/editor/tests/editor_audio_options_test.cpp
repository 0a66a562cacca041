// The editor service's audio option list as voice effects and fades arrive through the tasks:
// effect types map onto option types, a repeated value changes nothing, removals match stream
// and type, fades clamp to their clip.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/model/Pip.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

struct Expected {
    uint32_t id, type;
    float value;
};

class EditorAudioOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    }
    void TearDown() override {
        service_->RunTask("Release");
        service_->CommonUninit();
        core_->UnInit();
    }

    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
};

TEST_F(EditorAudioOptionsTest, EffectsMapRepeatAndRemove) {
    struct Step {
        const char* what;
        const char* task;
        AudioEffectArgs args;
        std::vector<Expected> list;  // the whole list after the step
    };
    const Step steps[] = {
        {"reverb created", "AudioEffect", {3, 3, 0.5f}, {{3, 9, 0.5f}}},
        {"same value: nothing", "AudioEffect", {3, 3, 0.5f}, {{3, 9, 0.5f}}},
        {"new value changes it", "AudioEffect", {3, 3, 0.6f}, {{3, 9, 0.6f}}},
        {"type 1 on stream 4", "AudioEffect", {4, 1, 1.0f}, {{3, 9, 0.6f}, {4, 18, 1.0f}}},
        {"type 10 shares type 18", "AudioEffect", {4, 10, 2.0f}, {{3, 9, 0.6f}, {4, 18, 2.0f}}},
        {"unknown type 99: never applied",
         "AudioEffect",
         {5, 99, 1.0f},
         {{3, 9, 0.6f}, {4, 18, 2.0f}, {5, 0xFFFFFFFFu, 1.0f}}},
        {"remove type 0: no such option on stream 3",
         "RemoveAudioEffect",
         {3, 0, 0},
         {{3, 9, 0.6f}, {4, 18, 2.0f}, {5, 0xFFFFFFFFu, 1.0f}}},
        {"remove type 0 on stream 5: the unknown one",
         "RemoveAudioEffect",
         {5, 0, 0},
         {{3, 9, 0.6f}, {4, 18, 2.0f}}},
        {"remove type 12 (19): none on stream 4",
         "RemoveAudioEffect",
         {4, 12, 0},
         {{3, 9, 0.6f}, {4, 18, 2.0f}}},
        {"remove reverb", "RemoveAudioEffect", {3, 3, 0}, {{4, 18, 2.0f}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(service_->RunTask(step.task, step.args), 0);
        const auto options = service_->AudioOptions();
        ASSERT_EQ(options.size(), step.list.size());
        for (size_t i = 0; i < options.size(); ++i) {
            EXPECT_EQ(options[i].mId, step.list[i].id);
            EXPECT_EQ(options[i].mType, step.list[i].type);
            EXPECT_FLOAT_EQ(options[i].mParam, step.list[i].value);
            EXPECT_EQ(options[i].mStartTime, 0);
            EXPECT_EQ(options[i].mEndTime, -1);
        }
    }
}

TEST_F(EditorAudioOptionsTest, FadesCarryTheirLengthAndGoAtZero) {
    // A fade-in covers the timeline and carries its length; a second one of the stream replaces
    // the record; 0 ms removes the fades of that direction only.
    ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{7, 1500, 0, true}), 0);
    ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{7, 800, 2, true}), 0);
    ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{7, 300, 1, false}), 0);
    auto options = service_->AudioOptions();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].mType, 22u);
    EXPECT_EQ(options[0].mEndTime, -1);
    ASSERT_TRUE(options[0].record);
    EXPECT_EQ(options[0].record->durationMs, 800);
    EXPECT_EQ(options[0].record->shape, 2u);
    EXPECT_EQ(options[1].mType, 23u);
    ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{7, 0, 0, true}), 0);
    options = service_->AudioOptions();
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].mType, 23u);
    // Wrong argument records are refused.
    EXPECT_EQ(service_->RunTask("updateFadeInFadeOut", int32_t(5)), kEditorBadArgument);
    EXPECT_EQ(service_->RunTask("AudioEffect", FadeArgs{}), kEditorBadArgument);
}

TEST_F(EditorAudioOptionsTest, PipBringsItsOptionsAndTakesThemAway) {
    ASSERT_EQ(service_->RunTask("AudioEffect", AudioEffectArgs{9, 3, 0.5f}), 0);  // another stream
    auto pip = std::make_shared<Pip>();
    pip->setFilePath("/nonexistent/pip.mp4");  // opened only at prepare
    pip->setClipStartTime(0);
    pip->setClipEndTime(3'000'000);
    pip->setTimeLineStartTime(1'000'000);
    pip->setVideoWidth(320);
    pip->setVideoHeight(180);
    pip->setMixWeight(0.3f);
    pip->setDenoiseWeight(0.5f);
    pip->setAudioEffect(2, 0.7f);
    pip->setAudioFadeOut(1, 1'000'000);
    const int32_t id = service_->RunTask("AddPip", pip);
    ASSERT_EQ(id, 1);  // stream ids are shared with the main clips: none was added
    const uint32_t s = uint32_t(id);
    // Volume in tenths, noise suppression, the effect (type 2 is option 19) and a fade-out over
    // the last second of the clip's [1, 4) s.
    const auto options = service_->AudioOptions();
    ASSERT_EQ(options.size(), 5u);
    EXPECT_EQ(options[1].mType, 2u);
    EXPECT_FLOAT_EQ(options[1].mParam, 3.0f);
    EXPECT_EQ(options[2].mType, 13u);
    EXPECT_FLOAT_EQ(options[2].mParam, 0.5f);
    EXPECT_EQ(options[3].mType, 19u);
    EXPECT_EQ(options[4].mType, 23u);
    EXPECT_EQ(options[4].mStartTime, 3'000'000);
    for (size_t i = 1; i < options.size(); ++i) EXPECT_EQ(options[i].mId, s);

    // Removal takes every option of the stream and only those.
    EXPECT_EQ(service_->RunTask("RemovePip", id), 0);
    EXPECT_TRUE(service_->PipStreams().empty());
    ASSERT_EQ(service_->AudioOptions().size(), 1u);
    EXPECT_EQ(service_->AudioOptions()[0].mId, 9u);
    EXPECT_EQ(service_->RunTask("RemovePip", id), kEditorUnknownStream);
}

// An added clip brings copies of the recorded voice effects and fades into the list; a change
// or removal then reaches every copy (a stale copy later in the list would win at the plugin),
// and what was removed is not copied back.
TEST_F(EditorAudioOptionsTest, AddedClipsCopyTheRecordedOptions) {
    const auto add = [&](int32_t expectedId) {
        AddVideoArgs clip{"/nonexistent/clip.mp4", 0, 2'000'000, {}, 640, 360};
        ASSERT_EQ(service_->RunTask("AddVideo", clip), expectedId);
    };
    // (stream, type, value or fade duration) of the whole list.
    const auto list = [&] {
        std::vector<Expected> out;
        for (const auto& o : service_->AudioOptions()) {
            out.push_back({o.mId, o.mType, o.record ? float(o.record->durationMs) : o.mParam});
        }
        return out;
    };
    const auto expect = [&](const std::vector<Expected>& want) {
        const auto got = list();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, want[i].id) << i;
            EXPECT_EQ(got[i].type, want[i].type) << i;
            EXPECT_FLOAT_EQ(got[i].value, want[i].value) << i;
        }
    };
    add(1);
    expect({});
    ASSERT_EQ(service_->RunTask("AudioEffect", AudioEffectArgs{1, 3, 0.5f}), 0);
    ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{1, 800, 1, false}), 0);
    // The stream's record is its newest option, the fade.
    add(2);
    {
        SCOPED_TRACE("copy of stream 1's fade");
        expect({{1, 9, 0.5f}, {1, 23, 800}, {1, 23, 800}});
    }
    {
        SCOPED_TRACE("a new length reaches both fades");
        ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{1, 400, 1, false}), 0);
        expect({{1, 9, 0.5f}, {1, 23, 400}, {1, 23, 400}});
    }
    {
        SCOPED_TRACE("the next clip copies the new length");
        add(3);
        expect({{1, 9, 0.5f}, {1, 23, 400}, {1, 23, 400}, {1, 23, 400}});
    }
    {
        SCOPED_TRACE("a fade of 0 takes every copy, and no clip brings it back");
        ASSERT_EQ(service_->RunTask("updateFadeInFadeOut", FadeArgs{1, 0, 1, false}), 0);
        add(4);
        expect({{1, 9, 0.5f}});
    }
    ASSERT_EQ(service_->RunTask("AudioEffect", AudioEffectArgs{2, 4, 0.3f}), 0);
    add(5);
    {
        SCOPED_TRACE("copy of stream 2's effect");
        expect({{1, 9, 0.5f}, {2, 10, 0.3f}, {2, 10, 0.3f}});
    }
    {
        SCOPED_TRACE("a new value reaches both, and the next copy has it");
        ASSERT_EQ(service_->RunTask("AudioEffect", AudioEffectArgs{2, 4, 0.9f}), 0);
        add(6);
        expect({{1, 9, 0.5f}, {2, 10, 0.9f}, {2, 10, 0.9f}, {2, 10, 0.9f}});
    }
    {
        SCOPED_TRACE("removal takes every copy");
        ASSERT_EQ(service_->RunTask("RemoveAudioEffect", AudioEffectArgs{2, 4, 0}), 0);
        add(7);
        expect({{1, 9, 0.5f}});
    }
}

}  // namespace
}  // namespace editor_test
