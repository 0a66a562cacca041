/*
 * Draws layer trees and views into images, with video pictures filled in. The layer and view
 * overloads of zanfo_drawToImage end in Snapshot, which places temporary picture layers over the
 * players, draws by one of two routes and takes the pictures out again. The list of placed layers
 * carries that duty: an exit after placing must remove them or arrange for it, or they stay in the
 * live tree. The player layer overload skips all this and returns the grabbed picture itself.
 */
#include "api/record/ZanfoDrawingCategory.h"

#include <cmath>
#include <vector>

#include "api/record/ZanfoRecordLog.h"
#include "engine/core/task/MainQueue.h"
#include "platform/gl/OffscreenView.h"
#include "platform/view/ViewSnapshot.h"

namespace zanfo {

namespace drawing_category_detail {

using LayerList = std::vector<std::shared_ptr<platform::Layer>>;

// Player layers depth first; a player layer's sublayers are not visited.
void CollectPlayerLayers(const std::shared_ptr<platform::Layer>& layer, int depth,
                         std::vector<std::shared_ptr<platform::PlayerLayer>>* out) {
    // Bounds the recursion; the root counts as depth 0, and players below the limit are passed
    // over without a log line.
    if (depth > platform::ViewSnapshot::kMaxDepth) return;
    if (layer->kind() == platform::LayerKind::kPlayer) {
        // The cast is not checked at run time: it relies on kPlayer being reported only by
        // PlayerLayer objects.
        out->push_back(std::static_pointer_cast<platform::PlayerLayer>(layer));
        return;
    }
    for (const auto& sub : layer->sublayers()) CollectPlayerLayers(sub, depth + 1, out);
}

void RemoveAll(const LayerList& layers) {
    for (const auto& layer : layers) layer->removeFromSuperlayer();
}

// Places a picture layer above each player layer of the tree. False when a grab failed: the
// layers placed so far are removed again.
bool PlacePlayerPictures(const std::shared_ptr<platform::Layer>& root, LayerList* placed) {
    // The players are gathered before the first insertion, so the walk does not run over sublayer
    // lists that this function is changing.
    std::vector<std::shared_ptr<platform::PlayerLayer>> players;
    CollectPlayerLayers(root, 0, &players);
    for (const auto& player : players) {
        const platform::PlayerPictureGrab grab = player->grabCurrentPicture();
        if (grab.failed) {
            ZANFO_RECORD_LOGE("player picture grab failed: %s", grab.error.c_str());
            RemoveAll(*placed);
            placed->clear();
            return false;
        }
        const auto superlayer = player->superlayer();
        // A player without a current picture, or without a superlayer to insert into, is skipped
        // and does not fail the snapshot.
        if (!grab.picture || !superlayer) continue;
        auto picture = platform::Layer::Create();
        picture->setContents(grab.picture);
        picture->setContentsGravity(platform::ContentsGravity::kResizeAspect);
        picture->setMasksToBounds(true);
        // Picture and player share one superlayer, so the player's frame fits without conversion.
        picture->setFrame(player->frame());
        // Only layers that were really inserted are recorded for removal.
        if (superlayer->insertSublayerAbove(picture, player.get())) placed->push_back(picture);
    }
    return true;
}

// Pixel sides of a snapshot: truncated, as the bitmap is made; 0 when refused.
bool PixelSides(double w, double h, uint32_t* pw, uint32_t* ph) {
    constexpr double kMax = platform::ViewSnapshot::kMaxSide;
    // Written as a negation so that NaN is refused too. The fraction is cut off afterwards, which
    // is why the upper bound is kMax + 1: a side of kMax + 0.5 becomes kMax and passes, while 0.9
    // would become 0 and is refused.
    if (!(w >= 1 && h >= 1 && w < kMax + 1 && h < kMax + 1)) {
        ZANFO_RECORD_LOGW("refused snapshot size %gx%g", w, h);
        return false;
    }
    *pw = uint32_t(w);
    *ph = uint32_t(h);
    return true;
}

platform::RgbaImageRef Snapshot(const std::shared_ptr<platform::View>& view,
                                const std::shared_ptr<platform::Layer>& layer, bool skipPlayers,
                                bool layerCall, platform::Size size) {
    if (!layer) {
        ZANFO_RECORD_LOGW("snapshot of no layer");
        return nullptr;
    }
    // NaN fails this test as well, and leaving here spares the player grabs.
    if (!(size.width > 0 && size.height > 0)) return nullptr;
    LayerList placed;
    if (!skipPlayers && !PlacePlayerPictures(layer, &placed)) return nullptr;

    const bool onMain = avbase::MainQueue::IsCurrent();
    // A view call on the main queue with one playing video and no special content is drawn
    // directly, since the placed picture already supplies the video. Add an OpenGL layer to that
    // tree and it goes the screen route. With no picture placed, the screen route is taken without
    // asking for special content.
    const bool direct = !onMain || !view || layerCall ||
                        (!placed.empty() && !platform::ViewSnapshot::hasSpecialContent(*layer));
    platform::ViewSnapshot snapshot;
    platform::RgbaImageRef image;
    if (direct) {
        uint32_t pw = 0, ph = 0;
        if (PixelSides(size.width, size.height, &pw, &ph) && snapshot.draw(*layer, pw, ph)) {
            image = snapshot.image(1.0);
        }
        // Also reached when the size was refused or the drawing failed, so the pictures leave the
        // tree on each outcome of this branch.
        RemoveAll(placed);
        return image;
    }
    // What the screen shows, at its scale.
    const double scale = platform::MainScreenNativeScale();
    uint32_t pw = 0, ph = 0;
    // Rounding up before PixelSides truncates keeps a partial last pixel: 100.5 points at scale 3
    // are 301.5, so 302 pixels.
    if (PixelSides(std::ceil(size.width * scale), std::ceil(size.height * scale), &pw, &ph) &&
        snapshot.draw(*layer, pw, ph, {.screenContent = true})) {
        image = snapshot.image(scale);
    }
    // Without an image there is no finished drawing to protect, so the pictures need not wait for
    // the queue.
    if (!image || placed.empty()) {
        RemoveAll(placed);
        return image;
    }
    // The pictures stay until the screen update that the drawing waited for.
    if (avbase::MainQueue::Async(AVBASE_FROM_HERE, [placed] { RemoveAll(placed); }) !=
        avbase::kTaskOk) {
        // The task was not accepted and will not do the removal, so it happens here. When it is
        // accepted, its copy of the list keeps the layers alive until it runs.
        RemoveAll(placed);
    }
    return image;
}

}  // namespace drawing_category_detail

namespace dcd = drawing_category_detail;

platform::Size zanfo_realContentSize(const std::shared_ptr<platform::Layer>& layer) {
    if (!layer) return {};
    const platform::LayerState state = layer->state();
    return {state.frame.size.width * state.contentsScale,
            state.frame.size.height * state.contentsScale};
}

platform::RgbaImageRef zanfo_drawToImage(const std::shared_ptr<platform::Layer>& layer,
                                         bool skipPlayers, platform::Size size) {
    // The null view and the layerCall flag each force the direct route.
    return dcd::Snapshot(nullptr, layer, skipPlayers, true, size);
}

platform::RgbaImageRef zanfo_drawToImage(const std::shared_ptr<platform::Layer>& layer,
                                         bool skipPlayers) {
    return zanfo_drawToImage(layer, skipPlayers, zanfo_realContentSize(layer));
}

platform::RgbaImageRef zanfo_drawToImage(const std::shared_ptr<platform::View>& view,
                                         bool skipPlayers, platform::Size size) {
    if (!view) {
        ZANFO_RECORD_LOGW("snapshot of no view");
        return nullptr;
    }
    return dcd::Snapshot(view, view->layer(), skipPlayers, false, size);
}

platform::RgbaImageRef zanfo_drawToImage(const std::shared_ptr<platform::View>& view,
                                         bool skipPlayers) {
    // The null test only guards the boundsSize call; the overload called here reports the missing
    // view.
    return zanfo_drawToImage(view, skipPlayers, view ? view->boundsSize() : platform::Size{});
}

platform::RgbaImageRef zanfo_drawToImage(
    const std::shared_ptr<platform::PlayerLayer>& playerLayer) {
    if (!playerLayer) return nullptr;
    platform::PlayerPictureGrab grab = playerLayer->grabCurrentPicture();
    if (grab.failed) {
        ZANFO_RECORD_LOGE("player picture grab failed: %s", grab.error.c_str());
        return nullptr;
    }
    return grab.picture;
}

}  // namespace zanfo
