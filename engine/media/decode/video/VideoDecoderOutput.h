#pragma once
// VideoDecoderOutput: the last step of every decoded frame before it reaches the decoder's
// callback. Palettised and 16-bit RGBA frames become BGRA; with an output format configured the
// frame is converted to it (ImageMatrix); then the frame is marked with the configuration's
// rotation, flips, display aspect ratio and colour description. A frame that cannot be
// converted is dropped and reported to the callback as kVdecErrorConvertFrame, never sent on
// with unconverted pixels. Codes that decoders report pass through to the callback.
// Converted pictures, and the pictures the FFmpeg decoder decodes into, take their memory from
// the stage's FrameBufferPool, so that a session reuses the same, already touched memory.
// Thread contract: OnDecoded and OnDecodedMsgHandle run on the delivering thread; SetCallback
// and the pool may be used from any thread. The decoder (owner) reads nothing of the stage.
// Ownership: owned by its decoder; the callback is not owned.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/media/codec/FrameBufferPool.h"
#include "engine/media/decode/video/VideoDecoderCallback.h"

namespace zerivo::nerbo {

class VideoDecoder;

class VideoDecoderOutput : public VideoDecoderCallback {
  public:
    explicit VideoDecoderOutput(VideoDecoder* decoder);

    void SetCallback(VideoDecoderCallback* callback);

    // A null frame (a placeholder of the hardware reorder cache) is ignored. 0.
    int32_t OnDecoded(const RefPtr<VideoFrame>& frame) override;
    // Forwards the code to the callback. 0.
    int32_t OnDecodedMsgHandle(int32_t code) override;
    // Forwards to the callback.
    void OnDeliveryIdle() override;

    FrameBufferPool& pool() const { return *pool_; }

  private:
    RefPtr<VideoFrame> ConvertOutputFormat(const RefPtr<VideoFrame>& frame, int32_t format);

    VideoDecoder* const decoder_;
    const std::shared_ptr<FrameBufferPool> pool_;
    std::atomic<VideoDecoderCallback*> callback_{nullptr};
};

}  // namespace zerivo::nerbo
