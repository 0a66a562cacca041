#pragma once
// The device's rotation from gravity. On every motion update of a started object the angle
// atan2(-gravity.x, gravity.y) in degrees gives a clockwise rotation step: 2 for -45..45, 1 above
// 45 and below 135, 3 from -135 to below -45, 0 otherwise; the callback receives the step, the
// angle and the upper bound of the step's range (45, 135, -45 or 180).
//
// Gravity stands in for the motion sensor: a process-wide value that tests and hosts set
// (SetGravity). Each set is one motion update for every started object, delivered on the
// setting thread; start delivers one update with the current value. A gravity with a non-finite
// component is refused with a log line. The update interval (1.0 s once started) is recorded
// only. Callbacks run outside any lock; start, stop and the destructor may be called from any
// thread, and no callback runs after stop or destruction returns (unless stop is called from
// inside that callback, which then finishes).

#include <cstdint>
#include <functional>
#include <memory>

namespace zanfo {

struct ZanfoGravity {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

class ZanfoDeviceMotion {
  public:
    using ClockwiseRotateCallback = std::function<void(int32_t step, double angle, double bound)>;

    ZanfoDeviceMotion();
    ~ZanfoDeviceMotion();
    ZanfoDeviceMotion(const ZanfoDeviceMotion&) = delete;
    ZanfoDeviceMotion& operator=(const ZanfoDeviceMotion&) = delete;

    // Set before start; the callback of the moment start is called is the one used.
    void setClockwiseRotateCallback(ClockwiseRotateCallback callback);
    void start();
    void stop();
    bool isRunning() const;
    // 0 before the first start, then 1.0 (seconds).
    double deviceMotionUpdateInterval() const;

    // The process-wide gravity (initially 0, -1, 0: upright) and one update of every started
    // object. Answers false, changing nothing, for a non-finite component.
    static bool SetGravity(ZanfoGravity gravity);
    static ZanfoGravity Gravity();

    // The step and bound of an angle in degrees (see above); NaN gives step 0.
    static int32_t RotationStep(double angle, double* bound);

    // The running state, shared with the process-wide list of started objects.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace zanfo
