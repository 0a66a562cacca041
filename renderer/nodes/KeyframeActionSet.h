#pragma once
// SetKeyframeAction (kind 6): a group of keyframe actions run as one.
//
// Together mode (timing mode 0): the set has its own timing; its children are placed on its
// local time line (start 0, a child running past the set's duration is shrunk to fit) and each
// frame every child active at the local time trunc(duration * q) runs there. The set is filled
// before / after when any child is.
// Independent mode (any other timing mode): each child keeps its own timing, overridden by the
// set's explicitly set fields (the start offset is added); the set is active when a child is.
// Children are prepared once, at the first isActive or update.
//
// Thread contract and ownership as KeyframeAction; children are shared.

#include <vector>

#include "renderer/nodes/KeyframeAction.h"

namespace tolm {

class SetKeyframeAction : public KeyframeAction {
  public:
    // Bits of the explicit-field mask: the setters that the caller used.
    static constexpr uint8_t kExplicitFillAfter = 1;
    static constexpr uint8_t kExplicitFillBefore = 2;
    static constexpr uint8_t kExplicitRepeatMode = 4;
    static constexpr uint8_t kExplicitStartOffset = 8;
    static constexpr uint8_t kExplicitStartTime = 16;
    static constexpr uint8_t kExplicitDuration = 32;

    explicit SetKeyframeAction(uint32_t timingMode);

    // False (nothing added) for null, for the set itself and for a set that holds this one.
    bool addChild(const std::shared_ptr<KeyframeAction>& child);
    const std::vector<std::shared_ptr<KeyframeAction>>& getChildren() const { return children_; }
    uint32_t getTimingMode() const { return timingMode_; }
    uint8_t getExplicitMask() const { return explicitMask_; }

    void setStartTime(int64_t startTime) override;
    // Independent mode without an explicit start: the least start of the children.
    int64_t getStartTime() const override;
    void setStartOffset(int64_t offset) override;
    void setDuration(int64_t duration) override;
    // Independent mode without an explicit duration: the greatest duration of the children.
    int64_t getDuration() const override;
    void setRepeatMode(int32_t mode) override;
    void setFillBefore(bool fill) override;
    void setFillAfter(bool fill) override;
    void rescale(int64_t startTime, int64_t duration) override;
    bool update(int64_t pts, KeyframeState& state) override;
    bool isActive(int64_t pts) override;
    // Copies the explicit fields only (with repeat count, interpolator, keyframes) and clones
    // every child.
    std::shared_ptr<KeyframeAction> clone() const override;
    void apply(KeyframeState& state, float q, float eased) override;

  private:
    bool Independent() const { return timingMode_ != 0; }
    bool Explicit(uint8_t bit) const { return (explicitMask_ & bit) != 0; }
    bool Holds(const KeyframeAction* action) const;
    void PrepareChildren();

    uint32_t timingMode_;
    std::vector<std::shared_ptr<KeyframeAction>> children_;
    bool prepared_ = false;
    uint8_t explicitMask_ = 0;
};

}  // namespace tolm
