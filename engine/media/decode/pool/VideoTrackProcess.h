#pragma once
// VideoTrackProcess: the video pool's track process for one video (or image) stream, and its
// stream decoder, VideoTrackStreamDecoder, which owns the stream's VideoDecoderPlugin in the
// pool's private micro core, feeds it packets, asks whether it is busy, drains and clears it, and
// lets its frames and answers come back over a link. The cache holds 2 or 3 frames ahead,
// sized from the picture.
// Export decoding (frames are pulled as fast as the encoder takes them, no clock to keep up
// with): while a forward task is decoded and no request waits, the pictures ahead of the play
// position, cached or inside the decoder, stay within what kExportAheadRequests requests use,
// and the decoder of a track without backward parts runs kExportDecodeThreads codec threads,
// so that the pictures held in the cache, in the decoder's pipeline and in its codec stay few
// (a backward part decodes whole groups before it shows one: there the codec keeps its
// threads). Playback keeps the default decode-ahead, which keeps it smooth.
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
    static constexpr uint32_t kDefaultThreads = 4;

    // `outputPoolBytes`: free output-picture memory the decoder keeps for reuse (0: its default).
    // `threads`: the decoder's codec threads.
    VideoTrackStreamDecoder(int64_t reportId, MicroCoreHandler* core,
                            std::weak_ptr<MediaTrackProcess> owner, int64_t outputPoolBytes = 0,
                            uint32_t threads = kDefaultThreads);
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
    // Nothing waits in front of the decoder: it gives out no more pictures without more input.
    bool IsIdle() const;
    bool SetWarningSizes(uint32_t low, uint32_t high) override;

    const std::shared_ptr<VideoDecoderPlugin>& plugin() const { return plugin_; }

  private:
    void ReleasePlugin();

    std::atomic<uint32_t> high_warning_size_{40};
    const int64_t report_id_;
    const int64_t output_pool_bytes_;
    const uint32_t threads_;
    bool has_packets_ = false;
    std::shared_ptr<VideoDecoderPlugin> plugin_;
    const std::weak_ptr<MediaTrackProcess> owner_;
    MicroCoreHandler* const core_;
};

class VideoTrackProcess : public MediaTrackProcess {
  public:
    // Export decoding: requests' worth of pictures decoded ahead (cached or inside the decoder)
    // of a forward task, the most pictures one request is taken to use, and the decoder's codec
    // threads. Two requests ahead keep one codec thread busy while the consumer works on the
    // answered frame (an exporting consumer is paced by its encoder, whose own queue absorbs the
    // jitter); with more threads the codec itself holds more pictures.
    static constexpr int32_t kExportAheadRequests = 2;
    static constexpr int32_t kMaxPicturesPerRequest = 4;
    static constexpr uint32_t kExportDecodeThreads = 1;

    // A new track process, or null when the video tracks' id pool has no id left.
    static std::shared_ptr<VideoTrackProcess> Create(const FileStreamTrack& track,
                                                     uint32_t maxCacheBytes, int64_t reportId,
                                                     MicroCoreHandler* core,
                                                     bool exportDecoding = false);
    VideoTrackProcess(PluginIdLease&& lease, const FileStreamTrack& track, uint32_t maxCacheBytes,
                      int64_t reportId, MicroCoreHandler* core, bool exportDecoding = false);
    ~VideoTrackProcess() override;

    void SendPoolState(int32_t code) override;
    int32_t InitProcess() override;

    // Handlers (the track's queue is inline: they run on the sender's thread).
    int32_t OnDecoderState(const std::shared_ptr<VideoDecoderPluginStateRsp>& msg);
    int32_t OnDecoderFlushed(const std::shared_ptr<VideoDecoderPluginFlushRsp>& msg);
    int32_t OnFrameData(const std::shared_ptr<zerivo::PluginData>& data);

    bool export_decoding() const { return export_decoding_; }
    // Export decoding: takes in a request before the track does (pool's thread). The stream
    // time between two forward requests of a part, in pictures of the stream, is what one
    // request uses: a faster part or a clip of a higher frame rate than the output's decodes
    // more pictures per request.
    void NoteRequest(const FrameRequest& request);
    // The most pictures ahead in export decoding while no request waits.
    int32_t ExportAheadPictures() const;

  protected:
    // The base's limits, and in export decoding the bound on the pictures ahead: a waiting
    // request lifts it only while its picture has not been fed or the decoder needs more input
    // to give it out (reordering, codec delay).
    bool IsCacheFull() const override;
    // A forward request that the picture fed last covers is in line with the decoding: it waits
    // for that picture instead of seeking back to the group's key frame and decoding it again.
    bool OnMatchFailed(const FrameRequest& request) override;

  private:
    // Some part of the track plays backward.
    bool PlaysBackward() const;

    PluginIdLease lease_;
    const bool export_decoding_;
    FrameRequest noted_;  // pool's thread
    std::atomic<int32_t> pictures_per_request_{1};
};

}  // namespace zerivo::nerbo
