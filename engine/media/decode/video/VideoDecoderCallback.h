#pragma once
// VideoDecoderCallback: where a video decoder's output goes: every decoded frame, in display
// order, and every state or error code the decoder reports on its own (background changes,
// bad data seen by the hardware session, a frame that could not be converted).
// Implemented by the video decoder plugin and by other users of the decoder factory.
// A decoder that delivers on a thread of its own (the hardware decoder) also tells when that
// thread has handed over everything it had and goes idle (OnDeliveryIdle): the decoder's
// IsDelivering() is false by then, whether the last sample gave a frame or not (dropped,
// discarded); a decoder that delivers within Decode never calls it.
// Thread contract: called on the thread that delivers frames (the plugin's queue thread for the
// FFmpeg decoder, the decompression session's callback thread or the notification thread for the
// hardware decoder); implementations must be safe on any thread.
// Ownership: the frame is shared: a receiver that keeps it copies the reference.

#include <cstdint>

#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoFrame.h"

namespace zerivo::nerbo {

class VideoDecoderCallback {
  public:
    virtual ~VideoDecoderCallback() = default;
    virtual int32_t OnDecoded(const RefPtr<VideoFrame>& frame) = 0;
    virtual int32_t OnDecodedMsgHandle(int32_t code) = 0;
    // The delivering thread went idle. Nothing by default.
    virtual void OnDeliveryIdle() {}
};

}  // namespace zerivo::nerbo
