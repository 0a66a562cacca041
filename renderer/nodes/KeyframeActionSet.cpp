/*
 * Runs a group of child actions as one, in one of two ways fixed at construction. In together mode
 * the base class computes the set's progress and calls apply, which turns it into a local time and
 * runs the children there. In independent mode the base timing is bypassed and the children
 * receive the real pts. The setters record which fields the caller chose; that mask decides what
 * PrepareChildren pushes down, what the getters derive from the children and what clone copies.
 * Preparation changes the child objects themselves, which other holders share.
 */
#include "renderer/nodes/KeyframeActionSet.h"

#include <algorithm>
#include <cmath>

#include "renderer/nodes/KeyframeTime.h"

namespace tolm {

SetKeyframeAction::SetKeyframeAction(uint32_t timingMode)
    : KeyframeAction(kKeyframeSet), timingMode_(timingMode) {}

// Walks the whole tree of nested sets. It ends because addChild keeps cycles out.
bool SetKeyframeAction::Holds(const KeyframeAction* action) const {
    for (const auto& child : children_) {
        if (child.get() == action) return true;
        if (child->getKind() == kKeyframeSet &&
            static_cast<const SetKeyframeAction*>(child.get())->Holds(action)) {
            return true;
        }
    }
    return false;
}

bool SetKeyframeAction::addChild(const std::shared_ptr<KeyframeAction>& child) {
    if (!child || child.get() == this) return false;
    // A cycle would make Holds and the recursive calls through the children run without end.
    // Adding the same child twice is not refused.
    if (child->getKind() == kKeyframeSet &&
        static_cast<const SetKeyframeAction*>(child.get())->Holds(this)) {
        return false;
    }
    children_.push_back(child);
    return true;
}

void SetKeyframeAction::setStartTime(int64_t startTime) {
    startTime_ = startTime;
    explicitMask_ |= kExplicitStartTime;
}

// Children starting at 500 and 200 give 200. A child that has not started answers -1, which is
// then the least.
int64_t SetKeyframeAction::getStartTime() const {
    if (!Independent() || Explicit(kExplicitStartTime)) return startTime_;
    int64_t least = 2147483647;
    for (const auto& child : children_) least = std::min(least, child->getStartTime());
    return least;
}

void SetKeyframeAction::setStartOffset(int64_t offset) {
    startOffset_ = offset;
    explicitMask_ |= kExplicitStartOffset;
}

void SetKeyframeAction::setDuration(int64_t duration) {
    duration_ = duration;
    explicitMask_ |= kExplicitDuration;
}

int64_t SetKeyframeAction::getDuration() const {
    if (!Independent() || Explicit(kExplicitDuration)) return duration_;
    int64_t greatest = 0;
    for (const auto& child : children_) greatest = std::max(greatest, child->getDuration());
    return greatest;
}

void SetKeyframeAction::setRepeatMode(int32_t mode) {
    repeatMode_ = mode;
    explicitMask_ |= kExplicitRepeatMode;
}

void SetKeyframeAction::setFillBefore(bool fill) {
    fillBefore_ = fill;
    explicitMask_ |= kExplicitFillBefore;
}

void SetKeyframeAction::setFillAfter(bool fill) {
    fillAfter_ = fill;
    explicitMask_ |= kExplicitFillAfter;
}

// Must run only once, because shrinking and adding offsets would build up if repeated. A child
// added after the first isActive or update is therefore not adjusted.
void SetKeyframeAction::PrepareChildren() {
    if (prepared_) return;
    prepared_ = true;
    if (!Independent()) {
        bool fillBefore = false;
        bool fillAfter = false;
        for (const auto& child : children_) {
            // Local time begins at 0. Left at -1, the child would take the first local time it
            // sees as its start.
            child->setStartTime(0);
            const int64_t offset = child->getStartOffset();
            const int64_t duration = child->getDuration();
            const int64_t end = keyframe_time::Add(offset, duration);
            if (end > duration_) {
                // With a set duration of 1000, a child at offset 500 lasting 1500 ends at 2000;
                // the ratio 0.5 makes it offset 250 and duration 750, ending at 1000.
                const float ratio = float(double(duration_) / double(end));
                child->setStartOffset(keyframe_time::Scaled(offset, ratio));
                child->setDuration(keyframe_time::Scaled(duration, ratio));
            }
            fillBefore = fillBefore || child->getFillBefore();
            fillAfter = fillAfter || child->getFillAfter();
        }
        // Replaces flags set on the set itself. BaseIsActive reads them, so the set stays active
        // outside its cycle as long as one child needs it.
        fillBefore_ = fillBefore;
        fillAfter_ = fillAfter;
        return;
    }
    for (const auto& child : children_) {
        if (Explicit(kExplicitStartTime)) child->setStartTime(startTime_);
        // Added, not replaced, so that a stagger between children survives: offsets 0 and 100 with
        // a set offset of 300 become 300 and 400.
        if (Explicit(kExplicitStartOffset)) {
            child->setStartOffset(keyframe_time::Add(child->getStartOffset(), startOffset_));
        }
        if (Explicit(kExplicitDuration)) child->setDuration(duration_);
        if (Explicit(kExplicitRepeatMode)) child->setRepeatMode(repeatMode_);
        if (Explicit(kExplicitFillBefore)) child->setFillBefore(fillBefore_);
        if (Explicit(kExplicitFillAfter)) child->setFillAfter(fillAfter_);
    }
}

bool SetKeyframeAction::isActive(int64_t pts) {
    PrepareChildren();
    if (!Independent()) return BaseIsActive(pts);
    bool active = false;
    // Every child is asked, so that each takes its start at the same frame.
    for (const auto& child : children_) active = child->isActive(pts) || active;
    return active;
}

bool SetKeyframeAction::update(int64_t pts, KeyframeState& state) {
    PrepareChildren();
    if (!Independent()) return BaseUpdate(pts, state);
    for (const auto& child : children_) {
        // The child's own timing decides here; a child that is not active writes nothing this
        // frame.
        if (child->isActive(pts)) child->update(pts, state);
    }
    return true;
}

// Reached from BaseUpdate through ApplyEased. The eased progress is ignored: the children get a
// time from the raw one and ease for themselves. A duration of 4000000 at q = 0.25 runs them at
// 1000000.
void SetKeyframeAction::apply(KeyframeState& state, float q, float) {
    if (Independent()) return;
    const int64_t local = keyframe_time::Scaled(duration_, q);
    for (const auto& child : children_) {
        if (child->isActive(local)) child->update(local, state);
    }
}

void SetKeyframeAction::rescale(int64_t startTime, int64_t duration) {
    // Read before anything changes, because in independent mode it may be derived from the very
    // durations scaled below.
    const int64_t current = getDuration();
    if (current == 0) return;
    const float ratio = float(double(duration) / double(current));
    if (!Independent()) {
        startTime_ = startTime;
        duration_ = duration;
        for (const auto& child : children_) {
            child->setStartOffset(keyframe_time::Scaled(child->getStartOffset(), ratio));
            child->setDuration(keyframe_time::Scaled(child->getDuration(), ratio));
        }
        return;
    }
    if (!Explicit(kExplicitStartTime)) {
        // Taken before the loop, since moving a child can change the least start. Starts 1000 and
        // 3000 with ratio 0.5 and a new start of 5000 become 5000 and 6000, keeping the children's
        // spacing in proportion.
        const int64_t setStart = getStartTime();
        for (const auto& child : children_) {
            const int64_t shifted =
                keyframe_time::Scaled(keyframe_time::Add(child->getStartTime(), -setStart), ratio);
            child->setStartTime(keyframe_time::Add(shifted, startTime));
            child->setStartOffset(keyframe_time::Scaled(child->getStartOffset(), ratio));
        }
    } else {
        startTime_ = startTime;
    }
    if (Explicit(kExplicitDuration)) {
        duration_ = duration;
    } else {
        for (const auto& child : children_) {
            child->setDuration(keyframe_time::Scaled(child->getDuration(), ratio));
        }
    }
}

// Goes through the setters, not CopyBaseTo, so that the copy's mask is rebuilt with the values. In
// together mode a start taken from a pts is not explicit, so the copy begins unstarted.
std::shared_ptr<KeyframeAction> SetKeyframeAction::clone() const {
    auto copy = std::make_shared<SetKeyframeAction>(timingMode_);
    copy->setId(getId());
    if (Explicit(kExplicitStartTime)) copy->setStartTime(startTime_);
    if (Explicit(kExplicitStartOffset)) copy->setStartOffset(startOffset_);
    if (Explicit(kExplicitDuration)) copy->setDuration(duration_);
    if (Explicit(kExplicitRepeatMode)) copy->setRepeatMode(repeatMode_);
    if (Explicit(kExplicitFillBefore)) copy->setFillBefore(fillBefore_);
    if (Explicit(kExplicitFillAfter)) copy->setFillAfter(fillAfter_);
    copy->setRepeatCount(repeatCount_);
    copy->interpolator_ = interpolator_ ? Interpolator::Create(interpolator_->GetType()) : nullptr;
    copy->keyframes_ = keyframes_;
    for (const auto& child : children_) {
        // A bare action clones to null and is left out of the copy.
        if (auto childCopy = child->clone()) copy->children_.push_back(std::move(childCopy));
    }
    return copy;
}

}  // namespace tolm
