#include "platform/gl/OffscreenView.h"

#include <atomic>

#include "platform/MutexLock.h"
#include "platform/image/PngFile.h"

namespace platform {
namespace {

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
    platform::MutexLock lock(mutex_);
    width_ = widthPoints;
    height_ = heightPoints;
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
    platform::MutexLock lock(mutex_);
    frame_.width = width;
    frame_.height = height;
    frame_.rgba = std::move(rgba);
    ++frame_.number;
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
    const Frame frame = LastFrame();
    if (frame.number == 0) return false;
    return WritePngRgba(path, frame.width, frame.height, frame.rgba.data(), frame.width * 4);
}

}  // namespace platform
