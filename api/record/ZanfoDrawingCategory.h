#pragma once
// Snapshots of layers, views and player layers as images, for the view source and photos.
//
// A snapshot of a tree first shows the players (unless told to skip them): each player layer's
// current picture becomes a temporary layer (aspect fit, masking, the player layer's frame) just
// above it, since a layer's own drawing leaves video out. Then the tree is drawn directly (its
// bounds scaled to the requested size, one pixel a point of that size) or, for a view call on the
// main queue with no pictures placed or with special content in the tree (OpenGL or transform
// layers, running animations), as the screen shows the view hierarchy (at the main screen's
// scale, OpenGL contents included). The temporary layers go at once, or, after a hierarchy drawing
// that placed some, on the next turn of the main queue. A grab that fails makes the snapshot
// answer null, with the temporary layers removed.
//
// Null, with no change to the tree, for a size that is not above 0 (or not finite, or whose pixel
// sides pass platform::ViewSnapshot::kMaxSide), and for no layer or view. Images are premultiplied
// R, G, B, A. Thread contract: any thread; concurrent changes to the same tree wait for the
// drawing (the layer tree lock), not for the player grabs.

#include <memory>

#include "platform/Geometry.h"
#include "platform/image/RgbaImage.h"
#include "platform/view/Layer.h"
#include "platform/view/PlayerLayer.h"
#include "platform/view/View.h"

namespace zanfo {

// The layer's bounds size times its contents scale.
platform::Size zanfo_realContentSize(const std::shared_ptr<platform::Layer>& layer);
// The layer alone (no view): always drawn directly.
platform::RgbaImageRef zanfo_drawToImage(const std::shared_ptr<platform::Layer>& layer,
                                         bool skipPlayers, platform::Size size);
platform::RgbaImageRef zanfo_drawToImage(const std::shared_ptr<platform::Layer>& layer,
                                         bool skipPlayers);  // at zanfo_realContentSize
// The view and its layer.
platform::RgbaImageRef zanfo_drawToImage(const std::shared_ptr<platform::View>& view,
                                         bool skipPlayers, platform::Size size);
platform::RgbaImageRef zanfo_drawToImage(const std::shared_ptr<platform::View>& view,
                                         bool skipPlayers);  // at the bounds size
// The player's current picture; null when there is none or the grab fails.
platform::RgbaImageRef zanfo_drawToImage(const std::shared_ptr<platform::PlayerLayer>& playerLayer);

}  // namespace zanfo
