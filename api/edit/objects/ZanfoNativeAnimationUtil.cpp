/*
 * Turns a tree of edit actions into the engine's tree of animation records. converFrameAnimation
 * starts Fill at depth 0; Fill writes the common fields, then those of the action's kind, and
 * FillSet calls it again for members. One walk object is shared by the whole tree, so limits on
 * nesting and record count end the work even when a set holds itself. Conversion also writes to
 * the actions: a move without a usable display size is given the default one.
 * updateActionDisplaySizeIfNeed must therefore run before it if the real size is to count.
 */
#include "api/edit/objects/ZanfoNativeAnimationUtil.h"

#include <cmath>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCustomAction.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/edit/objects/ZanfoSetAction.h"
#include "api/edit/objects/ZanfoWipeAction.h"
#include "engine/core/log/UmbLog.h"

namespace zanfo {
namespace {

using Record = ZanfoNativeAnimationUtil::Record;

constexpr const char* kNativeAnimationTag = "ZanfoNativeAnimationUtil";
// 2^63: microseconds from this on do not fit a signed 64-bit integer.
constexpr float kNativeAnimationTimeLimit = 9223372036854775808.0f;

// Both sides must be finite and above zero, because FillMove divides by them.
bool NativeAnimationSizeIsSet(ZanfoSize size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 &&
           size.height > 0;
}

// One conversion's walk: what it made and which mends it has already logged.
struct NativeAnimationWalk {
    int records = 0;
    bool loggedDepth = false;
    bool loggedBudget = false;
};

// 1.5 s becomes 1500000. Converting a float that is out of range to an integer is undefined in
// C++, so the range is tested first. The lower bound is included, as -2^63 still fits, and the
// upper one is not. NaN fails both comparisons and ends up as unset.
int64_t NativeAnimationMicroseconds(float seconds, const char* field) {
    const float micros = seconds * 1000000.0f;
    if (micros >= -kNativeAnimationTimeLimit && micros < kNativeAnimationTimeLimit) {
        return static_cast<int64_t>(micros);
    }
    UMB_LOGW(kNativeAnimationTag, "%s %g s is no time in microseconds: not set", field,
             double(seconds));
    return zerivo::nerbo::kFrameAnimationUnsetTime;
}

// Positions go out as fractions of the display size: (270, 480) in 1080 x 1920 becomes (0.25,
// 0.25). A size of exactly 0 x 0 counts as not yet known and is replaced without a log line.
void FillMove(ZanfoMoveAction& move, Record& record) {
    ZanfoSize size = move.displaySize();
    if (!NativeAnimationSizeIsSet(size)) {
        if (size.width != 0 || size.height != 0) {
            UMB_LOGW(kNativeAnimationTag, "move display size %g x %g taken as unset", size.width,
                     size.height);
        }
        size = {ZanfoNativeAnimationUtil::kDefaultDisplaySide,
                ZanfoNativeAnimationUtil::kDefaultDisplaySide};
        // Stored in the action itself, so a later updateActionDisplaySizeIfNeed finds a size
        // already set and leaves it.
        move.setDisplaySize(size);
    }
    record.mFromPointX = float(move.fromePoint().x / size.width);
    record.mFromPointY = float(move.fromePoint().y / size.height);
    record.mToPointX = float(move.toPoint().x / size.width);
    record.mToPointY = float(move.toPoint().y / size.height);
    record.mTranslateType = uint32_t(move.translateType());
}

void FillRotation(const ZanfoRotateAction& rotate, Record& record) {
    record.mFromDegree = rotate.fromDegree();
    record.mClockwise = rotate.clockwise();
    record.mCenterCoordinateSys = uint32_t(rotate.coordinateSpace());
    record.mCenterX = float(rotate.normalizedCenter().x);
    record.mCenterY = float(rotate.normalizedCenter().y);
}

void FillRepeatRotation(const ZanfoRotateRepeatAction& rotate, Record& record) {
    FillRotation(rotate, record);
    // Overwrites the mode Fill has just copied; the repetition is expressed by the angle instead.
    record.mRepeatMode = 0;
    constexpr double kTurn = 2.0 * std::numbers::pi;
    double angle = kTurn;
    // A time per circle of zero cannot be divided by and leaves one full turn. Otherwise 3 s at 2
    // s per circle is 1.5 turns, an angle of 3 pi or about 9.42; the result is in radians.
    if (rotate.durationPerCircle() != 0.0f) {
        const float turns = rotate.duration() / rotate.durationPerCircle();
        angle = double(2.0f * turns) * std::numbers::pi;
    }
    // Without repetition the angle is capped at one turn, so the 3 pi above becomes 2 pi while
    // half a turn stays at pi. Written as a negated comparison, the test also turns a NaN angle
    // into one turn.
    if (!rotate.isRepeat() && !(angle < kTurn)) angle = kTurn;
    record.mRotateToDegree = float(angle);
}

void FillUniforms(const ZanfoCustomAction& custom, Record& record) {
    const std::shared_ptr<KTPDictionary>& mapper = custom.customUniformsMapper();
    if (!mapper) return;
    for (const auto& [name, value] : mapper->entries()) {
        const std::shared_ptr<KTPArray> values = value.array();
        if (!values) {
            UMB_LOGW(kNativeAnimationTag, "uniform \"%s\" is no array: skipped", name.c_str());
            continue;
        }
        // An empty array or an empty name is passed over without a log line, unlike a value of the
        // wrong kind.
        if (values->size() == 0 || name.empty()) continue;
        if (!(*values)[0].isNumber()) {
            UMB_LOGW(kNativeAnimationTag, "uniform \"%s\" starts with no number: skipped",
                     name.c_str());
            continue;
        }
        // Only the first element counts: [0.4, 7] gives 0.4.
        record.mUniforms.emplace(name, float((*values)[0].doubleValue()));
    }
}

void Fill(ZanfoAction& action, Record& record, NativeAnimationWalk& walk, int depth);

void FillSet(const ZanfoSetAction& set, Record& record, NativeAnimationWalk& walk, int depth) {
    record.mSubSetMode = uint32_t(set.subSetMode());
    for (const std::shared_ptr<ZanfoAction>& member : set.subList()) {
        if (!member) {
            UMB_LOGW(kNativeAnimationTag, "set member missing: left out");
            continue;
        }
        // Tested before a child record is made, so a set that is too deep leaves no empty record
        // behind. Sets are kept at depths 0 to kMaxNestingDepth - 1. Other members are not held to
        // this limit, which is why the loop goes on to the next one.
        if (dynamic_cast<const ZanfoSetAction*>(member.get()) &&
            depth + 1 >= ZanfoSetAction::kMaxNestingDepth) {
            if (!walk.loggedDepth) {
                UMB_LOGW(kNativeAnimationTag, "sets nested deeper than %d: left out",
                         ZanfoSetAction::kMaxNestingDepth);
            }
            walk.loggedDepth = true;
            continue;
        }
        // The count covers the whole tree, not just this set. Once it is reached, enclosing sets
        // stop at their next member that gets this far, and the flag keeps the log to one line per
        // conversion.
        if (walk.records >= ZanfoNativeAnimationUtil::kMaxRecords) {
            if (!walk.loggedBudget) {
                UMB_LOGW(kNativeAnimationTag,
                         "more than %d animations in one set: the rest left out",
                         ZanfoNativeAnimationUtil::kMaxRecords);
            }
            walk.loggedBudget = true;
            break;
        }
        auto child = std::make_shared<Record>();
        Fill(*member, *child, walk, depth + 1);
        record.mSubList.push_back(std::move(child));
    }
    // Counts the records made, which can be fewer than the action's members, so that it matches
    // mSubList.
    record.mSubCount = int32_t(record.mSubList.size());
}

void Fill(ZanfoAction& action, Record& record, NativeAnimationWalk& walk, int depth) {
    // Counted on entry, so a set is included before its members are.
    ++walk.records;
    record.mAnimationType = uint32_t(action.animationType());
    record.mTargetId = uint32_t(action.targetID());
    record.mIsStream = action.isStream();
    record.mStartTime = NativeAnimationMicroseconds(action.p_startTime(), "start");
    record.mDuration = NativeAnimationMicroseconds(action.p_duration(), "duration");
    record.mStartOffset = NativeAnimationMicroseconds(action.p_startOffset(), "start offset");
    record.mInterpolator = uint32_t(action.actionInterpolator());
    record.mScope = uint32_t(action.scope());
    record.mRepeatMode = uint32_t(action.p_repeatMode());
    record.mRepeatCount = uint32_t(action.repeatCount());
    record.mFillAfter = uint32_t(action.p_fillAfter());
    record.mFillBefore = uint32_t(action.p_fillBefore());
    // Without part parameters the record keeps the values it was made with.
    if (const auto& part = action.partParam()) {
        record.mPartMode = uint32_t(part->partMode());
        record.mPartOverlayRatio = part->partOverlayRadio();
    }
    record.mActionId = action.actionID();
    if (const auto config = action.animationConfig()) record.mAnimationConfig = *config;

    // Must follow the common fields, because some branches replace them: a repeating rotation
    // resets the repeat mode, and wipes, custom actions and sets clear the animation config. A
    // kind that matches no branch goes out with the common fields alone.
    if (auto* move = dynamic_cast<ZanfoMoveAction*>(&action)) {
        FillMove(*move, record);
    } else if (auto* repeat = dynamic_cast<ZanfoRotateRepeatAction*>(&action)) {
        FillRepeatRotation(*repeat, record);
    } else if (auto* rotateTo = dynamic_cast<ZanfoRotateToAction*>(&action)) {
        FillRotation(*rotateTo, record);
        record.mRotateToDegree = rotateTo->toDegree();
    } else if (auto* rotateBy = dynamic_cast<ZanfoRotateByAction*>(&action)) {
        FillRotation(*rotateBy, record);
        record.mRotateByDegree = rotateBy->rotateDegree();
    } else if (auto* scale = dynamic_cast<ZanfoScaleAction*>(&action)) {
        record.mFromScale = scale->fromScale();
        record.mToScale = scale->toScale();
        record.mScaleAnchorEnable = scale->enabledAnchor();
        record.mScaleAnchorBaseScale = float(scale->anchorBaseScale());
        record.mScaleAnchorX = float(scale->anchor().x);
        record.mScaleAnchorY = float(scale->anchor().y);
    } else if (auto* alpha = dynamic_cast<ZanfoAlphaAction*>(&action)) {
        record.mFromAlpha = alpha->fromAlpha();
        record.mToAlpha = alpha->toAlpha();
    } else if (auto* wipe = dynamic_cast<ZanfoWipeAction*>(&action)) {
        record.mWipeMode = int32_t(wipe->wipeMode());
        record.mDirection = int32_t(wipe->direction());
        record.mAnimationConfig.clear();
    } else if (auto* custom = dynamic_cast<ZanfoCustomAction*>(&action)) {
        FillUniforms(*custom, record);
        // A missing or empty shader text leaves the record's own value in place.
        if (const auto vertex = custom->vertexShader(); vertex && !vertex->empty()) {
            record.mVertexShader = *vertex;
        }
        if (const auto fragment = custom->fragmentShader(); fragment && !fragment->empty()) {
            record.mFragmentShader = *fragment;
        }
        record.mAnimationConfig.clear();
    } else if (auto* set = dynamic_cast<ZanfoSetAction*>(&action)) {
        FillSet(*set, record, walk, depth);
        record.mAnimationConfig.clear();
    }
}

// `seen`: the shallowest depth each action was visited at, so that shared members and a set
// holding itself are walked a bounded number of times.
void UpdateDisplaySize(ZanfoAction& action, ZanfoSize size, int depth,
                       std::unordered_map<const ZanfoAction*, int>& seen) {
    const auto [it, first] = seen.emplace(&action, depth);
    if (!first) {
        // An earlier visit at the same or a lesser depth already reached everything this one
        // could. A shallower visit must walk again, since the depth limit may have cut the earlier
        // one short: an action seen at depth 3 and then at 1 is stored as 1. The stored depth only
        // falls, so the walk ends.
        if (it->second <= depth) return;
        it->second = depth;
    }
    if (auto* move = dynamic_cast<ZanfoMoveAction*>(&action)) {
        // A usable size is kept, even when it differs from the one given.
        if (!NativeAnimationSizeIsSet(move->displaySize())) move->setDisplaySize(size);
        return;
    }
    const auto* set = dynamic_cast<const ZanfoSetAction*>(&action);
    if (!set) return;
    // The sets stopped at here are those FillSet leaves out of the records, so both walks cover
    // the same nesting.
    if (depth >= ZanfoSetAction::kMaxNestingDepth) {
        UMB_LOGW(kNativeAnimationTag, "sets nested deeper than %d: display size not given",
                 ZanfoSetAction::kMaxNestingDepth);
        return;
    }
    for (const std::shared_ptr<ZanfoAction>& member : set->subList()) {
        if (member) UpdateDisplaySize(*member, size, depth + 1, seen);
    }
}

}  // namespace

std::shared_ptr<Record> ZanfoNativeAnimationUtil::converFrameAnimation(
    const std::shared_ptr<ZanfoAction>& action) {
    // Made before the null check, so callers get a record with its default values and never a null
    // pointer.
    auto record = std::make_shared<Record>();
    if (!action) {
        UMB_LOGW(kNativeAnimationTag, "no action: a record without animation");
        return record;
    }
    // Lives for one conversion, so each call starts with a fresh record count and logs its own
    // limits.
    NativeAnimationWalk walk;
    Fill(*action, *record, walk, 0);
    return record;
}

std::shared_ptr<zerivo::nerbo::FrameAnimationParam>
ZanfoNativeAnimationUtil::nativeFrameParamfromAction(const std::shared_ptr<ZanfoAction>& action) {
    const std::shared_ptr<Record> record = converFrameAnimation(action);
    return zerivo::nerbo::nerbo_editor_parseFrameAnimationParam(*record);
}

void ZanfoNativeAnimationUtil::updateActionDisplaySizeIfNeed(
    const std::shared_ptr<ZanfoAction>& action, ZanfoSize displaySize) {
    if (!action) return;
    // Refused before the walk, so an unusable size cannot reach some of the moves and not others.
    if (!NativeAnimationSizeIsSet(displaySize)) {
        UMB_LOGW(kNativeAnimationTag, "display size %g x %g is no size: actions unchanged",
                 displaySize.width, displaySize.height);
        return;
    }
    std::unordered_map<const ZanfoAction*, int> seen;
    UpdateDisplaySize(*action, displaySize, 0, seen);
}

}  // namespace zanfo
