/*
 * Opens a media file or a block of memory with libavformat, describes its best video and audio
 * streams, and hands out their packets with times in microseconds. Opening runs through
 * OpenLocked, which fills the stream records that ReadPacket, Seek and the getters then use.
 * ReadPacket sends codec configuration ahead of the media data and may hold one read packet back
 * in packet_ while pending_ is set. The stream mask has to be set before Init, since opening
 * checks it, and UnInit has to come between two opens.
 */
#include "engine/media/container/FFmpegDemuxer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

#include "engine/core/media/SoundFormat.h"
#include "engine/media/container/CodecMapping.h"
#include "engine/media/container/ContainerLog.h"
#include "engine/media/container/FFmpegLog.h"
#include "engine/media/container/H2645NalParser.h"
#include "engine/media/container/SpsParser.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace zerivo::nerbo {

namespace detail {
namespace {

constexpr const char* kDemuxerTag = "Demuxer";
constexpr AVRational kMicros = {1, 1000000};
constexpr int kMemoryIoBufferSize = 4096;

// Timestamps keep FFmpeg's "no value" marker (a large negative number) instead of overflowing.
int64_t ToMicros(int64_t ts, AVRational tb) {
    // AV_ROUND_PASS_MINMAX returns INT64_MIN and INT64_MAX unchanged, and AV_NOPTS_VALUE is
    // INT64_MIN. Other values round to the nearest: 1001 ticks of 1/30000 s are 33366.67 us and
    // become 33367.
    return av_rescale_q_rnd(ts, tb, kMicros,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}
int64_t FromMicros(int64_t us, AVRational tb) {
    return av_rescale_q_rnd(us, kMicros, tb,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// BT470BG and SMPTE170M share the BT.601 matrix coefficients, so both give 2. Unspecified and
// unlisted spaces give 0.
int32_t ColorSpaceCode(AVColorSpace cs) {
    switch (cs) {
        case AVCOL_SPC_BT709:
            return 1;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return 2;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return 6;
        default:
            return 0;
    }
}

// JPEG stands for full range and MPEG for limited range in FFmpeg's naming; 0 means the stream
// does not say.
int32_t ColorRangeCode(AVColorRange range) {
    switch (range) {
        case AVCOL_RANGE_JPEG:
            return 1;
        case AVCOL_RANGE_MPEG:
            return 2;
        default:
            return 0;
    }
}

int32_t NormaliseRotation(int32_t angle) {
    int32_t a = angle % 360;
    if (a < 0) a += 360;
    const int32_t rounded = static_cast<int32_t>(a / 90.0 + 0.5) * 90 % 360;
    if (rounded != a) {
        CONTAINER_LOGW(kDemuxerTag, "rotate(%d) in video that can not support, adjust to (%d)", a,
                       rounded);
    }
    return rounded;
}

// Tells whether a display matrix row or column is flipped, given the rotation already found. A
// pure rotation fixes the sign of one of the two elements at each angle, for example a positive a
// at 0 and a negative a at 180, so the opposite sign means a mirror image. At 90 and 270 a is zero
// in a pure rotation and b decides.
bool Mirrored(int32_t angle, int32_t a, int32_t b) {
    switch (angle) {
        case 270:
            return b < 0;
        case 180:
            return a > 0;
        case 90:
            return b > 0;
        case 0:
            return a < 0;
        default:
            CONTAINER_LOGW(kDemuxerTag, "rotate(%d) not support", angle);
            return a < 0;
    }
}

// Durations of files read in full (GIF, audio-only AAC), by file name, for the whole process.
struct DurationCache {
    // An entry stays until the process ends, and a file name is taken to mean the same content for
    // that long.
    struct Entry {
        int64_t duration_us;
        int64_t packets;
    };
    // Guards entries, which demuxers on different threads share.
    platform::Mutex mutex;
    std::unordered_map<std::string, Entry> entries;
    DurationCache() { entries.max_load_factor(1.0f); }
    // Copies the entry out under the lock, so that no reference into the map outlives it. On a
    // miss, out is left untouched.
    bool Find(const std::string& name, Entry* out) {
        platform::MutexLock lock(mutex);
        auto it = entries.find(name);
        if (it == entries.end()) return false;
        *out = it->second;
        return true;
    }
    // Two demuxers may count the same file at the same time, because counting happens outside this
    // lock; the later result simply replaces the earlier one.
    void Store(const std::string& name, Entry e) {
        platform::MutexLock lock(mutex);
        entries[name] = e;
    }
};

DurationCache& Cache() {
    static ::platform::NoDestructor<DurationCache> cache;  // lives for the whole process
    return *cache;
}

// The mask 3 covers the key frame flag and the discard flag together, so a key frame that is
// marked as discarded does not count as one.
bool IsKeyEntry(const AVIndexEntry* e) {
    return (e->flags & 3) == AVINDEX_KEYFRAME;
}

}  // namespace
}  // namespace detail

// Bytes in memory read through a custom I/O context.
struct FFmpegDemuxer::MemoryInput {
    // Borrowed, not copied: the caller's bytes have to stay valid until UnInit.
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    static int Read(void* opaque, uint8_t* buf, int buf_size) {
        auto* m = static_cast<MemoryInput*>(opaque);
        // FFmpeg expects AVERROR_EOF at the end and not a count of 0. With 10000 bytes and reads
        // of 4096 the results are 4096, 4096, 1808 and then the end marker.
        if (m->pos >= m->size) return AVERROR_EOF;
        const size_t n = std::min(static_cast<size_t>(buf_size), m->size - m->pos);
        std::memcpy(buf, m->data + m->pos, n);
        m->pos += n;
        return static_cast<int>(n);
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* m = static_cast<MemoryInput*>(opaque);
        // AVSEEK_FORCE is a flag added to whence; left in, it would keep the comparisons below
        // from matching.
        whence &= ~AVSEEK_FORCE;
        // A size query answers without moving the position.
        if (whence == AVSEEK_SIZE) return static_cast<int64_t>(m->size);
        int64_t target = offset;
        if (whence == SEEK_CUR) target += static_cast<int64_t>(m->pos);
        if (whence == SEEK_END) target += static_cast<int64_t>(m->size);
        // A target equal to size is allowed and makes the next read report the end. A target
        // outside the data leaves pos as it was.
        if (target < 0 || target > static_cast<int64_t>(m->size)) return AVERROR(EINVAL);
        m->pos = static_cast<size_t>(target);
        return target;
    }
};

FFmpegDemuxer::FFmpegDemuxer() : packet_(ffmpeg_ptr::MakePacket()) {}

FFmpegDemuxer::~FFmpegDemuxer() {
    CONTAINER_LOGD(detail::kDemuxerTag, "~FFmpegDemuxer");
    FFmpegDemuxer::UnInit();
}

int32_t FFmpegDemuxer::Init(const std::string& path) {
    CONTAINER_LOGI(detail::kDemuxerTag, "init output file %s", path.c_str());
    if (input_) {
        CONTAINER_LOGE(detail::kDemuxerTag, "init mul times ");
        return kDemuxErrorInitTwice;
    }
    platform::MutexLock lock(mutex_);
    use_duration_cache_ = true;
    return OpenLocked(path, nullptr, 0);
}

// Plays only the first file of the list; DemuxFileSource overrides this to play them all.
int32_t FFmpegDemuxer::Init(const std::vector<std::string>& paths) {
    if (paths.empty()) return kDemuxErrorOpen;
    return Init(paths.front());
}

// The bytes are read in place for as long as the input is open. The name only serves as the url
// given to FFmpeg and in the log.
int32_t FFmpegDemuxer::InitFromMemory(const uint8_t* data, size_t size, const std::string& name) {
    if (input_) {
        CONTAINER_LOGE(detail::kDemuxerTag, "init mul times ");
        return kDemuxErrorInitTwice;
    }
    platform::MutexLock lock(mutex_);
    use_duration_cache_ = false;  // bytes in memory have no stable identity
    return OpenLocked(name, data, size);
}

// Does the work of both kinds of Init; the caller holds mutex_. A non-null data selects memory
// input, otherwise path is opened as a file. The steps build on each other: open the input, probe
// its streams, choose one video and one audio stream, then check the result against the stream
// mask.
int32_t FFmpegDemuxer::OpenLocked(const std::string& path, const uint8_t* data, size_t size) {
    info_state_ = 0;
    AVFormatContext* ctx = nullptr;
    if (data) {
        memory_ = std::make_unique<MemoryInput>();
        memory_->data = data;
        memory_->size = size;
        auto* buffer = static_cast<uint8_t*>(av_malloc(detail::kMemoryIoBufferSize));
        memory_io_.reset(avio_alloc_context(buffer, detail::kMemoryIoBufferSize, 0, memory_.get(),
                                            &MemoryInput::Read, nullptr, &MemoryInput::Seek));
        ctx = avformat_alloc_context();
        if (!buffer || !memory_io_ || !ctx) {
            // Without an I/O context nothing else owns the buffer, so it is freed by hand here.
            if (!memory_io_) av_free(buffer);
            avformat_free_context(ctx);
            memory_io_.reset();
            memory_.reset();
            CONTAINER_LOGE(detail::kDemuxerTag, "open file %s failed!! ff ret %d:%s", path.c_str(),
                           AVERROR(ENOMEM), "out of memory");
            return kDemuxErrorOpen;
        }
        ctx->pb = memory_io_.get();
        // Marks pb as supplied from outside, so that closing the input leaves it alone and UnInit
        // can release it afterwards.
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    RouteFFmpegLog();
    int ret = avformat_open_input(&ctx, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        CONTAINER_LOGE(detail::kDemuxerTag, "open file %s failed!! ff ret %d:%s", path.c_str(), ret,
                       ffmpeg_ptr::ErrorText(ret).c_str());
        // avformat_open_input has already freed ctx on failure, so only the custom I/O is left to
        // release.
        memory_io_.reset();
        memory_.reset();
        return kDemuxErrorOpen;
    }
    input_.reset(ctx);
    // PCM samples in a WAV file are probed for compressed audio carried inside them; the default
    // probe keeps 128 kB of the first packets per open (one large block each time), where 32 kB
    // tell.
    if (std::strcmp(ctx->iformat->name, "wav") == 0 && ctx->nb_streams == 1 &&
        ctx->streams[0]->codecpar->codec_id == AV_CODEC_ID_PCM_S16LE) {
        ctx->probesize = 32 * 1024;
    }
    ret = avformat_find_stream_info(ctx, nullptr);
    if (ret < 0) {
        CONTAINER_LOGE(detail::kDemuxerTag,
                       "avformat_find_stream_info failed.  ret %d : %s, Failed to retrieve input "
                       "stream information",
                       ret, ffmpeg_ptr::ErrorText(ret).c_str());
        // input_ stays set on this path and on the failed parameter check below, so UnInit is
        // needed before Init can be tried again.
        return kDemuxErrorStreamInfo;
    }
    // Video goes first because FillAudioParam looks at video_index_ to tell whether the file is
    // audio only. FFmpeg reports a missing stream with a negative error code, which is stored as
    // plain -1.
    video_index_ = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_index_ >= 0) {
        FillVideoParam(ctx->streams[video_index_], &video_);
    } else {
        video_index_ = -1;
    }
    audio_index_ = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio_index_ >= 0) {
        FillAudioParam(ctx->streams[audio_index_], &audio_);
    } else {
        audio_index_ = -1;
    }
    // A WAV file of PCM audio seeks by byte position; the index of every packet read, which
    // would otherwise grow for as long as the file plays, serves nothing there.
    if (video_index_ < 0 && audio_index_ >= 0 && std::strcmp(ctx->iformat->name, "wav") == 0 &&
        (audio_.codecId == kAudioCodecPcmLe || audio_.codecId == kAudioCodecPcmBe)) {
        ctx->max_index_size = 0;
    }
    // Applies only when the caller asked for video; an audio reader can open a file whose picture
    // size or video codec is unknown. A duration of 0 passes, a negative one does not.
    if (stream_mask_ & kMaskVideo) {
        if (video_.duration < 0 || !video_.width || !video_.height || !video_.codecId) {
            CONTAINER_LOGE(detail::kDemuxerTag,
                           "check param failed w:%d h:%d codec:%d duration:%lld", video_.width,
                           video_.height, video_.codecId, static_cast<long long>(video_.duration));
            return kDemuxErrorCheckParam;
        }
    }
    return 0;
}

// Fills the record from the stream's header data and corrects what containers state badly or not
// at all. Runs with mutex_ held, from OpenLocked and from GetStreamParamByIndex. startTime is not
// written here.
void FFmpegDemuxer::FillVideoParam(AVStream* st, VideoStreamParam* out) {
    AVFormatContext* ctx = input_.get();
    const AVCodecParameters* par = st->codecpar;
    out->width = par->width;
    out->height = par->height;
    out->aspectRatio = 1.0f;
    const AVRational sar = st->sample_aspect_ratio;
    // Square or unknown pixel shapes keep 1.0 whatever the picture's width and height. Otherwise
    // the display ratio is stored: 720x576 with pixels of 64:45 gives 46080 / 25920, about 1.78.
    if (sar.num != 0 && sar.num != sar.den && out->width >= 1 && out->height >= 1) {
        const AVRational dar = av_mul_q(sar, AVRational{out->width, out->height});
        const float value = dar.den ? static_cast<float>(dar.num) / static_cast<float>(dar.den) : 0;
        out->aspectRatio = std::fabs(value) <= 1.0f / (1 << 23) ? 1.0f : value;
    }
    out->codecId = VideoCodecFromAVCodecId(par->codec_id, &out->codecName);
    out->fps = st->avg_frame_rate.den
                   ? static_cast<float>(st->avg_frame_rate.num) / st->avg_frame_rate.den
                   : 0.0f;
    // An unknown duration is AV_NOPTS_VALUE, which is negative, so it fails this test. The
    // fallback ctx->duration is already in microseconds and needs no conversion.
    if (st->duration >= 0) {
        out->duration = detail::ToMicros(st->duration, st->time_base);
    } else if (ctx->duration >= 0) {
        CONTAINER_LOGW(detail::kDemuxerTag, "occur video dur %lld using file dur %lld instread.",
                       static_cast<long long>(st->duration), static_cast<long long>(ctx->duration));
        out->duration = ctx->duration;
    } else {
        CONTAINER_LOGE(detail::kDemuxerTag, "occur video dur %lld file dur %lld",
                       static_cast<long long>(st->duration), static_cast<long long>(ctx->duration));
        out->duration = 0;
    }
    ReadRotation(st, out);
    out->colorSpace = detail::ColorSpaceCode(par->color_space);
    out->colorRange = detail::ColorRangeCode(par->color_range);
    // The file's hd_video tag overrides the stream's own colour values. The low two bits hold the
    // space and the next eight the range: 6 gives space 2 and range 1.
    if (const AVDictionaryEntry* hd = av_dict_get(ctx->metadata, "hd_video", nullptr, 0)) {
        const int v = std::atoi(hd->value);
        out->colorSpace = v & 3;
        out->colorRange = (v >> 2) & 255;
    }
    out->frameCount = st->nb_frames;
    // A single picture often has no duration of its own; 30000 us keeps it from having zero
    // length. A positive duration is kept.
    if (out->codecId == kVideoCodecPng || out->codecId == kVideoCodecMjpeg) {
        if (out->duration < 1) {
            CONTAINER_LOGW(detail::kDemuxerTag, "fix image duration:%lld",
                           static_cast<long long>(out->duration));
            out->duration = 30000;
        }
    } else if (out->codecId == kVideoCodecGif) {
        // For a GIF, length and frame count come from adding up its packets, which means reading
        // the whole file once; the cache spares later opens of the same name. If counting fails,
        // the header's values stay.
        detail::DurationCache::Entry e{};
        if (use_duration_cache_ && detail::Cache().Find(ctx->url ? ctx->url : "", &e)) {
            out->duration = e.duration_us;
            out->frameCount = e.packets;
        } else if (CountWholeFile(st->index, &e.duration_us, &e.packets)) {
            if (use_duration_cache_) detail::Cache().Store(ctx->url ? ctx->url : "", e);
            out->duration = e.duration_us;
            out->frameCount = e.packets;
        }
        if (out->duration < 1) {
            CONTAINER_LOGW(detail::kDemuxerTag, "fix gif duration:%lld",
                           static_cast<long long>(out->duration));
            out->duration = 30000;
        }
    }
    CONTAINER_LOGD(detail::kDemuxerTag, "stream duration:%lld",
                   static_cast<long long>(out->duration));
}

// The display matrix wins when there is one. Otherwise a rotate tag is looked up, first on the
// stream and then on the file, and in that case both flips stay false, because a tag carries only
// an angle.
void FFmpegDemuxer::ReadRotation(AVStream* st, VideoStreamParam* out) {
    out->rotation = 0;
    out->hFlip = false;
    out->vFlip = false;
    size_t size = 0;
    const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (sd && size >= 9 * sizeof(int32_t)) {
        int32_t m[9];
        std::memcpy(m, sd, sizeof(m));
        const double angle = av_display_rotation_get(m);
        // FFmpeg gives the angle counterclockwise, so it is negated to clockwise. A matrix that
        // cannot be resolved yields NaN, which counts as no rotation.
        const int32_t raw = std::isfinite(angle) ? static_cast<int32_t>(-angle) : 0;
        out->rotation = detail::NormaliseRotation(raw);
        // A horizontally mirrored picture with m[0] = -1 and m[4] = 1 reads as a rotation of 180.
        // Then hFlip is false, as m[0] is negative as expected, and vFlip is tested at (180 + 270)
        // % 360 = 90, where the positive m[4] makes it true: a half turn plus a vertical flip,
        // which is the same picture.
        out->hFlip = detail::Mirrored(out->rotation, m[0], m[3]);
        out->vFlip = detail::Mirrored((out->rotation + 270) % 360, m[1], m[4]);
        // A quarter turn exchanges the picture's axes, so the two flips change places with them.
        if (out->rotation == 90 || out->rotation == 270) std::swap(out->hFlip, out->vFlip);
        return;
    }
    // AV_DICT_IGNORE_SUFFIX matches any key that begins with rotate, not only the exact word.
    const AVDictionaryEntry* tag =
        av_dict_get(st->metadata, "rotate", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (!tag) tag = av_dict_get(input_->metadata, "rotate", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (tag && tag->value) out->rotation = detail::NormaliseRotation(std::atoi(tag->value));
}

void FFmpegDemuxer::FillAudioParam(AVStream* st, AudioStreamParam* out) {
    AVFormatContext* ctx = input_.get();
    const AVCodecParameters* par = st->codecpar;
    out->sampleRate = par->sample_rate;
    out->channels = par->ch_layout.nb_channels;
    out->sampleFormat = zerivo::nerbo::AVSampleFormatToSoundFormat(par->format);
    out->codecId = AudioCodecFromAVCodecId(par->codec_id, &out->codecName);
    out->frameCount = st->nb_frames;
    out->profile = par->profile;
    if (st->duration >= 0) {
        out->duration = detail::ToMicros(st->duration, st->time_base);
    } else if (ctx->duration >= 0) {
        CONTAINER_LOGW(detail::kDemuxerTag, "occur video dur %lld using file dur %lld instread.",
                       static_cast<long long>(st->duration), static_cast<long long>(ctx->duration));
        out->duration = ctx->duration;
    } else {
        CONTAINER_LOGE(detail::kDemuxerTag, "occur video dur %lld file dur %lld",
                       static_cast<long long>(st->duration), static_cast<long long>(ctx->duration));
        out->duration = 0;
    }
    // A bare AAC stream has no header that states its length, so FFmpeg can only estimate it; for
    // audio-only AAC the sum of the packet durations is used instead. This costs a full read,
    // which happens only when count_audio_ is set and the cache has no entry. frameCount keeps the
    // header's value.
    if (video_index_ < 0 && out->codecId == kAudioCodecAac) {
        detail::DurationCache::Entry e{};
        if (use_duration_cache_ && detail::Cache().Find(ctx->url ? ctx->url : "", &e)) {
            out->duration = e.duration_us;
        } else if (count_audio_ && CountWholeFile(st->index, &e.duration_us, &e.packets)) {
            if (use_duration_cache_) detail::Cache().Store(ctx->url ? ctx->url : "", e);
            out->duration = e.duration_us;
        }
    }
}

// Reads from the current position to the end, adding up one stream's packet durations, and then
// returns to the head. The read position is not restored, so packets read after this start from
// the beginning again. Returns false only when no packet can be allocated.
bool FFmpegDemuxer::CountWholeFile(int32_t stream_index, int64_t* duration_us, int64_t* packets) {
    AVFormatContext* ctx = input_.get();
    const AVRational tb = ctx->streams[stream_index]->time_base;
    // A packet of its own, because packet_ may be holding a pending one.
    auto pkt = ffmpeg_ptr::MakePacket();
    if (!pkt) return false;
    int64_t sum = 0;
    int64_t count = 0;
    while (av_read_frame(ctx, pkt.get()) >= 0) {
        if (pkt->stream_index == stream_index) {
            // Packets marked discard (an encoder's priming before the start) are not played.
            // The sum is kept in the stream's ticks, so that rounding does not add up.
            if (pkt->duration > 0 && !(pkt->flags & AV_PKT_FLAG_DISCARD))
                sum = pkt->duration > INT64_MAX - sum ? INT64_MAX : sum + pkt->duration;
            // Discarded packets count here, although their duration is left out of the sum.
            ++count;
        }
        av_packet_unref(pkt.get());
    }
    *duration_us = detail::ToMicros(sum, tb);
    *packets = count;
    // The totals are valid even when the rewind fails, so a failure is only logged.
    if (av_seek_frame(ctx, stream_index, 0, AVSEEK_FLAG_BACKWARD) < 0) {
        CONTAINER_LOGE(detail::kDemuxerTag, "seek to head failed");
    }
    return true;
}

// 1 asks for H.264 and HEVC with start codes; any other value leaves the payload as the container
// stores it. The value is read for each packet, so a change applies from the next one on.
void FFmpegDemuxer::SetBitstreamFormat(int32_t format) {
    bitstream_format_ = format;
}

void FFmpegDemuxer::SetStreamMask(uint32_t mask) {
    stream_mask_ = mask;
}

// info_state_ counts through the configuration packets: 0 means video is due, 1 means audio is
// due, 2 means both are done. OpenLocked sets it to 0, so switching them off has to happen after
// Init, and passing true in the middle of a stream sends them again.
void FFmpegDemuxer::SetInfoPacketsFirst(bool first) {
    info_state_ = first ? 0 : 2;
}

bool FFmpegDemuxer::VideoIsLengthPrefixed() const {
    if (video_index_ < 0) return false;
    const AVCodecParameters* par = input_->streams[video_index_]->codecpar;
    // MP4-style packets come with a configuration record (first byte 1); streams whose
    // configuration is Annex B already carry start codes and are left alone.
    return par->extradata_size > 0 && par->extradata[0] == 1;
}

// Wraps a stream's codec configuration in a packet that is flagged as information. It serves both
// the stream's initial configuration and a new one that arrives with a packet later on. No
// timestamps are set here.
std::shared_ptr<zerivo::nerbo::Packet> FFmpegDemuxer::MakeInfoPacket(bool video,
                                                                     const uint8_t* data,
                                                                     size_t size) {
    if (!video) {
        auto ap = NewAudioPacket(data, size, static_cast<uint32_t>(audio_.codecId));
        ap->flags = kPacketAudioInfo;
        return ap;
    }
    std::shared_ptr<VideoPacket> vp;
    const uint32_t codec = static_cast<uint32_t>(video_.codecId);
    // The configuration record is split into its NAL units and packed again with start codes, to
    // match the form MakeFilePacket gives to the pictures.
    if (bitstream_format_ == 1 &&
        (video_.codecId == kVideoCodecH264 || video_.codecId == kVideoCodecHevc)) {
        H2645NalParser parser;
        nal_parse(&parser, data, static_cast<int32_t>(size),
                  video_.codecId == kVideoCodecH264 ? kNalCodecH264 : kNalCodecHevc,
                  kNalFormLengthPrefixed, true);
        const uint8_t* annexb = nullptr;
        int32_t annexb_size = 0;
        auto buf = PackAnnexB(parser, &annexb, &annexb_size);
        vp = AdoptVideoPacket(std::move(buf), static_cast<size_t>(annexb_size), codec);
    } else {
        vp = NewVideoPacket(data, size, codec);
    }
    vp->bitstreamFormat = static_cast<uint32_t>(bitstream_format_);
    vp->flags = kPacketVideoInfo;
    return vp;
}

// Turns an FFmpeg packet into the engine's own, with times in microseconds. The callers
// unreference pkt straight afterwards, so the result must not point into its data.
std::shared_ptr<zerivo::nerbo::Packet> FFmpegDemuxer::MakeFilePacket(const AVPacket& pkt,
                                                                     uint32_t type) {
    const AVRational tb = input_->streams[pkt.stream_index]->time_base;
    std::shared_ptr<Packet> out;
    const size_t size = pkt.size > 0 ? static_cast<size_t>(pkt.size) : 0;
    if (IsVideoPacketType(type)) {
        auto vp = NewVideoPacket(pkt.data, size, static_cast<uint32_t>(video_.codecId));
        // The conversion rewrites the payload in place, and only when the stream's configuration
        // shows length prefixes; running it over data that has start codes would read them as
        // lengths.
        if (bitstream_format_ == 1 &&
            (video_.codecId == kVideoCodecH264 || video_.codecId == kVideoCodecHevc) &&
            VideoIsLengthPrefixed()) {
            RtpToAnnexB(vp->payload(), static_cast<int32_t>(vp->payloadSize()));
        }
        vp->bitstreamFormat = static_cast<uint32_t>(bitstream_format_);
        out = vp;
    } else {
        auto ap = NewAudioPacket(pkt.data, size, static_cast<uint32_t>(audio_.codecId));
        // The encoder's delay and padding as the container states them (a gapless header, an
        // edit list): samples the decoder must trim from this packet's output.
        size_t trim_size = 0;
        const uint8_t* trim = av_packet_get_side_data(&pkt, AV_PKT_DATA_SKIP_SAMPLES, &trim_size);
        if (trim && trim_size >= 8) {
            // The side data begins with two little-endian 32-bit sample counts, first those to
            // drop at the front and then those at the end, hence the minimum of 8 bytes.
            ap->skipSamples = AV_RL32(trim);
            ap->discardPadding = AV_RL32(trim + 4);
        }
        out = ap;
    }
    out->flags = type;
    out->pts = detail::ToMicros(pkt.pts, tb);
    out->dts = detail::ToMicros(pkt.dts, tb);
    out->duration = detail::ToMicros(pkt.duration, tb);
    // A picture ends where the next one starts: its end is rounded as that start is, not its
    // duration on its own (which may overlap the next picture by a microsecond).
    if (IsVideoPacketType(type) && pkt.pts != AV_NOPTS_VALUE && pkt.duration > 0) {
        // With a time base of 1/15 s, the picture at tick 1 starts at 66667 and ends at 133333,
        // which gives 66666. Rounded on its own the duration would be 66667 and run to 133334,
        // past the start of the next picture.
        out->duration = detail::ToMicros(pkt.pts + pkt.duration, tb) - out->pts;
    }
    out->discard = (pkt.flags & AV_PKT_FLAG_DISCARD) ? 1 : 0;
    // Seek uses these as the reader's current position in each stream.
    if (IsVideoPacketType(type)) {
        last_video_pts_ = out->pts;
    } else {
        last_audio_pts_ = out->pts;
    }
    return out;
}

// Seek and UnInit call this because a packet held back belongs to the position being left.
void FFmpegDemuxer::DropPending() {
    if (pending_) av_packet_unref(packet_.get());
    pending_ = false;
}

// Returns the next packet from one of three sources, in this order: a packet held back by the
// previous call, the configuration packets that are still due, then the file. Null means the end
// of the file, a read error or a demuxer that is not open.
std::shared_ptr<zerivo::nerbo::Packet> FFmpegDemuxer::ReadPacket() {
    if (!input_) {
        CONTAINER_LOGE(detail::kDemuxerTag, "widthout init");
        return nullptr;
    }
    platform::MutexLock lock(mutex_);
    if (!packet_) return nullptr;
    AVFormatContext* ctx = input_.get();

    // The packet's new configuration went out in the previous call. It was already counted and
    // passed the mask then, so only its type is worked out again.
    if (pending_) {
        pending_ = false;
        const bool key = packet_->flags & AV_PKT_FLAG_KEY;
        const uint32_t type = packet_->stream_index == video_index_
                                  ? (key ? kPacketVideoKey : kPacketVideo)
                                  : (key ? kPacketAudioKey : kPacketAudio);
        auto out = MakeFilePacket(*packet_, type);
        av_packet_unref(packet_.get());
        return out;
    }

    // The state advances before each return, so the next call continues with the following step.
    // With only video in the mask, the first call returns the video configuration and the second
    // finds nothing due for audio and goes on to the file.
    while (info_state_ < 2) {
        if (info_state_ == 0) {
            info_state_ = 1;
            if (video_index_ >= 0 && (stream_mask_ & (kMaskVideo | kMaskInfo))) {
                const AVCodecParameters* par = ctx->streams[video_index_]->codecpar;
                return MakeInfoPacket(true, par->extradata,
                                      par->extradata_size > 0 ? par->extradata_size : 0);
            }
        } else {
            info_state_ = 2;
            if (audio_index_ >= 0 && (stream_mask_ & (kMaskAudio | kMaskInfo))) {
                const AVCodecParameters* par = ctx->streams[audio_index_]->codecpar;
                return MakeInfoPacket(false, par->extradata,
                                      par->extradata_size > 0 ? par->extradata_size : 0);
            }
        }
    }

    for (;;) {
        // Packets skipped with continue are still held in packet_, so it is released before each
        // read.
        av_packet_unref(packet_.get());
        if (av_read_frame(ctx, packet_.get()) < 0) return nullptr;
        AVPacket* pkt = packet_.get();
        const bool key = pkt->flags & AV_PKT_FLAG_KEY;
        uint32_t type = 0;
        if (pkt->stream_index == video_index_) {
            // The first video packet after a video seek sets the lower bound for the test below.
            if (take_seek_start_) {
                seek_start_pts_ = pkt->pts;
                take_seek_start_ = false;
            }
            // After an HEVC random-access picture, pictures that are shown before it may follow
            // and refer to pictures ahead of the seek point, which were never decoded. If the seek
            // landed at pts 3000, a following packet at 2000 is dropped.
            if (video_.codecId == kVideoCodecHevc && seek_start_pts_ >= 0 &&
                pkt->pts != AV_NOPTS_VALUE && pkt->pts < seek_start_pts_) {
                CONTAINER_LOGD(detail::kDemuxerTag, "throw packet pts less than seek pts");
                continue;
            }
            type = key ? kPacketVideoKey : kPacketVideo;
            // Counted before the mask test, so the index follows the file even when video packets
            // are not handed out.
            ++video_packet_index_;
        } else if (pkt->stream_index == audio_index_) {
            const AVCodecParameters* par = ctx->streams[audio_index_]->codecpar;
            if (par->extradata_size > 0 && pkt->size == par->extradata_size &&
                std::memcmp(pkt->data, par->extradata, static_cast<size_t>(pkt->size)) == 0) {
                continue;  // a copy of the configuration, not audio
            }
            type = key ? kPacketAudioKey : kPacketAudio;
            ++audio_packet_index_;
        } else {
            continue;
        }
        if (!(type & stream_mask_)) continue;

        // A change of configuration in mid-stream goes out first as an information packet, and the
        // media packet waits in packet_ for the next call. packet_ must not be released here,
        // because sd points into it.
        if (pkt->side_data_elems > 0 && pkt->side_data[0].type == AV_PKT_DATA_NEW_EXTRADATA) {
            const AVPacketSideData& sd = pkt->side_data[0];
            std::string hex;
            const size_t shown = std::min<size_t>(sd.size, 600);
            for (size_t i = 0; i < shown; ++i) {
                // Two hex digits, a space and the terminating zero.
                char b[4];
                std::snprintf(b, sizeof(b), "%02x ", sd.data[i]);
                hex += b;
            }
            CONTAINER_LOGI(detail::kDemuxerTag, "occur side data. %s", hex.c_str());
            pending_ = true;
            return MakeInfoPacket(IsVideoPacketType(type), sd.data, sd.size);
        }
        auto out = MakeFilePacket(*pkt, type);
        av_packet_unref(pkt);
        return out;
    }
}

// Returns 1 when the position moved, 0 when reading on reaches the target without a jump, and -1
// on failure. A time beyond the stream's duration is cut to that duration.
int32_t FFmpegDemuxer::Seek(int64_t seek_ts, bool videoStream, bool skipHEVCGop) {
    CONTAINER_LOGI(detail::kDemuxerTag, "seek_ts %lldvideoStream %d, skipHEVCGop %d",
                   static_cast<long long>(seek_ts), videoStream ? 1 : 0, skipHEVCGop ? 1 : 0);
    if (seek_ts < 0) {
        CONTAINER_LOGE(detail::kDemuxerTag, "seek_ts %lldfailed to seek",
                       static_cast<long long>(seek_ts));
        return -1;
    }
    platform::MutexLock lock(mutex_);
    const int32_t index = videoStream ? video_index_ : audio_index_;
    if (!input_ || index < 0) {
        CONTAINER_LOGE(detail::kDemuxerTag, "stream index wrong. maybe not have %d streams ",
                       index);
        return -1;
    }
    AVFormatContext* ctx = input_.get();
    AVStream* st = ctx->streams[index];
    const int64_t duration = videoStream ? video_.duration : audio_.duration;
    const int64_t target_us = std::min(seek_ts, duration);
    int64_t target = detail::FromMicros(target_us, st->time_base);
    const int64_t last =
        detail::FromMicros(videoStream ? last_video_pts_ : last_audio_pts_, st->time_base);
    // Three places in FFmpeg's index: the entry at or after the last packet handed out, the last
    // key frame at or before the target, and the entry at or after the target. Each is -1 when
    // nothing fits.
    const int current = av_index_search_timestamp(st, last, AVSEEK_FLAG_ANY);
    const int key = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
    const int destination = av_index_search_timestamp(st, target, AVSEEK_FLAG_ANY);
    // With key frames at entries 0 and 50 and the reader at 10, a target at 30 is in the group
    // being read, so the seek is skipped. A target at 60 has its key frame at 50 and one at 5 lies
    // behind the reader, so both are carried out.
    if (videoStream && key <= current && destination > current) {
        CONTAINER_LOGD(detail::kDemuxerTag,
                       "ignore this seek, cur_index %d dst_index %d seek_ts %lld lastPts %lld",
                       current, destination, static_cast<long long>(seek_ts),
                       static_cast<long long>(last_video_pts_));
        return 0;
    }
    // Only done once the seek is certain; an ignored seek keeps the held packet and its place in
    // the stream.
    DropPending();
    int ret = av_seek_frame(ctx, index, target, AVSEEK_FLAG_BACKWARD);
    if (ret < 0) {
        CONTAINER_LOGE(detail::kDemuxerTag, "seek %lld failed,stream_index %d, ret %d",
                       static_cast<long long>(target), index, ret);
        return -1;
    }
    // HEVC decoding must start at an IDR picture: when the group of pictures found starts with
    // another random-access picture, start one group earlier.
    if (skipHEVCGop && videoStream && video_.codecId == kVideoCodecHevc &&
        (stream_mask_ & kMaskVideo)) {
        // packet_ is free to use as scratch here, since DropPending has just emptied it.
        AVPacket* pkt = packet_.get();
        for (;;) {
            av_packet_unref(pkt);
            if (av_read_frame(ctx, pkt) < 0) {
                CONTAINER_LOGD(detail::kDemuxerTag, "readEos");
                return -1;
            }
            if (pkt->stream_index == video_index_) break;
        }
        H2645NalParser parser;
        nal_parse(&parser, pkt->data, pkt->size, kNalCodecHevc,
                  VideoIsLengthPrefixed() ? kNalFormLengthPrefixed : kNalFormAnnexB, false);
        bool idr = false;
        for (const auto& u : parser.units)
            idr = idr || u.nal_unit_type == 19 || u.nal_unit_type == 20;
        // Two durations before the found picture lies in the preceding group, so the backward seek
        // below lands on that group's key frame. A dts of 9000 with a duration of 3000 gives 3000.
        if (!idr && pkt->dts != AV_NOPTS_VALUE) target = pkt->dts - 2 * pkt->duration;
        av_packet_unref(pkt);
        // Needed even when the picture is an IDR, because the check above has already consumed
        // packets from the file.
        ret = av_seek_frame(ctx, index, target, AVSEEK_FLAG_BACKWARD);
        if (ret < 0) {
            CONTAINER_LOGE(detail::kDemuxerTag, "seek %lld failed,stream_index %d",
                           static_cast<long long>(target), index);
            return -1;
        }
    }
    // The packet counter continues from the target's index entry, and ReadPacket is told to take a
    // new lower bound from the next video packet.
    if (videoStream) {
        video_packet_index_ = destination;
        take_seek_start_ = true;
    } else {
        audio_packet_index_ = destination;
    }
    return 1;
}

// Can be called repeatedly, and the destructor relies on it. The stream records, the mask and the
// bitstream format survive, which is why DemuxFileSource can reopen its inner demuxer without
// setting the mask again.
void FFmpegDemuxer::UnInit() {
    platform::MutexLock lock(mutex_);
    DropPending();
    input_.reset();  // closes the input before its custom I/O goes
    memory_io_.reset();
    memory_.reset();
    video_index_ = -1;
    audio_index_ = -1;
}

int32_t FFmpegDemuxer::GetVideoPacketIndex() {
    return video_packet_index_;
}
int32_t FFmpegDemuxer::GetAudioPacketIndex() {
    return audio_packet_index_;
}

// Returns copies of the records made while opening; nothing is read from the file.
DemuxStreamParam FFmpegDemuxer::GetStreamParam() {
    return DemuxStreamParam{video_, audio_};
}

int32_t FFmpegDemuxer::GetVideoStreamIndex() {
    return video_index_;
}
int32_t FFmpegDemuxer::GetAudioStreamIndex() {
    return audio_index_;
}

int32_t FFmpegDemuxer::GetStreamCount() {
    return input_ ? static_cast<int32_t>(input_->nb_streams) : 0;
}

int64_t FFmpegDemuxer::GetVideoDuration() {
    if (!input_ || video_index_ < 0) {
        CONTAINER_LOGE(detail::kDemuxerTag, "without init demuxer");
        return -1;
    }
    return video_.duration;
}

int64_t FFmpegDemuxer::GetAudioDuration() {
    if (!input_ || audio_index_ < 0) {
        CONTAINER_LOGE(detail::kDemuxerTag, "without init demuxer");
        return -1;
    }
    return audio_.duration;
}

// Finds the key frame from which decoding has to start in order to show pts. A binary search gives
// the last index entry at or before pts, min_gap may push it further back, and the final walk goes
// to a key frame. Returns -1 when there is no video index.
int64_t FFmpegDemuxer::GetPrevKeyFramePts(int64_t pts, int64_t min_gap) {
    platform::MutexLock lock(mutex_);
    const int n = (input_ && video_index_ >= 0)
                      ? avformat_index_get_entries_count(input_->streams[video_index_])
                      : 0;
    if (n <= 0) {
        CONTAINER_LOGE(detail::kDemuxerTag, "without init demuxer");
        return -1;
    }
    AVStream* st = input_->streams[video_index_];
    auto ts = [st](int i) { return avformat_index_get_entry(st, i)->timestamp; };
    const int64_t p = detail::FromMicros(pts, st->time_base);
    const int64_t gap = detail::FromMicros(min_gap, st->time_base);
    int lo = 0;
    int hi = n;
    int answer = -1;
    // The answer lies in lo up to but not including hi, and hi = n is never read. For entries at
    // 0, 40, 80 and 120 and p = 100, mid 2 moves lo to 2, mid 3 moves hi to 3, and entry 2 at 80
    // is the answer.
    while (lo < hi - 1) {
        const int mid = (lo + hi) / 2;
        if (ts(mid) == p) {
            answer = mid;
            break;
        }
        if (ts(mid) <= p) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (answer < 0) answer = lo;
    // Steps back at least one entry and then on until the distance to p is min_gap or more. In the
    // example above, a gap of 50 stops at the entry at 40, which is 60 away, and a gap of 70 goes
    // on to entry 0.
    if (gap >= 1 && answer > 0) {
        int j = answer - 1;
        while (j > 0 && p - ts(j) < gap) --j;
        answer = j;
    }
    while (answer > 0 && !detail::IsKeyEntry(avformat_index_get_entry(st, answer))) --answer;
    // The walk stops at entry 0 even if that is not marked as a key frame.
    return detail::ToMicros(ts(answer), st->time_base);
}

// Measures the longest run of index entries from one key frame to the next. Key frames at 0, 30
// and 50 among 90 entries give runs of 30, 20 and a final 40, so the result is 40. Without an
// index, the container's frame count stands in as the upper limit.
int32_t FFmpegDemuxer::GetMaxGopSize() {
    platform::MutexLock lock(mutex_);
    if (!input_ || video_index_ < 0) return 0;
    AVStream* st = input_->streams[video_index_];
    const int n = avformat_index_get_entries_count(st);
    if (n <= 0) return static_cast<int32_t>(st->nb_frames);
    int prev = 0;
    int largest = 0;
    for (int i = 0; i < n; ++i) {
        if (detail::IsKeyEntry(avformat_index_get_entry(st, i))) {
            largest = std::max(largest, i - prev);
            prev = i;
        }
    }
    // The last group has no key frame after it to close it, so it is measured up to the end of the
    // index.
    largest = std::max(largest, n - prev);
    return largest == 0 ? 0x7fffffff : largest;
}

// Describes only the two streams chosen while opening: another video stream gives -2, another
// audio stream -3, and bad arguments or a closed input -1. Streams of other kinds return 0 and
// leave out untouched, so callers have to look at isVideo and isAudio.
int32_t FFmpegDemuxer::GetStreamParamByIndex(int32_t index, StreamParamOfIndex* out) {
    platform::MutexLock lock(mutex_);
    if (!out || !input_ || index < 0 || index >= static_cast<int32_t>(input_->nb_streams))
        return -1;
    AVStream* st = input_->streams[index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (index != video_index_) return -2;
        out->isVideo = true;
        FillVideoParam(st, &out->video);
        // FillVideoParam leaves startTime alone, so it is copied from the record made while
        // opening.
        out->video.startTime = video_.startTime;
        return 0;
    }
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (index != audio_index_) return -3;
        out->isAudio = true;
        FillAudioParam(st, &out->audio);
        return 0;
    }
    return 0;
}

// Builds a decoder context from a stream's parameters, owned by the caller. If FFmpeg has no
// decoder for the codec, the context comes back filled but not opened; a decoder that fails to
// open gives null.
ffmpeg_ptr::CodecContextPtr FFmpegDemuxer::OpenDecoderContext(int32_t stream_index) const {
    if (!input_ || stream_index < 0 || stream_index >= static_cast<int32_t>(input_->nb_streams)) {
        return nullptr;
    }
    const AVCodecParameters* par = input_->streams[stream_index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ffmpeg_ptr::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) return nullptr;
    if (codec && avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

}  // namespace zerivo::nerbo
