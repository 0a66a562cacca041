#pragma once
// Keeps the calling thread's GL context across a call into application code: remembers the
// current context at construction and, at destruction, makes it current again when the code made
// another one (or none) current. Nothing is done when no context was current.
//
// Thread contract: lives on one thread, within one scope.

#include <memory>

#include "platform/gl/GLESContext.h"

namespace zanfo {

class ZanfoGLContextGuard {
  public:
    ZanfoGLContextGuard() : context_(platform::GLESContext::Current()) {}
    ~ZanfoGLContextGuard() {
        if (context_ && platform::GLESContext::Current() != context_) {
            platform::GLESContext::SetCurrent(context_);
        }
    }
    ZanfoGLContextGuard(const ZanfoGLContextGuard&) = delete;
    ZanfoGLContextGuard& operator=(const ZanfoGLContextGuard&) = delete;

  private:
    const std::shared_ptr<platform::GLESContext> context_;
};

}  // namespace zanfo
