#pragma once
// OffscreenView: the stand-in of an on-screen view that a renderer presents into. It has a size
// in points, a scale (pixels per point, from the main screen unless set), a content mode that
// callers may keep, and the last frame presented into it: RGBA bytes, top row first, readable at
// any time and savable as PNG. A GL context gives it drawable storage and presents into it
// (GLESContext::RenderbufferStorageFromDrawable, GLESContext::PresentRenderbuffer).
//
// Thread contract: every method may be called from any thread; the frame is copied in and out
// under the view's lock. Held by std::shared_ptr.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include "platform/Mutex.h"

namespace platform {

// The main screen's pixels per point (default 1.0). Views take it when they are made.
double MainScreenNativeScale();
void SetMainScreenNativeScale(double scale);

class OffscreenView {
  public:
    enum class ContentMode { kScaleToFill, kScaleAspectFit, kScaleAspectFill };

    struct Frame {
        size_t width = 0;
        size_t height = 0;
        std::vector<uint8_t> rgba;  // width * 4 bytes per row, top row first
        uint64_t number = 0;        // 1 for the first presented frame, 0 before any
    };

    OffscreenView(double widthPoints, double heightPoints);

    void SetBounds(double widthPoints, double heightPoints);
    double BoundsWidth() const;
    double BoundsHeight() const;
    void SetScale(double scale);
    double Scale() const;
    // The drawable's size: bounds times scale, truncated.
    int32_t PixelWidth() const;
    int32_t PixelHeight() const;
    void SetContentMode(ContentMode mode);
    ContentMode GetContentMode() const;

    // Replaces the last frame (the presenting context calls it). `rgba` holds width * 4 bytes per
    // row, top row first; a size that does not match is ignored.
    void Present(size_t width, size_t height, std::vector<uint8_t> rgba);
    Frame LastFrame() const;
    uint64_t PresentedFrameCount() const;
    // Writes the last frame as an 8-bit RGBA PNG; false when nothing was presented or writing
    // failed.
    bool SaveLastFrameAsPNG(const std::string& path) const;

  private:
    mutable platform::Mutex mutex_;
    double width_ GUARDED_BY(mutex_);
    double height_ GUARDED_BY(mutex_);
    double scale_ GUARDED_BY(mutex_);
    ContentMode mode_ GUARDED_BY(mutex_) = ContentMode::kScaleToFill;
    Frame frame_ GUARDED_BY(mutex_);
};

}  // namespace platform
