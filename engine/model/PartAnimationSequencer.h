#pragma once
// PartAnimationSequencer: plays one keyframe action part by part. From the template's start time
// and duration D, n parts, the overlap fraction r (clamped to 0..1; not a number counts as 0)
// and the order mode (0 in order, 1 reversed, 2 shuffled, 3 from the middle outwards, any other
// value all at once) it gives part i the start baseStart + k (partDuration - overlap), k the
// part's slot, and partDuration = D / ((1 - r)(m - 1) + 1), m = n or, in mode 3, ceil(n / 2);
// overlap = partDuration r. The last slot ends at baseStart + D (up to truncation).
//
// The parameters are read at construction and the mode again at every applyToPart; the caller
// keeps them alive. A count below 1 counts as 1, one above 65536 as 65536; null parameters count as
// r 0, mode 0; a null template counts as start 0, duration 0 (each with a warning). The shuffle
// draws from a minimal-standard generator seeded from the wall clock unless a seed is given.
//
// Thread contract: no locks; one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/model/FrameAnimationParam.h"
#include "renderer/nodes/KeyframeAction.h"

namespace zerivo::nerbo {

class PartAnimationSequencer {
  public:
    PartAnimationSequencer(const std::shared_ptr<tolm::KeyframeAction>& templateAction,
                           const FrameAnimationParam* parameters, int32_t n,
                           std::optional<uint32_t> shuffleSeed = std::nullopt);

    // Rescales the part's action to part i's start and duration; a null action is ignored with
    // a warning.
    void applyToPart(const std::shared_ptr<tolm::KeyframeAction>& partAction, int32_t i) const;
    // Part i's slot: 0 starts first. -1 in the all-at-once modes.
    int32_t slotOf(int32_t i) const;

    int32_t getPartCount() const { return partCount_; }
    int64_t getBaseStart() const { return baseStart_; }
    int64_t getOverlap() const { return overlap_; }
    int64_t getPartDuration() const { return partDuration_; }
    const std::vector<uint32_t>& getOrder() const { return order_; }

  private:
    uint32_t mode() const;

    const FrameAnimationParam* parameters_;
    int32_t partCount_;
    int64_t baseStart_ = 0;
    int64_t overlap_ = 0;
    int64_t partDuration_ = 0;
    std::vector<uint32_t> order_;
};

}  // namespace zerivo::nerbo
