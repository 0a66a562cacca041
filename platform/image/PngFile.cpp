/*
 * Writes and reads RGBA pixels through libpng's simplified API, where one zeroed and versioned
 * png_image describes the picture and carries libpng's state between calls.
 */
#include "platform/image/PngFile.h"

#include <png.h>

#include <cstring>
#include <limits>

namespace platform {

bool WritePngRgba(const std::string& path, size_t width, size_t height, const uint8_t* rgba,
                  size_t stride) {
    // Keeps width * 4 within 32 bits. The stride has a tighter limit of its own because libpng
    // takes it as a signed 32-bit number.
    constexpr size_t kMax = std::numeric_limits<png_uint_32>::max() / 4;
    if (!rgba || width == 0 || height == 0 || width > kMax || height > kMax || stride < width * 4 ||
        stride > size_t(std::numeric_limits<png_int_32>::max())) {
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // The 0 says that the data is already 8-bit. A positive stride means that the top row comes
    // first.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgba,
                                           static_cast<png_int_32>(stride), nullptr);
    png_image_free(&image);
    return ok != 0;
}

bool ReadPngRgba(const std::string& path, size_t* width, size_t* height,
                 std::vector<uint8_t>* rgba) {
    if (!width || !height || !rgba) return false;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set after the begin call, which fills in the file's own format; PNG_IMAGE_SIZE and the final
    // read both depend on this choice.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for packed rows. The outputs are assigned only after this succeeds.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    *rgba = std::move(pixels);
    return true;
}

}  // namespace platform
