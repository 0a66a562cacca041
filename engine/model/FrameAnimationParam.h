#pragma once
// FrameAnimationParam: a keyframe animation attached to a caption, played on the whole caption or,
// with `part` set, piece by piece over its text. The keyframe action's id identifies it. A plain
// value copied into the caption's list.

#include <cstdint>
#include <memory>

#include "renderer/nodes/KeyframeAction.h"

namespace zerivo::nerbo {

struct FrameAnimationParam {
    bool part = false;
    float partOverlayRadio = 0;
    uint32_t partMode = 0;
    std::shared_ptr<tolm::KeyframeAction> action;

    // The id of the action, 0 without one.
    uint32_t actionId() const { return action ? action->getId() : 0; }
};

}  // namespace zerivo::nerbo
