/*
 * Checks the path from a pixel buffer's plane to a GL texture and back. The tests fill a buffer
 * with a known pattern, upload it through the cache, wipe the CPU side and let ReadBack restore
 * it, so matching bytes must have passed through GL. Other cases cover re-uploading after a CPU
 * change, leaving the caller's GL state alone, the status for each kind of refused input, and
 * textures dropped on a thread with no context. CPU access to a buffer is bracketed by Lock and
 * Unlock with the same flags.
 */
#include <GLES3/gl3.h>
// After the core header, which it builds on.
#include <GLES2/gl2ext.h>

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gl/GLESContext.h"
#include "platform/gl/GLTextureCache.h"
#include "platform/media/MediaStatus.h"
#include "platform/media/PixelBuffer.h"

namespace platform {
namespace {

// Gives each test a current context and a cache made for it. A failed ASSERT in SetUp skips the
// test body, so the tests use both without checking them. Members are destroyed in reverse order,
// which releases cache_ before the fixture's reference to context_.
class TextureCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = GLESContext::Create(3);
        ASSERT_TRUE(context_ && GLESContext::SetCurrent(context_));
        ASSERT_EQ(GLTextureCache::Create(context_, &cache_), kMediaOk);
    }
    void TearDown() override { GLESContext::SetCurrent(nullptr); }

    std::shared_ptr<GLESContext> context_;
    std::shared_ptr<GLTextureCache> cache_;
};

// Fills every plane row with bytes that depend on plane, row and column; spare bytes get 0xEE.
void FillPattern(PixelBuffer& buffer) {
    buffer.Lock(kLockReadWrite);
    for (size_t p = 0; p < buffer.PlaneCount(); ++p) {
        uint8_t* base = buffer.BaseAddressOfPlane(p);
        // The picture bytes of a row, which can be fewer than BytesPerRowOfPlane; the rest is
        // spare.
        const size_t rowBytes = buffer.WidthOfPlane(p) * buffer.BytesPerPixelOfPlane(p);
        for (size_t y = 0; y < buffer.HeightOfPlane(p); ++y) {
            uint8_t* row = base + y * buffer.BytesPerRowOfPlane(p);
            std::memset(row, 0xEE, buffer.BytesPerRowOfPlane(p));
            // Plane 1, row 2, byte 3 gets 70 + 26 + 21 + 1 = 118. Neighbouring rows differ by 13
            // and neighbouring bytes by 7, so a row or column shifted by one shows up. Larger sums
            // wrap at 256.
            for (size_t b = 0; b < rowBytes; ++b) row[b] = uint8_t(p * 70 + y * 13 + b * 7 + 1);
        }
    }
    buffer.Unlock(kLockReadWrite);
}

// Copies whole rows, spare bytes included, so callers step through the result with the plane's
// stride and can also check what lies past the picture.
std::vector<uint8_t> PlaneBytes(PixelBuffer& buffer, size_t plane) {
    buffer.Lock(kLockReadOnly);
    const uint8_t* base = buffer.BaseAddressOfPlane(plane);
    std::vector<uint8_t> bytes(
        base, base + buffer.BytesPerRowOfPlane(plane) * buffer.HeightOfPlane(plane));
    buffer.Unlock(kLockReadOnly);
    return bytes;
}

// Wipes the CPU copy, so that pixels found there after a ReadBack were written by it and are not
// left over from the upload.
void ZeroPlanes(PixelBuffer& buffer) {
    buffer.Lock(kLockReadWrite);
    for (size_t p = 0; p < buffer.PlaneCount(); ++p) {
        std::memset(buffer.BaseAddressOfPlane(p), 0,
                    buffer.BytesPerRowOfPlane(p) * buffer.HeightOfPlane(p));
    }
    buffer.Unlock(kLockReadWrite);
}

TEST_F(TextureCacheTest, PlanesRoundTripThroughGLRowForRow) {
    // RGB rows of 17 bytes (not a whole number of pixels) exercise the row-by-row upload.
    std::vector<uint8_t> rgbMemory(17 * 3);
    // The memory is declared before the cases, so it outlives the buffer that is given its
    // address. Each row has 5 * 3 = 15 picture bytes and 2 spare ones; GL's row length counts
    // whole pixels and cannot express 17 bytes.
    uint8_t* rgbPlane[] = {rgbMemory.data()};
    const size_t rgbStride[] = {17};
    struct Case {
        const char* name;
        std::shared_ptr<PixelBuffer> buffer;
        size_t plane;
        GLenum internalFormat, format;
    };
    // The plane decides the GL format: one byte per pixel for luma and for a single I420 chroma
    // plane, two for the interleaved chroma of NV12. The odd sizes keep the halved chroma planes
    // from dividing evenly.
    const Case cases[] = {
        {"BGRA", PixelBuffer::Create(7, 5, PixelFormat::kBGRA32), 0, GL_RGBA, GL_BGRA_EXT},
        {"RGBA", PixelBuffer::Create(3, 3, PixelFormat::kRGBA32), 0, GL_RGBA, GL_RGBA},
        {"NV12 luma", PixelBuffer::Create(9, 5, PixelFormat::kNV12VideoRange), 0, GL_R8, GL_RED},
        {"NV12 chroma", PixelBuffer::Create(9, 5, PixelFormat::kNV12VideoRange), 1, GL_RG8, GL_RG},
        {"I420 Cr", PixelBuffer::Create(5, 5, PixelFormat::kI420FullRange), 2, GL_R8, GL_RED},
        {"RGB odd stride",
         PixelBuffer::CreateWithPlanes(5, 3, PixelFormat::kRGB24, rgbPlane, rgbStride, nullptr), 0,
         GL_RGB, GL_RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.buffer);
        FillPattern(*c.buffer);
        const std::vector<uint8_t> source = PlaneBytes(*c.buffer, c.plane);
        std::shared_ptr<GLCacheTexture> texture;
        // The size passed is the plane's, not the image's; the two differ for chroma.
        ASSERT_EQ(cache_->CreateTextureFromImage(c.buffer, GL_TEXTURE_2D, c.internalFormat,
                                                 int32_t(c.buffer->WidthOfPlane(c.plane)),
                                                 int32_t(c.buffer->HeightOfPlane(c.plane)),
                                                 c.format, GL_UNSIGNED_BYTE, c.plane, &texture),
                  kMediaOk);
        ASSERT_TRUE(texture);
        EXPECT_NE(texture->Name(), 0u);
        EXPECT_EQ(texture->Target(), GLenum(GL_TEXTURE_2D));

        // Zero the plane, then read the texture back into it: the picture bytes come back, and
        // the spare bytes of each row stay untouched (zero).
        ZeroPlanes(*c.buffer);
        // Taken after the wipe, so that the change checked below is due to ReadBack and not to
        // ZeroPlanes.
        const uint64_t seed = c.buffer->Seed();
        ASSERT_EQ(texture->ReadBack(), kMediaOk);
        EXPECT_NE(c.buffer->Seed(), seed);
        const std::vector<uint8_t> back = PlaneBytes(*c.buffer, c.plane);
        const size_t stride = c.buffer->BytesPerRowOfPlane(c.plane);
        const size_t rowBytes =
            c.buffer->WidthOfPlane(c.plane) * c.buffer->BytesPerPixelOfPlane(c.plane);
        for (size_t y = 0; y < c.buffer->HeightOfPlane(c.plane); ++y) {
            EXPECT_EQ(0,
                      std::memcmp(back.data() + y * stride, source.data() + y * stride, rowBytes))
                << "row " << y;
            // The source has 0xEE in these bytes, so a zero shows both that the upload did not
            // carry them along and that ReadBack stopped at the end of the picture.
            for (size_t b = rowBytes; b < stride; ++b) ASSERT_EQ(back[y * stride + b], 0);
        }
    }
}

TEST_F(TextureCacheTest, RefreshUploadsChangedPixelsAndStateIsRestored) {
    auto buffer = PixelBuffer::Create(4, 2, PixelFormat::kRGBA32);
    FillPattern(*buffer);

    // A foreign binding and unusual unpack settings stand in place before the upload. With a row
    // length of 3, an upload that failed to set its own value would also read the second row of
    // this 4-pixel picture from the wrong place.
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);

    std::shared_ptr<GLCacheTexture> texture;
    ASSERT_EQ(cache_->CreateTextureFromImage(buffer, GL_TEXTURE_2D, GL_RGBA, 4, 2, GL_RGBA,
                                             GL_UNSIGNED_BYTE, 0, &texture),
              kMediaOk);
    GLint binding = 0, alignment = 0, rowLength = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(GLuint(binding), other);
    EXPECT_EQ(alignment, 2);
    EXPECT_EQ(rowLength, 3);

    // Change one pixel on the CPU; Refresh brings it to the texture.
    buffer->Lock(kLockReadWrite);
    // The pattern puts 1 in this byte, so 200 can reach the texture only through Refresh.
    buffer->BaseAddressOfPlane(0)[0] = 200;
    buffer->Unlock(kLockReadWrite);
    const std::vector<uint8_t> changed = PlaneBytes(*buffer, 0);
    ASSERT_EQ(texture->Refresh(), kMediaOk);
    ZeroPlanes(*buffer);
    ASSERT_EQ(texture->ReadBack(), kMediaOk);
    const std::vector<uint8_t> back = PlaneBytes(*buffer, 0);
    EXPECT_EQ(0, std::memcmp(back.data(), changed.data(), 16));
    // The second row is looked up at byte 64, so this check relies on a stride of 64 for a row of
    // 16 picture bytes. The spare bytes in between are left out: they are 0xEE in one copy and 0
    // in the other.
    EXPECT_EQ(0, std::memcmp(back.data() + 64, changed.data() + 64, 16));
}

TEST_F(TextureCacheTest, RefusesWhatDoesNotFitAndWorkWithoutAContext) {
    auto nv12 = PixelBuffer::Create(8, 8, PixelFormat::kNV12FullRange);
    std::shared_ptr<GLCacheTexture> texture;
    struct Case {
        const char* name;
        std::shared_ptr<PixelBuffer> buffer;
        int32_t width, height;
        GLenum format, type;
        size_t plane;
        int32_t status;
    };
    // Each row spoils one argument of an otherwise plausible call. NV12 has planes 0 and 1 only,
    // and the chroma plane of an 8 x 8 image is 4 x 4. Bad geometry and unknown GL enums report
    // different statuses.
    const Case cases[] = {
        {"no buffer", nullptr, 8, 8, GL_RED, GL_UNSIGNED_BYTE, 0, kMediaInvalidArgument},
        {"plane 2 of NV12", nv12, 4, 4, GL_RED, GL_UNSIGNED_BYTE, 2, kMediaInvalidArgument},
        {"chroma at full size", nv12, 8, 8, GL_RG, GL_UNSIGNED_BYTE, 1, kMediaInvalidArgument},
        {"zero width", nv12, 0, 8, GL_RED, GL_UNSIGNED_BYTE, 0, kMediaInvalidArgument},
        {"unknown format", nv12, 8, 8, 0x1234, GL_UNSIGNED_BYTE, 0, kMediaInvalidPixelFormat},
        {"unknown type", nv12, 8, 8, GL_RED, 0x1234, 0, kMediaInvalidPixelFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cache_->CreateTextureFromImage(c.buffer, GL_TEXTURE_2D, GL_R8, c.width, c.height,
                                                 c.format, c.type, c.plane, &texture),
                  c.status);
        // A refusal must leave the output empty, not half made.
        EXPECT_FALSE(texture);
    }
    // GL itself refuses an internal format that does not match the data.
    EXPECT_EQ(cache_->CreateTextureFromImage(nv12, GL_TEXTURE_2D, GL_RGBA8, 8, 8, GL_RED,
                                             GL_UNSIGNED_BYTE, 0, &texture),
              kMediaGLError);
    EXPECT_FALSE(texture);

    // Luminance textures upload but cannot be drawn into, so they cannot be read back.
    ASSERT_EQ(cache_->CreateTextureFromImage(nv12, GL_TEXTURE_2D, GL_LUMINANCE, 8, 8, GL_LUMINANCE,
                                             GL_UNSIGNED_BYTE, 0, &texture),
              kMediaOk);
    EXPECT_EQ(texture->ReadBack(), kMediaUnsupported);

    // On a thread without a context of the group nothing touches GL, and a texture dropped there
    // keeps its name until the next Flush where a context is current.
    const GLuint name = texture->Name();
    std::thread([&] {
        std::shared_ptr<GLCacheTexture> other;
        EXPECT_EQ(cache_->CreateTextureFromImage(nv12, GL_TEXTURE_2D, GL_R8, 8, 8, GL_RED,
                                                 GL_UNSIGNED_BYTE, 0, &other),
                  kMediaNoContext);
        EXPECT_EQ(texture->ReadBack(), kMediaUnsupported);
        // Drops the test's own reference, since the lambda captures by reference. The join orders
        // this before the checks that follow.
        texture.reset();
    }).join();
    // The fixture's context is still current on this thread, which is what lets the name be tested
    // and Flush delete it.
    EXPECT_TRUE(glIsTexture(name));
    cache_->Flush();
    EXPECT_FALSE(glIsTexture(name));

    std::shared_ptr<GLTextureCache> none;
    EXPECT_EQ(GLTextureCache::Create(nullptr, &none), kMediaInvalidArgument);
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace platform
