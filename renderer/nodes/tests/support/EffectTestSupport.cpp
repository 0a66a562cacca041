/*
 * Sets up the pictures shared by an effect test suite and offers helpers to cut and filter picture
 * data. The suite's folder and reference pictures are static, made before its first test and used
 * by all of them. Inner and Channel return copies of parts of an RGBA buffer, while
 * ConvolutionFilter only builds text for ffmpeg.
 */
#include "renderer/nodes/tests/support/EffectTestSupport.h"

#include <cmath>

#include "renderer/engine/tests/support/EngineTestSupport.h"

namespace tolm::testing {

void EffectTest::SetUpTestSuite() {
    folder_ = std::make_unique<testkit::TempDir>();
    ASSERT_TRUE(MakeReferencePictures(folder_->path(), kWidth, kHeight, &pictures_));
}

void EffectTest::TearDownTestSuite() {
    folder_.reset();
}

std::unique_ptr<PictureNode> EffectTest::Leaf(const std::string& path) {
    auto leaf = std::make_unique<PictureNode>(100);
    // The engine is set first so that the leaf's pass has it before any draw.
    leaf->SetEngine(&engine());
    leaf->SetTexture(TextureFromFile(device(), path));
    return leaf;
}

std::vector<uint8_t> Inner(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                           uint32_t margin) {
    std::vector<uint8_t> out;
    // A wrong buffer size or a margin that leaves nothing gives an empty result. A 640 x 360
    // picture with margin 8 gives 624 x 344.
    if (rgba.size() != size_t(width) * height * 4 || 2 * margin >= width || 2 * margin >= height) {
        return out;
    }
    for (uint32_t y = margin; y < height - margin; ++y) {
        const uint8_t* row = rgba.data() + (size_t(y) * width + margin) * 4;
        out.insert(out.end(), row, row + size_t(width - 2 * margin) * 4);
    }
    return out;
}

std::vector<uint8_t> Channel(const std::vector<uint8_t>& rgba, size_t channel) {
    std::vector<uint8_t> bytes;
    bytes.reserve(rgba.size() / 4);
    for (size_t i = channel; i < rgba.size(); i += 4) bytes.push_back(rgba[i]);
    return bytes;
}

std::string ConvolutionFilter(const std::vector<float>& coefs, const char* mode, int scale) {
    // The last coefficient is the centre tap, so coefs needs at least one entry.
    const size_t n = coefs.size() - 1;
    std::vector<long> taps(2 * n + 1);
    long sum = 0;
    for (size_t i = 0; i <= 2 * n; ++i) {
        // Walks up to the centre and back: for n = 2 the indices are 0, 1, 2, 1, 0.
        const size_t k = i <= n ? i : 2 * n - i;
        taps[i] = std::lround(double(coefs[k]) * scale);
        sum += taps[i];
    }
    std::string matrix;
    for (long tap : taps) matrix += (matrix.empty() ? "" : " ") + std::to_string(tap);
    char rdiv[64];
    // Dividing by the sum of the rounded taps, not by scale, keeps the gain at 1 despite rounding;
    // the sum must not be zero.
    std::snprintf(rdiv, sizeof(rdiv), "%.12g", 1.0 / double(sum));
    std::string out = "convolution=";
    for (int plane = 0; plane < 3; ++plane) {
        const std::string p = std::to_string(plane);
        if (plane) out += ":";
        out += p + "m='" + matrix + "':" + p + "rdiv=" + rdiv + ":" + p + "mode=" + mode;
    }
    return out;
}

}  // namespace tolm::testing
