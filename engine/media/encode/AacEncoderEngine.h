#pragma once
// AacEncoderEngine: the AAC engine under FdkAacAudioEncoder, in the engine's own frame kinds:
// RawFrame (16-bit interleaved PCM) in, EncodedFrame out through an AacEngineCallback (kind 2 the
// AudioSpecificConfig, kind 1 an AAC frame), synchronously inside Encode and Flush.
//
// Results are 0 or one of the positive engine codes below (1 for a refused parameter).
// Thread contract: one thread at a time. Ownership: held by its encoder through unique_ptr; the
// callback is borrowed and outlives the engine.

#include <cstdint>
#include <memory>

#include "engine/core/rtc/EncodedFrame.h"
#include "engine/core/rtc/RawFrame.h"

namespace zerivo::nerbo {

inline constexpr int32_t kAacEngineParamRefused = 1;
inline constexpr int32_t kAacEngineOpenFailed = 268448259;
inline constexpr int32_t kAacEngineNotReady = 268448260;  // no handle, or configuration refused
inline constexpr int32_t kAacEngineBadFrame = 268448261;  // PCM that does not match the setup
inline constexpr int32_t kAacEngineEncodeFailed = 268448262;
inline constexpr int32_t kAacEngineNoCallback = 268448263;

inline constexpr uint32_t kAacEngineCodecId = 1006;
inline constexpr uint32_t kAacObjectTypeLc = 2;
inline constexpr uint32_t kAacObjectTypeEld = 39;
// EncodedFrame kinds.
inline constexpr uint32_t kAacKindFrame = 1;
inline constexpr uint32_t kAacKindConfig = 2;
// Engine bit-stream types.
inline constexpr uint32_t kAacEngineStreamRaw = 0;
inline constexpr uint32_t kAacEngineStreamAdts = 1;
inline constexpr uint32_t kAacEngineStreamLatm = 2;
// Engine sample format of 16-bit signed interleaved PCM.
inline constexpr uint32_t kAacEngineFormatS16 = 1;

struct AacEngineConfig {
    uint32_t codecId = kAacEngineCodecId;
    uint32_t sampleRate = 44100;
    uint32_t channels = 1;
    uint32_t bitRate = 64000;  // bits per second
    uint32_t objectType = kAacObjectTypeLc;
    uint8_t sbr = 0;
    uint32_t bitStreamType = 0;     // 0 raw, 1 ADTS, 2 LATM
    uint8_t delayCompensation = 1;  // shift the first pts back by the encoder's delay
};

class AacEngineCallback {
  public:
    virtual ~AacEngineCallback() = default;
    // -1 refuses the packet (a configuration packet is then offered again).
    virtual int32_t OnEncoded(const std::shared_ptr<avbase::EncodedFrame>& packet) = 0;
    virtual int32_t OnEncodedMsg(int32_t code) = 0;
};

class AacEncoderEngine {
  public:
    virtual ~AacEncoderEngine() = default;
    virtual int32_t Init(const AacEngineConfig& config) = 0;
    virtual int32_t UnInit() = 0;
    // Encode-and-return form; -1 unless an engine offers it.
    virtual int32_t EncodeAndReturn(const avbase::RawFrame*, avbase::EncodedFrame*) { return -1; }
    // `frame` may be null (nothing to encode); packets go to the callback.
    virtual int32_t Encode(const avbase::RawFrame* frame) = 0;
    virtual int32_t SetCallback(AacEngineCallback* callback) = 0;
    virtual int32_t Flush() = 0;
    virtual bool IsFormatSupported(uint32_t engineFormat) const = 0;
    virtual bool IsStreamTypeSupported(uint32_t engineType) const = 0;
};

// Codec id 1006 gives a SoftAacEncoder; any other id none.
std::unique_ptr<AacEncoderEngine> CreateAacEncoderEngine(uint32_t codecId);

}  // namespace zerivo::nerbo
