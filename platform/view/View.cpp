/*
 * Keeps a tree of views in step with the tree of their layers. Appearance calls go straight to the
 * layer, while addSubview and removeFromSuperview change both trees, each view link under the
 * shared tree mutex.
 */
#include "platform/view/View.h"

#include <algorithm>

#include "platform/MutexLock.h"
#include "platform/SystemLog.h"

namespace platform {

std::shared_ptr<View> View::Create(Rect frame) {
    return CreateWithLayer(frame, nullptr);
}

std::shared_ptr<View> View::CreateWithLayer(Rect frame, std::shared_ptr<Layer> layer) {
    if (!layer) layer = Layer::Create();
    layer->setFrame(frame);
    return std::shared_ptr<View>(new View(std::move(layer)));
}

std::shared_ptr<View> View::CreateImageView(Rect frame, RgbaImageRef image, ContentsGravity mode) {
    auto view = Create(frame);
    view->setImage(std::move(image));
    view->setContentMode(mode);
    return view;
}

View::View(std::shared_ptr<Layer> layer) : layer_(std::move(layer)) {}

View::~View() = default;

std::vector<std::shared_ptr<View>> View::subviews() const {
    MutexLock lock(Layer::treeMutex());
    return subviews_;
}

std::shared_ptr<View> View::superview() const {
    MutexLock lock(Layer::treeMutex());
    return superview_.lock();
}

bool View::addSubview(const std::shared_ptr<View>& view) {
    if (!view) {
        PLATFORM_LOG(kWarning, "View", "refused null subview");
        return false;
    }
    view->removeFromSuperview();
    // The layer tree decides first: when it refuses, neither subviews_ nor superview_ is written,
    // so no cycle enters the view tree.
    if (!layer_->addSublayer(view->layer_)) return false;  // logs a cycle
    MutexLock lock(Layer::treeMutex());
    subviews_.push_back(view);
    view->superview_ = weak_from_this();
    return true;
}

void View::removeFromSuperview() {
    const auto self = shared_from_this();  // the superview may hold the last reference
    // Declared outside the locked block, so if this becomes the last reference to the superview it
    // is dropped after unlocking.
    std::shared_ptr<View> parent;
    {
        MutexLock lock(Layer::treeMutex());
        parent = superview_.lock();
        superview_.reset();
        if (parent) {
            auto& list = parent->subviews_;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [this](const auto& v) { return v.get() == this; }),
                       list.end());
        }
    }
    // Without a superview the layer is left where it is, even if it sits in some layer directly.
    if (parent) layer_->removeFromSuperlayer();
}

}  // namespace platform
