/*
 * Feeds received PCM frames to a speaker and advances the plugin's clock by what the speaker
 * reports as played. The expected order is Init, StartRender and then a play message: StartRender
 * prepares the speaker but leaves the plugin paused, and OnPlay opens it for frames. From there
 * OnData passes frames to OnAudioFrame, which queues them and runs OnIdle, the pump that handles
 * one frame per run and schedules its own next run. The paused_ flag gates both intake and pump,
 * while speakerPlaying_ tracks whether the speaker has been started since the last priming.
 */
#include "engine/audio/AudioRenderPlugin.h"

#include <algorithm>
#include <cstring>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/core/task/TimerHandle.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kAudioRenderPluginTag = "audio_render";
constexpr int32_t kSpeakerKind = 12;
constexpr int32_t kPumpMs = 10;
}  // namespace

// lease.id() can be read here because AudioRenderIdHolder is the first base class and is built
// before TesqoPlugin. Swapping the bases would read the lease before it exists.
AudioRenderPlugin::AudioRenderPlugin(MicroCoreHandler* core)
    : TesqoPlugin(core, lease.id(), "audio_render_plugin", "audio_render_p", 1) {
    if (!lease.valid()) UMB_LOGE(kAudioRenderPluginTag, "audio render id pool exhausted");
}

AudioRenderPlugin::~AudioRenderPlugin() {
    // Runs still waiting on the queue hold a weak pointer, which can't be locked once destruction
    // has begun, so they do nothing.
    if (timer_) GetTaskQueue()->StopTimerTask(timer_);
    timer_.reset();
    if (speaker_) {
        // Owners are to call StopRender first; a unit left running would outlive its writer.
        UMB_LOGW(kAudioRenderPluginTag, "speaker still running at destruction, releasing it");
        speaker_->Stop();
        speaker_.reset();
    }
    current_.reset();
    frames_.clear();
    outputLink_.reset();
}

// Takes the same handler as a message sent from outside, so the format is written on the plugin's
// queue. It is merely stored; a speaker that already exists sees it at the next StartRender.
int32_t AudioRenderPlugin::Init(const AudioRenderInitConfig& config) {
    auto msg = std::make_shared<AudioRenderInitReq>(config);
    return ReceiveSyncTask([this, msg] { return OnOtherMsg(msg); });
}
int32_t AudioRenderPlugin::HandleMsg(const std::shared_ptr<PluginMsg>& msg) {
    return ReceiveSyncTask([this, msg] { return OnOtherMsg(msg); });
}
int32_t AudioRenderPlugin::UnInit() {
    return 0;
}
int32_t AudioRenderPlugin::StartRender() {
    return ReceiveSyncTask([this] {
        // Frames are turned away until OnPlay, even when StartRender is called again on a running
        // plugin. An existing speaker is kept and initialised again.
        paused_ = true;
        if (!speaker_) {
            speaker_ = factory_ ? factory_(kSpeakerKind) : nullptr;
            UMB_LOGI(kAudioRenderPluginTag, "new speaker is %p",
                     static_cast<void*>(speaker_.get()));
            if (!speaker_) {
                UMB_LOGE(kAudioRenderPluginTag, "speaker construct failed.");
                return kAudioRenderNoSpeaker;
            }
        }
        SpeakerFormat f{format_.format, format_.sampleCount, format_.sampleRate, format_.channels};
        if (speaker_->Init(f, format_.voiceProcessing) < 0) {
            UMB_LOGE(kAudioRenderPluginTag, "speaker init failed.");
            // Dropping the speaker makes a later StartRender build a new one instead of reusing
            // one that failed to initialise.
            speaker_.reset();
            return kAudioRenderSpeakerInitFailed;
        }
        return 0;
    });
}
// Affects the next speaker that gets created; one already held stays. An empty factory makes
// StartRender answer kAudioRenderNoSpeaker.
void AudioRenderPlugin::SetSpeakerFactory(std::function<SpeakerPtr(int32_t)> factory) {
    ReceiveSyncTask([this, &factory] {
        factory_ = std::move(factory);
        return 0;
    });
}

int32_t AudioRenderPlugin::StopRender() {
    return ReceiveSyncTask([this] { return DoStopRender(); });
}
int32_t AudioRenderPlugin::DoStopRender() {
    // Pausing comes first because an OnIdle posted earlier may still be waiting on the queue; it
    // will see paused_ and return without touching the released speaker.
    paused_ = true;
    speakerPlaying_ = false;
    lastPosition_ = 0;
    StopTimerTask();
    if (speaker_) {
        speaker_->Stop();
        speaker_->Uninit();
        speaker_.reset();
    }
    frames_.clear();
    current_.reset();
    currentIsCopy_ = false;
    return 0;
}

// The pointer is borrowed: StopRender, a failed StartRender or the destructor releases the speaker
// behind it. Capturing out by reference here and in the getters below depends on ReceiveSyncTask
// finishing the task before it returns.
Speaker* AudioRenderPlugin::speaker() {
    Speaker* out = nullptr;
    ReceiveSyncTask([this, &out] {
        out = speaker_.get();
        return 0;
    });
    return out;
}
size_t AudioRenderPlugin::PendingFrames() {
    size_t out = 0;
    ReceiveSyncTask([this, &out] {
        out = frames_.size();
        return 0;
    });
    return out;
}
bool AudioRenderPlugin::HoldsCopy() {
    bool out = false;
    ReceiveSyncTask([this, &out] {
        out = current_ && currentIsCopy_;
        return 0;
    });
    return out;
}
int64_t AudioRenderPlugin::LastPosition() {
    int64_t out = 0;
    ReceiveSyncTask([this, &out] {
        out = lastPosition_;
        return 0;
    });
    return out;
}

int32_t AudioRenderPlugin::AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    outputLink_ = link;
    return 0;
}
int32_t AudioRenderPlugin::RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>&) {
    outputLink_.reset();
    return 0;
}
int32_t AudioRenderPlugin::AddInputLink(const std::shared_ptr<PluginLinkInfo>&) {
    return 0;
}
int32_t AudioRenderPlugin::RemoveInputLink(const std::shared_ptr<PluginLinkInfo>&) {
    return 0;
}

// The type id is compared before each static_cast, which is what makes the cast valid. Types not
// handled here go to the base class.
int32_t AudioRenderPlugin::OnOtherMsg(const std::shared_ptr<PluginMsg>& msg) {
    if (!msg) return -1;
    const uint64_t type = msg->type_id();
    if (type == AudioRenderInitReq::s_type_id) {
        format_ = static_cast<const AudioRenderInitReq&>(*msg).config;
        UMB_LOGI(kAudioRenderPluginTag,
                 "speaker init format %d sample_count %d sample_rate %d channels %d",
                 format_.format, format_.sampleCount, format_.sampleRate, format_.channels);
        return 0;
    }
    if (type == AudioRenderFlushReq::s_type_id) {
        if (speaker_ && speakerPlaying_) {
            // The unit stops taking the queue until the new audio has primed it again.
            speaker_->Pause();
            speakerPlaying_ = false;
        }
        // The flush follows the pause, and waiting frames and the held rest go too, so no old
        // audio gets in ahead of the new. paused_ stays as it was, so a playing plugin accepts new
        // frames right away and primes again.
        if (speaker_) speaker_->Flush();
        frames_.clear();
        current_.reset();
        currentIsCopy_ = false;
        lastPosition_ = 0;
        return 0;
    }
    if (type == AudioRenderMuteReq::s_type_id) {
        // A mute request isn't remembered: without a speaker it fails, and has to be sent again
        // after StartRender.
        if (!speaker_) {
            UMB_LOGW(kAudioRenderPluginTag, "mSpeaker is nullptr. incorrect state");
            return kAudioRenderMuteWithoutSpeaker;
        }
        speaker_->SetMute(static_cast<const AudioRenderMuteReq&>(*msg).mute != 0);
        return 0;
    }
    if (type == AudioRenderUnInitReq::s_type_id) return 0;
    return TesqoPlugin::OnOtherMsg(msg);
}

int32_t AudioRenderPlugin::OnData(const std::shared_ptr<PluginData>& data,
                                  const std::shared_ptr<PluginLinkInfo>& link) {
    if (auto audio = PluginDataCast<RcPluginData<AudioFrame>>(data)) {
        return OnAudioFrame(audio->frame());
    }
    return TesqoPlugin::OnData(data, link);
}

int32_t AudioRenderPlugin::OnAudioFrame(const std::shared_ptr<AudioFrame>& frame) {
    if (!frame) {
        UMB_LOGW(kAudioRenderPluginTag, "framePtr is null.");
        return -1;
    }
    if (paused_) {
        UMB_LOGW(kAudioRenderPluginTag, "wrong state, does not accept audio frame and drop data.");
        return -4;
    }
    // A return of 0 means the frame was queued, not that the speaker took it; OnIdle may first
    // have to finish an older one.
    frames_.push_back(frame);
    OnIdle(false);
    return 0;
}

// One run handles at most one frame and ends in one of three ways: nothing to write, so the timer
// is armed; frame taken whole, so the next run is posted at once; frame taken in part, so its rest
// is kept and the timer is armed.
void AudioRenderPlugin::OnIdle(bool fromTimer) {
    // Returning without scheduling another run ends the pump; OnPlay starts it again.
    if (paused_ || !speaker_) {
        UMB_LOGI(kAudioRenderPluginTag, "OnIdle: render wait resume");
        return;
    }
    if (!fromTimer) StopTimerTask();
    bool takenNow = false;
    if (!current_) {
        if (frames_.empty()) {
            UpdateRenderPos();
            StartTimerTask();
            return;
        }
        current_ = frames_.front();
        frames_.pop_front();
        currentIsCopy_ = false;
        takenNow = true;
        if (!current_) {
            UpdateRenderPos();
            StartTimerTask();
            return;
        }
    }
    const uint32_t remaining = current_->payloadSize();
    // An empty frame skips Write and counts as taken whole, so it is dropped instead of blocking
    // the frames behind it.
    const uint32_t accepted =
        remaining == 0 ? 0 : speaker_->Write(current_->payload(), static_cast<int32_t>(remaining));
    if (accepted == remaining) {
        current_.reset();
        currentIsCopy_ = false;
        PlayWhenPrimed(false);
        UpdateRenderPos();
        PostIdle();
        return;
    }
    PlayWhenPrimed(true);
    // The copy has to come before Advance, which would otherwise move the payload of a frame that
    // others may share. If Copy gives null, the original stays current and the copy is tried again
    // on the next refusal.
    if (takenNow || !currentIsCopy_) {
        RefPtr<AudioFrame> copy = current_->Copy();  // the rest only: the payload from its offset
        if (copy) {
            current_ = ToShared(std::move(copy));
            currentIsCopy_ = true;
        }
    }
    // With 4096 bytes remaining and 1024 accepted, the held frame moves on by 1024 and the next
    // run offers 3072. The minimum keeps the step within the payload.
    const uint32_t step = std::min(remaining, accepted);
    if (step > 0) current_->block().Advance(step);
    UpdateRenderPos();
    StartTimerTask();
}

void AudioRenderPlugin::PlayWhenPrimed(bool refused) {
    if (speakerPlaying_ || !speaker_) return;
    const int64_t queued = speaker_->QueuedUs();
    // With 10 ms blocks, four make 40000 us and wait, and the fifth reaches 50000 and starts
    // playback. A refusal overrides the threshold because a full queue can't grow while the
    // speaker is stopped, so waiting on would stall for good.
    if (!refused && queued < kAudioRenderPrimeUs) return;
    UMB_LOGI(kAudioRenderPluginTag, "speaker primed with %lld us, play",
             static_cast<long long>(queued));
    speaker_->Play();
    speakerPlaying_ = true;
}

void AudioRenderPlugin::UpdateRenderPos() {
    if (!speaker_) return;
    const int64_t pos = speaker_->GetPosition();
    if (pos == lastPosition_) return;
    UMB_LOGD(kAudioRenderPluginTag, "updateRenderPos: pos=%lli , lastPos=%lli",
             static_cast<long long>(pos), static_cast<long long>(lastPosition_));
    // Forward movement alone reaches the clock: from 20000 to 35000 adds 15000. A position that
    // falls back just becomes the new baseline. The baseline also moves when there is no clock, so
    // that advance isn't added later.
    if (pos - lastPosition_ > 0) {
        if (auto clock = GetClock()) clock->UpdateIncrementPlayedTime(pos - lastPosition_);
    }
    lastPosition_ = pos;
}

// Posting instead of looping lets other tasks on the queue run between frames.
void AudioRenderPlugin::PostIdle() {
    std::weak_ptr<AudioRenderPlugin> weak =
        std::static_pointer_cast<AudioRenderPlugin>(shared_from_this());
    GetTaskQueue()->PostTask(
        avbase::CoreTask::create(AVBASE_FROM_HERE, "onIdle", avbase::kTaskTypeCommand, [weak] {
            if (auto self = weak.lock()) self->OnIdle(true);
        }));
}

void AudioRenderPlugin::StartTimerTask() {
    StopTimerTask();  // never two live timers
    // A strong pointer here would form a cycle, with the plugin holding its timer and the timer's
    // task holding the plugin.
    std::weak_ptr<AudioRenderPlugin> weak =
        std::static_pointer_cast<AudioRenderPlugin>(shared_from_this());
    auto task =
        avbase::CoreTask::create(AVBASE_FROM_HERE, "onIdle", avbase::kTaskTypeCommand, [weak] {
            if (auto self = weak.lock()) self->OnIdle(true);
        });
    timer_ = GetTaskQueue()->StartTimerTask(task, kPumpMs);
}

void AudioRenderPlugin::StopTimerTask() {
    if (!timer_) return;
    GetTaskQueue()->StopTimerTask(timer_);
    timer_.reset();
}

int32_t AudioRenderPlugin::OnPlay(const std::shared_ptr<PluginMsg>& msg) {
    // Without a speaker the plugin stays paused, so a play message sent before StartRender doesn't
    // open it for frames.
    if (!speaker_) return TesqoPlugin::OnPlay(msg);
    paused_ = false;
    speakerPlaying_ = false;
    PlayWhenPrimed(false);  // a speaker resumed with a primed queue plays at once
    UMB_LOGI(kAudioRenderPluginTag, "OnPlay: start timer task");
    StartTimerTask();
    return TesqoPlugin::OnPlay(msg);
}

// Queued frames, the held rest and the last position all survive a pause, so the next OnPlay
// carries on from the same place. StopRender is what discards them.
int32_t AudioRenderPlugin::OnPause(const std::shared_ptr<PluginMsg>& msg) {
    if (speaker_) {
        StopTimerTask();
        speaker_->Pause();
    }
    paused_ = true;
    speakerPlaying_ = false;
    return TesqoPlugin::OnPause(msg);
}

}  // namespace zerivo::nerbo
