#pragma once
// Owning handles for FFmpeg objects: each releases its object with the matching FFmpeg call when
// it goes out of scope. Not thread-safe; an object is used by one owner at a time.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace zerivo::nerbo::ffmpeg_ptr {

struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
// An input opened by avformat_open_input.
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
    void operator()(AVFormatContext* ctx) const {
        if (ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
// An output context from avformat_alloc_output_context2, with its file when one was opened.
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
inline PacketPtr MakePacket() {
    return PacketPtr(av_packet_alloc());
}

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

// A custom I/O context and its buffer (both allocated with av_malloc).
struct IoContextFree {
    void operator()(AVIOContext* io) const {
        if (!io) return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;

// A dictionary that frees itself; pass &dict.get() where FFmpeg fills one.
class Dict {
  public:
    Dict() = default;
    ~Dict() { av_dict_free(&dict_); }
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;
    AVDictionary** address() { return &dict_; }
    AVDictionary* get() const { return dict_; }

  private:
    AVDictionary* dict_ = nullptr;
};

inline std::string ErrorText(int code) {
    char buf[64] = {};
    av_strerror(code, buf, sizeof(buf));
    return buf;
}

}  // namespace zerivo::nerbo::ffmpeg_ptr
