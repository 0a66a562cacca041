#pragma once
// TesqoNativeVideoDisplayMatrix: how a video source's frames are oriented, over the engine's
// VideoDisplayMatrix (shared). Either the 4 x 4 matrix applies (matrix mode) or the transform
// (flips and rotation). A new engine matrix is all zero, in transform mode. `matrix` answers the
// 16 engine floats in stored order as m11, m12, ... m44; usingMatrix(m) writes them and turns
// matrix mode on; usingTransformWithRotate replaces rotation and flips and leaves the mode.
// Thread contract: the engine object locks each access; any thread.

#include <cstdint>
#include <memory>

#include "engine/model/media_source/VideoDisplayMatrix.h"
#include "platform/Transform3D.h"

namespace zanfo {

class TesqoNativeVideoDisplayMatrix {
    struct Token {
        explicit Token() = default;
    };

  public:
    using NativeMatrix = zerivo::nerbo::media_source::VideoDisplayMatrix;

    // Null, with a log line, for null.
    static std::shared_ptr<TesqoNativeVideoDisplayMatrix> initWithDisplayMatrix(
        std::shared_ptr<NativeMatrix> matrix);
    // Not usable: reports "please use initWithDisplayMatrix:" and answers null.
    static std::shared_ptr<TesqoNativeVideoDisplayMatrix> init();

    TesqoNativeVideoDisplayMatrix(Token, std::shared_ptr<NativeMatrix> matrix);

    bool flipHorizontal() const;
    bool flipVertical() const;
    int32_t rotate() const;
    bool usingMatrix() const;
    platform::Transform3D matrix() const;
    void usingMatrix(const platform::Transform3D& matrix);
    void usingTransformWithRotate(int32_t rotate, bool flipHorizontal, bool flipVertical);

    const std::shared_ptr<NativeMatrix>& displayMatrix() const { return displayMatrix_; }

  private:
    const std::shared_ptr<NativeMatrix> displayMatrix_;
};

}  // namespace zanfo
