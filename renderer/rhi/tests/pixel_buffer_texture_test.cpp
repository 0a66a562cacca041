// Textures over pixel-buffer planes: formats per plane and renderer, the device's index, following
// the buffer's pixels, and what happens without a context.

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gl/GLESContext.h"
#include "platform/media/PixelBuffer.h"
#include "renderer/rhi/GLContext.h"
#include "renderer/rhi/GLPixelBufferTexture.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using platform::PixelBuffer;
using platform::PixelFormat;
using testing::DeviceTest;
using testing::LogCapture;

// Fills every plane with a pattern that depends on `seed`.
void Fill(PixelBuffer& buffer, uint8_t seed) {
    // The lock spans all the writes and is released with the same flags it was taken with.
    buffer.Lock(platform::kLockReadWrite);
    for (size_t p = 0; p < buffer.PlaneCount(); ++p) {
        uint8_t* base = buffer.BaseAddressOfPlane(p);
        for (size_t y = 0; y < buffer.HeightOfPlane(p); ++y) {
            // The loop runs over the bytes of a row, not its pixels, so any padding at the end of
            // the row is filled too.
            for (size_t b = 0; b < buffer.BytesPerRowOfPlane(p); ++b) {
                // The sum wraps at 256 through the cast. With seed 1, plane 1, row 2 and byte 3 it
                // is 1 + 50 + 26 + 9 = 86. Planes, rows and neighbouring bytes get different
                // values, so a swapped plane or a wrong stride shows up as a mismatch.
                base[y * buffer.BytesPerRowOfPlane(p) + b] =
                    uint8_t(seed + p * 50 + y * 13 + b * 3);
            }
        }
    }
    buffer.Unlock(platform::kLockReadWrite);
}

// The texture read back as RGBA.
std::vector<uint8_t> ReadBack(GLTexture2D& texture) {
    const TextureSize size = texture.GetSize();
    std::vector<uint8_t> rgba(size_t(size.width) * size.height * 4);
    // This is an EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. After a failed read the caller still gets a vector of the full
    // size.
    EXPECT_EQ(texture.ReadPixels(rgba.data(), rgba.size(), true, kTextureFormatRGBA8888,
                                 TextureRect{0, 0, 0, size.width, size.height}),
              ReadPixelsResult::kReady);
    return rgba;
}

// The first `channels` channels of every texel equal the plane's bytes.
void ExpectPlaneInTexture(PixelBuffer& buffer, size_t plane, GLTexture2D& texture,
                          size_t channels) {
    const std::vector<uint8_t> rgba = ReadBack(texture);
    buffer.Lock(platform::kLockReadOnly);
    const uint8_t* base = buffer.BaseAddressOfPlane(plane);
    // Mismatches are counted and checked once at the end, so a wrong plane gives one failure and
    // not one for each byte.
    size_t wrong = 0;
    for (size_t y = 0; y < buffer.HeightOfPlane(plane); ++y) {
        for (size_t x = 0; x < buffer.WidthOfPlane(plane); ++x) {
            for (size_t c = 0; c < channels; ++c) {
                // The two sides step differently: plane rows are BytesPerRowOfPlane apart, while
                // the read-back is packed at four bytes a texel. For a plane 5 wide with 2
                // channels, the texel x = 2, y = 1, c = 1 is at one stride + 5 in the plane and at
                // (5 + 2) * 4 + 1 = 29 in the read-back.
                const uint8_t want = base[y * buffer.BytesPerRowOfPlane(plane) + x * channels + c];
                wrong += rgba[(y * buffer.WidthOfPlane(plane) + x) * 4 + c] != want;
            }
        }
    }
    buffer.Unlock(platform::kLockReadOnly);
    EXPECT_EQ(wrong, 0u);
}

class PixelBufferTextureTest : public DeviceTest {};

TEST_F(PixelBufferTextureTest, BiPlanarPlanesOnGles3AndThroughTheEglKind) {
    // The fixture's default must give a GLES 3 renderer, because the sized R8 and RG8 formats
    // expected below belong to it.
    ASSERT_EQ(device().GetRendererType(), kRendererGles3);
    auto nv12 = PixelBuffer::Create(10, 6, PixelFormat::kNV12VideoRange);
    Fill(*nv12, 1);

    Ref<GLPixelBufferTexture> luma = device().GetPixelBufferTexture(nv12, 0);
    Ref<GLPixelBufferTexture> chroma = device().GetPixelBufferTexture(nv12, 1);
    ASSERT_TRUE(luma && chroma);
    EXPECT_TRUE(luma->IsPixelBufferTexture());
    EXPECT_EQ(luma->GetDescriptor()->format, kTextureFormatR8);
    EXPECT_EQ(luma->GetSize().width, 10u);
    EXPECT_EQ(luma->GetSize().height, 6u);
    EXPECT_EQ(chroma->GetDescriptor()->format, kTextureFormatRG8);
    // The second plane has half the size in both directions, so 10 x 6 pixels give 5 x 3 texels of
    // two channels.
    EXPECT_EQ(chroma->GetSize().width, 5u);
    EXPECT_EQ(chroma->GetSize().height, 3u);
    ExpectPlaneInTexture(*nv12, 0, *luma, 1);
    ExpectPlaneInTexture(*nv12, 1, *chroma, 2);
    EXPECT_TRUE(Object::IsKindOf(luma.get(), GLTexture2D::StaticClassId()));
    EXPECT_STREQ(luma->GetClassName(), "GLPixelBufferTexture");

    Ref<GLTextureEGL> eglLuma = device().CreateTextureFromPixelBuffer(nv12, 0);
    Ref<GLTextureEGL> eglChroma = device().CreateTextureFromPixelBuffer(nv12, 1);
    ASSERT_TRUE(eglLuma->IsValid() && eglChroma->IsValid());
    // The EGL kind maps the same planes to luminance formats, although the renderer is the same
    // one that gave R8 and RG8 above.
    EXPECT_EQ(eglLuma->GetDescriptor()->format, kTextureFormatL8);
    EXPECT_EQ(eglChroma->GetDescriptor()->format, kTextureFormatLA88);
    EXPECT_EQ(eglChroma->GetSize().width, 5u);

    // BGRA has one plane: plane 1 is refused, and the device answers null.
    auto bgra = PixelBuffer::Create(4, 4, PixelFormat::kBGRA32);
    LogCapture log;
    EXPECT_FALSE(device().GetPixelBufferTexture(bgra, 1));
    // The count is taken before the next two failing calls, so it covers just the refused plane 1.
    EXPECT_EQ(log.CountContaining("Error at GLTextureCacheCreateTextureFromImage"), 1u);
    EXPECT_FALSE(device().CreatePixelBufferTexture2(bgra, 1));
    EXPECT_FALSE(device().GetPixelBufferTexture(nullptr, 0));
    // A format the EGL kind does not draw is a failure with a line that names it.
    auto i420 = PixelBuffer::Create(4, 4, PixelFormat::kI420VideoRange);
    log.Clear();
    EXPECT_FALSE(device().CreateTextureFromPixelBuffer(i420, 0));
    EXPECT_EQ(log.CountContaining("pixel format y420 has no texture format for plane 0"), 1u);
    // Building the texture directly, without the device's create call, lets the test see both
    // Init's own result and the state a failed Init leaves behind.
    Ref<GLTextureEGL> direct = MakeRef<GLTextureEGL>(nullptr, &device(), 0u);
    EXPECT_FALSE(direct->Init(i420));
    EXPECT_FALSE(direct->IsValid());
    // So is a plane the buffer lacks.
    log.Clear();
    EXPECT_FALSE(device().CreateTextureFromPixelBuffer(bgra, 1));
    EXPECT_EQ(log.CountContaining("Error at GLTextureCacheCreateTextureFromImage"), 1u);
}

TEST_F(PixelBufferTextureTest, DeviceIndexRetainsTheBufferAndFollowsItsPixels) {
    auto bgra = PixelBuffer::Create(6, 4, PixelFormat::kBGRA32);
    Fill(*bgra, 9);
    // The weak pointer watches the buffer's lifetime without extending it, which is how the test
    // sees who still holds the buffer.
    std::weak_ptr<PixelBuffer> weak = bgra;
    Ref<GLPixelBufferTexture> first = device().GetPixelBufferTexture(bgra, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetDescriptor()->format, kTextureFormatBGRA8888);

    // The same pair while the texture lives: the same object, with the buffer's new pixels.
    Fill(*bgra, 100);
    Ref<GLPixelBufferTexture> again = device().GetPixelBufferTexture(bgra, 0);
    // Comparing addresses shows that the index returned the living object and not a second texture
    // over the same plane.
    EXPECT_EQ(again.get(), first.get());
    std::vector<uint8_t> rgba = ReadBack(*again);
    bgra->Lock(platform::kLockReadOnly);
    const uint8_t* b = bgra->BaseAddressOfPlane(0);
    EXPECT_EQ(rgba[0], b[2]);  // red comes from byte 2 of a BGRA pixel
    EXPECT_EQ(rgba[2], b[0]);
    bgra->Unlock(platform::kLockReadOnly);

    // The texture keeps the buffer alive; once it goes, the index forgets the pair.
    const PixelBuffer* address = bgra.get();
    bgra.reset();
    EXPECT_FALSE(weak.expired());
    // Both variables hold the same texture, so both have to be cleared before it lets go of the
    // buffer.
    first = nullptr;
    again = nullptr;
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(device().FindPixelBufferTexture(address, 0), nullptr);
}

TEST_F(PixelBufferTextureTest, SecondKindRefreshesTheSameBufferAndReplacesBuffers) {
    auto nv12 = PixelBuffer::Create(8, 8, PixelFormat::kNV12FullRange);
    Fill(*nv12, 3);
    Ref<GLPixelBufferTexture2> texture = device().CreatePixelBufferTexture2(nv12, 0);
    ASSERT_TRUE(texture);
    // The GL name is remembered so that a refresh can be told apart from a texture that was
    // deleted and made again.
    const uint32_t name = texture->GetName();
    // Given the same buffer again, the texture stays the same GL texture but shows new pixels.
    Fill(*nv12, 77);
    ASSERT_TRUE(texture->Init(nv12));
    EXPECT_EQ(texture->GetName(), name);
    ExpectPlaneInTexture(*nv12, 0, *texture, 1);
    // The buffer is retained, so another buffer can never pass for it.
    std::weak_ptr<PixelBuffer> weak = nv12;
    // After this the texture holds the last reference, so the buffer's address cannot be reused by
    // a new buffer while the texture still compares against it.
    nv12.reset();
    EXPECT_FALSE(weak.expired());

    auto other = PixelBuffer::Create(8, 8, PixelFormat::kNV12FullRange);
    Fill(*other, 200);
    ASSERT_TRUE(texture->ReplacePixelBuffer(other));
    // Replacing the buffer drops the old one at once, and nothing else was keeping it alive.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(texture->GetPixelBuffer(), other);
    ExpectPlaneInTexture(*other, 0, *texture, 1);

    // Replacing with null fails and also invalidates the texture; it does not keep the previous
    // buffer. The name then reads as 0xFFFFFFFF, not as 0.
    EXPECT_FALSE(texture->ReplacePixelBuffer(nullptr));
    EXPECT_FALSE(texture->IsValid());
    EXPECT_EQ(texture->GetName(), 0xFFFFFFFFu);
}

// Runs the same device fixture with 2 in place of its default, which gives the GLES 2 renderer.
class PixelBufferTextureGles2Test : public DeviceTest {
  protected:
    PixelBufferTextureGles2Test() : DeviceTest(2) {}
};

TEST_F(PixelBufferTextureGles2Test, BiPlanarPlanesUseUnsizedFormats) {
    ASSERT_EQ(device().GetRendererType(), kRendererGles2);
    EXPECT_EQ(PixelBufferPlaneFormat(uint32_t(PixelFormat::kNV12VideoRange), 0, kRendererGles2, 0),
              kTextureFormatRed);
    EXPECT_EQ(PixelBufferPlaneFormat(uint32_t(PixelFormat::kNV12FullRange), 1, kRendererGles2, 0),
              kTextureFormatRG);
    // The last argument is a fallback: this plane has no format here, so the 9 passed in comes
    // straight back, while the NV12 planes above give formats of their own.
    EXPECT_EQ(PixelBufferPlaneFormat(uint32_t(PixelFormat::kI420FullRange), 2, kRendererGles2, 9),
              9);
    // The EGL variant takes no renderer type, and it has a format for the third I420 plane where
    // the function above falls back.
    EXPECT_EQ(PixelBufferPlaneFormatEGL(uint32_t(PixelFormat::kRGB24), 0), kTextureFormatRGB888);
    EXPECT_EQ(PixelBufferPlaneFormatEGL(uint32_t(PixelFormat::kI420FullRange), 2),
              kTextureFormatL8);
    auto nv12 = PixelBuffer::Create(6, 4, PixelFormat::kNV12VideoRange);
    Fill(*nv12, 5);
    Ref<GLPixelBufferTexture> luma = device().GetPixelBufferTexture(nv12, 0);
    ASSERT_TRUE(luma);
    EXPECT_EQ(luma->GetDescriptor()->format, kTextureFormatRed);
}

TEST(PixelBufferTextureWithoutContext, EglKindAdoptsTheCurrentContextOthersRefuse) {
    std::shared_ptr<platform::GLESContext> current = platform::GLESContext::Create(3);
    ASSERT_TRUE(current);
    // The context has to be current before any texture is made, because the EGL kind picks up
    // whatever context is current.
    ASSERT_TRUE(platform::GLESContext::SetCurrent(current));
    {
        testing::TestEngine engine;
        Ref<Object> instance(new Object());
        // CreateDevice is given just the instance, so the engine has to be set as its owner first.
        instance->SetOwner(&engine);
        engine.device = CreateDevice(instance.get(), RendererDesc{});
        ASSERT_TRUE(engine.device);
        engine.device->Init();
        // Init alone does not adopt the current context. Without this check the refusals below
        // would prove nothing.
        ASSERT_FALSE(engine.device->GetContext());

        auto bgra = PixelBuffer::Create(4, 4, PixelFormat::kBGRA32);
        LogCapture log;
        // These calls have to come before the EGL texture is created, since that call gives the
        // device a context and the refusal would no longer happen.
        EXPECT_FALSE(engine.device->GetPixelBufferTexture(bgra, 0));
        EXPECT_FALSE(engine.device->CreatePixelBufferTexture2(bgra, 0));
        // One line from each of the two refused kinds.
        EXPECT_EQ(log.CountContaining("Use PixelBuffer must set glContext!"), 2u);

        Ref<GLTextureEGL> texture = engine.device->CreateTextureFromPixelBuffer(bgra, 0);
        ASSERT_TRUE(texture && texture->IsValid());
        ASSERT_TRUE(engine.device->GetContext());
        EXPECT_EQ(engine.device->GetContext()->GetGLESContext(), current);
        texture->ReleaseCacheTexture();
        EXPECT_EQ(texture->GetName(), 0u);
        // The texture goes before its device, and both go while the context is still current, so
        // that GL objects can still be deleted.
        texture = nullptr;
        engine.device = nullptr;
    }
    platform::GLESContext::SetCurrent(nullptr);
}

}  // namespace
}  // namespace tolm
