#pragma once
// AudioEncoder: PCM AudioFrames in, AudioPackets out through an AudioEncoderCallback. The first
// packet is the codec configuration (flags 10, pts 0, duration 0); AAC frames follow (flags 6)
// with contiguous pts. Packets are delivered synchronously inside Encode and Flush, on the
// caller's thread.
//
// Results: 0 on success; the negative codes below from the encoder layer; any other non-zero
// value is the AAC engine's own failure (AacEncoderEngine.h) and is a failure too.
// Thread contract: one thread at a time (the owning plugin's queue). Ownership: made by
// CreateAudioEncoder and given back with Release (AudioEncoderPtr does it).

#include <cstdint>
#include <memory>

#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/Packet.h"
#include "engine/media/container/StreamParam.h"  // kAudioCodecAac, the packets' codec
#include "engine/media/encode/AudioEncodeConfig.h"

namespace zerivo::nerbo {

inline constexpr int32_t kAudioEncNoWork = -10005005;  // no callback or no engine
inline constexpr int32_t kAudioEncFormatRefused = -10005006;
inline constexpr int32_t kAudioEncInitTwice = -10005019;
inline constexpr int32_t kAudioEncCreateFailed = -10005020;
inline constexpr int32_t kAudioEncStreamTypeRefused = -10005021;
inline constexpr int32_t kAudioEncNotInit = -10005022;
inline constexpr int32_t kAudioEncNoFrame = -10005023;  // frame data without a frame

class AudioEncoderCallback {
  public:
    virtual ~AudioEncoderCallback() = default;
    virtual int32_t OnEncoded(const std::shared_ptr<AudioPacket>& packet) = 0;
    virtual int32_t OnEncoderEvent(int32_t code) = 0;
};

class AudioEncoder {
  public:
    virtual ~AudioEncoder() = default;
    virtual int32_t Init(const AudioEncodeConfig& config) = 0;
    // `frame` may be null (nothing to encode).
    virtual int32_t Encode(const AudioFrame* frame) = 0;
    // Encodes what is buffered and drains the codec's delay.
    virtual int32_t Flush() = 0;
    virtual bool IsFormatSupported(uint32_t format) = 0;
    virtual bool IsStreamTypeSupported(uint32_t type) = 0;
    virtual int32_t UnInit() = 0;
    // UnInit, then deletes this encoder.
    virtual void Release() = 0;
    // Borrowed: the callback outlives the encoder.
    virtual int32_t SetCallback(AudioEncoderCallback* callback) = 0;
    virtual AudioEncodeConfig GetConfig() const = 0;
};

struct AudioEncoderRelease {
    void operator()(AudioEncoder* encoder) const {
        if (encoder) encoder->Release();
    }
};
using AudioEncoderPtr = std::unique_ptr<AudioEncoder, AudioEncoderRelease>;

// A ready encoder (made, callback set, Init answered 0), or null when Init failed (logged).
AudioEncoderPtr CreateAudioEncoder(const AudioEncodeConfig& config, AudioEncoderCallback* callback);

}  // namespace zerivo::nerbo
