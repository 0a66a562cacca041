#pragma once
// AudioTrackProcess: the audio pool's track process for one audio stream, and its stream
// decoder, AudioTrackStreamDecoder, which owns the stream's AudioDecoderPlugin in the pool's
// private micro core, carries packets to it and lets its frames come back over a link.
// A request that falls inside the last decoded frame (up to the longest frame duration seen
// behind the decode position) does not make the track seek back and decode again.
// Joined answers: once a request asks for a span (FrameRequest::spanUs), the track keeps up to
// kJoinCacheFrames frames ahead, feeds its decoder in batches, and answers each request with
// the cached frames that follow the first one (same format, not overlapping the one before,
// starting before the request's pts + span, within the same cache) joined into one interleaved
// frame: the audio that as many single requests would get, in one answer. The joined frames'
// buffers come back to a recycler when let go: the pool's, shared by its tracks, so that a track
// opened after another reuses them, or the track's own.
//
// Threads: the decoder plugin runs on one of the pool's track threads (TrackThreadGroup), taken
// when the decoder is made and given back when it is released: when the track closes, or as soon
// as it has been decoded to its end and its frames taken (ReleasesAtEnd; not for a looping or
// freezing track).
// Identity: "audio_track_process", inline queue (decoded frames arrive on the decoder plugin's
// thread), plugin id 20000 + an index of the audio tracks' id pool; a track is refused (Create
// answers null) when the pool has no index left. The decoder plugin's id is stream id + 10000.
// Thread contract: as MediaTrackProcess. Ownership: the pool holds the track process by shared
// pointer; the stream decoder holds its owner weakly and owns the decoder plugin.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/media/BlockRecycler.h"
#include "engine/core/plugin/PluginIdPool.h"
#include "engine/media/decode/audio/AudioDecoderPlugin.h"
#include "engine/media/decode/pool/MediaTrackProcess.h"
#include "engine/media/decode/pool/TrackStreamDecoder.h"
#include "engine/media/decode/pool/TrackThreadGroup.h"

namespace zerivo::nerbo {

class AudioTrackStreamDecoder : public TrackStreamDecoder {
  public:
    static constexpr int32_t kBusyThreshold = 40;

    // threads: the pool's track threads the decoder plugin runs on; without them (or when the
    // group starts no thread) the plugin has a thread of its own.
    AudioTrackStreamDecoder(MicroCoreHandler* core, std::weak_ptr<MediaTrackProcess> owner,
                            std::shared_ptr<TrackThreadGroup> threads = nullptr);
    ~AudioTrackStreamDecoder() override;

    uint32_t StreamMask() const override { return 2; }
    // Makes, initialises and links the decoder plugin: 0, -1 without an owner, or the decoder
    // plugin's failure (its plugin is then released).
    int32_t Init(const DemuxStreamParam& param, int32_t streamId) override;
    int32_t UnInit() override;
    void AddPacket(const std::shared_ptr<Packet>& packet) override;
    // More than 44 data tasks wait on the owner's or the decoder plugin's queue.
    bool IsBusy() override;
    // Decodes the queued packets and drains the decoder before it returns: 0; 1 when no packet
    // came since the last init, flush or clear.
    int32_t Flush() override;
    void Clear() override;
    bool SetWarningSizes(uint32_t, uint32_t) override { return true; }

    const std::shared_ptr<AudioDecoderPlugin>& plugin() const { return plugin_; }

  private:
    void ReleasePlugin();

    MicroCoreHandler* const core_;
    const std::weak_ptr<MediaTrackProcess> owner_;
    const std::shared_ptr<TrackThreadGroup> threads_;
    TrackThreadGroup::Lease lease_;  // the plugin's place on a track thread; outlives its queue
    std::shared_ptr<AudioDecoderPlugin> plugin_;
    bool has_packet_ = false;
};

class AudioTrackProcess : public MediaTrackProcess {
  public:
    static constexpr int64_t kMaxFrameTolerance = 1000000;
    // Frames kept ahead once answers are joined; a joined answer holds at most this many bytes.
    static constexpr int32_t kJoinCacheFrames = 16;
    static constexpr uint32_t kMaxJoinBytes = 1u << 20;

    // Joined answers a track's recycler keeps for the next ones when it has its own.
    static constexpr size_t kKeptJoinBlocks = 4;

    // A new track process, or null when the audio tracks' id pool has no id left. Its decoder
    // plugins run on `threads` when given; its joined answers take `joinBlocks`' buffers when
    // given, else its own recycler's.
    static std::shared_ptr<AudioTrackProcess> Create(
        const FileStreamTrack& track, uint32_t maxCacheBytes, MicroCoreHandler* core,
        std::shared_ptr<TrackThreadGroup> threads = nullptr,
        std::shared_ptr<BlockRecycler> joinBlocks = nullptr);
    AudioTrackProcess(PluginIdLease&& lease, const FileStreamTrack& track, uint32_t maxCacheBytes,
                      MicroCoreHandler* core, std::shared_ptr<TrackThreadGroup> threads = nullptr,
                      std::shared_ptr<BlockRecycler> joinBlocks = nullptr);
    ~AudioTrackProcess() override;

    void SendPoolState(int32_t code) override;
    int32_t InitProcess() override;
    void OnReceiveFrame(const MediaFrameHolder& frame) override;
    bool OnMatchFailed(const FrameRequest& request) override;
    MediaFrameHolder JoinFollowing(const MediaFrameHolder& frame,
                                   const FrameRequest& request) override;
    bool FeedsBatches() const override { return joining_.load(); }
    // Looping and freezing tracks come back to earlier frames: they keep their decoding.
    bool ReleasesAtEnd() const override { return !mTrack.mSelfLoop && !mTrack.mFreezeEnd; }
    // From the first request that asks for a span on (the pool's thread).
    void EnableJoining();

    int64_t longest_frame_duration() const { return longest_.load(); }

    // Handlers (the track's queue is inline: they run on the sender's thread).
    int32_t OnDecoderState(const std::shared_ptr<AudioDecoderStateRsp>& msg);
    int32_t OnFrameData(const std::shared_ptr<zerivo::PluginData>& data);

  private:
    PluginIdLease lease_;
    const std::shared_ptr<TrackThreadGroup> threads_;
    const std::shared_ptr<BlockRecycler> join_blocks_;
    std::atomic<int64_t> longest_{0};
    std::atomic<bool> joining_{false};
};

}  // namespace zerivo::nerbo
