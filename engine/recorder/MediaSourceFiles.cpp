// MediaSourceService, file sources: the two pools, their stream lists, the pumping of every
// source (requests to the pools, silence for stopped sources), the pools' answers, and the
// re-arming of requests that a pool never answered.
#include <cmath>
#include <memory>
#include <string>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/media/decode/video/VideoPoolPluginGetVideoFrameMsg.h"
#include "engine/model/media_source/AudioSourceInfo.h"
#include "engine/model/media_source/protocol/IAudioInfo.h"
#include "engine/model/media_source/protocol/ISource.h"
#include "engine/model/media_source/protocol/IVideoInfo.h"
#include "engine/recorder/MediaSourceLog.h"
#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/SourceRuntime.h"
#include "engine/recorder/VideoFramePacer.h"

namespace zerivo::nerbo {

namespace media_source_files_detail {

constexpr int32_t kAudioKind = 0;  // SourceRuntime's awaited kinds
constexpr int32_t kVideoKind = 1;
constexpr uint32_t kFileSource = 1;

bool IsFile(const SourceRuntime& record) {
    return record.getSource()->getType() == kFileSource;
}

// Takes a link kind such as kLinkAudio, not one of the awaited kinds above; whatever is not audio
// reads as video.
const char* PoolName(int32_t kind) {
    return kind == MediaSourceService::kLinkAudio ? "AudioPool" : "VideoPool";
}

}  // namespace media_source_files_detail

namespace msfd = media_source_files_detail;

// Builds the whole list anew from mSources and sends it as one message, so a source that was
// removed simply drops out. With no pool there is nothing to send: InitPool gathers the same list
// itself when it makes one.
void MediaSourceService::SendStreamList(int32_t kind) {
    const bool audio = kind == kLinkAudio;
    if (audio ? !mAudioPool : !mVideoPool) return;
    FileStreamList list;
    const uint16_t bit = audio ? SourceRuntime::kHasAudio : SourceRuntime::kHasVideo;
    for (const auto& [id, record] : mSources) {
        if (msfd::IsFile(*record) && (record->getSource()->getRealMediaType() & bit) != 0) {
            list.mStreamList.push_back(record->getTrack());
        }
    }
    if (audio) {
        mAudioPool->SendMsg(std::make_shared<AudioPoolPluginFileStreamListMsg>(std::move(list)),
                            false);
    } else {
        mVideoPool->SendMsg(std::make_shared<VideoPoolPluginFileStreamListMsg>(std::move(list)),
                            false);
    }
    // A pool that takes a new list may set its tracks up again and drop the requests they held:
    // the sources of that kind ask again (a late answer to the old request is ignored).
    const int32_t awaited = audio ? msfd::kAudioKind : msfd::kVideoKind;
    auto& requestAt = audio ? mAudioRequestAt : mVideoRequestAt;
    for (const auto& [id, record] : mSources) {
        if (!record->isAwaiting(awaited)) continue;
        MSS_LOGD("stream list changed, request asked again sourceId:%zu  kind:%s ",
                 static_cast<size_t>(id), msfd::PoolName(kind));
        // The flag and the request time go together: with the flag left set, RequestAudio and
        // RequestVideo would return early until the timeout. Nothing is asked here; the next Pump
        // does it.
        record->setAwaiting(awaited, false);
        requestAt.erase(id);
    }
}

// Gathers the streams, then makes, initialises, prepares, links and plays the pool in that order;
// the first step that fails skips the rest, and UninitPool clears up. Only negative codes are
// failures: a positive one goes on, and the answer is still 0.
int32_t MediaSourceService::InitPool(int32_t kind) {
    const bool audio = kind == kLinkAudio;
    MediaPoolInitReq req;
    req.maxCacheSize = kPoolCacheLimit;
    req.reportId = mReportId;
    const uint16_t bit = audio ? SourceRuntime::kHasAudio : SourceRuntime::kHasVideo;
    for (const auto& [id, record] : mSources) {
        if (msfd::IsFile(*record) && (record->getSource()->getRealMediaType() & bit) != 0) {
            req.streams.mStreamList.push_back(record->getTrack());
        }
    }
    std::shared_ptr<TesqoPlugin> pool;
    int32_t ret = 0;
    if (audio) {
        // The member is set before Init because the failure path needs it: UninitPool looks the
        // pool up there.
        mAudioPool = std::make_shared<AudioPoolPlugin>(GetMicroCore(), kAudioPoolType);
        pool = mAudioPool;
    } else {
        mVideoPool = std::make_shared<VideoPoolPlugin>(GetMicroCore(), kVideoPoolType);
        pool = mVideoPool;
    }
    pool->SetClock(std::make_shared<Clock>());
    pool->CommonInit();
    ret = audio ? mAudioPool->Init(req) : mVideoPool->Init(req);
    if (ret < 0) {
        MSS_LOGW("Failed with code(%d); InitPool(%s) Fail", ret,
                 PluginHelper::Info(pool.get()).c_str());
    } else if ((ret = PluginHelper::Prepare(pool, false)) < 0) {
        MSS_LOGW("Failed with code(%d); PluginHelper::Prepare(plugin)", ret);
    } else {
        // Linked before Play and, in UninitPool, unlinked after Pause, so the link is in place for
        // as long as the pool plays.
        MediaBasePlugin::AddSource(pool, static_cast<uint32_t>(kind));
        if ((ret = PluginHelper::Play(pool, false)) < 0) {
            MSS_LOGW("Failed with code(%d); PluginHelper::Play(plugin)", ret);
        }
    }
    if (ret < 0) {
        MSS_LOGE(audio ? "InitAudioPool fail ret:%d " : "InitVideoPool fail ret:%d ", ret);
        UninitPool(kind);
        return ret;
    }
    return 0;
}

// Undoes InitPool in reverse order. It also runs after a start that broke off halfway, so its
// steps may meet a pool that was not yet prepared or linked. A second call finds no pool and only
// logs.
void MediaSourceService::UninitPool(int32_t kind) {
    const bool audio = kind == kLinkAudio;
    std::shared_ptr<TesqoPlugin> pool =
        audio ? std::shared_ptr<TesqoPlugin>(mAudioPool) : std::shared_ptr<TesqoPlugin>(mVideoPool);
    if (!pool) {
        MSS_LOGD("%s is Null, no need Uninit", msfd::PoolName(kind));
        return;
    }
    PluginHelper::Pause(pool, false);
    MediaBasePlugin::RemoveSource(pool, static_cast<uint32_t>(kind));
    PluginHelper::UnPrepare(pool, false);
    pool->CommonUninit();
    if (audio) {
        mAudioPool.reset();
    } else {
        mVideoPool.reset();
    }
}

// Brings one source up to mPlayedTime: a stopped one gets silence, a file gets requests to its
// pools, and a running source of another type is left alone. OnAudioResponse and OnVideoResponse
// call it again after an accepted answer, so a source that is still behind asks on without waiting
// for the next outside call.
void MediaSourceService::Pump(uint64_t id) {
    if (!Playing()) {
        MSS_LOGD("want progress but is not playing, so ignore sourceId:%zu ",
                 static_cast<size_t>(id));
        return;
    }
    auto it = mSources.find(id);
    if (it == mSources.end()) {
        MSS_LOGD("progress failed, can not found source sourceId:%zu ", static_cast<size_t>(id));
        return;
    }
    std::shared_ptr<SourceRuntime> record = it->second;
    const auto audioInfo = record->getAudioInfo();
    const auto videoInfo = record->getVideoInfo();
    if (record->getState() == SourceRuntime::kStateStopped) {
        // A stopped source keeps feeding its audio, but no picture is asked for, not even from a
        // file.
        if (audioInfo && record->getAudioPlayedTime() <= mPlayedTime) SendSilence(record);
        return;
    }
    if (!msfd::IsFile(*record)) return;
    if (audioInfo) RequestAudio(record);
    if (videoInfo) RequestVideo(record);
}

void MediaSourceService::SendSilence(const std::shared_ptr<SourceRuntime>& record) {
    const auto info = record->getAudioInfo();
    const uint64_t id = record->getId();
    MSS_LOGD(
        "send mute audio cause state is stop sourceId:%zu  audioInfo->getSampleRate():%d  "
        "audioInfo->getChannel():%d  mPlayedTime:%lld  model->getAudioPlayedTime():%lld ",
        static_cast<size_t>(id), info->getSampleRate(), info->getChannel(),
        static_cast<long long>(mPlayedTime), static_cast<long long>(record->getAudioPlayedTime()));
    int64_t gap = mPlayedTime - record->getAudioPlayedTime();
    // Equal times would give a gap of 0 and a frame without samples, so at least 1000 µs is made:
    // at 44100 Hz that is 44.1, rounded up to 45 samples. A gap of 20000 gives 882.
    if (gap < 1000) gap = 1000;
    const auto samples = static_cast<int32_t>(
        std::ceil(static_cast<double>(info->getSampleRate()) * (static_cast<double>(gap) / 1e6)));
    RefPtr<AudioFrame> made =
        AudioFrame::CreateWithSamples(info->getSampleRate(), info->getChannel(),
                                      static_cast<int32_t>(info->getFormat()), samples, 0);
    if (!made || made->payloadSize() == 0) {
        MSS_LOGW("send mute audio failed, bad audio format sourceId:%zu ", static_cast<size_t>(id));
        return;
    }
    SendAudioFrame(id, ToShared(std::move(made)));
}

void MediaSourceService::RequestAudio(const std::shared_ptr<SourceRuntime>& record) {
    const uint64_t id = record->getId();
    if (!mAudioPool) {
        MSS_LOGE(
            "want requset audio frame for source, but audio pool service is nullptr! "
            "source->getId():%zu ",
            static_cast<size_t>(id));
        return;
    }
    // At most one audio request is open per source; while it is, further pumps end here. Audio
    // already beyond mPlayedTime is enough for now, while equal times still ask for more.
    if (record->getAudioPlayedTime() > mPlayedTime || record->isAwaiting(msfd::kAudioKind)) {
        return;
    }
    MSS_LOGD(
        "GetAudioFrameReq source->getId():%zu  mStartTime:%lld  mPlayedTime:%lld  "
        "source->getAudioPlayedTime():%lld  source->needExactAudio():%d ",
        static_cast<size_t>(id), static_cast<long long>(mStartTime),
        static_cast<long long>(mPlayedTime), static_cast<long long>(record->getAudioPlayedTime()),
        record->needExactAudio() ? 1 : 0);
    // Audio continues from its own played time, so a late pump skips no samples, whereas
    // RequestVideo asks for the picture at mPlayedTime. With a start of 1000000, audio played to
    // 200000 and mPlayedTime 240000, audio asks from 1200000 and video at 1240000, each then
    // mapped to source time with the tempo.
    const int64_t s = record->getSourceTime(mStartTime + record->getAudioPlayedTime(),
                                            static_cast<double>(mTempo));
    const FileStreamTrack& track = record->getTrack();
    // The local id hides the plugin's own id(), hence this->id(). The source id travels in the
    // request, and OnAudioResponse finds the record by the answer's vid. Part index and stream
    // time come from the same s and so belong together.
    auto req = std::make_shared<AudioPoolPluginGetAudioFrameMsg>(
        this->id(), static_cast<int32_t>(id), track.GetTrackPartIndexAt(s),
        track.MapToStreamTime(s), static_cast<uint8_t>(record->needExactAudio() ? 1 : 0));
    const int32_t ret = mAudioPool->SendMsg(req, false);
    // A refused request leaves the source unmarked, so the next pump can ask again; marking it
    // would hold the source back until the timeout.
    if (ret != 0) {
        MSS_LOGW(
            "get audio frame request failed source->getId():%zu  req->pts:%lld  "
            "req->exact:%d  ret:%d ",
            static_cast<size_t>(id), static_cast<long long>(req->pts), req->dropLate, ret);
        return;
    }
    record->setAwaiting(msfd::kAudioKind, true);
    // Stamped in reference time, which RearmStaleRequests measures against, not in played time.
    mAudioRequestAt[id] = mReferenceTime;
}

void MediaSourceService::RequestVideo(const std::shared_ptr<SourceRuntime>& record) {
    const uint64_t id = record->getId();
    if (!mVideoPool) {
        MSS_LOGE(
            "want request video frame for source, but video pool service is nullptr "
            "source->getId():%zu ",
            static_cast<size_t>(id));
        return;
    }
    // needFirstVideo asks even when the source's video time is ahead of mPlayedTime, but neither
    // reason opens a second request while one is awaited.
    if (!((record->getVideoPlayedTime() <= mPlayedTime || record->needFirstVideo()) &&
          !record->isAwaiting(msfd::kVideoKind))) {
        return;
    }
    MSS_LOGD(
        "GetVideoFrameReq source->getId():%zu  mStartTime:%lld  mPlayedTime:%lld  "
        "source->getVideoPlayedTime():%lld ",
        static_cast<size_t>(id), static_cast<long long>(mStartTime),
        static_cast<long long>(mPlayedTime), static_cast<long long>(record->getVideoPlayedTime()));
    const int64_t s = record->getSourceTime(mStartTime + mPlayedTime, static_cast<double>(mTempo));
    const FileStreamTrack& track = record->getTrack();
    auto req = std::make_shared<VideoPoolPluginGetVideoFrameMsg>(
        static_cast<uint32_t>(id), static_cast<uint32_t>(track.GetTrackPartIndexAt(s)),
        track.MapToStreamTime(s), s);
    const int32_t ret = mVideoPool->SendMsg(req, false);
    if (ret != 0) {
        MSS_LOGW("get video frame fail source->getId():%zu  req->pts:%lld  ret:%d ",
                 static_cast<size_t>(id), static_cast<long long>(req->streamTime), ret);
        return;
    }
    record->setAwaiting(msfd::kVideoKind, true);
    // The moment asked for is kept with the source, because mPlayedTime may move on before the
    // answer: a picture asked for at 240000 and answered at 260000 is still stamped 240000 in
    // OnVideoResponse.
    record->setWaitVideoResponseTime(mPlayedTime);
    mVideoRequestAt[id] = mReferenceTime;
}

// A request the pool accepted but never answered would leave its source waiting for good: after
// the timeout (reference time) the awaited flag is cleared so that the next pump asks again.
void MediaSourceService::RearmStaleRequests() {
    const int64_t timeout = mRequestTimeoutUs.load();
    // A timeout of 0 or less turns re-arming off.
    if (timeout <= 0) return;
    for (auto* table : {&mAudioRequestAt, &mVideoRequestAt}) {
        const int32_t kind = table == &mAudioRequestAt ? msfd::kAudioKind : msfd::kVideoKind;
        for (auto it = table->begin(); it != table->end();) {
            auto rec = mSources.find(it->first);
            // An entry can outlast its request when the source is gone or its flag was cleared
            // elsewhere; it is dropped here without counting as re-armed.
            if (rec == mSources.end() || !rec->second->isAwaiting(kind)) {
                it = table->erase(it);
                continue;
            }
            // A clock that went back restarts the wait.
            if (mReferenceTime < it->second) it->second = mReferenceTime;
            // Reaching the timeout is enough: a request noted at 5000 with a timeout of 3000 is
            // given up at 8000.
            if (mReferenceTime - it->second >= timeout) {
                MSS_LOGW(
                    "pool request not answered, asked again sourceId:%zu  kind:%s  "
                    "waited:%lld ",
                    static_cast<size_t>(it->first), kind == msfd::kAudioKind ? "audio" : "video",
                    static_cast<long long>(mReferenceTime - it->second));
                rec->second->setAwaiting(kind, false);
                ++mRequestsRearmed;
                // Composition waits for pictures, not for sound, so audio has no such step. The id
                // is read from the entry, so this has to come before the erase.
                if (kind == msfd::kVideoKind) LetGateOpenWithout(it->first);
                it = table->erase(it);
                continue;
            }
            ++it;
        }
    }
}

// A video source that cannot deliver a picture (its request unanswered or answered empty) must
// not hold every composition back: the pacer counts it as arrived until its next reset.
void MediaSourceService::LetGateOpenWithout(uint64_t id) {
    if (!Playing() || mPacer->IsArrived(id)) return;
    MSS_LOGW("video source has no picture, composing without it sourceId:%zu ",
             static_cast<size_t>(id));
    mPacer->MarkArrived(id);
}

int32_t MediaSourceService::OnAudioResponse(const std::shared_ptr<AddAudioFrameData>& item) {
    const auto id = static_cast<uint64_t>(item->vid);
    const std::shared_ptr<AudioFrame>& frame = item->frame();
    auto it = mSources.find(id);
    if (it == mSources.end()) {
        MSS_LOGW("can not found source for audio frame response sourceId:%zu ",
                 static_cast<size_t>(id));
        return 0;
    }
    std::shared_ptr<SourceRuntime> record = it->second;
    // An answer nobody waits for, late or doubled, is dropped before it can touch the format or
    // send audio. The code is still 0, since this can happen in normal running, after a stream
    // list change or a timeout.
    if (!record->isAwaiting(msfd::kAudioKind)) {
        MSS_LOGD("got audio frame response but source no waiting sourceId:%zu  framePts:%lld ",
                 static_cast<size_t>(id), static_cast<long long>(frame ? frame->pts : 0));
        return 0;
    }
    auto info =
        avbase::RTTI::DynamicPointerCast<media_source::AudioSourceInfo>(record->getAudioInfo());
    if (info && frame) {
        // The source takes over the format of the audio it was really given, so silence made later
        // by SendSilence matches what came before.
        info->reset(frame->channels, frame->sampleRate, static_cast<SoundFormat>(frame->format));
    } else {
        MSS_LOGW("can not found AudioSourceInfo sourceId:%zu ", static_cast<size_t>(id));
    }
    // Cleared before the Pump below; otherwise RequestAudio would see a request still open and ask
    // for nothing. An answer without a frame ends the request as well.
    record->setAwaiting(msfd::kAudioKind, false);
    mAudioRequestAt.erase(id);
    MSS_LOGD("got audio frame response for source sourceId:%zu ", static_cast<size_t>(id));
    if (frame) SendAudioFrame(id, frame);
    Pump(id);
    return 0;
}

int32_t MediaSourceService::OnVideoResponse(const std::shared_ptr<RenderVideoFrameData>& item) {
    const auto id = static_cast<uint64_t>(item->streamIndex);
    std::shared_ptr<VideoFrame> frame = item->frame ? item->frame->frame() : nullptr;
    auto it = mSources.find(id);
    if (it == mSources.end()) {
        MSS_LOGW("can not found source for video frame response sourceId:%zu ",
                 static_cast<size_t>(id));
        return 0;
    }
    std::shared_ptr<SourceRuntime> record = it->second;
    if (!record->isAwaiting(msfd::kVideoKind)) {
        MSS_LOGD("got video frame response but source no waiting sourceId:%zu  framePts:%lld ",
                 static_cast<size_t>(id), static_cast<long long>(frame ? frame->pts : 0));
        return 0;
    }
    record->setAwaiting(msfd::kVideoKind, false);
    mVideoRequestAt.erase(id);
    // The video time moves to the moment asked for even when the answer holds no picture, so an
    // empty answer does not leave it at the old value.
    record->setVideoPlayedTime(record->waitVideoResponseTime());
    MSS_LOGD(
        "got video frame response for source sourceId:%zu  "
        "source->waitVideoResponseTime():%lld ",
        static_cast<size_t>(id), static_cast<long long>(record->waitVideoResponseTime()));
    // Until the video has started, an empty answer falls back on the source's last picture, if it
    // has one, so that the start need not wait for a new one. Later, an empty answer only opens
    // the gate.
    if (Playing() && !mVideoStarted && !frame) frame = record->lastVideoFrame();
    if (frame) {
        frame->pts = record->waitVideoResponseTime();
        SendVideoFrame(id, frame);
    } else {
        LetGateOpenWithout(id);
    }
    Pump(id);
    return 0;
}

}  // namespace zerivo::nerbo
