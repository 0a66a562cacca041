/*
 * Keeps a drawable's size, scale and last presented RGBA frame behind one mutex, and mirrors
 * bounds and pixels into a layer once somebody has asked for it. Present stores and numbers a
 * frame; LastFrame and SaveLastFrameAsPNG work from copies of it. Code that updates the layer
 * takes its shared pointer under mutex_, releases the mutex and only then calls the setters, so
 * the view's lock is not held across them. The main screen's scale is process-wide and is read
 * once per view, at construction.
 */
#include "platform/gl/OffscreenView.h"

#include <atomic>

#include "platform/MutexLock.h"
#include "platform/image/PngFile.h"
#include "platform/image/RgbaImage.h"

namespace platform {
namespace {

// Atomic because it belongs to no view and so has no mutex_ to guard it. Storing a new value
// leaves existing views at the scale they took.
std::atomic<double> gMainScreenScale{1.0};

}  // namespace

double MainScreenNativeScale() {
    return gMainScreenScale.load();
}

void SetMainScreenNativeScale(double scale) {
    if (scale > 0) gMainScreenScale.store(scale);
}

OffscreenView::OffscreenView(double widthPoints, double heightPoints)
    : width_(widthPoints), height_(heightPoints), scale_(MainScreenNativeScale()) {}

void OffscreenView::SetBounds(double widthPoints, double heightPoints) {
    std::shared_ptr<Layer> layer;
    {
        platform::MutexLock lock(mutex_);
        width_ = widthPoints;
        height_ = heightPoints;
        layer = layer_;
    }
    // Outside the view's lock: the layer takes the tree lock (the layer refuses bad sizes).
    if (layer) layer->setFrame({layer->frame().origin, {widthPoints, heightPoints}});
}

double OffscreenView::BoundsWidth() const {
    platform::MutexLock lock(mutex_);
    return width_;
}

double OffscreenView::BoundsHeight() const {
    platform::MutexLock lock(mutex_);
    return height_;
}

void OffscreenView::SetScale(double scale) {
    platform::MutexLock lock(mutex_);
    if (scale > 0) scale_ = scale;
}

double OffscreenView::Scale() const {
    platform::MutexLock lock(mutex_);
    return scale_;
}

int32_t OffscreenView::PixelWidth() const {
    platform::MutexLock lock(mutex_);
    // 4.5 points at scale 1.5 make 6.75, which truncates to 6. Zero, negative and NaN products
    // fail the test below and give 0.
    const double pixels = width_ * scale_;
    return pixels > 0 ? static_cast<int32_t>(pixels) : 0;
}

int32_t OffscreenView::PixelHeight() const {
    platform::MutexLock lock(mutex_);
    const double pixels = height_ * scale_;
    return pixels > 0 ? static_cast<int32_t>(pixels) : 0;
}

void OffscreenView::SetContentMode(ContentMode mode) {
    platform::MutexLock lock(mutex_);
    mode_ = mode;
}

OffscreenView::ContentMode OffscreenView::GetContentMode() const {
    platform::MutexLock lock(mutex_);
    return mode_;
}

void OffscreenView::Present(size_t width, size_t height, std::vector<uint8_t> rgba) {
    if (width == 0 || height == 0 || rgba.size() != width * height * 4) return;
    std::shared_ptr<Layer> layer;
    RgbaImageRef contents;
    {
        platform::MutexLock lock(mutex_);
        layer = layer_;
        if (layer) {
            // Built before the move below, which takes the pixels out of rgba. Skipped while there
            // is no layer, since layer() builds its first image from frame_.
            contents =
                RgbaImage::Create(uint32_t(width), uint32_t(height), rgba, ImageAlphaInfo::kLast);
        }
        frame_.width = width;
        frame_.height = height;
        frame_.rgba = std::move(rgba);
        ++frame_.number;
    }
    if (layer) layer->setContents(std::move(contents));
}

std::shared_ptr<Layer> OffscreenView::layer() {
    std::shared_ptr<Layer> layer;
    RgbaImageRef contents;
    Rect frame;
    {
        platform::MutexLock lock(mutex_);
        if (layer_) return layer_;
        layer_ = Layer::Create(LayerKind::kOpenGL);
        layer = layer_;
        frame = {{0, 0}, {width_, height_}};
        if (frame_.number > 0) {
            contents = RgbaImage::Create(uint32_t(frame_.width), uint32_t(frame_.height),
                                         frame_.rgba, ImageAlphaInfo::kLast);
        }
    }
    layer->setFrame(frame);
    // Before the first Present, contents is still null here.
    layer->setContents(std::move(contents));
    return layer;
}

OffscreenView::Frame OffscreenView::LastFrame() const {
    platform::MutexLock lock(mutex_);
    return frame_;
}

uint64_t OffscreenView::PresentedFrameCount() const {
    platform::MutexLock lock(mutex_);
    return frame_.number;
}

bool OffscreenView::SaveLastFrameAsPNG(const std::string& path) const {
    // One copy keeps size, bytes and number from the same frame, and lets the encoding run without
    // mutex_ held.
    const Frame frame = LastFrame();
    if (frame.number == 0) return false;
    return WritePngRgba(path, frame.width, frame.height, frame.rgba.data(), frame.width * 4);
}

}  // namespace platform
