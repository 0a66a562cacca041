#pragma once
// Frame-animation records of the editor's flat interface and their conversion into keyframe
// actions: FrameAniamtionParamStruct is the flat record (fields the public layer did not set hold
// the unset values below), nerbo_editor_parseFrameAnimationParam turns it into the entry that the
// editor attaches to a view or stream, parseKeyFrames reads the key-frame text.
//
// Key-frame text: entries "k:v;" or "k:v,w;"; an entry without ":" is skipped, text after the
// last ";" is ignored, numbers that do not parse read as 0 and an entry without w carries 0.
// Normalised points (0..1, y down) become action coordinates (-1..1, y up).
// Times travel in 64 bits unchanged. Sets nest at most kMaxFrameAnimationDepth deep (deeper
// members convert to nothing) and read at most as many members as the list holds.
// Thread contract: pure functions over their arguments; safe from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/FrameAnimationParam.h"
#include "renderer/nodes/KeyframeAction.h"

namespace zerivo::nerbo {

inline constexpr int64_t kFrameAnimationUnsetTime = -1000000;
inline constexpr uint32_t kFrameAnimationUnset = 0xFFFFFFFFu;
inline constexpr int32_t kMaxFrameAnimationDepth = 16;

// Animation types.
enum FrameAnimationType : uint32_t {
    kFrameAnimationAlpha = 0,
    kFrameAnimationScale = 1,
    kFrameAnimationTranslate = 2,
    kFrameAnimationRepeatRotate = 3,
    kFrameAnimationRotateBy = 4,
    kFrameAnimationRotateTo = 5,
    kFrameAnimationWipe = 6,
    kFrameAnimationCustom = 7,
    kFrameAnimationSet = 8,
};

struct FrameAniamtionParamStruct {
    uint32_t mScope = 0;  // 1: per part of the target
    uint32_t mAnimationType = kFrameAnimationUnset;
    uint32_t mTargetId = kFrameAnimationUnset;
    bool mIsStream = false;
    int64_t mStartTime = kFrameAnimationUnsetTime;  // microseconds
    int64_t mDuration = kFrameAnimationUnsetTime;
    int64_t mStartOffset = kFrameAnimationUnsetTime;
    uint32_t mInterpolator = kFrameAnimationUnset;  // low 8 bits used
    uint32_t mFillBefore = kFrameAnimationUnset;
    uint32_t mFillAfter = kFrameAnimationUnset;
    uint32_t mRepeatMode = kFrameAnimationUnset;
    uint32_t mRepeatCount = kFrameAnimationUnset;
    uint32_t mPartMode = 0;
    float mPartOverlayRatio = 0;
    std::string mAnimationConfig;  // key-frame text
    float mFromPointX = 0.5f, mFromPointY = 0.5f, mToPointX = 0.5f, mToPointY = 0.5f;
    uint32_t mTranslateType = 0;
    float mFromScale = 1.0f, mToScale = 1.0f;
    bool mScaleAnchorEnable = false;
    float mScaleAnchorBaseScale = 1.0f;
    float mScaleAnchorX = 0.5f, mScaleAnchorY = 0.5f;
    float mFromAlpha = 1.0f, mToAlpha = 1.0f;
    bool mClockwise = false;  // not read by the conversion
    float mFromDegree = 0, mRotateByDegree = 0, mRotateToDegree = 0;
    uint32_t mCenterCoordinateSys = 0;
    float mCenterX = 0.5f, mCenterY = 0.5f;
    int32_t mDirection = -1;  // wipe: 0 left, 1 top, 2 right, 3 bottom
    int32_t mWipeMode = -1;   // wipe: 0 appear, 1 disappear
    std::string mVertexShader, mFragmentShader;
    uint32_t mSubSetMode = 0;
    std::vector<std::shared_ptr<FrameAniamtionParamStruct>> mSubList;
    int32_t mSubCount = 0;
    std::map<std::string, float> mUniforms;
    int64_t mActionId = 0;
};

// The record's keyframe action; null for an unknown type or an empty set.
std::shared_ptr<tolm::KeyframeAction> ConvertFrameAnimation(
    const FrameAniamtionParamStruct& record);

// The entry for `record`; null when the record converts to no action.
std::shared_ptr<FrameAnimationParam> nerbo_editor_parseFrameAnimationParam(
    const FrameAniamtionParamStruct& record);

std::vector<tolm::KeyframePoint> parseKeyFrames(const std::string& text);

// A normalised coordinate (0..1, origin top left) in action coordinates (-1..1, y up).
inline float MapFrameAnimationX(float x) {
    return 2.0f * x - 1.0f;
}
inline float MapFrameAnimationY(float y) {
    return 1.0f - 2.0f * y;
}

}  // namespace zerivo::nerbo
