#pragma once
// AudioPoolPlugin: the audio media pool. It holds one AudioTrackProcess per audio stream of an
// edit or a recording, keeps them decoding ahead of the clock on a 50 ms loop (and at once when a
// request misses the cache or a track's cache runs low), and answers requests for the audio frame
// of a stream at a stream time: the answer leaves on the pool's single output link as
// AddAudioFrameData carrying the stream id and the request's pts, at once when the frame is
// cached, later when decoding reaches it. A request that cannot be answered with a decoded frame
// gets 1024 samples of silence. A request with a span (spanUs) is answered with the cached
// frames that follow on joined into one (AudioTrackProcess), and the cache is refilled at once.
// Errors of the tracks and decoders reach the event address as audio_pool::MediaPoolStateReq;
// after an error the track processes are released until the next frame request rebuilds them.
//
// The tracks' decoder plugins run on the pool's track threads (TrackThreadGroup): as many as the
// tracks open at once need, up to one per core and kMaxTrackThreads, kept across tracks and
// stopped at UnInit.
// Identity: "audio_pool_plugin", its own queue (mode 1), the id the creator gives.
// Thread contract: handlers, the loop, Init and UnInit (which wait for their task) run on the
// pool's queue; the FrameSink face also runs on decoder plugins' threads, where it only posts to
// the pool's queue and sends on the output link. Ownership: held by std::shared_ptr like every
// plugin; the pool owns its private micro core and its track processes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/media/BlockRecycler.h"
#include "engine/media/decode/audio/AudioDecoderPlugin.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"
#include "engine/media/decode/pool/MediaPoolPlugin.h"
#include "engine/media/decode/pool/TrackThreadGroup.h"

namespace zerivo::nerbo {

class AudioPoolPlugin : public MediaPoolPlugin {
  public:
    static constexpr int32_t kLoopPeriodMs = 50;
    // Most decoder threads: one per core up to this many (an audio track's decoding is light).
    static constexpr size_t kMaxTrackThreads = 8;
    // Joined answers' buffers kept for the next answers (a few a stream in flight).
    static constexpr size_t kKeptJoinBlocks = 32;

    AudioPoolPlugin(MicroCoreHandler* core, int32_t id);
    ~AudioPoolPlugin() override;

    // Builds the track processes from the request's streams and memory budget: 0, or
    // kPoolErrorCheck (nothing changes) while track processes exist.
    int32_t Init(const MediaPoolInitReq& req);
    // Releases every track process and the private micro core; 0. Also run by CommonUninit.
    int32_t UnInit() override;

    std::shared_ptr<MediaTrackProcess> CreateTrackProcess(const FileStreamTrack& track) override;
    void OnReceiveFrame(const MediaFrameHolder& frame, MediaTrackProcess* track,
                        const FrameRequest& request) override;

    // One decode pass at the clock's time (prepared or playing only): doProcess's result, or -1.
    int32_t LooperProcess() override;

    // Message handlers, on the pool's queue. The frame request answers 0, -2 (a stream the pool
    // does not hold) or -4 (before prepare, or a stream without a track process).
    int32_t OnGetAudioFrame(const std::shared_ptr<AudioPoolPluginGetAudioFrameMsg>& msg);
    int32_t OnDecoderState(const std::shared_ptr<AudioDecoderStateRsp>& msg);
    int32_t OnTrackState(const std::shared_ptr<audio_pool::MediaPoolStateReq>& msg);
    int32_t OnCacheDir(const std::shared_ptr<audio_pool::MediaPoolSDCardCacheReq>& msg);
    int32_t OnFileStreamList(const std::shared_ptr<AudioPoolPluginFileStreamListMsg>& msg);

  protected:
    using TesqoPlugin::Init;
    int32_t OnPrepare(const std::shared_ptr<zerivo::PluginMsg>& msg) override;
    int32_t OnStop(const std::shared_ptr<zerivo::PluginMsg>& msg) override;

    void SendPoolStateEvent(int32_t code) override;

  private:
    int32_t DoInit(const MediaPoolInitReq& req);
    int32_t DoUnInit();

    // The threads the tracks' decoder plugins run on, kept from one track to the next.
    const std::shared_ptr<TrackThreadGroup> track_threads_;
    // The buffers of the tracks' joined answers, kept from one track to the next.
    const std::shared_ptr<BlockRecycler> join_blocks_;
};

}  // namespace zerivo::nerbo
