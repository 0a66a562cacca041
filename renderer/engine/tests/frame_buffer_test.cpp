// The off-screen frame buffer: RGBA and I420 read-backs (I420 against ffmpeg's own conversion of
// the same image), reads into caller memory, the converted and YUVA read-backs, odd sizes, and
// binding alongside other render targets.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/VideoFrame.h"
#include "platform/gl/GLESContext.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/Image.h"
#include "testing/TestKit.h"

namespace tolm {
namespace {

using testing::DecodedPixels;
using testing::FlipRows;
using testing::IdentityMvp;
using testing::ImagesMatch;
using testing::LogCapture;
using testing::SpriteEngineTest;
using testkit::TempDir;
using zerivo::nerbo::RefPtr;
using zerivo::nerbo::VideoFrame;

using testing::kFrameHeight;
using testing::kFrameWidth;

class FrameBufferTest : public SpriteEngineTest {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>();
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=1 -frames:v 1 -pix_fmt rgba " +
                            folder_->path() + "/picture.png"));
    }

    // Draws `texture` over the whole frame buffer, the picture's top row at GL's top.
    void DrawInto(FrameBuffer& frameBuffer, const Ref<Texture>& texture) {
        sprite_->SetTexture(texture, 0);
        sprite_->SetFlip(false, true);
        frameBuffer.bind();
        sprite_->Draw(IdentityMvp());
        frameBuffer.unbind();
    }
    Ref<GLTexture2D> RawTexture(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
        Ref<Image> image = Image::Create(&engine());
        EXPECT_TRUE(image->InitWithRawData(rgba.data(), rgba.size(), width, height, true));
        return device().AcquireImageTexture(image);
    }
};

TEST_F(FrameBufferTest, RgbaAndI420ReadBacksOfARenderedImage) {
    const std::string path = folder_->path() + "/picture.png";
    const std::vector<uint8_t> image = DecodedPixels(path, nullptr, nullptr);
    std::shared_ptr<FrameBuffer> frameBuffer = FrameBuffer::create(kFrameWidth, kFrameHeight, {});
    ASSERT_TRUE(frameBuffer);
    frameBuffer->setEngine(&engine());
    EXPECT_EQ(frameBuffer->getBytesPerRow(), 0);
    DrawInto(*frameBuffer, testing::TextureFromFile(device(), path));
    frameBuffer->setPts(123456);

    // RGBA: GL's rows, bottom first; formats 6 and 7 read the same bytes.
    RefPtr<VideoFrame> rgba = frameBuffer->readVideoFrame(7);
    RefPtr<VideoFrame> bgra = frameBuffer->readVideoFrame(6);
    ASSERT_TRUE(rgba && bgra);
    EXPECT_EQ(rgba->format, 7u);
    EXPECT_EQ(bgra->format, 6u);
    EXPECT_EQ(rgba->strides[0], kFrameWidth * 4);
    EXPECT_EQ(rgba->pts, 123456);
    EXPECT_EQ(rgba->duration, FrameBuffer::kFrameDuration);
    const std::vector<uint8_t> rgbaBytes(rgba->PlaneData(0), rgba->PlaneData(0) + image.size());
    EXPECT_TRUE(ImagesMatch("frame_buffer_rgba", FlipRows(rgbaBytes, kFrameWidth * 4), image,
                            kFrameWidth, kFrameHeight));
    EXPECT_EQ(0, std::memcmp(rgba->PlaneData(0), bgra->PlaneData(0), image.size()));

    // I420, top row first, against ffmpeg's rgba-to-yuv420p conversion of the same image.
    RefPtr<VideoFrame> i420 = frameBuffer->readVideoFrame(9);
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->format, 9u);
    EXPECT_EQ(i420->planeSizes[0], kFrameWidth * kFrameHeight);
    EXPECT_EQ(i420->planeSizes[1], kFrameWidth * kFrameHeight / 4);
    EXPECT_EQ(i420->PlaneData(1) - i420->PlaneData(0), kFrameWidth * kFrameHeight);
    EXPECT_EQ(i420->PlaneData(2) - i420->PlaneData(0), kFrameWidth * kFrameHeight * 5 / 4);
    EXPECT_EQ(i420->CheckPlanes(), zerivo::nerbo::FramePlaneStatus::kOk);
    std::vector<uint8_t> reference;
    ASSERT_TRUE(
        testing::FfmpegI420(folder_->path(), image, "rgba", kFrameWidth, kFrameHeight, &reference));
    const ::testing::AssertionResult close = testing::I420Close(
        "frame_buffer_i420", i420->PlaneData(0), reference, kFrameWidth, kFrameHeight);
    EXPECT_TRUE(close);
    std::printf("PSNR against ffmpeg's conversion: %s\n", close.message());

    // Straight into caller memory: the same planes; RGBA rows for format 7 and no frame.
    const I420Layout layout = I420Layout::For(kFrameWidth, kFrameHeight);
    std::vector<uint8_t> storage(layout.size);
    RefPtr<VideoFrame> into = frameBuffer->readVideoFrameInto(9, storage.data(), storage.size());
    ASSERT_TRUE(into);
    EXPECT_EQ(into->PlaneData(0), storage.data());
    EXPECT_EQ(0, std::memcmp(storage.data(), i420->PlaneData(0), layout.size));
    std::vector<uint8_t> rows(image.size());
    EXPECT_FALSE(frameBuffer->readVideoFrameInto(7, rows.data(), rows.size()));
    EXPECT_EQ(rows, rgbaBytes);

    // A buffer too small for the read is refused and left alone.
    std::vector<uint8_t> small(layout.size - 1, 0xAB);
    EXPECT_FALSE(frameBuffer->readVideoFrameInto(9, small.data(), small.size()));
    EXPECT_FALSE(frameBuffer->readVideoFrameInto(7, small.data(), small.size()));
    EXPECT_EQ(small, std::vector<uint8_t>(layout.size - 1, 0xAB));

    // Another format where I420 is read is logged and the frame says what it holds.
    RefPtr<VideoFrame> asked12 = frameBuffer->readVideoFrame(12);
    ASSERT_TRUE(asked12);
    EXPECT_EQ(asked12->format, 9u);
    EXPECT_EQ(0, std::memcmp(asked12->PlaneData(0), i420->PlaneData(0), layout.size));

    // The converted read-back in R, G, B, A order is the same conversion.
    RefPtr<VideoFrame> converted = frameBuffer->readConvertedI420(FrameBuffer::kLayoutRgba);
    ASSERT_TRUE(converted);
    EXPECT_EQ(0, std::memcmp(converted->PlaneData(0), i420->PlaneData(0), layout.size));
    EXPECT_FALSE(frameBuffer->readConvertedI420(7));
    EXPECT_FALSE(frameBuffer->readYuvaAsI420(7));
}

TEST_F(FrameBufferTest, FrameRateSetsTheDurationAndARateOfZeroIsRefused) {
    std::shared_ptr<FrameBuffer> frameBuffer = FrameBuffer::create(16, 8, {});
    ASSERT_TRUE(frameBuffer);
    frameBuffer->setEngine(&engine());
    struct Case {
        uint32_t numerator, denominator;
        bool accepted;
        int64_t duration;  // of the frames read back afterwards
    };
    // A refusal keeps what was there: first the default, later the rate set before.
    const Case cases[] = {
        {0, 1, false, FrameBuffer::kFrameDuration},
        {30, 1, true, 33333},
        {0, 1, false, 33333},
        {25, 0, false, 33333},
        {30000, 1001, true, 33367},
        {4000000, 1, false, 33367},  // a frame shorter than a microsecond
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.numerator << "/" << c.denominator);
        EXPECT_EQ(frameBuffer->setFrameRate(c.numerator, c.denominator), c.accepted);
        EXPECT_EQ(frameBuffer->getFrameDuration(), c.duration);
        for (uint32_t format : {7u, 9u}) {
            RefPtr<VideoFrame> frame = frameBuffer->readVideoFrame(format);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->duration, c.duration);
        }
    }
    EXPECT_EQ(log.CountContaining("refused; frames keep lasting"), 4u);
}

TEST_F(FrameBufferTest, SecondLayoutTradesRedAndBlueAndOddSizesStayInBounds) {
    // 9 x 7: chroma planes of 5 x 4 samples.
    constexpr uint32_t w = 9, h = 7;
    std::vector<uint8_t> red(w * h * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 3] = 255;
    }
    std::shared_ptr<FrameBuffer> frameBuffer = FrameBuffer::create(w, h, {});
    ASSERT_TRUE(frameBuffer);
    frameBuffer->setEngine(&engine());
    DrawInto(*frameBuffer, RawTexture(red, w, h));

    struct Case {
        int32_t layout;
        int y, u, v;  // BT.601 video range of red, and of blue for the swapped layout
    };
    for (const Case& c : {Case{FrameBuffer::kLayoutRgba, 82, 90, 240},
                          Case{FrameBuffer::kLayoutBgra, 41, 240, 110}}) {
        SCOPED_TRACE(c.layout);
        RefPtr<VideoFrame> frame = frameBuffer->readConvertedI420(c.layout);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->strides[1], 5u);
        EXPECT_EQ(frame->planeSizes[1], 20u);
        EXPECT_EQ(frame->CheckPlanes(), zerivo::nerbo::FramePlaneStatus::kOk);
        for (uint32_t i = 0; i < w * h; ++i) ASSERT_NEAR(frame->PlaneData(0)[i], c.y, 1) << i;
        for (uint32_t i = 0; i < 20; ++i) {
            ASSERT_NEAR(frame->PlaneData(1)[i], c.u, 1) << i;
            ASSERT_NEAR(frame->PlaneData(2)[i], c.v, 1) << i;
        }
    }
    RefPtr<VideoFrame> i420 = frameBuffer->readVideoFrame(9);
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->CheckPlanes(), zerivo::nerbo::FramePlaneStatus::kOk);
    EXPECT_NEAR(i420->PlaneData(2)[19], 240, 1);  // the last chroma sample is written too
}

TEST_F(FrameBufferTest, YuvaPixelsSplitIntoI420) {
    // Pixels hold Y, U, V, A as a shader would write them; odd size again.
    constexpr uint32_t w = 9, h = 7;
    std::vector<uint8_t> yuva(w * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &yuva[(y * w + x) * 4];
            p[0] = uint8_t(10 * y + x);
            p[1] = uint8_t(100 + 10 * y + x);
            p[2] = uint8_t(200 + 5 * y + x);
            p[3] = 255;
        }
    }
    std::shared_ptr<FrameBuffer> frameBuffer = FrameBuffer::create(w, h, {});
    ASSERT_TRUE(frameBuffer);
    frameBuffer->setEngine(&engine());
    DrawInto(*frameBuffer, RawTexture(yuva, w, h));
    RefPtr<VideoFrame> frame = frameBuffer->readYuvaAsI420(9);
    ASSERT_TRUE(frame);
    // The picture's top row is at GL's top, so the output rows are the picture's rows.
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            ASSERT_EQ(frame->PlaneData(0)[y * w + x], yuva[(y * w + x) * 4]) << x << "," << y;
        }
    }
    for (uint32_t j = 0; j < 4; ++j) {
        for (uint32_t i = 0; i < 5; ++i) {
            const uint8_t* topLeft = &yuva[((2 * j) * w + 2 * i) * 4];
            ASSERT_EQ(frame->PlaneData(1)[j * 5 + i], topLeft[1]) << i << "," << j;
            ASSERT_EQ(frame->PlaneData(2)[j * 5 + i], topLeft[2]) << i << "," << j;
        }
    }
}

TEST_F(FrameBufferTest, BindsAlongsideOtherTargetsAndLeavesBindingsAsFound) {
    // init leaves the binding it found, also when that is 0.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::shared_ptr<FrameBuffer> frameBuffer = FrameBuffer::create(16, 8, {});
    ASSERT_TRUE(frameBuffer);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_FALSE(FrameBuffer::create(0, 8, {}));

    // A render target used while the frame buffer is bound hands the binding back to it.
    std::vector<uint8_t> green(16 * 8 * 4, 0);
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
    Ref<GLRenderTarget> target = device().CreateRenderTargetWithSize(4, 4, kTextureFormatRGBA8888);
    sprite_->SetTexture(RawTexture(green, 16, 8), 0);
    frameBuffer->setEngine(&engine());
    frameBuffer->bind();
    target->Begin();
    target->End();
    sprite_->Draw(IdentityMvp());
    frameBuffer->unbind();

    // Reading while another target is bound reads the frame buffer and keeps that binding.
    target->Begin();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    std::vector<uint8_t> back(16 * 8 * 4);
    EXPECT_TRUE(frameBuffer->readPixels(back.data()));
    GLint after = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
    target->End();
    EXPECT_EQ(after, bound);
    EXPECT_TRUE(ImagesMatch("frame_buffer_nested", back, green, 16, 8));
}

TEST(FrameBufferWithoutEngine, BindsStraightThroughGLAndUndoesIt) {
    std::shared_ptr<platform::GLESContext> context = platform::GLESContext::Create(3);
    ASSERT_TRUE(context);
    ASSERT_TRUE(platform::GLESContext::SetCurrent(context));
    {
        std::shared_ptr<FrameBuffer> bare = FrameBuffer::create(4, 4, {});
        ASSERT_TRUE(bare);
        glViewport(1, 2, 3, 4);
        bare->bind();
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(GLuint(bound), bare->getFramebufferName());
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 4);
        bare->unbind();
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0);
        EXPECT_EQ(viewport[0], 1);
        EXPECT_EQ(viewport[3], 4);
    }
    platform::GLESContext::SetCurrent(nullptr);
    EXPECT_EQ(Engine::PeekInstance(), nullptr);
}

}  // namespace
}  // namespace tolm
