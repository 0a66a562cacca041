#pragma once
// ViewSnapshot: draws a layer tree (Layer.h) into RGBA pixels on the CPU, as the platform renders
// a layer into a bitmap. The layer's bounds are scaled to fill the picture; each visible layer
// draws its background (rounded by its corner radius), its contents by their gravity, its
// sublayers in order and its border on top; a masking layer clips its contents and sublayers to
// its rounded bounds. Edges are antialiased by area coverage; contents land on whole pixels and
// are scaled bilinearly where they show (ContentScaler.h), or sampled when a scaled side would
// pass ContentScaler::kMaxSide. Hidden layers draw nothing, nor do their
// sublayers; player layers show no video (a snapshot of their picture is a layer of its own);
// OpenGL layers show their contents only when the drawing stands for the screen's content.
// Layers nested deeper than kMaxDepth are not drawn.
//
// Pixels: premultiplied R, G, B, A, rows of width x 4 bytes, top row first, transparent where
// nothing is drawn; libyuv turns them into B, G, R, A for BGRA buffers. A snapshot object keeps its
// canvas, scratch memory and converted contents between drawings, so drawing the same tree at the
// same size again allocates nothing.
//
// Thread contract: one ViewSnapshot belongs to one thread at a time; drawing holds the layer
// tree lock. Plain object: owned by its user.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/image/RgbaImage.h"
#include "platform/media/PixelBuffer.h"
#include "platform/view/Layer.h"

namespace platform {

class ViewSnapshot {
  public:
    static constexpr uint32_t kMaxSide = 16384;
    static constexpr int kMaxDepth = 256;

    struct Options {
        // What the screen shows (OpenGL layers' contents included), not the layers' own drawing.
        bool screenContent = false;
    };

    ViewSnapshot();
    ~ViewSnapshot();
    ViewSnapshot(const ViewSnapshot&) = delete;
    ViewSnapshot& operator=(const ViewSnapshot&) = delete;

    // Draws `layer` and its sublayers into width x height pixels. False (log line, nothing kept)
    // for a side of 0 or above kMaxSide.
    bool draw(const Layer& layer, uint32_t width, uint32_t height, Options options);
    bool draw(const Layer& layer, uint32_t width, uint32_t height) {
        return draw(layer, width, height, Options{});
    }
    // The last drawing; empty before the first successful one.
    uint32_t width() const;
    uint32_t height() const;
    size_t bytesPerRow() const { return size_t(width()) * 4; }
    const uint8_t* pixels() const;
    // The last drawing as a new premultiplied-last image with `scale` pixels per point; null
    // before the first drawing.
    RgbaImageRef image(double scale = 1.0) const;

    // Draws `layer` at the buffer's size into a BGRA32 or RGBA32 buffer (locked here). False (log
    // line) for another format or a size draw() refuses.
    bool drawToPixelBuffer(const Layer& layer, PixelBuffer& buffer, Options options);
    bool drawToPixelBuffer(const Layer& layer, PixelBuffer& buffer) {
        return drawToPixelBuffer(layer, buffer, Options{});
    }

    // Whether the tree holds an OpenGL or transform layer, or a layer whose animation runs.
    static bool hasSpecialContent(const Layer& layer);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
