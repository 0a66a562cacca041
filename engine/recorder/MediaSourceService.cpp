// MediaSourceService: construction, data dispatch, the state hooks, played time, and the source
// and timeline operations. Pools and pumping live in MediaSourceFiles.cpp, sending and pushed
// items in MediaSourcePushed.cpp.
#include "engine/recorder/MediaSourceService.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/plugin/ElapsedClock.h"
#include "engine/media/decode/pool/AudioPoolPlugin.h"
#include "engine/media/decode/pool/VideoPoolPlugin.h"
#include "engine/media/decode/video/RenderVideoFrameData.h"
#include "engine/model/media_source/protocol/ISource.h"
#include "engine/recorder/MediaSourceLog.h"
#include "engine/recorder/MediaSourceMessages.h"
#include "engine/recorder/SourceRuntime.h"
#include "engine/recorder/VideoFramePacer.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace media_source_service_detail {

// The speed of a source's time against timeline time.
double SpeedFor(bool followsTempo, float tempo) {
    // A source with fixed tempo gets the inverse: at tempo 2 its speed is 0.5. The zero test
    // guards the division.
    if (followsTempo || tempo == 0.0f) return 1.0;
    return 1.0 / static_cast<double>(tempo);
}

// A null source has no kind. The bit is one of SourceRuntime's kHasVideo and kHasAudio.
bool HasKind(const std::shared_ptr<media_source::protocol::ISource>& source, uint16_t bit) {
    return source && (source->getRealMediaType() & bit) != 0;
}

}  // namespace media_source_service_detail

namespace mssd = media_source_service_detail;

MediaSourceService::MediaSourceService(MicroCoreHandler* core, int64_t reportId)
    : MediaBasePlugin(core, kPluginType, "media_source_service", "media_source_ser", 0, 1),
      mReportId(reportId),
      mPacer(std::make_shared<VideoFramePacer>()) {}

MediaSourceService::~MediaSourceService() {
    {
        platform::MutexLock lock(mClockMutex);
        mElapsedClock.reset();
    }
    mSources.clear();
    mHeldAudio.clear();
    // Pools still held here were never reset (no prepare/stop reached the service): take them
    // down so that their threads end with the service.
    for (const auto& pool :
         {std::shared_ptr<TesqoPlugin>(mAudioPool), std::shared_ptr<TesqoPlugin>(mVideoPool)}) {
        if (pool) pool->CommonUninit();
    }
}

void* MediaSourceService::RTTI_CastTo(uint64_t clsId) {
    if (clsId == MediaSourceService::RTTI_GetClsId()) return static_cast<MediaSourceService*>(this);
    return MediaBasePlugin::RTTI_CastTo(clsId);
}

// The four items by class id, in this order; anything else goes to the base's table.
int32_t MediaSourceService::OnData(const std::shared_ptr<PluginData>& data,
                                   const std::shared_ptr<PluginLinkInfo>& link) {
    if (auto pushed = PluginDataCast<AddAudioSourceBufferReq>(data)) return OnPushedAudio(pushed);
    if (auto pushed = PluginDataCast<AddVideoSourceBufferReq>(data)) return OnPushedVideo(pushed);
    if (auto audio = PluginDataCast<AddAudioFrameData>(data)) return OnAudioResponse(audio);
    if (auto video = PluginDataCast<RenderVideoFrameData>(data)) return OnVideoResponse(video);
    return MediaBasePlugin::OnData(data, link);
}

bool MediaSourceService::Playing() const {
    return state() == kStatePlaying;
}
bool MediaSourceService::Prepared() const {
    return state() == kStatePrepared;
}

// Whether some source can deliver audio; without one, played time does not wait for audio.
bool MediaSourceService::HasAudioSource() const {
    for (const auto& entry : mSources) {
        if (entry.second->getAudioInfo()) return true;
    }
    return false;
}

// ---- operations ----

int32_t MediaSourceService::AddSource(
    const std::shared_ptr<media_source::protocol::ISource>& source, bool fixedTempo) {
    // This and the operations below run their Do... half as a task and return its result. The bare
    // `this` and the captures by reference in GetStats and FindSource depend on the call not
    // returning before the task has run; posted tasks use a weak pointer instead.
    return ReceiveSyncTask([this, source, fixedTempo] { return DoAddSource(source, fixedTempo); });
}

int32_t MediaSourceService::RemoveSource(uint64_t id) {
    return ReceiveSyncTask([this, id] { return DoRemoveSource(id); });
}

int32_t MediaSourceService::SetSourceState(uint64_t id, int32_t state) {
    return ReceiveSyncTask([this, id, state] { return DoSetSourceState(id, state); });
}

int32_t MediaSourceService::SetTempo(float tempo) {
    return ReceiveSyncTask([this, tempo] { return DoSetTempo(tempo); });
}

int32_t MediaSourceService::SetStartTime(int64_t time, int32_t postFlag) {
    // The posted form returns 0 at once, before the new start time is applied. Code that needs it
    // in force on return must pass 0.
    if (postFlag != 0) {
        std::weak_ptr<MediaSourceService> weak =
            std::static_pointer_cast<MediaSourceService>(shared_from_this());
        ReceiveAsyncTask([weak, time, postFlag] {
            if (auto self = weak.lock()) self->DoSetStartTime(time, postFlag);
        });
        return 0;
    }
    return ReceiveSyncTask([this, time, postFlag] { return DoSetStartTime(time, postFlag); });
}

void MediaSourceService::SetFps(int32_t fps) {
    // Goes straight to the pacer without a task, unlike the operations above. A refused value is
    // only logged.
    if (mPacer->SetFps(fps) != 0) MSS_LOGW("SetFps refused fps:%d ", fps);
}

void MediaSourceService::SetElapsedClock(std::shared_ptr<ElapsedClock> clock) {
    // Pairs with the lock in OnPushedVideo, which copies this pointer before using it.
    platform::MutexLock lock(mClockMutex);
    mElapsedClock = std::move(clock);
}

int32_t MediaSourceService::SetStopTime(int64_t stopTime) {
    // Stored without a task; UpdatePlayedTime picks it up at its next reading. Zero or less means
    // no limit.
    mStopTime.store(stopTime);
    return 0;
}

MediaSourceService::Stats MediaSourceService::GetStats() {
    Stats s;
    // One task reads all the fields, so no other task of the service can change some of them
    // halfway through.
    ReceiveSyncTask([this, &s] {
        s.state = state();
        s.tempo = mTempo;
        s.startTime = mStartTime;
        s.playedTime = mPlayedTime;
        s.cacheTimeline = mCacheTimeline;
        s.stopTime = mStopTime.load();
        s.audioStarted = mAudioStarted;
        s.videoStarted = mVideoStarted;
        s.sources = mSources.size();
        s.heldAudio = mHeldAudio.size();
        s.heldAudioDropped = mHeldAudioDropped;
        s.requestsRearmed = mRequestsRearmed;
        s.audioPool = mAudioPool != nullptr;
        s.videoPool = mVideoPool != nullptr;
        return 0;
    });
    return s;
}

// Gives null for an unknown id. The returned pointer keeps the record alive even if the source is
// removed from the map afterwards.
std::shared_ptr<SourceRuntime> MediaSourceService::FindSource(uint64_t id) {
    std::shared_ptr<SourceRuntime> found;
    ReceiveSyncTask([this, id, &found] {
        auto it = mSources.find(id);
        if (it != mSources.end()) found = it->second;
        return 0;
    });
    return found;
}

// Adding the same source object again with the same tempo mode changes nothing and returns 0. A
// different object or mode under a known id replaces the record, so its played times and cached
// frame start afresh.
int32_t MediaSourceService::DoAddSource(
    const std::shared_ptr<media_source::protocol::ISource>& source, bool fixedTempo) {
    if (!source) {
        MSS_LOGW("AddSource failed, source is null");
        return kErrBadArgument;
    }
    const uint64_t id = source->getId();
    // Ids reach the pools' and the render plugin's 32-bit stream fields.
    if (id > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        MSS_LOGW("AddSource failed, source id out of range sourceId:%llu ",
                 static_cast<unsigned long long>(id));
        return kErrBadArgument;
    }
    const bool follows = !fixedTempo;
    auto it = mSources.find(id);
    if (it != mSources.end()) {
        if (it->second->followsTempo() == follows && it->second->getSource() == source) return 0;
        mSources.erase(it);
    }
    auto record = SourceRuntime::Create(source, follows, mssd::SpeedFor(follows, mTempo));
    if (!record) return kErrBadArgument;
    mSources[id] = record;
    MSS_LOGI("AddSource sourceId:%llu  type:%u  mediaType:%u  fixedTempo:%d ",
             static_cast<unsigned long long>(id), source->getType(),
             static_cast<unsigned>(source->getRealMediaType()), fixedTempo ? 1 : 0);
    if (mssd::HasKind(source, SourceRuntime::kHasVideo)) {
        mPacer->AddVideoSource(id);
        // Announced only after the record is in the map and the pacer knows the source.
        // DoRemoveSource likewise updates the map before it sends the lists.
        SendStreamList(kLinkVideo);
    }
    if (mssd::HasKind(source, SourceRuntime::kHasAudio)) SendStreamList(kLinkAudio);
    return 0;
}

int32_t MediaSourceService::DoRemoveSource(uint64_t id) {
    // Done before the lookup, so the pacer forgets the id even when the map has no such source.
    mPacer->RemoveVideoSource(id);
    auto it = mSources.find(id);
    if (it == mSources.end()) return kErrBadArgument;
    // Held past the erase, because the source's kinds decide below which stream lists are sent.
    const std::shared_ptr<media_source::protocol::ISource> source = it->second->getSource();
    mSources.erase(it);
    // A source added later under the same id must not inherit the request times of this one.
    mAudioRequestAt.erase(id);
    mVideoRequestAt.erase(id);
    if (mssd::HasKind(source, SourceRuntime::kHasVideo)) SendStreamList(kLinkVideo);
    if (mssd::HasKind(source, SourceRuntime::kHasAudio)) SendStreamList(kLinkAudio);
    return 0;
}

int32_t MediaSourceService::DoSetSourceState(uint64_t id, int32_t state) {
    auto it = mSources.find(id);
    if (it == mSources.end()) return kErrBadArgument;
    // The record gets the state change in recording time: a timeline of 3000000 at tempo 2 gives
    // 1500000. A stop outside playing passes -1 instead of a time.
    float t = static_cast<float>(mCacheTimeline) / mTempo;
    if (state == SourceRuntime::kStateStopped && !Playing()) t = -1.0f;
    it->second->setState(state, static_cast<int64_t>(t));
    return 0;
}

// Refuses NaN, infinite and negative values and takes 0 as 1, because mTempo is used as a divisor
// throughout the service. A change smaller than 0.000001 does nothing.
int32_t MediaSourceService::DoSetTempo(float tempo) {
    if (std::isnan(tempo) || std::isinf(tempo) || tempo < 0.0f) {
        MSS_LOGW("SetTempo refused tempo:%f ", static_cast<double>(tempo));
        return kErrBadArgument;
    }
    if (tempo == 0.0f) tempo = 1.0f;
    if (std::fabs(mTempo - tempo) < 0.000001f) return 0;
    const float old = mTempo;
    mTempo = tempo;
    if (mStartTime > 0) {
        // Keeps the start at the same recording time. Going from tempo 1 to 2, a start of 4000000
        // becomes 8000000, and both are 4000000 once divided by their tempo. The old tempo is
        // needed here, hence the copy above.
        mStartTime = static_cast<int64_t>(static_cast<float>(mStartTime) / old * tempo);
        // The rule is timeline = start + played time, so the timeline must follow whenever the
        // start changes.
        mCacheTimeline = mStartTime + mPlayedTime;
    }
    // Matters for sources with fixed tempo, whose speed is the inverse of the tempo; the others
    // get 1.0 again.
    for (auto& [id, record] : mSources) {
        record->setSpeed(mssd::SpeedFor(record->followsTempo(), tempo));
    }
    return 0;
}

// Moves the timeline and restarts the sources only when it went back. With nothing played, a move
// from 5000000 to 3000000 gives an offset of -2000000 and resets every source; a move forward just
// stores the new values.
int32_t MediaSourceService::DoSetStartTime(int64_t time, int32_t postFlag) {
    const int64_t old = mStartTime;
    mStartTime = time;
    const int64_t c = time + mPlayedTime;
    const int64_t offset = c - mCacheTimeline;
    mCacheTimeline = c;
    if (offset >= 0) return 0;
    MSS_LOGI(
        "===[Temporary]===time fallback pool reinit timeOffset:%lld  oldStartTime:%lld  "
        "mStartTime:%lld  mCacheTimeline:%lld  mTempo:%f ",
        static_cast<long long>(offset), static_cast<long long>(old),
        static_cast<long long>(mStartTime), static_cast<long long>(mCacheTimeline),
        static_cast<double>(mTempo));
    // Affects only the log. A later start can still give an earlier timeline: if the last call had
    // start 1000000 with 3000000 played, the timeline was 4000000; after a pause clears played
    // time, a start of 3900000 falls back by 100000.
    if (postFlag == 0 && mStartTime > old) {
        MSS_LOGW(
            "没有发生回删，但整体时间往回走 timeOffset:%lld  oldStartTime:%lld  mStartTime:%lld ",
            static_cast<long long>(offset), static_cast<long long>(old),
            static_cast<long long>(mStartTime));
    }
    // trimPauses gets the new start as recording time, the same scale DoSetSourceState passes to
    // setState.
    const int64_t s = static_cast<int64_t>(static_cast<float>(time) / mTempo);
    for (auto& [id, record] : mSources) {
        record->resetPlayTimes();
        // A step back of up to 16000 µs leaves the cached frame alone, so ResendLastVideoFrames
        // can still use it.
        if (offset < -16000)
            record->discardVideoFrame(record->getSource()->getFileInfo() != nullptr);
        record->trimPauses(s);
        record->setNeedExactAudio(true);
        record->setNeedFirstVideo(true);
    }
    // The play times these requests were made for are gone, so their ages mean nothing now.
    mAudioRequestAt.clear();
    mVideoRequestAt.clear();
    return 0;
}

// ---- timing and hooks ----

// Played time counts once video has been rendered and audio has flowed (or no source has
// audio). It never goes back within a part: a reading older than the last one (a reference
// time queued behind a fresher elapsed-clock reading) keeps the current value, and a clock that
// restarted below the time base is re-based so that played time continues from where it was.
void MediaSourceService::UpdatePlayedTime(int64_t t) {
    int64_t p = 0;
    // Until both have started, played time stays 0 and the base follows the clock. If the last
    // waiting reading was 10000000, the first counted one at 10040000 gives 40000.
    if ((mAudioStarted || !HasAudioSource()) && mVideoStarted) {
        if (t < mTimeBase) {
            MSS_LOGW(
                "clock went back below the time base, played time kept t:%lld  "
                "timeBase:%lld  mPlayedTime:%lld ",
                static_cast<long long>(t), static_cast<long long>(mTimeBase),
                static_cast<long long>(mPlayedTime));
            // With base 10000000 and 500000 played, a reading of 200000 sets the base to -300000.
            // Played time stays 500000, and a reading of 300000 then gives 600000.
            mTimeBase = t - mPlayedTime;
        }
        p = std::max(t - mTimeBase, mPlayedTime);
    } else {
        mTimeBase = t;
    }
    const int64_t stop = mStopTime.load();
    if (stop > 0) {
        // Lets played time run one second past the stop time, scaled to source time: a stop of
        // 5000000 at tempo 2 caps it at 12000000.
        const auto limit = static_cast<int64_t>(static_cast<float>(stop + 1000000) * mTempo);
        if (limit <= p) p = limit;
    }
    mPlayedTime = p;
}

void MediaSourceService::OnNotifyReferenceTime(int64_t time) {
    mReferenceTime = time;
    // Must come before RearmStaleRequests, so that requests are judged against the current time.
    UpdatePlayedTime(time);
    RearmStaleRequests();
}

// While playing, pumps each source. While prepared, it only fetches a first picture for preview
// from sources with video.
int32_t MediaSourceService::OnProcess() {
    if (Playing()) {
        // Pumping may change the map (never here), so walk a copy of the ids.
        std::vector<uint64_t> ids;
        ids.reserve(mSources.size());
        for (const auto& entry : mSources) ids.push_back(entry.first);
        for (uint64_t id : ids) Pump(id);
    } else if (Prepared()) {
        for (auto& [id, record] : mSources) {
            if (!mssd::HasKind(record->getSource(), SourceRuntime::kHasVideo)) continue;
            if (!record->needFirstVideo()) continue;
            if (record->getSource()->getType() == 1) {
                // The flag stays set here; SendVideoFrame clears it once a frame has been sent, so
                // later passes come back to this source until then.
                RequestVideo(record);
            } else {
                // Only type 1 sources are asked for a picture, so for other types there is nothing
                // to wait for.
                record->setNeedFirstVideo(false);
            }
        }
    }
    return -1;
}

// Clears what belongs to one recorded part and leaves the start time, the timeline, the pools and
// the sources as they are. Resetting mLastTriggerPts and mLastSlot to -1 lets the next part begin
// again at time 0; old values would stop its first frames from composing.
void MediaSourceService::ClearPartTiming() {
    mStopTime.store(-1);
    mPlayedTime = 0;
    mTimeBase = 0;
    mAudioStarted = false;
    mVideoStarted = false;
    DropHeldAudio();
    mPacer->Reset();
    mLastTriggerPts = -1;
    mLastSlot = -1;
    mPacer->ClearArrived();
}

// Goes further than a pause: it also zeroes the start time, drops the cached pictures and takes
// down both pools. Used by prepare, stop and unprepare.
void MediaSourceService::Reset() {
    mStartTime = 0;
    // Must run before ClearPartTiming, which sets mPlayedTime to 0. With the start now 0, this is
    // the usual sum of start and played time.
    mCacheTimeline = mPlayedTime;
    ClearPartTiming();
    for (auto& [id, record] : mSources) record->discardVideoFrame(false);
    UninitPool(kLinkAudio);
    UninitPool(kLinkVideo);
    for (auto& [id, record] : mSources) record->resetPlayTimes();
    mAudioRequestAt.clear();
    mVideoRequestAt.clear();
}

int32_t MediaSourceService::OnPrepare(const std::shared_ptr<PluginMsg>&) {
    MSS_LOGD("OnPrepare");
    // Takes down any pools left from an earlier prepare before InitPool makes new ones.
    Reset();
    const int32_t audio = InitPool(kLinkAudio);
    const int32_t video = InitPool(kLinkVideo);
    // A pool that failed is released and logged; the other kind still works.
    (void)audio;
    (void)video;
    return 0;
}

int32_t MediaSourceService::OnPlay(const std::shared_ptr<PluginMsg>&) {
    MSS_LOGD("OnPlay");
    // The same steps as ClearPartTiming except for mStopTime, so a stop time set before play
    // remains in force.
    mPlayedTime = 0;
    mTimeBase = 0;
    mAudioStarted = false;
    mVideoStarted = false;
    DropHeldAudio();
    mPacer->Reset();
    mLastTriggerPts = -1;
    mLastSlot = -1;
    mPacer->ClearArrived();
    // A request made while previewing may have been refused by a pool that was not ready yet (it
    // answers nothing then): every source asks again now.
    for (auto& [id, record] : mSources) {
        record->setAwaiting(0, false);
        record->setAwaiting(1, false);
    }
    mAudioRequestAt.clear();
    mVideoRequestAt.clear();
    // Gives each source that has a cached picture a frame at time 0, so the part need not wait for
    // new decoding. Posted after the resets above, so these frames meet cleared pacer and slot
    // state.
    ResendLastVideoFrames(0);
    return 0;
}

// Ends the part but keeps the pools, the start time and the cached pictures, which OnPlay sends
// again when the next part begins.
int32_t MediaSourceService::OnPause(const std::shared_ptr<PluginMsg>&) {
    MSS_LOGD("OnPause");
    ClearPartTiming();
    for (auto& [id, record] : mSources) record->resetPlayTimes();
    mAudioRequestAt.clear();
    mVideoRequestAt.clear();
    return 0;
}

int32_t MediaSourceService::OnStop(const std::shared_ptr<PluginMsg>&) {
    MSS_LOGD("OnStop");
    Reset();
    return 0;
}

int32_t MediaSourceService::OnUnPrepare(const std::shared_ptr<PluginMsg>&) {
    MSS_LOGD("OnUnPrepare");
    Reset();
    return 0;
}

// Each frame goes out from its own posted task, not from inside the state hook that calls this.
// The task holds the frame itself, so discarding the cache meanwhile does not affect it. A source
// removed before the task runs is refused by SendVideoFrame.
void MediaSourceService::ResendLastVideoFrames(int64_t t) {
    std::weak_ptr<MediaSourceService> weak =
        std::static_pointer_cast<MediaSourceService>(shared_from_this());
    for (auto& [id, record] : mSources) {
        if (!mssd::HasKind(record->getSource(), SourceRuntime::kHasVideo)) continue;
        std::shared_ptr<VideoFrame> frame = record->getCachedVideoFrame();
        if (!frame) {
            MSS_LOGI("===[Temporary]===video no cache source->getId():%zu ",
                     static_cast<size_t>(id));
            continue;
        }
        // A plain copy, because a structured binding cannot be captured by a lambda before C++20.
        const uint64_t sourceId = id;
        ReceiveAsyncTask([weak, frame, sourceId, t] {
            auto self = weak.lock();
            if (!self) return;
            // Set right before sending, because SendVideoFrame reads pts as source time and then
            // overwrites it; the cached frame still carries the pts of its last send.
            frame->pts = t;
            self->SendVideoFrame(sourceId, frame);
        });
    }
}

}  // namespace zerivo::nerbo
