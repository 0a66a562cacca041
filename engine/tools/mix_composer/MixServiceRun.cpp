// MixService: StartMix (stream lists, pools, encoder, render output, scene, audio side, prepare
// and play), PauseMix, ResumeMix, CancelMix, StopMix and the components' control and teardown.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginControlMsgs.h"
#include "engine/layout/OptionCast.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/AudioEncoderPluginMsgs.h"
#include "engine/media/encode/BitrateByQuality.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/tools/mix_composer/MixAudioDemuxService.h"
#include "engine/tools/mix_composer/MixBitrate.h"
#include "engine/tools/mix_composer/MixCallback.h"
#include "engine/tools/mix_composer/MixCpuComposePlugin.h"
#include "engine/tools/mix_composer/MixCpuLayout.h"
#include "engine/tools/mix_composer/MixLayout.h"
#include "engine/tools/mix_composer/MixService.h"
#include "engine/tools/mix_composer/MixServiceLog.h"
#include "engine/tools/mix_composer/MixVolume.h"
#include "engine/tools/mix_composer/TrackRegistry.h"
#include "platform/MutexLock.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/VideoStreamOption.h"

namespace zerivo::nerbo {
namespace {
// The steps SendControl can turn into messages. A mix goes through prepare and play, may pause and
// play again, and ends with stop and unprepare.
enum MixControlStep : uint32_t { kMixPrepare, kMixPlay, kMixPause, kMixStop, kMixUnPrepare };
// The video compositor's plugin id (the render plugin's).
constexpr int32_t kMixComposerType = 10;

// Gives startTimeUs_ its value; ReportMix later subtracts it from a reading of the same clock.
int64_t MixNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Brings pointers to different plugin classes to one type, so that they can share an array or a
// braced list in the loops below.
template <typename T>
std::shared_ptr<TesqoPlugin> MixBase(const std::shared_ptr<T>& plugin) {
    return plugin;
}
}  // namespace

// Builds a fresh message for each call and returns the plugin's answer, where 0 is success.
int32_t MixService::SendControl(const std::shared_ptr<TesqoPlugin>& plugin, uint32_t step) {
    // A missing component counts as done. The loops below depend on this, since the compositor or
    // an audio plugin may be null.
    if (!plugin) return 0;
    std::shared_ptr<PluginMsg> msg;
    switch (step) {
        case kMixPrepare:
            msg = std::make_shared<PluginPrepareMsg>();
            break;
        case kMixPlay:
            msg = std::make_shared<PluginPlayMsg>();
            break;
        case kMixPause:
            msg = std::make_shared<PluginPauseMsg>();
            break;
        case kMixStop:
            msg = std::make_shared<PluginStopMsg>();
            break;
        // kMixUnPrepare lands here, and so would a new step added to the enum without a case of
        // its own.
        default:
            msg = std::make_shared<PluginUnPrepareMsg>();
            break;
    }
    return plugin->SendMsg(msg, true);
}

int32_t MixService::StartMix(MixCallback* callback) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "StartMix", false);
    // Owned from here on, whatever the answer.
    std::shared_ptr<MixCallback> owned(callback);
    // Capturing by reference works because the task finishes before StartMix returns, so owned and
    // the result outlive it.
    return ReceiveSyncTask([&]() -> int32_t {
        // Only a configured mix can start. On this refusal owned still holds the callback, which
        // is released when StartMix returns, without having been called.
        if (mixState_.load() != kMixConfigured) {
            UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", mixState_.load());
            return kMixErrorWrongState;
        }
        if (!owned) {
            UMB_LOGE(kMixServiceTag, "StartMix without a callback");
            return kMixErrorBadArgument;
        }
        {
            // Set before DoStartMix so that the callback is in place by the time the components
            // begin to play and their messages arrive.
            platform::MutexLock lock(callbackMutex_);
            callback_ = std::move(owned);
        }
        const int32_t rc = DoStartMix();
        if (rc != 0) {
            // A failed start is told by the return code alone: the callback is dropped here
            // without error() being called.
            platform::MutexLock lock(callbackMutex_);
            callback_.reset();
        }
        return rc;
    });
}

// Fills the video list, the audio list and the audio options from the registered tracks. It also
// lengthens each short track's last stream in the registry itself, so the layout and the
// compositor later see the longer times too.
int32_t MixService::BuildStreamLists() {
    videoList_.mStreamList.clear();
    audioList_.mStreamList.clear();
    audioOptions_.clear();
    // Echo pairs name tracks while audio options name streams; this map leads from one to the
    // other. A track with several streams is entered under its last one.
    std::map<int32_t, int32_t> audioStreamOfTrack;
    // Returns null for a track that is not among the working audio tracks; such a track gives
    // pictures but no sound.
    const auto weightOf = [this](uint32_t trackId) -> const MixAudioTrack* {
        for (const auto& entry : workingAudioTracks_)
            if (entry.trackId == int32_t(trackId)) return &entry;
        return nullptr;
    };
    for (auto& [trackId, track] : tracks_->All()) {
        // One empty track refuses the whole mix, even when the others have streams.
        FileStreamTrack* last = track.LastStream();
        if (!last) {
            UMB_LOGE(kMixServiceTag, "Track[%d] is empty!Please add valid stream for track",
                     int(trackId));
            return kMixErrorNoTrack;
        }
        // Set on every track's last stream, also when nothing is missing, because the compositor
        // goes on asking for pictures beyond the mix duration.
        last->mFreezeEnd = true;
        // With a mixDuration_ of 10000 and a track of 7000, missing is 3000 and the last stream's
        // three end times each move by 3000. A track as long as the mix or longer is left as it
        // is.
        const int64_t missing = mixDuration_ - track.GetDuration();
        if (missing > 0) {
            last->mEndTime += missing;
            last->mStreamAbsEndPts += missing;
            last->mStreamRelativeEnd += missing;
            // The front time effect carries its own end times, which must move with the stream's
            // or the two would disagree.
            if (!last->mTimeEffectList.empty()) {
                last->mTimeEffectList.front().mEndTime += missing;
                last->mTimeEffectList.front().mStreamRelativelyEndPts += missing;
            }
            // The track's own duration is worked out again, since its stream was changed directly.
            track.UpdateDuration();
        }
        const MixAudioTrack* audio = weightOf(trackId);
        for (const auto& stream : track.GetStreams()) {
            videoList_.mStreamList.push_back(stream);
            if (!audio) continue;
            // The audio list gets its own copy, so clearing the freeze flag does not touch the
            // video entry. The lengthened end times are kept.
            FileStreamTrack copy = stream;
            copy.mFreezeEnd = false;
            audioList_.mStreamList.push_back(copy);
            audioStreamOfTrack[int32_t(trackId)] = stream.mid;
            AudioProcessOption option;
            // The stream's mid is what ties this volume to its stream, so each stream of a track
            // gets an option of its own with the track's weight.
            option.mId = uint32_t(stream.mid);
            option.mType = SET_AUDIO_STREAM_VOL;
            option.mStartTime = 0;
            option.mEndTime = -1;
            option.mParam = float(MixVolumeIndex(audio->weight));
            audioOptions_.push_back(option);
        }
    }
    // Reached with an empty list when no track is registered, since a track without streams has
    // already returned above.
    if (videoList_.mStreamList.empty()) {
        UMB_LOGE(kMixServiceTag, "There's no invalid stream!!!");
        return kMixErrorNoTrack;
    }
    for (const auto& pair : output_.echoPairs) {
        const auto near = audioStreamOfTrack.find(pair.trackId);
        const auto far = audioStreamOfTrack.find(pair.farTrackId);
        // Echo handling needs both sides as audio streams, so a pair with a side that has none is
        // skipped and the mix goes on.
        if (near == audioStreamOfTrack.end() || far == audioStreamOfTrack.end()) continue;
        auto record = std::make_shared<AudioProcessOptionRecord>();
        record->farStreamId = uint32_t(far->second);
        bool farListed = false;
        for (const auto& entry : workingAudioTracks_) farListed |= entry.trackId == pair.farTrackId;
        record->keepFarAudible = farListed ? 1 : 0;
        AudioProcessOption option;
        // The option belongs to the near stream and its record names the far one. If track 1 has
        // stream 11 and its far track 2 has stream 12, mId is 11 and farStreamId is 12.
        option.mId = uint32_t(near->second);
        option.mType = SET_AUDIO_ZANFOAEC;
        option.mStartTime = 0;
        option.mEndTime = -1;
        option.mParam = 1.0f;
        option.record = std::move(record);
        audioOptions_.push_back(option);
    }
    return 0;
}

// Runs on the service's queue. Every step returns at its first failure and leaves mixState_ at
// kMixConfigured, so StartMix can be called again; the steps therefore reuse or replace what an
// earlier attempt made.
int32_t MixService::DoStartMix() {
    startTimeUs_ = MixNowUs();
    // Comes first, because the pool, the compositor and the audio side are all set up from the
    // lists it fills.
    int32_t rc = BuildStreamLists();
    if (rc != 0) return rc;

    MediaPoolInitReq pool;
    pool.streams = videoList_;
    // 150 * 1024 * 1024.
    pool.maxCacheSize = 157286400;
    pool.reportId = -1;
    rc = videoPool_->Init(pool);
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag, "Init VideoPoolService failed! ErrorCode[%d]", rc);
        return rc;
    }
    // The encoder is set up before the compositor, whose output option asks it whether it is a
    // hardware encoder.
    rc = InitVideoEncoder();
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag, "Init VideoEncoder failed! ErrorCode[%d]", rc);
        return rc;
    }
    rc = StartVideoComposer();
    if (rc != 0) return rc;
    rc = InitAudioProcess();
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag, "Init audio side failed! ErrorCode[%d]", rc);
        return rc;
    }
    // Everything must be linked and initialised by now: prepare goes to the video components first
    // and then to the audio side.
    rc = PrepareAllComponent();
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag, "Prepare component failed!ErrorCode[%d]", rc);
        // Callers get negative error codes as they are, while a positive code is replaced by
        // kMixErrorWrongState.
        return rc < 0 ? rc : kMixErrorWrongState;
    }
    // The muxer opened the file: from here on a mix that does not complete removes it.
    outputWritten_ = true;
    rc = PlayAllComponent();
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag, "Play component failed!ErrorCode[%d]", rc);
        return rc < 0 ? rc : kMixErrorWrongState;
    }
    // Stored last, so progress and encoder queue states are ignored until every component has been
    // told to play.
    mixState_.store(kMixRunning);
    return 0;
}

// Translates the output settings into the encoder's configuration. The encoder plugin itself must
// already exist.
int32_t MixService::InitVideoEncoder() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "InitVideoEncoder", false);
    VideoEncoderPluginConfig config;
    TesqoVideoEncodeConfig& c = config.encodeConfig;
    c.mDstWidth = uint32_t(output_.width);
    c.mDstHeight = uint32_t(output_.height);
    c.mThreads = 8;
    c.mVideoFormat = 9;
    c.mStreamType = 2;
    c.mCodec = 1;
    c.mColorSpace = 2;
    c.mColorRange = 2;
    c.mEncoderFeature = MixEncoderFeature(output_.videoQuality);
    // One figure serves as both average and maximum, so the encoder is given no room above the
    // average.
    const int32_t kbps =
        MixBitrateKbps(output_.bitrate, output_.videoQuality, output_.width, output_.height);
    c.mAvgBitRate = uint32_t(kbps);
    c.mMaxBitRate = uint32_t(kbps);
    c.mFps = uint32_t(output_.fps);
    // A gop of 0 or less becomes 1; without this, -1 would turn into 4294967295 in the unsigned
    // field.
    c.mGopSize = uint32_t(std::max(output_.gop, 1));
    c.mCrf = uint32_t(output_.crf);
    c.mStrategyType = 0;
    c.eventReportId = reportId_;
    config.pluginSettings.eventReportId = reportId_;
    // Keeps a copy of the settings that were asked for, whether or not Init accepts them.
    encoderConfig_ = c;
    const int32_t rc = videoEncoder_->Init(config);
    if (rc != 0) UMB_LOGE(kMixServiceTag, "Init video encoder failed!ErrorCode[%d]", rc);
    return rc;
}

int32_t MixService::StartVideoComposer() {
    // A start that failed after making one leaves it: the next start makes it anew.
    TakeDownVideoComposer();
    MicroCoreHandler* core = GetMicroCore();
    std::shared_ptr<TesqoPlugin> composer;
    // Exactly one of cpuComposer_ and render_ is set after this, and VideoComposer and the two
    // configure methods depend on that.
    if (cpuCompose_.load()) {
        cpuComposer_ = std::make_shared<MixCpuComposePlugin>(core, kMixComposerType);
        composer = cpuComposer_;
    } else {
        render_ = std::make_shared<VideoRenderPlugin>(core, kMixComposerType);
        composer = render_;
    }
    // The clock must be there before the muxer's clock can be subscribed to it below.
    composer->SetClock(std::make_shared<Clock>());
    composer->CommonInit();
    // Frames flow from the video pool through the compositor to the encoder, while time flows back
    // from the muxer's clock to the compositor's.
    core->LinkSourceDest(videoPool_, composer, nullptr);
    core->LinkSourceDest(composer, videoEncoder_, nullptr);
    muxer_->GetClock()->SubscribePlayedTimeNotify(composer->GetClock());
    // Cleared only now, because taking down an earlier compositor above writes that one's last
    // figures here.
    composeStats_ = ComposeStats{};
    composeStats_.cpu = cpuComposer_ != nullptr;
    return cpuComposer_ ? ConfigureCpuCompose() : ConfigureGlCompose();
}

// Hands the CPU compositor a finished layout and its streams in one call. No options or scene are
// involved, unlike on the GL side.
int32_t MixService::ConfigureCpuCompose() {
    std::vector<const Track*> tracks;
    // The pointers reach into the registry, so no track may be added or removed while the layout
    // is made.
    for (const auto& [trackId, track] : tracks_->All()) tracks.push_back(&track);
    std::vector<MixCpuStream> streams;
    const MixCpuLayout layout = MakeMixCpuLayout(*layout_, tracks, &streams);
    const int32_t rc = cpuComposer_->Configure(layout, std::move(streams), output_.fps);
    if (rc != 0) UMB_LOGE(kMixServiceTag, "cpu compose refused the layout! ErrorCode[%d]", rc);
    return rc;
}

// The order counts: the renderer is initialised, gets its streams, then the output option and the
// stream options, and last the scene that refers to them.
int32_t MixService::ConfigureGlCompose() {
    int32_t rc = render_->RenderInit(-1);
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag, "RenderInitReq failed");
        return rc;
    }
    rc = render_->RenderFileStreamList(videoList_);
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag,
                 "Config FileStreamList for RenderEngineService failed! ErrorCode[%d]", rc);
        return rc;
    }
    CreateAndConfigBufferOutputOption();
    // The two calls each fill in one half: the first passes the address of the action id, the
    // second the option. The request below needs both.
    layout_->SetOutputOption(&outputActionId_, nullptr);
    layout_->SetOutputOption(nullptr, bufferOutput_);
    render_->RenderRequest(
        std::make_shared<RenderRequestOptionReq>(outputActionId_, bufferOutput_));

    // AddTrack gets this map to fill and UpdateRenderStreams looks streams up in it, so ids of an
    // earlier start must go first.
    streamActions_.clear();
    for (const auto& [trackId, track] : tracks_->All()) layout_->AddTrack(track, &streamActions_);
    UpdateRenderStreams(videoList_);
    render_->RenderRequest(std::make_shared<RenderRequestModeReq>(1));
    // The layout can answer with null; the mix is then refused before anything is set on the
    // scene.
    std::shared_ptr<RenderScene> scene = layout_->Request();
    if (!scene) {
        UMB_LOGE(kMixServiceTag, "the layout made no scene");
        return kMixErrorBadSize;
    }
    // Both rates are the output's, so the scene is driven once for each frame that is written.
    scene->outputFps = double(output_.fps);
    scene->driveFps = double(output_.fps);
    scene->reportId = reportId_;
    rc = render_->RenderReqScene(scene);
    if (rc != 0) UMB_LOGE(kMixServiceTag, "render scene refused! ErrorCode[%d]", rc);
    return rc;
}

// Null when no compositor exists; callers either check for that or pass it to SendControl, which
// accepts it.
std::shared_ptr<TesqoPlugin> MixService::VideoComposer() const {
    if (cpuComposer_) return cpuComposer_;
    return render_;
}

// Refreshes composeStats_ from whichever compositor exists. Once it is gone, the figures saved at
// its teardown are returned, so they can still be read after the mix.
MixService::ComposeStats MixService::GetComposeStats() {
    ComposeStats stats;
    ReceiveSyncTask([&] {
        if (cpuComposer_) {
            const MixCpuComposePlugin::Stats cpu = cpuComposer_->stats();
            composeStats_.frames = cpu.frames;
            composeStats_.glPasses = 0;
            composeStats_.composeUs = cpu.composeUs;
            composeStats_.waitUs = cpu.waitUs;
        } else if (render_) {
            VideoRenderPlugin::ComposeStats gl;
            // The renderer's counters are read on its own queue, so they are not taken halfway
            // through a change. Waiting here means that queue must not be waiting for this one.
            render_->ReceiveSyncTask([&] {
                gl = render_->composeStats();
                return 0;
            });
            composeStats_.frames = gl.frames;
            // Frames passed through unchanged need no drawing: 300 frames with 120 passed through
            // make 180 passes.
            composeStats_.glPasses = gl.frames - gl.passThrough;
            composeStats_.composeUs = gl.drawUs;
            composeStats_.waitUs = gl.waitUs;
        }
        stats = composeStats_;
        return 0;
    });
    return stats;
}

// Keeps the compositor's figures, then takes it down.
void MixService::TakeDownVideoComposer() {
    const std::shared_ptr<TesqoPlugin> composer = VideoComposer();
    if (!composer) return;
    // Must come before the resets below, after which there is no compositor left to ask. Only its
    // effect on composeStats_ is wanted.
    GetComposeStats();
    // Unsubscribed while both clocks still exist, so UnInitAllComponent has to call this before it
    // lets the muxer go.
    if (muxer_) muxer_->GetClock()->UnSubscribePlayedTimeNotify(composer->GetClock());
    // Only the GL compositor has textures to release. A failure is logged and the teardown goes
    // on.
    if (render_) {
        const int32_t rc = render_->RenderReleaseTexture();
        if (rc != 0)
            UMB_LOGE(kMixServiceTag,
                     "Send uninit request msg to RenderEngineService failed!ErrorCode[%d]", rc);
    }
    // The local pointer keeps the compositor alive through this call and the two resets.
    composer->CommonUninit();
    render_.reset();
    cpuComposer_.reset();
}

void MixService::CreateAndConfigBufferOutputOption() {
    // One option object is kept across starts, so every field is written again each time to follow
    // the current output settings.
    if (!bufferOutput_) bufferOutput_ = std::make_shared<BufferOutputOption>();
    bufferOutput_->fps = double(output_.fps);
    bufferOutput_->width = uint32_t(output_.width);
    bufferOutput_->height = uint32_t(output_.height);
    // The same value that InitVideoEncoder puts in mVideoFormat; the compositor's frames go
    // straight to that encoder.
    bufferOutput_->pixelFormat = 9;
    // Asked on each start, because the answer belongs to the encoder that has just been
    // initialised.
    bufferOutput_->pixelBuffer = videoEncoder_ && videoEncoder_->IsHardwareEncoder() ? 1 : 0;
    bufferOutput_->visible = 1;
    // Frames go on past the mix duration: the encoder's held frames and the muxer's end need
    // pictures beyond it (the muxer cuts the file at the duration).
}

// Copies the streams' current times into the layout's options and sends each changed option to the
// renderer. It must follow AddTrack, which supplies the action ids.
int32_t MixService::UpdateRenderStreams(FileStreamList& list) {
    for (const auto& stream : list.mStreamList) {
        const auto action = streamActions_.find(stream.mid);
        // Streams without an action, or whose option is of another kind, are passed over without
        // an error.
        if (action == streamActions_.end()) continue;
        std::shared_ptr<Option> option = layout_->GetActionOption(action->second);
        auto* video = OptionAs<VideoStreamOption>(option);
        if (!video) continue;
        video->track = stream;
        video->start = stream.mStartTime;
        // The option takes a length, not an end: a stream from 2000 to 5000 gets 3000.
        video->duration = stream.mEndTime - stream.mStartTime;
        render_->RenderRequest(std::make_shared<RenderRequestOptionReq>(action->second, option));
    }
    return 0;
}

// Type 2 decodes, mixes and encodes several streams; type 1 hands a single track to a demuxer that
// works with the muxer; anything else means a mix without sound.
int32_t MixService::InitAudioProcess() {
    MicroCoreHandler* core = GetMicroCore();
    switch (audioInputType_.load()) {
        case 2: {
            if (audioList_.mStreamList.empty()) {
                UMB_LOGE(kMixServiceTag, "no audio stream to mix");
                return kMixErrorNoTrack;
            }
            // A failed start can leave these plugins behind. They are then used again and only
            // linked and initialised anew.
            if (!audioPool_) {
                audioPool_ = std::make_shared<AudioPoolPlugin>(core, 14);
                audioPool_->SetClock(std::make_shared<Clock>());
                audioPool_->CommonInit();
            }
            if (!audioProcess_) {
                audioProcess_ = std::make_shared<AudioProcessPlugin>(core);
                audioProcess_->SetClock(std::make_shared<Clock>());
                audioProcess_->CommonInit();
            }
            core->LinkSourceDest(audioPool_, audioProcess_, nullptr);
            core->LinkSourceDest(audioProcess_, audioEncoder_, nullptr);
            core->LinkSourceDest(audioEncoder_, muxer_, nullptr);
            // Time follows the reverse of the data path: the muxer's clock drives the process
            // plugin's, which in turn drives the pool's.
            muxer_->GetClock()->SubscribePlayedTimeNotify(audioProcess_->GetClock());
            audioProcess_->GetClock()->SubscribePlayedTimeNotify(audioPool_->GetClock());
            MediaPoolInitReq pool;
            pool.streams = audioList_;
            int32_t rc = audioPool_->Init(pool);
            if (rc != 0) {
                UMB_LOGE(kMixServiceTag, "AudioPool send init msg is failed");
                return rc;
            }
            rc = audioProcess_->Init(1);
            if (rc != 0) {
                UMB_LOGE(kMixServiceTag, "AudioProcessCreateReq create failed");
                return rc;
            }
            // The options refer to streams by mid, so the list of streams goes in first and the
            // options only if it was accepted.
            rc = audioProcess_->SetFileStreamList(audioList_);
            if (rc == 0) rc = audioProcess_->SetAudioOptionList(audioOptions_);
            if (rc != 0) {
                UMB_LOGE(kMixServiceTag, "audio process refused its streams %d", rc);
                return rc;
            }
            AudioEncodeConfig audio;
            audio.mSampleRate = 44100;
            audio.mChannels = 2;
            audio.mBitRate = 64;
            audio.mBitStreamType = 1;
            audio.mAudioFormat = 1;
            audio.mStrategy = 0;
            audio.mFlag = 1;
            rc = audioEncoder_->Init(audio);
            if (rc != 0) {
                UMB_LOGE(kMixServiceTag, "send init msg to audio_encoder_service failed");
                return rc;
            }
            return 0;
        }
        case 1: {
            const int32_t trackId = workingAudioTracks_.front().trackId;
            // The test for a positive id comes before the cast, which would turn a negative id
            // into a large unsigned one.
            const Track* track = trackId > 0 ? tracks_->Find(uint32_t(trackId)) : nullptr;
            if (!track || track->GetStreams().empty()) {
                UMB_LOGE(kMixServiceTag, "Cannot find audioTrack, trackId %d", trackId);
                return kMixErrorNoTrack;
            }
            // Kept from an earlier failed start if there is one; Init is called on it in either
            // case.
            if (!audioDemux_) audioDemux_ = std::make_unique<MixAudioDemuxService>();
            return audioDemux_->Init(*track, core, muxer_);
        }
        default:
            // With no audio wanted, the audio encoder and whatever else is left of the audio side
            // are taken down here, before anything is prepared.
            UnInitAudioProcess();
            return 0;
    }
}

// Prepares in the order of the array and gives up at the first failure. The muxer opens the output
// file in its turn, which is why DoStartMix sets outputWritten_ after this.
int32_t MixService::PrepareAllComponent() {
    // Each text belongs to the plugin at the same index below, so the two arrays must be reordered
    // together.
    static constexpr const char* kTexts[] = {
        "Send prepare request msg to VideoPoolPlugin failed!ErrorCode[%d]",
        "Send prepare request msg to MuxerPlugin failed!ErrorCode[%d]",
        "Send prepare request msg to VideoEncoderPlugin failed!ErrorCode[%d]",
        "Send prepare request msg to RenderEnginePlugin failed!ErrorCode[%d]"};
    const std::shared_ptr<TesqoPlugin> plugins[] = {MixBase(videoPool_), MixBase(muxer_),
                                                    MixBase(videoEncoder_), VideoComposer()};
    for (size_t i = 0; i < 4; ++i) {
        const int32_t rc = SendControl(plugins[i], kMixPrepare);
        if (rc != 0) {
            UMB_LOGE(kMixServiceTag, kTexts[i], rc);
            return rc;
        }
    }
    return PrepareAudioProcess();
}

// Serves both the first start and ResumeMix. The compositor comes last, when the encoder and the
// muxer that take its frames have been told to play.
int32_t MixService::PlayAllComponent() {
    static constexpr const char* kTexts[] = {
        "Send play request msg to VideoPoolService failed!ErrorCode[%d]",
        "Send play request msg to MuxerPlugin failed!ErrorCode[%d]",
        "Send play request msg to VideoEncoderPlugin failed!ErrorCode[%d]",
        "Send play request msg to RenderEnginePlugin failed!ErrorCode[%d]"};
    const std::shared_ptr<TesqoPlugin> plugins[] = {MixBase(videoPool_), MixBase(muxer_),
                                                    MixBase(videoEncoder_), VideoComposer()};
    for (size_t i = 0; i < 4; ++i) {
        const int32_t rc = SendControl(plugins[i], kMixPlay);
        if (rc != 0) {
            UMB_LOGE(kMixServiceTag, kTexts[i], rc);
            return rc;
        }
    }
    return PlayAudioProcess();
}

// The first component that refuses ends the loop, and PauseMix then leaves the state at
// kMixRunning.
int32_t MixService::PauseAllComponent() {
    static constexpr const char* kTexts[] = {
        "Send pause request msg to VideoPoolService failed!ErrorCode[%d]",
        "Send pause request msg to MuxerPlugin failed!ErrorCode[%d]",
        "Send pause request msg to VideoEncoderPLugin failed!ErrorCode[%d]",
        "Send pause request msg to RenderEnginePlugin failed!ErrorCode[%d]"};
    const std::shared_ptr<TesqoPlugin> plugins[] = {MixBase(videoPool_), MixBase(muxer_),
                                                    MixBase(videoEncoder_), VideoComposer()};
    for (size_t i = 0; i < 4; ++i) {
        const int32_t rc = SendControl(plugins[i], kMixPause);
        if (rc != 0) {
            UMB_LOGE(kMixServiceTag, kTexts[i], rc);
            return rc;
        }
    }
    return PauseAudioProcess();
}

// Unlike playing and pausing, a failure here is returned and makes the start fail.
int32_t MixService::PrepareAudioProcess() {
    if (audioInputType_.load() == 2) {
        for (const auto& plugin : {MixBase(audioPool_), MixBase(audioProcess_)}) {
            const int32_t rc = SendControl(plugin, kMixPrepare);
            if (rc != 0) {
                // The plugin cannot be null at this point, since SendControl answers 0 for a null
                // one.
                UMB_LOGE(kMixServiceTag, "Post prepare request msg to service[id:%u] failed[%d]",
                         unsigned(plugin->id()), rc);
                return rc;
            }
        }
    } else if (audioInputType_.load() == 1 && audioDemux_) {
        // The demuxer is started with the mix duration already at this step; Play follows
        // separately.
        return audioDemux_->Start(mixDuration_);
    }
    return 0;
}

// Failures are logged only and the answer is 0, so a failing audio plugin does not keep the
// picture from playing.
int32_t MixService::PlayAudioProcess() {
    if (audioInputType_.load() == 2) {
        for (const auto& plugin : {MixBase(audioPool_), MixBase(audioProcess_)}) {
            const int32_t rc = SendControl(plugin, kMixPlay);
            if (rc != 0)
                UMB_LOGE(kMixServiceTag, "Post play request msg to service[id:%u] failed[%d]",
                         unsigned(plugin ? plugin->id() : 0), rc);
        }
    } else if (audioInputType_.load() == 1 && audioDemux_) {
        audioDemux_->Play();
    }
    return 0;
}

// As with playing, audio failures are only logged and PauseMix still succeeds.
int32_t MixService::PauseAudioProcess() {
    if (audioInputType_.load() == 2) {
        for (const auto& plugin : {MixBase(audioPool_), MixBase(audioProcess_)}) {
            const int32_t rc = SendControl(plugin, kMixPause);
            if (rc != 0)
                UMB_LOGE(kMixServiceTag, "Post pause request msg to service[id:%u] failed[%d]",
                         unsigned(plugin ? plugin->id() : 0), rc);
        }
    } else if (audioInputType_.load() == 1 && audioDemux_) {
        audioDemux_->Pause();
    }
    return 0;
}

int32_t MixService::StopAudioProcess() {
    if (audioInputType_.load() == 2) {
        UMB_LOGD(kMixServiceTag, "TAG_MIX_PLUGIN: stop audio process service");
        UMB_LOGD(kMixServiceTag, "TAG_MIX_PLUGIN: stop audio pool service");
        // The process plugin stops before the pool that feeds it, the reverse of the order used
        // for playing.
        for (const auto& plugin : {MixBase(audioProcess_), MixBase(audioPool_)}) {
            const int32_t rc = SendControl(plugin, kMixStop);
            if (rc != 0)
                UMB_LOGE(kMixServiceTag, "Post stop request msg to service[id:%u] failed[%d]",
                         unsigned(plugin ? plugin->id() : 0), rc);
        }
    } else if (audioInputType_.load() == 1 && audioDemux_) {
        const int32_t rc = audioDemux_->Stop();
        if (rc != 0) UMB_LOGE(kMixServiceTag, "AudioDemuxService stop failed!ErrorCode[%d]", rc);
    }
    return 0;
}

// Only the type 2 chain has plugins to unprepare; the demuxer of type 1 is ended by its Stop and
// UnInit.
int32_t MixService::UnPrepareAudioProcess() {
    if (audioInputType_.load() != 2) return 0;
    for (const auto& plugin :
         {MixBase(audioEncoder_), MixBase(audioProcess_), MixBase(audioPool_)}) {
        const int32_t rc = SendControl(plugin, kMixUnPrepare);
        if (rc != 0)
            UMB_LOGE(kMixServiceTag, "Post UnPrepare request msg to service[id:%u] failed[%d]",
                     unsigned(plugin ? plugin->id() : 0), rc);
    }
    return 0;
}

// Audio stops first, then the sources and the muxer, then the compositor. A failure ends this
// method early, but StopMix ignores the answer and goes on to release everything.
int32_t MixService::StopAllComponent() {
    UMB_LOGD(kMixServiceTag, "stop audio process!");
    StopAudioProcess();
    UMB_LOGD(kMixServiceTag, "stop video pool!");
    int32_t rc = SendControl(videoPool_, kMixStop);
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag, "VideoPoolPlugin stop failed!ErrorCode[%d]", rc);
        return rc;
    }
    UMB_LOGD(kMixServiceTag, "stop muxer plugin!");
    rc = SendControl(muxer_, kMixStop);
    if (rc != 0) {
        UMB_LOGE(kMixServiceTag, "MuxerPlugin stop failed!ErrorCode[%d]", rc);
        return rc;
    }
    UMB_LOGD(kMixServiceTag, "stop render engine plugin!");
    // The video encoder gets no stop message; it is unprepared, flushed if the mix was not
    // cancelled, and then released.
    rc = SendControl(VideoComposer(), kMixStop);
    if (rc != 0) UMB_LOGE(kMixServiceTag, "RenderEnginePlugin stop failed!ErrorCode[%d]", rc);
    return rc;
}

// Audio goes first. As in stopping, the first failing video component ends the loop without
// keeping StopMix from the final teardown.
int32_t MixService::UnPrepareAllComponent() {
    UnPrepareAudioProcess();
    static constexpr const char* kTexts[] = {
        "Send unPrepare request msg to VideoPoolPlugin failed!ErrorCode[%d]",
        "Send unPrepare request msg to VideoEncoderPlugin failed!ErrorCode[%d]",
        "Send unPrepare request msg to MuxerPlugin failed!ErrorCode[%d]",
        "Send unPrepare request msg to RenderEnginePlugin failed!ErrorCode[%d]"};
    const std::shared_ptr<TesqoPlugin> plugins[] = {MixBase(videoPool_), MixBase(videoEncoder_),
                                                    MixBase(muxer_), VideoComposer()};
    for (size_t i = 0; i < 4; ++i) {
        const int32_t rc = SendControl(plugins[i], kMixUnPrepare);
        if (rc != 0) {
            UMB_LOGE(kMixServiceTag, kTexts[i], rc);
            return rc;
        }
    }
    return 0;
}

// Takes apart whichever audio side exists, going by the pointers and not by the input type. Each
// pointer is reset, so a second call finds nothing to do. Only the demuxer's failure is returned.
int32_t MixService::UnInitAudioProcess() {
    int32_t result = 0;
    if (audioDemux_) {
        result = audioDemux_->UnInit();
        if (result != 0)
            UMB_LOGE(kMixServiceTag,
                     "Send uninit request msg to MixAudioDemuxService failed!ErrorCode[%d]",
                     result);
        audioDemux_.reset();
    }
    MicroCoreHandler* core = GetMicroCore();
    // Needs the muxer and the process plugin alive, so it comes before either is released.
    if (muxer_ && audioProcess_)
        muxer_->GetClock()->UnSubscribePlayedTimeNotify(audioProcess_->GetClock());
    if (audioEncoder_) {
        // The encoder is unlinked on both sides before its release, which is why it goes ahead of
        // the process plugin.
        if (audioProcess_ && core) core->UnLinkSourceDest(audioProcess_, audioEncoder_, nullptr);
        if (muxer_ && core) core->UnLinkSourceDest(audioEncoder_, muxer_, nullptr);
        audioEncoder_->UnInit(AudioEncoderPluginUnInitReq(false));
        audioEncoder_->CommonUninit();
        audioEncoder_.reset();
    }
    if (audioPool_) {
        audioPool_->UnInit();
        audioPool_->CommonUninit();
        audioPool_.reset();
    }
    if (audioProcess_) {
        audioProcess_->UnInit();
        audioProcess_->CommonUninit();
        audioProcess_.reset();
    }
    return result;
}

// Releases everything that is left. Failures are logged and skipped over, because a component that
// was not released would stay behind for the next mix. The audio side and the compositor go first,
// as both unsubscribe from the muxer's clock.
int32_t MixService::UnInitAllComponent(bool flushEncoder) {
    UnInitAudioProcess();
    TakeDownVideoComposer();
    if (muxer_) {
        // The service's own clock and the video pool's follow the muxer too. They are detached
        // first, after which no more progress ticks come from this muxer.
        for (const auto& follower : {GetClock(), videoPool_ ? videoPool_->GetClock() : nullptr}) {
            if (follower) muxer_->GetClock()->UnSubscribePlayedTimeNotify(follower);
        }
        const int32_t rc = muxer_->UnInit(MuxerUnInitParam{});
        if (rc != 0)
            UMB_LOGE(kMixServiceTag, "Send uninit request msg to MuxerService failed!ErrorCode[%d]",
                     rc);
        muxer_->CommonUninit();
        muxer_.reset();
    }
    if (videoPool_) {
        const int32_t rc = videoPool_->UnInit();
        if (rc != 0)
            UMB_LOGE(kMixServiceTag,
                     "Send uninit request msg to VideoPoolService failed!ErrorCode[%d]", rc);
        videoPool_->CommonUninit();
        videoPool_.reset();
    }
    if (videoEncoder_) {
        // Held frames matter only to a mix that was meant to finish; a cancelled or failed one
        // skips them.
        if (flushEncoder) videoEncoder_->Flush();
        videoEncoder_->CommonUninit();  // runs the encoder's UnInit
        videoEncoder_.reset();
    }
    return 0;
}

// The common end of completion, failure, cancel and OnStop. It must run on the service's queue and
// does not touch the callback or the file, which are the caller's to deal with.
int32_t MixService::StopMix(bool cancelled) {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "StopMix", false);
    StopAllComponent();
    UnPrepareAllComponent();
    UnInitAllComponent(!cancelled);
    // StartMix refuses this state, so the service has to be configured again first. CancelMix
    // overwrites it with kMixConfigured.
    mixState_.store(kMixInitialised);
    return 0;
}

// Counts as a normal stop, so the encoder is flushed. In other states there is nothing running to
// take down.
int32_t MixService::OnStop(const std::shared_ptr<zerivo::PluginMsg>&) {
    const int32_t state = mixState_.load();
    if (state == kMixRunning || state == kMixPaused) StopMix(false);
    return 0;
}

// The state changes only after all components have accepted. While it is kMixPaused, progress is
// held back and the encoder's queue states no longer play the compositor.
int32_t MixService::PauseMix() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "PauseMix", false);
    return ReceiveSyncTask([this]() -> int32_t {
        if (mixState_.load() != kMixRunning) {
            UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", mixState_.load());
            return kMixErrorWrongState;
        }
        const int32_t rc = PauseAllComponent();
        if (rc != 0) {
            UMB_LOGE(kMixServiceTag, "Pause component failed!ErrorCode[%d]", rc);
            return rc;
        }
        mixState_.store(kMixPaused);
        return 0;
    });
}

// Plays the same components as the first start does, without preparing them again; a failure
// leaves the mix paused.
int32_t MixService::ResumeMix() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "ResumeMix", false);
    return ReceiveSyncTask([this]() -> int32_t {
        if (mixState_.load() != kMixPaused) {
            UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", mixState_.load());
            return kMixErrorWrongState;
        }
        const int32_t rc = PlayAllComponent();
        if (rc != 0) {
            UMB_LOGE(kMixServiceTag, "Resume component failed!ErrorCode[%d]", rc);
            return rc;
        }
        mixState_.store(kMixRunning);
        return 0;
    });
}

// On the queue: a completion the muxer posted before the cancel runs first and completes the
// mix (the cancel then finds state 2); one posted after finds no callback.
int32_t MixService::CancelMix() {
    ZANFO_SCOPED_FUNCTION_LOG(scope, kMixScopeLevel, kMixServiceTag, "CancelMix", false);
    return ReceiveSyncTask([this]() -> int32_t {
        const int32_t state = mixState_.load();
        if (state != kMixRunning && state != kMixPaused) {
            UMB_LOGE(kMixServiceTag, "Invalid status, current status[%d]", state);
            return kMixErrorWrongState;
        }
        // Taken before the stop, so nothing can reach the callback while the components go down.
        // It is let go at the end of the task without being called.
        const std::shared_ptr<MixCallback> dropped = TakeCallback();
        StopMix(true);
        // Needs no look at outputWritten_: a running or paused mix has been through prepare, where
        // the file was opened. It follows StopMix, so the muxer is already released.
        RemoveOutputFile();
        // Replaces the kMixInitialised that StopMix stored, so StartMix is accepted again without
        // new configuration.
        mixState_.store(kMixConfigured);
        return 0;
    });
}

void MixService::RemoveOutputFile() {
    // Cleared whatever the outcome, so a deletion that fails is not tried again by a later event.
    outputWritten_ = false;
    if (output_.path.empty()) return;
    // A file that is already gone is the wanted result, so ENOENT is not logged.
    if (::unlink(output_.path.c_str()) != 0 && errno != ENOENT) {
        UMB_LOGE(kMixServiceTag, "Delete output file[%s] failed, ret[%d]", output_.path.c_str(),
                 errno);
    }
}

}  // namespace zerivo::nerbo
