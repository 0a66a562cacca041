/*
 * Builds a matrix from position, rotation and scale on demand: the setters only store their part
 * and mark the cache stale, and the next matrix request rebuilds it once.
 */
#include "renderer/rhi/Transform.h"

namespace tolm {

void Transform::SetPosition(const Vec3& position) {
    position_ = position;
    dirty_ = true;
}

void Transform::SetScale(const Vec3& scale) {
    scale_ = scale;
    dirty_ = true;
}

void Transform::SetRotation(const Vec3& axis, float angle) {
    rotation_.SetAxisAngle(axis, angle);
    dirty_ = true;
}

const Mat4& Transform::GetMatrix() {
    if (!dirty_) return matrix_;
    const bool zeroPosition = position_.x == 0 && position_.y == 0 && position_.z == 0;
    const bool unitScale = scale_.x == 1 && scale_.y == 1 && scale_.z == 1;
    const bool noRotation = rotation_.IsIdentity();
    // The branches only skip multiplications by the identity; the result is always T x R x S.
    MakeIdentityMatrix(matrix_);
    if (!zeroPosition) {
        Mat4::CreateTranslation(position_, &matrix_);
        if (!noRotation) matrix_.RotateQuaternion(rotation_);
    } else if (!noRotation) {
        Mat4::CreateRotation(rotation_, &matrix_);
    } else if (!unitScale) {
        Mat4::CreateScale(scale_, &matrix_);
    }
    // Scale multiplies last, and only onto a translation or rotation; a lone scale was built
    // above, and a second pass would turn a factor of 2 into 4.
    if ((!zeroPosition || !noRotation) && !unitScale) matrix_.ScaleVec3(scale_);
    dirty_ = false;
    return matrix_;
}

}  // namespace tolm
