// The preview's speaker is muted while the preview pauses and gets its sound back when it plays
// again, through the audio render plugin's mute request, read at the virtual output unit's volume.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/audio/AudioRenderPlugin.h"
#include "engine/audio/AudioUnitRender.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "platform/gl/OffscreenView.h"
#include "testing/TestKit.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

class EditorPreviewMuteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i testsrc2=s=320x180:r=30:d=10 -f lavfi -i sine=f=440:d=10 -c:v libx264 "
            "-preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
            testkit::ShellQuote(dir_->File("a.mp4"))));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        log_.Attach(*core_);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 320, 180, service_));
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    // The output unit's volume, or -1 while the speaker has no unit.
    float UnitVolume() {
        auto* speaker = static_cast<AudioUnitRender*>(service_->PreviewAudioRender()->speaker());
        if (!speaker || !speaker->unit()) return -1.0f;
        return speaker->unit()->volume();
    }
    bool VolumeBecomes(float volume) {
        return testkit::WaitUntil([&] { return UnitVolume() == volume; }, std::chrono::seconds(10));
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    std::shared_ptr<platform::OffscreenView> view_ =
        std::make_shared<platform::OffscreenView>(320, 180);
    EditorEventLog log_;
};
std::unique_ptr<testkit::TempDir> EditorPreviewMuteTest::dir_;

TEST_F(EditorPreviewMuteTest, PauseMutesTheSpeakerAndPlayGivesItsSoundBack) {
    AddVideoArgs a{dir_->File("a.mp4"), 0, 10'000'000, {}, 320, 180};
    ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
    ASSERT_EQ(service_->RunTask("SetDisplay", view_), 0);
    ASSERT_EQ(service_->RunTask("SetMode", int32_t(1)), 0);
    ASSERT_EQ(service_->RunTask("Prepare"), 0);
    ASSERT_EQ(UnitVolume(), 1.0f);

    // A pause refused while not playing mutes nothing.
    EXPECT_EQ(service_->RunTask("Pause"), kEditorWrongState);
    EXPECT_EQ(UnitVolume(), 1.0f);

    // Two rounds: each pause mutes, each play after it unmutes.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(service_->RunTask("Play"), 0);
        ASSERT_TRUE(VolumeBecomes(1.0f));
        ASSERT_EQ(service_->RunTask("Pause"), 0);
        EXPECT_TRUE(VolumeBecomes(0.0f)) << "volume " << UnitVolume();
    }
    ASSERT_EQ(service_->RunTask("Play"), 0);
    EXPECT_TRUE(VolumeBecomes(1.0f)) << "volume " << UnitVolume();
    EXPECT_EQ(log_.Count(kEditorEventError), 0u);
}

}  // namespace
}  // namespace editor_test
