#pragma once
// FdkAacAudioEncoder: the AudioEncoder that CreateAudioEncoder makes. It turns AudioFrames into
// the AAC engine's RawFrames (sample format mapped, samples per channel from the payload size),
// asks an engine factory for the engine (SoftAacEncoder for AAC), and turns the engine's
// EncodedFrames into AudioPackets (codec 1001; flags 10 for the configuration, 6 for an AAC
// frame; pts = dts = the engine's pts) for its AudioEncoderCallback.
//
// Engine results pass through unchanged: 0, or a positive engine code (AacEncoderEngine.h) that
// callers must treat as a failure like any non-zero result.
// Thread contract: one thread at a time; engine callbacks arrive on the calling thread inside
// Encode and Flush. Ownership: owns its engine; the callback is borrowed. Made on the heap and
// given back with Release.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/media/encode/AacEncoderEngine.h"
#include "engine/media/encode/AudioEncoder.h"

namespace zerivo::nerbo {

class FdkAacAudioEncoder final : public AudioEncoder, public AacEngineCallback {
  public:
    using EngineFactory = std::function<std::unique_ptr<AacEncoderEngine>(uint32_t codecId)>;

    // The factory defaults to CreateAacEncoderEngine.
    explicit FdkAacAudioEncoder(EngineFactory factory = nullptr);
    ~FdkAacAudioEncoder() override;

    int32_t Init(const AudioEncodeConfig& config) override;
    int32_t Encode(const AudioFrame* frame) override;
    int32_t Flush() override;
    bool IsFormatSupported(uint32_t format) override;
    bool IsStreamTypeSupported(uint32_t type) override;
    int32_t UnInit() override;
    void Release() override;
    int32_t SetCallback(AudioEncoderCallback* callback) override;
    AudioEncodeConfig GetConfig() const override;

    int32_t OnEncoded(const std::shared_ptr<avbase::EncodedFrame>& packet) override;
    int32_t OnEncodedMsg(int32_t code) override;

    // Engine sample format of an AudioFrame format 0..9; -1 for other values.
    static int32_t MapSampleFormat(int32_t format);
    // Engine bit-stream type: 2 and 1 kept, anything else 0.
    static uint32_t MapStreamType(uint32_t type);

  private:
    AudioEncoderCallback* callback_ = nullptr;
    AudioEncodeConfig config_;
    EngineFactory factory_;
    std::unique_ptr<AacEncoderEngine> engine_;
};

}  // namespace zerivo::nerbo
