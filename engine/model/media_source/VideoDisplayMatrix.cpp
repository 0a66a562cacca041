/*
 * Guards the flag, matrix and transform of a frame orientation with one mutex. Separate getters
 * lock separately, so a write may fall between two of them; code that chooses matrix or transform
 * by the flag needs getSnapshot.
 */
#include "engine/model/media_source/VideoDisplayMatrix.h"

#include "platform/MutexLock.h"

namespace zerivo::nerbo::media_source {

void VideoDisplayMatrix::setUsingMatrix(bool on) {
    platform::MutexLock lock(mutex_);
    // Atomic for the lock-free isUsingMatrix, yet written under the lock so that the flag cannot
    // change while a snapshot is being taken.
    usingMatrix_.exchange(on);
}

VideoDisplayMatrix::Matrix VideoDisplayMatrix::getMatrix() const {
    platform::MutexLock lock(mutex_);
    return matrix_;
}

void VideoDisplayMatrix::setMatrix(const Matrix& matrix) {
    platform::MutexLock lock(mutex_);
    matrix_ = matrix;
}

VideoDisplayMatrix::Transform VideoDisplayMatrix::getTransform() const {
    platform::MutexLock lock(mutex_);
    return transform_;
}

void VideoDisplayMatrix::setTransform(const Transform& transform) {
    platform::MutexLock lock(mutex_);
    transform_ = transform;
}

VideoDisplayMatrix::Snapshot VideoDisplayMatrix::getSnapshot() const {
    platform::MutexLock lock(mutex_);
    return Snapshot{usingMatrix_.load(), matrix_, transform_};
}

void VideoDisplayMatrix::setSnapshot(const Snapshot& snapshot) {
    platform::MutexLock lock(mutex_);
    matrix_ = snapshot.matrix;
    transform_ = snapshot.transform;
    usingMatrix_.exchange(snapshot.usingMatrix);
}

}  // namespace zerivo::nerbo::media_source
