#pragma once
// MediaTrackProcess: the work of a media pool for one stream. It owns a demuxer over the stream's
// file, a stream decoder (made by the media-type subclass), the decode tasks of the track
// (DecodeGopTaskManager) and one frame cache per task (CacheManager). Each Process cycle compares
// the latest frame request with the decode position, drops frames the play position has passed,
// seeks when a request falls outside what is being decoded, and feeds the decoder one packet
// (with the information packets before it) while the decoder keeps up and the cache has room.
// A request is answered from the cache at once; otherwise it is parked as a hurry request and
// answered through the FrameSink as soon as a decoded frame satisfies it.
// A track that ReleasesAtEnd gives back its demuxer and decoder once decoding has reached the end
// and every decoded frame has been taken; it stays open (later requests get the empty answer as
// before), and a request it would seek for opens them again.
//
// Times: requests arrive in stream time and are taken into file time (stream time +
// mStreamAbsStartPts); caches and tasks work in file time; microseconds throughout.
// Thread contract: the pool's thread runs InitProcess, UnInitProcess, RequestFrame, Process and the
// flush and background steps. Decoded frames reach OnReceiveFrame on the decoder plugin's thread
// (the track process is an inline plugin), which answers parked requests there. mMutex guards the
// hurry requests and the requests last taken in, and makes a returned picture's move from in
// flight to the cache one step; it is taken before the cache manager's mutex.
// Ownership: held by shared pointer by its pool, registered in the pool's private micro core; the
// frame sink (the pool) outlives it.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/plugin/TesqoPlugin.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/media/container/StreamParam.h"
#include "engine/media/decode/pool/CacheManager.h"
#include "engine/media/decode/pool/DecodeGopTaskManager.h"
#include "engine/media/decode/pool/FrameRequest.h"
#include "engine/media/decode/pool/FrameSink.h"
#include "engine/media/decode/pool/TrackStreamDecoder.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

class MediaTrackProcess : public TesqoPlugin {
  public:
    // Decoding state (mState).
    enum DecodeState : int32_t {
        kRunning = 0,
        kFlushing = 1,    // the last task's packets are in the decoder, which is draining
        kClearing = 2,    // the decoder is being cleared
        kBackground = 3,  // the application left the foreground
    };
    // Process results.
    static constexpr int32_t kProcessFed = 0;
    static constexpr int32_t kProcessPastTasks = 2;
    static constexpr int32_t kProcessNoDecoder = 3;
    static constexpr int32_t kProcessBusy = 4;
    // A drop-late seek starts this much before the requested time.
    static constexpr int64_t kDropLateLeadUs = 100000;
    // A track becomes active this long before its timeline start.
    static constexpr int64_t kActivationLeadUs = 800000;
    // A picture's duration when the stream does not state its frame rate.
    static constexpr int64_t kDefaultFrameUs = 40000;

    MediaTrackProcess(const FileStreamTrack& track, uint32_t maxCacheBytes, MicroCoreHandler* core,
                      int32_t id, const std::string& name, const std::string& shortName,
                      uint32_t queueMode);
    ~MediaTrackProcess() override;

    // Sends a MediaPoolStateReq carrying the code to the event address (the pool).
    virtual void SendPoolState(int32_t code) = 0;
    // Opens the demuxer, initialises the decoder (made by the subclass first), plans the decode
    // tasks and the caches and positions the demuxer at the first request. 0, or the failing
    // part's code.
    virtual int32_t InitProcess();
    virtual void UnInitProcess();
    virtual void SetFrameSink(FrameSink* sink);
    // A decoded frame for the cache (the decoder plugin's thread).
    virtual void OnReceiveFrame(const MediaFrameHolder& frame);
    // A request not in line with the decoding: true keeps decoding as it is; false (the base)
    // makes the track seek.
    virtual bool OnMatchFailed(const FrameRequest& request);
    // The answer to `request` (file time) found in the cache, taken out of it: a track may join
    // the frames that follow it on. The base answers `frame` as it is. Runs on the pool's thread
    // or, for parked requests, on the decoder plugin's thread with mMutex held.
    virtual MediaFrameHolder JoinFollowing(const MediaFrameHolder& frame,
                                           const FrameRequest& request);
    // Whether a cycle feeds packets until the cache limit (cached and in-flight frames) rather
    // than one. The base feeds one.
    virtual bool FeedsBatches() const { return false; }
    // Answers every parked request empty (silence for audio) and forgets them.
    virtual void ClearHurryRequests();
    // Whether the track gives back its demuxer and decoder once decoding has reached the end and
    // every decoded frame has been taken (the track itself stays open until it is closed). The
    // base: never.
    virtual bool ReleasesAtEnd() const { return false; }

    // Takes the request in (stream time) and answers it from the cache through the frame sink
    // when it can; the answer, or an empty holder when the request was parked.
    MediaFrameHolder RequestFrame(const FrameRequest& request);
    // One cycle: kProcessFed (0) after feeding or while a flush or clear runs, kProcessPastTasks,
    // kProcessNoDecoder, kProcessBusy (decoder busy or cache full).
    int32_t Process();

    // Whether the track takes part at timeline time t (from 0.8 s before its start to its end, or
    // beyond it when it freezes its last frame).
    bool IsActiveAt(int64_t t) const;
    bool IsInited() const { return mInited.load(); }
    // The demuxer and decoder were given back at the end (ReleasesAtEnd); a request the track
    // would seek for opens them again.
    bool IsDecodingReleased() const { return mDecodingReleased.load(); }
    // Parked requests wait while no frame to show has been fed since the decoder was cleared.
    bool HasHurryRequests() const;
    bool NoHurryRequests() const;
    // At most mLowCacheFrames frames cached.
    bool IsCacheLow() const;
    void SetWarningSizes(uint32_t low, uint32_t high);
    const FileStreamTrack& GetTrack() const { return mTrack; }

    // The decoder's drain has ended: the remaining caches are finished and parked requests
    // answered.
    void FlushEnd();
    // The decoder answered the drain asked last (its frames are in the cache by then); decoder
    // plugin's thread.
    void OnDrainAnswered();
    // FlushEnd when a drain runs and the decoder has answered it; false (nothing changes) for an
    // answer that belongs to no running drain, such as one of a decoder since cleared or released.
    bool FlushEndIfAnswered();
    void OnResignActive();
    void OnBecomeActive();
    // Cache limits from the picture size: 2 or 3 frames (video).
    void ComputeCacheLimits();
    // Bytes of one decoded picture of the stream (rows padded to 64 bytes, 4:2:0); 0 for audio
    // or an unknown size.
    int64_t PictureBytes() const;
    // The longest reversed decode task: as many pictures as the byte budget holds (at least
    // one), at the stream's frame rate; 0 (no cut) for audio or an unknown picture size.
    int64_t ReversePieceSpan() const;
    // One picture's duration at the stream's frame rate (kDefaultFrameUs when it gives none).
    int64_t FrameUs() const;
    // Pictures fed to the decoder that have not come back yet.
    int64_t pictures_in_flight() const { return mPicturesInFlight.load(); }
    // The most pictures ahead (cached, or fed and not yet back) since the track was made, counted
    // as each picture is fed: the count only grows then.
    int64_t most_pictures_ahead() const { return mMostPicturesAhead.load(); }

    // Read access for the pool and for tests.
    const CacheManager& cache_manager() const { return mCacheManager; }
    const DecodeGopTaskManager& task_manager() const { return mTaskManager; }
    int32_t max_cache_frames() const { return mMaxCacheFrames.load(); }
    int32_t decode_state() const { return mState.load(); }
    uint32_t media_type() const { return mMediaType; }
    size_t HurryCount() const;
    // The stream decoder (replaced by each InitProcess); read on the pool's thread.
    std::shared_ptr<TrackStreamDecoder> stream_decoder() const { return mDecoder; }

  protected:
    // The current request: the oldest parked one, else the one last taken in.
    FrameRequest CurrentRequest() const;
    // Not behind the last matched request in its direction, and reached by the decoding.
    bool Match(const FrameRequest& request) const;
    int32_t SeekTo(const FrameRequest& request);
    // Cached pictures and those in flight. A picture the decoder returns moves from one to the
    // other under mMutex, so the sum taken under it is never one short.
    int64_t PicturesAheadLocked() const REQUIRES(mMutex);
    // Enough frames lie ahead, or the cached pictures (with those in flight, while a backward
    // task is decoded) fill the byte budget, and no request waits for one.
    virtual bool IsCacheFull() const;
    void FeedDecoder();
    int32_t FlushBegin();
    void ClearDecoder();
    void AddToCache(const MediaFrameHolder& frame);
    // Parks a request (once per distinct request).
    void AddHurryRequest(const FrameRequest& request);
    // Answers the parked requests that the cache can answer now: with a cached picture, or with
    // an empty frame where the cache says none will come (not when `cachedOnly`). Caller holds
    // mMutex.
    void ProcessHurryRequests(bool cachedOnly = false) REQUIRES(mMutex);
    void ClearHurryRequestsLocked() REQUIRES(mMutex);
    // (Re)opens the demuxer over the track's file or file list; its code.
    int32_t OpenDemuxer();
    // Releases the decoder, forgetting the pictures in flight and any drain asked of it
    // (UnInitProcess and ReleaseDecoding).
    void ReleaseDecoder();
    // Gives back the demuxer and the decoder of a track decoded to its end.
    void ReleaseDecoding();
    // Opens a released track again (InitProcess, at the oldest parked request): 0, or the
    // failing part's code (the track is then not initialised).
    int32_t ReopenDecoding();

    std::atomic<bool> mOutputStarted{false};
    // Serial of the drain asked last, also moved on when the decoder is cleared or released so
    // that an answer still on its way is stale; the serial the decoder answered.
    std::atomic<uint64_t> mDrainAsked{0};
    std::atomic<uint64_t> mDrainAnswered{0};
    // Shown pictures fed since the decoder was last cleared or drained, less those returned.
    std::atomic<int64_t> mPicturesInFlight{0};
    std::atomic<int64_t> mMostPicturesAhead{0};  // written on the pool's thread
    FrameRequest mLastRequest;                   // written on the pool's thread under mMutex
    FrameRequest mCurRequest;                    // written on the pool's thread under mMutex
    std::set<FrameRequest> mHurrySet GUARDED_BY(mMutex);
    std::list<FrameRequest> mHurryList GUARDED_BY(mMutex);  // oldest first
    const FileStreamTrack mTrack;
    CacheManager mCacheManager;
    DecodeGopTaskManager mTaskManager;
    std::shared_ptr<TrackStreamDecoder> mDecoder;
    std::atomic<bool> mInited{false};
    std::atomic<bool> mDecodingReleased{false};
    std::atomic<int32_t> mState{kRunning};
    bool mUseDecoder = true;
    bool mIsStillImage = false;
    bool mIsAnimatedImage = false;
    std::unique_ptr<FFmpegDemuxer> mDemuxer;
    int64_t mStreamDuration = 0;
    DemuxStreamParam mStreamParam;
    mutable platform::Mutex mMutex;
    const int32_t mMaxCacheBytes;
    std::atomic<int32_t> mMaxCacheFrames{3};
    std::atomic<int32_t> mLowCacheFrames{3};
    std::atomic<uint32_t> mHighWarningSize{20};
    std::atomic<uint32_t> mLowWarningSize{10};
    uint32_t mMediaType = 0;  // set by the subclass's constructor
    int64_t mReportId = -1;
    FrameSink* mFrameSink = nullptr;
};

}  // namespace zerivo::nerbo
