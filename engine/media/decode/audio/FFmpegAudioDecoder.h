#pragma once
// FFmpegAudioDecoder: the AudioDecoder every audio stream of the engine is decoded with. Maps the
// engine's audio codec id to an FFmpeg decoder, opens it with the codec configuration of the
// stream's information packet (or without one, at the first audio packet), decodes one
// AudioPacket per Decode call and hands each decoded frame, packed into one contiguous
// AudioFrame stamped with its packet's time record (in a recycled buffer), to the output stage.
// Thread contract and ownership: as AudioDecoder; the FFmpeg context, packet and frame belong to
// the decoder and are freed by UnInit or the destructor.

#include <cstdint>
#include <memory>

#include "engine/media/container/FFmpegPtr.h"
#include "engine/media/decode/audio/AudioDecoder.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace zerivo::nerbo {

namespace detail {
struct AVFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
}  // namespace detail

class FFmpegAudioDecoder : public AudioDecoder {
  public:
    FFmpegAudioDecoder();
    ~FFmpegAudioDecoder() override;

    // 0; kAudioDecInitTwice, kAudioDecCodecNotFound, kAudioDecAllocFailed, or
    // kAudioDecTooManyChannels for a stream of more than 8 channels. Does not open the codec.
    int32_t Init(const AudioDecoderPluginInitReq& config) override;
    // 0; kAudioDecBadPacket, kAudioDecOpenFailed, -1 (a packet of another type),
    // kAudioDecInvalidData (a warning) or kAudioDecDecodeFailed. An information packet opens the
    // codec and decodes nothing. A packet with the discard flag is decoded without a frame; the
    // packet's skipped and discarded samples (encoder delay and padding) are trimmed from its
    // output, and its frame then starts at the first sample kept.
    int32_t Decode(const AudioPacket& packet) override;
    // Drains every frame the codec still holds, and the converter's tail; drops the records.
    int32_t Flush() override;
    // Drops the codec's buffered state, the converter's and the time records.
    void Clear() override;
    void UnInit() override;

  private:
    int32_t DecoderOpen(const AudioPacket* info);
    // Allocates and sets up the codec context (not opened).
    int32_t MakeContext();
    // Sends one packet (null: end of stream) and hands every frame that comes out to the output
    // stage.
    int32_t DecodePacket(const AVPacket* packet);
    // Hands every frame the codec has ready to the output stage; the first failure, or 0.
    int32_t ReceiveFrames();
    int32_t DeliverFrame(const AVFrame& frame);

    const AVCodec* codec_ = nullptr;
    ffmpeg_ptr::CodecContextPtr context_;
    ffmpeg_ptr::PacketPtr packet_;
    std::unique_ptr<AVFrame, detail::AVFrameFree> frame_;
    bool opened_ = false;
};

}  // namespace zerivo::nerbo
