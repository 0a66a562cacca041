#pragma once
// MediaSourceService (plugin type 17, "media_source_service"): turns the sources of a multi-source
// recording into timed frames. File sources are decoded through two pools the service owns (audio
// pool type 14, video pool type 15, built at prepare, released at every reset); pushed sources
// (camera, buffers) arrive as AddAudioSourceBufferReq / AddVideoSourceBufferReq. Audio leaves on
// the links of type 2 as AddAudioFrameData stamped with the source's own audio time; video leaves
// on the links of type 1 as RenderVideoFrameData stamped with recording time, its trigger flag set
// by the VideoFramePacer (one composition per output frame); a composing frame is stamped with
// the time of its own output slot (slot n at n / fps, the nearest to its recording time or the
// next free one, at most one slot ahead, else the composition is skipped), so the output is
// constant-rate without repeated times. Progress goes to the event address
// as SourceProgressReq and FrameProgressReq.
//
// Timing: the clock's reference time drives pumping; played time counts from the reference time at
// which audio has flowed (unless no source has audio) and a video frame was rendered, never goes
// back within a part (a clock restarted below its base continues from the current value), and stops
// one second (× tempo) past the stop time. Records start stopped: SetSourceState(id, 0) runs a
// source. Before the first rendered frame, audio items are held in order (at most kHeldAudioLimitUs
// per source; older ones are dropped, logged and counted) and sent in order once a frame has been
// rendered. A pool request not answered within the request timeout (reference time) is asked again,
// and a video source whose picture does not come (request unanswered or answered empty) stops
// holding the compositions of the others back.
//
// States: as TesqoPlugin: prepared (2) = preview between parts, playing (4) = recording a part.
// Codes: 0; -2 bad argument (null source or frame, unknown id, id above 2^31 - 1, partial sample
// frame, bad tempo); -4 wrong state (audio while not playing); link codes unchanged.
// Thread contract: the task operations wait for the service's queue (inline from it); SetFps,
// SetStopTime, SetElapsedClock and the settings may be called from any thread. Every field but
// those is touched on the queue only.
// Ownership: held by std::shared_ptr (posted tasks hold it weakly); owns its pools and records.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "engine/core/plugin/MediaBasePlugin.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class AddAudioFrameData;
class AddAudioSourceBufferReq;
class AddVideoSourceBufferReq;
class AudioFrame;
class AudioPoolPlugin;
class ElapsedClock;
class RenderVideoFrameData;
class SourceRuntime;
class VideoFramePacer;
class VideoFrame;
class VideoPoolPlugin;

namespace media_source::protocol {
class ISource;
}  // namespace media_source::protocol

class MediaSourceService : public MediaBasePlugin {
  public:
    AVBASE_RTTI_CLASS_ID(MediaSourceService)

    static constexpr int32_t kPluginType = 17;
    static constexpr int32_t kAudioPoolType = 14;
    static constexpr int32_t kVideoPoolType = 15;
    static constexpr uint32_t kLinkVideo = 1;
    static constexpr uint32_t kLinkAudio = 2;
    static constexpr uint32_t kPoolCacheLimit = 157286400;
    static constexpr int32_t kErrBadArgument = -2;
    static constexpr int32_t kErrState = -4;
    static constexpr int64_t kHeldAudioLimitUs = 1000000;
    static constexpr int64_t kDefaultRequestTimeoutUs = 300000;

    // What the tests and the recorder read; taken on the queue.
    struct Stats {
        uint32_t state = 0;
        float tempo = 1.0f;
        int64_t startTime = 0;
        int64_t playedTime = 0;
        int64_t cacheTimeline = 0;
        int64_t stopTime = 0;
        bool audioStarted = false;
        bool videoStarted = false;
        size_t sources = 0;
        size_t heldAudio = 0;           // items waiting for the first rendered frame
        uint64_t heldAudioDropped = 0;  // items dropped over the hold limit since construction
        uint64_t requestsRearmed = 0;   // pool requests asked again after the timeout
        bool audioPool = false;
        bool videoPool = false;
    };

    MediaSourceService(MicroCoreHandler* core, int64_t reportId);
    ~MediaSourceService() override;

    void* RTTI_CastTo(uint64_t clsId) override;
    int32_t OnData(const std::shared_ptr<PluginData>& data,
                   const std::shared_ptr<PluginLinkInfo>& link) override;

    // Links to and from plugins (pools, the recorder plugin, sinks) keep the base's names.
    using MediaBasePlugin::AddSource;
    using MediaBasePlugin::RemoveSource;

    // Tasks on the service's queue.
    int32_t AddSource(const std::shared_ptr<media_source::protocol::ISource>& source,
                      bool fixedTempo);
    int32_t RemoveSource(uint64_t id);
    int32_t SetSourceState(uint64_t id, int32_t state);
    int32_t SetTempo(float tempo);
    // postFlag != 0: posted without waiting (answers 0 at once).
    int32_t SetStartTime(int64_t time, int32_t postFlag);

    // Direct.
    void SetFps(int32_t fps);
    void SetElapsedClock(std::shared_ptr<ElapsedClock> clock);
    int32_t SetStopTime(int64_t stopTime);
    // Reference time (µs) after which an unanswered pool request is asked again; <= 0 never.
    void SetRequestTimeout(int64_t us) { mRequestTimeoutUs.store(us); }
    int64_t RequestTimeout() const { return mRequestTimeoutUs.load(); }

    Stats GetStats();
    const std::shared_ptr<VideoFramePacer>& Pacer() const { return mPacer; }
    // The source's record (on the queue); null when unknown.
    std::shared_ptr<SourceRuntime> FindSource(uint64_t id);

  protected:
    using TesqoPlugin::Init;
    int32_t OnProcess() override;
    void OnNotifyReferenceTime(int64_t time) override;
    int32_t OnPrepare(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnPlay(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnPause(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<PluginMsg>& msg) override;
    int32_t OnUnPrepare(const std::shared_ptr<PluginMsg>& msg) override;

  private:
    // Timing (MediaSourceService.cpp).
    void UpdatePlayedTime(int64_t t);
    void Reset();
    // Forgets the part's clock, held audio, pacing and output slots.
    void ClearPartTiming();
    bool Playing() const;
    bool Prepared() const;
    bool HasAudioSource() const;
    void ResendLastVideoFrames(int64_t t);

    // Sources and timeline (MediaSourceService.cpp).
    int32_t DoAddSource(const std::shared_ptr<media_source::protocol::ISource>& source,
                        bool fixedTempo);
    int32_t DoRemoveSource(uint64_t id);
    int32_t DoSetSourceState(uint64_t id, int32_t state);
    int32_t DoSetTempo(float tempo);
    int32_t DoSetStartTime(int64_t time, int32_t postFlag);

    // File sources through the pools (MediaSourceFiles.cpp).
    void SendStreamList(int32_t kind);
    int32_t InitPool(int32_t kind);
    void UninitPool(int32_t kind);
    void Pump(uint64_t id);
    void RequestAudio(const std::shared_ptr<SourceRuntime>& record);
    void RequestVideo(const std::shared_ptr<SourceRuntime>& record);
    void RearmStaleRequests();
    void LetGateOpenWithout(uint64_t id);
    int32_t OnAudioResponse(const std::shared_ptr<AddAudioFrameData>& item);
    int32_t OnVideoResponse(const std::shared_ptr<RenderVideoFrameData>& item);
    void SendSilence(const std::shared_ptr<SourceRuntime>& record);

    // Sending and pushed items (MediaSourcePushed.cpp).
    int32_t SendAudioFrame(uint64_t id, const std::shared_ptr<AudioFrame>& frame);
    int32_t SendAudioData(const std::shared_ptr<AddAudioFrameData>& item);
    int32_t SendVideoFrame(uint64_t id, const std::shared_ptr<VideoFrame>& frame);
    int32_t SendVideoData(const std::shared_ptr<RenderVideoFrameData>& item, bool render);
    void FlushHeldAudio(uint64_t generation);
    void DropHeldAudio();
    int32_t OnPushedAudio(const std::shared_ptr<AddAudioSourceBufferReq>& item);
    int32_t OnPushedVideo(const std::shared_ptr<AddVideoSourceBufferReq>& item);

    const int64_t mReportId;
    std::shared_ptr<AudioPoolPlugin> mAudioPool;
    std::shared_ptr<VideoPoolPlugin> mVideoPool;
    float mTempo = 1.0f;
    int64_t mStartTime = 0;
    std::atomic<int64_t> mStopTime{0};
    int64_t mPlayedTime = 0;
    int64_t mCacheTimeline = 0;
    const std::shared_ptr<VideoFramePacer> mPacer;
    bool mAudioStarted = false;
    bool mVideoStarted = false;
    int64_t mTimeBase = 0;
    int64_t mLastTriggerPts = -1;  // pts of the last frame that composed; -1 after a pacer reset
    int64_t mLastSlot = -1;        // output slot of the last composition; -1 after a pacer reset
    int64_t mReferenceTime = 0;    // the latest reference time seen
    std::deque<std::shared_ptr<AddAudioFrameData>> mHeldAudio;
    std::map<int32_t, int64_t> mHeldAudioDuration;  // held µs per source
    uint64_t mHoldGeneration = 0;  // bumped when the held items are dropped (play, pause, reset)
    uint64_t mHeldAudioDropped = 0;
    uint64_t mRequestsRearmed = 0;
    std::map<uint64_t, std::shared_ptr<SourceRuntime>> mSources;
    // When each source's request of each kind went out (reference time); queue only.
    std::map<uint64_t, int64_t> mAudioRequestAt;
    std::map<uint64_t, int64_t> mVideoRequestAt;
    std::atomic<int64_t> mRequestTimeoutUs{kDefaultRequestTimeoutUs};
    platform::Mutex mClockMutex;
    std::shared_ptr<ElapsedClock> mElapsedClock GUARDED_BY(mClockMutex);
};

}  // namespace zerivo::nerbo
