// MediaSourceService, sending: audio and video frames to the outputs (with the pacer's render
// flag and the progress messages), the audio held back until the first rendered video frame,
// and the frames the application pushes.
#include <cmath>
#include <memory>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/RcPluginData.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/core/plugin/ElapsedClock.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/model/media_source/VideoDisplayMatrix.h"
#include "engine/model/media_source/protocol/ISource.h"
#include "engine/model/media_source/protocol/IVideoInfo.h"
#include "engine/recorder/MediaSourceLog.h"
#include "engine/recorder/MediaSourceMessages.h"
#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/SourceRuntime.h"
#include "engine/recorder/VideoFramePacer.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace media_source_pushed_detail {

// File sources get two extra steps below: SendAudioFrame recomputes the frame's length from the
// track part, and SendVideoFrame caches the frame.
constexpr uint32_t kFileSource = 1;

// Whole sample frames of a known layout.
bool WholeSampleFrames(const AudioFrame& frame) {
    // A zero depth or channel count would make the divisor below zero, so these fields are checked
    // before the division.
    if (frame.sampleDepth <= 0 || frame.channels <= 0 || frame.sampleRate <= 0) return false;
    const auto unit =
        static_cast<uint32_t>(frame.sampleDepth) * static_cast<uint32_t>(frame.channels);
    // With depth 2 and 2 channels the unit is 4, so a payload of 4096 passes and 4098 fails. An
    // empty payload passes too.
    return frame.payloadSize() % unit == 0;
}

// The output slot (index of a 1/fps interval) of a composition at recording time p: the nearest
// one, or the one after the last taken when that is already gone; -1 when that would run more
// than one slot ahead of p (the composition is skipped instead).
int64_t OutputSlot(int64_t p, int32_t fps, int64_t lastSlot) {
    if (fps <= 0) fps = VideoFramePacer::kDefaultFps;
    // Rounds halves up for positive times: at 30 fps, p = 40000 gives 1.2 and slot 1, while p =
    // 50000 gives 1.5 and slot 2.
    const int64_t nearest = std::llround(static_cast<double>(p) * fps / 1e6);
    if (lastSlot < 0 || nearest > lastSlot) return nearest;
    // Reached only when nearest <= lastSlot, so the test holds just when they are equal. At 30 fps
    // with p = 100000 the nearest slot is 3: a last slot of 3 yields 4, a last slot of 4 yields
    // -1.
    return lastSlot + 1 <= nearest + 1 ? lastSlot + 1 : -1;
}

// Computed from the slot index each time, so rounding does not add up from slot to slot: at 30 fps
// slot 1 is 33333 and slot 2 is 66667.
int64_t SlotTime(int64_t slot, int32_t fps) {
    if (fps <= 0) fps = VideoFramePacer::kDefaultFps;
    return std::llround(static_cast<double>(slot) * 1e6 / fps);
}

}  // namespace media_source_pushed_detail

namespace mspd = media_source_pushed_detail;

// Lays a source's frames end to end: each frame's pts is the audio time played so far, and that
// time grows by the frame's duration only once SendAudioData returns 0. A held item also returns
// 0, so it counts as played here.
int32_t MediaSourceService::SendAudioFrame(uint64_t id, const std::shared_ptr<AudioFrame>& frame) {
    if (!Playing()) {
        MSS_LOGW("It makes no sense to send audio before play");
        return kErrState;
    }
    auto it = mSources.find(id);
    if (it == mSources.end()) {
        MSS_LOGW("can not found source(%zu) for send AudioFrame", static_cast<size_t>(id));
        return kErrBadArgument;
    }
    std::shared_ptr<SourceRuntime> record = it->second;
    const int64_t a = record->getAudioPlayedTime();
    int64_t d = frame->GetDuration();
    if (record->getSource()->getType() == mspd::kFileSource) {
        // The part in force at this point of the timeline sets how long the samples last. With
        // mParam 2, 960 samples at 48000 Hz count as 10000 µs instead of 20000. With a negative
        // mEndTime, or a zero that would end up in the divisor, the frame's own duration stays.
        const TimeEffect part = record->getTrack().GetTrackPartAt(mStartTime + a);
        if (part.mEndTime >= 0 && frame->sampleRate > 0 && part.mParam > 0.0f) {
            d = static_cast<int64_t>(static_cast<float>(frame->GetSampleCount()) * 1000000.0f /
                                     (static_cast<float>(frame->sampleRate) * part.mParam));
        }
    }
    frame->pts = a;
    auto item = std::make_shared<AddAudioFrameData>(frame, static_cast<int32_t>(id));
    const int32_t ret = SendAudioData(item);
    if (ret != 0) {
        MSS_LOGW("post audio frame error sourceId:%zu  ret:%d ", static_cast<size_t>(id), ret);
        // Played time is left alone on failure, so the next frame takes the same pts and no gap
        // opens in the source's time.
        record->setNeedExactAudio(true);
        return ret;
    }
    record->setNeedExactAudio(false);
    record->addAudioPlayedTime(d);
    // Sent after the advance, so it reports the end of this frame: 1000000 µs of source time at
    // tempo 2 is reported as 500000.
    SendEventMsg(std::make_shared<SourceProgressReq>(
        SourceProgressReq::kAudio, id,
        static_cast<int64_t>(static_cast<float>(record->getAudioPlayedTime()) / mTempo)));
    return 0;
}

// Before the first rendered video frame every audio item is held, in order; each source keeps at
// most kHeldAudioLimitUs, its oldest items going first. Once video has started the held items
// leave from a posted task, and items that come meanwhile queue behind them.
int32_t MediaSourceService::SendAudioData(const std::shared_ptr<AddAudioFrameData>& item) {
    // The second half of the test keeps the order: after video starts, a new item must not
    // overtake those still waiting for FlushHeldAudio.
    if (!mVideoStarted || !mHeldAudio.empty()) {
        // Holding counts as audio having flowed. UpdatePlayedTime needs this flag before it counts
        // time, and SendVideoData checks it before posting the flush.
        mAudioStarted = true;
        const int32_t vid = item->vid;
        const std::shared_ptr<AudioFrame>& frame = item->frame();
        mHeldAudio.push_back(item);
        int64_t& held = mHeldAudioDuration[vid];
        held += frame ? frame->GetDuration() : 0;
        // Trimming ends once video has started, since the queue is then about to be sent.
        while (!mVideoStarted && held > kHeldAudioLimitUs) {
            auto oldest = mHeldAudio.begin();
            while (oldest != mHeldAudio.end() && (*oldest)->vid != vid) ++oldest;
            // The item just added is never dropped, so a single item longer than the limit is
            // still kept.
            if (oldest == mHeldAudio.end() || *oldest == item) break;
            const std::shared_ptr<AudioFrame>& dropped = (*oldest)->frame();
            held -= dropped ? dropped->GetDuration() : 0;
            ++mHeldAudioDropped;
            MSS_LOGW(
                "held audio over the limit, oldest dropped sourceId:%d  pts:%lld  "
                "dropped:%llu ",
                vid, static_cast<long long>(dropped ? dropped->pts : 0),
                static_cast<unsigned long long>(mHeldAudioDropped));
            // Erased last, because the duration and the log line above are read through this item.
            mHeldAudio.erase(oldest);
        }
        return 0;
    }
    const int32_t ret = SendDataToOutputs(item, kLinkAudio);
    if (ret == 0) mAudioStarted = true;
    return ret;
}

// The generation is the one current when the task was posted. If DropHeldAudio ran in between, the
// numbers differ and the task leaves the newer queue alone. An item that fails to send is logged
// and lost, and the rest still go out.
void MediaSourceService::FlushHeldAudio(uint64_t generation) {
    if (generation != mHoldGeneration) return;
    while (!mHeldAudio.empty()) {
        std::shared_ptr<AddAudioFrameData> item = std::move(mHeldAudio.front());
        mHeldAudio.pop_front();
        const int32_t audioRet = SendDataToOutputs(item, kLinkAudio);
        if (audioRet != 0) {
            MSS_LOGE("Post CacheAudioReq before ready ERROR!! audioRet:%d  audioReq->vid:%d ",
                     audioRet, item->vid);
        }
    }
    mHeldAudioDuration.clear();
}

void MediaSourceService::DropHeldAudio() {
    mHeldAudio.clear();
    mHeldAudioDuration.clear();
    // Makes a flush that is already posted a no-op. Without it, a flush from one part could
    // release audio held for the next part before that part's first rendered video.
    ++mHoldGeneration;
}

// Sends one picture, whether or not it composes an output frame. The pts comes in as source time
// and leaves as recording time, or as the slot time if the frame composes while playing. Pacer,
// slot and progress state move on only after the send succeeds.
int32_t MediaSourceService::SendVideoFrame(uint64_t id, const std::shared_ptr<VideoFrame>& frame) {
    auto it = mSources.find(id);
    if (it == mSources.end()) {
        MSS_LOGW("can not found source(%zu) for send VideoFrame", static_cast<size_t>(id));
        return kErrBadArgument;
    }
    std::shared_ptr<SourceRuntime> record = it->second;
    if (const auto info = record->getVideoInfo()) {
        if (const auto matrix = info->getDisplayMatrix()) {
            const media_source::VideoDisplayMatrix::Snapshot snap = matrix->getSnapshot();
            frame->rotation = snap.transform.rotation;
            frame->flipHorizontal = snap.transform.flipHorizontal;
            frame->flipVertical = snap.transform.flipVertical;
            frame->displayMatrix = snap.usingMatrix ? 1 : 0;
        }
    }
    const int64_t orig = frame->pts;
    // Source time to recording time: 2000000 at tempo 2 becomes 1000000.
    const auto p = static_cast<int64_t>(static_cast<float>(orig) / mTempo);
    frame->pts = p;
    mPacer->UpdateLastPts(p);
    // The earlier mark is remembered so that a failed send takes back only the mark made by this
    // call.
    const bool arrived = mPacer->IsArrived(id);
    if (!arrived) mPacer->MarkArrived(id);
    if (record->getSource()->getType() == mspd::kFileSource) record->cacheVideoFrame(frame);

    const bool playing = Playing();
    // Outside playing, every frame triggers a composition and keeps p as its pts, with no slot
    // taken.
    bool render = playing ? mPacer->ShouldRender(id) : true;
    // A composition never goes back in time: a frame asked for earlier that arrives after a
    // newer one composed (or a second frame at the part's time 0) updates its picture only.
    if (playing && render && mLastTriggerPts >= 0 && p <= mLastTriggerPts) render = false;
    // The output is constant-rate: a composing frame takes its own output slot.
    int64_t slot = -1;
    if (playing && render) {
        slot = mspd::OutputSlot(p, mPacer->GetFps(), mLastSlot);
        if (slot < 0) {
            MSS_LOGD("composition skipped, no free output slot sourceId:%zu  pts:%lld ",
                     static_cast<size_t>(id), static_cast<long long>(p));
            // The frame is still sent with trigger 0, so the picture is delivered without
            // composing.
            render = false;
        } else {
            frame->pts = mspd::SlotTime(slot, mPacer->GetFps());
        }
    }
    auto item = std::make_shared<RenderVideoFrameData>();
    item->streamIndex = static_cast<uint32_t>(id);
    item->secondIndex = static_cast<uint32_t>(id);
    // The item carries both times: dataTime keeps the source time, while the frame's pts has
    // already been changed.
    item->dataTime = orig;
    item->invalid = 0;
    item->trigger = render ? 1 : 0;
    item->frame = std::make_shared<RcPluginData<VideoFrame>>(frame);
    const int32_t ret = SendVideoData(item, render);
    if (ret != 0) {
        MSS_LOGW("post video frame error sourceId:%zu  ret:%d ", static_cast<size_t>(id), ret);
        if (!arrived) mPacer->UnmarkArrived(id);
        return ret;
    }
    record->setNeedFirstVideo(false);
    if (playing) {
        // Recorded only for a frame that was accepted, so a failed send uses up no slot. The order
        // check compares p with earlier p values, not with slot times.
        if (render) {
            mPacer->OnRendered();
            mLastTriggerPts = p;
            mLastSlot = slot;
        }
        const int64_t duration = frame->GetDuration();
        // A duration of zero or less adds nothing, so the played time is then the frame's start.
        const int64_t v = orig + (duration > 0 ? duration : 0);
        record->setVideoPlayedTime(v);
        SendEventMsg(std::make_shared<SourceProgressReq>(
            SourceProgressReq::kVideo, id, static_cast<int64_t>(static_cast<float>(v) / mTempo)));
        SendEventMsg(std::make_shared<FrameProgressReq>(p));
    }
    return 0;
}

int32_t MediaSourceService::SendVideoData(const std::shared_ptr<RenderVideoFrameData>& item,
                                          bool render) {
    const int32_t ret = SendDataToOutputs(item, kLinkVideo);
    // The first composing frame accepted while playing opens the way for audio. Its send comes
    // before the flag and the flush, so held audio follows the video. The task holds a weak
    // pointer and does not keep the service alive.
    if (ret == 0 && Playing() && render && !mVideoStarted) {
        mVideoStarted = true;
        if (mAudioStarted && !mHeldAudio.empty()) {
            std::weak_ptr<MediaSourceService> weak =
                std::static_pointer_cast<MediaSourceService>(shared_from_this());
            const uint64_t generation = mHoldGeneration;
            ReceiveAsyncTask([weak, generation] {
                if (auto self = weak.lock()) self->FlushHeldAudio(generation);
            });
        }
    }
    return ret;
}

int32_t MediaSourceService::OnPushedAudio(const std::shared_ptr<AddAudioSourceBufferReq>& item) {
    if (!item->frame) {
        MSS_LOGW("AddAudioSourceBufferReq failed, AudioFrame is null");
        return kErrBadArgument;
    }
    if (!mspd::WholeSampleFrames(*item->frame)) {
        MSS_LOGW(
            "AddAudioSourceBufferReq failed, partial sample frame sourceId:%zu  size:%u  "
            "channels:%d  depth:%d ",
            static_cast<size_t>(item->sourceId), item->frame->payloadSize(), item->frame->channels,
            item->frame->sampleDepth);
        return kErrBadArgument;
    }
    // Checked before SendAudioFrame looks up the source, so outside playing even an unknown id
    // gets kErrState.
    if (!Playing()) {
        MSS_LOGW("AddAudioSourceBufferReq failed, is not playing state");
        return kErrState;
    }
    return SendAudioFrame(item->sourceId, item->frame);
}

// Brings played time up to date first, then uses it as the frame's pts, replacing whatever the
// application set. SendVideoFrame treats that value as source time and divides it by the tempo.
int32_t MediaSourceService::OnPushedVideo(const std::shared_ptr<AddVideoSourceBufferReq>& item) {
    std::shared_ptr<ElapsedClock> clock;
    {
        // The lock covers only the pointer copy. The copy keeps the clock alive if SetElapsedClock
        // replaces it before it is read.
        platform::MutexLock lock(mClockMutex);
        clock = mElapsedClock;
    }
    if (clock) UpdatePlayedTime(clock->GetElapsedTime());
    if (!item->frame) {
        MSS_LOGW("AddVideoSourceBufferReq failed, VideoFrame is null");
        return kErrBadArgument;
    }
    item->frame->pts = mPlayedTime;
    return SendVideoFrame(item->sourceId, item->frame);
}

}  // namespace zerivo::nerbo
