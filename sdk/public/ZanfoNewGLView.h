#pragma once
// ZanfoNewGLView: the view that previews are drawn on, over platform::OffscreenView (its layer,
// the drawable a GL context presents into). Made with a frame in points; its content scale is
// the main screen's native scale (platform::MainScreenNativeScale), its layer opaque, without
// retained backing, RGBA8. layoutSubviews tells the delegate the view's frame.
//
// The delegate is held weakly: a delegate released elsewhere receives nothing. Every method may be
// called from any thread (the view's state is locked); the delegate is called on the caller's
// thread, outside the lock. Held by std::shared_ptr or by value; not copyable.

#include <memory>
#include <string>

#include "platform/Geometry.h"
#include "platform/Mutex.h"
#include "platform/gl/OffscreenView.h"

namespace zanfo {

class ZanfoNewGLViewDelegate {
  public:
    virtual ~ZanfoNewGLViewDelegate() = default;
    virtual void zanfoGLViewLayout(const platform::Rect& frame) = 0;
};

class ZanfoNewGLView {
  public:
    // The class of the view's layer.
    using layerClass = platform::OffscreenView;

    // Drawable properties of the layer.
    static constexpr bool kRetainedBacking = false;
    static constexpr const char* kColorFormat = "RGBA8";

    // initWithFrame: the layer takes the frame's size in points and the content scale.
    explicit ZanfoNewGLView(platform::Rect frame);
    ZanfoNewGLView(const ZanfoNewGLView&) = delete;
    ZanfoNewGLView& operator=(const ZanfoNewGLView&) = delete;

    const std::shared_ptr<platform::OffscreenView>& layer() const { return layer_; }
    double contentScaleFactor() const;
    bool isOpaque() const { return true; }

    platform::Rect frame() const;
    // A new frame; the layer's bounds follow its size. Call layoutSubviews to tell the delegate.
    void setFrame(platform::Rect frame);

    std::shared_ptr<ZanfoNewGLViewDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ZanfoNewGLViewDelegate> delegate);

    // zanfoGLViewLayout with the frame, when the delegate is still alive.
    void layoutSubviews();

  private:
    mutable platform::Mutex mutex_;
    platform::Rect frame_ GUARDED_BY(mutex_);
    std::weak_ptr<ZanfoNewGLViewDelegate> delegate_ GUARDED_BY(mutex_);
    const std::shared_ptr<platform::OffscreenView> layer_;
};

}  // namespace zanfo
