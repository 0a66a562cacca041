// Source models: id binding through source, infos and controllers; controllers found through
// extensions; a model whose action source has no video controller.
#include <gtest/gtest.h>

#include "engine/model/ActionSourceExtension.h"
#include "engine/model/media_source/AVSource.h"
#include "engine/model/media_source/AVSourceModel.h"
#include "engine/model/media_source/AudioSource.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/model/media_source/VideoSource.h"
#include "engine/model/media_source/VideoSourceModel.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo::media_source {
namespace {

// Follows one id from the model down to the source, its infos and both controllers, with the video
// controller wrapped in an extension.
TEST(MediaSourceModelTest, SetSourceIdReachesSourceInfosAndControllers) {
    auto source = AVSource::CreateWithInfo(1280, 720);
    auto audioInfo = avbase::RTTI::DynamicPointerCast<AudioSourceInfo>(source->getAudioInfo());
    ASSERT_NE(audioInfo, nullptr);
    // Must come before setSourceId: once an id is bound, the single setters return false and leave
    // the value alone.
    ASSERT_TRUE(audioInfo->setSampleRate(44100));
    auto controller = VideoSourceController::Create(source->getVideoInfo());
    auto extension = std::make_shared<ActionSourceExtension>(controller);
    AVSourceModel model(source, extension, true);
    ASSERT_NE(model.getVideoController(), nullptr);
    // The cast to the base type lets the two pointers be compared. Equality shows that the model
    // found the wrapped controller itself and did not make another one.
    EXPECT_EQ(std::static_pointer_cast<ActionSource>(model.getVideoController()), controller);
    EXPECT_EQ(model.getActionSource(), extension);
    EXPECT_EQ(model.getSource(), source);
    // The true given to the model's constructor reaches both controllers as the fixed tempo flag.
    EXPECT_TRUE(model.getVideoController()->getIsFixedTempo());
    EXPECT_TRUE(model.getAudioController()->getIsFixedTempo());
    EXPECT_EQ(model.getAudioController()->getAudioInfo(), source->getAudioInfo());
    // No id is bound by construction; hasSourceId turns true only after the call below.
    EXPECT_FALSE(model.hasSourceId());

    model.setSourceId(5);
    EXPECT_TRUE(model.hasSourceId());
    EXPECT_EQ(model.getSourceId(), 5u);
    EXPECT_EQ(source->getId(), 5u);
    EXPECT_EQ(source->getAudioInfo()->getSourceId(), 5u);
    EXPECT_EQ(source->getVideoInfo()->getSourceId(), 5u);
    EXPECT_EQ(model.getVideoController()->getSourceId(), 5u);
    EXPECT_EQ(model.getAudioController()->getSourceId(), 5u);
    // Bound: single audio setters refuse, reset still applies.
    EXPECT_FALSE(audioInfo->setChannel(2));
    EXPECT_EQ(audioInfo->getSampleRate(), 44100);
    audioInfo->reset(2, 48000, kSoundFormatS16);
    EXPECT_EQ(audioInfo->getChannel(), 2);
}

// Covers the single-medium models, which are built here without an action source and supply their
// own controllers.
TEST(MediaSourceModelTest, AudioAndVideoModels) {
    auto audio = AudioSource::CreateWithInfo(1, 16000, kSoundFormatS16);
    AudioSourceModel audioModel(audio, true);
    EXPECT_TRUE(audioModel.isFixedTempo());
    EXPECT_TRUE(audioModel.getAudioController()->getIsFixedTempo());
    audioModel.setSourceId(3);
    EXPECT_EQ(audioModel.getAudioController()->getSourceId(), 3u);
    EXPECT_EQ(audio->getAudioInfo()->getSourceId(), 3u);

    auto video = VideoSource::CreateWithInfo(640, 480);
    VideoSourceModel videoModel(video, false);
    auto controller = videoModel.getVideoController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->getVideoInfo(), video->getVideoInfo());
    // Without an action source passed in, the video controller itself serves as the model's action
    // source, with no extension around it.
    EXPECT_EQ(std::static_pointer_cast<ActionSource>(controller), videoModel.getActionSource());
    videoModel.setSourceId(4);
    // The controller pointer was fetched before the id was set, so this also shows that the id is
    // written into the existing controller, not into a replacement.
    EXPECT_EQ(controller->getSourceId(), 4u);
    // Running is the state a new model starts in; setting the id does not change it.
    EXPECT_EQ(videoModel.getState(), kSourceStateRunning);
    videoModel.setState(kSourceStateNotRunning);
    EXPECT_EQ(videoModel.getState(), kSourceStateNotRunning);

    // A second model over the same source, held by its base type, serves only the cast checks:
    // down to the real type, to the base itself, and to an unrelated model, which must give null.
    std::shared_ptr<SourceModelBase> base = std::make_shared<VideoSourceModel>(video, false);
    EXPECT_NE(avbase::RTTI::DynamicPointerCast<VideoSourceModel>(base), nullptr);
    EXPECT_NE(avbase::RTTI::DynamicPointerCast<SourceModelBase>(base), nullptr);
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<AVSourceModel>(base), nullptr);
}

// A plain ActionSource neither is a video controller nor leads to one, so callers of
// getVideoController must be ready for null.
TEST(MediaSourceModelTest, ActionSourceWithoutVideoControllerGivesAnEmptyOne) {
    // Has to exist before the models are built, as the message checked at the end may be logged
    // during construction.
    testkit::UmbLogCapture log;
    auto plain = std::make_shared<ActionSource>();
    VideoSourceModel videoModel(VideoSource::CreateWithInfo(64, 64), plain, false);
    EXPECT_EQ(videoModel.getVideoController(), nullptr);
    AVSourceModel avModel(AVSource::CreateWithInfo(64, 64), plain, false);
    EXPECT_EQ(avModel.getVideoController(), nullptr);
    avModel.setSourceId(9);  // still binds the source and the audio side
    EXPECT_EQ(avModel.getSourceId(), 9u);
    EXPECT_EQ(avModel.getAudioController()->getSourceId(), 9u);
    EXPECT_TRUE(log.Contains("no video controller"));
}

}  // namespace
}  // namespace zerivo::nerbo::media_source
