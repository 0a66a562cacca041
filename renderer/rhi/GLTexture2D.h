#pragma once
// GLTexture2D: a GL texture with storage made from a TextureDescriptor and optional pixels, or
// wrapping a GL texture made elsewhere. It uploads with the row rules of OpenGL ES 2 and 3, binds
// to units through the device's state manager, updates regions and reads pixels back (at once, or
// one call late through two pixel-pack buffers).
//
// Uploads honour the descriptor's row stride exactly: where GL's row length and alignment cannot
// express the stride, rows are uploaded one by one. A stride below the tight row is refused.
//
// A texture made by CreateDeferred has its descriptor at once and its GL name and storage at first
// use (GetName, Bind, an update or a read-back), made then as Create makes them; size and
// descriptor queries do no GL work, so a target that is never drawn into costs no storage.
//
// Ownership: made by the device and the texture pool; owns its GL name unless it wraps one
// (Wrap: the name survives the texture). The device must outlive it. Render thread only, with the
// device's context current.

#include <cstddef>
#include <cstdint>

#include "renderer/rhi/Texture.h"

namespace tolm {

class GLDevice;
class Image;

struct TextureRegion {
    uint32_t x = 0, y = 0, z = 0;
    uint32_t width = 0, height = 0, depth = 0;
};

// A rectangle of a texture for updates and read-back (x, y, z, width, height).
struct TextureRect {
    uint32_t x = 0, y = 0, z = 0;
    uint32_t width = 0, height = 0;
};

// Filters: 0 nearest, other linear. Wraps: 1 clamp to edge, 2 clamp to border, other repeat.
struct SamplerParams {
    uint8_t minFilter = 1;
    uint8_t magFilter = 1;
    uint8_t wrapS = 1;
    uint8_t wrapT = 1;
};

enum class ReadPixelsResult {
    kFailed,    // nothing was read (the log says why)
    kReady,     // the output holds the pixels
    kNotReady,  // asynchronous read started; its pixels come with a later call
};

class GLTexture2D : public Texture {
    TOLM_DECLARE_TYPE()

  public:
    explicit GLTexture2D(GLDevice* device);
    ~GLTexture2D() override;

    // Allocates storage for `descriptor` (kept by reference) and uploads `data` (may be null).
    // False for a format the table lacks or that GL refuses (with a log line), or a row stride
    // below the tight row; the texture is then not valid (it holds no GL name).
    bool Create(const Ref<TextureDescriptor>& descriptor, const void* data);
    // Create without pixels, its GL work put off until first use (see above); the same checks
    // and answers. Storage that GL then refuses leaves the texture without a name (logged).
    bool CreateDeferred(const Ref<TextureDescriptor>& descriptor);
    // False while a deferred texture awaits its first use.
    bool HasStorage() const { return !deferred_; }
    // Create with a new descriptor of the image's format, size and depth and its pixels. False
    // for a null image or one without pixels.
    bool InitFromImage(const Ref<Image>& image);
    // Wraps a GL name made elsewhere: descriptor RGBA8888 of the size, never deleted here.
    bool Wrap(uint32_t name, uint32_t target, uint32_t width, uint32_t height, uint32_t depth);
    // Replaces the GL name (deleting the old one unless wrapped).
    void SetName(uint32_t name);
    // Uploads `data` into a region. `rowStride` is the bytes between source rows (0 = tight).
    void ReplaceRegion(const TextureRect& region, const void* data, uint32_t rowStride = 0);
    // Deletes the GL texture unless wrapped; the name becomes all ones.
    void DeleteTexture();
    // Sets the four sampling parameters; with `bind` binds to unit 0 first, else they apply to the
    // texture bound on the active unit.
    void ApplySampler(const SamplerParams& params, bool bind);
    void SetRegion(const TextureRegion& region) { region_ = region; }
    const TextureRegion& GetRegion() const { return region_; }

    // Reads `region` as format 2 (BGRA) or 3 (RGBA) into `output` of `outputSize` bytes, which
    // must hold width x height x 4 bytes. Synchronous reads answer kReady or kFailed. Asynchronous
    // reads start a read into one pack buffer and copy the previous read out of the other: the
    // first one (and one after the region changed size) answers kNotReady and leaves the output
    // untouched.
    ReadPixelsResult ReadPixels(void* output, size_t outputSize, bool synchronous, uint8_t format,
                                const TextureRect& region);

    bool IsValid() const override;
    uint32_t GetName() const override;
    uint32_t GetTarget() const override { return target_; }
    void Bind(uint32_t unit) override;
    bool IsExternal() const { return external_; }
    GLDevice* GetDevice() const { return device_; }

  protected:
    // The GL name of a texture that has none yet.
    static constexpr uint32_t kNoName = 0xFFFFFFFFu;

    void SetPixelStore(uint32_t parameter, uint32_t value);
    void ActivateUnit(uint32_t unit);
    // A deferred texture's storage, made with the active unit and unit 0's binding kept.
    void MakeDeferredStorage();

    uint32_t packBuffers_[2] = {0, 0};
    GLDevice* device_;
    uint32_t name_ = kNoName;
    uint32_t target_ = 0x0DE1;  // GL_TEXTURE_2D
    TextureRegion region_;
    bool external_ = false;
    bool deferred_ = false;
    uint8_t packIndex_ = 1;
    size_t packCapacity_ = 0;        // bytes allocated in each pack buffer
    size_t packFilled_[2] = {0, 0};  // bytes of the read each pack buffer holds (0: none)
};

// The texture of GLDevice::CreateEmptyTexture: no device, no owner, a fresh GL name with the
// default sampling; valid with a name alone. It binds and uploads directly through GL; it cannot
// be read back (no device framebuffer).
class GLBareTexture2D : public GLTexture2D {
  public:
    GLBareTexture2D();
    bool IsValid() const override;
};

}  // namespace tolm
