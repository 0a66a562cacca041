#include "engine/model/media_source/VideoDisplayMatrix.h"

namespace zerivo::nerbo::media_source {

void VideoDisplayMatrix::setUsingMatrix(bool on) {
    std::lock_guard lock(mutex_);
    usingMatrix_.exchange(on);
}

VideoDisplayMatrix::Matrix VideoDisplayMatrix::getMatrix() const {
    std::lock_guard lock(mutex_);
    return matrix_;
}

void VideoDisplayMatrix::setMatrix(const Matrix& matrix) {
    std::lock_guard lock(mutex_);
    matrix_ = matrix;
}

VideoDisplayMatrix::Transform VideoDisplayMatrix::getTransform() const {
    std::lock_guard lock(mutex_);
    return transform_;
}

void VideoDisplayMatrix::setTransform(const Transform& transform) {
    std::lock_guard lock(mutex_);
    transform_ = transform;
}

VideoDisplayMatrix::Snapshot VideoDisplayMatrix::getSnapshot() const {
    std::lock_guard lock(mutex_);
    return Snapshot{usingMatrix_.load(), matrix_, transform_};
}

void VideoDisplayMatrix::setSnapshot(const Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    matrix_ = snapshot.matrix;
    transform_ = snapshot.transform;
    usingMatrix_.exchange(snapshot.usingMatrix);
}

}  // namespace zerivo::nerbo::media_source
