#include "engine/media/container/MediaAsset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/base/FileUtils.h"
#include "engine/media/container/ContainerLog.h"
#include "engine/media/container/FFmpegPtr.h"

extern "C" {
#include <libavutil/display.h>
}

namespace zerivo::nerbo {
namespace {

constexpr const char* kTag = "MediaAsset";
// Packets the key-frame estimate looks at, at most.
constexpr int64_t kKeyframeSampleLimit = 600;
constexpr int kMemoryIoBufferSize = 64 * 1024;
// How logs name bytes in memory.
constexpr const char* kMemoryName = "(memory)";

// Bytes in memory read through a custom I/O context; one reader per open, so that opens on
// several threads never share a position.
struct MemoryReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    static int Read(void* opaque, uint8_t* buf, int buf_size) {
        auto* m = static_cast<MemoryReader*>(opaque);
        if (m->pos >= m->size || buf_size <= 0) return AVERROR_EOF;
        const size_t n = std::min(static_cast<size_t>(buf_size), m->size - m->pos);
        std::memcpy(buf, m->data + m->pos, n);
        m->pos += n;
        return static_cast<int>(n);
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* m = static_cast<MemoryReader*>(opaque);
        const auto size = static_cast<int64_t>(m->size);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return size;
        int64_t base = 0;
        if (whence == SEEK_CUR)
            base = static_cast<int64_t>(m->pos);
        else if (whence == SEEK_END)
            base = size;
        else if (whence != SEEK_SET)
            return AVERROR(EINVAL);
        // Bounds checked before the sum, which a hostile offset could overflow.
        if (offset < -base || offset > size - base) return AVERROR(EINVAL);
        m->pos = static_cast<size_t>(base + offset);
        return base + offset;
    }
};

// An input opened for probing or reading, with its memory reader when it reads bytes. The
// members close in reverse order: the format context before the I/O context it reads through.
class AssetInput {
  public:
    // FFmpeg's code: 0 or negative. Nested opens (playlists, references) are refused for bytes in
    // memory and limited to local files for a path.
    int open(const std::string& path, const std::vector<uint8_t>* bytes) {
        AVFormatContext* ctx = avformat_alloc_context();
        if (!ctx) return AVERROR(ENOMEM);
        ffmpeg_ptr::Dict options;
        if (bytes) {
            reader_ = std::make_unique<MemoryReader>();
            reader_->data = bytes->data();
            reader_->size = bytes->size();
            auto* buffer = static_cast<uint8_t*>(av_malloc(kMemoryIoBufferSize));
            if (buffer) {
                io_.reset(avio_alloc_context(buffer, kMemoryIoBufferSize, 0, reader_.get(),
                                             &MemoryReader::Read, nullptr, &MemoryReader::Seek));
            }
            if (!io_) {
                av_free(buffer);
                avformat_free_context(ctx);
                return AVERROR(ENOMEM);
            }
            ctx->pb = io_.get();
            ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
            av_dict_set(options.address(), "protocol_whitelist", "", 0);
        } else {
            av_dict_set(options.address(), "protocol_whitelist", "file", 0);
        }
        // On failure FFmpeg frees the context (and leaves a custom I/O context to us).
        const int opened =
            avformat_open_input(&ctx, bytes ? "" : path.c_str(), nullptr, options.address());
        if (opened < 0) return opened;
        input_.reset(ctx);
        return avformat_find_stream_info(ctx, nullptr);
    }

    AVFormatContext* get() const { return input_.get(); }

  private:
    std::unique_ptr<MemoryReader> reader_;
    ffmpeg_ptr::IoContextPtr io_;
    ffmpeg_ptr::InputPtr input_;
};

// What the packets of one stream hold, from the start of the file.
struct PacketScan {
    int64_t counted = 0;  // non-empty packets
    int64_t keys = 0;
    int64_t bytes = 0;
    bool timed = false;  // first and last are set
    double first = 0;    // earliest start, seconds
    double last = 0;     // latest end (start + duration), seconds
};

// Reads the packets of stream `index` until the end of the input or `limit` counted packets.
PacketScan ScanPackets(const std::string& path, const std::vector<uint8_t>* bytes, int32_t index,
                       AVMediaType type, int64_t limit) {
    PacketScan scan;
    AssetInput input;
    const int opened = input.open(path, bytes);
    AVFormatContext* ctx = input.get();
    // The same input as at the probe, unless the file changed since.
    if (opened < 0 || !ctx || index < 0 || static_cast<unsigned>(index) >= ctx->nb_streams ||
        ctx->streams[index]->codecpar->codec_type != type) {
        CONTAINER_LOGW(kTag, "cannot read the packets of stream %d of \"%s\": %d", index,
                       bytes ? kMemoryName : path.c_str(), opened);
        return scan;
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (static_cast<int32_t>(i) != index) ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVRational tb = ctx->streams[index]->time_base;
    const double unit = tb.num > 0 && tb.den > 0 ? av_q2d(tb) : 0.0;
    ffmpeg_ptr::PacketPtr packet = ffmpeg_ptr::MakePacket();
    if (!packet) return scan;
    while (scan.counted < limit && av_read_frame(ctx, packet.get()) >= 0) {
        if (packet->stream_index == index && packet->size > 0) {
            ++scan.counted;
            scan.bytes += packet->size;
            if (packet->flags & AV_PKT_FLAG_KEY) ++scan.keys;
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (at != AV_NOPTS_VALUE && unit > 0) {
                // In double: hostile timestamps would overflow a 64-bit sum.
                const double start = static_cast<double>(at) * unit;
                const double end = (static_cast<double>(at) +
                                    static_cast<double>(std::max<int64_t>(packet->duration, 0))) *
                                   unit;
                scan.first = scan.timed ? std::min(scan.first, start) : start;
                scan.last = scan.timed ? std::max(scan.last, end) : end;
                scan.timed = true;
            }
        }
        av_packet_unref(packet.get());
    }
    return scan;
}

// A 2x2 part of the display matrix (16.16 fixed point) whose b and c are +-1 and of opposite sign.
bool IsQuarterTurn(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return false;
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof(matrix));
    const double b = matrix[1] / 65536.0;
    const double c = matrix[3] / 65536.0;
    return (b == 1.0 && c == -1.0) || (b == -1.0 && c == 1.0);
}

int32_t EvenDown(int32_t side) {
    return side > 0 ? side & ~1 : 0;
}

double RateOf(AVRational rate) {
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
}

// The first stream of the type; video skips attached pictures (cover art).
int32_t FirstStream(const AVFormatContext* ctx, AVMediaType type) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* stream = ctx->streams[i];
        if (stream->codecpar->codec_type != type) continue;
        if (type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace

MediaAsset::MediaAsset(const std::string& path) : path_(path) {
    if (avbase::util::ExistsAndIsNotRegular(path)) {
        CONTAINER_LOGW(kTag, "\"%s\" is no regular file", path.c_str());
        return;
    }
    probe(path);
}

MediaAsset MediaAsset::FromBuffer(const uint8_t* data, size_t size) {
    MediaAsset asset;
    asset.bytes_ = std::make_shared<const std::vector<uint8_t>>(
        data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>());
    asset.probe(kMemoryName);
    return asset;
}

void MediaAsset::probe(const std::string& name) {
    AssetInput input;
    const int opened = input.open(path_, bytes_.get());
    if (opened < 0) {
        CONTAINER_LOGW(kTag, "cannot open \"%s\": %d (%s)", name.c_str(), opened,
                       ffmpeg_ptr::ErrorText(opened).c_str());
        return;
    }
    const AVFormatContext* ctx = input.get();
    readable_ = true;
    if (ctx->duration > 0) duration_ = static_cast<double>(ctx->duration) / AV_TIME_BASE;

    const auto fill = [ctx](int32_t index, Track* track) {
        track->index = index;
        if (index < 0) return;
        const AVStream* stream = ctx->streams[index];
        const double unit = RateOf(stream->time_base);
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || unit <= 0) return;
        const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        track->statedEnd =
            (static_cast<double>(start) + static_cast<double>(stream->duration)) * unit;
        track->endStated = std::isfinite(track->statedEnd);
    };
    fill(FirstStream(ctx, AVMEDIA_TYPE_VIDEO), &video_);
    fill(FirstStream(ctx, AVMEDIA_TYPE_AUDIO), &audio_);
    if (video_.index < 0) return;

    const AVStream* stream = ctx->streams[video_.index];
    int32_t width = stream->codecpar->width;
    int32_t height = stream->codecpar->height;
    if (IsQuarterTurn(stream)) std::swap(width, height);
    size_.width = EvenDown(width);
    size_.height = EvenDown(height);
    frameRate_ = RateOf(stream->avg_frame_rate);
    if (frameRate_ <= 0) frameRate_ = RateOf(stream->r_frame_rate);
    if (stream->codecpar->bit_rate > 0)
        statedBitrate_ = static_cast<double>(stream->codecpar->bit_rate);
}

MediaAssetRect MediaAsset::zanfoCleanApertureRect() const {
    return {0, 0, size_.width, size_.height};
}

double MediaAsset::zanfoBitrate() const {
    if (video_.index < 0) return 0.0;
    if (statedBitrate_ > 0) return statedBitrate_;
    const PacketScan scan = ScanPackets(path_, bytes_.get(), video_.index, AVMEDIA_TYPE_VIDEO,
                                        std::numeric_limits<int64_t>::max());
    const double span = scan.last - scan.first;
    if (!scan.timed || !(span > 0)) return 0.0;
    const double rate = static_cast<double>(scan.bytes) * 8.0 / span;
    return std::isfinite(rate) ? rate : 0.0;
}

double MediaAsset::trackEnd(const Track& track, bool video) const {
    if (track.index < 0) return 0.0;
    if (track.endStated) return track.statedEnd;
    const PacketScan scan = ScanPackets(path_, bytes_.get(), track.index,
                                        video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO,
                                        std::numeric_limits<int64_t>::max());
    return scan.timed && std::isfinite(scan.last) ? scan.last : 0.0;
}

double MediaAsset::zanfoVideoDuration() const {
    return trackEnd(video_, true);
}

double MediaAsset::zanfoAudioDuration() const {
    return trackEnd(audio_, false);
}

double MediaAsset::zanfoEstimatedKeyframeInterval() const {
    if (video_.index < 0) return 0.0;
    const PacketScan scan =
        ScanPackets(path_, bytes_.get(), video_.index, AVMEDIA_TYPE_VIDEO, kKeyframeSampleLimit);
    if (scan.counted == 0 || scan.keys == 0) return 0.0;
    return static_cast<double>(static_cast<float>(scan.counted) / static_cast<float>(scan.keys));
}

}  // namespace zerivo::nerbo
