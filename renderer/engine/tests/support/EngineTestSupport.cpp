/*
 * Gives every test an engine of its own and supplies the pixel data the render tests compare. Each
 * fixture sets up its base first and tears down in reverse, so the sprite exists only while the
 * engine does. The image helpers work on tightly packed bytes in plain vectors, so a decoded file,
 * a flipped or cropped copy and a read-back can be compared directly. For I420 pictures,
 * FfmpegI420 makes the reference and I420Close measures each plane against it, leaving images
 * behind for a plane that falls short.
 */
#include "renderer/engine/tests/support/EngineTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/image/PngFile.h"
#include "renderer/engine/FrameBuffer.h"

#include "renderer/rhi/Image.h"
#include "renderer/rhi/Mat4.h"

namespace tolm::testing {

void EngineTest::SetUp() {
    engine_ = &Engine::GetInstance();
    engine_->Init(true);
    ASSERT_TRUE(engine_->GetDevice());
    ASSERT_TRUE(engine_->GetDevice()->GetContext());
}

// The engine instance is destroyed after each test, so the next SetUp starts from a new one and no
// engine state passes between tests.
void EngineTest::TearDown() {
    Engine::DestroyInstance();
    engine_ = nullptr;
}

void SpriteEngineTest::SetUp() {
    // The base must run first: engine() dereferences the pointer that EngineTest::SetUp fills in.
    EngineTest::SetUp();
    sprite_ = MakeRef<SpriteComponent>(&engine());
    sprite_->SetEngine(&engine());
    sprite_->Setup();
}

void SpriteEngineTest::TearDown() {
    // The sprite was given a pointer to the engine, so this reference goes before the base class
    // destroys the engine.
    sprite_ = nullptr;
    EngineTest::TearDown();
}

const float* IdentityMvp() {
    // Static, so the returned pointer stays valid after the call; a local matrix would leave it
    // dangling.
    static const Mat4 identity;
    return identity.m;
}

Ref<GLTexture2D> TextureFromFile(GLDevice& device, const std::string& path) {
    return LoadTextureFromFile(&device, path);
}

std::vector<uint8_t> DecodedPixels(const std::string& path, uint32_t* width, uint32_t* height) {
    Ref<Image> image = Image::Create(nullptr);
    // On failure the outputs are left untouched, so callers that start them at 0 see 0 x 0 with
    // the empty vector.
    if (!image->DecodeFile(path)) return {};
    if (width) *width = image->GetWidth();
    if (height) *height = image->GetHeight();
    const uint8_t* data = image->GetData();
    // The bytes are copied out because the local image reference ends with this function.
    return std::vector<uint8_t>(data, data + image->GetByteSize());
}

::testing::AssertionResult I420Close(const std::string& name, const uint8_t* actual,
                                     const std::vector<uint8_t>& reference, uint32_t width,
                                     uint32_t height, double minimumDb) {
    const I420Layout layout = I420Layout::For(width, height);
    // Checked before the plane offsets are used on the reference. The actual picture is a bare
    // pointer without a length, so the caller must supply layout.size bytes there.
    if (reference.size() != layout.size) {
        return ::testing::AssertionFailure()
               << name << ": reference of " << reference.size() << " bytes, want " << layout.size;
    }
    struct Plane {
        const char* label;
        size_t offset;
        uint32_t width, height;
    };
    // Chroma planes are measured across their whole stride, so every byte of a chroma row counts.
    const Plane planes[] = {{"Y", 0, width, height},
                            {"U", layout.uOffset, layout.chromaStride, layout.chromaRows},
                            {"V", layout.vOffset, layout.chromaStride, layout.chromaRows}};
    std::ostringstream report;
    bool ok = true;
    for (const Plane& plane : planes) {
        const size_t count = size_t(plane.width) * plane.height;
        const double db =
            testkit::Psnr(actual + plane.offset, reference.data() + plane.offset, count);
        report << " " << plane.label << " " << db << " dB";
        // A failing plane does not end the loop; the report gives the figures of all three planes
        // either way.
        if (db >= minimumDb) continue;
        ok = false;
        std::vector<uint8_t> grey(count * 4), diff(count * 4);
        for (size_t i = 0; i < count; ++i) {
            const int a = actual[plane.offset + i];
            // Differences are enlarged eight times to be visible: 3 becomes 24, and from 32
            // upwards the value is capped at 255.
            const int d = std::min(255, std::abs(a - int(reference[plane.offset + i])) * 8);
            std::fill_n(&grey[i * 4], 3, uint8_t(a));
            std::fill_n(&diff[i * 4], 3, uint8_t(d));
            // Alpha is set apart from the three grey bytes; left at the vector's 0 the pictures
            // would be fully transparent.
            grey[i * 4 + 3] = diff[i * 4 + 3] = 255;
        }
        const std::string base = FailureImageFolder() + "/" + name + "_" + plane.label;
        platform::WritePngRgba(base + "_actual.png", plane.width, plane.height, grey.data(),
                               plane.width * 4);
        platform::WritePngRgba(base + "_diff.png", plane.width, plane.height, diff.data(),
                               plane.width * 4);
        report << " (below " << minimumDb << "; wrote " << base << "_actual.png and _diff.png)";
    }
    if (ok) return ::testing::AssertionSuccess() << name << ":" << report.str();
    return ::testing::AssertionFailure() << name << ":" << report.str();
}

::testing::AssertionResult FfmpegI420(const std::string& folder, const std::vector<uint8_t>& pixels,
                                      const char* pixelFormat, uint32_t width, uint32_t height,
                                      std::vector<uint8_t>* i420) {
    const std::string in = folder + "/frame." + pixelFormat;
    const std::string out = folder + "/frame.yuv";
    if (!testkit::WriteFileBytes(in, pixels)) {
        return ::testing::AssertionFailure() << "cannot write " << in;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Raw video has no header, so format and size stand before -i, where they describe the input.
    // The scale filter sets matrix and range for the conversion to yuv420p.
    if (!testkit::Ffmpeg("-f rawvideo -pix_fmt " + std::string(pixelFormat) + " -s " + size +
                         " -i " + in +
                         " -vf scale=out_color_matrix=bt601:out_range=tv -f rawvideo"
                         " -pix_fmt yuv420p " +
                         out)) {
        return ::testing::AssertionFailure() << "ffmpeg could not convert " << in;
    }
    *i420 = testkit::ReadFileBytes(out);
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& rows, size_t rowBytes) {
    std::vector<uint8_t> flipped(rows.size());
    // A row size of 0 gives a count of 0 instead of a division by zero. Bytes after the last whole
    // row are not copied and stay 0 in the result.
    const size_t count = rowBytes ? rows.size() / rowBytes : 0;
    for (size_t y = 0; y < count; ++y) {
        std::memcpy(&flipped[y * rowBytes], &rows[(count - 1 - y) * rowBytes], rowBytes);
    }
    return flipped;
}

std::vector<uint8_t> Crop(const std::vector<uint8_t>& rgba, size_t width, size_t x, size_t y,
                          size_t cropWidth, size_t cropHeight) {
    std::vector<uint8_t> out(cropWidth * cropHeight * 4);
    for (size_t row = 0; row < cropHeight; ++row) {
        // Nothing is clamped, so the region must lie inside the picture. With width 1280 and a
        // corner at (320, 180), row 0 starts at byte (180 * 1280 + 320) * 4 = 922880, and a
        // 640-pixel crop copies 2560 bytes per row.
        std::memcpy(&out[row * cropWidth * 4], &rgba[((y + row) * width + x) * 4], cropWidth * 4);
    }
    return out;
}

}  // namespace tolm::testing
