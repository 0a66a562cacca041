#pragma once
// The bridge from the public actions to the engine's flat frame-animation record
// (FrameAniamtionParamStruct): seconds become microseconds (single precision, truncated toward
// zero), move positions fractions of the action's display size, a repeat rotation its total
// angle; a set becomes nested records. The record starts from its own defaults and takes the
// action's raw p_ fields, so a -1 marker reaches the engine as not set.
//
// Never fails: a missing action or a kind the engine has no animation for gives a record with
// animationType -1. Values C++ cannot convert are mended, each with a log line: a time that is
// NaN, infinite or beyond 64-bit microseconds becomes the not-set marker; a move's display size
// without two positive finite sides counts as unset (640 x 640, kept by the action afterwards);
// sets nested deeper than ZanfoSetAction::kMaxNestingDepth, and members past kMaxRecords in one
// conversion, are left out (a set holding itself ends); a uniform that is not an array or whose
// first element is not a number is skipped.
//
// Stateless; runs on the caller's thread and touches only the given action and its members.

#include <memory>

#include "api/edit/objects/ZanfoAction.h"
#include "api/edit/objects/ZanfoGeometry.h"
#include "engine/editor/FrameAnimationParamParser.h"

namespace zanfo {

class ZanfoNativeAnimationUtil {
  public:
    using Record = zerivo::nerbo::FrameAniamtionParamStruct;

    // Display size a move action without one is converted against.
    static constexpr double kDefaultDisplaySide = 640.0;
    // Records one conversion makes at most, the top one included.
    static constexpr int kMaxRecords = 4096;

    // A new record filled from `action`; never null. May give a move action (or a set's move
    // members) the default display size.
    static std::shared_ptr<Record> converFrameAnimation(const std::shared_ptr<ZanfoAction>& action);

    // The engine's animation entry for `action` (its record through
    // nerbo_editor_parseFrameAnimationParam); null when the engine builds none.
    static std::shared_ptr<zerivo::nerbo::FrameAnimationParam> nativeFrameParamfromAction(
        const std::shared_ptr<ZanfoAction>& action);

    // Gives a move action whose display size is unset `displaySize`; in a set, every move member,
    // nested sets included, in list order. Other kinds, and a `displaySize` without two positive
    // finite sides (logged), change nothing.
    static void updateActionDisplaySizeIfNeed(const std::shared_ptr<ZanfoAction>& action,
                                              ZanfoSize displaySize);
};

}  // namespace zanfo
