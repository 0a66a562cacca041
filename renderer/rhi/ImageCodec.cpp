#include "renderer/rhi/ImageCodec.h"

#include <png.h>
#include <sys/stat.h>
// jpeglib.h needs the standard types declared first.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>

#include <jpeglib.h>

namespace tolm::detail {
namespace {

bool SizeAcceptable(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
}

// libjpeg reports fatal errors through this manager: the decoder jumps back to its set-up point.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void JpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void JpegQuiet(j_common_ptr) {}

// The decoding steps that may jump back; no object with a destructor lives in this frame.
bool DecodeJpegInto(jpeg_decompress_struct* info, JpegErrorManager* errors, const uint8_t* bytes,
                    size_t size, std::vector<uint8_t>* pixels) {
    if (setjmp(errors->jump)) return false;
    jpeg_mem_src(info, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) return false;
    if (!SizeAcceptable(info->image_width, info->image_height)) return false;
    info->out_color_space = JCS_EXT_RGBA;
    info->dct_method = JDCT_ISLOW;
    jpeg_start_decompress(info);
    if (info->output_components != 4) return false;
    const size_t stride = size_t(info->output_width) * 4;
    // Sized by the caller's vector after the header: the memory belongs to the caller's frame.
    pixels->resize(stride * info->output_height);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = pixels->data() + size_t(info->output_scanline) * stride;
        if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(info);
    return true;
}

}  // namespace

PlatformImageRef DecodePng(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return nullptr;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size)) return nullptr;
    if (!SizeAcceptable(image.width, image.height)) {
        png_image_free(&image);
        return nullptr;
    }
    const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    auto decoded = std::make_shared<PlatformImage>();
    try {
        decoded->pixels.resize(PNG_IMAGE_SIZE(image));
    } catch (const std::bad_alloc&) {
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, decoded->pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    decoded->width = image.width;
    decoded->height = image.height;
    decoded->bytesPerPixel = 4;
    decoded->alpha = hasAlpha ? ImageAlphaInfo::kLast : ImageAlphaInfo::kNoneSkipLast;
    return decoded;
}

PlatformImageRef DecodeJpeg(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) return nullptr;
    auto decoded = std::make_shared<PlatformImage>();
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JpegFail;
    errors.base.output_message = JpegQuiet;
    jpeg_create_decompress(&info);
    bool ok = false;
    try {
        ok = DecodeJpegInto(&info, &errors, bytes, size, &decoded->pixels);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok) {
        decoded->width = info.output_width;
        decoded->height = info.output_height;
        decoded->bytesPerPixel = 4;
        decoded->alpha = ImageAlphaInfo::kNoneSkipLast;
    }
    jpeg_destroy_decompress(&info);
    return ok ? decoded : nullptr;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    // Regular files only (a directory opens but has no size), and none larger than an encoded
    // picture of the largest accepted size could sensibly be.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        uint64_t(info.st_size) > kMaxImageFileBytes) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    try {
        bytes->resize(size_t(info.st_size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (bytes->empty()) return true;
    file.read(reinterpret_cast<char*>(bytes->data()), std::streamsize(bytes->size()));
    return file.gcount() == std::streamsize(bytes->size());
}

}  // namespace tolm::detail
