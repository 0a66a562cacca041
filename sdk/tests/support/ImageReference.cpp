/*
 * Runs ffmpeg through testkit to make test pictures and reference pixels, and brings images to
 * straight RGBA bytes so that both sides of a comparison have the same layout. A failed step shows
 * up as false, an empty buffer or a ratio of 0.0, so a test has to check the reference for
 * emptiness before it compares bytes.
 */
#include "sdk/tests/support/ImageReference.h"

#include "testing/TestKit.h"

namespace zanfo_sdk_test {

bool WriteTestPicture(const std::string& path, int width, int height) {
    // testsrc2 makes even sides only: a larger picture is cut to odd ones.
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    // For 5 x 3 the source is 6 x 4 and the crop keeps the top left 5 x 3. The conversion to rgba
    // comes before the crop, because crop rounds odd sizes on formats with subsampled chroma.
    return testkit::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width + 1) + "x" +
                           std::to_string(height + 1) + " -vf format=rgba,crop=" + w + ":" + h +
                           ":0:0 -frames:v 1 -pix_fmt rgba " + testkit::ShellQuote(path));
}

std::vector<uint8_t> FfmpegRgba(const std::string& input, const std::string& filter) {
    return FfmpegRgbaOf("-i " + testkit::ShellQuote(input), filter);
}

std::vector<uint8_t> FfmpegRgbaOf(const std::string& inputArgs, const std::string& filter) {
    const testkit::CommandResult result = testkit::RunCommand(
        testkit::FfmpegCommand(inputArgs + " -vf " + testkit::ShellQuote(filter) +
                               " -frames:v 1 -f rawvideo -pix_fmt rgba -"));
    if (!result.ok()) return {};
    return std::vector<uint8_t>(result.output.begin(), result.output.end());
}

std::vector<uint8_t> StraightRgba(const platform::RgbaImageRef& image) {
    if (!image) return {};
    const platform::RgbaImageRef straight = image->ConvertedTo(platform::ImageAlphaInfo::kLast);
    return straight ? straight->pixels() : std::vector<uint8_t>();
}

double RgbPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Two empty buffers score 0.0 as well, so two failed ffmpeg runs cannot pass for a match.
    if (a.size() != b.size() || a.empty()) return 0.0;
    std::vector<uint8_t> ra;
    std::vector<uint8_t> rb;
    ra.reserve(a.size());
    rb.reserve(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        ra.push_back(a[i]);
        rb.push_back(b[i]);
    }
    return testkit::Psnr(ra.data(), rb.data(), ra.size());
}

}  // namespace zanfo_sdk_test
