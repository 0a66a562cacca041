#pragma once
// The small receivers that Transcode2 hands to its decoder, encoder and filters; each holds a
// plain pointer back to the transcoder, which owns them and outlives every call.
// Thread contract: called on the decoder's, encoder's and filters' threads.

#include <cstdint>

#include "engine/media/decode/video/VideoDecoderCallback.h"
#include "engine/tools/transcode/IMediaFilterCallback.h"
#include "engine/tools/transcode/IVideoEncoderCallback.h"
#include "engine/tools/transcode/Transcode2.h"

namespace Ob {

class Transcode2::VideoDecoderCallback : public zerivo::nerbo::VideoDecoderCallback {
  public:
    explicit VideoDecoderCallback(Transcode2* owner) : owner_(owner) {}
    int32_t OnDecoded(const zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>& frame) override;
    int32_t OnDecodedMsgHandle(int32_t code) override;
    void OnDeliveryIdle() override;

  private:
    Transcode2* owner_;
};

class Transcode2::VideoEncoderCallback : public zerivo::nerbo::IVideoEncoderCallback {
  public:
    explicit VideoEncoderCallback(Transcode2* owner) : owner_(owner) {}
    int32_t OnEncoded(zerivo::nerbo::VideoPacket* packet) override;
    int32_t OnEncoderMsg(int32_t code) override;

  private:
    Transcode2* owner_;
};

class Transcode2::VideoFilterCallback : public IMediaFilterCallback {
  public:
    explicit VideoFilterCallback(Transcode2* owner) : owner_(owner) {}
    void OnProgress(int64_t t) override;
    void OnError(int32_t code) override;
    void OnConsumed() override;
    void OnProduced() override;

  private:
    Transcode2* owner_;
};

class Transcode2::AudioFilterCallback : public IMediaFilterCallback {
  public:
    explicit AudioFilterCallback(Transcode2* owner) : owner_(owner) {}
    void OnProgress(int64_t) override {}
    void OnError(int32_t code) override;
    // Room in an audio filter wakes a demux thread that waits for it.
    void OnConsumed() override;
    void OnProduced() override;

  private:
    Transcode2* owner_;
};

}  // namespace Ob
