#pragma once
// VideoDisplayMatrix: how a video source's frames are oriented. While the using-matrix flag is
// clear the transform (flips and rotation) describes the frames; while set, the 4 x 4 matrix does.
// Starts with the flag clear, a zero matrix and a zero transform.
// Thread contract: every accessor may be called from any thread. Writers take the lock for the
// flag too, so getSnapshot answers flag, matrix and transform of one
// consistent state; setSnapshot changes all three at once.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/Mutex.h"

namespace zerivo::nerbo::media_source {

class VideoDisplayMatrix {
  public:
    using Matrix = std::array<float, 16>;
    struct Transform {
        uint8_t flipHorizontal = 0;
        uint8_t flipVertical = 0;
        uint32_t rotation = 0;  // degrees, as the demuxer reports them
        bool operator==(const Transform&) const = default;
    };
    struct Snapshot {
        bool usingMatrix = false;
        Matrix matrix{};
        Transform transform;
    };

    bool isUsingMatrix() const { return usingMatrix_.load(); }
    void setUsingMatrix(bool on);
    Matrix getMatrix() const;
    void setMatrix(const Matrix& matrix);
    Transform getTransform() const;
    void setTransform(const Transform& transform);
    // Flag, matrix and transform read, or written, under one lock.
    Snapshot getSnapshot() const;
    void setSnapshot(const Snapshot& snapshot);

  private:
    std::atomic<bool> usingMatrix_{false};
    mutable platform::Mutex mutex_;
    Matrix matrix_ GUARDED_BY(mutex_){};
    Transform transform_ GUARDED_BY(mutex_);
};

}  // namespace zerivo::nerbo::media_source
