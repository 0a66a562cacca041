/*
 * Turns a process-wide gravity value into rotation callbacks. SetGravity stores the value and
 * collects the live started states under the registry lock, then delivers to each after releasing
 * it; start adds its own state to that list and delivers once itself. A delivery notes its thread
 * in the state, calls out unlocked and then removes the note, which is what stop waits for. The
 * registry lock and a state's lock are taken one after the other, never nested.
 */
#include "face_ar/ZanfoDeviceMotion.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/core/log/UmbLog.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"

namespace zanfo {

// One object's running state. `running` and the callback are read under `mutex`; `callers`
// names the threads delivering to it, so stop can wait for them (except for its own thread).
struct ZanfoDeviceMotion::State {
    platform::Mutex mutex;
    std::condition_variable idle;
    // The setter writes `pending`; start copies it to `active`, the one deliveries use, so a
    // callback set while running waits for the next start.
    ZanfoDeviceMotion::ClockwiseRotateCallback pending GUARDED_BY(mutex);
    ZanfoDeviceMotion::ClockwiseRotateCallback active GUARDED_BY(mutex);
    bool running GUARDED_BY(mutex) = false;
    double interval GUARDED_BY(mutex) = 0.0;
    std::vector<std::thread::id> callers GUARDED_BY(mutex);  // deliveries in flight
};

namespace device_motion_detail {

constexpr const char* kMotionTag = "face_ar";

struct Registry {
    platform::Mutex mutex;
    ZanfoGravity gravity GUARDED_BY(mutex){0.0, -1.0, 0.0};
    // Weak, so the list does not keep the state of a destroyed object alive.
    std::vector<std::weak_ptr<ZanfoDeviceMotion::State>> started GUARDED_BY(mutex);
};

Registry& TheRegistry() {
    static platform::NoDestructor<Registry> registry;
    return *registry;
}

void Deliver(const std::shared_ptr<ZanfoDeviceMotion::State>& state, ZanfoGravity gravity) {
    ZanfoDeviceMotion::ClockwiseRotateCallback callback;
    {
        platform::MutexLock lock(state->mutex);
        if (!state->running || !state->active) return;
        // Copied because the call below runs unlocked, where a stop and a new start could replace
        // `active` in the middle of it.
        callback = state->active;
        // Noted under the same lock that checked `running`, so stop either sees this delivery and
        // waits, or has cleared the flag first and the delivery gives up.
        state->callers.push_back(std::this_thread::get_id());
    }
    // Gravity (-1, 0, 0) gives atan2(1, 0), 90 degrees, so step 1 with bound 135. The initial (0,
    // -1, 0) gives -180, so step 0 with bound 180.
    const double angle = std::atan2(-gravity.x, gravity.y) * 180.0 / std::numbers::pi;
    double bound = 0.0;
    const int32_t step = ZanfoDeviceMotion::RotationStep(angle, &bound);
    callback(step, angle, bound);
    platform::MutexLock lock(state->mutex);
    auto& callers = state->callers;
    // Removes one entry only: a callback that calls SetGravity can have its thread listed twice.
    callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
    state->idle.notify_all();
}

}  // namespace device_motion_detail

namespace dmd = device_motion_detail;

ZanfoDeviceMotion::ZanfoDeviceMotion() : state_(std::make_shared<State>()) {}

ZanfoDeviceMotion::~ZanfoDeviceMotion() {
    stop();
}

void ZanfoDeviceMotion::setClockwiseRotateCallback(ClockwiseRotateCallback callback) {
    platform::MutexLock lock(state_->mutex);
    state_->pending = std::move(callback);
}

void ZanfoDeviceMotion::start() {
    ZanfoGravity gravity;
    {
        platform::MutexLock lock(state_->mutex);
        if (state_->running) return;
        state_->running = true;
        state_->interval = 1.0;
        state_->active = state_->pending;
    }
    {
        auto& registry = dmd::TheRegistry();
        platform::MutexLock lock(registry.mutex);
        // Joining the list and reading gravity under one lock means a concurrent SetGravity either
        // is seen here or finds this object in the list, so its value is not missed.
        registry.started.push_back(state_);
        gravity = registry.gravity;
    }
    dmd::Deliver(state_, gravity);
}

void ZanfoDeviceMotion::stop() {
    {
        auto& registry = dmd::TheRegistry();
        platform::MutexLock lock(registry.mutex);
        std::erase_if(registry.started, [&](const std::weak_ptr<State>& s) {
            auto held = s.lock();
            return !held || held == state_;
        });
    }
    platform::MutexLock lock(state_->mutex);
    // Cleared before the wait, so a SetGravity that had already collected this state returns early
    // in Deliver.
    state_->running = false;
    // Wait for deliveries on other threads; one on this thread (stop from the callback) finishes.
    const auto self = std::this_thread::get_id();
    // The wait gives up the mutex so that Deliver can take it to remove its entry; the list is
    // checked again after each wake-up.
    while (std::any_of(state_->callers.begin(), state_->callers.end(),
                       [&](std::thread::id id) { return id != self; }))
        state_->idle.wait(lock.native());
}

bool ZanfoDeviceMotion::isRunning() const {
    platform::MutexLock lock(state_->mutex);
    return state_->running;
}

// Stop leaves the value alone, so it still reads 1.0 afterwards.
double ZanfoDeviceMotion::deviceMotionUpdateInterval() const {
    platform::MutexLock lock(state_->mutex);
    return state_->interval;
}

bool ZanfoDeviceMotion::SetGravity(ZanfoGravity gravity) {
    if (!std::isfinite(gravity.x) || !std::isfinite(gravity.y) || !std::isfinite(gravity.z)) {
        UMB_LOGW(dmd::kMotionTag, "gravity (%g, %g, %g) refused", gravity.x, gravity.y, gravity.z);
        return false;
    }
    // Strong references keep each state valid through the unlocked deliveries below, even if its
    // object is destroyed meanwhile.
    std::vector<std::shared_ptr<State>> started;
    {
        auto& registry = dmd::TheRegistry();
        platform::MutexLock lock(registry.mutex);
        registry.gravity = gravity;
        for (const auto& s : registry.started)
            if (auto held = s.lock()) started.push_back(std::move(held));
    }
    for (const auto& state : started) dmd::Deliver(state, gravity);
    return true;
}

ZanfoGravity ZanfoDeviceMotion::Gravity() {
    auto& registry = dmd::TheRegistry();
    platform::MutexLock lock(registry.mutex);
    return registry.gravity;
}

// The edges are not symmetric: 135 falls through to step 0 with bound 180, while -135 still gives
// step 3 with bound -45. `bound` may be null.
int32_t ZanfoDeviceMotion::RotationStep(double angle, double* bound) {
    int32_t step = 0;
    double upper = 180.0;
    if (angle >= -45.0 && angle <= 45.0) {
        step = 2;
        upper = 45.0;
    } else if (angle > 45.0 && angle < 135.0) {
        step = 1;
        upper = 135.0;
    } else if (angle >= -135.0 && angle < -45.0) {
        step = 3;
        upper = -45.0;
    }
    if (bound) *bound = upper;
    return step;
}

}  // namespace zanfo
