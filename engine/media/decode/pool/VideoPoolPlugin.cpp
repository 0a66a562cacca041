/*
 * Drives the pool's video tracks from one task queue: control calls and messages change the set of
 * track processes, and a repeating cycle keeps them decoding. A frame request looks up its track
 * by stream id; if the track cannot take it from what it holds, a decode cycle runs at once.
 * Finished pictures come back through OnReceiveFrame, possibly on a decoder's thread, and leave as
 * RenderVideoFrameData on the output link. Decoder answers arrive by way of the tracks and are
 * matched to them again by id, and errors end in ReportError. Tracks exist only between a stream
 * setup and a release, so lookups allow for missing and null entries.
 */
#include "engine/media/decode/pool/VideoPoolPlugin.h"

#include <chrono>
#include <utility>

#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/PoolLog.h"
#include "engine/media/decode/pool/VideoTrackProcess.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kPluginTag = "VideoPoolPlugin";

// The steady clock does not follow changes of the wall clock, so the result is never negative.
// Parts of a microsecond are cut off: 1500 ns gives 1.
long long MicrosSince(std::chrono::steady_clock::time_point since) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - since)
                                      .count());
}

}  // namespace

VideoPoolPlugin::VideoPoolPlugin(MicroCoreHandler* core, int32_t id)
    : MediaPoolPlugin(core, id, "video_pool_plugin", "video_pool_p") {
    // The pool state request and the two decoder answers come from the track processes, whose
    // event address CreateTrackProcess sets to this plugin's id.
    SetHandler(PluginMsgHandlerOf<VideoPoolPlugin>::Create([](auto& table) {
        table.template AddMsg<video_pool::MediaPoolSDCardCacheReq>(&VideoPoolPlugin::OnCacheDir);
        table.template AddMsg<VideoPoolPluginFileStreamListMsg>(&VideoPoolPlugin::OnFileStreamList);
        table.template AddMsg<VideoPoolPluginWarningSizeMsg>(&VideoPoolPlugin::OnWarningSize);
        table.template AddMsg<VideoPoolPluginGetVideoFrameMsg>(&VideoPoolPlugin::OnGetVideoFrame);
        table.template AddMsg<video_pool::MediaPoolStateReq>(&VideoPoolPlugin::OnTrackState);
        table.template AddMsg<VideoDecoderPluginStateRsp>(&VideoPoolPlugin::OnDecoderState);
        table.template AddMsg<VideoDecoderPluginFlushRsp>(&VideoPoolPlugin::OnDecoderFlushed);
    }));
}

VideoPoolPlugin::~VideoPoolPlugin() = default;

int32_t VideoPoolPlugin::Init(const MediaPoolInitReq& req) {
    // Invoke waits for its task, so capturing the caller's request by reference is sound: it
    // outlives DoInit.
    return GetTaskQueue()->Invoke(avbase::Location("Init", "video_pool_plugin:78"),
                                  [this, &req] { return DoInit(req); });
}

int32_t VideoPoolPlugin::DoInit(const MediaPoolInitReq& req) {
    POOL_LOGI(kMediaPoolTag, "VideoPoolPlugin::MediaPoolInitReq");
    if (mStreamsSet) return RefuseSecondInit();
    // Set before the streams are built, because CreateTrackProcess hands this id to each track it
    // makes.
    mReportId = req.reportId;
    return BuildStreams(req);
}

int32_t VideoPoolPlugin::UpdateFileStreamList(FileStreamList list) {
    // The direct call wraps its list in the message type the queue handler takes, so a call and a
    // posted message go through the same code.
    auto msg = std::make_shared<VideoPoolPluginFileStreamListMsg>(std::move(list));
    return GetTaskQueue()->Invoke(avbase::Location("UpdateFileStreamList", "video_pool_plugin:91"),
                                  [this, &msg] { return OnFileStreamList(msg); });
}

int32_t VideoPoolPlugin::UnInit() {
    // Waiting data tasks are dropped before the release is queued, so no time goes into work for
    // tracks that are about to go.
    GetTaskQueue()->ClearDataTasks();
    return GetTaskQueue()->Invoke(avbase::Location("UnInit", "video_pool_plugin:105"),
                                  [this] { return DoUnInit(); });
}

int32_t VideoPoolPlugin::DoUnInit() {
    POOL_LOGI(kMediaPoolTag, "VideoPoolPlugin::MediaPoolUnInitReq");
    ReleaseStreams();
    return 0;
}

std::shared_ptr<MediaTrackProcess> VideoPoolPlugin::CreateTrackProcess(
    const FileStreamTrack& track) {
    // The export flag is read once, here, and fixed for the life of the track. The track gets the
    // pool's private micro core, in which its decoder plugin is linked. Null comes back when no
    // plugin id is left.
    std::shared_ptr<VideoTrackProcess> process = VideoTrackProcess::Create(
        track, mMaxCacheSize, mReportId, core_.get(), export_decoding_.load());
    if (!process) return nullptr;
    // Two ways back to the pool: frames go straight to the sink on the caller's thread, messages
    // go to the pool's id and so through its queue. The sink is a plain pointer, which holds
    // because the pool owns its tracks.
    process->SetFrameSink(this);
    process->SetEventAddr(id());
    return process;
}

int32_t VideoPoolPlugin::OnPrepare(const std::shared_ptr<zerivo::PluginMsg>&) {
    POOL_LOGI(kPluginTag, "OnPrepare");
    // When a stop releases the streams, the pool still keeps their list, and the next prepare
    // rebuilds the tracks from it before the first decode pass needs them.
    if (mReleaseOnStop && !mStreamsSet) SetFileStreamList(mFileStreamList);
    // A first pass at time 0 starts the decoding before the loop does. If it fails, prepare fails
    // with the same code and no loop is started.
    const int32_t r = doProcess(0);
    if (r < 0) {
        POOL_LOGE(kPluginTag, "doProcess error. ret is %d", r);
        return r;
    }
    StartLoop(kLoopPeriodMs);
    return 0;
}

int32_t VideoPoolPlugin::OnStop(const std::shared_ptr<zerivo::PluginMsg>&) {
    const auto begin = std::chrono::steady_clock::now();
    StopStreams();
    POOL_LOGI(kPluginTag, "update mv OnStop useTime %lld", MicrosSince(begin));
    return 0;
}

int32_t VideoPoolPlugin::LooperProcess() {
    const uint32_t s = state();
    // A cycle that comes up after the pool has left these two states must not touch the tracks.
    if (s != kStatePrepared && s != kStatePlaying) return -1;
    const std::shared_ptr<Clock> clock = GetClock();
    const int32_t r = doProcess(clock ? clock->GetReferencePlayedtime() : 0);
    if (r < 0) {
        // The error has been dealt with by reporting it, so the cycle itself answers 0, and it
        // leaves before a speed-up could be posted for the failed state.
        ReportError(r);
        return 0;
    }
    // While a track waits for its first frame to show, cycles run back to back; so they do while
    // a request waits and this cycle fed a decoder that still had room, so that a group decoded
    // for a waiting request fills the decoder's pipeline at once.
    if (HasHurryRequests() || (r == 0 && HasWaitingRequests())) {
        // If r is 1 and a request waits without being in a hurry, nothing is posted here and the
        // next cycle is left to the periodic loop.
        PostSpeedUp(avbase::Location("LooperProcess", "video_pool_plugin:451"),
                    "video_pool_loopTask_for_speedup_got_valid_packet");
    }
    return 0;
}

void VideoPoolPlugin::OnReceiveFrame(const MediaFrameHolder& frame, MediaTrackProcess* track,
                                     const FrameRequest& request) {
    POOL_LOGD(kPluginTag, "VideoPoolPlugin_OnReceiveFrame");
    if (!track) return;
    const int32_t vid = track->GetTrack().mid;
    // Checked before the output link is looked up, so that a low cache asks for more decoding even
    // when no receiver is linked.
    if (track->IsCacheLow()) {
        POOL_LOGD(kPluginTag, "VideoPoolPlugin_ReachWarningSize vid%d, pts %lli", vid,
                  static_cast<long long>(request.pts));
        PostLoop(avbase::Location("OnReceiveFrame", "video_pool_plugin:371"),
                 "video_pool_loopTask");
    }
    const std::shared_ptr<zerivo::PluginLinkInfo> link = output_link();
    if (!link) return;
    auto data = std::make_shared<RenderVideoFrameData>();
    data->streamIndex = static_cast<uint32_t>(vid);
    data->secondIndex = 0;
    data->reservedId = -1;
    data->reservedFlag = 0;
    data->dataTime = 0;
    data->invalid = 0;
    data->trigger = 1;
    // A null holder and a frame of another type both end as a null picture. The answer is still
    // sent then, with its frame field left empty, so that the receiver hears about the request.
    std::shared_ptr<VideoFrame> video =
        frame ? avbase::RTTI::DynamicPointerCast<VideoFrame>(frame->frame()) : nullptr;
    if (video) {
        POOL_LOGD(kMediaPoolTag, "tp%d id%d OnReceiveFrame point:%lld pts:%lld duration:%lld", 1,
                  vid, static_cast<long long>(request.timelinePts),
                  static_cast<long long>(video->pts), static_cast<long long>(video->GetDuration()));
        data->frame = std::make_shared<RcPluginData<VideoFrame>>(video);
    } else {
        POOL_LOGD(kMediaPoolTag, "tp%d id%d OnReceiveFrame Empty point:%lld pts:%lld duration:%lld",
                  1, vid, static_cast<long long>(request.timelinePts),
                  static_cast<long long>(request.pts), 0LL);
        POOL_LOGW(kPluginTag, "Send Video Empty Frame");
    }
    if (link->SendData(data) != 0) POOL_LOGE(kPluginTag, "send to next output plugin failed");
}

void VideoPoolPlugin::OnDecoderReturned(MediaTrackProcess* track) {
    if (!track) return;
    // The track only serves as a null test: one cycle looks after the whole pool. It is posted,
    // not run here, because this can be called on a decoder's thread.
    PostSpeedUp(avbase::Location("OnDecoderReturned", "video_pool_plugin"),
                "video_pool_loopTask_for_decoder_returned");
}

int32_t VideoPoolPlugin::OnGetVideoFrame(
    const std::shared_ptr<VideoPoolPluginGetVideoFrameMsg>& msg) {
    POOL_LOGD(kPluginTag, "VideoPoolPluginGetVideoFrameMsg");
    const uint32_t s = state();
    if (s == kStateCreated || s == kStateInitialised) return kPoolAnswerWrongState;
    // Has to come before the lookup: after an error the track processes are gone until a request
    // brings them back, and the find below must see the rebuilt set.
    EndErrorEpisode();
    const auto stream = static_cast<int32_t>(msg->streamId);
    auto it = mTrackProcesses.find(stream);
    if (it == mTrackProcesses.end() || !it->second) {
        // Taken before ReportError, which may release the tracks and leave the iterator dangling.
        // A known stream with a null process answers -4, an unknown one -2.
        const bool held = it != mTrackProcesses.end();
        POOL_LOGE("check", "CHECK(false)");
        ReportError(kPoolErrorCheck);
        return held ? kPoolAnswerWrongState : kPoolAnswerUnknownStream;
    }
    MediaTrackProcess& track = *it->second;
    FrameRequest r;
    r.partIndex = static_cast<int32_t>(msg->partIndex);
    r.pts = msg->streamTime;
    r.timelinePts = msg->timelineTime;
    r.dropLate = false;
    // The direction comes from the part the request names, so one track can mix forward and
    // backward parts.
    r.forward = !track.GetTrack().GetTrackPart(r.partIndex).IsReverse();
    // Noted before RequestFrame, so that the export limit on pictures ahead already fits this
    // request when the track acts on it.
    if (auto* video = dynamic_cast<VideoTrackProcess*>(&track)) video->NoteRequest(r);
    // A miss runs a cycle now instead of waiting up to 5 ms for the loop. Its result is not passed
    // on, since LooperProcess reports decode errors itself.
    if (!track.RequestFrame(r)) LooperProcess();
    return 0;
}

int32_t VideoPoolPlugin::OnFileStreamList(
    const std::shared_ptr<VideoPoolPluginFileStreamListMsg>& msg) {
    const auto begin = std::chrono::steady_clock::now();
    POOL_LOGI(kPluginTag, "VideoPoolPluginFileStreamListMsg");
    mFileStreamList = msg->streams;
    // The base must be named: this class has its own UpdateFileStreamList, which calls this
    // handler, so the plain name would lead back here without end.
    MediaPoolBase::UpdateFileStreamList(mFileStreamList);
    PrintStreamInfo();
    // Data tasks still waiting may belong to the old list.
    GetTaskQueue()->ClearDataTasks();
    POOL_LOGI(kPluginTag, "update mv VideoPoolPlugin::FileStreamList usetime %lld",
              MicrosSince(begin));
    return 0;
}

void VideoPoolPlugin::PrintStreamInfo() const {
    for (const FileStreamTrack& t : mFileStreamList.mStreamList) {
        POOL_LOGI(kPluginTag,
                  "VideoPoolPlugin::%s, vid = %d, mTimeEffectList.size() %zd, "
                  "mFilePath = %s.",
                  "PrintStreamInfo", t.mid, t.mTimeEffectList.size(), t.mFilePath.c_str());
        for (const TimeEffect& p : t.mTimeEffectList) {
            POOL_LOGI(kPluginTag,
                      "VideoPoolPlugin::%s, line %d, mid = %d, mStartTime %lld, "
                      "mEndTime %lld mStreamRelativelyStartPts %lld, mStreamRelativelyEndPts %lld",
                      "PrintStreamInfo", __LINE__, p.mId, static_cast<long long>(p.mStartTime),
                      static_cast<long long>(p.mEndTime),
                      static_cast<long long>(p.mStreamRelativelyStartPts),
                      static_cast<long long>(p.mStreamRelativelyEndPts));
        }
    }
}

int32_t VideoPoolPlugin::OnWarningSize(const std::shared_ptr<VideoPoolPluginWarningSizeMsg>& msg) {
    POOL_LOGI(kPluginTag, "VideoPoolPluginWarningSizeMsg");
    mLowWarningSize = msg->lowWarningSize;
    mHighWarningSize = msg->highWarningSize;
    // The sizes are kept in the pool and also handed to the tracks that exist now; entries without
    // a process are passed over.
    for (auto& [id, process] : mTrackProcesses) {
        if (process) process->SetWarningSizes(mLowWarningSize, mHighWarningSize);
    }
    return 0;
}

int32_t VideoPoolPlugin::OnCacheDir(
    const std::shared_ptr<video_pool::MediaPoolSDCardCacheReq>& msg) {
    POOL_LOGI(kMediaPoolTag, "VideoPoolPlugin::MediaPoolSDCardCacheReq dir:%s", msg->dir.c_str());
    mSDCardCacheDir = msg->dir;
    return 0;
}

int32_t VideoPoolPlugin::OnDecoderFlushed(const std::shared_ptr<VideoDecoderPluginFlushRsp>& msg) {
    GetTaskQueue()->Flush(false, true);
    for (auto& [id, process] : mTrackProcesses) {
        // The log id is the stream id the decoder was configured with. The track has already noted
        // the answer on the thread that brought it; this step finishes the drain on the pool's
        // queue.
        if (process && process->GetTrack().mid == static_cast<int32_t>(msg->logId)) {
            process->FlushEndIfAnswered();
        }
    }
    return 0;
}

int32_t VideoPoolPlugin::OnDecoderState(const std::shared_ptr<VideoDecoderPluginStateRsp>& msg) {
    POOL_LOGI(kPluginTag, "VideoPoolPlugin::VideoDecoderStateRsp msgId:%d", msg->code);
    // Searched only for the codes that need a track. Null means the stream has left the pool since
    // the decoder sent its message, which is then ignored.
    auto track = [&]() -> MediaTrackProcess* {
        for (auto& [id, process] : mTrackProcesses) {
            if (process && process->GetTrack().mid == static_cast<int32_t>(msg->logId)) {
                return process.get();
            }
        }
        return nullptr;
    };
    switch (msg->code) {
        case kVdecStateQueueFull:
            POOL_LOGD(kPluginTag, "full video decode data");
            return 0;
        case kVdecStateQueueEmpty:
            POOL_LOGD(kPluginTag, "empty video decode data");
            return 0;
        case kVdecHwBackground:
        case kVdecHwResignActive:
            if (MediaTrackProcess* t = track()) t->OnResignActive();
            return 0;
        case kVdecHwBecomeActive:
            if (MediaTrackProcess* t = track()) t->OnBecomeActive();
            return 0;
        default:
            break;
    }
    // The remaining codes split by sign: a positive one is a warning and is only logged, while
    // zero or a negative one, such as -3, goes to ReportError.
    if (msg->code > 0) {
        POOL_LOGD(kPluginTag, "VideoPoolPlugin ignore warning:%d", msg->code);
        return 0;
    }
    POOL_LOGE(kPluginTag, "VideoPoolPlugin got VideoDecoder error Rsp msgId:%d", msg->code);
    ReportError(msg->code);
    return 0;
}

int32_t VideoPoolPlugin::OnTrackState(const std::shared_ptr<video_pool::MediaPoolStateReq>& msg) {
    // A track's own state is passed up without ReportError, so one stream without a usable decoder
    // does not cost the other tracks their processes.
    SendEventMsg(std::make_shared<video_pool::MediaPoolStateReq>(msg->code));
    POOL_LOGI(kPluginTag, "VideoPoolPlugin::MediaPoolStateReq msgId:%d", msg->code);
    return 0;
}

void VideoPoolPlugin::SendPoolStateEvent(int32_t code) {
    SendEventMsg(std::make_shared<video_pool::MediaPoolStateReq>(code));
}

}  // namespace zerivo::nerbo
