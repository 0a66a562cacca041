#pragma once
// Writes encoded H.264 or HEVC video and AAC (or other) audio packets into an MP4, MOV or 3GP file
// through libavformat. Streams come from a configuration; each stream's codec configuration
// comes from its first information packet. Video waits until the audio configuration is known,
// audio is interleaved behind video, the last picture is stretched to the end of the audio, and
// the index is moved to the front on request. Every block written and every seek can be reported
// to two callables, or the two callables can be the whole output (stream output: no file).
//
// Thread contract: every operation takes the muxer's recursive mutex; the I/O callables run on
// the thread that called WritePacket or UnInit, with the mutex held, and must not call back into
// the muxer. Packets handed in are kept by shared pointer until written or dropped.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/media/container/FFmpegPtr.h"
#include "engine/media/container/Packet.h"
#include "engine/media/container/StreamParam.h"
#include "platform/Mutex.h"

namespace zerivo::nerbo {

// Result codes.
inline constexpr int32_t kMuxErrorNoStream = -10001003;
inline constexpr int32_t kMuxErrorWrite = -10001005;
inline constexpr int32_t kMuxErrorNoMuxer = -10001007;
inline constexpr int32_t kMuxErrorHeader = -10001008;
inline constexpr int32_t kMuxErrorTrailer = -10001009;
inline constexpr int32_t kMuxErrorParam = -10001010;
inline constexpr int32_t kMuxErrorNewStream = -10001012;
inline constexpr int32_t kMuxErrorFormat = -10001013;
inline constexpr int32_t kMuxErrorOpenFile = -10001014;

struct MuxerConfig {
    std::string output;  // the last three characters choose the container: "mov", "3gp", else MP4
    int32_t bHasVideo = 0;
    int32_t vCodecId = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rotate = 0;  // stored as the video stream's rotation
    uint8_t bHasAudio = 0;
    int32_t aCodecId = 1000;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t audioformat = -1;  // sample format code
    uint8_t faststart = 1;     // move the index to the front when finishing

    // output=...&bHasVideo=...&...&audioformat=...
    std::string ToOptionString() const;

    // A stream copy into `output`: one video and one audio stream as the demuxer describes them,
    // index at the front.
    static MuxerConfig StreamCopy(const std::string& output, const VideoStreamParam& video,
                                  const AudioStreamParam& audio);
};

using MuxerWriteCallback = std::function<void(const uint8_t* data, int32_t size)>;
using MuxerSeekCallback = std::function<void(int64_t offset, int32_t whence)>;

class FFmpegMuxer {
  public:
    FFmpegMuxer();
    // Finishes a file that is still open.
    virtual ~FFmpegMuxer();
    FFmpegMuxer(const FFmpegMuxer&) = delete;
    FFmpegMuxer& operator=(const FFmpegMuxer&) = delete;

    static std::unique_ptr<FFmpegMuxer> Create() { return std::make_unique<FFmpegMuxer>(); }

    // Opens the output (unless already open) and sets the streams up. 0 or a negative code; an
    // output that is an existing FIFO, folder or socket answers kMuxErrorOpenFile unopened.
    virtual int32_t Init(const MuxerConfig& config);
    // 0, -1 after UnInit, or a negative code of the write.
    virtual int32_t WritePacket(const std::shared_ptr<zerivo::nerbo::Packet>& packet);
    // Writes what is held, the trailer, and closes the file. 0, or kMuxErrorTrailer (the file is
    // closed and everything freed all the same).
    virtual int32_t UnInit(int64_t end_time_us);
    // Effective for the next open.
    virtual void SetIOCallbacks(MuxerWriteCallback on_write, MuxerSeekCallback on_seek);
    // Stream output, effective for the next open: no file is made; every block goes to `on_write`
    // and every move of the write position to `on_seek` as an absolute offset (whence SEEK_SET).
    // The output path may be empty and only chooses the container by its ending. The index is
    // written last: the muxer never reads its output back, so faststart is not applied.
    virtual void SetStreamOutput(MuxerWriteCallback on_write, MuxerSeekCallback on_seek);

  private:
    struct IoBridge;
    struct StreamIo;

    int32_t OpenOutput(const std::string& path) REQUIRES(mutex_);
    int32_t OpenStreamOutput(const std::string& path) REQUIRES(mutex_);
    // The output context of the container that the path's ending names; 0 or kMuxErrorFormat.
    int32_t CreateContext(const std::string& path) REQUIRES(mutex_);
    // The last steps of an open that got `result` so far (a failure closes everything).
    int32_t FinishOpen(int32_t result) REQUIRES(mutex_);
    int32_t SetupVideo() REQUIRES(mutex_);
    int32_t SetupAudio() REQUIRES(mutex_);
    AVStream* NewStream() REQUIRES(mutex_);
    int32_t WriteHeader() REQUIRES(mutex_);
    // Writes one packet to the file; `duration_us` replaces the packet's own when not negative.
    int32_t WriteToFile(const zerivo::nerbo::Packet& p, int64_t duration_us = -1) REQUIRES(mutex_);
    int32_t WriteQueuedAudio(int64_t video_pts) REQUIRES(mutex_);
    void WriteWaiting() REQUIRES(mutex_);
    void CloseOutput() REQUIRES(mutex_);

    AVFormatContext* output_ GUARDED_BY(mutex_) = nullptr;
    AVStream* video_stream_ GUARDED_BY(mutex_) = nullptr;
    AVStream* audio_stream_ GUARDED_BY(mutex_) = nullptr;
    ffmpeg_ptr::PacketPtr packet_ GUARDED_BY(mutex_);
    bool header_written_ GUARDED_BY(mutex_) = false;
    // Recursive: the write and seek callables run under it and may call back into the muxer.
    platform::RecursiveMutex mutex_;
    bool audio_config_pending_ GUARDED_BY(mutex_) = false;
    std::deque<std::shared_ptr<zerivo::nerbo::Packet>> waiting_ GUARDED_BY(mutex_);
    std::deque<std::shared_ptr<zerivo::nerbo::Packet>> audio_queue_ GUARDED_BY(mutex_);
    std::shared_ptr<zerivo::nerbo::Packet> held_video_ GUARDED_BY(mutex_);
    bool open_ GUARDED_BY(mutex_) = false;
    bool faststart_ GUARDED_BY(mutex_) = true;
    MuxerConfig config_ GUARDED_BY(mutex_);
    int64_t audio_end_ GUARDED_BY(mutex_) = 0;
    MuxerWriteCallback on_write_ GUARDED_BY(mutex_);
    MuxerSeekCallback on_seek_ GUARDED_BY(mutex_);
    // With the callables: the file's own I/O context, under the one the container writes to.
    std::unique_ptr<IoBridge> bridge_ GUARDED_BY(mutex_);
    ffmpeg_ptr::IoContextPtr bridge_io_ GUARDED_BY(mutex_);
    // Stream output: the callables are the output, and the position and size they have seen.
    bool stream_output_ GUARDED_BY(mutex_) = false;
    std::unique_ptr<StreamIo> stream_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo
