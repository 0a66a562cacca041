/*
 * Decodes one video stream for the pool and decides how far the decoding may run ahead.
 * InitProcess makes a VideoTrackStreamDecoder, whose Init creates the decoder plugin and links its
 * output back to the track. Packets go in through AddPacket; pictures and answers return on the
 * decoder's thread to the track's handlers, which hand them to the base class or on to the pool.
 * has_packets_ records whether there is anything to drain or clear since the last init, flush or
 * clear. In export decoding, the spacing of the requests seen by NoteRequest sets the limit that
 * IsCacheFull applies.
 */
#include "engine/media/decode/pool/VideoTrackProcess.h"

#include <algorithm>
#include <utility>

#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/UgcPluginData.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginMsgHandler.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/media/decode/pool/PoolLog.h"
#include "engine/media/decode/pool/StreamIdLinkConfig.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {

// Keeps decoder plugin ids apart from the stream ids they are made from: stream 3 gets plugin
// 15003.
constexpr int32_t kDecoderIdOffset = 15000;
// Data tasks allowed in front of the decoder plugin or the owner beyond the high warning size.
constexpr uint32_t kQueueSlack = 6;
// Pictures the decoder's own pipeline may hold beyond the cache's budget.
constexpr int64_t kOutputPipelinePictures = 8;

}  // namespace

// A negative pool size becomes 0 and a thread count of 0 becomes kDefaultThreads, so Init can use
// both values as they are.
VideoTrackStreamDecoder::VideoTrackStreamDecoder(int64_t reportId, MicroCoreHandler* core,
                                                 std::weak_ptr<MediaTrackProcess> owner,
                                                 int64_t outputPoolBytes, uint32_t threads)
    : report_id_(reportId),
      output_pool_bytes_(outputPoolBytes > 0 ? outputPoolBytes : 0),
      threads_(threads > 0 ? threads : kDefaultThreads),
      owner_(std::move(owner)),
      core_(core) {}

VideoTrackStreamDecoder::~VideoTrackStreamDecoder() {
    ReleasePlugin();
}

void VideoTrackStreamDecoder::ReleasePlugin() {
    if (!plugin_) return;
    // The interrupt is up while UnInit runs and down again before CommonUninit. The pointer is
    // null afterwards, so a further call, such as the destructor's after UnInit, does nothing.
    plugin_->SetInterrupt(true);
    plugin_->UnInit();
    plugin_->SetInterrupt(false);
    plugin_->CommonUninit();
    plugin_.reset();
}

int32_t VideoTrackStreamDecoder::Init(const DemuxStreamParam& param, int32_t streamId) {
    // The strong pointer keeps the track alive until the plugin has been linked to it.
    std::shared_ptr<MediaTrackProcess> owner = owner_.lock();
    if (!owner) return -1;
    // The same stream id gives the same plugin id, so the old plugin has to go before its
    // successor is made.
    ReleasePlugin();
    plugin_ = std::make_shared<VideoDecoderPlugin>(core_, streamId + kDecoderIdOffset);
    plugin_->CommonInit();
    // Answers go to the track first, which passes them on to the pool.
    plugin_->SetEventAddr(owner->id());
    const VideoStreamParam& v = param.video;
    VideoDecodeConfig config;
    config.mWidth = static_cast<uint32_t>(v.width);
    config.mHeight = static_cast<uint32_t>(v.height);
    config.mCodec = static_cast<uint32_t>(v.codecId);
    config.mRotate = static_cast<uint32_t>(v.rotation);
    config.mFrameRate = 0;
    config.mDisplayAspectRatio = v.aspectRatio;
    config.mColorSpace = static_cast<uint32_t>(v.colorSpace);
    config.mColorRange = static_cast<uint32_t>(v.colorRange);
    config.mForceBuffer = false;
    config.mbIsOutputCacheForBFrame = true;
    config.mCodecType = kVideoCodecTypeHardwareFirst;
    config.mThreads = threads_;
    config.mOutputFormat = -1;
    config.mHFlip = v.hFlip;
    config.mVFlip = v.vFlip;
    config.mTrackId = static_cast<uint32_t>(streamId);
    config.mReportId = report_id_;
    // The pool finds the track for a decoder answer by comparing this id with the track's mid, so
    // it has to stay the stream id.
    config.mLogId = static_cast<uint32_t>(streamId);
    config.mSecondReportId = report_id_;
    config.mReserved = 0;
    // The cache holds at most the budget's worth of pictures and hands them back at once on a
    // seek or when a backward group has been played: the decoder keeps as many free blocks for
    // reuse (and a few for its own pipeline), so that refilling touches no fresh pages.
    config.mOutputPoolBytes = output_pool_bytes_;
    const int32_t rc = plugin_->Init(config);
    if (rc != 0) {
        // A decoder plugin without a decoder would answer nothing: the track fails its init.
        ReleasePlugin();
        return rc;
    }
    // Linked only once the plugin has a working decoder, so the failure path above has no link to
    // undo.
    core_->LinkSourceDest(plugin_, owner,
                          std::make_shared<StreamIdLinkConfig>(static_cast<uint32_t>(streamId)));
    // The new plugin has been fed nothing, so a Flush right now answers 1 instead of waiting for a
    // drain.
    has_packets_ = false;
    return 0;
}

int32_t VideoTrackStreamDecoder::UnInit() {
    int32_t rc = 0;
    // The same order as in ReleasePlugin, but the result of CommonUninit is kept for the caller.
    // Without a plugin the answer is 0.
    if (plugin_) {
        plugin_->SetInterrupt(true);
        plugin_->UnInit();
        plugin_->SetInterrupt(false);
        rc = plugin_->CommonUninit();
        plugin_.reset();
    }
    has_packets_ = false;
    return rc;
}

void VideoTrackStreamDecoder::AddPacket(const std::shared_ptr<Packet>& packet) {
    // Only a VideoPacket is sent on; for a packet of another type the cast gives null.
    if (auto video = avbase::RTTI::DynamicPointerCast<VideoPacket>(packet); video && plugin_) {
        core_->SendData(plugin_, std::shared_ptr<zerivo::PluginData>(video));
    }
    has_packets_ = true;
}

bool VideoTrackStreamDecoder::IsBusy() {
    if (!plugin_) return false;
    // Read once, so that the three tests use the same limit even if it changes meanwhile. With the
    // default of 40, the decoder is busy from 41 undecoded packets, or from 47 data tasks in its
    // own queue or the owner's. An owner that has gone counts as 0.
    const uint32_t high = high_warning_size_.load();
    if (plugin_->GetLeavePktSize() > high) return true;
    const auto queued = static_cast<uint32_t>(plugin_->GetTaskQueue()->GetDataTaskCount());
    if (queued > high + kQueueSlack) return true;
    const std::shared_ptr<MediaTrackProcess> owner = owner_.lock();
    const auto own = owner ? static_cast<uint32_t>(owner->GetTaskQueue()->GetDataTaskCount()) : 0;
    return own > high + kQueueSlack;
}

bool VideoTrackStreamDecoder::IsIdle() const {
    // The queue first: only the pool's thread sends packets, so once it is empty the plugin's
    // answer is final.
    return !plugin_ ||
           (plugin_->GetTaskQueue()->GetDataTaskCount() <= 0 && !plugin_->HasWorkLeft());
}

int32_t VideoTrackStreamDecoder::Flush() {
    // The 1 tells the caller that no answer will come, so it must not wait for one.
    if (!has_packets_ || !plugin_) return 1;
    const std::shared_ptr<MediaTrackProcess> owner = owner_.lock();
    const auto requester = static_cast<uint32_t>(owner ? owner->id() : 0);
    // The drain is only asked for here. The message names the track as requester, and the answer
    // arrives later in OnDecoderFlushed. Clearing the mark afterwards keeps a second Flush from
    // asking again before new packets come.
    core_->SendMsg(plugin_->id(), std::make_shared<VideoDecoderPluginFlushMsg>(requester, true));
    has_packets_ = false;
    return 0;
}

void VideoTrackStreamDecoder::Clear() {
    if (!has_packets_ || !plugin_) return;
    POOL_LOGI(kMediaPoolTag, "VideoTrackStreamDecoder Clear");
    // Works from input to output: the tasks in front of the decoder, the decoder itself, then the
    // owner's queue. The other way round, pictures from the old position could still reach the
    // owner after its queue had been dealt with.
    plugin_->SetInterrupt(true);
    plugin_->GetTaskQueue()->Flush(false, true);
    plugin_->Clear();
    if (std::shared_ptr<MediaTrackProcess> owner = owner_.lock()) {
        owner->GetTaskQueue()->Flush(false, true);
    }
    plugin_->SetInterrupt(false);
    has_packets_ = false;
}

bool VideoTrackStreamDecoder::SetWarningSizes(uint32_t low, uint32_t high) {
    // IsBusy works with the new limit at once, while the plugin learns of it through its queue of
    // messages.
    high_warning_size_.store(high);
    if (plugin_) {
        core_->SendMsg(plugin_->id(),
                       std::make_shared<VideoDecoderPluginWarningConfigMsg>(low, high));
    }
    return true;
}

std::shared_ptr<VideoTrackProcess> VideoTrackProcess::Create(const FileStreamTrack& track,
                                                             uint32_t maxCacheBytes,
                                                             int64_t reportId,
                                                             MicroCoreHandler* core,
                                                             bool exportDecoding) {
    // The id is taken before the object exists because the base constructor needs it. The lease
    // then moves into the track, which holds it for as long as it lives.
    PluginIdLease lease(PluginIdPool::VideoTracks());
    if (!lease.valid()) {
        POOL_LOGE(kMediaPoolTag, "no plugin id left for video track %d", track.mid);
        return nullptr;
    }
    return std::make_shared<VideoTrackProcess>(std::move(lease), track, maxCacheBytes, reportId,
                                               core, exportDecoding);
}

// The base is built before the members, so lease.id() is read before lease_ takes the lease over.
VideoTrackProcess::VideoTrackProcess(PluginIdLease&& lease, const FileStreamTrack& track,
                                     uint32_t maxCacheBytes, int64_t reportId,
                                     MicroCoreHandler* core, bool exportDecoding)
    : MediaTrackProcess(track, maxCacheBytes, core, lease.id(), "video_track_process", "v_trk_p",
                        2),
      lease_(std::move(lease)),
      export_decoding_(exportDecoding) {
    mMediaType = kMediaTypeVideo;
    mReportId = reportId;
    mCacheManager.SetMediaType(kMediaTypeVideo);
    SetHandler(PluginMsgHandlerOf<VideoTrackProcess>::Create([](auto& table) {
        table.template AddMsg<VideoDecoderPluginStateRsp>(&VideoTrackProcess::OnDecoderState);
        table.template AddMsg<VideoDecoderPluginFlushRsp>(&VideoTrackProcess::OnDecoderFlushed);
        table.AddData(RcPluginData<VideoFrame>::kDataType, &VideoTrackProcess::OnFrameData);
    }));
}

VideoTrackProcess::~VideoTrackProcess() = default;

void VideoTrackProcess::SendPoolState(int32_t code) {
    // The event address is the pool, whose OnTrackState sends the code on.
    SendEventMsg(std::make_shared<video_pool::MediaPoolStateReq>(code));
}

int32_t VideoTrackProcess::InitProcess() {
    // The decoder keeps free output blocks for the whole budget plus its own pipeline's pictures;
    // the picture size is read by the decoder at init, so the pipeline share is a fixed count of
    // 1080p pictures.
    constexpr int64_t kPipelineBytes = kOutputPipelinePictures * 1920 * 1088 * 3 / 2;
    // A budget of 0 stays 0, which leaves the decoder its own default, instead of becoming the
    // pipeline share alone.
    const int64_t pool_bytes = mMaxCacheBytes > 0 ? mMaxCacheBytes + kPipelineBytes : 0;
    // shared_from_this needs an owning shared pointer, so this cannot move into the constructor.
    // The decoder keeps the track only weakly; a strong pointer would make the two hold each
    // other.
    mDecoder = std::make_shared<VideoTrackStreamDecoder>(
        mReportId, GetMicroCore(),
        std::static_pointer_cast<MediaTrackProcess>(
            std::static_pointer_cast<TesqoPlugin>(shared_from_this())),
        pool_bytes,
        export_decoding_ && !PlaysBackward() ? kExportDecodeThreads
                                             : VideoTrackStreamDecoder::kDefaultThreads);
    const int32_t rc = MediaTrackProcess::InitProcess();
    // Sent before rc is looked at, so the pool hears of a missing decoder even when the init fails
    // for that or another reason.
    if (!mUseDecoder) SendPoolState(kPoolErrorNoVideoDecoder);
    ComputeCacheLimits();
    if (rc != 0) {
        // Undoes whatever part of the init succeeded, so a failed track keeps nothing half built.
        UnInitProcess();
        return rc;
    }
    return 0;
}

void VideoTrackProcess::NoteRequest(const FrameRequest& request) {
    if (!export_decoding_) return;
    // Stored even when the pair is not measured below. After a jump back from 900000 to 100000 the
    // old estimate stays, and the next request at 140000 is already measured against 100000.
    const FrameRequest previous = std::exchange(noted_, request);
    if (!request.forward || !previous.forward || request.partIndex != previous.partIndex ||
        request.pts <= previous.pts) {
        return;
    }
    const int64_t frame = FrameUs();
    // Rounds to the nearest count. With a picture of 33333 us, requests 66667 apart give 83333 /
    // 33333 = 2. A gap of 10000 gives 0 and is raised to 1; a gap of 200000 gives 6 and is cut to
    // 4.
    const int64_t pictures = (request.pts - previous.pts + frame / 2) / frame;
    pictures_per_request_.store(
        static_cast<int32_t>(std::clamp<int64_t>(pictures, 1, kMaxPicturesPerRequest)));
}

int32_t VideoTrackProcess::ExportAheadPictures() const {
    // The estimate lies between 1 and 4, so the result lies between 2 and 8 pictures.
    return kExportAheadRequests * pictures_per_request_.load();
}

bool VideoTrackProcess::PlaysBackward() const {
    return std::any_of(mTrack.mTimeEffectList.begin(), mTrack.mTimeEffectList.end(),
                       [](const TimeEffect& part) { return part.IsReverse(); });
}

bool VideoTrackProcess::IsCacheFull() const {
    // A backward part is left to the base limits, since its group has to be decoded whole before
    // its first picture can be shown.
    if (export_decoding_ && mTaskManager.GetCurrentTask().mForward) {
        bool at_bound = false;
        FrameRequest waiting;
        {
            // The count and the waiting request are read under one lock so that they belong
            // together. The request is copied, because the list may change once the lock is gone
            // and the decoder is asked outside it.
            platform::MutexLock lock(mMutex);
            at_bound = PicturesAheadLocked() >= ExportAheadPictures();
            if (at_bound && mHurryList.empty()) return true;
            if (at_bound) waiting = mHurryList.front();
        }
        // Past the bound only for a waiting request whose picture has not been fed, or that the
        // decoder cannot answer without more input: idle means it has nothing left to decode and
        // nothing decoded still on its way, so the count does not depend on how fast it is.
        const auto decoder = std::static_pointer_cast<VideoTrackStreamDecoder>(mDecoder);
        if (at_bound && mTaskManager.IsReached(waiting.partIndex, waiting.pts) && decoder &&
            !decoder->IsIdle()) {
            return true;
        }
    }
    // Reached below the bound, or past it for a request that needs more input. The base limits
    // still apply, so even a waiting request cannot push the cache beyond them.
    return MediaTrackProcess::IsCacheFull();
}

bool VideoTrackProcess::OnMatchFailed(const FrameRequest& request) {
    if (!request.forward) return false;
    // In line with the last request taken in, and the picture fed last starts less than a
    // picture's duration before the request.
    const FrameRequest& last = mLastRequest;
    // Parts are ordered first, stream times only within the same part; a repeat of the last time
    // still counts as in line.
    const bool in_line = request.partIndex > last.partIndex ||
                         (request.partIndex == last.partIndex && request.pts >= last.pts);
    // With a picture of 40000 us and a request at 100000, the feeding must have reached 60001. A
    // picture at 60000 ends exactly at 100000 and does not cover it.
    return in_line && mTaskManager.IsReached(request.partIndex, request.pts - FrameUs() + 1);
}

int32_t VideoTrackProcess::OnDecoderState(const std::shared_ptr<VideoDecoderPluginStateRsp>& msg) {
    POOL_LOGI(kMediaPoolTag, "VideoDecoder send VideoDecoderPluginStateRsp ,msg id %x, file %s",
              static_cast<unsigned>(msg->code), mTrack.mFilePath.c_str());
    // Not acted on here, as this runs on the decoder's thread; the pool handles the code on its
    // own queue.
    SendEventMsg(msg);
    return 0;
}

int32_t VideoTrackProcess::OnDecoderFlushed(
    const std::shared_ptr<VideoDecoderPluginFlushRsp>& msg) {
    POOL_LOGI(kMediaPoolTag, "VideoDecoder send VideoDecoderPluginFlushRsp ,vid %x, file %s",
              msg->logId, mTrack.mFilePath.c_str());
    // Must precede the message: on receiving it, the pool calls FlushEndIfAnswered, which depends
    // on the answer being noted.
    OnDrainAnswered();
    SendEventMsg(msg);
    return 0;
}

int32_t VideoTrackProcess::OnFrameData(const std::shared_ptr<zerivo::PluginData>& data) {
    auto video = PluginDataCast<RcPluginData<VideoFrame>>(data);
    // Data of another type or without a picture is dropped, and the sender still gets 0.
    if (!video || !video->frame()) return 0;
    // The base class works on MediaFrame holders, so the same picture is wrapped again under its
    // base type.
    OnReceiveFrame(
        std::make_shared<RcPluginData<MediaFrame>>(std::shared_ptr<MediaFrame>(video->frame())));
    return 0;
}

}  // namespace zerivo::nerbo
