#pragma once
// Interpolator: the easing curve of a keyframe action. It maps the raw progress t of one cycle
// (0 to 1) to the eased progress. Nine curves, numbered 0 to 8 (5 and 6 share one formula);
// the factor (exponent, tension or cycle count) is fixed at construction.
//
// Thread contract: immutable after construction, so one interpolator may be shared by actions
// and threads. Owned through std::shared_ptr by the actions that use it.

#include <cstdint>
#include <memory>

namespace tolm {

enum InterpolatorType : uint8_t {
    kInterpolatorLinear = 0,
    kInterpolatorAccelerate = 1,
    kInterpolatorDecelerate = 2,
    kInterpolatorAccelerateDecelerate = 3,
    kInterpolatorOvershoot = 4,
    kInterpolatorAnticipateOvershoot = 5,
    kInterpolatorAnticipateOvershoot2 = 6,
    kInterpolatorBounce = 7,
    kInterpolatorCycle = 8,
};

// Answered for an action that has no interpolator (it then eases nothing).
inline constexpr uint8_t kNoInterpolator = 0xFF;

class Interpolator {
  public:
    virtual ~Interpolator() = default;

    // The curve of `type` with its default factor; null for a type above 8.
    static std::shared_ptr<Interpolator> Create(uint8_t type);

    virtual float getInterpolation(float t) const = 0;
    uint8_t GetType() const { return type_; }
    float GetFactor() const { return factor_; }

  protected:
    Interpolator(uint8_t type, float factor) : type_(type), factor_(factor) {}

  private:
    uint8_t type_;
    float factor_;
};

// t.
class LinearInterpolator : public Interpolator {
  public:
    LinearInterpolator() : Interpolator(kInterpolatorLinear, 0) {}
    float getInterpolation(float t) const override;
};

// t^2 for factor 1, else t^(2 factor).
class AccelerateInterpolator : public Interpolator {
  public:
    explicit AccelerateInterpolator(float factor = 1)
        : Interpolator(kInterpolatorAccelerate, factor) {}
    float getInterpolation(float t) const override;
};

// 1 - (1 - t)^2 for factor 1, else 1 - (1 - t)^(2 factor).
class DecelerateInterpolator : public Interpolator {
  public:
    explicit DecelerateInterpolator(float factor = 1)
        : Interpolator(kInterpolatorDecelerate, factor) {}
    float getInterpolation(float t) const override;
};

// cos((t + 1) pi) / 2 + 1/2, in double precision.
class AccelerateDecelerateInterpolator : public Interpolator {
  public:
    AccelerateDecelerateInterpolator() : Interpolator(kInterpolatorAccelerateDecelerate, 0) {}
    float getInterpolation(float t) const override;
};

// With u = t - 1: u^2 ((tension + 1) u + tension) + 1.
class OvershootInterpolator : public Interpolator {
  public:
    explicit OvershootInterpolator(float tension = 2)
        : Interpolator(kInterpolatorOvershoot, tension) {}
    float getInterpolation(float t) const override;
};

// Pulls back below 0, then overshoots above 1, each half on its own cubic. Reports type 5 or 6
// as made (both use the same formula).
class AnticipateOvershootInterpolator : public Interpolator {
  public:
    explicit AnticipateOvershootInterpolator(float tension = 2,
                                             uint8_t type = kInterpolatorAnticipateOvershoot)
        : Interpolator(type, tension) {}
    float getInterpolation(float t) const override;
};

// Four parabolic arcs of falling height.
class BounceInterpolator : public Interpolator {
  public:
    BounceInterpolator() : Interpolator(kInterpolatorBounce, 0) {}
    float getInterpolation(float t) const override;
};

// sin(2 cycles pi t), in double precision.
class CycleInterpolator : public Interpolator {
  public:
    explicit CycleInterpolator(float cycles = 1) : Interpolator(kInterpolatorCycle, cycles) {}
    float getInterpolation(float t) const override;
};

}  // namespace tolm
