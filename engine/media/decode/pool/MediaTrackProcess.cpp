/*
 * Decodes one track from demuxer to frame cache and answers frame requests from that cache.
 * RequestFrame answers at once on a hit and otherwise parks the request; Process then seeks or
 * feeds packets, and pictures coming back through OnReceiveFrame enter the cache and answer what
 * is parked. The task manager says which stretch of the stream to read, and a stamp with the task
 * index leads pictures to the matching cache. mMutex joins the request state with the arrival of
 * pictures, while mState holds feeding back during a drain, a clear or the background.
 */
#include "engine/media/decode/pool/MediaTrackProcess.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "engine/media/container/DemuxFileSource.h"
#include "engine/media/container/Packet.h"
#include "engine/media/decode/pool/MediaPoolErrors.h"
#include "engine/media/decode/pool/PoolLog.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {
namespace {

long long Ms(std::chrono::steady_clock::time_point since) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - since)
                                      .count());
}

// One picture back from the decoder (never below zero: a clear or a drain may have zeroed the
// count while it was on its way).
void TakeOneBack(std::atomic<int64_t>& inFlight) {
    int64_t pending = inFlight.load();
    // A failed exchange reloads `pending`, so a reset to zero by another thread ends the loop
    // instead of leading to -1.
    while (pending > 0 && !inFlight.compare_exchange_weak(pending, pending - 1)) {
    }
}

}  // namespace

MediaTrackProcess::MediaTrackProcess(const FileStreamTrack& track, uint32_t maxCacheBytes,
                                     MicroCoreHandler* core, int32_t id, const std::string& name,
                                     const std::string& shortName, uint32_t queueMode)
    : TesqoPlugin(core, id, name, shortName, queueMode),
      mTrack(track),
      mMaxCacheBytes(static_cast<int32_t>(maxCacheBytes)) {
    // OpenDemuxer picks the Init overload by the same test, so the two have to change together.
    if (mTrack.mFileList.empty()) {
        mDemuxer = std::make_unique<FFmpegDemuxer>();
    } else {
        mDemuxer = std::make_unique<DemuxFileSource>();
    }
}

MediaTrackProcess::~MediaTrackProcess() = default;

int32_t MediaTrackProcess::OpenDemuxer() {
    const int32_t rc = mTrack.mFileList.empty() ? mDemuxer->Init(mTrack.mFilePath)
                                                : mDemuxer->Init(mTrack.mFileList);
    // Without a decoder object the mask falls back to 2 for audio and 1 for other media types.
    mDemuxer->SetStreamMask(mDecoder ? mDecoder->StreamMask()
                                     : (mMediaType == kMediaTypeAudio ? 2u : 1u));
    return rc;
}

int32_t MediaTrackProcess::InitProcess() {
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    POOL_LOGI(kMediaPoolTag, "tp%d id%d InitProcess path:%s", tp, id, mTrack.mFilePath.c_str());
    // A failure releases what was opened, so that the next attempt starts afresh.
    bool decoder_open = false;
    mDecodingReleased.store(false);
    auto fail = [&](int32_t code) {
        if (decoder_open) mDecoder->UnInit();
        mDemuxer->UnInit();
        mTaskManager.Reset();
        return code;
    };
    int32_t rc = OpenDemuxer();
    if (rc != 0) {
        POOL_LOGE(kMediaPoolTag, "tp%d id%d error init demuxer failed:%d path:%s", tp, id, rc,
                  mTrack.mFilePath.c_str());
        return fail(rc);
    }
    mStreamParam = mDemuxer->GetStreamParam();
    // These flags are worked out anew at each opening, since ReopenDecoding comes through here
    // again on the same object.
    mUseDecoder = true;
    mIsStillImage = false;
    mIsAnimatedImage = false;
    if (mMediaType == kMediaTypeVideo) {
        const VideoStreamParam& v = mStreamParam.video;
        switch (v.codecId) {
            // An unknown codec does not fail the opening: the track opens without a decoder, and
            // Process then answers its parked requests empty.
            case kVideoCodecUnknown:
                mUseDecoder = false;
                break;
            case kVideoCodecPng:
                mIsStillImage = true;
                break;
            case kVideoCodecGif:
                mIsAnimatedImage = true;
                break;
            // The frame count decides: 0 or 1 makes a still, 2 or more an animated image.
            case kVideoCodecMjpeg:
                (v.frameCount < 2 ? mIsStillImage : mIsAnimatedImage) = true;
                break;
            default:
                break;
        }
        mStreamDuration = v.duration;
    } else {
        if (mStreamParam.audio.codecId == kAudioCodecUnknown) mUseDecoder = false;
        mStreamDuration = mStreamParam.audio.duration;
    }
    if (mUseDecoder && !mDecoder) mUseDecoder = false;
    if (mUseDecoder) {
        rc = mDecoder->Init(mStreamParam, id);
        if (rc != 0) {
            POOL_LOGE(kMediaPoolTag, "tp%d id%d error init decoder failed:%d", tp, id, rc);
            return fail(rc);
        }
        decoder_open = true;
    }
    if (mDecoder) mDecoder->SetWarningSizes(mLowWarningSize.load(), mHighWarningSize.load());
    mPicturesInFlight.store(0);
    // A reversed group longer than the budget holds is decoded in pieces.
    mTaskManager.SetReversePieceSpan(mIsStillImage || mIsAnimatedImage ? 0 : ReversePieceSpan());
    rc = mTaskManager.Init(mTrack);
    if (rc != 0) {
        POOL_LOGE(kMediaPoolTag, "tp%d id%d error init decodeTask failed:%d", tp, id, rc);
        return fail(rc);
    }
    mTaskManager.DumpAll();
    const std::vector<DecodeGopTask> tasks = mTaskManager.GetTasks();
    const uint32_t cache_type = (mIsStillImage || mIsAnimatedImage) ? kMediaTypeImage : mMediaType;
    mCacheManager.Init(tasks, cache_type, mStreamParam);

    FrameRequest start;
    {
        platform::MutexLock lock(mMutex);
        if (!tasks.empty()) {
            const DecodeGopTask& first = tasks.front();
            mCurRequest.forward = first.mForward;
            mCurRequest.partIndex = first.mStartPart;
            // The end of a task is exclusive, so a backward task begins one microsecond before it:
            // for a task from 0 to 2000000 the first pts is 1999999.
            mCurRequest.pts =
                first.mForward ? first.mAbsStraemStartPts : first.mAbsStraemEndPts - 1;
        }
        // A request parked before the opening decides where decoding starts, so the first seek
        // already goes to the place that is waited for.
        start = mHurryList.empty() ? mCurRequest : mHurryList.front();
        mCurRequest = start;
        // Match compares with mLastRequest, so the starting request passes its order test at once.
        mLastRequest = start;
    }
    int64_t start_time = start.pts;
    mTaskManager.Seek(start.partIndex, start.pts, &start_time);
    // A PCM audio file opened holds the packets read to learn its streams (some hundred kB)
    // until they are read out; a seek to the start gives them back at once, so tracks that open
    // while others play do not add them up. PCM only: there a seek to the start reads the same
    // packets again, while a compressed stream could lose the start trim its first packet carries.
    const int32_t codec = mStreamParam.audio.codecId;
    const bool audio_from_start = mMediaType == kMediaTypeAudio && start_time == 0 &&
                                  (codec == kAudioCodecPcmLe || codec == kAudioCodecPcmBe);
    // Other files opened at 0 already stand at the right place, and images are read from their
    // beginning without a seek.
    if ((start_time > 0 || audio_from_start) && !mIsStillImage && !mIsAnimatedImage) {
        mDemuxer->Seek(start_time, mMediaType == kMediaTypeVideo, true);
    }
    // Set last: until then RequestFrame parks what it gets without looking at the cache, and
    // OnReceiveFrame drops pictures.
    mInited.store(true);
    return 0;
}

void MediaTrackProcess::UnInitProcess() {
    // The exchange lets a second call return at once, and from here on OnReceiveFrame drops
    // pictures that still arrive during the release.
    if (!mInited.exchange(false)) return;
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    const auto begin = std::chrono::steady_clock::now();
    POOL_LOGI(kMediaPoolTag, "tp%d id%d uninit start", tp, id);
    mTaskManager.Reset();
    // The empty answers are made by the cache manager, so this comes before its Reset.
    ClearHurryRequests();
    mCacheManager.ClearAll();
    POOL_LOGI(kMediaPoolTag, "tp%d id%d uninit cache clear", tp, id);
    POOL_LOGI(kMediaPoolTag, "tp%d id%d uninit decoder clear %lld", tp, id, Ms(begin));
    ReleaseDecoder();
    // Ends a running drain only; another state, such as the background one, stays as it is.
    int32_t flushing = kFlushing;
    mState.compare_exchange_strong(flushing, kRunning);
    POOL_LOGI(kMediaPoolTag, "tp%d id%d uninit decoder UnInit %lld", tp, id, Ms(begin));
    mDemuxer->UnInit();
    mDecodingReleased.store(false);
    mCacheManager.Reset();
    platform::MutexLock lock(mMutex);
    mCurRequest.partIndex = 0;
    mCurRequest.pts = 0;
    // With -1 as the last part, a request for part 0 or above passes the order test in Match
    // again.
    mLastRequest.partIndex = -1;
    mLastRequest.pts = -1;
}

void MediaTrackProcess::ReleaseDecoder() {
    if (mUseDecoder && mDecoder) {
        mDecoder->UnInit();
        mOutputStarted.store(false);
    }
    mPicturesInFlight.store(0);
    // A drain of the released decoder ends with it: its answer may still be on its way.
    mDrainAsked.fetch_add(1);
}

// The process stays inited and keeps its finished task plan, so Process goes on reporting
// kProcessPastTasks. A request that no longer matches makes Process open the track again.
void MediaTrackProcess::ReleaseDecoding() {
    POOL_LOGI(kMediaPoolTag, "tp%d id%d decoded to the end: decoder and demuxer released",
              static_cast<int>(mMediaType), mTrack.mid);
    ReleaseDecoder();
    mOutputStarted.store(false);
    mDemuxer->UnInit();
    mDecodingReleased.store(true);
}

// Unlike UnInitProcess, this leaves the parked requests unanswered, because the track may be
// opened again for their sake; the oldest of them sets the place where InitProcess starts.
int32_t MediaTrackProcess::ReopenDecoding() {
    POOL_LOGI(kMediaPoolTag, "tp%d id%d reopen after the end", static_cast<int>(mMediaType),
              mTrack.mid);
    mInited.store(false);
    mTaskManager.Reset();
    mCacheManager.Reset();
    const int32_t rc = InitProcess();
    if (rc != 0) {
        POOL_LOGE(kMediaPoolTag, "tp%d id%d reopen failed:%d", static_cast<int>(mMediaType),
                  mTrack.mid, rc);
    }
    return rc;
}

void MediaTrackProcess::SetFrameSink(FrameSink* sink) {
    mFrameSink = sink;
}

FrameRequest MediaTrackProcess::CurrentRequest() const {
    platform::MutexLock lock(mMutex);
    // Parked requests come before the latest one asked, oldest first, so decoding heads for what
    // has waited longest.
    return mHurryList.empty() ? mCurRequest : mHurryList.front();
}

// True when the request does not go back behind the last one and the task manager has reached its
// time. With the last request at 400000 in a forward part, 440000 is in order and 360000 is not;
// in a reversed part it is the other way round. A later part is in order whatever its pts. On
// false, RequestFrame parks the request and Process turns to a seek.
bool MediaTrackProcess::Match(const FrameRequest& r) const {
    const FrameRequest& last = mLastRequest;
    bool in_line = false;
    if (r.partIndex > last.partIndex) {
        in_line = true;
    } else if (r.partIndex == last.partIndex) {
        in_line = r.forward ? r.pts >= last.pts : r.pts <= last.pts;
    }
    return in_line && mTaskManager.IsReached(r.partIndex, r.pts);
}

// Returning false leaves the mismatch to Process, which reopens or seeks; true makes it skip both.
bool MediaTrackProcess::OnMatchFailed(const FrameRequest&) {
    return false;
}

// One pass first brings decoding in line with the wanted request, by a match or a seek, and then
// feeds the decoder if state, task plan, decoder queue and cache allow it.
int32_t MediaTrackProcess::Process() {
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    if (!mUseDecoder) {
        // Without a decoder no picture will arrive, so waiting requests are answered empty now.
        ClearHurryRequests();
        return kProcessNoDecoder;
    }
    FrameRequest r;
    bool matched = false;
    {
        // One step with the arrival of frames (OnReceiveFrame holds the same mutex), so that a
        // parked request never loses the frame that would answer it.
        platform::MutexLock lock(mMutex);
        r = mHurryList.empty() ? mCurRequest : mHurryList.front();
        if (Match(r)) {
            matched = true;
            // A still has one picture for all times. Its last request stays where it was, so after
            // a start at 0 a request for 3 s followed by one for 1 s causes no seek.
            if (!mIsStillImage) mLastRequest = r;
            // Requests in line do not go back, so frames overdue for this one can give up their
            // room.
            mCacheManager.ClearOverdue(r.partIndex, r.pts);
            // Pictures that arrived before the request came in line answer it now, before
            // anything more is fed. Only cached pictures: one the cache does not hold here may
            // still be on its way.
            if (!mHurryList.empty()) ProcessHurryRequests(true);
        }
    }
    if (!matched) {
        FrameRequest last;
        size_t hurry = 0;
        {
            platform::MutexLock lock(mMutex);
            last = mLastRequest;
            hurry = mHurryList.size();
        }
        POOL_LOGD(kMediaPoolTag,
                  "tp%d id%d match failed lastpft pts:%lld part:%d curpft pts:%lld part:%d "
                  "hurrysize:%zd decodeTask pts:%lld state:%d",
                  tp, id, static_cast<long long>(last.pts), last.partIndex,
                  static_cast<long long>(r.pts), r.partIndex, hurry,
                  static_cast<long long>(mTaskManager.GetPosition()), mState.load());
        if (mState.load() != kRunning) {
            // No seek is started during a drain, a clear or the background. The mismatch is met
            // again in a later pass, once the state is back to running.
            mCacheManager.ClearAll();
        } else if (!OnMatchFailed(r)) {
            // The demuxer of a released track is closed, so the track has to be opened again
            // before SeekTo can use it.
            if (mDecodingReleased.load() && ReopenDecoding() != 0) return kProcessNoDecoder;
            if (!mIsStillImage) {
                platform::MutexLock lock(mMutex);
                // Recorded before the seek, so that the request passes the order test in Match
                // when its picture arrives.
                mLastRequest = r;
            }
            SeekTo(r);
        }
    }
    if (mState.load() != kRunning) return kProcessFed;
    if (mTaskManager.IsFinished()) {
        // Decoded to the end and every frame taken: nothing the decoder holds can answer a
        // request any more, so its memory goes now rather than when the track closes.
        if (!mDecodingReleased.load() && ReleasesAtEnd() && mCacheManager.TotalSize() == 0 &&
            NoHurryRequests()) {
            ReleaseDecoding();
        }
        return kProcessPastTasks;
    }
    if (mDecoder->IsBusy() || IsCacheFull()) return kProcessBusy;
    if (!FeedsBatches()) {
        FeedDecoder();
        return kProcessFed;
    }
    // Batches: the decoder's thread wakes once for several packets. A track with at least half
    // its frames ahead (cached or in the decoder) waits unless a request waits for a frame.
    const auto limit = static_cast<size_t>(std::max(1, mMaxCacheFrames.load()));
    auto ahead = [this] {
        return mCacheManager.TotalSize() + static_cast<size_t>(mPicturesInFlight.load());
    };
    // With a limit of 20 frames, 10 ahead make the track wait and 9 let it feed; a batch then goes
    // on until 20 are ahead.
    if (2 * ahead() >= limit && NoHurryRequests()) return kProcessBusy;
    FeedDecoder();
    // Discarded packets do not raise the count of frames ahead, so this bound ends a batch that
    // reads through a long run of them.
    constexpr int kMaxBatch = 64;
    // State and task plan are tested again before each packet, because FeedDecoder itself may
    // start a drain or move to the end of the tasks.
    for (int n = 1; n < kMaxBatch && mState.load() == kRunning && !mTaskManager.IsFinished() &&
                    !mDecoder->IsBusy() && ahead() < limit;
         ++n) {
        FeedDecoder();
    }
    return kProcessFed;
}

// The plain answer is the found frame alone, whatever spanUs says.
MediaFrameHolder MediaTrackProcess::JoinFollowing(const MediaFrameHolder& frame,
                                                  const FrameRequest&) {
    return frame;
}

// The caller holds mMutex, which OnReceiveFrame also holds while it moves a picture from one count
// to the other.
int64_t MediaTrackProcess::PicturesAheadLocked() const {
    return static_cast<int64_t>(mCacheManager.TotalSize()) + mPicturesInFlight.load();
}

bool MediaTrackProcess::IsCacheFull() const {
    // While a backward group fills the cache up to the budget, pictures still inside the decoder
    // will land there too: they take their share of the budget now, so that the decoder's queue
    // does not carry the cache past it. (Forward, the frame limit keeps the cache small and the
    // queue must stay deep enough for the decoder's threads.)
    int32_t budget = mMaxCacheBytes;
    if (budget >= 0 && !mTaskManager.GetCurrentTask().mForward) {
        const int64_t pending = mPicturesInFlight.load() * PictureBytes();
        // With a budget of 100000000 bytes and 4 pending pictures of 12000000 each, 52000000 are
        // left for the cache. The result stops at 0, since a negative budget is treated apart by
        // the test above.
        budget = pending >= budget ? 0 : static_cast<int32_t>(budget - pending);
    }
    platform::MutexLock lock(mMutex);
    // A parked request lifts the limits: the picture it waits for may come after those already
    // cached, so feeding has to go on until it arrives.
    return mHurryList.empty() && mCacheManager.IsOverLimit(mMaxCacheFrames.load(), budget);
}

// Moves task manager, demuxer and cache to one place, in that order, because the task manager may
// replace the requested time by the start the other two have to use.
int32_t MediaTrackProcess::SeekTo(const FrameRequest& r) {
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    POOL_LOGI(kMediaPoolTag, "tp%d id%d seek begin pts:%lld part:%d", tp, id,
              static_cast<long long>(r.pts), r.partIndex);
    int64_t start = r.pts;
    if (mTaskManager.Seek(r.partIndex, r.pts, &start) != 0) {
        POOL_LOGE(kMediaPoolTag, "tp%d id%d task manager seek failed pts:%lld part:%d", tp, id,
                  static_cast<long long>(r.pts), r.partIndex);
        ClearHurryRequests();
    }
    if (mIsStillImage || mIsAnimatedImage) {
        mDemuxer->UnInit();
        OpenDemuxer();
    } else {
        int64_t seek_time = start;
        // With the lead of 100 ms a start of 250000 is read from 150000 and one of 60000 from 0. A
        // negative start is passed on unchanged.
        if (r.dropLate && start >= 0)
            seek_time = start < kDropLateLeadUs ? 0 : start - kDropLateLeadUs;
        // Only a result of 1 leads to clearing the decoder; after another result the pictures
        // still inside it are taken in as usual.
        const int32_t rst = mDemuxer->Seek(seek_time, mMediaType == kMediaTypeVideo, true);
        POOL_LOGI(kMediaPoolTag, "tp%d id%d demuxer seek begin pts:%lld part:%d, rst : %d", tp, id,
                  static_cast<long long>(seek_time), r.partIndex, rst);
        // What the decoder holds no longer follows on.
        if (rst == 1) ClearDecoder();
    }
    // The cache is placed by the start itself and not by the earlier seek time, so the lead
    // affects reading alone.
    mCacheManager.Seek(r.partIndex, start);
    POOL_LOGI(kMediaPoolTag, "tp%d id%d cache seek end pts:%lld part:%d", tp, id,
              static_cast<long long>(start), r.partIndex);
    return 0;
}

// Sends one media packet together with the parameter packets read before it, then moves the task
// plan on by the time of that packet. There are three ways on: the position advances within the
// task, the next task begins with a demuxer seek, or the end of the last task starts a drain.
void MediaTrackProcess::FeedDecoder() {
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    const FrameRequest r = CurrentRequest();
    const DecodeGopTask task = mTaskManager.GetCurrentTask();
    const int32_t task_index = mTaskManager.GetCurrentIndex();
    std::shared_ptr<Packet> packet;
    for (;;) {
        packet = mDemuxer->ReadPacket();
        if (!packet) break;
        // AddToCache reads this back from the picture to find the cache of its task.
        packet->stamp = task_index;
        const bool info = packet->IsConfig();
        // For a packet at 400000 lasting 40000 the end is 440000: if the other tests below hold
        // too, it is hidden for a request at 440000 and shown for one at 439999. A packet ending
        // within the final 1000 microseconds of the stream counts as the last picture.
        const int64_t end = packet->pts + packet->GetDuration();
        // Pictures that end by the requested time are decoded but not shown, so that a seek
        // lands on the requested frame without filling the cache. The stream's last picture is
        // always shown; parameter packets carry no picture.
        const bool discard = !info && end <= r.pts && end < mStreamDuration - 1000 &&
                             task.mStartPart <= r.partIndex && task.mForward && !mIsStillImage &&
                             !mIsAnimatedImage;
        // Only ever set: a packet the demuxer marked (an encoder's priming) stays hidden.
        if (discard) packet->discard = 1;
        POOL_LOGD(kMediaPoolTag,
                  packet->discard
                      ? "tp%d id%d add skip packet to decoder pts:%lld dts:%lld duration:%lld "
                        "point:%lld pdata:%lld"
                      : "tp%d id%d add packet to decoder pts:%lld dts:%lld duration:%lld "
                        "point:%lld pdata:%lld",
                  tp, id, static_cast<long long>(packet->pts), static_cast<long long>(packet->dts),
                  static_cast<long long>(packet->GetDuration()), static_cast<long long>(r.pts),
                  static_cast<long long>(task_index));
        // Counted before it goes: a decoder may give the picture back before AddPacket returns.
        if (!packet->discard && !info) {
            // Only packets whose picture is to be shown are counted, to pair with the one
            // OnReceiveFrame takes off for a returned picture.
            mOutputStarted.store(true);
            mPicturesInFlight.fetch_add(1);
            platform::MutexLock lock(mMutex);
            mMostPicturesAhead.store(std::max(mMostPicturesAhead.load(), PicturesAheadLocked()));
        }
        mDecoder->AddPacket(packet);
        if (!info) break;
    }
    // When the file ends, both times become the largest value, so the test below sees the task as
    // finished whatever its end is.
    constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
    const int64_t pts = packet ? packet->pts : kEnd;
    const int64_t dts = packet ? packet->dts : kEnd;
    // With reordered pictures a pts can lie past the task's end while pictures of the task are
    // still to come. For an end of 1000000, a packet with pts 1040000 and dts 960000 keeps the
    // task going.
    const int64_t m = std::min(pts, dts);
    if (m < task.mAbsStraemEndPts) {
        POOL_LOGD(kMediaPoolTag,
                  "tp%d id%d task match update pts:% lld dts:% lld mStart:%lld mEnd:%lld", tp, id,
                  static_cast<long long>(pts), static_cast<long long>(dts),
                  static_cast<long long>(task.mAbsStraemStartPts),
                  static_cast<long long>(task.mAbsStraemEndPts));
        mTaskManager.UpdatePosition(pts, false);
    } else if (mTaskManager.IsLastTask()) {
        POOL_LOGI(kMediaPoolTag, "tp%d id%d task reach end flush", tp, id);
        mTaskManager.MoveToTaskEnd();
        const int32_t flushed = FlushBegin();
        // A result of 0 for video leaves the drain running until its answer comes. Audio, or a
        // nonzero result, has no answer to wait for and is finished here.
        if (mMediaType == kMediaTypeAudio || flushed != 0) FlushEnd();
    } else {
        mTaskManager.NextTask();
        const DecodeGopTask next = mTaskManager.GetCurrentTask();
        // Only the demuxer jumps. The decoder is not cleared, so pictures of the finished task
        // still come out and reach their own cache by their stamp.
        mDemuxer->Seek(next.mAbsStraemStartPts, mMediaType == kMediaTypeVideo, true);
        POOL_LOGI(kMediaPoolTag, "tp%d id%d task go to next index:%d", tp, id,
                  mTaskManager.GetCurrentIndex());
    }
}

// Takes stream time and works on in file time. In a track from 5000000 to 8000000, a request for
// 1000000 becomes 6000000, and one for 3000000 would be 8000000 and is held at 7999999, because
// the end is exclusive. Null can mean that the request was parked; its answer then comes later
// through the sink.
MediaFrameHolder MediaTrackProcess::RequestFrame(const FrameRequest& request) {
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    POOL_LOGD(kMediaPoolTag, "tp%d id%d request before begin pts:%lld", tp, id,
              static_cast<long long>(request.pts));
    FrameRequest r = request;
    r.pts += mTrack.mStreamAbsStartPts;
    if (r.pts >= mTrack.mStreamAbsEndPts) r.pts = mTrack.mStreamAbsEndPts - 1;
    {
        platform::MutexLock lock(mMutex);
        // Kept apart from the queue, so that Process still heads for this time when nothing is
        // parked.
        mCurRequest = r;
    }
    POOL_LOGD(kMediaPoolTag, "tp%d id%d request begin pts:%lld", tp, id,
              static_cast<long long>(r.pts));
    if (mInited.load() && Match(r)) {
        POOL_LOGD(kMediaPoolTag, "Request Frame cache size %d",
                  static_cast<int>(mCacheManager.TotalSize()));
        uint32_t status = kCacheNotFound;
        MediaFrameHolder frame = mCacheManager.Get(r.partIndex, r.pts, true, &status, r.dropLate);
        // An empty result is an answer too; only a frame that may still come leads to parking.
        if (status == kCacheFound || status == kCacheEmpty) {
            if (status == kCacheFound) frame = JoinFollowing(frame, r);
            POOL_LOGD(kMediaPoolTag, "tp%d id%d request find pts:%lld part:%d", tp, id,
                      static_cast<long long>(r.pts), r.partIndex);
            // In file time, as the parked requests are answered: the sink's point must not
            // depend on whether the frame was cached already.
            if (mFrameSink) mFrameSink->OnReceiveFrame(frame, this, r);
            return frame;
        }
    }
    AddHurryRequest(r);
    return nullptr;
}

void MediaTrackProcess::AddHurryRequest(const FrameRequest& r) {
    platform::MutexLock lock(mMutex);
    // Set and list hold the same requests: the set turns repeats away, the list keeps the order of
    // arrival. A repeat that differs only in dropLate or spanUs is still a repeat, and the first
    // one stays.
    if (mHurrySet.insert(r).second) {
        mHurryList.push_back(r);
        POOL_LOGD(kMediaPoolTag, "tp%d id%d request hurry add pts:%lld part:%d size:%zd",
                  static_cast<int>(mMediaType), mTrack.mid, static_cast<long long>(r.pts),
                  r.partIndex, mHurryList.size());
    } else {
        POOL_LOGD(kMediaPoolTag, "tp%d id%d exist hurry add pts:%lld part:%d",
                  static_cast<int>(mMediaType), mTrack.mid, static_cast<long long>(r.pts),
                  r.partIndex);
    }
}

// The caller holds mMutex, and the sink is called under it. The whole list is walked, because a
// later request may have its frame before an earlier one; a request that is out of line or has no
// frame yet stays parked.
void MediaTrackProcess::ProcessHurryRequests(bool cachedOnly) {
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    for (auto it = mHurryList.begin(); it != mHurryList.end();) {
        const FrameRequest r = *it;
        if (!Match(r)) {
            POOL_LOGD(kMediaPoolTag, "tp%d id%d request hurry not find out pts:%lld part:%d", tp,
                      id, static_cast<long long>(r.pts), r.partIndex);
            ++it;
            continue;
        }
        uint32_t status = kCacheNotFound;
        MediaFrameHolder frame =
            mCacheManager.Get(r.partIndex, r.pts, mFrameSink != nullptr, &status, r.dropLate);
        // A found frame answers in either mode. An empty result answers only in the passes after
        // an arrival or a drain, not in the one Process makes before feeding.
        if (status != kCacheFound && (cachedOnly || status != kCacheEmpty)) {
            POOL_LOGD(kMediaPoolTag, "tp%d id%d request hurry not find pts:%lld part:%d", tp, id,
                      static_cast<long long>(r.pts), r.partIndex);
            ++it;
            continue;
        }
        POOL_LOGD(kMediaPoolTag, "tp%d id%d request hurry find pts:%lld part:%d", tp, id,
                  static_cast<long long>(r.pts), r.partIndex);
        if (mFrameSink && status == kCacheFound) frame = JoinFollowing(frame, r);
        if (mFrameSink) mFrameSink->OnReceiveFrame(frame, this, r);
        mHurrySet.erase(r);
        it = mHurryList.erase(it);
    }
}

void MediaTrackProcess::ClearHurryRequests() {
    platform::MutexLock lock(mMutex);
    ClearHurryRequestsLocked();
}

// The caller holds mMutex. With a sink set, each parked request gets an empty answer before the
// queue is emptied, so that its requester does not wait for a frame that will not come.
void MediaTrackProcess::ClearHurryRequestsLocked() {
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    for (const FrameRequest& r : mHurryList) {
        POOL_LOGD(kMediaPoolTag, "tp%d id%d request hurry clear pts:%lld part:%d", tp, id,
                  static_cast<long long>(r.pts), r.partIndex);
        if (mFrameSink) mFrameSink->OnReceiveFrame(mCacheManager.MakeEmptyFrame(), this, r);
    }
    POOL_LOGD(kMediaPoolTag, "tp%d id%d request hurry clear", tp, id);
    mHurryList.clear();
    mHurrySet.clear();
}

void MediaTrackProcess::OnReceiveFrame(const MediaFrameHolder& frame) {
    if (!frame || !frame->frame()) return;
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    const FrameRequest cur = CurrentRequest();
    POOL_LOGD(kMediaPoolTag, "tp%d id%d receive frame pts:%lld part:%d, frame pts:%lld", tp, id,
              static_cast<long long>(cur.pts), cur.partIndex,
              static_cast<long long>(frame->frame()->pts));
    // Frames arriving while the decoder is cleared, or after release, no longer follow on.
    if (!mInited.load() || mState.load() == kClearing) {
        // A dropped picture has left the decoder all the same, so it no longer counts as in
        // flight.
        TakeOneBack(mPicturesInFlight);
        return;
    }
    {
        platform::MutexLock lock(mMutex);
        // Cached and no longer in flight in one step: a count of the pictures ahead taken under
        // the mutex sees the picture exactly once, never neither.
        AddToCache(frame);
        TakeOneBack(mPicturesInFlight);
        ProcessHurryRequests();
        if (!mHurryList.empty()) {
            // Frames overdue for the oldest request still waiting are dropped at once, so that
            // pictures on the way to a seek target do not pile up.
            const FrameRequest& oldest = mHurryList.front();
            mCacheManager.ClearOverdue(oldest.partIndex, oldest.pts);
        }
    }
    // Room for another packet: the pool's next cycle need not wait for its timer.
    if (mFrameSink) mFrameSink->OnDecoderReturned(this);
}

void MediaTrackProcess::AddToCache(const MediaFrameHolder& frame) {
    const int tp = static_cast<int>(mMediaType);
    const int id = mTrack.mid;
    // The low 16 bits carry the task index set in FeedDecoder, which covers indexes up to 65535.
    const auto index = static_cast<int32_t>(frame->frame()->stamp & 0xFFFF);
    // The cache moves on when the first picture of another task arrives, not when the demuxer
    // jumps, since pictures of the old task come out in between.
    if (index != mCacheManager.GetCacheIndex()) {
        mCacheManager.GoToCache(index);
        POOL_LOGD(kMediaPoolTag, "tp%d id%d cache go to next index:%d", tp, id, index);
    }
    POOL_LOGD(kMediaPoolTag, "tp%d id%d get frame from decoder pts:%lld duration:%lld index:%d", tp,
              id, static_cast<long long>(frame->frame()->pts),
              static_cast<long long>(frame->frame()->GetDuration()), index);
    mCacheManager.Add(frame);
}

int32_t MediaTrackProcess::FlushBegin() {
    POOL_LOGI(kMediaPoolTag, "tp%d id%d flush begin", static_cast<int>(mMediaType), mTrack.mid);
    // Counted before the decoder is asked, so that an answer arriving during Flush is already
    // noted under the new number.
    mDrainAsked.fetch_add(1);
    mState.store(kFlushing);
    // Without a decoder the result is 1, which makes FeedDecoder finish the drain at once.
    return mDecoder ? mDecoder->Flush() : 1;
}

void MediaTrackProcess::FlushEnd() {
    POOL_LOGI(kMediaPoolTag, "tp%d id%d flush end", static_cast<int>(mMediaType), mTrack.mid);
    // Drained: nothing is left inside the decoder.
    mPicturesInFlight.store(0);
    if (mInited.load()) {
        // Cache and task plan are put at the end before the parked requests are looked at, so
        // these are judged against a finished stream and do not wait for more pictures.
        mCacheManager.FinishToEnd();
        mTaskManager.MoveToEnd();
        platform::MutexLock lock(mMutex);
        ProcessHurryRequests();
    }
    mState.store(kRunning);
}

void MediaTrackProcess::ClearDecoder() {
    POOL_LOGI(kMediaPoolTag, "tp%d id%d clear decoder", static_cast<int>(mMediaType), mTrack.mid);
    const int32_t previous = mState.exchange(kClearing);
    if (mDecoder) mDecoder->Clear();
    mOutputStarted.store(false);
    mPicturesInFlight.store(0);
    // A cleared decoder has nothing left to drain.
    mDrainAsked.fetch_add(1);
    // Clearing ends a drain, so flushing becomes running. Another earlier state, such as the
    // background one, is put back.
    mState.store(previous == kFlushing ? kRunning : previous);
}

// Notes the number of the drain that the answer belongs to. If a clear, a release or a new drain
// raises mDrainAsked before FlushEndIfAnswered runs, the numbers differ: an answer noted as 4 is
// ignored once the count is 5.
void MediaTrackProcess::OnDrainAnswered() {
    mDrainAnswered.store(mDrainAsked.load());
}

bool MediaTrackProcess::FlushEndIfAnswered() {
    // The state alone would not do: a new drain may be running by now, and the answer to an older
    // one would end it early.
    if (mState.load() != kFlushing || mDrainAnswered.load() != mDrainAsked.load()) {
        POOL_LOGW(kMediaPoolTag, "tp%d id%d drain answer of no running drain ignored",
                  static_cast<int>(mMediaType), mTrack.mid);
        return false;
    }
    FlushEnd();
    return true;
}

void MediaTrackProcess::OnResignActive() {
    if (!mInited.load()) return;
    POOL_LOGI(kMediaPoolTag, "background: ResignActive");
    // Decoder and cache are kept; Process sees this state and returns before it feeds.
    mState.store(kBackground);
}

void MediaTrackProcess::OnBecomeActive() {
    if (!mInited.load()) return;
    POOL_LOGI(kMediaPoolTag, "foreground: BecomeActive");
    if (mDecodingReleased.load()) {
        // Nothing to seek: a request behind the end opens the track again in Process.
        mState.store(kRunning);
        return;
    }
    // If SeekTo clears the decoder, ClearDecoder puts the background state back afterwards, so
    // running can be set only after the seek.
    SeekTo(CurrentRequest());
    mDemuxer->SetInfoPacketsFirst(true);
    mState.store(kRunning);
}

// Counts 1.5 bytes a pixel and keeps the frame limit at 2 or 3. A budget of 157286400 holds 50
// pictures of 1920x1080 and gives 3; a budget of 20000000 holds one of 3840x2160 and is raised to
// 2. With a width or height of 0 the limits stay as they were, which also avoids a division by
// zero.
void MediaTrackProcess::ComputeCacheLimits() {
    const int64_t w = mStreamParam.video.width;
    const int64_t h = mStreamParam.video.height;
    const int64_t picture = 3 * w * h;
    if (picture == 0) return;
    const int64_t frames = static_cast<int64_t>(mMaxCacheBytes) / (picture / 2);
    mMaxCacheFrames.store(frames < 2 ? 2 : (frames <= 3 ? static_cast<int32_t>(frames) : 3));
    mLowCacheFrames.store(1);
}

// Counts a planar picture with half-size chroma whose rows are padded to multiples of 64 bytes.
// For 1000x500 the luma rows take 1024 bytes and the chroma rows 512, so 512000 + 2 * 512 * 250 =
// 768000. An odd height rounds the chroma rows up. Other media, or an unknown size, give 0.
int64_t MediaTrackProcess::PictureBytes() const {
    if (mMediaType != kMediaTypeVideo) return 0;
    const int64_t w = mStreamParam.video.width;
    const int64_t h = mStreamParam.video.height;
    if (w <= 0 || h <= 0) return 0;
    const int64_t stride = (w + 63) / 64 * 64;
    return stride * h + 2 * ((stride / 2 + 63) / 64 * 64) * ((h + 1) / 2);
}

// The playing time of as many whole pictures as the budget holds, at least one. At 1920x1080 and
// 25 fps a budget of 157286400 holds 50 pictures of 3110400 bytes, so the span is 50 * 40000 =
// 2000000 microseconds.
int64_t MediaTrackProcess::ReversePieceSpan() const {
    const int64_t picture = PictureBytes();
    if (picture <= 0 || mMaxCacheBytes < 0) return 0;
    const int64_t pictures = std::max<int64_t>(1, mMaxCacheBytes / picture);
    return pictures * FrameUs();
}

int64_t MediaTrackProcess::FrameUs() const {
    const float fps = mStreamParam.video.fps;
    // Adding 0.5 rounds to the nearest microsecond: 29.97 fps gives 33367. A rate of zero or
    // below, or one so high that the result rounds to 0, falls back to the default, so the span
    // above cannot become 0 through it.
    const int64_t frame = fps > 0 ? static_cast<int64_t>(1000000.0 / fps + 0.5) : 0;
    return frame > 0 ? frame : kDefaultFrameUs;
}

// The end itself still counts: a track ending at 8000000 is active at 8000000, and at 8000001 only
// if its end is frozen. The lead makes a track active before its start, so that it can be opened
// ahead of time.
bool MediaTrackProcess::IsActiveAt(int64_t t) const {
    if (t > mTrack.mEndTime) return mTrack.mFreezeEnd;
    return t + kActivationLeadUs > mTrack.mStartTime;
}

bool MediaTrackProcess::HasHurryRequests() const {
    platform::MutexLock lock(mMutex);
    // Not the plain opposite of NoHurryRequests: once a packet to be shown has been fed, this is
    // false even while requests wait.
    return !mHurryList.empty() && !mOutputStarted.load();
}

bool MediaTrackProcess::NoHurryRequests() const {
    platform::MutexLock lock(mMutex);
    return mHurryList.empty();
}

size_t MediaTrackProcess::HurryCount() const {
    platform::MutexLock lock(mMutex);
    return mHurryList.size();
}

bool MediaTrackProcess::IsCacheLow() const {
    // A negative limit would turn into a huge number when cast to size_t, so it is raised to 0
    // first.
    return mCacheManager.TotalSize() <= static_cast<size_t>(std::max(0, mLowCacheFrames.load()));
}

void MediaTrackProcess::SetWarningSizes(uint32_t low, uint32_t high) {
    mLowWarningSize.store(low);
    mHighWarningSize.store(high);
    if (mDecoder) mDecoder->SetWarningSizes(low, high);
}

}  // namespace zerivo::nerbo
