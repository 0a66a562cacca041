#pragma once
// OffscreenView: the stand-in of an on-screen view that a renderer presents into. It has a size
// in points, a scale (pixels per point, from the main screen unless set), a content mode that
// callers may keep, and the last frame presented into it: RGBA bytes, top row first, readable at
// any time and savable as PNG. A GL context gives it drawable storage and presents into it
// (GLESContext::RenderbufferStorageFromDrawable, GLESContext::PresentRenderbuffer).
//
// In a view tree (platform/view) it stands as an OpenGL layer of its bounds whose contents are the
// last presented frame: layer() makes that layer on first use, and from then on each presented
// frame becomes its contents (views that never ask pay nothing).
//
// Thread contract: every method may be called from any thread; the frame is copied in and out
// under the view's lock. Held by std::shared_ptr.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "platform/Mutex.h"
#include "platform/view/Layer.h"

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

    // The view's OpenGL layer: frame (0, 0, bounds) until a tree places it, contents the last
    // presented frame (straight RGBA at its own pixel size). The same layer on every call.
    std::shared_ptr<Layer> layer();

  private:
    mutable platform::Mutex mutex_;
    double width_ GUARDED_BY(mutex_);
    double height_ GUARDED_BY(mutex_);
    double scale_ GUARDED_BY(mutex_);
    ContentMode mode_ GUARDED_BY(mutex_) = ContentMode::kScaleToFill;
    Frame frame_ GUARDED_BY(mutex_);
    std::shared_ptr<Layer> layer_ GUARDED_BY(mutex_);
};

}  // namespace platform
