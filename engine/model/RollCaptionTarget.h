#pragma once
// RollCaptionTarget: how the roll-caption scheduler reaches the editor during one application.
// The editor implements it for that call only. ClearFrameAnimations removes every frame animation
// of a node (the scheduler passes the view id and false); AddFrameAnimation adds one;
// AddFrameAnimationList attaches a list to a node (an empty list is logged and dropped by the
// editor); GetAspectRatio answers display height / display width, 1.0 when either is below 1.
//
// Thread contract: called on the thread that applies the roll captions.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/FrameAnimationParam.h"
#include "renderer/nodes/KeyframeAction.h"

namespace zerivo::nerbo {

class RollCaptionTarget {
  public:
    virtual ~RollCaptionTarget() = default;

    virtual void ClearFrameAnimations(int32_t nodeId, bool stream) = 0;
    virtual void AddFrameAnimation(int32_t id,
                                   const std::shared_ptr<tolm::KeyframeAction>& action) = 0;
    virtual void AddFrameAnimationList(int32_t id,
                                       const std::vector<FrameAnimationParam>& list) = 0;
    virtual float GetAspectRatio() = 0;
};

}  // namespace zerivo::nerbo
