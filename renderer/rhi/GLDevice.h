#pragma once
// GLDevice: the render device, backed by OpenGL ES 2 or 3. It makes every resource (context,
// command queues, buffers, vertex data, shaders, pipeline descriptors, programs, textures, render
// targets, uniform sets) and owns what they share: the context object, the state manager, the
// texture pool, the caches of compiled shaders and linked programs, a scratch framebuffer, the
// index of pixel-buffer textures and the capabilities found by Init.
//
// Calling order: CreateDevice; CreateContext (or CreateContextWithMode); Init; CreateCommandQueue;
// then GetStateManager().UseDefaultFramebuffer(). Failures return null or false with one line in
// the renderer log; nothing throws. With DeferSetUp the context and Init wait for the thread's
// first GL need: a GL call through TOLM_GL, a capability query, the context, the state manager or
// the scratch framebuffer; making resources that need no GL (targets' deferred textures, command
// queues) does not count.
//
// Thread contract: one device per render thread; every call happens on that thread with the
// device's context current. Objects the device hands out must be released before the device.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "renderer/rhi/GLStateManager.h"
#include "renderer/rhi/GLTexturePool.h"
#include "renderer/rhi/Object.h"
#include "renderer/rhi/RendererDesc.h"

namespace platform {
class GLESContext;
class PixelBuffer;
}  // namespace platform

namespace tolm {

class CommandQueue;
class GLContext;
class GLFramebuffer;
class GLIndexBuffer;
class GLProgram;
class GLRenderTarget;
class GLPixelBufferTexture;
class GLPixelBufferTexture2;
class GLShader;
class GLTextureEGL;
class Image;
class GLVertexBuffer;
class GLVertexData;
class PipelineDescriptor;
class UniformSet;

// Usage codes of buffers: 0 static, 1 dynamic, 2 stream (others: static).
struct BufferDesc {
    uint32_t usage = 0;
    uint32_t size = 0;  // bytes
};

class GLDevice : public Object {
  public:
    GLDevice();
    ~GLDevice() override;

    // Keeps `setUp` (making the context, Init and the rest of the calling order) to run on this
    // thread at the first GL need, once; the device is then as if set up in order.
    void DeferSetUp(std::function<void()> setUp);
    bool SetUpPending() const { return static_cast<bool>(setUp_); }
    void EnsureSetUp() const {
        if (setUp_) RunSetUp();
    }

    // Context. CreateContext makes a new context sharing with `shareWith` (or the thread's
    // current one), owned by no engine; CreateContextWithMode lets the caller adopt a context
    // (newContext false) and gives the context object the device's owner.
    const Ref<GLContext>& GetContext() const {
        EnsureSetUp();
        return context_;
    }
    Ref<GLContext> CreateContext(const std::shared_ptr<platform::GLESContext>& shareWith);
    Ref<GLContext> CreateContextWithMode(const std::shared_ptr<platform::GLESContext>& context,
                                         bool newContext);
    // Reads GL's version texts (logged at info level), the renderer type of the current context,
    // the limits and the extensions.
    void Init();

    Ref<CommandQueue> CreateCommandQueue();

    // Textures.
    bool IsTextureFormatSupported(uint8_t format) const;
    Ref<GLTexture2D> WrapTexture(uint32_t name, uint32_t width, uint32_t height, uint32_t depth);
    Ref<GLTexture2D> WrapTextureTarget(uint32_t name, uint32_t target, uint32_t width,
                                       uint32_t height, uint32_t depth);
    // A pool texture: filled with `data`, or cleared without it; null for a null descriptor.
    Ref<GLTexture2D> AcquireTexture(const Ref<TextureDescriptor>& descriptor, const void* data);
    // A pool texture for a render target, its storage made at first use; contents undefined
    // until drawn (GLTexturePool::AcquireDeferred).
    Ref<GLTexture2D> AcquireTargetTexture(const Ref<TextureDescriptor>& descriptor);
    void ReleaseTexture(const Ref<Texture>& texture);
    // A pool texture filled with the image's pixels; null for an image without pixels.
    Ref<GLTexture2D> AcquireImageTexture(const Ref<Image>& image);
    Ref<GLTexture2D> CreateEmptyTexture();

    // Shaders and programs.
    Ref<PipelineDescriptor> CreatePipelineDescriptor(const std::string& vertexName,
                                                     const std::string& fragmentName);
    Ref<PipelineDescriptor> CreatePipelineDescriptorFromSource(const std::string& vertexSource,
                                                               const std::string& fragmentSource);
    Ref<GLShader> CreateShader(uint8_t type, const std::string& fileName);
    Ref<GLShader> CreateShaderFromSource(uint8_t type, const std::string& source);
    // Compiles both shaders through the shader cache, then the cached or newly linked program.
    // Null when a shader does not compile (one line with GL's compile log) or the program does not
    // link (one line with GL's link log).
    Ref<GLProgram> CreateProgram(const Ref<PipelineDescriptor>& descriptor);
    // Replaces `shader` by the cached shader of its key, or compiles it and caches it; clears it
    // (with one log line) when it does not compile. A cached shader whose text changed leaves the
    // cache entries of its old text when it compiles the new one.
    void CompileShader(Ref<GLShader>& shader);
    Ref<GLProgram> GetProgram(const Ref<PipelineDescriptor>& descriptor);

    // Render targets. Null for an empty size ("Target size must > 0").
    Ref<GLRenderTarget> CreateRenderTarget(uint32_t width, uint32_t height, uint32_t depth,
                                           uint8_t format);
    Ref<GLRenderTarget> CreateRenderTargetWithSize(uint32_t width, uint32_t height, uint8_t format);
    Ref<GLRenderTarget> CreateRenderTargetForTexture(const Ref<Texture>& texture);

    // Geometry.
    Ref<GLVertexBuffer> CreateVertexBuffer(const BufferDesc& desc, const void* data);
    Ref<GLIndexBuffer> CreateIndexBuffer(const BufferDesc& desc, const void* data);
    Ref<GLVertexData> CreateVertexData();
    Ref<UniformSet> CreateUniformSet();

    // Capabilities.
    uint8_t GetRendererType() const {
        EnsureSetUp();
        return rendererType_;
    }
    uint16_t GetGlslVersion() const {
        EnsureSetUp();
        return glslVersion_;
    }
    uint16_t GetHeaderGlslVersion() const {
        EnsureSetUp();
        return headerGlslVersion_;
    }
    const std::string& GetVersionHeader() const {
        EnsureSetUp();
        return versionHeader_;
    }
    const std::string& GetExtensions() const {
        EnsureSetUp();
        return extensions_;
    }
    // True when `name` occurs anywhere in the extensions text (an empty name always does).
    bool HasExtension(const std::string& name) const;
    bool HasVertexArrays() const {
        EnsureSetUp();
        return vertexArrays_;
    }
    bool UseMapBufferRange() const {
        EnsureSetUp();
        return mapRange_;
    }
    bool IsFramebufferFetchSupported() const {
        EnsureSetUp();
        return framebufferFetch_;
    }
    const std::string& GetFetchVariable() const {
        EnsureSetUp();
        return fetchVariable_;
    }
    const std::string& GetFetchExtension() const {
        EnsureSetUp();
        return fetchExtension_;
    }
    int32_t GetMaxTextureSize() const {
        EnsureSetUp();
        return maxTextureSize_;
    }
    const std::string& GetSamplerPrefix() const { return desc_.samplerPrefix; }
    const RendererDesc& GetDesc() const { return desc_; }

    // Shader-source flags (set by the engine).
    bool IsGles3() const {
        EnsureSetUp();
        return rendererType_ >= 6 && rendererType_ <= 8;
    }
    void SetUseGlsl300(bool use) { useGlsl300_ = use; }
    bool UseGlsl300() const { return useGlsl300_ && IsGles3(); }
    void SetSeparateShaderObjects(bool use) { separateShaderObjects_ = use; }
    bool GetSeparateShaderObjects() const { return separateShaderObjects_; }

    GLStateManager& GetStateManager() {
        EnsureSetUp();
        return stateManager_;
    }
    GLTexturePool& GetTexturePool() { return texturePool_; }
    // The scratch framebuffer shared by render targets and read-back, made on first use.
    const Ref<GLFramebuffer>& GetFramebuffer();

    // Named objects shared between users of the device, held weakly: a lookup of an expired entry
    // erases it and answers empty.
    void SetSharedObject(const std::string& name, const std::shared_ptr<void>& object);
    std::shared_ptr<void> GetSharedObject(const std::string& name);
    template <class T>
    std::shared_ptr<T> GetSharedObjectAs(const std::string& name) {
        return std::static_pointer_cast<T>(GetSharedObject(name));
    }

    // Textures over one plane of a pixel buffer (see GLPixelBufferTexture.h). GetPixelBufferTexture
    // answers the live texture of the pair when there is one (bringing changed pixels up), else a
    // new one. All three answer null when the plane cannot be drawn (a pixel format or plane the
    // kind does not take, or a failed attach), with a log line.
    Ref<GLPixelBufferTexture> GetPixelBufferTexture(
        const std::shared_ptr<platform::PixelBuffer>& buffer, uint32_t plane);
    Ref<GLTextureEGL> CreateTextureFromPixelBuffer(
        const std::shared_ptr<platform::PixelBuffer>& buffer, uint32_t plane);
    Ref<GLPixelBufferTexture2> CreatePixelBufferTexture2(
        const std::shared_ptr<platform::PixelBuffer>& buffer, uint32_t plane);

    // The index of textures made over pixel-buffer planes (filled by those textures; entries hold
    // no reference). Registering an existing pair keeps the existing entry.
    void RegisterPixelBufferTexture(const platform::PixelBuffer* buffer, uint32_t plane,
                                    GLTexture2D* texture);
    void UnregisterPixelBufferTexture(const platform::PixelBuffer* buffer, uint32_t plane);
    GLTexture2D* FindPixelBufferTexture(const platform::PixelBuffer* buffer, uint32_t plane) const;

  private:
    friend Ref<GLDevice> CreateDevice(Object* instance, const RendererDesc& desc);
    void ReadExtensions();
    void RunSetUp() const;

    std::map<std::pair<const platform::PixelBuffer*, uint32_t>, GLTexture2D*> pixelBufferTextures_;
    Ref<GLContext> context_;
    std::string extensions_;
    uint16_t glslVersion_ = 0;
    uint16_t headerGlslVersion_ = 0;
    std::string versionHeader_;
    bool framebufferFetch_ = false;
    bool mapRange_ = false;
    bool vertexArrays_ = false;
    std::string fetchVariable_;
    std::string fetchExtension_;
    uint8_t rendererType_ = 6;
    std::unordered_map<std::string, Ref<GLProgram>> programCache_;
    std::unordered_map<std::string, Ref<GLShader>> shaderCache_;
    GLStateManager stateManager_;
    Ref<GLFramebuffer> scratchFramebuffer_;
    int32_t maxTextureSize_ = 0;
    RendererDesc desc_;
    std::map<std::string, std::weak_ptr<void>> sharedObjects_;
    GLTexturePool texturePool_;
    bool useGlsl300_ = false;
    bool separateShaderObjects_ = false;
    // The deferred set-up, empty once run (or when none was deferred).
    mutable std::function<void()> setUp_;
};

// Makes the device for `desc` with the owner of `instance` (a plain render object, may be null).
// Null, with a log line naming the type, for renderer types other than 5 and 6.
Ref<GLDevice> CreateDevice(Object* instance, const RendererDesc& desc);

}  // namespace tolm
