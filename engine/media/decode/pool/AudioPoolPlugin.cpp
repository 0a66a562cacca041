/*
 * Answers requests for decoded audio by stream id and drives the decoding that feeds them. Init
 * and UnInit run their work on the pool's task queue. A frame request is looked up among the track
 * processes and handed to the one for its stream; the answer comes back through OnReceiveFrame,
 * which wraps it and sends it on the output link. A request that is not met at once runs a decode
 * pass through LooperProcess, the same pass the periodic loop makes at the clock's time. Decoder
 * and track messages arrive as handlers here and end up as pool state events.
 */
#include "engine/media/decode/pool/AudioPoolPlugin.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/media/decode/pool/AudioTrackProcess.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/PoolLog.h"

namespace zerivo::nerbo {

// hardware_concurrency() may return 0 when the count is unknown, so the group is sized for at
// least one thread; 4 cores give 4, 16 cores give 8 (kMaxTrackThreads).
AudioPoolPlugin::AudioPoolPlugin(MicroCoreHandler* core, int32_t id)
    : MediaPoolPlugin(core, id, "audio_pool_plugin", "audio_pool_p"),
      track_threads_(TrackThreadGroup::Create(
          "a_track",
          std::min<size_t>(std::max(std::thread::hardware_concurrency(), 1u), kMaxTrackThreads))),
      join_blocks_(BlockRecycler::Create(kKeptJoinBlocks)) {
    SetHandler(PluginMsgHandlerOf<AudioPoolPlugin>::Create([](auto& table) {
        table.template AddMsg<audio_pool::MediaPoolSDCardCacheReq>(&AudioPoolPlugin::OnCacheDir);
        table.template AddMsg<AudioPoolPluginFileStreamListMsg>(&AudioPoolPlugin::OnFileStreamList);
        table.template AddMsg<AudioPoolPluginGetAudioFrameMsg>(&AudioPoolPlugin::OnGetAudioFrame);
        table.template AddMsg<AudioDecoderStateRsp>(&AudioPoolPlugin::OnDecoderState);
        table.template AddMsg<audio_pool::MediaPoolStateReq>(&AudioPoolPlugin::OnTrackState);
    }));
}

AudioPoolPlugin::~AudioPoolPlugin() = default;

// The request is captured by reference, which holds only because Invoke waits for the task; a
// merely posted task could outlive it.
int32_t AudioPoolPlugin::Init(const MediaPoolInitReq& req) {
    return GetTaskQueue()->Invoke(avbase::Location("Init", "audio_pool_plugin:159"),
                                  [this, &req] { return DoInit(req); });
}

int32_t AudioPoolPlugin::DoInit(const MediaPoolInitReq& req) {
    POOL_LOGI(kMediaPoolTag, "AudioPoolPlugin::MediaPoolInitReq");
    if (mStreamsSet) return RefuseSecondInit();
    return BuildStreams(req);
}

int32_t AudioPoolPlugin::UnInit() {
    return GetTaskQueue()->Invoke(avbase::Location("UnInit", "audio_pool_plugin:196"),
                                  [this] { return DoUnInit(); });
}

int32_t AudioPoolPlugin::DoUnInit() {
    POOL_LOGI(kMediaPoolTag, "AudioPoolPlugin::MediaPoolUnInitReq");
    // Released tracks give back their decoders' thread leases, so this comes before the idle
    // threads are stopped.
    ReleaseStreams();
    track_threads_->StopIdle();
    return 0;
}

std::shared_ptr<MediaTrackProcess> AudioPoolPlugin::CreateTrackProcess(
    const FileStreamTrack& track) {
    std::shared_ptr<AudioTrackProcess> process =
        AudioTrackProcess::Create(track, mMaxCacheSize, core_.get(), track_threads_, join_blocks_);
    // Create gives null when no plugin id is left for audio tracks.
    if (!process) return nullptr;
    process->SetFrameSink(this);
    // Makes the pool the receiver of the track's events: they arrive in OnTrackState and
    // OnDecoderState.
    process->SetEventAddr(id());
    return process;
}

int32_t AudioPoolPlugin::OnPrepare(const std::shared_ptr<zerivo::PluginMsg>&) {
    // Streams released by a stop are rebuilt from the stored list first, or the decode pass below
    // would have none to work on.
    if (mReleaseOnStop && !mStreamsSet) SetFileStreamList(mFileStreamList);
    const int32_t r = doProcess(0);
    if (r < 0) return r;
    if (r == 0) std::this_thread::yield();
    POOL_LOGI(kMediaPoolTag, "audio_pool looper OnPrepare");
    StartLoop(kLoopPeriodMs);
    return 0;
}

int32_t AudioPoolPlugin::OnStop(const std::shared_ptr<zerivo::PluginMsg>&) {
    StopStreams();
    POOL_LOGI(kMediaPoolTag, "audio_pool looper OnStop");
    return 0;
}

int32_t AudioPoolPlugin::LooperProcess() {
    const uint32_t s = state();
    // Returns before ReportError, so a pass that comes before the streams exist or after a stop
    // raises no error event.
    if (!mStreamsSet || (s != kStatePrepared && s != kStatePlaying)) return -1;
    const std::shared_ptr<Clock> clock = GetClock();
    const int32_t r = doProcess(clock ? clock->GetReferencePlayedtime() : 0);
    // 0 and 1 are the ordinary results. Anything else, negative or above 1, is reported, and no
    // speed-up is posted for it.
    if (r != 0 && r != 1) {
        ReportError(r);
    } else if (HasHurryRequests()) {
        PostSpeedUp(avbase::Location("LooperProcess", "audio_pool_plugin:321"),
                    "audio_pool_loopTask_for_speedup_got_valid_packet");
    }
    return r;
}

void AudioPoolPlugin::OnReceiveFrame(const MediaFrameHolder& frame, MediaTrackProcess* track,
                                     const FrameRequest& request) {
    if (!track) return;
    const int32_t vid = track->GetTrack().mid;
    // A joined answer may have emptied the cache: refill it in a batch.
    if (request.spanUs > 0 || track->IsCacheLow()) {
        POOL_LOGD(kMediaPoolTag, "AudioPoolPlugin_ReachWarningSize vid%d, pts %lli", vid,
                  static_cast<long long>(request.pts));
        // Posted, not called: this may run on a decoder's thread, while LooperProcess belongs to
        // the pool's queue. It also comes before the link check, so the refill happens even when
        // this answer cannot be sent.
        PostLoop(avbase::Location("OnReceiveFrame", "audio_pool_plugin:207"),
                 "audio_pool_loopTask");
    }
    const std::shared_ptr<zerivo::PluginLinkInfo> link = output_link();
    if (!link) return;
    std::shared_ptr<AudioFrame> audio =
        frame ? avbase::RTTI::DynamicPointerCast<AudioFrame>(frame->frame()) : nullptr;
    // A missing frame and a frame of another type both end here: the requester gets no data, only
    // the log tells.
    if (!audio) {
        POOL_LOGE(kMediaPoolTag, "AudioPoolPlugin_ no audio frame for vid%d, pts %lli", vid,
                  static_cast<long long>(request.pts));
        return;
    }
    // Carries the requested pts, not the frame's own: a request at 30000 answered by a frame
    // starting at 21333 goes out as 30000, which ties the answer to its request.
    auto data = std::make_shared<AddAudioFrameData>(audio, vid, request.pts);
    POOL_LOGD(kMediaPoolTag, "tp%d id%d OnReceiveFrame point:%lld pts:%lld duration:%lld", 2, vid,
              static_cast<long long>(request.timelinePts), static_cast<long long>(audio->pts),
              static_cast<long long>(audio->GetDuration()));
    POOL_LOGD(kMediaPoolTag, "AudioPoolPlugin_OnReceiveFrame vid%d, pts %lli", vid,
              static_cast<long long>(request.pts));
    if (link->SendData(data) != 0) {
        POOL_LOGE(kMediaPoolTag, "AudioPoolPlugin_ send to next output plugin failed");
    }
}

int32_t AudioPoolPlugin::OnGetAudioFrame(
    const std::shared_ptr<AudioPoolPluginGetAudioFrameMsg>& msg) {
    const uint32_t s = state();
    if (s == kStateCreated || s == kStateInitialised) return kPoolAnswerWrongState;
    // Must precede the lookup: tracks released after an error come back with a frame request, and
    // the map searched below would lack them otherwise.
    EndErrorEpisode();
    auto it = mTrackProcesses.find(msg->streamId);
    if (it == mTrackProcesses.end()) {
        POOL_LOGE("check", "CHECK(false)");
        POOL_LOGE(kMediaPoolTag, "AudioPoolPlugin_Get Audio Frame Not Found vid : %d",
                  msg->streamId);
        return kPoolAnswerUnknownStream;
    }
    // A stream can be listed without a process, since CreateTrackProcess may return null; that is
    // answered as a wrong state, not as an unknown stream.
    if (!it->second) {
        POOL_LOGE("check", "CHECK(false)");
        return kPoolAnswerWrongState;
    }
    POOL_LOGD(kMediaPoolTag, "AudioPoolPlugin_Get Audio Frame vid%d, pts : %lli", msg->streamId,
              static_cast<long long>(msg->pts));
    FrameRequest r;
    r.partIndex = msg->partIndex;
    r.pts = msg->pts;
    r.forward = true;
    r.timelinePts = -1;
    r.dropLate = msg->dropLate != 0;
    // A negative span becomes 0, which JoinFollowing takes as a request for a single frame.
    r.spanUs = msg->spanUs > 0 ? msg->spanUs : 0;
    // Every track process of this pool is an AudioTrackProcess (CreateTrackProcess).
    if (r.spanUs > 0) static_cast<AudioTrackProcess&>(*it->second).EnableJoining();
    if (!it->second->RequestFrame(r)) {
        POOL_LOGD(kMediaPoolTag, "AudioPoolPlugin::get frame null");
        // The result is dropped on purpose: the handler still answers 0, a failure goes out
        // through ReportError inside the pass, and the frame follows through OnReceiveFrame.
        LooperProcess();
    }
    return 0;
}

int32_t AudioPoolPlugin::OnDecoderState(const std::shared_ptr<AudioDecoderStateRsp>& msg) {
    POOL_LOGI(kMediaPoolTag, "AudioPoolPlugin::AudioDecoderStateRsp msgId:%d", msg->code);
    // The empty and full codes are matched before the sign is tested, so neither counts as a
    // failure. Of the others, a positive code is only logged; zero or below goes to ReportError.
    if (msg->code == kAudioDecStateEmpty) {
        POOL_LOGD(kMediaPoolTag, "empty audio decode data");
    } else if (msg->code == kAudioDecStateFull) {
        POOL_LOGD(kMediaPoolTag, "full audio decode data");
    } else if (msg->code > 0) {
        POOL_LOGE(kMediaPoolTag, "AudioPoolPlugin ignore AudioDecoder fail waring");
    } else {
        POOL_LOGE(kMediaPoolTag, "AudioPoolPlugin got AudioDecoder error Rsp msgId:%d", msg->code);
        ReportError(msg->code);
    }
    return 0;
}

int32_t AudioPoolPlugin::OnTrackState(const std::shared_ptr<audio_pool::MediaPoolStateReq>& msg) {
    // Passes the track's code on unchanged to the pool's own event address, without going through
    // ReportError.
    SendEventMsg(std::make_shared<audio_pool::MediaPoolStateReq>(msg->code));
    POOL_LOGI(kMediaPoolTag, "AudioPoolPlugin::MediaPoolStateReq msgId:%d", msg->code);
    return 0;
}

int32_t AudioPoolPlugin::OnCacheDir(
    const std::shared_ptr<audio_pool::MediaPoolSDCardCacheReq>& msg) {
    POOL_LOGI(kMediaPoolTag, "AudioPoolPlugin::MediaPoolSDCardCacheReq dir:%s", msg->dir.c_str());
    mSDCardCacheDir = msg->dir;
    return 0;
}

int32_t AudioPoolPlugin::OnFileStreamList(
    const std::shared_ptr<AudioPoolPluginFileStreamListMsg>& msg) {
    POOL_LOGI(kMediaPoolTag, "AudioPoolPlugin::FileStreamList");
    // Kept as well as applied: OnPrepare builds from this copy when a stop has released the
    // streams.
    mFileStreamList = msg->streams;
    UpdateFileStreamList(mFileStreamList);
    GetTaskQueue()->ClearDataTasks();
    return 0;
}

// Uses the message type that OnTrackState relays, so the event address sees pool and track errors
// alike.
void AudioPoolPlugin::SendPoolStateEvent(int32_t code) {
    SendEventMsg(std::make_shared<audio_pool::MediaPoolStateReq>(code));
}

}  // namespace zerivo::nerbo
