#pragma once
// FFmpegVideoDecoder: the software VideoDecoder over libavcodec for H.264, MPEG-4 part 2, PNG,
// HEVC, GIF, H.263 and Motion JPEG. The codec is opened from the stream's information packet
// (its bytes become the extradata; every information packet re-opens the codec) or, when a frame
// packet comes first, without extradata. Each Decode sends one packet and hands every frame that
// comes out to the output stage as a memory VideoFrame in one of the engine's pixel formats.
// The codec decodes into blocks of the output stage's pool (planes one after another, so that a
// plane may be larger than stride times rows) and the frame is handed on over that block, no
// copy; the block returns to the pool when both the codec and the frame's holders let go.
// Pictures of the codec's own allocator (palettes, formats the pool does not serve) are copied
// into a pool block.
// After a failed frame packet, or a clearCache, non-key packets are dropped until a key packet.
// Thread contract: every operation, frame delivery included, runs on the owner's thread (the
// codec's threads only take pool blocks).
// Ownership: the codec context, packet and frame are owned here and freed by Uninit or the
// destructor; frames handed on keep their pictures alive after the decoder has gone.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/media/decode/video/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace zerivo::nerbo {

namespace video_detail {
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
}  // namespace video_detail

class FFmpegVideoDecoder : public VideoDecoder {
  public:
    FFmpegVideoDecoder();
    ~FFmpegVideoDecoder() override;

    uint32_t GetDecoderType() const override { return kVideoDecoderTypeFFmpeg; }
    // 0, kVdecErrorNoCodec or kVdecErrorNoContext. The codec is not opened yet.
    int32_t Init(const VideoDecodeConfig& config) override;
    // 0, kVdecWarnInvalidData for data the codec refuses, or an error (each reported once). An
    // empty frame packet is skipped (0).
    int32_t Decode(const VideoPacket* packet) override;
    // Delivers every frame still inside the codec, in order, draining to the codec's end:
    // pictures that fail to decode are skipped, not the ones after them. Without keepBuffers
    // the time records are dropped too. 0, or kVdecErrorFlush when delivering a frame fails.
    // The codec's reference pictures are always dropped, so the next packet should be a key
    // packet.
    int32_t flushCache(bool keepBuffers) override;
    void clearCache() override;
    void Uninit() override;

    // Opens the codec, re-initialising it first when it is open; the packet's payload, when
    // given and not empty, becomes the extradata. 0 or kVdecErrorOpen.
    int32_t decoderOpen(const VideoPacket* packet);

    static std::string HexDump(const uint8_t* bytes, int32_t count);
    // Engine pixel-format id of a libavcodec pixel format; -1 when the engine has none.
    static int32_t EngineFormatOf(int32_t pixelFormat);

    bool opened() const { return mOpened; }

  private:
    // Sends the packet (null: end of stream) and delivers every frame that comes out, going on
    // past frames that fail; the first failure is the answer.
    int32_t decodeFrame(AVPacket* packet);
    int32_t sendVideoFrame(AVFrame* frame);

    std::unique_ptr<AVCodecContext, video_detail::CodecContextFree> mCodecContext;
    std::unique_ptr<AVPacket, video_detail::PacketFree> mPacket;
    std::unique_ptr<AVFrame, video_detail::FrameFree> mFrame;
    bool mOpened = false;
    bool mThrowPacket = false;
    bool mDraining = false;  // the end of stream was sent; the codec needs a flush to go on
};

}  // namespace zerivo::nerbo
