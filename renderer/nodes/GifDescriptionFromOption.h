#pragma once
// MakeGifDescription: the GifDescription of an animated-image option (tag 14, also embedded in
// the text-node and GIF-container options): time range, prefetch count, stretch threshold, frame
// lists, segments, placement, mirror, frame-step mode and viewport size. Frame indices that do not
// fit an int32 become negative, which GifNode::SetParams drops. Pure; any thread.

#include "renderer/nodes/GifDescription.h"

namespace zerivo::nerbo {
class GifOption;
}

namespace tolm {

GifDescription MakeGifDescription(const zerivo::nerbo::GifOption& option);

}  // namespace tolm
