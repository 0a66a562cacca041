#pragma once
// KeyframeAction: animates one property of a frame-animation node over time. From a
// presentation time (microseconds) it computes the progress of the current cycle, eases it with
// its Interpolator, and writes the eased value into the node's KeyframeState (apply). The kinds
// (move, rotate, scale, alpha, custom shader, set of actions) are in KeyframeActionKinds.h and
// KeyframeActionSet.h; a bare action (kind 0) only serves as an id probe for removal.
//
// Timing: startTime -1 means "not started": the first isActive or update takes its pts as the
// start. Progress p = (pts - (start + startOffset)) / duration. fillBefore / fillAfter keep the
// action active before / after its cycle; repeatCount extra cycles follow the first, run again
// (repeatMode not 0) or backwards on every odd cycle (repeatMode 2). A duration of 0 makes the
// action always active at progress 1 (0 before its start).
//
// Thread contract: render thread only. Actions are shared (std::shared_ptr) between their
// creator and the nodes that run them; a node never copies one (clone makes a fresh one).

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/nodes/Interpolator.h"
#include "renderer/nodes/KeyframeState.h"

namespace tolm {

enum KeyframeKind : uint8_t {
    kKeyframeBase = 0,
    kKeyframeMove = 1,
    kKeyframeRotate = 2,
    kKeyframeScale = 3,
    kKeyframeAlpha = 4,
    kKeyframeCustom = 5,
    kKeyframeSet = 6,
};

// A key point of kinds 1 to 4: at progress `time` (0 to 1) the value (and, for a move, value2
// for y) replaces the kind's from/to values.
struct KeyframePoint {
    float time = 0;
    float value = 0;
    float value2 = 0;
};
static_assert(sizeof(KeyframePoint) == 12);

class KeyframeAction {
  public:
    explicit KeyframeAction(uint8_t kind = kKeyframeBase);
    virtual ~KeyframeAction() = default;
    KeyframeAction(const KeyframeAction&) = delete;
    KeyframeAction& operator=(const KeyframeAction&) = delete;

    virtual void setStartTime(int64_t startTime) { startTime_ = startTime; }
    virtual int64_t getStartTime() const { return startTime_; }
    virtual void setStartOffset(int64_t offset) { startOffset_ = offset; }
    virtual int64_t getStartOffset() const { return startOffset_; }
    virtual void setDuration(int64_t duration) { duration_ = duration; }
    virtual int64_t getDuration() const { return duration_; }
    virtual void setRepeatCount(int32_t count) { repeatCount_ = count; }
    virtual void setRepeatMode(int32_t mode) { repeatMode_ = mode; }
    virtual void setFillBefore(bool fill) { fillBefore_ = fill; }
    virtual void setFillAfter(bool fill) { fillAfter_ = fill; }
    virtual bool getFillBefore() const { return fillBefore_; }
    virtual bool getFillAfter() const { return fillAfter_; }
    // Interpolator::Create(type): a type above 8 leaves the action without one (linear).
    virtual void setInterpolator(uint8_t type);
    // kNoInterpolator when the action has none.
    virtual uint8_t getInterpolatorType() const;
    // With a duration that is not 0: the new start time and duration, the start offset scaled
    // by new / old duration.
    virtual void rescale(int64_t startTime, int64_t duration);
    // Applies the progress at `pts` to `state`; always true (also when nothing is applied).
    virtual bool update(int64_t pts, KeyframeState& state);
    virtual bool isActive(int64_t pts);
    // A fresh action of the same kind and fields; null for a bare action.
    virtual std::shared_ptr<KeyframeAction> clone() const;
    // The kind's write into the state: q is the raw progress of the cycle, eased the eased one.
    virtual void apply(KeyframeState& state, float q, float eased);

    uint32_t getId() const { return id_; }
    void setId(uint32_t id) { id_ = id; }
    uint8_t getKind() const { return kind_; }
    void setKeyframes(const std::vector<KeyframePoint>& keyframes) { keyframes_ = keyframes; }
    const std::vector<KeyframePoint>& getKeyframes() const { return keyframes_; }
    int32_t getRepeatCount() const { return repeatCount_; }
    int32_t getRepeatMode() const { return repeatMode_; }

  protected:
    // Copies the base fields (id, timing, fill, repeat, interpolator type, keyframes) into `to`.
    void CopyBaseTo(KeyframeAction& to) const;
    // The last key point whose time is <= q, or null.
    const KeyframePoint* FindKeyframe(float q) const;
    // e / q, and 1 at q = 0 (the point's own value, as linear easing gives everywhere).
    static float KeyframeRatio(float q, float eased);
    // getStartTime, taking pts as the start when the action has not started.
    int64_t StartAt(int64_t pts);
    // Runs the base activity test and update (kinds and together-mode sets).
    bool BaseIsActive(int64_t pts);
    bool BaseUpdate(int64_t pts, KeyframeState& state);
    void ApplyEased(KeyframeState& state, float q);

    int64_t startTime_ = -1;
    int64_t startOffset_ = 0;
    int64_t duration_ = 0;
    bool fillBefore_ = false;
    bool fillAfter_ = false;
    int32_t repeatCount_ = 0;
    int32_t repeatMode_ = 0;
    std::shared_ptr<Interpolator> interpolator_;
    std::vector<KeyframePoint> keyframes_;

  private:
    uint32_t id_ = 0;
    uint8_t kind_;
};

using KeyframeActionRef = std::shared_ptr<KeyframeAction>;

}  // namespace tolm
