#pragma once
// View: the stand-in of the platform's views. Every view is backed by a layer (Layer.h) made with
// it, or given to it (a player view over a player layer); frame, hidden, background colour and the
// contents image with its mode are the layer's. Subviews are ordered as their layers: adding a
// subview appends its layer to this view's layer. An image view is a view whose layer shows the
// image as contents.
//
// Thread contract: every method may be called from any thread (the layer tree lock guards the
// view tree too). Held by std::shared_ptr; a view holds its subviews, and its superview weakly.

#include <memory>
#include <optional>
#include <vector>

#include "platform/Geometry.h"
#include "platform/PlatformColor.h"
#include "platform/image/RgbaImage.h"
#include "platform/view/Layer.h"

namespace platform {

class View : public std::enable_shared_from_this<View> {
  public:
    // A view over a new plain layer with `frame`.
    static std::shared_ptr<View> Create(Rect frame);
    // A view over `layer` (a new plain layer when null), which takes `frame`.
    static std::shared_ptr<View> CreateWithLayer(Rect frame, std::shared_ptr<Layer> layer);
    // A view showing `image` with `mode`.
    static std::shared_ptr<View> CreateImageView(Rect frame, RgbaImageRef image,
                                                 ContentsGravity mode = ContentsGravity::kResize);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const std::shared_ptr<Layer>& layer() const { return layer_; }

    Rect frame() const { return layer_->frame(); }
    void setFrame(Rect frame) { layer_->setFrame(frame); }
    Size boundsSize() const { return layer_->boundsSize(); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }
    std::optional<PlatformColor> backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<PlatformColor> c) { layer_->setBackgroundColor(c); }
    RgbaImageRef image() const { return layer_->contents(); }
    void setImage(RgbaImageRef image) { layer_->setContents(std::move(image)); }
    ContentsGravity contentMode() const { return layer_->contentsGravity(); }
    void setContentMode(ContentsGravity mode) { layer_->setContentsGravity(mode); }

    std::vector<std::shared_ptr<View>> subviews() const;
    std::shared_ptr<View> superview() const;
    // Appends `view` on top, taking it from its former superview. Refused (log line) for null,
    // this view or one of its ancestors.
    bool addSubview(const std::shared_ptr<View>& view);
    void removeFromSuperview();

  private:
    explicit View(std::shared_ptr<Layer> layer);

    const std::shared_ptr<Layer> layer_;
    std::vector<std::shared_ptr<View>> subviews_ GUARDED_BY(Layer::treeMutex());
    std::weak_ptr<View> superview_ GUARDED_BY(Layer::treeMutex());
};

}  // namespace platform
