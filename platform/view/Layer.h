#pragma once
// Layer: the stand-in of the platform's layers, the tree that views are drawn from. A layer has a
// frame in its superlayer's points (its bounds are the frame's size at origin 0), a contents scale,
// hidden, a background colour, a contents image with its gravity, a border (colour, width, corner
// radius) and masking of contents and sublayers to its rounded bounds, and ordered sublayers drawn
// after it (later ones on top). The kind marks the layers that the platform treats specially when
// it snapshots a tree: player layers (PlayerLayer.h, whose video is not part of the layer's own
// drawing), OpenGL layers (contents shown on screen only) and transform layers; an animation that
// runs on a layer is a flag here.
//
// Thread contract: every method may be called from any thread. All layers share one tree lock, so
// a snapshot (ViewSnapshot.h) sees a tree that no other thread changes while it draws. Held by
// std::shared_ptr; a layer holds its sublayers, and its superlayer weakly.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Mutex.h"
#include "platform/PlatformColor.h"
#include "platform/image/RgbaImage.h"

namespace platform {

enum class LayerKind { kPlain, kPlayer, kOpenGL, kTransform };

// How contents fill the bounds: stretched, fitted inside with their aspect, or covering them with
// their aspect (centred; what goes past the bounds shows unless the layer masks).
enum class ContentsGravity { kResize, kResizeAspect, kResizeAspectFill };

// The drawable state of one layer, as the snapshot reads it.
struct LayerState {
    Rect frame;
    double contentsScale = 1.0;
    bool hidden = false;
    std::optional<PlatformColor> backgroundColor;
    RgbaImageRef contents;
    ContentsGravity contentsGravity = ContentsGravity::kResize;
    std::optional<PlatformColor> borderColor;
    double borderWidth = 0.0;
    double cornerRadius = 0.0;
    bool masksToBounds = false;
    bool animationRunning = false;
};

class Layer : public std::enable_shared_from_this<Layer> {
  public:
    static std::shared_ptr<Layer> Create(LayerKind kind = LayerKind::kPlain);
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    LayerKind kind() const { return kind_; }

    // Values that are not finite (and negative sizes, widths and radii) are refused with a log
    // line; the layer keeps what it had.
    Rect frame() const;
    void setFrame(Rect frame);
    Size boundsSize() const;
    double contentsScale() const;
    void setContentsScale(double scale);  // finite and above 0
    bool isHidden() const;
    void setHidden(bool hidden);
    std::optional<PlatformColor> backgroundColor() const;
    void setBackgroundColor(std::optional<PlatformColor> color);
    RgbaImageRef contents() const;
    void setContents(RgbaImageRef image);
    ContentsGravity contentsGravity() const;
    void setContentsGravity(ContentsGravity gravity);
    std::optional<PlatformColor> borderColor() const;
    void setBorderColor(std::optional<PlatformColor> color);
    double borderWidth() const;
    void setBorderWidth(double width);
    double cornerRadius() const;
    void setCornerRadius(double radius);
    bool masksToBounds() const;
    void setMasksToBounds(bool masks);
    // Whether the shown (presentation) state differs from the model state: an animation runs.
    bool isAnimationRunning() const;
    void setAnimationRunning(bool running);
    LayerState state() const;

    // The sublayers in drawing order (a copy of the list).
    std::vector<std::shared_ptr<Layer>> sublayers() const;
    std::shared_ptr<Layer> superlayer() const;
    // Appends `layer` on top, taking it from its former superlayer. Refused (log line) for null,
    // this layer itself or one of its ancestors.
    bool addSublayer(const std::shared_ptr<Layer>& layer);
    // Inserts `layer` just above `sibling`, a sublayer of this layer; refused as addSublayer, and
    // when `sibling` is not a sublayer.
    bool insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    bool insertSublayerAt(const std::shared_ptr<Layer>& layer, size_t index);
    void removeFromSuperlayer();

    // The lock of every layer tree: held by the snapshot while it draws.
    static Mutex& treeMutex() RETURN_CAPABILITY(treeMutex_) { return treeMutex_; }
    // The state and sublayers without copying, for code that holds the tree lock.
    const LayerState& lockedState() const REQUIRES(treeMutex_) { return state_; }
    const std::vector<std::shared_ptr<Layer>>& lockedSublayers() const REQUIRES(treeMutex_) {
        return sublayers_;
    }

  protected:
    explicit Layer(LayerKind kind);

  private:
    bool insertLocked(const std::shared_ptr<Layer>& layer, size_t index) REQUIRES(treeMutex_);
    void removeLocked() REQUIRES(treeMutex_);

    static Mutex treeMutex_;
    const LayerKind kind_;
    LayerState state_ GUARDED_BY(treeMutex_);
    std::vector<std::shared_ptr<Layer>> sublayers_ GUARDED_BY(treeMutex_);
    std::weak_ptr<Layer> superlayer_ GUARDED_BY(treeMutex_);
};

}  // namespace platform
