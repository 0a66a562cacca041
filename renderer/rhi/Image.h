#pragma once
// Image: the render foundation's decoded picture, a block of pixels with its size and texture
// format code (3 RGBA, 5 RGB, 9 one 8-bit channel). It is filled from memory (InitWithRawData),
// by decoding a PNG or JPEG file into its own storage (DecodeFile: RGBA, premultiplied), or by
// keeping a platform image (Load, SetPlatformImage) whose pixels are copied out, and premultiplied
// when their alpha is straight, on the first GetData. The device turns images into textures
// (GLDevice::AcquireImageTexture, LoadTextureFromFile).
//
// Ownership: a render object (Ref); Create gives the first reference. Thread contract: filled on
// one thread (the render thread or the render worker), then only read; nothing is locked.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/rhi/ImageCodec.h"
#include "renderer/rhi/Object.h"

namespace avbase::util {
class FileReader;
class FileSystem;
}  // namespace avbase::util

namespace tolm {

class GLDevice;
class GLTexture2D;

class Image : public Object {
  public:
    Image() = default;
    ~Image() override;

    static Ref<Image> Create(EngineContext* owner);

    void SetFileSystem(std::shared_ptr<avbase::util::FileSystem> fileSystem);
    const std::shared_ptr<avbase::util::FileSystem>& GetFileSystem() const { return fileSystem_; }
    // The source of Load.
    void SetFileReader(std::shared_ptr<avbase::util::FileReader> reader);

    // Copies `size` bytes of pixels of the given format (3 when not given). False, with a log
    // line and the image unchanged, for null pixels, an unknown format or fewer bytes than
    // width x height x bytes per pixel.
    virtual bool InitWithRawData(const void* pixels, uint64_t size, uint32_t width, uint32_t height,
                                 bool premultiplied);
    virtual bool InitWithRawData(const void* pixels, uint64_t size, uint32_t width, uint32_t height,
                                 bool premultiplied, uint8_t format);
    // Loads the file reader's path as a platform image. `flag` must be 0 (otherwise an assertion
    // is logged and loading goes on).
    virtual bool Load(int flag);
    virtual void ReleasePlatformData();
    virtual bool MapPlatformPixels();

    // Decodes a PNG, else a JPEG, from `path` into RGBA with premultiplied alpha. False, with the
    // image unchanged, when the file is missing or neither decodes.
    bool DecodeFile(const std::string& path);
    // Keeps `image` (earlier platform data is released first); false for null.
    bool SetPlatformImage(PlatformImageRef image);

    // The pixels, mapping platform pixels on first use; null without pixels.
    const uint8_t* GetData();
    bool IsPremultiplied() const { return premultiplied_; }
    // Colour channels times alpha, in place: c = (c * (a + 1)) >> 8. RGBA (format 3) only: other
    // formats log an assertion and stay as they are.
    void PremultiplyAlpha();

    uint32_t GetWidth() const { return width_; }
    uint32_t GetHeight() const { return height_; }
    uint32_t GetDepth() const { return depth_; }
    uint64_t GetByteSize() const { return byteSize_; }
    uint8_t GetPixelFormat() const { return pixelFormat_; }
    bool HasPixels() const { return hasPixels_; }
    size_t StorageSize() const { return storage_.size(); }

  private:
    std::shared_ptr<avbase::util::FileReader> fileReader_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t depth_ = 0;
    std::vector<uint8_t> storage_;
    uint8_t* pixels_ = nullptr;
    uint64_t byteSize_ = 0;
    uint8_t pixelFormat_ = 0;
    bool premultiplied_ = false;
    bool hasPixels_ = false;
    std::shared_ptr<avbase::util::FileSystem> fileSystem_;
    PlatformImageRef platformImage_;
    std::vector<uint8_t> platformData_;
    bool platformDataMapped_ = false;
};

// Bytes per pixel of an image format code: 4 for 3, 3 for 5, 1 for 9; 0 for others.
uint32_t ImageBytesPerPixel(uint8_t format);

// A pool texture holding the decoded file, or null when it does not decode.
Ref<GLTexture2D> LoadTextureFromFile(GLDevice* device, const std::string& path);

// Whether the path exists (files and directories alike).
bool FileExists(const std::string& path);

}  // namespace tolm
