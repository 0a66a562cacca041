#pragma once
// Component: the base of the render engine's drawable components, a render object bound to its
// thread's engine that can be switched on and off (on from construction). Component classes
// carry type records, so Object::IsKindOf tells their kinds apart. Render thread only.

#include "renderer/engine/EngineBound.h"
#include "renderer/rhi/Object.h"

namespace tolm {

class Component : public Object, public EngineBound {
    TOLM_DECLARE_TYPE()

  public:
    Component() = default;

    virtual void SetEnabled(bool enabled) { enabled_ = enabled; }
    virtual bool IsEnabled() const { return enabled_; }

  private:
    bool enabled_ = true;
};

}  // namespace tolm
