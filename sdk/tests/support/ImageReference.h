#pragma once
// Still images for the image tests: ffmpeg test pictures as PNG files and images, ffmpeg's
// filtered RGBA of a file as the reference, and comparisons of straight RGBA bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/RgbaImage.h"

namespace zanfo_sdk_test {

// Writes one `testsrc2` picture of `width` x `height` as an RGBA PNG at `path`; false when ffmpeg
// fails.
bool WriteTestPicture(const std::string& path, int width, int height);
// ffmpeg's RGBA bytes of the file `input` after the filter graph `filter` ("null" for none);
// empty when ffmpeg fails. FfmpegRgbaOf takes the input's options with "-i <path>"
// as shell text.
std::vector<uint8_t> FfmpegRgba(const std::string& input, const std::string& filter);
std::vector<uint8_t> FfmpegRgbaOf(const std::string& inputArgs, const std::string& filter);
// The image's stored pixels as straight R, G, B, A bytes; empty for no image.
std::vector<uint8_t> StraightRgba(const platform::RgbaImageRef& image);
// Peak signal-to-noise ratio over the colour bytes of two RGBA buffers of equal size (alpha left
// out); 0 when the sizes differ.
double RgbPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace zanfo_sdk_test
