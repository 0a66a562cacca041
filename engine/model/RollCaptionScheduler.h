#pragma once
// RollCaptionScheduler lays out roll captions and builds their animations in one go: each new
// item enters with its left edge at x = -0.8, centred on y = 0 (a wipe or a scale-up) while the
// items before it move up above it, growing or shrinking about the new item's upper-left corner
// within 0.8 and 1.5 times the smallest and largest item height; now and then an item enters
// standing by a quarter turn next to the previous one and the whole stack turns with it (turns
// alternate between counter-clockwise and clockwise; a clockwise turn waits one item while the
// item before it ends left of x = 0.5). The animations become keyframe actions that replace the
// items' frame animations through the target.
//
// Coordinates are normalised device coordinates (y upwards), times microseconds. Every choice
// is drawn from the random source (device-seeded by default), so each application differs.
// Items without a usable size (not a number from 1e-6 to 1000, scaled), with a scale outside
// 1/1000 to 1000 or with a start time outside 0 to 100 days are skipped with a warning; an aspect
// ratio that is not a number between 1/1000 and 1000 counts as 1.
//
// Thread contract: no locks; called on the thread that applies the roll captions.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/RollCaptionItemView.h"
#include "engine/model/RollCaptionRandom.h"
#include "engine/model/RollCaptionTarget.h"
#include "engine/model/VantelAnimScheduler.h"
#include "engine/model/VantelAnimTimeline.h"

namespace zerivo::nerbo {

class RollCaptionScheduler {
  public:
    // A null source means the device-seeded one.
    explicit RollCaptionScheduler(std::shared_ptr<RollCaptionRandom> random = nullptr);

    // 0, or -2 without a target or list or without a usable item. The list must be sorted by
    // start time. Changes the items' position, rotation, action lists and animScaleVal.
    int32_t applyRollCaption(RollCaptionTarget* target, RollCaptionItemViewList* list);

    float getCaptionHeightMax() const { return mCaptionHeightMax; }
    float getCaptionHeightMin() const { return mCaptionHeightMin; }

  private:
    using Item = RollCaptionItemView;
    using ItemRef = std::shared_ptr<RollCaptionItemView>;

    void resetTempParams(const std::vector<ItemRef>& items);
    void adjustItemOriginalParams(Item& item, int32_t sign, const Item* previous, float aspect);
    VantelAnimActionRef createRotateAnimation(const Item& item, int32_t sign, const Item& previous);
    VantelAnimActionRef randomItemAppearAnimation(int64_t duration);
    VantelAnimActionRef randomItemGroupMoveUpAnimation(const Item& item, const Item* previous,
                                                       const Item* focal,
                                                       const std::vector<ItemRef>& groupViews,
                                                       int32_t index, int64_t duration);
    int32_t randomInt(int32_t min, int32_t max);
    static std::shared_ptr<VantelAnim_ViewActions> buildViewActions(const VantelAnim_AnimView& view,
                                                                    float aspect);
    static void applyViewActions(RollCaptionTarget& target, const VantelAnim_ViewActions& output);

    VantelAnim_Scheduler scheduler;
    float mCaptionHeightMax = 0;
    float mCaptionHeightMin = 2;
    std::vector<uint32_t> interpolators{0, 3, 4, 7};
    std::shared_ptr<RollCaptionRandom> random_;
};

}  // namespace zerivo::nerbo
