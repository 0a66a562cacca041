#pragma once
// In-place edits of the view options that the recorder layouts keep (GIF 14, image data 16, image
// file 17, view size 13). Each answers whether it changed the option; an option of another tag
// (or null) is left as it is. Thread contract: plain functions; the caller owns the option and
// sends it to the render plugin as an option update afterwards.

#include <memory>

#include "renderer/options/Option.h"

namespace zerivo::nerbo {

// Centre: tag 16 and tag 14.
bool MoveViewOption(Option* option, float x, float y);
// Size: tag 16 and tag 14.
bool ResizeViewOption(Option* option, float width, float height);
// Rotation: tag 14 and tag 17.
bool RotateViewOption(Option* option, float rotation);
// Render size in pixels: tag 14 (its viewport) and tag 13 (its view size).
bool SetViewRenderSize(Option* option, float width, float height);

}  // namespace zerivo::nerbo
