#pragma once
// EngineBound: what binds a drawable part to the render engine of its thread, and sets it up once
// bound. Components, shader passes and the frame loaders implement it. The engine is held as a
// plain pointer (the engine outlives everything made on its thread). Render thread only.

namespace tolm {

class Engine;

class EngineBound {
  public:
    virtual ~EngineBound() = default;
    virtual void SetEngine(Engine* engine) { engine_ = engine; }
    // Runs once the part is bound; nothing by default.
    virtual void Setup() {}
    Engine* GetEngine() const { return engine_; }

  protected:
    Engine* engine_ = nullptr;
};

}  // namespace tolm
