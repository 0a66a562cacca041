/*
 * Checks how released textures are kept, matched and handed out again. The tests acquire and
 * release through the device, then look at the pool's free count and compare object addresses to
 * tell a reused texture from a new one. Pixel read-back shows whether old contents were cleared or
 * new rows uploaded, and recorded GL calls show when storage is really made. Strong references
 * held by a test matter here: they keep an address from being recycled, while dropping them leaves
 * the pool as the owner.
 */
#include <vector>

#include <gtest/gtest.h>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLStateManager.h"
#include "renderer/rhi/GLTexturePool.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::DeviceTest;
using testing::GLCallRecorder;

class TexturePoolTest : public DeviceTest {
  protected:
    Ref<TextureDescriptor> Descriptor(uint32_t width, uint32_t height, uint32_t stride = 0,
                                      uint32_t tag = 0) {
        return Ref<TextureDescriptor>(
            new TextureDescriptor(kTextureFormatRGBA8888, width, height, 1, stride, tag));
    }
    // Reads the whole texture back synchronously as tightly packed RGBA. The size_t cast comes
    // first so that the product is not computed in 32 bits.
    std::vector<uint8_t> Read(GLTexture2D& texture) {
        const TextureSize size = texture.GetSize();
        std::vector<uint8_t> pixels(size_t(size.width) * size.height * 4);
        EXPECT_EQ(texture.ReadPixels(pixels.data(), pixels.size(), true, kTextureFormatRGBA8888,
                                     TextureRect{0, 0, 0, size.width, size.height}),
                  ReadPixelsResult::kReady);
        return pixels;
    }
    GLTexturePool& pool() { return device().GetTexturePool(); }
};

TEST_F(TexturePoolTest, ReleasedTexturesComeBackClearedForTheSameKey) {
    // White contents make a missing clear visible when the texture is taken again without data.
    const std::vector<uint8_t> white(720 * 1280 * 4, 255);
    Ref<GLTexture2D> texture = device().AcquireTexture(Descriptor(720, 1280), white.data());
    ASSERT_TRUE(texture);
    GLTexture2D* raw = texture.get();
    device().ReleaseTexture(texture);
    texture = nullptr;
    EXPECT_EQ(pool().FreeCount(), 1u);
    EXPECT_EQ(GLTexturePool::KeyOf(*Descriptor(720, 1280)), "texture_2d-720x1280x1-3:0");

    GLCallRecorder calls;
    Ref<GLTexture2D> again = device().AcquireTexture(Descriptor(720, 1280), nullptr);
    EXPECT_EQ(again.get(), raw);
    // Reuse has to keep the GL name as well as the C++ object, so no new name may be generated.
    EXPECT_EQ(calls.Count("glGenTextures"), 0u);
    EXPECT_EQ(Read(*again), std::vector<uint8_t>(720 * 1280 * 4, 0));

    // The row stride is not part of the key; the tag is.
    device().ReleaseTexture(again);
    // `again` still holds a reference, so `raw` stays valid after the temporary returned here is
    // gone and can be released once more below.
    EXPECT_EQ(device().AcquireTexture(Descriptor(720, 1280, 720 * 4 + 64), nullptr).get(), raw);
    device().ReleaseTexture(Ref<Texture>(raw));
    EXPECT_NE(device().AcquireTexture(Descriptor(720, 1280, 0, 1), nullptr).get(), raw);
    // The request with tag 1 found no match and left the released texture where it was.
    EXPECT_EQ(pool().FreeCount(), 1u);
}

TEST_F(TexturePoolTest, TargetTexturesMakeStorageAtFirstUseKeepingTheCallersBindings) {
    GLCallRecorder calls;
    Ref<GLTexture2D> target = device().AcquireTargetTexture(Descriptor(64, 32));
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->IsValid());
    EXPECT_FALSE(target->HasStorage());
    EXPECT_EQ(target->GetSize().width, 64u);
    EXPECT_EQ(target->GetSize().height, 32u);
    // Validity and size are answered without a single GL call having been made.
    EXPECT_EQ(calls.Count(), 0u) << calls.Joined();
    // Handed back unused and taken again: still nothing made.
    GLTexture2D* raw = target.get();
    device().ReleaseTexture(target);
    target = device().AcquireTargetTexture(Descriptor(64, 32));
    EXPECT_EQ(target.get(), raw);
    EXPECT_EQ(calls.Count(), 0u) << calls.Joined();

    // First use in the middle of a caller's texture set-up: unit 0's texture and the active unit
    // stay the caller's.
    const std::vector<uint8_t> white(4 * 4 * 4, 255);
    Ref<GLTexture2D> other = device().AcquireTexture(Descriptor(4, 4), white.data());
    other->Bind(0);
    // Unit 3 is made active while `other` sits on unit 0, so a storage set-up that disturbs either
    // one is noticed. The calls are then cleared to count only what GetName() causes.
    device().GetStateManager().ActiveTexture(3);
    calls.Clear();
    // Asking for the name is the first use, and it creates the storage with one glTexImage2D.
    const uint32_t name = target->GetName();
    EXPECT_TRUE(target->HasStorage());
    EXPECT_EQ(calls.Count("glTexImage2D"), 1u);
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);
    // GL_TEXTURE_BINDING_2D reports the active unit only, so unit 0 has to be selected before its
    // binding can be checked.
    device().GetStateManager().ActiveTexture(0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), other->GetName());
    EXPECT_NE(name, other->GetName());
    EXPECT_EQ(target->GetName(), name);
    EXPECT_EQ(Read(*target).size(), size_t(64) * 32 * 4);

    // Taken back with storage, it comes out cleared, as from Acquire.
    const std::vector<uint8_t> grey(64 * 32 * 4, 128);
    // Grey pixels stand in for a used target, so the zeros read after the next acquire prove a
    // clear.
    target->ReplaceRegion(TextureRect{0, 0, 0, 64, 32}, grey.data());
    device().ReleaseTexture(target);
    Ref<GLTexture2D> again = device().AcquireTargetTexture(Descriptor(64, 32));
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(Read(*again), std::vector<uint8_t>(64 * 32 * 4, 0));
}

TEST_F(TexturePoolTest, ReusedTexturesTakeTheRequestedRowStride) {
    Ref<GLTexture2D> texture = device().AcquireTexture(Descriptor(5, 3), nullptr);
    GLTexture2D* raw = texture.get();
    device().ReleaseTexture(texture);
    texture = nullptr;

    // Rows of 20 bytes padded to 32, spare bytes marked.
    std::vector<uint8_t> rows(32 * 3, 0xEE);
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t b = 0; b < 20; ++b) {
            // Values run from 1 to 100 (2 * 40 + 19 + 1), so no pixel byte can be mistaken for the
            // 0xEE padding or for a cleared byte.
            rows[y * 32 + b] = uint8_t(y * 40 + b + 1);
            expected.push_back(rows[y * 32 + b]);
        }
    }
    // The texture was released with stride 0 and is requested with 32. It must be the same object,
    // with its descriptor updated so that the upload skips the 12 spare bytes of each row.
    Ref<GLTexture2D> reused = device().AcquireTexture(Descriptor(5, 3, 32), rows.data());
    ASSERT_EQ(reused.get(), raw);
    EXPECT_EQ(reused->GetDescriptor()->rowStride, 32u);
    EXPECT_EQ(Read(*reused), expected);

    // Without data nothing is handed out.
    device().ReleaseTexture(reused);
    EXPECT_FALSE(pool().AcquireWithData(Descriptor(5, 3), nullptr));
    // The refused request did not use up the free texture.
    EXPECT_EQ(pool().FreeCount(), 1u);
}

TEST_F(TexturePoolTest, TheLimitDropsTheEarliestReleased) {
    std::vector<Ref<GLTexture2D>> textures;
    for (uint32_t i = 0; i < 21; ++i) {
        // Widths cycle through 4, 5 and 6, giving seven textures per key. The limit of 20
        // therefore counts free textures across keys, not per key.
        textures.push_back(device().AcquireTexture(Descriptor(4 + i % 3, 4), nullptr));
    }
    // Weak references watch the textures without keeping them alive. The strong ones are cleared
    // in the loop, so a texture the pool drops expires at once.
    std::vector<WeakRef<GLTexture2D>> released;
    for (Ref<GLTexture2D>& texture : textures) {
        released.emplace_back(texture.get());
        device().ReleaseTexture(texture);
        texture = nullptr;
    }
    EXPECT_EQ(pool().FreeCount(), 20u);
    EXPECT_TRUE(released[0].Expired());  // dropped, and no one else held it
    for (size_t i = 1; i < released.size(); ++i) EXPECT_FALSE(released[i].Expired()) << i;
}

TEST_F(TexturePoolTest, AcquiresProbePastEvictedEntries) {
    pool().SetLimit(3);
    // These references stay alive to the end of the test, so a new texture cannot land on the
    // address of `a` and look like a reuse.
    Ref<GLTexture2D> a = device().AcquireTexture(Descriptor(2, 2), nullptr);
    Ref<GLTexture2D> b = device().AcquireTexture(Descriptor(2, 2), nullptr);
    Ref<GLTexture2D> c = device().AcquireTexture(Descriptor(2, 2), nullptr);
    device().ReleaseTexture(a);  // entry 0
    device().ReleaseTexture(b);  // entry 1
    device().ReleaseTexture(c);  // entry 2
    // A texture of another key pushes out entry 0, the earliest; the counter stays at 3.
    device().ReleaseTexture(device().AcquireTexture(Descriptor(9, 9), nullptr));
    EXPECT_EQ(pool().FreeCount(), 3u);

    // Textures of one key come back latest first: `c` from entry 2, then `b` from entry 1.
    EXPECT_EQ(device().AcquireTexture(Descriptor(2, 2), nullptr).get(), c.get());
    EXPECT_EQ(device().AcquireTexture(Descriptor(2, 2), nullptr).get(), b.get());
    Ref<GLTexture2D> fresh = device().AcquireTexture(Descriptor(2, 2), nullptr);
    EXPECT_NE(fresh.get(), a.get());  // entry 0 was gone: a new texture
    ASSERT_TRUE(fresh);
    // The probe lowered the counter, so the next release fills entry 0 again.
    device().ReleaseTexture(fresh);
    EXPECT_EQ(device().AcquireTexture(Descriptor(2, 2), nullptr).get(), fresh.get());
}

// A texture over a pixel buffer: the pool must never keep one.
class PixelBufferBackedTexture : public GLTexture2D {
  public:
    using GLTexture2D::GLTexture2D;
    bool IsPixelBufferTexture() const override { return true; }
};

TEST_F(TexturePoolTest, PixelBufferTexturesAndNullAreIgnored) {
    Ref<GLTexture2D> texture(new PixelBufferBackedTexture(&device()));
    // Creation succeeds, so the texture is turned away for being pixel-buffer backed and not for
    // lacking storage.
    ASSERT_TRUE(texture->Create(Descriptor(2, 2), nullptr));
    device().ReleaseTexture(texture);
    device().ReleaseTexture(nullptr);
    // Nor a texture whose creation failed (a format outside the table, one GL refuses): it has
    // no storage to hand out again.
    const std::vector<uint8_t> blocks(64, 0);
    for (uint8_t format : {uint8_t(4), uint8_t(kTextureFormatPVRTC4RGB)}) {
        Ref<GLTexture2D> failed = MakeRef<GLTexture2D>(nullptr, &device());
        EXPECT_FALSE(failed->Create(
            Ref<TextureDescriptor>(new TextureDescriptor(format, 8, 8, 1, 0, 0)), blocks.data()));
        EXPECT_FALSE(failed->IsValid());
        device().ReleaseTexture(failed);
    }
    EXPECT_EQ(pool().FreeCount(), 0u);
    // A missing descriptor yields a null reference.
    EXPECT_FALSE(device().AcquireTexture(nullptr, nullptr));
}

}  // namespace
}  // namespace tolm
