#pragma once
// NewEngineImage: an empty Image owned by `engine` (its owner set to the engine), as a strong
// reference. LoadEngineTexture: the picture file at `path` decoded into such an image and made a
// texture by the engine's device; null (with a log line) when there is no engine or device, or
// when the file does not decode.
//
// Thread contract: the engine's thread (render thread) only.

#include <string>

#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/Image.h"

namespace tolm {

class Engine;

Ref<Image> NewEngineImage(Engine* engine);
Ref<GLTexture2D> LoadEngineTexture(Engine* engine, const std::string& path);

}  // namespace tolm
