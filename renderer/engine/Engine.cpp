/*
 * Keeps one engine per thread in a thread-local slot and runs its device set-up, window size and
 * teardown. Init makes the instance, then the device from it, then the queue from the device, and
 * the destructor releases them the other way round. SetWindowSize records the size before it
 * touches GL, because a deferred set-up reads the recorded size when the context is finally made.
 * Calls that forward to the device do nothing until Init has made one.
 */
#include "renderer/engine/Engine.h"

#include "renderer/engine/WorkerThread.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLContext.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

constexpr const char* kEngineLogFile = "engine";

// The thread's engine, deleted when the thread ends. reset() empties the slot before the engine
// goes, so nothing released on the way finds the dying engine as the thread's.
struct EngineSlot {
    std::unique_ptr<Engine> engine;
    ~EngineSlot() { engine.reset(); }
};
thread_local EngineSlot tEngine;

}  // namespace

Engine& Engine::GetInstance() {
    // The constructor is private, so make_unique could not reach it. An engine made here has no
    // device until Init is called.
    if (!tEngine.engine) tEngine.engine.reset(new Engine());
    return *tEngine.engine;
}

Engine* Engine::PeekInstance() {
    return tEngine.engine.get();
}

void Engine::DestroyInstance() {
    tEngine.engine.reset();
}

Engine::Engine()
    : fileSystem_(avbase::util::CreatePlatformFileSystem()),
      quad_{{{-1, 1, 0, 0, 1}, {-1, -1, 0, 0, 0}, {1, 1, 0, 1, 1}, {1, -1, 0, 1, 0}}} {}

Engine::~Engine() {
    sizeListeners_.clear();
    workerThread_ = nullptr;  // drains and joins the worker
    // Goes after the worker is joined, since the worker reaches this file system through the
    // engine.
    fileSystem_.reset();
    commandQueue_ = nullptr;
    device_ = nullptr;
    instance_ = nullptr;
}

bool Engine::Init(bool createContext) {
    RendererDesc desc;
    desc.type = kRendererGles2;
    desc.reserved = 0;
    desc.samplerPrefix = "RENDERER_Tex";
    instance_ = MakeRef<Object>(this);
    // The old device (and the context it made) goes before the new one makes its own.
    commandQueue_ = nullptr;
    device_ = nullptr;
    device_ = CreateDevice(instance_.get(), desc);
    if (createContext && deferContext_ && device_) {
        GLDevice* device = device_.get();
        // The closure holds plain pointers and reads the window size when it runs, not now.
        device->DeferSetUp([this, device] {
            device->CreateContext(nullptr);
            device->Init();
            device->GetStateManager().UseDefaultFramebuffer();
            // The window size set meanwhile reaches GL now.
            if (uint64_t(windowWidth_) * windowHeight_ > 0) {
                TOLM_GL(glViewport, 0, 0, GLsizei(windowWidth_), GLsizei(windowHeight_));
            }
        });
        commandQueue_ = device_->CreateCommandQueue();
        return true;
    }
    if (createContext) device_->CreateContext(nullptr);
    device_->Init();
    commandQueue_ = device_->CreateCommandQueue();
    device_->GetStateManager().UseDefaultFramebuffer();
    return true;
}

void Engine::SetWindowSize(uint32_t width, uint32_t height) {
    // Widened before the product: 65536 x 65536 wraps to 0 in 32 bits and would pass for an empty
    // size.
    if (uint64_t(width) * height == 0) return;
    const bool changed = width != windowWidth_ || height != windowHeight_;
    windowWidth_ = width;
    windowHeight_ = height;
    LogMessage(kEngineLogFile, __LINE__, kLogDebug)("SetWindowSize width %d height %d", int(width),
                                                    int(height));
    // A deferred context takes the size when it is made.
    if (!device_ || !device_->SetUpPending()) {
        TOLM_GL(glViewport, 0, 0, GLsizei(width), GLsizei(height));
    }
    if (!changed) return;
    // Runs newest first; erase returns the next iterator, so dropping a dead target does not break
    // the walk. Dead ones stay counted until the size next changes.
    for (auto it = sizeListeners_.begin(); it != sizeListeners_.end();) {
        if (RenderTarget* target = it->Get()) {
            target->Resize(width, height);
            ++it;
        } else {
            it = sizeListeners_.erase(it);
        }
    }
}

void Engine::AddWindowSizeListener(const WeakRef<RenderTarget>& target) {
    sizeListeners_.push_front(target);
}

void Engine::PushViewport(const GLViewportRect& rect, bool force) {
    // Types outside 4 to 8 are left alone. PopViewport makes the same test, so a push skipped here
    // has its pop skipped too.
    if (!device_ || device_->GetRendererType() < 4 || device_->GetRendererType() > 8) return;
    device_->GetStateManager().PushViewport(rect, force);
}

void Engine::PopViewport(uint16_t count) {
    if (!device_ || device_->GetRendererType() < 4 || device_->GetRendererType() > 8) return;
    device_->GetStateManager().PopViewport(count);
}

bool Engine::IsGles3() const {
    return device_ && device_->IsGles3();
}

void Engine::SetUseGlsl300(bool use) {
    if (device_) device_->SetUseGlsl300(use);
}

void Engine::SetSeparateShaderObjects(bool use) {
    if (device_) device_->SetSeparateShaderObjects(use);
}

WorkerThread& Engine::GetWorkerThread() {
    if (!workerThread_) workerThread_ = MakeRef<WorkerThread>(this, this);
    return *workerThread_;
}

}  // namespace tolm
