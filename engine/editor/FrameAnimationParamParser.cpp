/*
 * Turns flat animation records into keyframe actions and key-frame text into points. A record
 * passes through Convert, which lets MakeAction build the kind-specific action and then applies
 * the timing, fill, repeat and key-frame fields common to all kinds. A set sends its members back
 * through Convert one level deeper, so members get the same treatment as a top-level record. A
 * null action means nothing to animate, and the public entry points pass that null on to their
 * caller. No state is kept between calls.
 */
#include "engine/editor/FrameAnimationParamParser.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "engine/core/log/UmbLog.h"
#include "engine/model/VantelAnimTimeline.h"
#include "renderer/nodes/KeyframeActionKinds.h"
#include "renderer/nodes/KeyframeActionSet.h"
#include "renderer/rhi/UniformValue.h"

namespace zerivo::nerbo {
namespace {

constexpr const char* kAnimationParserTag = "nerbo_animation_parser";

const char* Flag(bool value) {
    return value ? "true" : "false";
}

// The cast makes the argument match %lld on platforms where int64_t is long rather than long long.
long long Ll(int64_t value) {
    return static_cast<long long>(value);
}

// atof over a bounded piece of text (the piece need not end in a NUL); values beyond the float
// range become infinities instead of an undefined narrowing.
float Number(const std::string& text, size_t from, size_t to) {
    // The copy ends the piece at its own boundary; atof on the full text could not be told where
    // to stop.
    const double value = std::atof(text.substr(from, to - from).c_str());
    // The check is made in double, before narrowing: 1e39 fits a double but not a float, so it
    // becomes infinity. NaN fails both comparisons and reaches the plain cast.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return float(value);
}

// The caller passes the end angle because rotate-to and rotate-by derive it differently. The
// centre is mapped whatever its coordinate system code says: the default (0.5, 0.5) becomes (0,
// 0).
std::shared_ptr<tolm::KeyframeAction> MakeRotate(const FrameAniamtionParamStruct& r, float to) {
    auto rotate = std::make_shared<tolm::RotateKeyframeAction>(
        r.mFromDegree, to, MapFrameAnimationX(r.mCenterX), MapFrameAnimationY(r.mCenterY));
    rotate->setCenterCoordinateSystem(int32_t(r.mCenterCoordinateSys));
    UMB_LOGD(kAnimationParserTag,
             "editorNativeAddFrameAnimation, frameAnimation[mStartTime:%lld,mDuration:%lld,"
             "mIsStream:%s,mFromDegree:%f,mRotateToDegree:%f,mCenterCoordinateSys:%d,mCenterX:%f,"
             "mCenterY:%f,]",
             Ll(r.mStartTime), Ll(r.mDuration), Flag(r.mIsStream), r.mFromDegree, to,
             int(r.mCenterCoordinateSys), r.mCenterX, r.mCenterY);
    return rotate;
}

tolm::UniformValue IntUniform(const char* name, int32_t value) {
    return tolm::UniformValue::FromData(name, tolm::kUniformInt, &value, sizeof(value), 1);
}

// Declared ahead because MakeAction and Convert call each other for nested sets.
std::shared_ptr<tolm::KeyframeAction> Convert(const FrameAniamtionParamStruct& r, int32_t depth);

// Builds only what is specific to the kind; timing and key frames are left for Convert to set. The
// depth matters to sets alone.
std::shared_ptr<tolm::KeyframeAction> MakeAction(const FrameAniamtionParamStruct& r,
                                                 int32_t depth) {
    switch (r.mAnimationType) {
        case kFrameAnimationAlpha:
            UMB_LOGD(kAnimationParserTag,
                     "editorNativeAddFrameAnimation, frameAnimation[mStartTime:%lld,mDuration:%lld,"
                     "mIsStream:%s,mFromAlpha:%f,mToAlpha:%f,]",
                     Ll(r.mStartTime), Ll(r.mDuration), Flag(r.mIsStream), r.mFromAlpha,
                     r.mToAlpha);
            return std::make_shared<tolm::AlphaKeyframeAction>(r.mFromAlpha, r.mToAlpha);
        case kFrameAnimationScale: {
            UMB_LOGD(
                kAnimationParserTag,
                "editorNativeAddFrameAnimation,  scaleAnimation[mStartTime:%lld,mDuration:%lld,"
                "mIsStream:%s,mFromScale:%f,mToScale:%f,mScaleAnchorEnable:%d,"
                "mScaleAnchorBaseScale:%f,mScaleAnchorX:%f,mScaleAnchorY:%f,]",
                Ll(r.mStartTime), Ll(r.mDuration), Flag(r.mIsStream), r.mFromScale, r.mToScale,
                int(r.mScaleAnchorEnable), r.mScaleAnchorBaseScale, r.mScaleAnchorX,
                r.mScaleAnchorY);
            // Without an anchor the anchor fields are ignored. The record has one from/to pair,
            // which both forms pass twice.
            if (!r.mScaleAnchorEnable) {
                return std::make_shared<tolm::ScaleKeyframeAction>(r.mFromScale, r.mToScale,
                                                                   r.mFromScale, r.mToScale);
            }
            auto scale = std::make_shared<tolm::ScaleKeyframeAction>(
                r.mFromScale, r.mToScale, r.mFromScale, r.mToScale,
                MapFrameAnimationX(r.mScaleAnchorX), MapFrameAnimationY(r.mScaleAnchorY));
            scale->setAnchorBaseScale(r.mScaleAnchorBaseScale);
            return scale;
        }
        case kFrameAnimationTranslate:
            UMB_LOGD(kAnimationParserTag,
                     "editorNativeAddFrameAnimation, translateAnimation[mStartTime:%lld,"
                     "mDuration:%lld,mIsStream:%s,mTranslateType:%d,mFromPointX:%f,mFromPointY:%f,"
                     "mToPointX:%f,mToPointY:%f,]",
                     Ll(r.mStartTime), Ll(r.mDuration), Flag(r.mIsStream), int(r.mTranslateType),
                     r.mFromPointX, r.mFromPointY, r.mToPointX, r.mToPointY);
            // Arguments go as both x values, then both y values, not point by point as the record
            // holds them. From (0, 0) to (1, 1) is passed as -1, 1, 1, -1, since y is flipped.
            return std::make_shared<tolm::MoveKeyframeAction>(
                r.mTranslateType, MapFrameAnimationX(r.mFromPointX),
                MapFrameAnimationX(r.mToPointX), MapFrameAnimationY(r.mFromPointY),
                MapFrameAnimationY(r.mToPointY));
        // Nothing here makes the repeating kind repeat; that comes from the record's repeat
        // fields, applied in Convert.
        case kFrameAnimationRepeatRotate:
        case kFrameAnimationRotateTo:
            return MakeRotate(r, r.mRotateToDegree);
        // The turn is relative to the start: from 30 by 90 ends at 120.
        case kFrameAnimationRotateBy:
            return MakeRotate(r, r.mFromDegree + r.mRotateByDegree);
        case kFrameAnimationWipe: {
            UMB_LOGD(kAnimationParserTag,
                     "editorNativeAddFrameAnimation, wipeAnimation[mStartTime:%lld,mDuration:%lld,"
                     "mIsStream:%s,mDirection:%d,mWipeMode:%d]",
                     Ll(r.mStartTime), Ll(r.mDuration), Flag(r.mIsStream), r.mDirection,
                     r.mWipeMode);
            auto wipe = std::make_shared<tolm::CustomKeyframeAction>();
            wipe->setShaders("", VantelAnimWipeFragmentShader());
            // Both values go through as they stand, including the record's default of -1.
            wipe->addUniform(IntUniform("direction", r.mDirection));
            wipe->addUniform(IntUniform("wipeMode", r.mWipeMode));
            return wipe;
        }
        case kFrameAnimationCustom: {
            auto custom = std::make_shared<tolm::CustomKeyframeAction>();
            custom->setShaders(r.mVertexShader, r.mFragmentShader);
            for (const auto& [name, value] : r.mUniforms) {  // ascending name order
                custom->addUniform(tolm::UniformValue::FromFloat(name, value));
            }
            return custom;
        }
        case kFrameAnimationSet: {
            // Must come before the cast to size_t below, where a negative count would turn into a
            // huge one.
            if (r.mSubCount <= 0) return nullptr;
            // The top-level record has depth 0, so sets at depths 0 to 15 convert and one at 16 is
            // dropped. This also ends the recursion when a set contains itself. Other kinds at
            // depth 16 still convert.
            if (depth >= kMaxFrameAnimationDepth) {
                UMB_LOGE(kAnimationParserTag, "animation set nested deeper than %d, left out",
                         kMaxFrameAnimationDepth);
                return nullptr;
            }
            // The smaller of the two counts wins: a count of 5 with 3 entries reads 3, a count of
            // 2 with 3 entries leaves out the third.
            const size_t count = std::min(size_t(r.mSubCount), r.mSubList.size());
            if (count < size_t(r.mSubCount)) {
                UMB_LOGE(kAnimationParserTag, "animation set counts %d members but holds %zu",
                         r.mSubCount, r.mSubList.size());
            }
            auto set = std::make_shared<tolm::SetKeyframeAction>(r.mSubSetMode);
            for (size_t i = 0; i < count; ++i) {
                // An empty slot is passed over without ending the loop, so later members keep
                // their order.
                if (!r.mSubList[i]) continue;
                const FrameAniamtionParamStruct member = *r.mSubList[i];
                set->addChild(Convert(member, depth + 1));
            }
            return set;
        }
        // A record whose type was never set also lands here.
        default:
            return nullptr;
    }
}

// Sets only the fields the record filled in, so the action keeps its own defaults for the others.
std::shared_ptr<tolm::KeyframeAction> Convert(const FrameAniamtionParamStruct& r, int32_t depth) {
    std::shared_ptr<tolm::KeyframeAction> action = MakeAction(r, depth);
    const std::vector<tolm::KeyframePoint> keyframes = parseKeyFrames(r.mAnimationConfig);
    if (!action) return nullptr;
    // Only the exact unset value is skipped; other negative times, such as -1, are passed on.
    if (r.mStartTime != kFrameAnimationUnsetTime) action->setStartTime(r.mStartTime);
    if (r.mStartOffset != kFrameAnimationUnsetTime) action->setStartOffset(r.mStartOffset);
    if (r.mDuration != kFrameAnimationUnsetTime) action->setDuration(r.mDuration);
    // The unset test uses all 32 bits, before the cut to 8: 0x102 is applied as 2, and 0xFF counts
    // as a set value.
    if (r.mInterpolator != kFrameAnimationUnset) action->setInterpolator(uint8_t(r.mInterpolator));
    // A fill flag has three states: unset leaves the default, 0 turns it off, other values turn it
    // on.
    if (r.mFillBefore != kFrameAnimationUnset) action->setFillBefore(r.mFillBefore != 0);
    if (r.mFillAfter != kFrameAnimationUnset) action->setFillAfter(r.mFillAfter != 0);
    if (r.mRepeatMode != kFrameAnimationUnset) action->setRepeatMode(int32_t(r.mRepeatMode));
    if (r.mRepeatCount != kFrameAnimationUnset) action->setRepeatCount(int32_t(r.mRepeatCount));
    action->setKeyframes(keyframes);
    // Ids of 0 or below, including the default 0, leave the action's id alone.
    if (r.mActionId > 0) action->setId(uint32_t(r.mActionId));
    return action;
}

}  // namespace

// Points come out in text order, neither sorted nor merged. "0:1;0.5:2,3;1:4" gives (0, 1) and
// (0.5, 2, 3); the last piece lacks its ";" and is dropped.
std::vector<tolm::KeyframePoint> parseKeyFrames(const std::string& text) {
    std::vector<tolm::KeyframePoint> points;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find(';', pos);
        if (end == std::string::npos) break;
        const size_t colon = text.find(':', pos);
        // The search runs past this entry, so the position must be checked: in "5;1:2;" the first
        // colon found belongs to the second entry, and "5" is skipped.
        if (colon != std::string::npos && colon < end) {
            tolm::KeyframePoint point;
            point.time = Number(text, pos, colon);
            const size_t comma = text.find(',', colon + 1);
            // The same bound applies to the comma; otherwise "0:1;1:2,3;" would give the first
            // point the second one's comma.
            if (comma != std::string::npos && comma < end) {
                point.value = Number(text, colon + 1, comma);
                point.value2 = Number(text, comma + 1, end);
            } else {
                point.value = Number(text, colon + 1, end);
            }
            points.push_back(point);
        }
        pos = end + 1;
    }
    return points;
}

std::shared_ptr<tolm::KeyframeAction> ConvertFrameAnimation(
    const FrameAniamtionParamStruct& record) {
    // Starting at depth 0 gives the record the full nesting allowance.
    return Convert(record, 0);
}

std::shared_ptr<FrameAnimationParam> nerbo_editor_parseFrameAnimationParam(
    const FrameAniamtionParamStruct& record) {
    // The action and the part fields are read from one copy. Members of a set are still shared
    // with the caller's record, since only their pointers are copied.
    const FrameAniamtionParamStruct copy = record;
    auto action = Convert(copy, 0);
    if (!action) return nullptr;
    auto entry = std::make_shared<FrameAnimationParam>();
    // For other scopes the part fields keep the entry's defaults, even if the record fills them
    // in.
    if (copy.mScope == 1) {
        entry->part = true;
        entry->partOverlayRadio = copy.mPartOverlayRatio;
        entry->partMode = copy.mPartMode;
    }
    entry->action = std::move(action);
    return entry;
}

}  // namespace zerivo::nerbo
