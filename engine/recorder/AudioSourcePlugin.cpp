/*
 * Serves recorded audio to the linked destinations from one of three sources: pushed frames, a
 * file decoded by a private pool, or paced silence while muted. Pushed frames and pool answers
 * both enter through OnData, which tells them apart by the link's source; frame requests enter
 * through OnMsg and GetAudioFrame. Pushed and silent frames share one sample count, which gives
 * their timestamps and drives the clock, while file answers take their time from the request they
 * match. Configuration, mute and tempo are refused while playing, and OnPlay starts the stamps,
 * the silence origin and the request list afresh.
 */
#include "engine/recorder/AudioSourcePlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/rtc/MonotonicTime.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/recorder/AudioSourceMessages.h"

namespace zerivo::nerbo {
namespace {
constexpr const char* kAudioSourceTag = "AudioSourcePlugin";
namespace audio_source_detail {

constexpr uint32_t kPoolCacheBytes = 157286400;
// Requests the pool has not answered yet; beyond this the oldest is given up (a pool that
// answers nothing must not grow the list without end).
constexpr size_t kMaxPendingFileRequests = 256;

std::string Describe(const std::shared_ptr<PluginInterface>& plugin) {
    return plugin ? plugin->Description() : std::string("null");
}

}  // namespace audio_source_detail
}  // namespace

AudioSourcePlugin::AudioSourcePlugin(MicroCoreHandler* core, int32_t id, int64_t reportId,
                                     Pacing pacing)
    : TesqoPlugin(core, id, "audio_source_plugin", "audio_source_p", 1),
      mPrivateCore(std::make_shared<MicroCoreHandler>()),
      mReportId(reportId),
      mPacing(std::move(pacing)) {}

// unInitAudioPool is not usable here because it calls shared_from_this, which throws once the last
// owner is gone, so the pool is shut down directly.
AudioSourcePlugin::~AudioSourcePlugin() {
    if (mSilenceTimer) GetTaskQueue()->StopTimerTask(mSilenceTimer);
    // Without un-initialisation the pool's queue would outlive it.
    if (mAudioPool) mAudioPool->CommonUninit();
    mPrivateCore->UnInit();
}

int32_t AudioSourcePlugin::Init() {
    return mPrivateCore->AddPlugin(shared_from_this());
}

int32_t AudioSourcePlugin::UnInit() {
    ResetSilence();
    if (mAudioPool) unInitAudioPool();
    mPrivateCore->RemovePlugin(shared_from_this());
    return 0;
}

int32_t AudioSourcePlugin::OnPlay(const std::shared_ptr<PluginMsg>& msg) {
    UMB_LOGI(kAudioSourceTag, "OnPlay");
    ResetStamps();
    ResetSilence();
    // Requests from before this play are forgotten, so a late answer cannot go out with one of
    // their times.
    mRequestedPts.clear();
    if (!GetClock()) UMB_LOGW(kAudioSourceTag, "OnPlay: no clock, recording time does not advance");
    return TesqoPlugin::OnPlay(msg);
}

int32_t AudioSourcePlugin::OnPause(const std::shared_ptr<PluginMsg>& msg) {
    ResetSilence();
    return TesqoPlugin::OnPause(msg);
}

int32_t AudioSourcePlugin::OnStop(const std::shared_ptr<PluginMsg>& msg) {
    ResetSilence();
    return TesqoPlugin::OnStop(msg);
}

AudioSourcePlugin::Status AudioSourcePlugin::GetStatus() {
    Status s;
    ReceiveSyncTask([&] {
        s.mode = mMode;
        s.recordMute = mRecordMute;
        s.tempo = mTempo;
        s.fileStartTime = mFileStartTime;
        s.fileDuration = mFileDuration;
        s.hasPool = mAudioPool != nullptr;
        s.pendingFileRequests = mRequestedPts.size();
        s.pendingSilence = mSilenceRequests.size();
        s.destinations = mOutputPlugins.size();
        return 0;
    });
    return s;
}

int32_t AudioSourcePlugin::AddOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    if (!link) return 0;
    auto dest = link->destination();
    UMB_LOGI(kAudioSourceTag, "AddOutputLink: src=%s, dest=%s",
             audio_source_detail::Describe(link->source()).c_str(),
             audio_source_detail::Describe(dest).c_str());
    // Keyed by plugin id: emplace keeps an entry already there, so a second link to the same
    // destination does not make it receive frames twice.
    if (dest) mOutputPlugins.emplace(dest->id(), dest);
    return 0;
}

int32_t AudioSourcePlugin::RemoveOutputLink(const std::shared_ptr<PluginLinkInfo>& link) {
    if (!link) return 0;
    auto dest = link->destination();
    UMB_LOGI(kAudioSourceTag, "RmvOutputLink: src=%s, dest=%s",
             audio_source_detail::Describe(link->source()).c_str(),
             audio_source_detail::Describe(dest).c_str());
    if (dest) mOutputPlugins.erase(dest->id());
    return 0;
}

// Each static_cast relies on the type id comparison just above it, so an id must belong to exactly
// one message class. A null message and unhandled types go to the base class.
int32_t AudioSourcePlugin::OnMsg(const std::shared_ptr<PluginMsg>& msg) {
    if (msg) {
        const uint64_t t = msg->type_id();
        if (t == AudioSourceConfigMsg::TypeId()) {
            return OnConfig(static_cast<const AudioSourceConfigMsg&>(*msg));
        }
        if (t == AudioSourceRecordMuteMsg::TypeId()) {
            return OnRecordMute(static_cast<const AudioSourceRecordMuteMsg&>(*msg));
        }
        if (t == AudioSourceTempoMsg::TypeId()) {
            return OnTempo(static_cast<const AudioSourceTempoMsg&>(*msg));
        }
        if (t == AudioPoolPluginGetAudioFrameMsg::TypeId()) {
            return GetAudioFrame(static_cast<const AudioPoolPluginGetAudioFrameMsg&>(*msg));
        }
    }
    return TesqoPlugin::OnMsg(msg);
}

// Refusals for a wrong state or a bad span come before the teardown, so they leave the current
// source in place. A failed set-up comes after it, so the plugin then ends in pushed mode with no
// pool, not with its earlier file.
int32_t AudioSourcePlugin::OnConfig(const AudioSourceConfigMsg& msg) {
    if (state() == kStatePlaying) {
        UMB_LOGW(kAudioSourceTag, "OnMsg(AudioSourceConfigMsg): wrong state");
        return kErrWrongState;
    }
    // The served span repeats by a modulo of its length: it must not be empty.
    if (!msg.path.empty() && (msg.duration <= 0 || msg.startTime < 0)) {
        UMB_LOGE(kAudioSourceTag, "OnMsg(AudioSourceConfigMsg): bad span, start %lld duration %lld",
                 static_cast<long long>(msg.startTime), static_cast<long long>(msg.duration));
        return kErrBadArgument;
    }
    // The old pool goes first because the new one takes the same kPoolPluginId in the private
    // core.
    unInitAudioPool();
    if (msg.path.empty()) {
        mMode = 0;
        return 0;
    }
    const int32_t rc = initAudioPool(msg.path, msg.startTime, msg.duration);
    if (rc != 0) {
        UMB_LOGE(kAudioSourceTag, "OnMsg(AudioSourceConfigMsg): init audio pool failed, ret %d",
                 rc);
        // initAudioPool stores mAudioPool before its first step that can fail, so a half-built
        // pool is found and taken down here.
        unInitAudioPool();
        mMode = 0;
        return rc;
    }
    mMode = 1;
    return 0;
}

int32_t AudioSourcePlugin::OnRecordMute(const AudioSourceRecordMuteMsg& msg) {
    if (state() == kStatePlaying) {
        UMB_LOGW(kAudioSourceTag, "OnMsg(AudioSourceRecordMuteMsg): wrong state");
        return kErrWrongState;
    }
    UMB_LOGI(kAudioSourceTag, "OnMsg(AudioSourceRecordMuteMsg): mute=%d", msg.mute ? 1 : 0);
    mRecordMute = msg.mute;
    return 0;
}

int32_t AudioSourcePlugin::OnTempo(const AudioSourceTempoMsg& msg) {
    if (state() == kStatePlaying) {
        UMB_LOGW(kAudioSourceTag, "OnMsg(AudioSourceTempoMsg): wrong state");
        return kErrWrongState;
    }
    // NaN compares false with <= 0, so the isfinite test is what rejects it.
    if (!std::isfinite(msg.tempo) || msg.tempo <= 0) {
        UMB_LOGW(kAudioSourceTag, "OnMsg(AudioSourceTempoMsg): bad tempo %f", msg.tempo);
        return kErrBadArgument;
    }
    mTempo = msg.tempo;
    UMB_LOGI(kAudioSourceTag, "OnMsg(AudioSourceTempoMsg): tempo=%f", mTempo);
    return 0;
}

// Builds the pool step by step: common init, clock, link back to this plugin, stream, prepare,
// play. On a failure it returns at once without cleaning up; OnConfig does that.
int32_t AudioSourcePlugin::initAudioPool(const std::string& path, int64_t startTime,
                                         int64_t duration) {
    auto pool = std::make_shared<AudioPoolPlugin>(mPrivateCore.get(), kPoolPluginId);
    mAudioPool = pool;
    int32_t rc = pool->CommonInit();
    if (rc != 0) {
        UMB_LOGE(kAudioSourceTag, "initAudioPool: common init failed ret %d", rc);
        return rc;
    }
    pool->SetClock(std::make_shared<Clock>());
    mPrivateCore->LinkSourceDest(pool, shared_from_this(), nullptr);
    mFileStartTime = startTime;
    mFileDuration = duration;

    FileStreamTrack track;
    // Pool time 0 to duration maps to file time startTime to startTime + duration. With startTime
    // 500000 and duration 2000000, pool time 1300000 is file time 1800000.
    track.Setup(path, 0, 0, duration, startTime, startTime + duration, 0);
    track.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, 0, duration, 0, duration, 1.0f);
    MediaPoolInitReq req;
    req.streams.mStreamList.push_back(std::move(track));
    req.maxCacheSize = audio_source_detail::kPoolCacheBytes;
    req.reportId = mReportId;
    rc = pool->Init(req);
    if (rc != 0) {
        UMB_LOGE(kAudioSourceTag, "initAudioPool: init failed ret %d", rc);
        return rc;
    }
    // Synchronous, so that a failing prepare hook is seen here.
    rc = PluginHelper::Prepare(pool, true);
    if (rc != 0) {
        UMB_LOGE(kAudioSourceTag, "initAudioPool: prepare failed ret %d", rc);
        return rc;
    }
    rc = PluginHelper::Play(pool, true);
    if (rc != 0) UMB_LOGE(kAudioSourceTag, "initAudioPool: play failed ret %d", rc);
    return rc;
}

// Leaves mMode as it is: OnConfig sets it afterwards, and GetAudioFrame also tests mAudioPool, so
// a leftover mode 1 asks nothing of a pool that is gone.
void AudioSourcePlugin::unInitAudioPool() {
    mRequestedPts.clear();
    if (!mAudioPool) {
        UMB_LOGI(kAudioSourceTag, "unInitAudioPool: AudioPool is null");
        return;
    }
    auto pool = std::move(mAudioPool);
    // Stop takes a prepared or playing pool to state 1, where nothing more is to be undone: an
    // unprepare would only be refused there.
    const uint32_t st = pool->state();
    if (st == kStatePrepared || st == kStatePlaying) {
        const int32_t rc = PluginHelper::Stop(pool, true);
        if (rc != 0) UMB_LOGE(kAudioSourceTag, "unInitAudioPool: stop failed ret %d", rc);
    }
    mPrivateCore->UnLinkSourceDest(pool, shared_from_this(), nullptr);
    pool->CommonUninit();
}

// A configured file wins over mute: the request still goes to the pool, and OnPoolAnswer drops the
// answer when muted. Without a file, mute queues the request for paced silence. With neither there
// is nothing to pull from, since pushed audio goes out as it arrives.
int32_t AudioSourcePlugin::GetAudioFrame(const AudioPoolPluginGetAudioFrameMsg& msg) {
    if (mMode == 1 && mAudioPool && mFileDuration > 0) {
        // Wraps the request into the span. With a span of 2000000, time 5300000 becomes 1300000;
        // time -300000 leaves remainder -300000, as C++ keeps the sign of the dividend, and the
        // next line lifts it to 1700000.
        int64_t poolPts = msg.pts % mFileDuration;
        if (poolPts < 0) poolPts += mFileDuration;
        if (mRequestedPts.size() >= audio_source_detail::kMaxPendingFileRequests) {
            UMB_LOGW(kAudioSourceTag, "GetAudioFrame: request at %lld never answered, given up",
                     static_cast<long long>(mRequestedPts.front().requestPts));
            mRequestedPts.pop_front();
        }
        // Stored before sending, so the entry is there whenever the answer comes; if the send
        // fails, pop_back removes this same entry from the end.
        mRequestedPts.push_back({msg.pts, poolPts, msg.streamId});
        auto request = std::make_shared<AudioPoolPluginGetAudioFrameMsg>(id(), 0, 0, poolPts, 0);
        const int32_t rc = mPrivateCore->SendMsg(kPoolPluginId, request);
        if (rc != 0) {
            UMB_LOGE(kAudioSourceTag, "GetAudioFrame: send to pool failed ret %d", rc);
            mRequestedPts.pop_back();
        }
        return rc;
    }
    if (mRecordMute) {
        if (state() != kStatePlaying) {
            UMB_LOGW(kAudioSourceTag, "GetAudioFrame: wrong state %u", state());
            return kErrWrongState;
        }
        mSilenceRequests.push_back({msg.pts, msg.streamId});
        ServeSilence();
        return 0;
    }
    UMB_LOGE(kAudioSourceTag, "GetAudioFrame: mode %d is not support pullData",
             static_cast<int>(mMode));
    return kErrNoPullSource;
}

void AudioSourcePlugin::ServeSilence() {
    if (state() != kStatePlaying) {
        ResetSilence();
        return;
    }
    while (!mSilenceRequests.empty()) {
        const int64_t now = NowUs();
        if (mSilenceStartTime < 0) mSilenceStartTime = now;
        // Due time of the next frame, worked out from the whole sample count so that rounding does
        // not add up. After one 1024-sample frame at 44100 Hz it is 23219 us, after two it is
        // 46439, not 46438.
        const int64_t t = mStampBaseUs + mSampleCount * 1000000 / mStampRate;
        // When serving runs late this is zero or negative, and the loop sends the overdue frames
        // one after another to catch up.
        const int64_t wait = mSilenceStartTime + t - now;
        if (wait > 0) {
            ArmSilenceTimer(wait);
            return;
        }
        const SilenceRequest request = mSilenceRequests.front();
        mSilenceRequests.pop_front();
        RefPtr<AudioFrame> frame =
            AudioFrame::CreateWithSamples(kSilenceRate, 1, kSoundFormatS16, kSilenceSamples, t);
        if (!frame) {
            UMB_LOGE(kAudioSourceTag, "GetAudioFrame: no silent frame");
            return;
        }
        stampPushedFrame(*frame);
        auto data = std::make_shared<AddAudioFrameData>(std::move(frame), request.sourceId,
                                                        request.requestPts);
        UMB_LOGD(kAudioSourceTag, "GetAudioFrame: send empty data");
        sendData2DestPlugins(data);
    }
}

// At most one timer is armed at a time. Its callback holds a weak pointer, so a waiting timer does
// not keep the plugin alive, and the generation taken here lets a check posted before a reset be
// recognised and ignored.
void AudioSourcePlugin::ArmSilenceTimer(int64_t delayUs) {
    if (mSilenceTimerArmed) return;
    mSilenceTimerArmed = true;
    const uint64_t generation = mSilenceGeneration;
    std::weak_ptr<PluginInterface> weak = weak_from_this();
    // May run on any thread: it only posts the check to the plugin's queue.
    auto due = [weak, generation] {
        auto self = std::static_pointer_cast<AudioSourcePlugin>(weak.lock());
        if (!self) return;
        self->ReceiveAsyncTask([weak, generation] {
            auto plugin = std::static_pointer_cast<AudioSourcePlugin>(weak.lock());
            if (!plugin || plugin->mSilenceGeneration != generation) return;
            // Cleared before ServeSilence, which could not arm the next timer while the flag is
            // set.
            plugin->mSilenceTimerArmed = false;
            plugin->mSilenceTimer.reset();
            plugin->ServeSilence();
        });
    };
    if (mPacing.runAfter) {
        mPacing.runAfter(delayUs, std::move(due));
        return;
    }
    // Microseconds to whole milliseconds, rounded up so that the timer is not set short: 23219
    // gives 24.
    const int32_t ms = static_cast<int32_t>(std::max<int64_t>(1, (delayUs + 999) / 1000));
    auto task = avbase::CoreTask::create(AVBASE_FROM_HERE, "SilenceDue", avbase::kTaskTypeCommand,
                                         std::move(due));
    int32_t error = 0;
    mSilenceTimer = GetTaskQueue()->StartTimerTask(task, ms, nullptr, false, &error);
    if (!mSilenceTimer) {
        UMB_LOGE(kAudioSourceTag, "GetAudioFrame: silence timer failed ret %d", error);
        mSilenceTimerArmed = false;
    }
}

// Stopping the timer may come too late for a check already posted to the queue, so the generation
// is raised as well and the old check returns without effect. An origin of -1 means unset, and the
// next silent request takes a new one.
void AudioSourcePlugin::ResetSilence() {
    mSilenceRequests.clear();
    ++mSilenceGeneration;
    mSilenceTimerArmed = false;
    if (mSilenceTimer) {
        GetTaskQueue()->StopTimerTask(mSilenceTimer);
        mSilenceTimer.reset();
    }
    mSilenceStartTime = -1;
}

void AudioSourcePlugin::ResetStamps() {
    mSampleCount = 0;
    mStampRate = kSilenceRate;
    mStampBaseUs = 0;
}

// Time is the base plus samples over rate. A rate change first turns the samples counted so far
// into time: after 44100 samples at 44100 Hz, a 48000 Hz frame moves the base to 1000000 and
// counts from 0, so it is stamped 1000000.
void AudioSourcePlugin::stampPushedFrame(AudioFrame& frame) {
    if (frame.sampleRate != mStampRate) {
        mStampBaseUs += mSampleCount * 1000000 / mStampRate;
        mSampleCount = 0;
        mStampRate = frame.sampleRate;
    }
    frame.pts = mStampBaseUs + mSampleCount * 1000000 / mStampRate;
    mSampleCount += frame.GetSampleCount();
    if (auto clock = GetClock()) clock->UpdateIncrementPlayedTime(frame.GetDuration());
}

int32_t AudioSourcePlugin::OnData(const std::shared_ptr<PluginData>& data,
                                  const std::shared_ptr<PluginLinkInfo>& link) {
    auto frameData = PluginDataCast<AddAudioFrameData>(data);
    if (!frameData || !frameData->frame()) {
        UMB_LOGW(kAudioSourceTag, "DataProcess: data type error");
        return kErrDataType;
    }
    // Ahead of the state check, because OnPoolAnswer has to remove the matched request even when
    // the plugin is not playing.
    if (link && mAudioPool && link->source().get() == mAudioPool.get()) {
        return OnPoolAnswer(frameData);
    }
    if (state() != kStatePlaying) {
        UMB_LOGW(kAudioSourceTag, "DataProcess: wrong state");
        return kErrWrongState;
    }
    AudioFrame& frame = *frameData->frame();
    // Zero values would divide by zero further on: the sample frame size is used in a modulo and
    // the rate in stampPushedFrame.
    if (frame.sampleRate <= 0 || frame.channels <= 0 || frame.sampleDepth <= 0) {
        UMB_LOGW(kAudioSourceTag, "DataProcess: bad audio format, rate %d channels %d format %d",
                 frame.sampleRate, frame.channels, frame.format);
        return kErrBadArgument;
    }
    const uint32_t sampleFrame = static_cast<uint32_t>(frame.sampleDepth * frame.channels);
    if (frame.payloadSize() % sampleFrame != 0) {
        UMB_LOGW(kAudioSourceTag,
                 "DataProcess: partial sample frame, %u bytes of %u-byte sample frames",
                 frame.payloadSize(), sampleFrame);
        return kErrBadArgument;
    }
    // Returns before stampPushedFrame, so muted audio adds no samples and leaves the clock where
    // it is.
    if (mRecordMute) {
        UMB_LOGD(kAudioSourceTag, "DataProcess: addAudioFrame return");
        return 0;
    }
    if (mMode == 1) {
        UMB_LOGW(kAudioSourceTag, "DataProcess: pushed frame while serving a file, dropped");
        return 0;
    }
    stampPushedFrame(frame);
    sendData2DestPlugins(frameData);
    return 0;
}

int32_t AudioSourcePlugin::OnPoolAnswer(const std::shared_ptr<AddAudioFrameData>& data) {
    // The pool answers with the file time of the time it was asked for (the span's start added);
    // the oldest request asking for that time is the one answered.
    const int64_t asked = data->point - mFileStartTime;
    // Requests a whole span apart wrap to the same pool time, so several entries can match. With
    // mFileStartTime 500000, an answer at 1800000 belongs to pool time 1300000.
    auto it = std::find_if(mRequestedPts.begin(), mRequestedPts.end(),
                           [&](const FileRequest& r) { return r.poolPts == asked; });
    if (it == mRequestedPts.end()) {
        UMB_LOGW(kAudioSourceTag, "DataProcess: answer at %lld matches no request, dropped",
                 static_cast<long long>(data->point));
        return 0;
    }
    const FileRequest request = *it;
    // Removed before the checks below, so a dropped answer does not leave its request pending.
    mRequestedPts.erase(it);
    if (state() != kStatePlaying) {
        UMB_LOGW(kAudioSourceTag, "DataProcess: wrong state");
        return kErrWrongState;
    }
    if (mRecordMute) {
        UMB_LOGD(kAudioSourceTag, "DataProcess: addAudioFrame return");
        return 0;
    }
    // The pool may still hold its frame: re-time a view of it.
    RefPtr<AudioFrame> view = data->frame()->View();
    if (!view) {
        UMB_LOGE(kAudioSourceTag, "DataProcess: no view of the pool's frame");
        return kErrDataType;
    }
    // A decoded frame may begin before the asked time: the samples before it are dropped (they
    // belong to the time before the request), so the answer starts exactly there.
    int64_t offset = view->pts - data->point;
    // Less than a sample apart is microsecond rounding, not a different start.
    if (view->sampleRate > 0 && std::llabs(offset) * view->sampleRate < 1000000) offset = 0;
    if (offset < 0 && view->sampleRate > 0) {
        // Rounded to the nearest sample: 10000 us early at 44100 Hz is 441 samples, or 882 bytes
        // for two-byte mono.
        const int64_t samples = (-offset * view->sampleRate + 500000) / 1000000;
        const int64_t bytes = samples * view->sampleDepth * view->channels;
        if (bytes > 0 && bytes < static_cast<int64_t>(view->payloadSize())) {
            view->Skip(static_cast<uint32_t>(bytes));
        }
        offset = 0;
    }
    // At a valid sample rate only a positive offset is left here: a frame starting 10000 us after
    // the asked time goes out 10000 us after the request's time.
    view->pts = request.requestPts + offset;
    sendData2DestPlugins(
        std::make_shared<AddAudioFrameData>(std::move(view), request.sourceId, request.requestPts));
    return 0;
}

// SendData's result is not looked at, so a destination that refuses the data does not stop the
// rest. Without a core the data is dropped.
void AudioSourcePlugin::sendData2DestPlugins(const std::shared_ptr<PluginData>& data) {
    MicroCoreHandler* core = GetMicroCore();
    if (!core) return;
    for (const auto& [id, plugin] : mOutputPlugins) core->SendData(plugin, data);
}

int64_t AudioSourcePlugin::NowUs() const {
    return mPacing.nowUs ? mPacing.nowUs() : avbase::TimeMicros();
}

}  // namespace zerivo::nerbo
