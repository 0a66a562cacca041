#pragma once
// Draws decoded video frames side by side into one picture with the render engine, headless, and
// saves it as a PNG. Each frame's two-plane 4:2:0 picture becomes two textures (over the frame's
// pixel buffer when it has one, else uploaded from its block), and a sprite with a YUV-to-RGB
// program draws it into its cell of an off-screen frame buffer, turned by the frame's rotation
// and mirrored by its flips; the frame buffer is read back as RGBA.
//
// Thread contract: runs on the calling thread, which gets a render engine (and a GL context) for
// the time of the call. Frames are only read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/media/VideoFrame.h"

namespace example {

struct ThumbnailStrip {
    uint32_t width = 0;  // of the whole strip
    uint32_t height = 0;
    uint32_t cells = 0;
    std::string gl;  // the GL API and EGL display that drew it
};

// Frames must be IMAGE_FORMAT_NV12 and all of one size; `cellHeight` is the height of the strip
// (smaller pictures keep their own). False with `error` set when nothing could be drawn or saved.
bool RenderThumbnailStrip(const std::vector<std::shared_ptr<zerivo::nerbo::VideoFrame>>& frames,
                          uint32_t cellHeight, const std::string& pngPath, ThumbnailStrip* strip,
                          std::string* error);

}  // namespace example
