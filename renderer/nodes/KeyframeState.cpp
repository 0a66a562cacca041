/*
 * Turns one frame's animated values into a model matrix and shader inputs, and publishes the
 * transform parts through a mutex-guarded snapshot. A frame starts with reset, setters then
 * overwrite single values, and applyToMatrix and applyToShaderPass consume them. applyToMatrix
 * writes the anchored position back into position_, so a second call without a reset can shift it
 * again.
 */
#include "renderer/nodes/KeyframeState.h"

#include "platform/MutexLock.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/QuarterTurn.h"

namespace tolm {

// The copy is made before the lock is released. Each setter locks on its own, so a reader can see
// a new position next to an older scale.
TransformSnapshot::Values TransformSnapshot::Read() const {
    platform::MutexLock lock(mutex_);
    return values_;
}

void TransformSnapshot::SetPosition(const Vec3& position) {
    platform::MutexLock lock(mutex_);
    values_.position = position;
}

void TransformSnapshot::SetScale(const Vec3& scale) {
    platform::MutexLock lock(mutex_);
    values_.scale = scale;
}

void TransformSnapshot::SetRotation(float rotation) {
    platform::MutexLock lock(mutex_);
    values_.rotation = rotation;
}

void KeyframeState::reset(const Vec3& position, const Vec3& scale, const Vec3& center,
                          const Vec3& axis, float alpha, float rotation) {
    alpha_ = alpha;
    position_ = position;
    scale_ = scale;
    // Both angles start equal; applyToMatrix turns by rotation_ but derives the offset applied
    // before the turn from baseRotation_.
    baseRotation_ = rotation;
    rotation_ = rotation;
    center_ = center;
    axis_ = axis;
    centerCoordinateSystem_ = 0;
    anchorEnabled_ = 0;
    anchorBaseScale_ = 1;
    anchor_ = Vec2();
    programKind_ = kProgramFromSource;
    vertex_.clear();
    fragment_.clear();
    uniforms_.clear();
}

void KeyframeState::setScaleAnchor(bool enabled, const Vec2& anchor, float baseScale) {
    anchorEnabled_ = enabled ? 1 : 0;
    anchor_ = anchor;
    anchorBaseScale_ = baseScale;
}

void KeyframeState::setCustomShader(uint8_t programKind, const std::string& vertex,
                                    const std::string& fragment, const UniformMap& uniforms) {
    programKind_ = programKind;
    vertex_ = vertex;
    fragment_ = fragment;
    uniforms_ = uniforms;
}

void KeyframeState::applyToMatrix(Mat4& matrix, uint32_t coordinateMode, const Vec2& size,
                                  const Vec3& baseScale, TransformSnapshot& snapshot) {
    // Scaling about the anchor moves the centre to anchor + (centre - anchor) * scale / base.
    // A base scale that is not positive cannot come from the actions; it is left unscaled.
    const float b = anchorBaseScale_;
    if (anchorEnabled_ && b > 0) {
        // With position 0.5, anchor 0, base 1 and scale 2 the shift is 0.5 * (2 - 1) / 1 = 0.5,
        // giving 1.
        position_.x += (position_.x - anchor_.x) * (scale_.x - b) / b;
        position_.y += (scale_.y - b) * (position_.y - anchor_.y) / b;
    }
    matrix.TranslateVec3(position_);
    snapshot.SetPosition(position_);

    const Vec3 total(baseScale.x * scale_.x, baseScale.y * scale_.y, baseScale.z * scale_.z);
    if (coordinateMode != 0) {
        matrix.ScaleVec3(total);
        snapshot.SetScale(scale_);
        matrix.Rotate(axis_, rotation_);
        snapshot.SetRotation(rotation_);
        return;
    }
    // Without a usable size the aspect ratio is taken as 1 (no division by zero).
    if (rotation_ != 0) {
        // For 1920x1080 k is 0.5625: x is divided by k before the turn and multiplied by k after
        // it, so the picture turns without shear.
        const float k = (size.x > 0 && size.y > 0) ? size.y / size.x : 1.0f;
        float fx, fy;
        if (centerCoordinateSystem_ != 0) {
            fx = center_.x - position_.x;
            fy = center_.y - position_.y;
        } else {
            fx = center_.x * baseScale.x;
            fy = center_.y * baseScale.y;
        }
        fx = fx / k;
        // Matrices are post-multiplied, so a vertex is moved by c first, then turned, then moved
        // by (fx, fy).
        const Vec2 c = RotateQuarterTurn(Vec2(-fx, -fy), baseRotation_, 1.0f);
        matrix.Scale(k, 1, 1);
        matrix.Translate(fx, fy, 0);
        matrix.Rotate(axis_, rotation_);
        matrix.Translate(c.x, c.y, 0);
        matrix.Scale(1.0f / k, 1, 1);
        snapshot.SetRotation(rotation_);
    }
    matrix.ScaleVec3(total);
    // The snapshot gets the animated scale alone, without the base size that the matrix includes.
    snapshot.SetScale(scale_);
}

void KeyframeState::applyToShaderPass(ShaderPass& pass,
                                      const ProgramDescriptor& defaultProgram) const {
    ProgramDescriptor program = defaultProgram;
    if (!vertex_.empty()) program.vertex = vertex_;
    if (!fragment_.empty()) program.fragment = fragment_;
    const float alpha = alpha_;
    pass.SetUniform("uAlpha", kUniformFloat, &alpha, sizeof(alpha), 1);
    for (const auto& [key, value] : uniforms_) pass.ApplyUniform(value);
    pass.SetShader(program);
}

}  // namespace tolm
