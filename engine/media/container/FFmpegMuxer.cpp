/*
 * Writes encoded packets into an MP4, MOV or 3GP container through libavformat, either into a
 * file, with optional callables told of its writes and seeks, or to the callables alone. Init
 * opens the output and sets up the streams, WritePacket takes configuration and media packets, and
 * UnInit writes what is left and the trailer. One video packet is held back, audio queues up
 * beside video, and video waits while an audio configuration is due. The header goes out just
 * before the first media packet written, so configuration packets must come earlier. One recursive
 * mutex guards this state.
 */
#include "engine/media/container/FFmpegMuxer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/mathematics.h>
}

#include "engine/core/media/SoundFormat.h"
#include "engine/media/container/CodecMapping.h"
#include "engine/media/container/ContainerLog.h"
#include "engine/media/container/FFmpegLog.h"
#include "engine/media/container/OptionString.h"
#include "engine/media/container/StreamParam.h"
#include "platform/MutexLock.h"

namespace zerivo::nerbo {

namespace detail {
namespace {

constexpr const char* kMuxerTag = "tesqo_muxer_service";
constexpr AVRational kMicrosTimeBase = {1, 1000000};
constexpr int kBridgeBufferSize = 32768;

// Now in local time with the zone's real offset from UTC, e.g. "20240131T18:05:09+05:30".
std::string CreationTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long offset_min = local.tm_gmtoff / 60;
    // The sign is printed separately, so hours and minutes must both come from the absolute value:
    // -210 minutes gives 3 and 30, printed as "-03:30". Dividing the signed value would put a
    // minus into both fields.
    const long abs_min = offset_min < 0 ? -offset_min : offset_min;
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%4d%02d%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
    return buf;
}

// Creates every missing folder above the file, from the root down.
bool MakeParentFolders(const std::string& path) {
    const size_t slash = path.rfind('/');
    // No slash, or only the leading one, means the file sits in the current or the root folder, so
    // there is nothing to create.
    if (slash == std::string::npos || slash == 0) return true;
    const std::string dir = path.substr(0, slash);
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return true;
    // Stops at each slash and at the end of dir, so parents are made before children: for
    // "/a/b/c.mp4", dir is "/a/b" and the calls are mkdir "/a", then mkdir "/a/b". Starting at 1
    // skips the root slash.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        // EEXIST counts as success, since the upper folders usually exist and another process may
        // create one between the stat and this call.
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace
}  // namespace detail

// Marks both streams as present whatever the two records hold. For a source without audio the
// caller has to clear bHasAudio before Init, because SetupAudio rejects a channel count or sample
// rate below 1.
MuxerConfig MuxerConfig::StreamCopy(const std::string& output, const VideoStreamParam& video,
                                    const AudioStreamParam& audio) {
    MuxerConfig c;
    c.output = output;
    c.bHasVideo = 1;
    c.vCodecId = video.codecId;
    c.width = video.width;
    c.height = video.height;
    c.rotate = video.rotation;
    c.bHasAudio = 1;
    c.aCodecId = audio.codecId;
    c.channels = audio.channels;
    c.sampleRate = audio.sampleRate;
    c.audioformat = audio.sampleFormat;
    c.faststart = 1;
    return c;
}

// Init uses this text for its log line. faststart is not among the keys, so its value can't be
// read from that line.
std::string MuxerConfig::ToOptionString() const {
    std::ostringstream out;
    AppendKeyValue(out, "output", output);
    AppendKeyValue(out, "bHasVideo", bHasVideo);
    AppendKeyValue(out, "vCodecId", vCodecId);
    AppendKeyValue(out, "width", width);
    AppendKeyValue(out, "height", height);
    AppendKeyValue(out, "rotate", rotate);
    AppendKeyValue(out, "bHasAudio", bHasAudio);
    AppendKeyValue(out, "aCodecId", aCodecId);
    AppendKeyValue(out, "channels", channels);
    AppendKeyValue(out, "sampleRate", sampleRate);
    AppendKeyValue(out, "audioformat", audioformat);
    return out.str();
}

// The container writes into `outer`; each block and seek is first told to the callables, then
// done on the file's own context.
struct FFmpegMuxer::IoBridge {
    FFmpegMuxer* muxer = nullptr;
    // Stays open until CloseOutput has flushed the outer context, because that flush still ends in
    // Write below.
    AVIOContext* file = nullptr;  // from avio_open2

    static int Write(void* opaque, uint8_t* buf, int size) {
        auto* b = static_cast<IoBridge*>(opaque);
        b->muxer->mutex_.AssertHeld();  // called back inside a muxer call, which holds it
        if (b->muxer->on_write_) b->muxer->on_write_(buf, size);
        avio_write(b->file, buf, size);
        avio_flush(b->file);  // the container may read the file back (faststart)
        // avio_write and avio_flush return nothing, so the context's error field is the way to
        // learn of a failed disk write. Returning it hands the failure to the outer context and so
        // to libavformat.
        return b->file->error < 0 ? b->file->error : size;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* b = static_cast<IoBridge*>(opaque);
        b->muxer->mutex_.AssertHeld();  // called back inside a muxer call, which holds it
        // The callable gets offset and whence unresolved, so it also sees AVSEEK_SIZE queries,
        // which move nothing. StreamIo differs: it reports real moves only, as absolute positions.
        if (b->muxer->on_seek_) b->muxer->on_seek_(offset, whence);
        if (whence & AVSEEK_SIZE) return avio_size(b->file);
        return avio_seek(b->file, offset, whence & ~AVSEEK_FORCE);
    }
};

// Stream output: the container writes into a context whose blocks and seeks go to the callables
// only. The position and the size written are kept here, so that relative seeks and size queries
// need no read of the output.
struct FFmpegMuxer::StreamIo {
    FFmpegMuxer* muxer = nullptr;
    int64_t pos = 0;
    int64_t size = 0;

    static int Write(void* opaque, uint8_t* buf, int size) {
        auto* s = static_cast<StreamIo*>(opaque);
        s->muxer->mutex_.AssertHeld();  // called back inside a muxer call, which holds it
        if (size <= 0) return 0;
        if (s->muxer->on_write_) s->muxer->on_write_(buf, size);
        s->pos += size;
        // Rewriting earlier bytes must not shrink the size: with 1000 bytes written, a seek to 40
        // and a write of 8 leave pos at 48 and size at 1000.
        s->size = std::max(s->size, s->pos);
        return size;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* s = static_cast<StreamIo*>(opaque);
        s->muxer->mutex_.AssertHeld();  // called back inside a muxer call, which holds it
        whence &= ~AVSEEK_FORCE;
        // A size query is answered from the count and is not passed on to the callable.
        if (whence == AVSEEK_SIZE) return s->size;
        int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = s->pos;
        } else if (whence == SEEK_END) {
            base = s->size;
        } else if (whence != SEEK_SET) {
            return AVERROR(EINVAL);
        }
        int64_t target = 0;
        // An overflowing or negative target is refused before pos changes and before the callable
        // hears of it, so both sides keep the same position.
        if (__builtin_add_overflow(base, offset, &target) || target < 0) return AVERROR(EINVAL);
        s->pos = target;
        // Relative seeks are resolved first: with size 1000, SEEK_END and offset -100 reach the
        // callable as 900 with SEEK_SET. A receiver therefore needs to handle absolute seeks only.
        if (s->muxer->on_seek_) s->muxer->on_seek_(target, SEEK_SET);
        return target;
    }
};

FFmpegMuxer::FFmpegMuxer() = default;

// UnInit already closes the output, and the second CloseOutput then finds output_ null and merely
// clears empty members.
FFmpegMuxer::~FFmpegMuxer() {
    if (open_) UnInit(0);
    CloseOutput();
}

// Selects file output. Call it before the Init that opens the output: the bridge is built at that
// moment, and only if on_write is set, so a seek callable alone is not called.
void FFmpegMuxer::SetIOCallbacks(MuxerWriteCallback on_write, MuxerSeekCallback on_seek) {
    platform::RecursiveMutexLock lock(mutex_);
    on_write_ = std::move(on_write);
    on_seek_ = std::move(on_seek);
    stream_output_ = false;
}

// Selects output to the callables alone. The mode is read when the output is opened, so a call
// while one is open swaps the callables at once but changes the mode only for the next opening.
void FFmpegMuxer::SetStreamOutput(MuxerWriteCallback on_write, MuxerSeekCallback on_seek) {
    platform::RecursiveMutexLock lock(mutex_);
    on_write_ = std::move(on_write);
    on_seek_ = std::move(on_seek);
    stream_output_ = true;
}

// May be called again while open: the output and existing streams are kept, and the new config
// replaces the old one as a whole. Stream parameters have to be final before the first media
// packet is written, since the header is built from them.
int32_t FFmpegMuxer::Init(const MuxerConfig& config) {
    platform::RecursiveMutexLock lock(mutex_);
    config_ = config;
    CONTAINER_LOGI(detail::kMuxerTag, "Init pty %s", config_.ToOptionString().c_str());
    faststart_ = config_.faststart != 0;
    if (!open_) {
        const int32_t ret = OpenOutput(config_.output);
        open_ = ret == 0;
        if (ret != 0) return ret;
    }
    // Moving the index to the front reads the output back, which a stream output cannot.
    if (stream_ && faststart_) {
        CONTAINER_LOGI(detail::kMuxerTag, "stream output: index written last, no faststart");
        faststart_ = false;
    }
    int32_t result = 0;
    if (config_.bHasVideo) result = SetupVideo();
    if (config_.bHasAudio) {
        const int32_t ret = SetupAudio();
        // Both setups run even if the first fails, and the first error is returned. The output
        // stays open in that case and still needs UnInit.
        if (result == 0) result = ret;
    }
    return result;
}

int32_t FFmpegMuxer::OpenOutput(const std::string& path) {
    CONTAINER_LOGI(detail::kMuxerTag, "Init outputFilePath %s", path.c_str());
    if (stream_output_) return OpenStreamOutput(path);
    if (path.empty()) {
        CONTAINER_LOGE(detail::kMuxerTag, "output file path is null");
        return kMuxErrorParam;
    }
    // Opening an existing FIFO for writing waits for a reader, and a folder or socket takes no
    // file; devices (/dev/full, /dev/null) are written as files. stat does not block.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 &&
        (S_ISFIFO(existing.st_mode) || S_ISDIR(existing.st_mode) || S_ISSOCK(existing.st_mode))) {
        CONTAINER_LOGE(detail::kMuxerTag, "output %s is a FIFO, folder or socket", path.c_str());
        return kMuxErrorOpenFile;
    }
    // Has to come before avio_open2, which creates the file but not the folders above it.
    if (!detail::MakeParentFolders(path)) {
        CONTAINER_LOGE(detail::kMuxerTag, "directory creation failed.");
        return -1;
    }
    int32_t result = CreateContext(path);
    if (result == 0) {
        AVIOContext* file = nullptr;
        const int ret =
            avio_open2(&file, path.c_str(), AVIO_FLAG_WRITE, &output_->interrupt_callback, nullptr);
        if (ret < 0) {
            CONTAINER_LOGE(detail::kMuxerTag, "avio_open2 failed, res = %d : %s.", ret,
                           ffmpeg_ptr::ErrorText(ret).c_str());
            result = kMuxErrorOpenFile;
        } else if (on_write_) {
            // The bridge sits between the container and the file: libavformat writes to
            // bridge_io_, whose callbacks tell the callables and then use the file context.
            bridge_ = std::make_unique<IoBridge>();
            bridge_->muxer = this;
            bridge_->file = file;
            auto* buffer = static_cast<uint8_t*>(av_malloc(detail::kBridgeBufferSize));
            bridge_io_.reset(avio_alloc_context(buffer, detail::kBridgeBufferSize, 1, bridge_.get(),
                                                nullptr, &IoBridge::Write, &IoBridge::Seek));
            // Without a context nobody has taken over the buffer, so it is released here.
            if (!bridge_io_) av_free(buffer);
            output_->pb = bridge_io_.get();
            // Tells libavformat that pb belongs to the caller, which leaves closing it to
            // CloseOutput.
            output_->flags |= AVFMT_FLAG_CUSTOM_IO;
            if (!bridge_io_) result = kMuxErrorOpenFile;
        } else {
            output_->pb = file;
        }
    }
    return FinishOpen(result);
}

int32_t FFmpegMuxer::CreateContext(const std::string& path) {
    // The format follows the last three characters, compared case-sensitively: "clip.mov" gives
    // mov and "clip.MOV" gives mp4. An empty path, possible with stream output, gives mp4 as well.
    const char* name = "mp4";
    if (path.size() >= 4 && path.compare(path.size() - 3, 3, "mov") == 0) name = "mov";
    if (path.size() >= 4 && path.compare(path.size() - 3, 3, "3gp") == 0) name = "3gp";
    CONTAINER_LOGI(detail::kMuxerTag, "guess format %s", name);
    // Null here means that the linked libavformat was built without this muxer.
    if (!av_guess_format(name, nullptr, nullptr)) {
        CONTAINER_LOGE(detail::kMuxerTag, "guessFormatFromSuffix failed");
        return kMuxErrorFormat;
    }
    // Comes before the context is allocated so that libavformat's own messages about it reach the
    // central log.
    RouteFFmpegLog();
    const int ret = avformat_alloc_output_context2(&output_, nullptr, name,
                                                   path.empty() ? nullptr : path.c_str());
    if (ret < 0 || !output_) {
        CONTAINER_LOGE(detail::kMuxerTag, "avformat_alloc_output_context2 failed, res = %d : %s.",
                       ret, ffmpeg_ptr::ErrorText(ret).c_str());
        return kMuxErrorFormat;
    }
    return 0;
}

// The path only selects the format and names the context. No file or folder is created, and it may
// be empty.
int32_t FFmpegMuxer::OpenStreamOutput(const std::string& path) {
    int32_t result = CreateContext(path);
    if (result == 0) {
        stream_ = std::make_unique<StreamIo>();
        stream_->muxer = this;
        auto* buffer = static_cast<uint8_t*>(av_malloc(detail::kBridgeBufferSize));
        bridge_io_.reset(avio_alloc_context(buffer, detail::kBridgeBufferSize, 1, stream_.get(),
                                            nullptr, &StreamIo::Write, &StreamIo::Seek));
        if (!bridge_io_) {
            av_free(buffer);
            CONTAINER_LOGE(detail::kMuxerTag, "stream output context could not be made");
            result = kMuxErrorOpenFile;
        } else {
            output_->pb = bridge_io_.get();
            output_->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
    }
    return FinishOpen(result);
}

// Shared end of both ways to open. On failure it releases whatever was built so far, so the caller
// sees either a usable output or none, and a later Init can start afresh.
int32_t FFmpegMuxer::FinishOpen(int32_t result) {
    if (result != 0) {
        CONTAINER_LOGE(detail::kMuxerTag, "createOutputContex failed. error %d", result);
        CloseOutput();
        return result;
    }
    av_dict_set(&output_->metadata, "creation_time", detail::CreationTime().c_str(), 0);
    packet_ = ffmpeg_ptr::MakePacket();
    header_written_ = false;
    audio_end_ = 0;
    return 0;
}

// The stream belongs to output_ and dies with it, which is why CloseOutput nulls both stream
// pointers. The time base set here is a request that the container may replace when the header is
// written.
AVStream* FFmpegMuxer::NewStream() {
    AVStream* st = avformat_new_stream(output_, nullptr);
    if (!st) return nullptr;
    st->time_base = detail::kMicrosTimeBase;
    // avformat_new_stream has already raised nb_streams, so the first stream gets id 0 and the
    // second id 1.
    st->id = static_cast<int>(output_->nb_streams) - 1;
    st->start_time = 0;
    return st;
}

int32_t FFmpegMuxer::SetupVideo() {
    if (config_.width < 1 || config_.height < 1) {
        CONTAINER_LOGE(detail::kMuxerTag, "invalid video width %d or height %d.", config_.width,
                       config_.height);
        return kMuxErrorParam;
    }
    // The stream may exist already, from an earlier Init or from a configuration packet. Making
    // another would leave an extra track in the file.
    if (!video_stream_) {
        video_stream_ = NewStream();
        if (!video_stream_) {
            CONTAINER_LOGE(detail::kMuxerTag, "new video stream failed.");
            CONTAINER_LOGE(detail::kMuxerTag, "createVideoStream failed, res = %d",
                           kMuxErrorNewStream);
            return kMuxErrorNewStream;
        }
    }
    AVCodecParameters* par = video_stream_->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = VideoCodecToAVCodecId(config_.vCodecId);
    par->codec_tag = 0;
    // In MP4, libavformat would tag HEVC as hev1 by default, while Apple's players expect hvc1.
    // The other containers keep tag 0 and pick their own.
    if (config_.vCodecId == kVideoCodecHevc && std::string(output_->oformat->name) == "mp4") {
        par->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    par->width = config_.width;
    par->height = config_.height;
    av_dict_set_int(&video_stream_->metadata, "rotate", config_.rotate, 0);
    // This container writer stores the rotation only from a display matrix, which it writes
    // transposed relative to what its reader reports: the clockwise angle goes in as set here
    // and reads back as the engine's rotation.
    if (auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(
            video_stream_, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)))) {
        av_display_rotation_set(matrix, static_cast<double>(config_.rotate));
    }
    av_dict_set(&video_stream_->metadata, "creation_time", detail::CreationTime().c_str(), 0);
    return 0;
}

int32_t FFmpegMuxer::SetupAudio() {
    // From here on video packets collect in waiting_ until an audio configuration packet arrives.
    // Otherwise the header could be written without the audio stream's extradata.
    audio_config_pending_ = true;
    if (config_.channels < 1 || config_.sampleRate < 1) {
        CONTAINER_LOGE(detail::kMuxerTag, "invalid audio channel %d or sample rate %d",
                       config_.channels, config_.sampleRate);
        return kMuxErrorParam;
    }
    if (!audio_stream_) {
        audio_stream_ = NewStream();
        if (!audio_stream_) {
            CONTAINER_LOGE(detail::kMuxerTag, "new audio stream failed.");
            CONTAINER_LOGE(detail::kMuxerTag, "createAudioStream failed, res %d",
                           kMuxErrorNewStream);
            return kMuxErrorNewStream;
        }
    }
    AVCodecParameters* par = audio_stream_->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    // Releases the layout left by an earlier Init before it is overwritten.
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, config_.channels);
    par->sample_rate = config_.sampleRate;
    par->format = static_cast<AVSampleFormat>(
        zerivo::nerbo::SoundFormatToAVSampleFormat(config_.audioformat));
    par->codec_id = AudioCodecToAVCodecId(config_.aCodecId, config_.audioformat);
    par->frame_size = 1024;
    // Tag 0 lets the container pick its own; a forced ".mp3" makes MP4 refuse MP3 audio.
    par->codec_tag = 0;
    av_dict_set(&audio_stream_->metadata, "creation_time", detail::CreationTime().c_str(), 0);
    return 0;
}

// Freezes the stream list and parameters, so both streams and their extradata must be in place. It
// may also change each stream's time_base.
int32_t FFmpegMuxer::WriteHeader() {
    ffmpeg_ptr::Dict options;
    if (faststart_) av_dict_set(options.address(), "movflags", "faststart", 0);
    av_dict_set(&output_->metadata, "artist", "zanfo-nerbo", 0);
    const int ret = avformat_write_header(output_, options.address());
    if (ret < 0) {
        CONTAINER_LOGE(detail::kMuxerTag, "avformat_write_header failed, res = %d : %s.", ret,
                       ffmpeg_ptr::ErrorText(ret).c_str());
        return kMuxErrorHeader;
    }
    header_written_ = true;
    return 0;
}

// Writes one packet at once, past all queues. A negative duration_us means that the packet's own
// duration is used; UnInit passes a real one for the last video packet.
int32_t FFmpegMuxer::WriteToFile(const zerivo::nerbo::Packet& p, int64_t duration_us) {
    const bool video = IsVideoPacketType(p.flags);
    AVStream* st = video ? video_stream_ : audio_stream_;
    if (!st) {
        CONTAINER_LOGE(detail::kMuxerTag, video ? "no vstream." : "no astream.");
        return kMuxErrorNoStream;
    }
    // Has to precede the rescaling below, which reads the time_base that the header may just have
    // changed.
    if (!header_written_) {
        const int32_t ret = WriteHeader();
        if (ret != 0) {
            CONTAINER_LOGE(detail::kMuxerTag, "writeFileHeader failed, res = %d", ret);
            return kMuxErrorHeader;
        }
    }
    const int64_t duration = duration_us >= 0 ? duration_us : p.GetDuration();
    // Keeps the furthest end of the audio written: pts 2028667 with duration 21333 gives 2050000.
    // UnInit uses it to decide how long the last picture stays.
    if (!video) audio_end_ = std::max(audio_end_, p.pts + duration);
    AVPacket* pkt = packet_.get();
    // One AVPacket serves for all writes, so fields left from the previous packet are reset first.
    av_packet_unref(pkt);
    // Not reference-counted: the container copies the bytes it keeps.
    pkt->data = p.payload();
    pkt->size = static_cast<int>(p.payloadSize());
    pkt->stream_index = st->index;
    pkt->flags = 0;
    if (p.flags & kPacketFlagKey) pkt->flags |= AV_PKT_FLAG_KEY;
    if (p.discard || p.pts < 0) pkt->flags |= AV_PKT_FLAG_DISCARD;
    // The container's units depend on the stream: with a time base of 1/48000, a pts of 1000000
    // microseconds becomes 48000.
    pkt->pts = av_rescale_q(p.pts, detail::kMicrosTimeBase, st->time_base);
    pkt->dts = av_rescale_q(p.dts, detail::kMicrosTimeBase, st->time_base);
    pkt->duration = av_rescale_q(duration, detail::kMicrosTimeBase, st->time_base);
    const int ret = av_interleaved_write_frame(output_, pkt);
    if (ret < 0) {
        CONTAINER_LOGE(detail::kMuxerTag, "av_write_frame failed, res = %d : %s.", ret,
                       ffmpeg_ptr::ErrorText(ret).c_str());
        return kMuxErrorWrite;
    }
    return 0;
}

// Writes queued audio that starts less than 200 ms after video_pts and leaves the rest for later
// video packets, so the tracks stay close together in the file. With video_pts 1000000, audio at
// 1199999 is written and audio at 1200000 stays.
int32_t FFmpegMuxer::WriteQueuedAudio(int64_t video_pts) {
    while (!audio_queue_.empty()) {
        const auto& front = audio_queue_.front();
        if (front->pts - video_pts > 199999) return 0;
        const int32_t ret = WriteToFile(*front);
        if (ret != 0) return ret;
        // Removed only after a successful write, so a packet that failed stays at the front of the
        // queue.
        audio_queue_.pop_front();
    }
    return 0;
}

void FFmpegMuxer::WriteWaiting() {
    std::deque<std::shared_ptr<zerivo::nerbo::Packet>> waiting;
    // The swap empties waiting_ before the loop, so WritePacket can't change the deque being
    // walked. WritePacket also locks again, which works because the mutex is recursive.
    waiting.swap(waiting_);
    for (const auto& p : waiting) WritePacket(p);
}

// Returns 0 for a packet that is only held or queued, so a write error can surface in a later call
// that carries another packet.
int32_t FFmpegMuxer::WritePacket(const std::shared_ptr<zerivo::nerbo::Packet>& packet) {
    platform::RecursiveMutexLock lock(mutex_);
    if (!open_) {
        CONTAINER_LOGE(detail::kMuxerTag, "already uninited.");
        return -1;
    }
    if (!packet) return 0;
    // Compares the whole flags value, so a combination outside the listed constants lands in
    // default, where it is logged and dropped.
    switch (packet->flags) {
        case kPacketVideo:
        case kPacketVideoKey: {
            if (audio_config_pending_) {
                waiting_.push_back(packet);
                return 0;
            }
            int32_t ret = 0;
            // Video runs one packet behind, so that at the end UnInit still has the last one and
            // can stretch its duration. With pictures at 0 and 33333, the second call writes the
            // first picture and holds the second.
            if (held_video_) ret = WriteToFile(*held_video_);
            held_video_ = packet;
            if (ret != 0) return ret;
            // Measured from the packet just held, not the one just written: with 33333 held, audio
            // up to 233332 goes out.
            if (!audio_queue_.empty()) return WriteQueuedAudio(packet->pts);
            return 0;
        }
        case kPacketAudio:
        case kPacketAudioKey:
            // With video present, audio waits for the next video packet to release it, or for
            // UnInit. Audio alone needs no interleaving and is written directly.
            if (config_.bHasVideo) {
                audio_queue_.push_back(packet);
                return 0;
            }
            return WriteToFile(*packet);
        case kPacketVideoInfo:
        case kPacketAudioInfo: {
            const bool video = packet->flags == kPacketVideoInfo;
            AVStream*& st = video ? video_stream_ : audio_stream_;
            if (!st) st = NewStream();
            if (!st) {
                CONTAINER_LOGE(detail::kMuxerTag, video ? "create video stream failed."
                                                        : "create audio stream failed.");
                return kMuxErrorNoStream;
            }
            AVCodecParameters* par = st->codecpar;
            // A repeated configuration replaces the earlier one, and an empty packet leaves the
            // stream without extradata.
            av_freep(&par->extradata);
            par->extradata_size = 0;
            const uint32_t size = packet->payloadSize();
            if (size > 0) {
                // libavcodec requires zeroed padding behind extradata. The block must come from
                // the av_malloc family, since libavformat frees it together with the stream.
                par->extradata =
                    static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
                if (par->extradata) {
                    std::memcpy(par->extradata, packet->payload(), size);
                    par->extradata_size = static_cast<int>(size);
                }
            }
            // Cleared before WriteWaiting, or WritePacket would put each packet straight back into
            // waiting_.
            if (!video) audio_config_pending_ = false;
            if (!audio_config_pending_) WriteWaiting();
            return 0;
        }
        default:
            CONTAINER_LOGE(detail::kMuxerTag, "packet type not supported.");
            return 0;
    }
}

// Returns 0 without doing anything when nothing is open, so a repeated call is harmless.
// end_time_us is the wanted end of the video; 0 leaves the choice to the audio written and the
// packet's own duration.
int32_t FFmpegMuxer::UnInit(int64_t end_time_us) {
    platform::RecursiveMutexLock lock(mutex_);
    if (!open_) return 0;
    // Video that still waits for an audio configuration that never came is written, not lost:
    // the audio stream stays without configuration.
    if (!waiting_.empty()) {
        CONTAINER_LOGW(detail::kMuxerTag,
                       "audio config never arrived, writing %zu waiting video packets",
                       waiting_.size());
        // Both this and the write below must precede open_ = false, since WritePacket refuses
        // packets once the muxer counts as closed.
        audio_config_pending_ = false;
        WriteWaiting();
    }
    open_ = false;
    if (held_video_) {
        // The last picture lasts until the later of the requested end and the end of the audio
        // written so far. Held at 2000000 with end_time_us 0 and audio_end_ 2050000, it gets
        // 50000; if the end isn't after its pts, -1 selects the packet's own duration.
        const int64_t end = std::max(end_time_us, audio_end_);
        int64_t duration = -1;
        if (end > 0 && end > held_video_->pts) duration = end - held_video_->pts;
        if (header_written_) WriteToFile(*held_video_, duration);
        held_video_.reset();
    }
    // No more video will come to release this audio, so the 200 ms limit no longer applies and the
    // whole queue is written.
    while (!audio_queue_.empty()) {
        WriteToFile(*audio_queue_.front());
        audio_queue_.pop_front();
    }
    int32_t result = 0;
    // libavformat allows a trailer only after a successful header. The null packet first drains
    // what it still buffers for interleaving.
    if (header_written_) {
        av_interleaved_write_frame(output_, nullptr);
        const int ret = av_write_trailer(output_);
        if (ret < 0) {
            CONTAINER_LOGE(detail::kMuxerTag, "av_write_trailer failed, res = %d : %s.", ret,
                           ffmpeg_ptr::ErrorText(ret).c_str());
            result = kMuxErrorTrailer;
        }
    }
    CloseOutput();
    return result;
}

// Releases everything tied to one output and drops packets still queued, without writing a
// trailer. FinishOpen also uses it to undo an opening that failed halfway.
void FFmpegMuxer::CloseOutput() {
    packet_.reset();
    if (output_) {
        if (bridge_) {
            // The order matters: the flush sends the last bytes through IoBridge::Write, which
            // needs both the bridge and the file, so those go afterwards.
            avio_flush(bridge_io_.get());
            output_->pb = nullptr;
            bridge_io_.reset();
            avio_closep(&bridge_->file);
            bridge_.reset();
        } else if (stream_) {
            if (bridge_io_) avio_flush(bridge_io_.get());
            // Cleared before the context is released, so that output_ doesn't keep a dangling
            // pointer.
            output_->pb = nullptr;
            bridge_io_.reset();
        } else if (output_->pb && !(output_->oformat->flags & AVFMT_NOFILE)) {
            // Plain file output: pb is the context from avio_open2, and closing it also flushes
            // it.
            avio_closep(&output_->pb);
        }
        avformat_free_context(output_);
        output_ = nullptr;
    }
    // Only now, because stream_ is the opaque pointer that bridge_io_ hands to its callbacks, and
    // the flush above still used it.
    stream_.reset();
    video_stream_ = nullptr;
    audio_stream_ = nullptr;
    header_written_ = false;
    waiting_.clear();
    audio_queue_.clear();
    held_video_.reset();
}

}  // namespace zerivo::nerbo
