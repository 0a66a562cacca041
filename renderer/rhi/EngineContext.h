#pragma once
// The owner interface of render objects: through it they reach the file system (shaders, images)
// and the render device. The render engine of a thread implements it. Render objects keep their
// owner as a plain pointer; the owner outlives them.

#include <memory>

#include "engine/base/FileSystem.h"
#include "renderer/rhi/Object.h"

namespace tolm {

class GLDevice;

class EngineContext {
  public:
    virtual ~EngineContext() = default;
    // The file system through which resources are read (may be empty).
    virtual std::shared_ptr<avbase::util::FileSystem> GetFileSystem() = 0;
    virtual Ref<GLDevice> GetDevice() = 0;
};

}  // namespace tolm
