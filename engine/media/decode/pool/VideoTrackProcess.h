#pragma once
// VideoTrackProcess: the video pool's track process for one video (or image) stream, and its
// stream decoder, VideoTrackStreamDecoder, which owns the stream's VideoDecoderPlugin in the
// pool's private micro core, feeds it packets, asks whether it is busy, drains and clears it, and
// lets its frames and answers come back over a link. The cache holds 2 or 3 frames ahead,
// sized from the picture.
//
// Identity: "video_track_process", inline queue (frames and messages arrive on the decoder
// plugin's thread), plugin id 25000 + an index of the video tracks' id pool; a track is refused
// (Create answers null) when the pool has no index left. The decoder plugin's id is stream id +
// 15000. A stream without a decodable codec tells the pool kPoolErrorNoVideoDecoder at each
// initialisation and answers its requests empty.
// Thread contract: as MediaTrackProcess; IsBusy, UnInit and Clear wait for tasks on the decoder
// plugin's queue (from the pool's thread). Ownership: the pool holds the track process by shared
// pointer; the stream decoder holds its owner weakly and owns the decoder plugin.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/plugin/PluginIdPool.h"
#include "engine/media/decode/pool/MediaTrackProcess.h"
#include "engine/media/decode/pool/TrackStreamDecoder.h"
#include "engine/media/decode/video/VideoDecoderPlugin.h"
#include "engine/media/decode/video/VideoDecoderPluginMsgs.h"

namespace zerivo::nerbo {

class VideoTrackStreamDecoder : public TrackStreamDecoder {
  public:
    // `outputPoolBytes`: free output-picture memory the decoder keeps for reuse (0: its default).
    VideoTrackStreamDecoder(int64_t reportId, MicroCoreHandler* core,
                            std::weak_ptr<MediaTrackProcess> owner, int64_t outputPoolBytes = 0);
    ~VideoTrackStreamDecoder() override;

    uint32_t StreamMask() const override { return 1; }
    // Makes, initialises and links the decoder plugin: 0, -1 without an owner, or the decoder
    // plugin's failure (its plugin is then released).
    int32_t Init(const DemuxStreamParam& param, int32_t streamId) override;
    int32_t UnInit() override;
    void AddPacket(const std::shared_ptr<Packet>& packet) override;
    // More than the high warning size of packets undecoded, or more than that plus 6 data tasks
    // queued in front of the decoder plugin or of the owner.
    bool IsBusy() override;
    // Asks the decoder plugin to drain: 0 (its answer comes back later through the pool); 1 when
    // no packet came since the last init, flush or clear.
    int32_t Flush() override;
    void Clear() override;
    bool SetWarningSizes(uint32_t low, uint32_t high) override;

    const std::shared_ptr<VideoDecoderPlugin>& plugin() const { return plugin_; }

  private:
    void ReleasePlugin();

    std::atomic<uint32_t> high_warning_size_{40};
    const int64_t report_id_;
    const int64_t output_pool_bytes_;
    bool has_packets_ = false;
    std::shared_ptr<VideoDecoderPlugin> plugin_;
    const std::weak_ptr<MediaTrackProcess> owner_;
    MicroCoreHandler* const core_;
};

class VideoTrackProcess : public MediaTrackProcess {
  public:
    // A new track process, or null when the video tracks' id pool has no id left.
    static std::shared_ptr<VideoTrackProcess> Create(const FileStreamTrack& track,
                                                     uint32_t maxCacheBytes, int64_t reportId,
                                                     MicroCoreHandler* core);
    VideoTrackProcess(PluginIdLease&& lease, const FileStreamTrack& track, uint32_t maxCacheBytes,
                      int64_t reportId, MicroCoreHandler* core);
    ~VideoTrackProcess() override;

    void SendPoolState(int32_t code) override;
    int32_t InitProcess() override;

    // Handlers (the track's queue is inline: they run on the sender's thread).
    int32_t OnDecoderState(const std::shared_ptr<VideoDecoderPluginStateRsp>& msg);
    int32_t OnDecoderFlushed(const std::shared_ptr<VideoDecoderPluginFlushRsp>& msg);
    int32_t OnFrameData(const std::shared_ptr<zerivo::PluginData>& data);

  private:
    PluginIdLease lease_;
};

}  // namespace zerivo::nerbo
