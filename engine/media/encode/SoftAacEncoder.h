#pragma once
// SoftAacEncoder: the AAC engine over FFmpeg's native "aac" encoder (AAC-LC). It cuts the PCM of
// each RawFrame into codec frames of frame-length samples (converting 16-bit interleaved samples
// to the codec's planar float), sends the AudioSpecificConfig (the codec's extradata) as the
// first packet, and stamps every AAC frame with
//   pts = base + emitted x 1,000,000 / sample rate, duration = frame length x 1,000,000 / rate
// in 64-bit arithmetic, where base is the first frame's pts, moved back by the codec's delay
// (its initial padding) when delay compensation is on. Packets are raw AAC, ADTS (a 7-byte
// header added here) or LOAS/LATM with the configuration in band (LatmWriter).
// Flush encodes the buffered partial frame and drains the codec's delay.
//
// Thread contract: one thread at a time. Ownership: owns its codec; the callback is borrowed.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/container/FFmpegPtr.h"
#include "engine/media/encode/AacEncoderEngine.h"
#include "engine/media/encode/LatmWriter.h"

namespace zerivo::nerbo {

class SoftAacEncoder final : public AacEncoderEngine {
  public:
    static constexpr int64_t kUnsetPts = -1234;
    static constexpr uint32_t kOutputBufferSize = 20480;

    SoftAacEncoder();
    ~SoftAacEncoder() override;

    int32_t Init(const AacEngineConfig& config) override;
    int32_t UnInit() override;
    int32_t Encode(const avbase::RawFrame* frame) override;
    int32_t SetCallback(AacEngineCallback* callback) override;
    int32_t Flush() override;
    bool IsFormatSupported(uint32_t engineFormat) const override;
    bool IsStreamTypeSupported(uint32_t engineType) const override;

    // Set by Init: samples per codec frame and the codec's delay in samples.
    int32_t frame_length() const { return frame_length_; }
    int32_t encoder_delay() const { return encoder_delay_; }
    const std::vector<uint8_t>& audio_specific_config() const { return asc_; }

  private:
    struct FrameFree {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };

    int32_t SetParameters(const AacEngineConfig& config);
    // Sends the configuration packet once; kAacEngineNotReady when the callback refuses it.
    int32_t SendConfigOnce();
    // Sends the pending samples (a full frame, or the short last one) to the codec.
    int32_t SendPending();
    // Sends every packet the codec has ready; AVERROR_EOF after the drain, 0, or a failure.
    int ReceivePackets();
    int32_t Deliver(const uint8_t* data, int size);
    bool CheckFrame(const avbase::RawFrame& frame) const;

    AacEngineCallback* callback_ = nullptr;
    ffmpeg_ptr::CodecContextPtr codec_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    ffmpeg_ptr::PacketPtr packet_;
    std::unique_ptr<LatmWriter> latm_;
    AacEngineConfig config_;
    std::vector<uint8_t> asc_;
    std::vector<uint8_t> output_;  // kOutputBufferSize bytes, reused for every packet
    std::vector<uint8_t> latm_out_;
    int32_t frame_length_ = 0;
    int32_t encoder_delay_ = 0;
    int32_t pending_ = 0;  // samples in the codec frame being filled
    int64_t base_pts_ = kUnsetPts;
    int64_t emitted_ = 0;       // samples covered by the AAC frames delivered
    int64_t samples_sent_ = 0;  // samples handed to the codec
    bool config_sent_ = false;
    bool drained_ = false;
};

}  // namespace zerivo::nerbo
