#pragma once
// KeyframeState: the animated values of one frame-animation node for one frame. The node resets
// it from its base transform, every running keyframe action writes into it, and the node then
// turns it into its model matrix (applyToMatrix) and its shader uniforms and program
// (applyToShaderPass).
//
// TransformSnapshot: the last position, scale and rotation a matrix rebuild produced, under its
// own mutex so that other threads may read it.
//
// Thread contract: a state belongs to its node and is used on the render thread only; the
// snapshot is the one object that other threads may read (Read takes the mutex).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/Mutex.h"
#include "renderer/rhi/Mat4.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/UniformValue.h"
#include "renderer/rhi/Vector.h"

namespace tolm {

class ShaderPass;

using UniformMap = std::map<std::string, UniformValue>;

class TransformSnapshot {
  public:
    struct Values {
        Vec3 position{0.5f, 0.5f, 0};
        Vec3 vector{1, 1, 1};
        Vec3 scale{1, 1, 1};
        float rotation = 0;
    };

    Values Read() const;
    void SetPosition(const Vec3& position);
    void SetScale(const Vec3& scale);
    void SetRotation(float rotation);

  private:
    mutable platform::Mutex mutex_;
    Values values_ GUARDED_BY(mutex_);
};

class KeyframeState {
  public:
    // Writes the node's values and the defaults of everything else (no anchor, anchor base
    // scale 1, centre coordinate system 0, program kind 3, no shader texts, no uniforms).
    void reset(const Vec3& position, const Vec3& scale, const Vec3& center, const Vec3& axis,
               float alpha, float rotation);

    void setAlpha(float alpha) { alpha_ = alpha; }
    float getAlpha() const { return alpha_; }
    void setPosition(float x, float y, float z) { position_.Set(x, y, z); }
    const Vec3& getPosition() const { return position_; }
    void setScale(float x, float y, float z) { scale_.Set(x, y, z); }
    const Vec3& getScale() const { return scale_; }
    void setBaseRotation(float rotation) { baseRotation_ = rotation; }
    float getBaseRotation() const { return baseRotation_; }
    void setRotation(float rotation) { rotation_ = rotation; }
    float getRotation() const { return rotation_; }
    void setRotationCenter(float x, float y, float z) { center_.Set(x, y, z); }
    const Vec3& getRotationCenter() const { return center_; }
    const Vec3& getRotationAxis() const { return axis_; }
    // 0: the centre is relative to the quad, in units of its base size; otherwise it is a
    // point in normalised device coordinates.
    void setCenterCoordinateSystem(float system) { centerCoordinateSystem_ = system; }
    float getCenterCoordinateSystem() const { return centerCoordinateSystem_; }
    void setScaleAnchor(bool enabled, const Vec2& anchor, float baseScale);
    bool getAnchorEnabled() const { return anchorEnabled_ != 0; }
    const Vec2& getAnchor() const { return anchor_; }
    float getAnchorBaseScale() const { return anchorBaseScale_; }
    void setCustomShader(uint8_t programKind, const std::string& vertex,
                         const std::string& fragment, const UniformMap& uniforms);
    uint8_t getProgramKind() const { return programKind_; }
    const std::string& getVertexShader() const { return vertex_; }
    const std::string& getFragmentShader() const { return fragment_; }
    const UniformMap& getUniforms() const { return uniforms_; }

    // Composes position (scaled about the anchor when one is set), scale and rotation onto
    // `matrix` (post-multiplied). coordinateMode 0: the quad is in window pixels, so a rotation
    // is done with the aspect ratio of `size` (width, height) taken out; any other mode: the
    // unit square. `baseScale` is the node's base size. Writes the results into `snapshot`.
    void applyToMatrix(Mat4& matrix, uint32_t coordinateMode, const Vec2& size,
                       const Vec3& baseScale, TransformSnapshot& snapshot);
    // "uAlpha", the uniforms of the custom actions, then the program: `defaultProgram` with
    // each shader text replaced by the state's when that is not empty.
    void applyToShaderPass(ShaderPass& pass, const ProgramDescriptor& defaultProgram) const;

  private:
    float alpha_ = 1;
    Vec3 position_;
    Vec3 scale_{1, 1, 1};
    float baseRotation_ = 0;
    float rotation_ = 0;
    Vec3 center_{0, 0, 1};
    Vec3 axis_{0, 0, 1};
    float centerCoordinateSystem_ = 0;
    uint32_t anchorEnabled_ = 0;
    float anchorBaseScale_ = 1;
    Vec2 anchor_;
    uint8_t programKind_ = kProgramFromSource;
    std::string vertex_;
    std::string fragment_;
    UniformMap uniforms_;
};

}  // namespace tolm
