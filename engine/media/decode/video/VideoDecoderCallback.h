#pragma once
// VideoDecoderCallback: where a video decoder's output goes: every decoded frame, in display
// order, and every state or error code the decoder reports on its own (background changes,
// bad data seen by the hardware session, a frame that could not be converted).
// Implemented by the video decoder plugin and by other users of the decoder factory.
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
};

}  // namespace zerivo::nerbo
