/*
 * Turns a presentation time into one eased write on a KeyframeState. Both the activity test and
 * the update take the start through StartAt, so whichever runs first on an unstarted action
 * anchors its time line. The update folds repeated cycles back into 0 to 1, eases the result and
 * hands raw and eased progress to the virtual apply, which each kind overrides.
 */
#include "renderer/nodes/KeyframeAction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "renderer/nodes/KeyframeTime.h"

namespace tolm {

KeyframeAction::KeyframeAction(uint8_t kind)
    : interpolator_(std::make_shared<LinearInterpolator>()), kind_(kind) {}

void KeyframeAction::setInterpolator(uint8_t type) {
    interpolator_ = Interpolator::Create(type);
}

uint8_t KeyframeAction::getInterpolatorType() const {
    return interpolator_ ? interpolator_->GetType() : kNoInterpolator;
}

void KeyframeAction::rescale(int64_t startTime, int64_t duration) {
    if (duration_ == 0) return;
    // Divided in double, because a float holds whole microseconds exactly only up to 2^24, about
    // 16.8 seconds.
    const float ratio = float(double(duration) / double(duration_));
    startTime_ = startTime;
    startOffset_ = keyframe_time::Scaled(startOffset_, ratio);
    duration_ = duration;
}

// Writes the field directly: setStartTime would, in a set, also mark the start as explicit and so
// change what clone copies.
int64_t KeyframeAction::StartAt(int64_t pts) {
    const int64_t start = getStartTime();
    if (start != -1) return start;
    startTime_ = pts;
    return pts;
}

bool KeyframeAction::isActive(int64_t pts) {
    return BaseIsActive(pts);
}

bool KeyframeAction::update(int64_t pts, KeyframeState& state) {
    return BaseUpdate(pts, state);
}

bool KeyframeAction::BaseIsActive(int64_t pts) {
    const int64_t start = StartAt(pts);
    const int64_t duration = getDuration();
    if (duration == 0) return true;
    const int64_t elapsed = keyframe_time::Elapsed(pts, start, getStartOffset());
    const float p = keyframe_time::Progress(elapsed, duration);
    // Each fill flag lifts one bound: at p = 1.5 only fillAfter passes here, otherwise the repeats
    // below decide.
    if ((getFillBefore() || p >= 0) && (getFillAfter() || p <= 1)) return true;
    if (p >= 1 && repeatMode_ != 0) return int64_t(repeatCount_) >= keyframe_time::Cycle(p);
    return false;
}

bool KeyframeAction::BaseUpdate(int64_t pts, KeyframeState& state) {
    const int64_t start = StartAt(pts);
    const int64_t duration = getDuration();
    const int64_t elapsed = keyframe_time::Elapsed(pts, start, getStartOffset());
    float p = 1;
    if (duration == 0) {
        if (start > pts) {
            ApplyEased(state, 0);
            return true;
        }
    } else {
        p = keyframe_time::Progress(elapsed, duration);
    }
    if (p >= 1 && repeatMode_ != 0) {
        const int64_t cycle = keyframe_time::Cycle(p);
        // Past the last repeat nothing is written, even while fillAfter still reports the action
        // as active.
        if (int64_t(repeatCount_) < cycle) return true;
        const bool backwards = repeatMode_ == 2 && cycle % 2 == 1;
        if (duration != 0) {
            // Elapsed 1300 of a duration of 1000 leaves 0.3; in repeat mode 2 this odd cycle then
            // applies 0.7.
            p = keyframe_time::Progress(keyframe_time::Remainder(elapsed, duration), duration);
        }
        float q = p < 0 ? 0 : std::min(p, 1.0f);
        if (backwards) q = 1 - q;
        ApplyEased(state, q);
        return true;
    }
    ApplyEased(state, p < 0 ? 0 : std::min(p, 1.0f));
    return true;
}

void KeyframeAction::ApplyEased(KeyframeState& state, float q) {
    const float eased = interpolator_ ? interpolator_->getInterpolation(q) : q;
    apply(state, q, eased);
}

std::shared_ptr<KeyframeAction> KeyframeAction::clone() const {
    return nullptr;
}

void KeyframeAction::apply(KeyframeState&, float, float) {}

void KeyframeAction::CopyBaseTo(KeyframeAction& to) const {
    to.id_ = id_;
    to.startTime_ = startTime_;
    to.startOffset_ = startOffset_;
    to.duration_ = duration_;
    to.fillBefore_ = fillBefore_;
    to.fillAfter_ = fillAfter_;
    to.repeatCount_ = repeatCount_;
    to.repeatMode_ = repeatMode_;
    // Made from the type alone, so the copy has the default factor, as setInterpolator gives.
    to.interpolator_ = interpolator_ ? Interpolator::Create(interpolator_->GetType()) : nullptr;
    to.keyframes_ = keyframes_;
}

// Searches from the back, so the points must be in ascending time order. With times 0, 0.5 and 1,
// q = 0.7 finds 0.5; of equal times the later entry wins.
const KeyframePoint* KeyframeAction::FindKeyframe(float q) const {
    for (auto it = keyframes_.rbegin(); it != keyframes_.rend(); ++it) {
        if (it->time <= q) return &*it;
    }
    return nullptr;
}

// Weights a point's value by the easing: t^2 at q = 0.5 gives 0.25 / 0.5, half the value.
float KeyframeAction::KeyframeRatio(float q, float eased) {
    return q == 0 ? 1.0f : eased / q;
}

}  // namespace tolm
