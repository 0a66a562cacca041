/*
 * Checks uploads, read-back and binding behaviour of textures against a real GL context. Uploads
 * start from patterned rows with marked padding, go through texture creation or a region update,
 * and are read back as RGBA for a pixel-by-pixel comparison. Recorded GL calls show which upload
 * path was taken, and captured log lines show why a request was refused. The upload table runs on
 * both API 3 and API 2, because strided rows are handled differently there.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLFramebuffer.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/PixelFormatInfo.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::DeviceTest;
using testing::GLCallRecorder;
using testing::LogCapture;

// Source rows of `width` pixels of `bytesPerPixel` bytes, `stride` bytes apart; spare bytes are
// 0xEE so that an upload that reads them shows.
std::vector<uint8_t> SourceRows(uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                                uint32_t stride) {
    std::vector<uint8_t> rows(size_t(stride) * height, 0xEE);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t b = 0; b < width * bytesPerPixel; ++b) {
            // The sum wraps at 256. Row 1, byte 2 is 31 + 14 + 3 = 48. Neighbouring bytes differ
            // by 7 and neighbouring rows by 31, so a shift by a byte or a row shows up.
            rows[size_t(y) * stride + b] = uint8_t(y * 31 + b * 7 + 3);
        }
    }
    return rows;
}

// A stride of 0 means tightly packed rows. The result is null when Create fails, so callers can
// assert on the reference itself.
Ref<GLTexture2D> MakeTexture(GLDevice& device, uint8_t format, uint32_t width, uint32_t height,
                             uint32_t stride, const void* data) {
    Ref<GLTexture2D> texture(new GLTexture2D(&device));
    Ref<TextureDescriptor> descriptor(new TextureDescriptor(format, width, height, 1, stride, 0));
    if (!texture->Create(descriptor, data)) return nullptr;
    return texture;
}

std::vector<uint8_t> ReadRgba(GLTexture2D& texture, uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns one.
    EXPECT_EQ(texture.ReadPixels(pixels.data(), pixels.size(), true, kTextureFormatRGBA8888,
                                 TextureRect{0, 0, 0, width, height}),
              ReadPixelsResult::kReady);
    return pixels;
}

// Every source row comes back from GL equal, pixel for pixel (read back as RGBA; RGB sources
// compare their three channels, BGRA sources compare swapped).
void ExpectRowsEqual(const std::vector<uint8_t>& source, uint32_t stride, uint8_t format,
                     const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* back = &rgba[(size_t(y) * width + x) * 4];
            // RGB sources carry no alpha, and GL reads it back as fully opaque, hence the preset
            // 255. Four-byte formats overwrite it.
            uint8_t want[4] = {0, 0, 0, 255};
            if (format == kTextureFormatRGB888) {
                std::memcpy(want, &source[size_t(y) * stride + x * 3], 3);
            } else {
                std::memcpy(want, &source[size_t(y) * stride + x * 4], 4);
                if (format == kTextureFormatBGRA8888) std::swap(want[0], want[2]);
            }
            // ASSERT leaves only this helper, at the first wrong pixel; the caller goes on.
            ASSERT_EQ(0, std::memcmp(back, want, 4)) << "row " << y << " pixel " << x;
        }
    }
}

struct UploadCase {
    const char* name;
    uint8_t format;
    uint32_t width, height, stride;
};

// The strides cover different ways to describe padding. An RGB row of width 5 has 15 bytes: 16 is
// reached by an alignment of 4, 21 is exactly 7 pixels, while 17 and 26 are neither an aligned row
// nor a whole number of pixels. For RGBA, 7 pixels take 28 bytes padded to 32, and 5 pixels take
// 20 padded to 24, a row of 6 pixels.
const UploadCase kUploads[] = {
    {"RGBA tight, 3 wide", kTextureFormatRGBA8888, 3, 4, 0},
    {"RGBA padded rows", kTextureFormatRGBA8888, 7, 5, 32},
    {"RGBA padded to a non-power of two", kTextureFormatRGBA8888, 5, 3, 24},
    {"BGRA padded rows", kTextureFormatBGRA8888, 6, 3, 64},
    {"RGB width 5", kTextureFormatRGB888, 5, 4, 0},
    {"RGB width 5, stride 16", kTextureFormatRGB888, 5, 4, 16},
    {"RGB width 5, stride 17", kTextureFormatRGB888, 5, 4, 17},
    {"RGB width 5, stride 21", kTextureFormatRGB888, 5, 3, 21},
    {"RGB width 5, stride 26", kTextureFormatRGB888, 5, 3, 26},
};

class TextureTest : public DeviceTest {
  protected:
    explicit TextureTest(int api = 3) : DeviceTest(api) {}

    // Kept in the fixture so that the API 2 fixture can run the same table on its own device.
    void UploadsReadBackRowForRow() {
        for (const UploadCase& c : kUploads) {
            SCOPED_TRACE(c.name);
            const uint32_t bytesPerPixel = c.format == kTextureFormatRGB888 ? 3 : 4;
            // The source builder needs the real distance between rows, while the texture is given
            // the table's own value, so that 0 is tested as a stride too.
            const uint32_t stride = c.stride ? c.stride : c.width * bytesPerPixel;
            const std::vector<uint8_t> source =
                SourceRows(c.width, c.height, bytesPerPixel, stride);
            Ref<GLTexture2D> texture =
                MakeTexture(device(), c.format, c.width, c.height, c.stride, source.data());
            ASSERT_TRUE(texture);
            ExpectRowsEqual(source, stride, c.format, ReadRgba(*texture, c.width, c.height),
                            c.width, c.height);
            // Updating the region from the same rows gives the same texture.
            const std::vector<uint8_t> other = SourceRows(c.width, c.height, bytesPerPixel, stride);
            texture->ReplaceRegion(TextureRect{0, 0, 0, c.width, c.height}, other.data(), c.stride);
            ExpectRowsEqual(other, stride, c.format, ReadRgba(*texture, c.width, c.height), c.width,
                            c.height);
        }
    }
};

TEST_F(TextureTest, StridedAndOddWidthUploadsReadBackRowForRow) {
    UploadsReadBackRowForRow();
}

TEST_F(TextureTest, RowAlignmentAndRowLengthFollowTheRows) {
    struct Case {
        uint8_t format;
        uint32_t width, stride;
        GLint alignment;
    };
    // The expected alignment is the largest of 1, 2, 4 and 8 that divides the row: 12 bytes give
    // 4, 15 give 1, 8 give 8 and 6 give 2.
    const Case cases[] = {{kTextureFormatRGBA8888, 3, 0, 4},
                          {kTextureFormatRGB888, 5, 0, 1},
                          {kTextureFormatRGBA8888, 2, 0, 8},
                          {kTextureFormatRGB888, 2, 0, 2}};
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(64, 1);
        ASSERT_TRUE(MakeTexture(device(), c.format, c.width, 1, c.stride, pixels.data()));
        GLint alignment = 0;
        // The alignment is still set after the upload, so it can be queried from GL here.
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, c.alignment) << int(c.format) << " " << c.width;
    }
    // On OpenGL ES 3 a stride sets the row length for the upload and resets it afterwards.
    std::vector<uint8_t> rows(416 * 2, 0);
    GLCallRecorder calls;
    // A row of 100 pixels takes 400 bytes, and no alignment stretches that to 416. The stride is
    // 104 whole pixels, so a row length can express it.
    ASSERT_TRUE(MakeTexture(device(), kTextureFormatRGBA8888, 100, 2, 416, rows.data()));
    EXPECT_EQ(calls.Count("glPixelStorei"), 2u + 1u) << calls.Joined();  // length, alignment, reset
    GLint rowLength = -1;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    // A row length left behind would skew later uploads that expect tight rows.
    EXPECT_EQ(rowLength, 0);
    calls.Clear();
    // A stride that is not a whole number of pixels goes up row by row.
    ASSERT_TRUE(MakeTexture(device(), kTextureFormatRGB888, 5, 4, 17, rows.data()));
    // 17 bytes are not a multiple of 3, so each of the 4 rows gets its own call.
    EXPECT_EQ(calls.Count("glTexSubImage2D"), 4u);
}

TEST_F(TextureTest, FormatsOutsideTheTableOrRefusedByGLFailCleanly) {
    LogCapture capture;
    EXPECT_FALSE(device().IsTextureFormatSupported(4));
    // Support here means being in the format table; GL may still refuse the format, as the loop
    // below shows.
    EXPECT_TRUE(device().IsTextureFormatSupported(kTextureFormatPVRTC4RGB));
    {
        GLCallRecorder calls;
        EXPECT_FALSE(MakeTexture(device(), 4, 8, 8, 0, nullptr));
        // The format is rejected before a GL name is generated, so nothing is left to delete.
        EXPECT_EQ(calls.Count("glGenTextures"), 0u);
    }
    EXPECT_EQ(capture.CountContaining("unsupported texture format 4"), 1u);

    // Compressed formats of the table that this GL cannot take through a plain upload.
    std::vector<uint8_t> blocks(64, 0);
    for (uint8_t format : {kTextureFormatPVRTC4RGB, kTextureFormatATCRGB, kTextureFormatDXT1}) {
        // Each format starts with an empty capture, so exactly one line has to come from its own
        // failure.
        capture.Clear();
        EXPECT_FALSE(MakeTexture(device(), format, 8, 8, 0, blocks.data())) << int(format);
        const auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), 1u) << int(format);
        EXPECT_NE(lines[0].message.find("glTexImage2D error 0x"), std::string::npos);
        EXPECT_EQ(lines[0].file, "gl_texture");
    }

    // A stride below the row is refused instead of reading past the caller's rows.
    capture.Clear();
    // A row of 8 RGBA pixels needs 32 bytes, twice the stride given.
    EXPECT_FALSE(MakeTexture(device(), kTextureFormatRGBA8888, 8, 2, 16, blocks.data()));
    EXPECT_EQ(capture.Lines().size(), 1u);

    // A zero-sized texture gets a name and no storage.
    Ref<GLTexture2D> empty = MakeTexture(device(), kTextureFormatRGBA8888, 0, 0, 0, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->IsValid());
}

TEST_F(TextureTest, ReadBackChecksFormatStorageAndFramebuffer) {
    const std::vector<uint8_t> source = SourceRows(4, 4, 4, 16);
    Ref<GLTexture2D> texture =
        MakeTexture(device(), kTextureFormatRGBA8888, 4, 4, 0, source.data());
    // The 0xAB filling reveals any write made by a read that is supposed to fail.
    std::vector<uint8_t> out(64, 0xAB);
    LogCapture capture;
    const TextureRect whole{0, 0, 0, 4, 4};
    EXPECT_EQ(texture->ReadPixels(out.data(), out.size(), true, kTextureFormatL8, whole),
              ReadPixelsResult::kFailed);
    EXPECT_EQ(capture.CountContaining("ERROR GetBytes"), 1u);
    // Storage that cannot hold the region is refused and left untouched.
    EXPECT_EQ(texture->ReadPixels(out.data(), 63, true, kTextureFormatRGBA8888, whole),
              ReadPixelsResult::kFailed);
    EXPECT_EQ(texture->ReadPixels(nullptr, 64, true, kTextureFormatRGBA8888, whole),
              ReadPixelsResult::kFailed);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB));

    // BGRA read-back swaps red and blue.
    ASSERT_EQ(texture->ReadPixels(out.data(), out.size(), true, kTextureFormatBGRA8888, whole),
              ReadPixelsResult::kReady);
    // In the source, the first pixel has 3 in byte 0 and 17 in byte 2; the read-back must deliver
    // them exchanged.
    EXPECT_EQ(out[0], source[2]);
    EXPECT_EQ(out[2], source[0]);

    // A texture that cannot be drawn into cannot be read.
    capture.Clear();
    // The luminance texture itself is created without trouble. Reading goes through a framebuffer,
    // and this format does not make a complete one.
    Ref<GLTexture2D> luminance = MakeTexture(device(), kTextureFormatL8, 4, 4, 0, source.data());
    ASSERT_TRUE(luminance);
    EXPECT_EQ(luminance->ReadPixels(out.data(), out.size(), true, kTextureFormatRGBA8888, whole),
              ReadPixelsResult::kFailed);
    EXPECT_EQ(capture.CountContaining("glCheckFramebufferStatus"), 1u);
}

TEST_F(TextureTest, AsynchronousReadBackDeliversEachReadOneCallLate) {
    // The two fill values, 10 and 20, tell which of the reads a result belongs to.
    const std::vector<uint8_t> first(4 * 2 * 4, 10);
    const std::vector<uint8_t> second(4 * 2 * 4, 20);
    Ref<GLTexture2D> texture = MakeTexture(device(), kTextureFormatRGBA8888, 4, 2, 0, first.data());
    const TextureRect region{0, 0, 0, 4, 2};
    std::vector<uint8_t> out(32, 0xAB);

    // The first read has nothing to hand out yet, and says so.
    EXPECT_EQ(texture->ReadPixels(out.data(), out.size(), false, kTextureFormatRGBA8888, region),
              ReadPixelsResult::kNotReady);
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0xAB));
    // The contents change between the reads. The second call must still deliver the 10s captured
    // by the first one, and the third call the 20s.
    texture->ReplaceRegion(region, second.data());
    EXPECT_EQ(texture->ReadPixels(out.data(), out.size(), false, kTextureFormatRGBA8888, region),
              ReadPixelsResult::kReady);
    EXPECT_EQ(out, first);
    EXPECT_EQ(texture->ReadPixels(out.data(), out.size(), false, kTextureFormatRGBA8888, region),
              ReadPixelsResult::kReady);
    EXPECT_EQ(out, second);

    // A larger region gets larger pack buffers; the smaller read before it is not handed out.
    Ref<GLTexture2D> big = MakeTexture(device(), kTextureFormatRGBA8888, 8, 8, 0, nullptr);
    std::vector<uint8_t> bigOut(8 * 8 * 4, 0xAB);
    // This starts a read of 2 * 2 * 4 = 16 bytes. The following call wants 256 bytes, so the
    // pending result does not fit it and that call reports not ready as well; only the third has a
    // full-size read to deliver.
    EXPECT_EQ(big->ReadPixels(bigOut.data(), bigOut.size(), false, kTextureFormatRGBA8888,
                              TextureRect{0, 0, 0, 2, 2}),
              ReadPixelsResult::kNotReady);
    const TextureRect bigRegion{0, 0, 0, 8, 8};
    EXPECT_EQ(
        big->ReadPixels(bigOut.data(), bigOut.size(), false, kTextureFormatRGBA8888, bigRegion),
        ReadPixelsResult::kNotReady);
    EXPECT_EQ(
        big->ReadPixels(bigOut.data(), bigOut.size(), false, kTextureFormatRGBA8888, bigRegion),
        ReadPixelsResult::kReady);
    EXPECT_EQ(bigOut, std::vector<uint8_t>(8 * 8 * 4, 0));  // a new texture is cleared
}

TEST_F(TextureTest, ReadBackInsideARenderTargetKeepsTheTargetsAttachment) {
    Ref<GLRenderTarget> target = device().CreateRenderTargetWithSize(2, 2, kTextureFormatRGBA8888);
    const std::vector<uint8_t> pixels(16, 77);
    Ref<GLTexture2D> other = MakeTexture(device(), kTextureFormatRGBA8888, 2, 2, 0, pixels.data());
    // The read happens while the target is being drawn into, so it must put back any framebuffer
    // state it borrows.
    target->Begin();
    std::vector<uint8_t> out(16);
    ASSERT_EQ(other->ReadPixels(out.data(), out.size(), true, kTextureFormatRGBA8888,
                                TextureRect{0, 0, 0, 2, 2}),
              ReadPixelsResult::kReady);
    EXPECT_EQ(out, pixels);
    GLint attached = 0;
    // GL itself is asked, because the attachment that counts for the next draw is the one the
    // driver holds.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    EXPECT_EQ(GLuint(attached), target->GetTexture()->GetName());
    glClearColor(1, 0, 0, 1);  // drawing continues into the target, not into `other`
    glClear(GL_COLOR_BUFFER_BIT);
    target->End();
    auto* colorTexture = static_cast<GLTexture2D*>(target->GetTexture().get());
    // The red clear reached the target, whose first byte is 255, and left the 77s of `other`
    // alone.
    EXPECT_EQ(ReadRgba(*colorTexture, 2, 2)[0], 255);
    EXPECT_EQ(ReadRgba(*other, 2, 2), pixels);
}

TEST_F(TextureTest, WrappedNamesSurviveAndBareTexturesKeepOtherBindings) {
    GLuint name = 0;
    glGenTextures(1, &name);
    // A generated name becomes a texture only once it is bound; without this, glIsTexture below
    // would be false whatever the wrapper did.
    glBindTexture(GL_TEXTURE_2D, name);
    {
        // The inner scope destroys the wrapper before the name is checked. An external texture
        // does not own its name and must not delete it.
        Ref<GLTexture2D> wrapped = device().WrapTexture(name, 16, 8, 1);
        EXPECT_TRUE(wrapped->IsExternal());
        EXPECT_EQ(wrapped->GetDescriptor()->format, kTextureFormatRGBA8888);
        EXPECT_EQ(wrapped->GetSize().width, 16u);
    }
    EXPECT_TRUE(glIsTexture(name));

    // The bare texture sets its sampling on its own name, not on what the unit had bound.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    Ref<GLTexture2D> bare = device().CreateEmptyTexture();
    EXPECT_TRUE(bare->IsValid());
    // A bare texture has a name but no descriptor, so callers must not assume one.
    EXPECT_FALSE(bare->GetDescriptor());
    GLint bound = 0, filter = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    // Parameters can be queried only through a binding, so the bare texture is bound once the
    // earlier binding has been checked.
    glBindTexture(GL_TEXTURE_2D, bare->GetName());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);

    LogCapture capture;
    // Create was never called, so there is no name to bind and Bind logs that instead.
    Ref<GLTexture2D> invalid(new GLTexture2D(&device()));
    invalid->Bind(0);
    EXPECT_EQ(capture.CountContaining("invaild texture id"), 1u);
}

// Passing 2 down to DeviceTest makes its SetUp lower the API limit before the device is created.
class Api2TextureTest : public TextureTest {
  protected:
    Api2TextureTest() : TextureTest(2) {}
};

TEST_F(Api2TextureTest, StridedAndOddWidthUploadsReadBackRowForRow) {
    // Confirms that the fallback took place; otherwise the table would just run on the API 3 path
    // again.
    ASSERT_EQ(device().GetGlslVersion(), 200);
    UploadsReadBackRowForRow();
    // Without a row length, padded rows that no alignment expresses become extra columns.
    GLCallRecorder calls;
    std::vector<uint8_t> rows(416 * 2, 0);
    ASSERT_TRUE(MakeTexture(device(), kTextureFormatRGBA8888, 100, 2, 416, rows.data()));
    // OpenGL ES 2 has no row length in its core, so there is none to set or reset. The 416 bytes
    // are uploaded as 104 columns, 4 more than the texture's 100.
    EXPECT_EQ(calls.Count("glPixelStorei"), 1u);  // the alignment only
}

}  // namespace
}  // namespace tolm
