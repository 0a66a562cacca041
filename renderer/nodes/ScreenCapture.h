#pragma once
// ScreenCapture: draws a picture into a render target of its own and reads it back as RGBA bytes,
// top row first (the order of a view's presented frame), into a buffer the caller then owns. The
// target's texture goes back to the device afterwards.
//
// Thread contract: render thread only, with the device's context current.

#include <cstdint>
#include <functional>
#include <memory>

namespace tolm {

class GLDevice;

class ScreenCapture {
  public:
    // Makes a width x height target (cleared to transparent black), runs `draw` with it bound and
    // reads it. 0 with `pixels` holding width * height * 4 bytes; -1 (logged, `pixels` untouched)
    // when no target of that size can be made or the read fails.
    static int Capture(GLDevice& device, uint32_t width, uint32_t height,
                       const std::function<void()>& draw, std::shared_ptr<uint8_t[]>* pixels);
};

}  // namespace tolm
