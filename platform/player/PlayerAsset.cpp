/*
 * Reduces libavformat's view of a media file to plain values that outlive the demuxer. Open fills
 * the asset stage by stage and closes the context on its way out; a failed stage returns the asset
 * as filled so far, so callers get a non-null pointer and have to look at isReadable and the
 * tracks. The container's duration is read before the tracks because both fall back on it.
 * Uncompressed sound is described by DescribeDecodedAudio, while compressed sound keeps just an
 * id, rate, channel count and frame size.
 */
#include "platform/player/PlayerAsset.h"

#include <cstring>

#include "platform/SystemLog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
}

namespace platform {
namespace player_asset_detail {

struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};

int FirstStream(const AVFormatContext* ctx, AVMediaType type) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* stream = ctx->streams[i];
        if (stream->codecpar->codec_type != type) continue;
        // Cover art is stored as a video stream; without this skip a song with a cover would count
        // as having a video track.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        return int(i);
    }
    return -1;
}

double Seconds(int64_t value, AVRational base) {
    // An unset time becomes 0; otherwise 25600 ticks of 1/12800 s give 2.0.
    return value == AV_NOPTS_VALUE ? 0.0 : double(value) * av_q2d(base);
}

PlayerTransform TransformOf(const AVStream* stream) {
    PlayerTransform t;
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Without a full nine-entry matrix the default identity stands.
    if (!data || size < 9 * sizeof(int32_t)) return t;
    int32_t m[9];
    std::memcpy(m, data, sizeof(m));
    // These entries are 16.16 fixed point, so 65536 becomes 1.0. A quarter turn gives a = d = 0,
    // with b and c at 1 and -1 in either order.
    t.a = m[0] / 65536.0;
    t.b = m[1] / 65536.0;
    t.c = m[3] / 65536.0;
    t.d = m[4] / 65536.0;
    return t;
}

}  // namespace player_asset_detail

bool DescribeDecodedAudio(int sampleFormat, uint32_t channels, double sampleRate,
                          AudioStreamDescription* out) {
    const auto format = AVSampleFormat(sampleFormat);
    const int bytes = av_get_bytes_per_sample(format);
    // Written as a negated comparison so that a NaN rate is refused too. On failure *out stays
    // untouched.
    if (bytes <= 0 || channels == 0 || !(sampleRate > 0)) return false;
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    AudioStreamDescription d;
    d.sampleRate = sampleRate;
    d.formatId = kAudioFormatLinearPcm;
    d.formatFlags = kAudioFormatFlagIsPacked;
    if (packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL) {
        d.formatFlags |= kAudioFormatFlagIsFloat;
    } else if (packed != AV_SAMPLE_FMT_U8) {
        d.formatFlags |= kAudioFormatFlagIsSignedInteger;
    }
    if (planar) d.formatFlags |= kAudioFormatFlagIsNonInterleaved;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = uint32_t(bytes) * 8;
    // A planar buffer holds one channel, so stereo 32-bit float takes 4 bytes a frame there and 8
    // when interleaved.
    d.bytesPerFrame = planar ? uint32_t(bytes) : uint32_t(bytes) * channels;
    d.bytesPerPacket = d.bytesPerFrame;
    d.framesPerPacket = 1;
    *out = d;
    return true;
}

std::shared_ptr<const PlayerAsset> PlayerAsset::Open(const std::string& path) {
    using namespace player_asset_detail;
    auto asset = std::shared_ptr<PlayerAsset>(new PlayerAsset());
    asset->path_ = path;
    AVFormatContext* raw = nullptr;
    // A failed avformat_open_input leaves the context null, so there is nothing to close on this
    // return.
    if (path.empty() || avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        PLATFORM_LOG(kError, "player", "cannot open media file %s", path.c_str());
        return asset;
    }
    std::unique_ptr<AVFormatContext, InputCloser> ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) {
        PLATFORM_LOG(kError, "player", "cannot read the streams of %s", path.c_str());
        return asset;
    }
    asset->readable_ = true;
    // Counted in microseconds (AV_TIME_BASE); an unknown duration is negative and leaves 0.
    if (ctx->duration > 0) asset->duration_ = double(ctx->duration) / AV_TIME_BASE;
    const int v = FirstStream(ctx.get(), AVMEDIA_TYPE_VIDEO);
    if (v >= 0) {
        const AVStream* s = ctx->streams[v];
        PlayerVideoTrack track;
        track.naturalWidth = uint32_t(std::max(0, s->codecpar->width));
        track.naturalHeight = uint32_t(std::max(0, s->codecpar->height));
        track.transform = TransformOf(s);
        track.start = Seconds(s->start_time, s->time_base);
        track.duration = s->duration > 0 ? Seconds(s->duration, s->time_base) : asset->duration_;
        asset->video_ = track;
    }
    const int a = FirstStream(ctx.get(), AVMEDIA_TYPE_AUDIO);
    if (a >= 0) {
        const AVStream* s = ctx->streams[a];
        PlayerAudioTrack track;
        const uint32_t channels = uint32_t(std::max(0, s->codecpar->ch_layout.nb_channels));
        const double rate = s->codecpar->sample_rate;
        const bool pcm = s->codecpar->codec_id >= AV_CODEC_ID_FIRST_AUDIO &&
                         s->codecpar->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
        // PCM codec ids run from the first audio id up to the first ADPCM one. Other codecs have
        // no sample layout in the file.
        if (!pcm ||
            !DescribeDecodedAudio(s->codecpar->format, channels, rate, &track.description)) {
            track.description = AudioStreamDescription{};
            track.description.sampleRate = rate;
            // A stream without a codec tag gets 1, so the format id is not 0.
            track.description.formatId =
                uint32_t(s->codecpar->codec_tag ? s->codecpar->codec_tag : 1);
            track.description.channelsPerFrame = channels;
            track.description.framesPerPacket = uint32_t(std::max(0, s->codecpar->frame_size));
        }
        track.duration = s->duration > 0 ? Seconds(s->duration, s->time_base) : asset->duration_;
        asset->audio_ = track;
    }
    return asset;
}

}  // namespace platform
