#pragma once
// One frame held by a video controller: the sample buffer (held by its own reference from
// setBuffer until it is replaced, released or the object is destroyed), the display matrix that
// came with it (zero-initialised) and an identifier field (0; the framework does not set it).
//
// Not thread-safe: belongs to the controller's video queue. Held by std::shared_ptr.

#include <cstdint>
#include <memory>

#include "platform/Transform3D.h"
#include "platform/media/SampleBuffer.h"

namespace zanfo {

class ZanfoRecordInnerVideoData {
  public:
    const std::shared_ptr<platform::SampleBuffer>& buffer() const { return buffer_; }
    // The buffer already held changes nothing; otherwise the held one is let go and this one held
    // (null holds nothing).
    void setBuffer(std::shared_ptr<platform::SampleBuffer> buffer) {
        if (buffer != buffer_) buffer_ = std::move(buffer);
    }
    void releaseBuffer() { buffer_.reset(); }

    const platform::Transform3D& displayMatrix() const { return displayMatrix_; }
    void setDisplayMatrix(const platform::Transform3D& matrix) { displayMatrix_ = matrix; }
    int32_t displayId() const { return displayId_; }
    void setDisplayId(int32_t displayId) { displayId_ = displayId; }

  private:
    std::shared_ptr<platform::SampleBuffer> buffer_;
    platform::Transform3D displayMatrix_;
    int32_t displayId_ = 0;
};

}  // namespace zanfo
