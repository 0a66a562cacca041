// The music component of SingleRecorderService: an audio render plugin that plays the audio
// process's music track through the speaker and, while music is set, is the clock the frame
// cache, the audio process and the service follow. Without music the audio source's clock leads.

#include <memory>
#include <mutex>
#include <utility>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/audio/AudioRenderPlugin.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/recorder/AudioSourcePlugin.h"
#include "engine/recorder/FrameCachePlugin.h"
#include "engine/recorder/SingleRecorderLog.h"
#include "engine/recorder/SingleRecorderService.h"

namespace zerivo::nerbo {

namespace single_recorder_music_detail {

// Puts an audio render plugin behind the audio process and takes it out again as the music mode
// changes. Coming in, the component is created and then linked; going out, it is unlinked and then
// destroyed; start and stop work on it in between. Linking and unlinking mirror each other: both
// reroute the data and move the same three clocks from one leader to the other. The speaker
// factory is shared by the whole process, so it is reached under a mutex and copied into each new
// plugin.
std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold FactoryMutex while they use the reference. The function starts empty, and an
// empty one is never handed to a plugin.
std::function<SpeakerPtr(int32_t)>& Factory() {
    static std::function<SpeakerPtr(int32_t)> factory;
    return factory;
}

// The recorded audio's speaker: s16 mono 44.1 kHz in 10 ms buffers, plain output unit.
AudioRenderInitConfig MusicSpeakerConfig() {
    AudioRenderInitConfig config;
    config.format = 1;
    // A buffer lasts sampleCount / sampleRate, here 441 / 44100 = 0.01 s, so a new rate needs a
    // new count to keep the 10 ms.
    config.sampleCount = 441;
    config.sampleRate = 44100;
    config.channels = 1;
    config.voiceProcessing = 0;
    return config;
}

}  // namespace single_recorder_music_detail

namespace srmd = single_recorder_music_detail;

// Reaches only plugins created afterwards, because createMusicComponent copies the factory once,
// when it makes the plugin.
void SingleRecorderService::SetMusicSpeakerFactory(std::function<SpeakerPtr(int32_t)> factory) {
    std::lock_guard<std::mutex> lock(srmd::FactoryMutex());
    srmd::Factory() = std::move(factory);
}

int32_t SingleRecorderService::switchMusicComponent(int32_t oldMode, int32_t newMode) {
    if (oldMode == newMode) return 0;
    // Mode 1 is the one without music, so a switch from 1 to 0 builds the component and a switch
    // from 0 to 1 removes it.
    if (newMode != 1) {
        const int32_t ret = createMusicComponent();
        if (ret != 0) {
            SRS_LOG(kSrsError, "createMusicComponent failed, ret %d", ret);
            // Leaving before the link step keeps the audio process wired to the frame cache, so
            // recording without music still has its path.
            return ret;
        }
        linkMusicComponent();
        return 0;
    }
    // Unlinking needs the plugin and its clock, so it has to come before the destruction.
    unlinkMusicComponent();
    destroyMusicComponent();
    return 0;
}

// An existing plugin is kept and only initialised again. After a failed Init it also stays, ready
// for the next attempt or for destroyMusicComponent.
int32_t SingleRecorderService::createMusicComponent() {
    if (!mAudioRenderPlugin) {
        mAudioRenderPlugin = std::make_shared<AudioRenderPlugin>(GetMicroCore());
        mAudioRenderPlugin->CommonInit();
        // This clock is the one linkMusicComponent later makes the leader.
        mAudioRenderPlugin->SetClock(std::make_shared<Clock>());
        std::function<SpeakerPtr(int32_t)> factory;
        {
            // The lock covers only the copy, so the plugin is set up without holding the
            // process-wide mutex.
            std::lock_guard<std::mutex> lock(srmd::FactoryMutex());
            factory = srmd::Factory();
        }
        if (factory) mAudioRenderPlugin->SetSpeakerFactory(std::move(factory));
    }
    const int32_t ret = mAudioRenderPlugin->Init(srmd::MusicSpeakerConfig());
    if (ret != 0) SRS_LOG(kSrsError, "AudioRenderPlugin init failed, ret[%d]", ret);
    return ret;
}

// Either all four plugins and the core are there or nothing is changed. After that a failed link
// is logged and the remaining steps still run.
void SingleRecorderService::linkMusicComponent() {
    MicroCoreHandler* core = GetMicroCore();
    if (!core || !mAudioRenderPlugin || !mAudioSourcePlugin || !mAudioProcessPlugin ||
        !mFrameCachePlugin) {
        return;
    }
    auto logLink = [](int32_t ret, const char* what) {
        if (ret != 0) SRS_LOG(kSrsError, "%s failed, ret[%d]", what, ret);
    };
    // The old path is cut first, otherwise the frame cache would be fed by the audio process and
    // by the source at once.
    logLink(core->UnLinkSourceDest(mAudioProcessPlugin, mFrameCachePlugin, nullptr),
            "unlink audio process -> frame cache");
    const std::shared_ptr<Clock> sourceClock = mAudioSourcePlugin->GetClock();
    const std::shared_ptr<Clock> renderClock = mAudioRenderPlugin->GetClock();
    const std::shared_ptr<Clock> followers[] = {mFrameCachePlugin->GetClock(),
                                                mAudioProcessPlugin->GetClock(), GetClock()};
    // The followers leave the source's clock before they join the render clock below, so none of
    // them is driven by two clocks.
    for (const auto& clock : followers) {
        if (sourceClock && clock) sourceClock->UnSubscribePlayedTimeNotify(clock);
    }
    // The processed sound now ends at the speaker, while the frame cache takes its audio straight
    // from the source.
    logLink(core->LinkSourceDest(mAudioProcessPlugin, mAudioRenderPlugin, nullptr),
            "link audio process -> audio render");
    logLink(core->LinkSourceDest(mAudioSourcePlugin, mFrameCachePlugin, nullptr),
            "link audio source -> frame cache");
    for (const auto& clock : followers) {
        if (renderClock && clock) renderClock->SubscribePlayedTimeNotify(clock);
    }
}

// Undoes linkMusicComponent in the same order: cut both data paths, leave the render clock,
// restore the direct path, follow the source's clock again.
void SingleRecorderService::unlinkMusicComponent() {
    MicroCoreHandler* core = GetMicroCore();
    if (!core || !mAudioRenderPlugin || !mAudioSourcePlugin || !mAudioProcessPlugin ||
        !mFrameCachePlugin) {
        return;
    }
    auto logLink = [](int32_t ret, const char* what) {
        if (ret != 0) SRS_LOG(kSrsError, "%s failed, ret[%d]", what, ret);
    };
    logLink(core->UnLinkSourceDest(mAudioProcessPlugin, mAudioRenderPlugin, nullptr),
            "unlink audio process -> audio render");
    logLink(core->UnLinkSourceDest(mAudioSourcePlugin, mFrameCachePlugin, nullptr),
            "unlink audio source -> frame cache");
    const std::shared_ptr<Clock> sourceClock = mAudioSourcePlugin->GetClock();
    const std::shared_ptr<Clock> renderClock = mAudioRenderPlugin->GetClock();
    const std::shared_ptr<Clock> followers[] = {mFrameCachePlugin->GetClock(),
                                                mAudioProcessPlugin->GetClock(), GetClock()};
    for (const auto& clock : followers) {
        if (renderClock && clock) renderClock->UnSubscribePlayedTimeNotify(clock);
    }
    logLink(core->LinkSourceDest(mAudioProcessPlugin, mFrameCachePlugin, nullptr),
            "link audio process -> frame cache");
    for (const auto& clock : followers) {
        if (sourceClock && clock) sourceClock->SubscribePlayedTimeNotify(clock);
    }
}

void SingleRecorderService::destroyMusicComponent() {
    if (!mAudioRenderPlugin) return;
    // A speaker left running would outlive its plugin's queue.
    mAudioRenderPlugin->StopRender();
    // The teardown order matters: the queue is flushed while the plugin still exists, and
    // CommonUninit and the release of the pointer come last.
    mAudioRenderPlugin->UnInit();
    if (const auto& queue = mAudioRenderPlugin->GetTaskQueue()) queue->Flush(true, true);
    mAudioRenderPlugin->CommonUninit();
    mAudioRenderPlugin.reset();
}

// Runs prepare, start and play in that order and stops at the first failure without undoing
// earlier steps; stopMusicComponent is the call that winds them back.
int32_t SingleRecorderService::startMusicComponent() {
    if (!mAudioRenderPlugin) return 0x80000066;
    int32_t ret = PluginHelper::Prepare(mAudioRenderPlugin, true);
    if (ret != 0) {
        SRS_LOG(kSrsError, "send prepare msg to %s failed, ret[%d]",
                mAudioRenderPlugin->name().c_str(), ret);
        return ret;
    }
    SRS_LOG(kSrsDebug, "send prepare msg to %s", mAudioRenderPlugin->name().c_str());
    ret = mAudioRenderPlugin->StartRender();
    if (ret != 0) return ret;
    // The render plugin takes frames only while playing.
    ret = PluginHelper::Play(mAudioRenderPlugin, true);
    if (ret != 0) {
        SRS_LOG(kSrsError, "send play msg to %s failed, ret[%d]",
                mAudioRenderPlugin->name().c_str(), ret);
    }
    return ret;
}

// Stopping without a component counts as success. Otherwise every step is tried even if one before
// it failed, and failures only give warnings, so the answer is 0 in each case.
int32_t SingleRecorderService::stopMusicComponent() {
    if (!mAudioRenderPlugin) return 0;
    mAudioRenderPlugin->StopRender();
    int32_t ret = PluginHelper::Stop(mAudioRenderPlugin, true);
    if (ret != 0) {
        SRS_LOG(kSrsWarning, "send stop msg to %s failed, ret[%d]",
                mAudioRenderPlugin->name().c_str(), ret);
    } else {
        SRS_LOG(kSrsDebug, "send stop msg to %s", mAudioRenderPlugin->name().c_str());
    }
    ret = PluginHelper::UnPrepare(mAudioRenderPlugin, true);
    if (ret != 0) {
        SRS_LOG(kSrsWarning, "send unprepare msg to %s failed, ret[%d]",
                mAudioRenderPlugin->name().c_str(), ret);
    } else {
        SRS_LOG(kSrsDebug, "send unprepare msg to %s", mAudioRenderPlugin->name().c_str());
    }
    return 0;
}

}  // namespace zerivo::nerbo
