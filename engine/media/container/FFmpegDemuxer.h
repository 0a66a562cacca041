#pragma once
// Opens one media file through libavformat, probes its best video and audio streams, and hands
// out its packets one at a time as engine packets with times in microseconds. Seeks either stream
// with a key-frame-aware policy, rewrites H.264 and HEVC to Annex B on request, emits each
// stream's codec configuration as a first information packet, and answers questions about
// durations, groups of pictures and key frames.
//
// Thread contract: a plain object driven by one thread at a time; Init, Seek, ReadPacket and
// UnInit take the demuxer's mutex, so two threads sharing one demuxer are safe. The getters read
// without the lock and belong to the driving thread. Packets handed out are owned by the caller.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/container/FFmpegPtr.h"
#include "engine/media/container/Packet.h"
#include "engine/media/container/StreamParam.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

// Result codes.
inline constexpr int32_t kDemuxErrorCheckParam = -10002001;
inline constexpr int32_t kDemuxErrorInitTwice = -10002002;
inline constexpr int32_t kDemuxErrorOpen = -10002003;
inline constexpr int32_t kDemuxErrorStreamInfo = -10002004;

// Stream mask bits.
inline constexpr uint32_t kMaskVideo = 1;
inline constexpr uint32_t kMaskAudio = 2;
inline constexpr uint32_t kMaskKey = 4;
inline constexpr uint32_t kMaskInfo = 8;

class FFmpegDemuxer {
  public:
    FFmpegDemuxer();
    virtual ~FFmpegDemuxer();
    FFmpegDemuxer(const FFmpegDemuxer&) = delete;
    FFmpegDemuxer& operator=(const FFmpegDemuxer&) = delete;

    // Opens and probes the file. 0, or kDemuxErrorInitTwice / Open / StreamInfo / CheckParam.
    // After a failed stream-info probe the input stays open until UnInit.
    virtual int32_t Init(const std::string& path);
    // Opens the first path; an empty list gives kDemuxErrorOpen.
    virtual int32_t Init(const std::vector<std::string>& paths);
    // 1 Annex B (H.264 and HEVC are rewritten), 2 as stored (default).
    virtual void SetBitstreamFormat(int32_t format);
    virtual void SetStreamMask(uint32_t mask);
    // 1 sought, 0 no seek needed (a forward video seek inside the group of pictures being read),
    // -1 failure. A time beyond the stream's duration seeks to the duration.
    virtual int32_t Seek(int64_t seek_ts, bool videoStream, bool skipHEVCGop);
    // The next packet that passes the mask; null at the end, on a read error or when not open.
    virtual std::shared_ptr<zerivo::nerbo::Packet> ReadPacket();
    virtual void UnInit();
    virtual int32_t GetVideoPacketIndex();
    virtual int32_t GetAudioPacketIndex();
    virtual DemuxStreamParam GetStreamParam();
    // The key frame that starts decoding for `pts`, at least `min_gap` before it when possible.
    virtual int64_t GetPrevKeyFramePts(int64_t pts, int64_t min_gap);
    virtual int32_t GetVideoStreamIndex();
    virtual int32_t GetAudioStreamIndex();
    virtual int32_t GetStreamCount();
    // 0 and the record of the chosen video or audio stream; -1 index out of range, -2 / -3 a
    // video / audio stream that is not the chosen one; 0 with nothing filled for other streams.
    virtual int32_t GetStreamParamByIndex(int32_t index, StreamParamOfIndex* out);
    // true: the next reads start with the information packets; false: skip them.
    virtual void SetInfoPacketsFirst(bool first);

    // The record's duration in microseconds, or -1 (with an error line) when not open or absent.
    int64_t GetVideoDuration();
    int64_t GetAudioDuration();
    // The largest group of pictures in index entries.
    int32_t GetMaxGopSize();

    // Opens bytes in memory as a file; `name` stands for the file name in log lines. The bytes
    // must outlive the open input. Used for fuzzing and for tests of damaged data.
    int32_t InitFromMemory(const uint8_t* data, size_t size, const std::string& name);

  protected:
    // Counts the packets of an audio-only AAC file to find its duration.
    void SetCountAudio(bool count) { count_audio_ = count; }
    // The open input, or null; for subclasses that read further properties.
    const AVFormatContext* format_context() const { return input_.get(); }
    // The stream's decoder context filled from its parameters and opened (coded size, formats
    // as a decoder reports them); null when no decoder opens.
    ffmpeg_ptr::CodecContextPtr OpenDecoderContext(int32_t stream_index) const;

  private:
    struct MemoryInput;

    int32_t OpenLocked(const std::string& path, const uint8_t* data, size_t size) REQUIRES(mutex_);
    void FillVideoParam(AVStream* st, VideoStreamParam* out);
    void FillAudioParam(AVStream* st, AudioStreamParam* out);
    void ReadRotation(AVStream* st, VideoStreamParam* out);
    // Sums the packet durations of one stream over the whole file (GIF and audio-only AAC),
    // leaving out packets marked discard.
    bool CountWholeFile(int32_t stream_index, int64_t* duration_us, int64_t* packets);
    std::shared_ptr<zerivo::nerbo::Packet> MakeInfoPacket(bool video, const uint8_t* data,
                                                          size_t size);
    std::shared_ptr<zerivo::nerbo::Packet> MakeFilePacket(const AVPacket& pkt, uint32_t type);
    bool VideoIsLengthPrefixed() const;
    void DropPending();

    int32_t bitstream_format_ = 2;
    uint32_t stream_mask_ = 0;
    ffmpeg_ptr::InputPtr input_;
    std::unique_ptr<MemoryInput> memory_;
    ffmpeg_ptr::IoContextPtr memory_io_;
    int32_t video_index_ = -1;
    int32_t audio_index_ = -1;
    VideoStreamParam video_;
    AudioStreamParam audio_;
    bool count_audio_ = false;
    bool use_duration_cache_ = true;
    int64_t seek_start_pts_ = -1;  // stream time base
    bool take_seek_start_ = false;
    int32_t info_state_ = 0;  // 0 video info next, 1 audio info next, 2 reading packets
    int64_t last_video_pts_ = 0;
    int64_t last_audio_pts_ = 0;
    ffmpeg_ptr::PacketPtr packet_;
    platform::Mutex mutex_;
    int32_t video_packet_index_ = -1;
    int32_t audio_packet_index_ = -1;
    bool pending_ = false;
};

}  // namespace zerivo::nerbo
