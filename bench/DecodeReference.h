#pragma once
// The outside reference of the decoding benches, in this process: a file's first video stream
// decoded by libavcodec with `threads` threads (the ffmpeg tool's `-threads N -i FILE`) and every
// picture converted by libswscale into `format` (its `-pix_fmt`), then dropped (`-f null`). From
// opening the file to closing it, without the tool's start-up.
// Thread contract: a plain function; the decoder's own threads end before it returns.

#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "engine/media/container/FFmpegPtr.h"

namespace benchsupport {

namespace decodereference {
struct ScaleDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
}  // namespace decodereference

// The pictures decoded and converted; -1 when the file cannot be decoded (said on stderr).
inline int DecodeVideoFile(const std::string& path, int threads, AVPixelFormat format) {
    using namespace decodereference;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        std::fprintf(stderr, "decode reference: cannot open %s\n", path.c_str());
        return -1;
    }
    zerivo::nerbo::ffmpeg_ptr::InputPtr input(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return -1;
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return -1;
    zerivo::nerbo::ffmpeg_ptr::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), raw->streams[stream]->codecpar) < 0)
        return -1;
    codec->thread_count = threads;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return -1;
    zerivo::nerbo::ffmpeg_ptr::PacketPtr packet(av_packet_alloc());
    zerivo::nerbo::ffmpeg_ptr::FramePtr picture(av_frame_alloc());
    zerivo::nerbo::ffmpeg_ptr::FramePtr converted(av_frame_alloc());
    std::unique_ptr<SwsContext, ScaleDeleter> scale;
    int frames = 0;
    const auto receive = [&]() -> bool {
        while (avcodec_receive_frame(codec.get(), picture.get()) == 0) {
            if (!scale) {
                scale.reset(sws_getContext(picture->width, picture->height,
                                           static_cast<AVPixelFormat>(picture->format),
                                           picture->width, picture->height, format, SWS_BICUBIC,
                                           nullptr, nullptr, nullptr));
                converted->format = format;
                converted->width = picture->width;
                converted->height = picture->height;
                if (!scale || av_frame_get_buffer(converted.get(), 0) < 0) return false;
            }
            sws_scale(scale.get(), picture->data, picture->linesize, 0, picture->height,
                      converted->data, converted->linesize);
            av_frame_unref(picture.get());
            ++frames;
        }
        return true;
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        if (!receive()) return -1;
    }
    avcodec_send_packet(codec.get(), nullptr);
    return receive() ? frames : -1;
}

}  // namespace benchsupport
