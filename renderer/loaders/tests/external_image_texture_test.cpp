// The external-texture stand-in: an external (OES) texture over an EGLImage of a 2D texture
// samples the 2D texture's pixels, and keeps its source alive.

#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/loaders/tests/support/LoaderTestSupport.h"
#include "renderer/rhi/GLExternalImageTexture.h"
#include "renderer/rhi/tests/support/RhiTestSupport.h"

namespace tolm {
namespace {

using testing::DrawPlane;
using testing::ImagesMatch;

class ExternalImageTextureTest : public testing::EngineTest {};

TEST_F(ExternalImageTextureTest, ExternalTextureSamplesItsSourcePixels) {
    constexpr uint32_t kSize = 32;
    std::vector<uint8_t> rgba(kSize * kSize * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 13 / 7);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    auto descriptor =
        MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, kSize, kSize, 1u, 0u, 0u);
    Ref<GLTexture2D> source = device().AcquireTexture(descriptor, rgba.data());
    ASSERT_TRUE(source);
    Ref<GLExternalImageTexture> external = GLExternalImageTexture::Create(&device(), source);
    ASSERT_TRUE(external);
    EXPECT_TRUE(external->IsValid());
    EXPECT_NE(external->GetName(), source->GetName());
    EXPECT_EQ(external->GetTarget(), GLExternalImageTexture::kTargetExternal);
    EXPECT_EQ(external->GetSize().width, kSize);
    EXPECT_EQ(external->GetSource().get(), source.get());

    source = nullptr;  // the external texture keeps it
    // Nearest and linear agree at texel centres.
    EXPECT_TRUE(
        ImagesMatch("external_texture", DrawPlane(engine(), external, true), rgba, kSize, kSize));
}

TEST_F(ExternalImageTextureTest, ExternalTextureNeedsAValid2DSource) {
    testing::LogCapture log;
    EXPECT_FALSE(GLExternalImageTexture::Create(&device(), nullptr));
    EXPECT_FALSE(GLExternalImageTexture::Create(&device(), device().CreateEmptyTexture()));
    EXPECT_FALSE(GLExternalImageTexture::Create(nullptr, nullptr));
    EXPECT_GE(log.CountContaining("external image needs a valid 2D texture"), 2u);
}

}  // namespace
}  // namespace tolm
