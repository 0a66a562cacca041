#include "engine/media/container/MediaAsset.h"

#include <utility>

#include "engine/media/container/ContainerLog.h"
#include "engine/media/container/FFmpegPtr.h"

extern "C" {
#include <libavutil/display.h>
}

namespace zerivo::nerbo {
namespace {

constexpr const char* kTag = "MediaAsset";

// A 2x2 part of the display matrix (16.16 fixed point) whose b and c are +-1 and of opposite sign.
bool IsQuarterTurn(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) return false;
    const auto* matrix = reinterpret_cast<const int32_t*>(data);
    const double b = matrix[1] / 65536.0;
    const double c = matrix[3] / 65536.0;
    return (b == 1.0 && c == -1.0) || (b == -1.0 && c == 1.0);
}

int32_t EvenDown(int32_t side) {
    return side > 0 ? side & ~1 : 0;
}

}  // namespace

MediaAsset::MediaAsset(const std::string& path) {
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (opened < 0) {
        CONTAINER_LOGW(kTag, "cannot open \"%s\": %d", path.c_str(), opened);
        return;
    }
    ffmpeg_ptr::InputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        CONTAINER_LOGW(kTag, "no stream information in \"%s\"", path.c_str());
        return;
    }
    readable_ = true;
    if (input->duration > 0) duration_ = static_cast<double>(input->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        int32_t width = stream->codecpar->width;
        int32_t height = stream->codecpar->height;
        if (IsQuarterTurn(stream)) std::swap(width, height);
        size_.width = EvenDown(width);
        size_.height = EvenDown(height);
        break;
    }
}

}  // namespace zerivo::nerbo
