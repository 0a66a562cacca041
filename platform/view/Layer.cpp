/*
 * Stores layer properties and edits the layer tree, with one mutex shared by all layers. Setters
 * for geometry and lengths check their numbers before they lock and store into state_. The insert
 * methods pick an index and share insertLocked, which refuses cycles, takes the layer from its old
 * place through removeLocked and links it both ways: strongly down in sublayers_, weakly up in
 * superlayer_. The two Locked helpers expect the mutex to be held already and must not call the
 * public methods, which would take it again.
 */
#include "platform/view/Layer.h"

#include <algorithm>
#include <cmath>

#include "platform/MutexLock.h"
#include "platform/SystemLog.h"

namespace platform {

namespace layer_detail {

constexpr const char* kLayerTag = "Layer";

// Refuses negative sizes as well, despite the name; a zero size and a negative origin pass.
bool FiniteRect(const Rect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height) && r.size.width >= 0 && r.size.height >= 0;
}

bool NonNegative(double value) {
    return std::isfinite(value) && value >= 0;
}

}  // namespace layer_detail

// Shared by all layers because one move changes the old parent's list, the new parent's list and
// the layer's own superlayer_.
Mutex Layer::treeMutex_;

std::shared_ptr<Layer> Layer::Create(LayerKind kind) {
    // make_shared cannot reach the protected constructor. Ownership by a shared_ptr is also what
    // makes weak_from_this work in insertLocked.
    return std::shared_ptr<Layer>(new Layer(kind));
}

Layer::Layer(LayerKind kind) : kind_(kind) {}

Layer::~Layer() = default;

Rect Layer::frame() const {
    MutexLock lock(treeMutex_);
    return state_.frame;
}

void Layer::setFrame(Rect frame) {
    if (!layer_detail::FiniteRect(frame)) {
        PLATFORM_LOG(kWarning, layer_detail::kLayerTag, "refused frame (%g, %g, %g, %g)",
                     frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
        return;
    }
    MutexLock lock(treeMutex_);
    state_.frame = frame;
}

Size Layer::boundsSize() const {
    MutexLock lock(treeMutex_);
    return state_.frame.size;
}

double Layer::contentsScale() const {
    MutexLock lock(treeMutex_);
    return state_.contentsScale;
}

void Layer::setContentsScale(double scale) {
    // The range test alone would let NaN through, since NaN <= 0 is false. Zero is refused here,
    // though border width and corner radius accept it.
    if (!std::isfinite(scale) || scale <= 0) {
        PLATFORM_LOG(kWarning, layer_detail::kLayerTag, "refused contents scale %g", scale);
        return;
    }
    MutexLock lock(treeMutex_);
    state_.contentsScale = scale;
}

bool Layer::isHidden() const {
    MutexLock lock(treeMutex_);
    return state_.hidden;
}

void Layer::setHidden(bool hidden) {
    MutexLock lock(treeMutex_);
    state_.hidden = hidden;
}

std::optional<PlatformColor> Layer::backgroundColor() const {
    MutexLock lock(treeMutex_);
    return state_.backgroundColor;
}

void Layer::setBackgroundColor(std::optional<PlatformColor> color) {
    MutexLock lock(treeMutex_);
    state_.backgroundColor = std::move(color);
}

RgbaImageRef Layer::contents() const {
    MutexLock lock(treeMutex_);
    return state_.contents;
}

void Layer::setContents(RgbaImageRef image) {
    MutexLock lock(treeMutex_);
    state_.contents = std::move(image);
}

ContentsGravity Layer::contentsGravity() const {
    MutexLock lock(treeMutex_);
    return state_.contentsGravity;
}

void Layer::setContentsGravity(ContentsGravity gravity) {
    MutexLock lock(treeMutex_);
    state_.contentsGravity = gravity;
}

std::optional<PlatformColor> Layer::borderColor() const {
    MutexLock lock(treeMutex_);
    return state_.borderColor;
}

void Layer::setBorderColor(std::optional<PlatformColor> color) {
    MutexLock lock(treeMutex_);
    state_.borderColor = std::move(color);
}

double Layer::borderWidth() const {
    MutexLock lock(treeMutex_);
    return state_.borderWidth;
}

void Layer::setBorderWidth(double width) {
    if (!layer_detail::NonNegative(width)) {
        PLATFORM_LOG(kWarning, layer_detail::kLayerTag, "refused border width %g", width);
        return;
    }
    MutexLock lock(treeMutex_);
    state_.borderWidth = width;
}

double Layer::cornerRadius() const {
    MutexLock lock(treeMutex_);
    return state_.cornerRadius;
}

void Layer::setCornerRadius(double radius) {
    if (!layer_detail::NonNegative(radius)) {
        PLATFORM_LOG(kWarning, layer_detail::kLayerTag, "refused corner radius %g", radius);
        return;
    }
    MutexLock lock(treeMutex_);
    state_.cornerRadius = radius;
}

bool Layer::masksToBounds() const {
    MutexLock lock(treeMutex_);
    return state_.masksToBounds;
}

void Layer::setMasksToBounds(bool masks) {
    MutexLock lock(treeMutex_);
    state_.masksToBounds = masks;
}

bool Layer::isAnimationRunning() const {
    MutexLock lock(treeMutex_);
    return state_.animationRunning;
}

void Layer::setAnimationRunning(bool running) {
    MutexLock lock(treeMutex_);
    state_.animationRunning = running;
}

LayerState Layer::state() const {
    MutexLock lock(treeMutex_);
    // One copy under one lock, so the fields belong together; separate getter calls could straddle
    // another thread's change.
    return state_;
}

std::vector<std::shared_ptr<Layer>> Layer::sublayers() const {
    MutexLock lock(treeMutex_);
    return sublayers_;
}

std::shared_ptr<Layer> Layer::superlayer() const {
    MutexLock lock(treeMutex_);
    return superlayer_.lock();
}

bool Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    MutexLock lock(treeMutex_);
    // A layer already in this list moves to the top: with [A, B], adding A passes index 2,
    // insertLocked removes A, clamps the index to 1 and gives [B, A].
    return insertLocked(layer, sublayers_.size());
}

bool Layer::insertSublayerAt(const std::shared_ptr<Layer>& layer, size_t index) {
    MutexLock lock(treeMutex_);
    // The index counts positions after the layer has left this list: with [A, B, C], inserting A
    // at 1 gives [B, A, C].
    return insertLocked(layer, index);
}

bool Layer::insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    MutexLock lock(treeMutex_);
    const auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                                 [sibling](const auto& s) { return s.get() == sibling; });
    if (sibling == nullptr || it == sublayers_.end()) {
        PLATFORM_LOG(kWarning, layer_detail::kLayerTag, "insert above a layer that is no sublayer");
        return false;
    }
    // Without this, B in [A, B, C] would be removed and put back at index 2, landing above C.
    if (layer.get() == sibling) return true;
    // The index after the sibling, counted once `layer` has left this list.
    size_t index = size_t(it - sublayers_.begin()) + 1;
    // Moving A above C in [A, B, C] starts at index 3; A stands before C, so the index drops to 2
    // and the result is [B, C, A]. Moving C above A keeps index 1, as removing C does not shift A,
    // and gives [A, C, B].
    const auto self = std::find(sublayers_.begin(), sublayers_.end(), layer);
    if (self != sublayers_.end() && self < it) --index;
    return insertLocked(layer, index);
}

bool Layer::insertLocked(const std::shared_ptr<Layer>& layer, size_t index) {
    if (!layer) {
        PLATFORM_LOG(kWarning, layer_detail::kLayerTag, "refused null sublayer");
        return false;
    }
    std::shared_ptr<Layer> holder;  // keeps the ancestor being looked at alive
    // Walks from this layer up to the root before anything changes, so a refused layer stays where
    // it was. Accepting an ancestor would close a loop of strong references, and a later walk like
    // this one would not end.
    for (const Layer* up = this; up != nullptr; up = holder.get()) {
        if (up == layer.get()) {
            PLATFORM_LOG(kWarning, layer_detail::kLayerTag,
                         "refused sublayer: it is this layer or one of its ancestors");
            return false;
        }
        holder = up->superlayer_.lock();
    }
    layer->removeLocked();
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + std::ptrdiff_t(index), layer);
    layer->superlayer_ = weak_from_this();
    return true;
}

void Layer::removeFromSuperlayer() {
    MutexLock lock(treeMutex_);
    removeLocked();
}

void Layer::removeLocked() {
    // The parent is fetched before the reset, which would lose the way to its list. With no
    // parent, or one already destroyed, there is no list to clean up.
    const std::shared_ptr<Layer> parent = superlayer_.lock();
    superlayer_.reset();
    if (!parent) return;
    auto& list = parent->sublayers_;
    list.erase(
        std::remove_if(list.begin(), list.end(), [this](const auto& s) { return s.get() == this; }),
        list.end());
}

}  // namespace platform
