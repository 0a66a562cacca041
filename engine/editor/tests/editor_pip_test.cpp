// Picture-in-picture updates through the "UpdatePip" task: the clip's stream, its volume, noise
// suppression, voice effect and fades follow what the clip marks as changed; unknown or broken
// clips change nothing.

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

class EditorPipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
        pip_ = std::make_shared<Pip>();
        pip_->setFilePath("/nonexistent/pip.mp4");  // opened only at prepare
        pip_->setClipStartTime(0);
        pip_->setClipEndTime(3'000'000);
        pip_->setTimeLineStartTime(1'000'000);
        pip_->setVideoWidth(320);
        pip_->setVideoHeight(180);
        pip_->setMixWeight(0.3f);
        pip_->setAudioEffect(2, 0.7f);
        pip_->setAudioFadeOut(1, 1'000'000);
        ASSERT_EQ(service_->RunTask("AddPip", pip_), 1);
    }
    void TearDown() override {
        service_->RunTask("Release");
        service_->CommonUninit();
        core_->UnInit();
    }

    // (type, value) of the clip's options in list order; fades give their start time.
    std::vector<std::pair<uint32_t, double>> Options() {
        std::vector<std::pair<uint32_t, double>> list;
        for (const auto& o : service_->AudioOptions()) {
            if (o.mId != 1) continue;
            list.emplace_back(
                o.mType, o.mType == 22 || o.mType == 23 ? double(o.mStartTime) : double(o.mParam));
        }
        return list;
    }

    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    std::shared_ptr<Pip> pip_;
};

TEST_F(EditorPipTest, UnknownOrBrokenClipsChangeNothing) {
    const auto before = Options();
    auto stranger = std::make_shared<Pip>(*pip_);
    stranger->setMediaId(7);
    stranger->setMixWeight(1.0f);
    EXPECT_EQ(service_->RunTask("UpdatePip", stranger), kEditorUnknownStream);
    EXPECT_EQ(service_->RunTask("UpdatePip", std::shared_ptr<Pip>()), kEditorBadArgument);
    auto broken = std::make_shared<Pip>(*pip_);
    broken->setClipEndTime(0);  // ends before it starts
    broken->setMixWeight(1.0f);
    EXPECT_EQ(service_->RunTask("UpdatePip", broken), kEditorBadArgument);
    EXPECT_EQ(Options(), before);
    ASSERT_EQ(service_->PipStreams().size(), 1u);
    EXPECT_EQ(service_->PipStreams()[0].mEndTime, 4'000'000);
}

TEST_F(EditorPipTest, StreamMovesAndTakesItsFadeOut) {
    pip_->setClipStartTime(1'000'000);
    pip_->setClipEndTime(2'500'000);
    pip_->setTimeLineStartTime(2'000'000);
    ASSERT_EQ(service_->RunTask("UpdatePip", pip_), 0);
    ASSERT_EQ(service_->PipStreams().size(), 1u);
    const FileStreamTrack track = service_->PipStreams()[0];  // PipStreams() answers a copy
    EXPECT_EQ(track.mStartTime, 2'000'000);
    EXPECT_EQ(track.mEndTime, 3'500'000);
    EXPECT_EQ(track.mStreamAbsStartPts, 1'000'000);
    EXPECT_EQ(track.mStreamAbsEndPts, 2'500'000);
    EXPECT_EQ(pip_->getTimeLineEndTime(), 3'500'000);
    EXPECT_EQ(pip_->getModifyMask(), 0u);
    // The 1 s fade-out ends with the clip at 3.5 s instead of 4 s.
    const auto options = Options();
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(options.back(), std::make_pair(23u, 2'500'000.0));
}

TEST_F(EditorPipTest, AudioFollowsTheClip) {
    struct Step {
        const char* what;
        float weight;
        float denoise;
        int32_t effect;
        float effectValue;
        std::vector<std::pair<uint32_t, double>> options;  // volume, noise, effect, fade-out
    };
    // Effect types 2 and 12 set option 19, 3 sets 9, 1 and 10 set 18; 0 is none.
    const Step steps[] = {
        {"as added", 0.3f, 0.0f, 2, 0.7f, {{2, 3}, {13, 0}, {19, 0.7f}, {23, 3'000'000}}},
        {"louder, denoised",
         0.5f,
         0.8f,
         2,
         0.7f,
         {{2, 5}, {13, 0.8f}, {19, 0.7f}, {23, 3'000'000}}},
        {"another effect replaces it",
         0.5f,
         0.8f,
         3,
         0.4f,
         {{2, 5}, {13, 0.8f}, {23, 3'000'000}, {9, 0.4f}}},
        {"no effect", 0.5f, 0.8f, 0, 0.0f, {{2, 5}, {13, 0.8f}, {23, 3'000'000}}},
        {"type 1", 0.5f, 0.8f, 1, 0.4f, {{2, 5}, {13, 0.8f}, {23, 3'000'000}, {18, 0.4f}}},
        // Same option type: the new value stays instead of the old effect's removal taking it.
        {"type 10 over type 1",
         0.5f,
         0.8f,
         10,
         0.9f,
         {{2, 5}, {13, 0.8f}, {23, 3'000'000}, {18, 0.9f}}},
        {"type 12 (19)", 0.5f, 0.8f, 12, 0.2f, {{2, 5}, {13, 0.8f}, {23, 3'000'000}, {19, 0.2f}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        pip_->setMixWeight(step.weight);
        pip_->setDenoiseWeight(step.denoise);
        pip_->setAudioEffect(step.effect, step.effectValue);
        ASSERT_EQ(service_->RunTask("UpdatePip", pip_), 0);
        const auto options = Options();
        ASSERT_EQ(options.size(), step.options.size());
        for (size_t i = 0; i < options.size(); ++i) {
            EXPECT_EQ(options[i].first, step.options[i].first) << i;
            EXPECT_FLOAT_EQ(float(options[i].second), float(step.options[i].second)) << i;
        }
    }
    // A fade-out of 0 takes the fade away; a fade-in comes with its length.
    pip_->setAudioFadeOut(1, 0);
    pip_->setAudioFadeIn(0, 500'000);
    ASSERT_EQ(service_->RunTask("UpdatePip", pip_), 0);
    const auto options = service_->AudioOptions();
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[3].mType, 22u);
    ASSERT_TRUE(options[3].record);
    EXPECT_EQ(options[3].record->durationMs, 500);
}

}  // namespace
}  // namespace editor_test
