#pragma once
// EncodedImageCallback: where an encoder hands its encoded frames and events. Both are called
// synchronously from inside the encoder's operations (the hardware encoder also calls from its
// session's thread); an implementation must not call back into the encoder from them.

#include <cstdint>
#include <memory>

#include "engine/media/encode/EncodedVideoFrame.h"
#include "engine/media/encode/EncoderEvent.h"

namespace zerivo::nerbo {

class EncodedImageCallback {
  public:
    virtual ~EncodedImageCallback() = default;
    // Non-zero when the frame was refused.
    virtual int32_t OnEncodedImage(const std::shared_ptr<EncodedVideoFrame>& frame) = 0;
    virtual void OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) = 0;
};

}  // namespace zerivo::nerbo
