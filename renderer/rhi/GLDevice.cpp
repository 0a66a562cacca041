/*
 * Builds GL resources for one render thread and keeps the caches and capability values they share.
 * A set-up handed to DeferSetUp waits in the device and in a per-thread slot; the first need, met
 * through EnsureSetUp or CompleteDeferredSetUp, empties both and then runs it. Init must follow
 * the making of the context, because it fills the capability fields from whatever context is
 * current. A program request goes from CreateProgram through CompileShader, which may swap the
 * descriptor's shaders for cached ones, to GetProgram, which links on a cache miss. Pixel-buffer
 * textures are found again through an index of raw pointers, so lookups there depend on timely
 * unregistering.
 */
#include "renderer/rhi/GLDevice.h"

#include "platform/gl/GLESContext.h"
#include "renderer/rhi/CommandQueue.h"
#include "renderer/rhi/GLBuffer.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLContext.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/GLPixelBufferTexture.h"
#include "renderer/rhi/GLProgram.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/PixelFormatInfo.h"
#include "renderer/rhi/RhiLog.h"
#include "renderer/rhi/UniformSet.h"
#include "renderer/rhi/VertexData.h"

namespace tolm {

namespace gl {
// One slot per thread, holding a plain pointer: the destructor has to clear it, or a later GL call
// on this thread would reach a destroyed device. A second device deferring on the same thread
// takes the slot over.
thread_local const GLDevice* tDeferredDevice = nullptr;

// Gives code that has no device at hand a way to trigger the pending set-up. GL calls made by the
// set-up itself find the slot already null, so they do not start it again.
void CompleteDeferredSetUp() {
    if (const GLDevice* device = tDeferredDevice) device->EnsureSetUp();
}
}  // namespace gl

namespace {
constexpr const char* kGlDeviceLogFile = "gl_device";

// glGetString answers null on an error, and a null pointer must not reach a %s in the log, so it
// becomes an empty text.
const char* GLText(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(TOLM_GL(glGetString, name));
    return text ? text : "";
}

// Names a shader for the log: its file name when it has one, else a label by type, since a shader
// made from source text has no file to point to.
std::string DescribeShader(GLShader& shader) {
    if (!shader.GetFileName().empty()) return shader.GetFileName();
    return shader.GetType() == kShaderFragment ? "(fragment source)" : "(vertex source)";
}

}  // namespace

Ref<GLDevice> CreateDevice(Object* instance, const RendererDesc& desc) {
    // The accepted types are 5 and 6, so 4 and 7 are both logged and refused before any device is
    // made.
    if (desc.type < kRendererGles2 || desc.type > kRendererGles3) {
        RHI_LOG("rhi_instance", kLogError, "renderer type(%d) not supported now", int(desc.type));
        return nullptr;
    }
    Ref<GLDevice> device = MakeRef<GLDevice>(instance ? instance->GetOwner() : nullptr);
    device->desc_ = desc;
    return device;
}

GLDevice::GLDevice() : texturePool_(this) {
    programCache_.max_load_factor(1.0f);
    shaderCache_.max_load_factor(1.0f);
    stateManager_.SetDevice(this);
}

GLDevice::~GLDevice() {
    // A set-up never run made no GL object: nothing below needs a context then.
    if (gl::tDeferredDevice == this) gl::tDeferredDevice = nullptr;
    // With the function gone, EnsureSetUp does nothing, so the releases below cannot start a
    // set-up in the middle of destruction.
    setUp_ = nullptr;
    // GL objects go while the context (released last, with its member) is still current; programs
    // detach from the state manager before it goes.
    texturePool_.Clear();
    // The entries are weak, so this drops names and destroys no shared object. Members are then
    // destroyed in reverse order of declaration: the context near the end, and the pixel-buffer
    // index, declared first, after it, so a texture released on the way can still unregister.
    sharedObjects_.clear();
    scratchFramebuffer_ = nullptr;
    programCache_.clear();
    shaderCache_.clear();
    stateManager_.SetCurrentProgram(nullptr);
}

// An empty function cancels a pending set-up and clears the slot. Call it on the render thread, as
// the slot belongs to the calling thread.
void GLDevice::DeferSetUp(std::function<void()> setUp) {
    setUp_ = std::move(setUp);
    gl::tDeferredDevice = setUp_ ? this : nullptr;
}

// Const because the capability getters that lead here are const; setUp_ is mutable for that
// reason. The function is consumed before it runs, so it is not tried a second time whatever its
// outcome.
void GLDevice::RunSetUp() const {
    // Taken out first: the set-up itself asks for the context and capabilities.
    std::function<void()> setUp = std::move(setUp_);
    // A moved-from std::function is left in an unspecified state; the explicit reset is what makes
    // SetUpPending false and nested EnsureSetUp calls return at once.
    setUp_ = nullptr;
    // The comparison leaves the slot alone when another device has taken it since.
    if (gl::tDeferredDevice == this) gl::tDeferredDevice = nullptr;
    RHI_LOG(kGlDeviceLogFile, kLogInfo, "deferred GL set-up at the first GL need");
    if (setUp) setUp();
}

Ref<GLContext> GLDevice::CreateContext(const std::shared_ptr<platform::GLESContext>& shareWith) {
    Ref<GLContext> context = MakeRef<GLContext>(nullptr);
    // Stored before Init, so a context held earlier is released first. Destroying a GLContext
    // changes the thread's current context; after Init, that would undo the new one being current.
    context_ = context;
    context->Init(shareWith, true);
    return context;
}

Ref<GLContext> GLDevice::CreateContextWithMode(
    const std::shared_ptr<platform::GLESContext>& context, bool newContext) {
    Ref<GLContext> made = MakeRef<GLContext>(GetOwner());
    // Same order as in CreateContext: the previous context goes before the new one is made
    // current.
    context_ = made;
    made->Init(context, newContext);
    return made;
}

// Needs a current context. The order inside matters too: the renderer type gives the GLSL version,
// which ReadExtensions uses.
void GLDevice::Init() {
    RHI_LOG(kGlDeviceLogFile, kLogInfo,
            "GL INFO:GL_VERSION: %s;glsl version:%s, GL_VENDOR: %s; GL_RENDERER: %s; ",
            GLText(GL_VERSION), GLText(GL_SHADING_LANGUAGE_VERSION), GLText(GL_VENDOR),
            GLText(GL_RENDERER));
    // The qualifier picks the free function that asks the current context. Unqualified, the name
    // would mean the member getter, which only returns the stored value.
    rendererType_ = tolm::GetRendererType();
    glslVersion_ = rendererType_ == kRendererGles3 ? 300 : 200;
    headerGlslVersion_ = 100;
    // Starts at 0 because a failing glGetIntegerv leaves the variable untouched.
    GLint maxTextureSize = 0;
    TOLM_GL(glGetIntegerv, GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    maxTextureSize_ = maxTextureSize;
    // With the header version at 100 the text is empty, and GLSL ES reads a shader without a
    // #version line as 1.00. A value of 300 would give "#version 300 es" and a line break.
    versionHeader_ =
        headerGlslVersion_ >= 101 ? "#version " + std::to_string(headerGlslVersion_) + " es\n" : "";
    ReadExtensions();
}

void GLDevice::ReadExtensions() {
    // A null answer leaves extensions_ as it was, empty on the first run, so the searches below
    // find nothing.
    if (const auto* text = reinterpret_cast<const char*>(TOLM_GL(glGetString, GL_EXTENSIONS))) {
        extensions_ = text;
    }
    RHI_LOG(kGlDeviceLogFile, kLogInfo, "GL extension %s", extensions_.c_str());
    // Listed by preference, as the loop stops at the first match: with both the EXT and the ARM
    // extension present, shaders are given gl_LastFragData[0].
    static const struct {
        const char* extension;
        const char* variable;
    } kFetch[] = {{"GL_EXT_shader_framebuffer_fetch", "gl_LastFragData[0]"},
                  {"GL_NV_shader_framebuffer_fetch", "gl_LastFragData[0]"},
                  {"GL_ARM_shader_framebuffer_fetch", "gl_LastFragColorARM"}};
    for (const auto& fetch : kFetch) {
        if (HasExtension(fetch.extension)) {
            framebufferFetch_ = true;
            fetchVariable_ = fetch.variable;
            fetchExtension_ = fetch.extension;
            break;
        }
    }
    mapRange_ = true;
    // GLSL version 300 is enough by itself, as vertex arrays are core in ES 3; at 200 the
    // extensions decide. The names lack the GL_ prefix, which works because HasExtension searches
    // for a substring.
    vertexArrays_ = glslVersion_ >= 300 || HasExtension("ARB_vertex_array_object") ||
                    HasExtension("OES_vertex_array_object");
}

bool GLDevice::HasExtension(const std::string& name) const {
    EnsureSetUp();
    return extensions_.find(name) != std::string::npos;
}

Ref<CommandQueue> GLDevice::CreateCommandQueue() {
    return MakeRef<CommandQueue>(GetOwner(), this);
}

// Supported means that the format has an entry in the format info; the capabilities read by Init
// play no part.
bool GLDevice::IsTextureFormatSupported(uint8_t format) const {
    return GetPixelFormatInfo(format) != nullptr;
}

Ref<GLTexture2D> GLDevice::WrapTexture(uint32_t name, uint32_t width, uint32_t height,
                                       uint32_t depth) {
    return WrapTextureTarget(name, GL_TEXTURE_2D, width, height, depth);
}

Ref<GLTexture2D> GLDevice::WrapTextureTarget(uint32_t name, uint32_t target, uint32_t width,
                                             uint32_t height, uint32_t depth) {
    Ref<GLTexture2D> texture = MakeRef<GLTexture2D>(GetOwner(), this);
    texture->Wrap(name, target, width, height, depth);
    return texture;
}

Ref<GLTexture2D> GLDevice::AcquireTexture(const Ref<TextureDescriptor>& descriptor,
                                          const void* data) {
    if (!descriptor) return nullptr;
    return data ? texturePool_.AcquireWithData(descriptor, data) : texturePool_.Acquire(descriptor);
}

Ref<GLTexture2D> GLDevice::AcquireTargetTexture(const Ref<TextureDescriptor>& descriptor) {
    return texturePool_.AcquireDeferred(descriptor);
}

Ref<GLTexture2D> GLDevice::AcquireImageTexture(const Ref<Image>& image) {
    return texturePool_.AcquireForImage(image);
}

void GLDevice::ReleaseTexture(const Ref<Texture>& texture) {
    texturePool_.Release(texture);
}

Ref<GLTexture2D> GLDevice::CreateEmptyTexture() {
    return MakeRef<GLBareTexture2D>(nullptr);
}

// Only records the name; CompileShader does the compiling later, when a program is created.
Ref<GLShader> GLDevice::CreateShader(uint8_t type, const std::string& fileName) {
    Ref<GLShader> shader = MakeRef<GLShader>(GetOwner(), this, type);
    shader->SetName(fileName);
    return shader;
}

Ref<GLShader> GLDevice::CreateShaderFromSource(uint8_t type, const std::string& source) {
    Ref<GLShader> shader = MakeRef<GLShader>(GetOwner(), this, type);
    shader->SetSource(source);
    return shader;
}

Ref<PipelineDescriptor> GLDevice::CreatePipelineDescriptor(const std::string& vertexName,
                                                           const std::string& fragmentName) {
    Ref<PipelineDescriptor> descriptor = MakeRef<PipelineDescriptor>(GetOwner());
    descriptor->SetShaders(CreateShader(kShaderVertex, vertexName),
                           CreateShader(kShaderFragment, fragmentName));
    return descriptor;
}

Ref<PipelineDescriptor> GLDevice::CreatePipelineDescriptorFromSource(
    const std::string& vertexSource, const std::string& fragmentSource) {
    Ref<PipelineDescriptor> descriptor = MakeRef<PipelineDescriptor>(GetOwner());
    descriptor->SetShaders(CreateShaderFromSource(kShaderVertex, vertexSource),
                           CreateShaderFromSource(kShaderFragment, fragmentSource));
    return descriptor;
}

// Works on the caller's own reference: after the call it holds the cached shader, the same one now
// compiled, or null.
void GLDevice::CompileShader(Ref<GLShader>& shader) {
    if (!shader) return;
    const std::string key = shader->GetKey();
    // A shader without a key is neither looked up nor stored, so it is not shared through the
    // cache.
    if (!key.empty()) {
        auto cached = shaderCache_.find(key);
        if (cached != shaderCache_.end()) {
            shader = cached->second;
            return;
        }
    }
    if (shader->IsCompiled()) return;
    // A cached shader whose text was changed afterwards is about to compile that new text: its
    // entries under the old key must not hand it out for the old text any more.
    std::erase_if(shaderCache_, [&](const auto& entry) { return entry.second == shader; });
    if (shader->Compile()) {
        if (!key.empty()) shaderCache_[key] = shader;
        return;
    }
    RHI_LOG(kGlDeviceLogFile, kLogWarning, "shader compile failed! %s: %s",
            DescribeShader(*shader).c_str(), shader->GetCompileLog().c_str());
    // Cleared after the log line, which still needs the shader. Failures are not cached.
    shader = nullptr;
}

// Expects shaders that are already compiled, as CreateProgram arranges. A program that fails to
// link is not cached, so the next request with the same key tries again.
Ref<GLProgram> GLDevice::GetProgram(const Ref<PipelineDescriptor>& descriptor) {
    if (!descriptor || !descriptor->IsValid()) {
        RHI_LOG(kGlDeviceLogFile, kLogWarning, "pipeline desc invalid!");
        return nullptr;
    }
    const std::string key = descriptor->GetKey();
    auto cached = programCache_.find(key);
    if (cached != programCache_.end()) return cached->second;
    Ref<GLProgram> program = MakeRef<GLProgram>(GetOwner(), this);
    if (!program->Init(descriptor)) {
        RHI_LOG(kGlDeviceLogFile, kLogWarning, "Invalid Shader handle! %s",
                program->GetLinkLog().c_str());
        return nullptr;
    }
    programCache_[key] = program;
    return program;
}

Ref<GLProgram> GLDevice::CreateProgram(const Ref<PipelineDescriptor>& descriptor) {
    if (!descriptor) {
        RHI_LOG(kGlDeviceLogFile, kLogWarning, "pipeline desc invalid!");
        return nullptr;
    }
    // A shader that does not compile has been reported already; its program is not attempted.
    const bool hadShaders = descriptor->VertexShader() && descriptor->FragmentShader();
    // Replaces the shaders inside the descriptor, and must come before GetProgram reads the
    // descriptor's key. A failed shader stays null there, so a repeated call has hadShaders false
    // and leaves the verdict to GetProgram.
    CompileShader(descriptor->VertexShader());
    CompileShader(descriptor->FragmentShader());
    if (hadShaders && (!descriptor->VertexShader() || !descriptor->FragmentShader())) {
        return nullptr;
    }
    return GetProgram(descriptor);
}

Ref<GLRenderTarget> GLDevice::CreateRenderTarget(uint32_t width, uint32_t height, uint32_t depth,
                                                 uint8_t format) {
    // Widened to 64 bits before multiplying: 65536 by 65536 would wrap to 0 in 32 bits and be
    // refused as empty. The product is below 1 just when a side is 0.
    if (uint64_t(width) * height < 1) {
        RHI_ASSERT_LOG(kGlDeviceLogFile, "Target size must > 0");
        return nullptr;
    }
    Ref<GLRenderTarget> target = MakeRef<GLRenderTarget>(GetOwner(), this);
    target->SetWidth(width);
    target->SetHeight(height);
    Ref<TextureDescriptor> descriptor =
        MakeRef<TextureDescriptor>(GetOwner(), format, width, height, depth, 0u, 0u);
    // Without data the pool hands out a cleared texture, so the target does not start with the
    // pixels of an earlier use.
    target->SetTexture(AcquireTexture(descriptor, nullptr));
    return target;
}

Ref<GLRenderTarget> GLDevice::CreateRenderTargetWithSize(uint32_t width, uint32_t height,
                                                         uint8_t format) {
    return CreateRenderTarget(width, height, 0, format);
}

// A null texture is accepted: the target is still made, with no size set here.
Ref<GLRenderTarget> GLDevice::CreateRenderTargetForTexture(const Ref<Texture>& texture) {
    Ref<GLRenderTarget> target = MakeRef<GLRenderTarget>(nullptr, this);
    if (texture) {
        const TextureSize size = texture->GetSize();
        target->SetWidth(size.width);
        target->SetHeight(size.height);
    }
    target->SetTexture(texture);
    return target;
}

Ref<GLVertexBuffer> GLDevice::CreateVertexBuffer(const BufferDesc& desc, const void* data) {
    Ref<GLVertexBuffer> buffer = MakeRef<GLVertexBuffer>(GetOwner(), this);
    buffer->Create(data, desc.size, desc.usage);
    return buffer;
}

Ref<GLIndexBuffer> GLDevice::CreateIndexBuffer(const BufferDesc& desc, const void* data) {
    Ref<GLIndexBuffer> buffer = MakeRef<GLIndexBuffer>(GetOwner(), this);
    buffer->Create(data, desc.size, desc.usage);
    return buffer;
}

Ref<GLVertexData> GLDevice::CreateVertexData() {
    return MakeRef<GLVertexData>(GetOwner(), this);
}

Ref<UniformSet> GLDevice::CreateUniformSet() {
    return MakeRef<UniformSet>(GetOwner(), this);
}

// The set-up comes first, since creating the framebuffer needs the context. The result refers to
// the member itself, so copy the Ref to keep it beyond the device.
const Ref<GLFramebuffer>& GLDevice::GetFramebuffer() {
    EnsureSetUp();
    if (!scratchFramebuffer_) {
        scratchFramebuffer_ = MakeRef<GLFramebuffer>(GetOwner());
        scratchFramebuffer_->Create();
    }
    return scratchFramebuffer_;
}

// Storing does not keep the object alive; its user must hold a reference. A name already present
// is overwritten.
void GLDevice::SetSharedObject(const std::string& name, const std::shared_ptr<void>& object) {
    sharedObjects_[name] = object;
}

std::shared_ptr<void> GLDevice::GetSharedObject(const std::string& name) {
    auto entry = sharedObjects_.find(name);
    if (entry == sharedObjects_.end()) return nullptr;
    // Locking gives a strong reference in one step, so the object cannot expire between the check
    // and the return.
    std::shared_ptr<void> object = entry->second.lock();
    if (!object) sharedObjects_.erase(entry);
    return object;
}

Ref<GLPixelBufferTexture> GLDevice::GetPixelBufferTexture(
    const std::shared_ptr<platform::PixelBuffer>& buffer, uint32_t plane) {
    if (GLTexture2D* known = FindPixelBufferTexture(buffer.get(), plane)) {
        // The cast is unchecked: what the index holds for a pair asked for here must be a
        // GLPixelBufferTexture. The index owns nothing, so a Ref is made for the caller.
        Ref<GLPixelBufferTexture> texture(static_cast<GLPixelBufferTexture*>(known));
        texture->Refresh();
        return texture;
    }
    Ref<GLPixelBufferTexture> texture =
        MakeRef<GLPixelBufferTexture>(GetOwner(), this, buffer, plane);
    // On failure the local Ref is the one given up here, and the caller sees only null.
    if (!texture->IsValid()) return nullptr;
    return texture;
}

Ref<GLTextureEGL> GLDevice::CreateTextureFromPixelBuffer(
    const std::shared_ptr<platform::PixelBuffer>& buffer, uint32_t plane) {
    Ref<GLTextureEGL> texture = MakeRef<GLTextureEGL>(nullptr, this, plane);
    // Init does the work that can fail; on false the new texture is let go with the local Ref.
    if (!texture->Init(buffer)) return nullptr;
    return texture;
}

Ref<GLPixelBufferTexture2> GLDevice::CreatePixelBufferTexture2(
    const std::shared_ptr<platform::PixelBuffer>& buffer, uint32_t plane) {
    Ref<GLPixelBufferTexture2> texture = MakeRef<GLPixelBufferTexture2>(nullptr, this, plane);
    if (!texture->Init(buffer)) return nullptr;
    return texture;
}

// The key is the buffer's address and plane. An address can be reused once a buffer is freed, so
// the entry must be removed before then.
void GLDevice::RegisterPixelBufferTexture(const platform::PixelBuffer* buffer, uint32_t plane,
                                          GLTexture2D* texture) {
    pixelBufferTextures_.emplace(std::make_pair(buffer, plane), texture);
}

// Erases by pair without comparing textures, so only the texture that holds the entry should call
// it. An unknown pair is ignored.
void GLDevice::UnregisterPixelBufferTexture(const platform::PixelBuffer* buffer, uint32_t plane) {
    pixelBufferTextures_.erase(std::make_pair(buffer, plane));
}

// Answers a borrowed pointer, valid only while that texture lives; a miss gives null and adds
// nothing to the index.
GLTexture2D* GLDevice::FindPixelBufferTexture(const platform::PixelBuffer* buffer,
                                              uint32_t plane) const {
    auto entry = pixelBufferTextures_.find(std::make_pair(buffer, plane));
    return entry == pixelBufferTextures_.end() ? nullptr : entry->second;
}

}  // namespace tolm
