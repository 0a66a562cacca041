/*
 * Keeps a frame rectangle and a weak delegate under one mutex and passes the size on to an
 * offscreen layer, which also holds the scale. A new frame reaches the layer at once, but the
 * delegate learns of it only through a later layoutSubviews call.
 */
#include "sdk/public/ZanfoNewGLView.h"

#include <utility>

#include "platform/MutexLock.h"

namespace zanfo {

ZanfoNewGLView::ZanfoNewGLView(platform::Rect frame)
    : frame_(frame),
      layer_(std::make_shared<platform::OffscreenView>(frame.size.width, frame.size.height)) {
    layer_->SetScale(platform::MainScreenNativeScale());
}

double ZanfoNewGLView::contentScaleFactor() const {
    return layer_->Scale();
}

platform::Rect ZanfoNewGLView::frame() const {
    platform::MutexLock lock(mutex_);
    return frame_;
}

void ZanfoNewGLView::setFrame(platform::Rect frame) {
    // The lock spans both updates, so racing callers cannot leave frame_ from one call and layer
    // bounds from another.
    platform::MutexLock lock(mutex_);
    frame_ = frame;
    layer_->SetBounds(frame.size.width, frame.size.height);
}

std::shared_ptr<ZanfoNewGLViewDelegate> ZanfoNewGLView::delegate() const {
    platform::MutexLock lock(mutex_);
    return delegate_.lock();
}

void ZanfoNewGLView::setDelegate(std::weak_ptr<ZanfoNewGLViewDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

void ZanfoNewGLView::layoutSubviews() {
    platform::Rect frame;
    std::shared_ptr<ZanfoNewGLViewDelegate> delegate;
    {
        platform::MutexLock lock(mutex_);
        frame = frame_;
        // The strong reference taken here keeps the delegate alive through the call made after the
        // lock is released.
        delegate = delegate_.lock();
    }
    if (delegate) delegate->zanfoGLViewLayout(frame);
}

}  // namespace zanfo
