/*
 * Holds the pixels of one image and fills them in three ways. InitWithRawData and DecodeFile copy
 * into storage_ at once, while Load keeps the decoded platform image and the first GetData copies
 * it into platformData_. pixels_ points into one of these two buffers, or is null while a platform
 * image waits to be mapped, so readers must go through GetData. DecodeFile and Load multiply
 * straight alpha (kLast) into the colours; raw data is stored as given, with the caller's word on
 * its alpha.
 */
#include "renderer/rhi/Image.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "engine/base/FileReader.h"
#include "engine/base/FileSystem.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/PixelFormatInfo.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {
constexpr const char* kImageLogFile = "image";

// JPEG is tried only when the PNG decoder gives nothing; null means that neither took the bytes.
PlatformImageRef DecodeBytes(const std::vector<uint8_t>& bytes) {
    PlatformImageRef image = detail::DecodePng(bytes.data(), bytes.size());
    return image ? image : detail::DecodeJpeg(bytes.data(), bytes.size());
}

// Adding 1 to alpha lets a shift by 8 replace a division by 255: alpha 255 keeps a colour, alpha 0
// gives 0, and 200 at alpha 128 gives 200 * 129 >> 8 = 100.
void Premultiply(uint8_t* pixels, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i, pixels += 4) {
        const uint32_t a = pixels[3] + 1u;
        pixels[0] = uint8_t((pixels[0] * a) >> 8);
        pixels[1] = uint8_t((pixels[1] * a) >> 8);
        pixels[2] = uint8_t((pixels[2] * a) >> 8);
    }
}

}  // namespace

uint32_t ImageBytesPerPixel(uint8_t format) {
    switch (format) {
        case kTextureFormatRGBA8888:
            return 4;
        case kTextureFormatRGB888:
            return 3;
        case kTextureFormatL8:
            return 1;
        default:
            return 0;
    }
}

Ref<Image> Image::Create(EngineContext* owner) {
    return MakeRef<Image>(owner);
}

Image::~Image() {
    if (hasPixels_) {
        storage_.clear();
        pixels_ = nullptr;
        ReleasePlatformData();
    }
}

void Image::SetFileSystem(std::shared_ptr<avbase::util::FileSystem> fileSystem) {
    fileSystem_ = std::move(fileSystem);
}

void Image::SetFileReader(std::shared_ptr<avbase::util::FileReader> reader) {
    fileReader_ = std::move(reader);
}

bool Image::InitWithRawData(const void* pixels, uint64_t size, uint32_t width, uint32_t height,
                            bool premultiplied) {
    return InitWithRawData(pixels, size, width, height, premultiplied, kTextureFormatRGBA8888);
}

bool Image::InitWithRawData(const void* pixels, uint64_t size, uint32_t width, uint32_t height,
                            bool premultiplied, uint8_t format) {
    const PixelFormatInfo* info = GetPixelFormatInfo(format);
    // Textures made from the image read width x height pixels of the format: fewer bytes would
    // make the upload read past the storage.
    const uint64_t needed = info ? uint64_t(width) * height * info->bitsPerPixel / 8 : 0;
    // At 32 bits per pixel a 10x10 image needs 400 bytes: 399 are refused, while a larger size is
    // accepted and copied whole.
    if (!pixels || !info || size < needed) {
        RHI_LOG(kImageLogFile, kLogWarning,
                "raw image data refused: %llu bytes for %ux%u of format %d",
                static_cast<unsigned long long>(pixels ? size : 0), width, height, int(format));
        return false;
    }
    // Memory is taken before the fields change, so when resize throws, the earlier image stays in
    // place.
    try {
        storage_.resize(size);
        storage_.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        RHI_LOG(kImageLogFile, kLogWarning, "raw image data refused: no memory for %llu bytes",
                static_cast<unsigned long long>(size));
        return false;
    }
    width_ = width;
    height_ = height;
    depth_ = 1;
    byteSize_ = size;
    pixelFormat_ = format;
    premultiplied_ = premultiplied;
    pixels_ = storage_.data();
    std::memcpy(pixels_, pixels, size);
    hasPixels_ = true;
    return true;
}

bool Image::DecodeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!detail::ReadWholeFile(path, &bytes)) return false;
    PlatformImageRef image = DecodeBytes(bytes);
    if (!image) return false;
    // The decoders give four bytes per pixel (R, G, B, alpha or an opaque filler).
    const uint64_t size = uint64_t(image->width) * 4 * image->height;
    try {
        storage_.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    pixelFormat_ = kTextureFormatRGBA8888;
    width_ = image->width;
    height_ = image->height;
    byteSize_ = size;
    pixels_ = storage_.data();
    hasPixels_ = true;
    std::memcpy(pixels_, image->pixels.data(), size);
    // Runs after the copy, on this image's own bytes. Layouts other than kLast are marked
    // premultiplied with their bytes unchanged.
    if (image->alpha == ImageAlphaInfo::kLast) Premultiply(pixels_, uint64_t(width_) * height_);
    premultiplied_ = true;
    return true;
}

// A nonzero flag is only logged and loading goes on. The file reader supplies just the path.
bool Image::Load(int flag) {
    if (flag != 0) {
        RHI_LOG("image_posix", kLogWarning, "Assert failed: %s",
                "Image posix implement not support input param");
    }
    if (!fileReader_) return false;
    std::vector<uint8_t> bytes;
    if (!detail::ReadWholeFile(fileReader_->GetPath(), &bytes)) return false;
    return SetPlatformImage(DecodeBytes(bytes));
}

// The old platform data goes before the null check, so a failed decode also drops a previously
// loaded image; pixels held in storage_ stay.
bool Image::SetPlatformImage(PlatformImageRef image) {
    ReleasePlatformData();
    if (!image) return false;
    platformImage_ = std::move(image);
    width_ = platformImage_->width;
    height_ = platformImage_->height;
    byteSize_ = uint64_t(width_) * height_ * platformImage_->bytesPerPixel;
    // Set ahead of the work: kLast pixels are multiplied only when they are mapped.
    premultiplied_ = true;
    hasPixels_ = true;
    pixels_ = nullptr;  // mapped on the first GetData
    switch (platformImage_->alpha) {
        case ImageAlphaInfo::kNone:
            pixelFormat_ = kTextureFormatRGB888;
            break;
        case ImageAlphaInfo::kPremultipliedLast:
        case ImageAlphaInfo::kLast:
        case ImageAlphaInfo::kNoneSkipLast:
            pixelFormat_ = kTextureFormatRGBA8888;
            break;
        case ImageAlphaInfo::kOnly:
            pixelFormat_ = kTextureFormatL8;
            break;
        default:
            break;  // the alpha-first layouts keep the format as it was
    }
    return true;
}

void Image::ReleasePlatformData() {
    // Compared before the buffer is cleared, since pixels_ may point into storage_ instead if raw
    // data or DecodeFile came after a Load.
    if (platformDataMapped_ && pixels_ == platformData_.data()) pixels_ = nullptr;
    platformData_.clear();
    platformData_.shrink_to_fit();
    platformDataMapped_ = false;
    platformImage_.reset();
}

bool Image::MapPlatformPixels() {
    if (!platformImage_) return false;
    platformData_ = platformImage_->pixels;
    platformDataMapped_ = true;
    pixels_ = platformData_.data();
    // pixels_ must be set by now: PremultiplyAlpha calls back into this method while it is null,
    // and the two would recurse without end.
    if (platformImage_->alpha == ImageAlphaInfo::kLast) PremultiplyAlpha();
    return true;
}

const uint8_t* Image::GetData() {
    if (!hasPixels_) return nullptr;
    if (!pixels_) MapPlatformPixels();
    return pixels_;
}

// Meant for straight alpha only: a second pass over mapped pixels would scale the colours again,
// taking 200 at alpha 128 to 100 and then 50.
void Image::PremultiplyAlpha() {
    if (!hasPixels_) return;
    if (pixelFormat_ != kTextureFormatRGBA8888) {
        RHI_ASSERT_LOG(kImageLogFile, "The pixel format should be RGBA8888!");
        return;
    }
    // Unmapped platform pixels are premultiplied as they are mapped.
    if (!pixels_) {
        MapPlatformPixels();
        return;
    }
    Premultiply(pixels_, uint64_t(width_) * height_);
    premultiplied_ = true;
}

Ref<GLTexture2D> LoadTextureFromFile(GLDevice* device, const std::string& path) {
    if (!device) return nullptr;
    Ref<Image> image = Image::Create(device->GetOwner());
    if (!image->DecodeFile(path)) return nullptr;
    return device->AcquireImageTexture(image);
}

// F_OK tests existence alone: a directory also answers true, and a true answer does not mean that
// the file can be read.
bool FileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace tolm
