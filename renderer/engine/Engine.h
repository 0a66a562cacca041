#pragma once
// Engine: the root of rendering on one thread. Every thread that renders has exactly one engine,
// made on first use (GetInstance) and destroyed with the thread or by DestroyInstance. It owns
// the render device and its command queue, the file system through which resources are read, the
// drawable size with the render targets that follow it, the full-screen quad every pass starts
// from, and the worker thread that decodes images. Passes, components and frame buffers ask for
// their thread's engine instead of taking one as a parameter.
//
// As EngineContext it is the owner of every render object made on its thread: they keep a plain
// pointer to it, so all of them must be released before the engine goes.
//
// Thread contract: an engine is used only by the thread that owns it; nothing in it is locked.
// The worker thread reaches back only through GetFileSystem.

#include <array>
#include <cstdint>
#include <list>
#include <memory>

#include "renderer/rhi/CommandQueue.h"
#include "renderer/rhi/EngineContext.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderTarget.h"

namespace tolm {

class WorkerThread;

// One vertex of the full-screen quad: position (x, y, z) and texture coordinate (u, v).
struct QuadVertex {
    float x, y, z;
    float u, v;
};
static_assert(sizeof(QuadVertex) == 20);

class Engine : public Object, public EngineContext {
  public:
    // The calling thread's engine, made when the thread has none. No reference is added: the
    // thread owns it.
    static Engine& GetInstance();
    // The calling thread's engine, or null; makes none.
    static Engine* PeekInstance();
    // Deletes the calling thread's engine, whatever its count; nothing when it has none.
    static void DestroyInstance();

    ~Engine() override;

    // Makes the device (an OpenGL ES 2 description; the device takes its real type from the
    // current context), with a context of its own when `createContext` (sharing with the thread's
    // current context when there is one), then initialises it and makes the command queue. Each
    // call replaces instance, device and queue. Always true: the device logs its own problems.
    virtual bool Init(bool createContext);
    // With it on, an Init that makes a context of its own leaves the context, the device's Init
    // and the default framebuffer to the thread's first GL need (GLDevice::DeferSetUp), so that a
    // thread that never draws never starts the GL driver. Off by default.
    void SetDeferContext(bool defer) { deferContext_ = defer; }

    // EngineContext: null before Init for the device.
    Ref<GLDevice> GetDevice() override { return device_; }
    std::shared_ptr<avbase::util::FileSystem> GetFileSystem() override { return fileSystem_; }
    const Ref<CommandQueue>& GetCommandQueue() const { return commandQueue_; }

    // The 80 bytes of the full-screen quad as a triangle strip: top-left, bottom-left, top-right,
    // bottom-right, texture v = 1 at the top.
    const QuadVertex* GetQuadVertices() const { return quad_.data(); }

    // Ignored when width x height is 0. Logs, sets the GL viewport to the whole size, and when
    // the size changed resizes every live listener (dead ones are dropped).
    void SetWindowSize(uint32_t width, uint32_t height);
    uint32_t GetWindowWidth() const { return windowWidth_; }
    uint32_t GetWindowHeight() const { return windowHeight_; }
    // The target is held weakly; the newest is called first.
    void AddWindowSizeListener(const WeakRef<RenderTarget>& target);
    size_t GetWindowSizeListenerCount() const { return sizeListeners_.size(); }

    // Forward to the device's state manager; nothing before Init.
    virtual void PushViewport(const GLViewportRect& rect, bool force);
    virtual void PopViewport(uint16_t count);
    bool IsGles3() const;
    // Shader-source flags of the device; nothing before Init.
    void SetUseGlsl300(bool use);
    void SetSeparateShaderObjects(bool use);

    // Stored for the host; the engine does not read them.
    void SetRenderFlag(bool flag) { renderFlag_ = flag; }
    bool GetRenderFlag() const { return renderFlag_; }
    void SetOwnerId(int64_t id) { ownerId_ = id; }
    int64_t GetOwnerId() const { return ownerId_; }

    // The image-decoding worker, made on first call.
    WorkerThread& GetWorkerThread();

  private:
    Engine();

    Ref<Object> instance_;
    Ref<GLDevice> device_;
    Ref<CommandQueue> commandQueue_;
    std::shared_ptr<avbase::util::FileSystem> fileSystem_;
    bool renderFlag_ = true;
    uint32_t windowWidth_ = 0;
    uint32_t windowHeight_ = 0;
    std::array<QuadVertex, 4> quad_;
    Ref<WorkerThread> workerThread_;
    std::list<WeakRef<RenderTarget>> sizeListeners_;
    int64_t ownerId_ = -1;
    bool deferContext_ = false;
};

}  // namespace tolm
