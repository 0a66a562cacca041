#pragma once
// A position, a rotation and a scale, with the matrix T x R x S cached until one of them changes.
// Plain value; see Vector.h for the threading rule.

#include "renderer/rhi/Mat4.h"

namespace tolm {

class Transform {
  public:
    Transform() = default;

    void SetPosition(const Vec3& position);
    void SetScale(const Vec3& scale);
    // The rotation by `angle` radians about `axis`.
    void SetRotation(const Vec3& axis, float angle);

    const Vec3& GetPosition() const { return position_; }
    const Vec3& GetScale() const { return scale_; }
    const Quaternion& GetRotation() const { return rotation_; }

    // The cached matrix, rebuilt first when a setter ran since the last call. The reference stays
    // valid as long as the transform and sees later rebuilds.
    const Mat4& GetMatrix();

  private:
    Vec3 position_;
    Quaternion rotation_;
    Vec3 scale_{1, 1, 1};
    Mat4 matrix_;
    bool dirty_ = false;
};

}  // namespace tolm
