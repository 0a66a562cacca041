/*
 * Opens a media file through the inherited demuxer and flattens what it finds into a table of
 * texts that later queries read. Start has to run first; it draws on the format context, the
 * demuxer's stream parameters and a decoder context for each chosen stream. The two estimates turn
 * the stored width, height and group length back into integers, while CheckBFrame reads packets
 * and so needs the input open.
 */
#include "engine/media/container/MediaInfoParser.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace zerivo::nerbo {

namespace detail {
namespace {

std::string Text(int64_t v) {
    return std::to_string(v);
}

// FFmpeg's name lookups return null for a value they have no name for, and a std::string must not
// be built from null.
std::string NameOr(const char* name) {
    return name ? name : "unknow";
}

}  // namespace
}  // namespace detail

MediaInfoParser::MediaInfoParser() {
    SetCountAudio(true);
}

MediaInfoParser::~MediaInfoParser() = default;

// The first value stored under a key stays, because emplace leaves an existing entry alone. The
// sample format key differs: Start stores the file's name there first, and the audio branch has to
// replace it.
void MediaInfoParser::Put(int32_t key, const std::string& value) {
    if (key == kInfoSampleFormat) {
        info_[key] = value;
    } else {
        info_.emplace(key, value);
    }
}

int32_t MediaInfoParser::Start(const std::string& path) {
    const int32_t ret = Init(path);
    SetStreamMask(kMaskVideo | kMaskAudio);
    if (ret != 0) return ret;
    const AVFormatContext* ctx = format_context();
    const DemuxStreamParam params = GetStreamParam();

    Put(kInfoSampleFormat, ctx->url ? ctx->url : path);
    Put(kInfoFormatName, detail::NameOr(ctx->iformat ? ctx->iformat->name : nullptr));
    // An unknown start (no stream could be timed) leaves the key out rather than exposing
    // libavformat's "no value" marker as a time.
    if (ctx->start_time != AV_NOPTS_VALUE) Put(kInfoStartTime, detail::Text(ctx->start_time));
    // Below 1 covers both zero and libavformat's negative marker for an unknown duration; the
    // video stream's duration stands in then.
    Put(kInfoDuration, detail::Text(ctx->duration < 1 ? params.video.duration : ctx->duration));
    Put(kInfoBitRate, detail::Text(ctx->bit_rate));

    const int32_t video = GetVideoStreamIndex();
    if (video >= 0) {
        const AVCodecParameters* par = ctx->streams[video]->codecpar;
        // May be null, so each use below has a fallback: 0 for the coded size and B-frame count,
        // the codec parameters for the pixel format.
        const auto dec = OpenDecoderContext(video);
        Put(kInfoVideoIndex, detail::Text(video));
        Put(kInfoVideoStartTime, detail::Text(params.video.startTime));
        Put(kInfoVideoDuration, detail::Text(params.video.duration));
        Put(kInfoVideoFrameCount, detail::Text(params.video.frameCount));
        Put(kInfoVideoCodec, detail::NameOr(params.video.codecName));
        Put(kInfoVideoBitRate, detail::Text(par->bit_rate));
        Put(kInfoWidth, detail::Text(params.video.width));
        Put(kInfoHeight, detail::Text(params.video.height));
        Put(kInfoCodedWidth, detail::Text(dec ? dec->coded_width : 0));
        Put(kInfoCodedHeight, detail::Text(dec ? dec->coded_height : 0));
        Put(kInfoPixelFormat, detail::NameOr(av_get_pix_fmt_name(
                                  dec ? dec->pix_fmt : static_cast<AVPixelFormat>(par->format))));
        Put(kInfoGopSize, detail::Text(GetMaxGopSize()));
        Put(kInfoMaxBFrames, detail::Text(dec ? dec->max_b_frames : 0));
        char fps[64];
        std::snprintf(fps, sizeof(fps), "%f", static_cast<double>(params.video.fps));
        Put(kInfoFps, fps);
        Put(kInfoRotation, detail::Text(params.video.rotation));
    }
    const int32_t audio = GetAudioStreamIndex();
    if (audio >= 0) {
        const AVCodecParameters* par = ctx->streams[audio]->codecpar;
        const auto dec = OpenDecoderContext(audio);
        Put(kInfoAudioIndex, detail::Text(audio));
        Put(kInfoAudioStartTime, detail::Text(params.audio.startTime));
        Put(kInfoAudioDuration, detail::Text(params.audio.duration));
        Put(kInfoAudioFrameCount, detail::Text(params.audio.frameCount));
        Put(kInfoAudioCodec, detail::NameOr(params.audio.codecName));
        Put(kInfoAudioBitRate, detail::Text(par->bit_rate));
        Put(kInfoChannels, detail::Text(par->ch_layout.nb_channels));
        Put(kInfoSampleRate, detail::Text(par->sample_rate));
        Put(kInfoSampleFormatName,
            detail::NameOr(av_get_sample_fmt_name(dec ? dec->sample_fmt
                                                      : static_cast<AVSampleFormat>(par->format))));
        Put(kInfoSampleFormat, detail::Text(params.audio.sampleFormat));
        Put(kInfoFrameSize, detail::Text(par->frame_size));
    }
    return 0;
}

const char* MediaInfoParser::GetValue(int32_t key) const {
    const auto it = info_.find(key);
    return it == info_.end() ? nullptr : it->second.c_str();
}

void MediaInfoParser::Release() {
    UnInit();
}

// Compares presentation times in reading order: 0, 120000, 40000 gives true at the third packet.
// The seek to 0 happens even for a negative limit, and the read position is not restored
// afterwards.
bool MediaInfoParser::CheckBFrame(int64_t limit_us) {
    Seek(0, true, false);
    if (limit_us < 0) return false;
    int64_t last = -1;
    int32_t keys = 0;
    while (auto p = ReadPacket()) {
        if (p->flags & 1) {
            // Tested before key frames are counted, so a second key frame that itself steps back
            // still gives true.
            if (last != -1 && last > p->pts) return true;
            if (p->flags == zerivo::nerbo::kPacketVideoKey && ++keys == 2) return false;
            last = p->pts;
        }
        if (last >= limit_us) return false;
    }
    return false;
}

// 1920 x 1080 with a group of 30 gives 2073600 * 55 * 3 / 2 = 171072000 bytes. 3840 x 2160 with
// 250 comes to 3421440000 and is held at INT32_MAX.
int32_t MediaInfoParser::EstimatedCacheSize(int64_t width, int64_t height, int64_t gop) {
    const __int128 bytes = static_cast<__int128>(width) * height * (gop + 25) * 3 / 2;
    if (bytes > INT32_MAX) return INT32_MAX;
    if (bytes < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(bytes);
}

// Leaves out the division by 2 and doubles the bound instead: 461373440 is twice 220 MiB, so
// exactly 220 MiB still passes. At 1920 x 1080, 74 frames give 460339200 and pass; 75 give
// 466560000 and fail.
bool MediaInfoParser::InvertAvailable(int64_t width, int64_t height, int64_t gop) {
    return static_cast<__int128>(width) * height * gop * 3 < 461373442;
}

int32_t MediaInfoParser::GetMaxEstimatedCacheSize() {
    const char* w = GetValue(kInfoWidth);
    const char* h = GetValue(kInfoHeight);
    const char* g = GetValue(kInfoGopSize);
    if (!w || !h || !g) return 0;
    return EstimatedCacheSize(std::atoi(w), std::atoi(h), std::atoi(g));
}

bool MediaInfoParser::CheckInvertAvailable() {
    const char* w = GetValue(kInfoWidth);
    const char* h = GetValue(kInfoHeight);
    const char* g = GetValue(kInfoGopSize);
    if (!w || !h || !g) return true;
    return InvertAvailable(std::atoi(w), std::atoi(h), std::atoi(g));
}

}  // namespace zerivo::nerbo
