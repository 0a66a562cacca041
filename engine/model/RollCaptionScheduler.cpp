/*
 * Computes positions and animations for a list of captions sorted by start time, then hands the
 * finished keyframe actions to the target. One loop places each usable item relative to the one
 * before it and gives it either a turn or an entrance with a move of the earlier stack. The height
 * limits must be set from all usable items before the loop, since the stack's scaling reads them.
 * The scheduler member gathers the animations into a view group, which is finished before the
 * timelines are built. The target's animations are replaced only after all timelines are ready.
 */
#include "engine/model/RollCaptionScheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "engine/core/log/UmbLog.h"
#include "engine/model/FrameAnimationParam.h"
#include "engine/model/VantelAnimTimeline.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kRollCaptionSchedulerTag = "RollCaptionScheduler";
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kLeftEdge = -0.8f;

float Width(const VantelAnim_AnimView& v) {
    return v.getScaledWidth();
}
float Height(const VantelAnim_AnimView& v) {
    return v.getScaledHeight();
}

// (left, bottom) of an unrotated item; a turned one will end at the left edge, centred.
std::pair<float, float> ItemBaseCorner(const VantelAnim_AnimView& v) {
    // adjustItemOriginalParams sets the rotation to 0 or to a quarter turn either way, so the
    // tolerance only has to tell these cases apart.
    if (std::fabs(v.getRotation()) < 1e-5f) return {v.getLeft(), v.getBottom()};
    return {kLeftEdge, -Height(v) / 2};
}

// Sizes in normalised device coordinates (the display is 2 across) and the view's scale within
// these bounds keep every product of the layout finite; start times within the 100 days an
// option may span.
constexpr float kLargestSize = 1000.0f;
// Kept above zero because the move-up step divides by item heights.
constexpr float kSmallestSize = 1e-6f;
constexpr float kScaleRange = 1000.0f;
constexpr int64_t kLatestStart = 8'640'000'000'000;
constexpr float kAspectRange = 1000.0f;

bool Usable(const RollCaptionItemView* item) {
    if (!item) return false;
    const float w = Width(*item), h = Height(*item), scale = item->getScale();
    // Comparisons with NaN are false, so a NaN size or scale fails this test and the item is
    // skipped.
    auto within = [](float v, float low, float high) { return v >= low && v <= high; };
    return within(scale, 1 / kScaleRange, kScaleRange) && within(w, kSmallestSize, kLargestSize) &&
           within(h, kSmallestSize, kLargestSize) && item->getStartTime() >= 0 &&
           item->getStartTime() <= kLatestStart;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

RollCaptionScheduler::RollCaptionScheduler(std::shared_ptr<RollCaptionRandom> random)
    : random_(random ? std::move(random) : std::make_shared<DeviceSeededRandom>()) {}

int32_t RollCaptionScheduler::randomInt(int32_t min, int32_t max) {
    // An injected source that strays outside the range is held to it.
    return std::clamp(random_->Next(min, max), min, max);
}

// Sets the bounds that randomItemGroupMoveUpAnimation scales against: heights 0.1 and 0.2 give a
// maximum of 0.3 and a minimum of 0.08. The minimum starts at 2, so if every item is taller than
// that it ends at 1.6.
void RollCaptionScheduler::resetTempParams(const std::vector<ItemRef>& items) {
    mCaptionHeightMax = 0;
    mCaptionHeightMin = 2;
    for (const auto& item : items) {
        mCaptionHeightMax = std::max(mCaptionHeightMax, Height(*item));
        mCaptionHeightMin = std::min(mCaptionHeightMin, Height(*item));
    }
    mCaptionHeightMax *= 1.5f;
    mCaptionHeightMin *= 0.8f;
    UMB_LOGI(kRollCaptionSchedulerTag, "resetTempParams, heightMax=%f, heightMin=%f",
             mCaptionHeightMax, mCaptionHeightMin);
}

// Sets the pose an item starts from. With sign 0 it lies flat with its left edge at -0.8, so a
// width of 0.6 gives x = -0.5. With sign 1 or -1 it stands below the previous item, flush with
// that item's right or left edge. The previous item must already be placed, as its corner is read
// here.
void RollCaptionScheduler::adjustItemOriginalParams(Item& item, int32_t sign, const Item* previous,
                                                    float aspect) {
    const auto [pl, pb] = previous ? ItemBaseCorner(*previous)
                                   : std::pair<float, float>{kLeftEdge, -Height(item) / 2};
    const float w = Width(item), h = Height(item);
    float x = kLeftEdge + w / 2, y = 0, rotation = 0;
    if (sign == 1) {
        // Standing, the item is h * aspect wide and w / aspect tall, because a unit covers a
        // different number of pixels on each axis. With a previous left of -0.8, width 1.0 and
        // bottom -0.1, and w = 0.6, h = 0.2, aspect = 0.5, the centre becomes (0.15, -0.7).
        x = pl + (previous ? Width(*previous) : 0) - h * aspect / 2;
        y = pb - w / (2 * aspect);
        rotation = kQuarterTurn;
    } else if (sign == -1) {
        x = pl + h * aspect / 2;
        y = pb - w / (2 * aspect);
        rotation = -kQuarterTurn;
    }
    UMB_LOGD(kRollCaptionSchedulerTag,
             "adjustItemOriginalParams. prevleft %f, prevBottom %f, left %f, bottom %f, posX from "
             "%f to %f, posY from %f to %f, angle from %f to %f, width from %f to %f, height from "
             "%f to %f",
             pl, pb, item.getLeft(), item.getBottom(), item.getX(), x, item.getY(), y,
             item.getRotation(), rotation, w, w, h, h);
    item.setX(x);
    item.setY(y);
    item.setRotation(rotation);
}

// Builds the turn that lays the standing item flat. The item must have been through
// adjustItemOriginalParams first: its quarter turn makes ItemBaseCorner answer the corner where
// the item will end, not where it stands now.
VantelAnimActionRef RollCaptionScheduler::createRotateAnimation(const Item& item, int32_t sign,
                                                                const Item& previous) {
    const int64_t duration = int64_t(randomInt(100, 600)) * 1000;
    auto group = std::make_shared<VantelAnim_ActionGroup>();
    // The shift brings the previous item's lower corner on the turning side to the anchor. For
    // sign 1, widths 1.0 then 0.6 and heights 0.2 then 0.1 give dx = -0.4 and dy = 0.05, which
    // moves that corner from (0.2, -0.1) to (-0.2, -0.05).
    const float dy = (Height(previous) - Height(item)) / 2;
    const float dx = sign == 1 ? Width(item) - Width(previous) : 0.0f;
    if (std::fabs(dx) >= 1e-5f || std::fabs(dy) >= 1e-5f) {
        auto move = std::make_shared<VantelAnim_TranslateAction>(dx, dy);
        move->setDuration(duration);
        group->addAction(move);
    }
    auto [ax, ay] = ItemBaseCorner(item);
    // A clockwise turn pivots on the lower-right corner, a counter-clockwise one on the
    // lower-left.
    if (sign != -1) ax += Width(item);
    auto rotate = std::make_shared<VantelAnim_RotateAction>(kQuarterTurn, sign == 1);
    rotate->setAnchor(ax, ay);
    rotate->setDuration(duration);
    group->addAction(rotate);
    UMB_LOGD(kRollCaptionSchedulerTag,
             "createRotateAnimation. duration=%lld, transDeltaX=%f, transDeltaY=%f, angle=%f, "
             "clockwise=%d, anchorX=%f, anchorY=%f",
             static_cast<long long>(duration), dx, dy, kQuarterTurn, sign == 1 ? 1 : 0, ax, ay);
    return group;
}

VantelAnimActionRef RollCaptionScheduler::randomItemAppearAnimation(int64_t duration) {
    const int32_t r = randomInt(0, 10);
    VantelAnimActionRef action;
    size_t index = 0;
    // Values 0 to 5 of the 11 possible choose the wipe, 6 to 10 the scale-up.
    if (r < 6) {
        action = std::make_shared<VantelAnim_WipeAction>();
    } else {
        // The target scale of 1.0 leaves animScaleVal unchanged when the item is given this
        // action.
        action = std::make_shared<VantelAnim_ScaleAction>(0.6f, 1.0f);
        const int32_t n = int32_t(interpolators.size());
        // With the four entries this picks index 2 or 3, so interpolator 4 or 7; a wipe stays with
        // index 0.
        index = size_t(randomInt(n - 2, n - 1));
    }
    action->setDuration(duration);
    action->setInterpolator(uint8_t(interpolators[index]));
    UMB_LOGD(kRollCaptionSchedulerTag,
             "randomItemAppearAnimation. animType=%d, interpolatorType=%d_%d, duration=%lld",
             action->getType(), int(index), int(interpolators[index]),
             static_cast<long long>(duration));
    return action;
}

// Moves the earlier stack up to make room for the new item and rescales it by a random factor held
// to the height limits. The caller's groupViews ends before the previous item, and focal supplies
// only the width test.
VantelAnimActionRef RollCaptionScheduler::randomItemGroupMoveUpAnimation(
    const Item& item, const Item* previous, const Item* focal,
    const std::vector<ItemRef>& groupViews, int32_t index, int64_t duration) {
    float smallest = 200.0f, biggest = 0;
    for (const auto& view : groupViews) {
        smallest = std::min(smallest, view->getFinalScaledHeight());
        biggest = std::max(biggest, view->getFinalScaledHeight());
    }
    // Without this, an empty group would keep the start values 200 and 0, and the division by
    // biggest would give no finite limit.
    if (groupViews.empty()) smallest = biggest = Height(item);
    const float minifyRatioLimit = mCaptionHeightMin / smallest;
    const float magnifyRatioLimit = mCaptionHeightMax / biggest;
    const float focalRight = focal ? focal->getFinalScaledWidth() - 0.8f : 0.0f;
    UMB_LOGD(kRollCaptionSchedulerTag,
             "randomItemGroupMoveUpAnimation START. index=%d, smallestHeightInGroup=%f, "
             "biggestHeightInGroup=%f, mCaptionHeightMin=%f, mCaptionHeightMax=%f, "
             "minifyRatioLimit=%f, magnifyRatioLimit=%f, topCaptionInFocalGroup-ScaledRight=%f",
             index, smallest, biggest, mCaptionHeightMin, mCaptionHeightMax, minifyRatioLimit,
             magnifyRatioLimit, focalRight);
    bool magnify;
    // The order of the tests decides conflicts: too small wins over too large, the focal width
    // comes after both, and chance is left for last.
    if (smallest <= mCaptionHeightMin) {
        UMB_LOGW(kRollCaptionSchedulerTag,
                 "randomItemGroupMoveUpAnimation. below min size, force magnify. "
                 "smallestHeightInGroup=%f, mCaptionHeightMin=%f",
                 smallest, mCaptionHeightMin);
        magnify = true;
    } else if (biggest >= mCaptionHeightMax) {
        UMB_LOGW(kRollCaptionSchedulerTag,
                 "randomItemGroupMoveUpAnimation. over max size, force minify. "
                 "biggestHeightInGroup=%f, mCaptionHeightMax=%f",
                 biggest, mCaptionHeightMax);
        magnify = false;
    } else if (focal && focalRight <= 1.2f) {
        UMB_LOGW(kRollCaptionSchedulerTag,
                 "randomItemGroupMoveUpAnimation. top caption in cursor group is too small, force "
                 "magnify. scaledWidth=%f, animScaleVal=%f",
                 focal->getFinalScaledWidth(), focal->getAnimScaleVal());
        // A right edge of at most 1.2 means a final width of at most 2.0, the full width of the
        // display.
        magnify = true;
    } else {
        // The multiples of 4 from 0 to 100 are 26 of 101 values, so about one draw in four grows
        // the stack.
        magnify = randomInt(0, 100) % 4 == 0;
    }
    float toScale;
    if (magnify) {
        const int32_t k = randomInt(1, 6);
        // With a tallest item of 0.24 and a maximum of 0.3 the limit is 1.25, so k = 4 yields 1.25
        // instead of 1.4.
        toScale = std::min(magnifyRatioLimit, float(1.0 + 0.1 * k));
    } else {
        const int32_t k = randomInt(1, 5);
        toScale = std::max(minifyRatioLimit, float(1.0 - 0.1 * k));
    }
    auto scale = std::make_shared<VantelAnim_ScaleAction>(1.0f, toScale);
    // The item already lies in its resting place, so the anchor is (-0.8, half its height) and the
    // stack scales rightwards and upwards from there.
    scale->setAnchor(item.getLeft(), item.getTop());
    scale->setDuration(duration);
    // Puts the previous item's bottom on the new item's top: with a new height of 0.2 and a
    // previous one of 0.1, the centre rises by 0.15 and the bottom lands at 0.1.
    const float deltaY = previous ? (Height(item) + Height(*previous)) / 2 : Height(item) / 2;
    auto move = std::make_shared<VantelAnim_TranslateAction>(0.0f, deltaY);
    move->setDuration(duration);
    auto group = std::make_shared<VantelAnim_ActionGroup>();
    group->addAction(scale);
    group->addAction(move);
    UMB_LOGD(kRollCaptionSchedulerTag,
             "randomItemGroupMoveUpAnimation END. duration=%lld, toScale=%f, scaleAnchorX=%f, "
             "scaleAnchorY=%f, transDeltaY=%f",
             static_cast<long long>(duration), toScale, item.getLeft(), item.getTop(), deltaY);
    return group;
}

int32_t RollCaptionScheduler::applyRollCaption(RollCaptionTarget* target,
                                               RollCaptionItemViewList* list) {
    if (!target || !list || list->size() < 1) {
        UMB_LOGW(kRollCaptionSchedulerTag, "applyRollCaption REJECTED. illegal arguments");
        return -2;
    }
    std::vector<ItemRef> items;
    for (const auto& item : list->items()) {
        if (Usable(item.get())) {
            items.push_back(item);
        } else {
            UMB_LOGW(kRollCaptionSchedulerTag,
                     "applyRollCaption SKIP. item %d has no usable size or start time",
                     item ? item->getId() : -1);
        }
    }
    if (items.empty()) {
        UMB_LOGW(kRollCaptionSchedulerTag, "applyRollCaption REJECTED. illegal arguments");
        return -2;
    }
    float aspect = target->GetAspectRatio();
    if (!std::isfinite(aspect) || aspect < 1 / kAspectRange || aspect > kAspectRange) {
        UMB_LOGW(kRollCaptionSchedulerTag, "applyRollCaption aspect ratio %f unusable, taken as 1",
                 aspect);
        aspect = 1.0f;
    }

    resetTempParams(items);
    const int64_t t0 = NowMs();
    UMB_LOGI(kRollCaptionSchedulerTag, "applyRollCaption START");
    const std::shared_ptr<VantelAnim_AnimViewGroup> group = scheduler.createViewGroup();
    int32_t rotateIndex = randomInt(1, 4);
    int32_t rotateSign = -1;
    // Both point to objects held by items, whose shared pointers keep them alive through the loop.
    const Item* previous = nullptr;
    const Item* focal = nullptr;
    for (int32_t i = 0; i < int32_t(items.size()); ++i) {
        const ItemRef& item = items[size_t(i)];
        const bool needRotate = i == rotateIndex;
        UMB_LOGD(kRollCaptionSchedulerTag, "applyRollCaption INDEX=%d, needRotate=%d", i,
                 needRotate ? 1 : 0);
        // Must run before the animations are made, as they read the item's new position and
        // rotation.
        adjustItemOriginalParams(*item, needRotate ? rotateSign : 0, previous, aspect);
        scheduler.alignTime(item->getStartTime());
        if (needRotate) {
            // rotateIndex >= 1, so there is a previous item.
            const VantelAnimActionRef turn = createRotateAnimation(*item, rotateSign, *previous);
            scheduler.setTargetView(item);
            scheduler.anim(turn);
            scheduler.awithGroup(turn);
            rotateIndex = i + randomInt(1, 4);
            rotateSign = -rotateSign;
            focal = item.get();
        } else {
            // Drawn in milliseconds and turned into microseconds; the entrance and the move-up
            // share it so that they last equally long.
            const int64_t duration = int64_t(randomInt(100, 600)) * 1000;
            const VantelAnimActionRef appear = randomItemAppearAnimation(duration);
            // The group holds every item before the previous one.
            const std::vector<ItemRef> filed(items.begin(), items.begin() + std::max(0, i - 1));
            const VantelAnimActionRef moveUp =
                randomItemGroupMoveUpAnimation(*item, previous, focal, filed, i, duration);
            scheduler.setTargetView(item);
            scheduler.anim(appear);
            scheduler.awithGroup(moveUp);
            if (!focal) focal = item.get();
        }
        // A final width below 1.3 puts the right edge left of 0.5 and postpones the clockwise
        // turn. The test repeats for the next item: with rotateIndex 3, an item 2 that is 1.0 wide
        // moves the turn to 4, and an item 3 that is 1.5 wide lets it stand.
        if (i + 1 == rotateIndex && rotateSign == 1 && item->getFinalScaledWidth() - 0.8f < 0.5f) {
            UMB_LOGI(kRollCaptionSchedulerTag,
                     "applyRollCaption rotate delayed. index=%d, rotateIndex=%d", i, rotateIndex);
            rotateIndex += 1;
        }
        previous = item.get();
    }
    scheduler.finishGroup();
    const int64_t t1 = NowMs();
    std::vector<std::shared_ptr<VantelAnim_ViewActions>> outputs;
    for (const auto& view : group->getViews()) outputs.push_back(buildViewActions(*view, aspect));
    const int64_t t2 = NowMs();
    for (const auto& output : outputs) applyViewActions(*target, *output);
    const int64_t t3 = NowMs();
    UMB_LOGI(kRollCaptionSchedulerTag, "applyRollCaption END. t3=%lld, t2=%lld, t1=%lld",
             static_cast<long long>(t3 - t2), static_cast<long long>(t2 - t1),
             static_cast<long long>(t1 - t0));
    return 0;
}

std::shared_ptr<VantelAnim_ViewActions> RollCaptionScheduler::buildViewActions(
    const VantelAnim_AnimView& view, float aspect) {
    VantelAnim_Timeline timeline(view, 0, -1, aspect);
    for (const auto& action : view.getAnimations()) timeline.playAnimation(action);
    return timeline.finish();
}

void RollCaptionScheduler::applyViewActions(RollCaptionTarget& target,
                                            const VantelAnim_ViewActions& output) {
    const int32_t id = int32_t(output.getViewId());
    // Comes before the new list is attached, since clearing afterwards would remove the new
    // animations as well.
    target.ClearFrameAnimations(id, false);
    std::vector<FrameAnimationParam> params;
    for (const auto& action : output.getActions()) {
        FrameAnimationParam param;
        param.action = action;
        params.push_back(param);
    }
    target.AddFrameAnimationList(id, params);
}

}  // namespace zerivo::nerbo
