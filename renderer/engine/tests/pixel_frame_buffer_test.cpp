// The pixel-buffer frame pool: rendering into pooled BGRA buffers, handing them on or converting
// them (against ffmpeg's bgra-to-yuv420p), and dropping frames when the encoder holds every buffer.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/media/VideoFrame.h"
#include "platform/gl/GLESContext.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "renderer/engine/PixelFrameBuffer.h"
#include "renderer/engine/SpriteComponent.h"
#include "renderer/engine/tests/support/EngineTestSupport.h"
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

// RGBA rows from BGRA rows.
std::vector<uint8_t> SwapRedBlue(std::vector<uint8_t> pixels) {
    for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

// The picture rows (width x 4 bytes each) of a frame over a BGRA pixel buffer.
std::vector<uint8_t> BufferRows(const VideoFrame& frame) {
    const auto& buffer = frame.pixelBuffer;
    std::vector<uint8_t> rows(size_t(frame.width) * frame.height * 4);
    buffer->Lock(platform::kLockReadOnly);
    for (uint32_t y = 0; y < frame.height; ++y) {
        std::memcpy(&rows[size_t(y) * frame.width * 4],
                    buffer->BaseAddressOfPlane(0) + y * buffer->BytesPerRowOfPlane(0),
                    size_t(frame.width) * 4);
    }
    buffer->Unlock(platform::kLockReadOnly);
    return rows;
}

class PixelFrameBufferTest : public SpriteEngineTest {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>();
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=1 -frames:v 1 " +
                                    folder_->path() + "/picture.png"));
    }
    void SetUp() override {
        SpriteEngineTest::SetUp();
        sprite_->SetTexture(testing::TextureFromFile(device(), Path()), 0);
        // The picture the right way up in GL: its top row at GL's top.
        sprite_->SetFlip(false, true);
    }
    static std::string Path() { return folder_->path() + "/picture.png"; }

    bool Render(PixelFrameBuffer& pool) {
        if (!pool.Begin()) return false;
        sprite_->Draw(IdentityMvp());
        pool.End();
        return true;
    }
};

TEST_F(PixelFrameBufferTest, RendersBgraBuffersAndConvertsThemLikeFfmpeg) {
    std::shared_ptr<PixelFrameBuffer> pool =
        PixelFrameBuffer::Create(3, kFrameWidth, kFrameHeight, 0);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->GetPool()->FreeBuffers(), 3u);  // primed
    pool->setPts(40000);
    EXPECT_TRUE(pool->setFrameRate(25));

    // Format 6: the very buffer that was rendered into, rows in GL order (bottom first).
    ASSERT_TRUE(Render(*pool));
    const std::shared_ptr<platform::PixelBuffer> rendered = pool->CurrentPixelBuffer();
    ASSERT_TRUE(rendered);
    EXPECT_EQ(pool->GetBytesPerRow(), int32_t(rendered->BytesPerRowOfPlane(0)));
    RefPtr<VideoFrame> bgra = pool->OutputFrame(6);
    ASSERT_TRUE(bgra);
    EXPECT_EQ(bgra->pixelBuffer, rendered);
    EXPECT_FALSE(pool->CurrentPixelBuffer());
    EXPECT_EQ(bgra->format, 6u);
    EXPECT_EQ(bgra->strides[0], rendered->BytesPerRowOfPlane(0));
    EXPECT_EQ(bgra->pts, 40000);
    EXPECT_EQ(bgra->duration, 40000);
    EXPECT_EQ(bgra->CheckPlanes(), zerivo::nerbo::FramePlaneStatus::kOk);
    const std::vector<uint8_t> image = DecodedPixels(Path(), nullptr, nullptr);
    const std::vector<uint8_t> topFirst = FlipRows(BufferRows(*bgra), kFrameWidth * 4);
    EXPECT_TRUE(ImagesMatch("pixel_frame_buffer_bgra", SwapRedBlue(topFirst), image, kFrameWidth,
                            kFrameHeight));

    // Any other format: I420 flipped to top-first, against ffmpeg's bgra-to-yuv420p of the
    // same frame.
    std::vector<uint8_t> reference;
    ASSERT_TRUE(testing::FfmpegI420(folder_->path(), topFirst, "bgra", kFrameWidth, kFrameHeight,
                                    &reference));
    ASSERT_EQ(reference.size(), size_t(kFrameWidth) * kFrameHeight * 3 / 2);
    ASSERT_TRUE(Render(*pool));
    RefPtr<VideoFrame> i420 = pool->OutputFrame(9);
    ASSERT_TRUE(i420);
    EXPECT_EQ(i420->format, 9u);
    EXPECT_EQ(i420->strides[1], kFrameWidth / 2);
    EXPECT_EQ(i420->duration, 40000);
    const ::testing::AssertionResult close = testing::I420Close(
        "pixel_frame_buffer_i420", i420->PlaneData(0), reference, kFrameWidth, kFrameHeight);
    EXPECT_TRUE(close);
    std::printf("PSNR against ffmpeg's conversion: %s\n", close.message());
    const size_t luma = size_t(kFrameWidth) * kFrameHeight;

    // Into caller storage: format 9 gives a frame over it with the same planes.
    std::vector<uint8_t> storage(luma * 3 / 2);
    ASSERT_TRUE(Render(*pool));
    RefPtr<VideoFrame> into = pool->OutputFrameInto(9, storage.data(), storage.size());
    ASSERT_TRUE(into);
    EXPECT_EQ(into->PlaneData(0), storage.data());
    EXPECT_EQ(0, std::memcmp(storage.data(), i420->PlaneData(0), storage.size()));

    // Format 7 copies the buffer's rows and gives no frame; format 5 does nothing and keeps the
    // buffer for a later output.
    ASSERT_TRUE(Render(*pool));
    std::vector<uint8_t> rows(size_t(pool->GetBytesPerRow()) * kFrameHeight, 0);
    EXPECT_FALSE(pool->OutputFrameInto(5, rows.data(), rows.size()));
    EXPECT_TRUE(pool->CurrentPixelBuffer());
    EXPECT_FALSE(pool->OutputFrameInto(7, rows.data(), rows.size() - 1));  // short: refused
    EXPECT_TRUE(pool->CurrentPixelBuffer());
    EXPECT_FALSE(pool->OutputFrameInto(7, rows.data(), rows.size()));
    EXPECT_FALSE(pool->CurrentPixelBuffer());
    EXPECT_EQ(FlipRows(BufferRows(*bgra), kFrameWidth * 4), topFirst);
    EXPECT_EQ(0, std::memcmp(rows.data(), BufferRows(*bgra).data(), kFrameWidth * 4));
}

// On OpenGL ES 2 the rendered pixels come back through the texture cache instead of a direct
// BGRA read; the frame is the same.
class PixelFrameBufferGles2Test : public PixelFrameBufferTest {
  protected:
    void SetUp() override {
        platform::GLESContext::SetHighestAvailableAPI(2);
        PixelFrameBufferTest::SetUp();
    }
    void TearDown() override {
        PixelFrameBufferTest::TearDown();
        platform::GLESContext::SetHighestAvailableAPI(3);
    }
};

TEST_F(PixelFrameBufferGles2Test, RenderedFrameComesBackThroughTheCache) {
    ASSERT_FALSE(engine().IsGles3());
    std::shared_ptr<PixelFrameBuffer> pool =
        PixelFrameBuffer::Create(2, kFrameWidth, kFrameHeight, 0);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(Render(*pool));
    RefPtr<VideoFrame> bgra = pool->OutputFrame(6);
    ASSERT_TRUE(bgra);
    const std::vector<uint8_t> topFirst = FlipRows(BufferRows(*bgra), kFrameWidth * 4);
    EXPECT_TRUE(ImagesMatch("pixel_frame_buffer_gles2", SwapRedBlue(topFirst),
                            DecodedPixels(Path(), nullptr, nullptr), kFrameWidth, kFrameHeight));
}

TEST_F(PixelFrameBufferTest, FramesAreDroppedWhenEveryBufferIsHeld) {
    std::shared_ptr<PixelFrameBuffer> pool = PixelFrameBuffer::Create(2, 64, 32, 0);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->GetWaitLimit(), -1);
    std::vector<RefPtr<VideoFrame>> held;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Render(*pool));
        held.push_back(pool->OutputFrame(6));
    }

    // No waiting by default: dropped at once, with the line.
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool->Begin());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(log.CountContaining("Pool is out of buffers, dropping frame"), 1u);

    // With a wait limit the frame is dropped once the limit has passed, not before.
    pool->SetWaitLimit(50);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool->Begin());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(log.CountContaining("Pool is out of buffers, dropping frame"), 2u);

    // A buffer that comes back while Begin waits is taken at once.
    pool->SetWaitLimit(20000);
    RefPtr<VideoFrame> released = held.back();
    held.pop_back();
    std::thread encoder([frame = std::move(released)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        frame.reset();  // the encoder is done with it
    });
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pool->Begin());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    encoder.join();
    pool->End();
    EXPECT_TRUE(pool->OutputFrame(6));
}

TEST_F(PixelFrameBufferTest, CountsAndMisuse) {
    std::shared_ptr<PixelFrameBuffer> one = PixelFrameBuffer::Create(0, 8, 8, 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->GetMinimumBufferCount(), 1u);
    EXPECT_EQ(PixelFrameBuffer::Create(1, 8, 8, 0)->GetMinimumBufferCount(), 1u);
    EXPECT_EQ(PixelFrameBuffer::CreateDefault(8, 8, 0)->GetMinimumBufferCount(), 10u);
    EXPECT_FALSE(PixelFrameBuffer::Create(2, 0, 8, 0));

    // Nothing rendered: nothing to output, convert or read.
    EXPECT_FALSE(one->OutputFrame(6));
    EXPECT_FALSE(one->OutputFrame(9));
    std::vector<uint8_t> bytes(8 * 8 * 4);
    EXPECT_FALSE(one->ReadPixels(bytes.data(), bytes.size()));
    EXPECT_EQ(one->GetBytesPerRow(), 0);
    one->End();  // without Begin: nothing

    // A frame that was not output goes back to the pool at the next Begin.
    ASSERT_TRUE(Render(*one));
    ASSERT_TRUE(Render(*one));
    // FrameBuffer's read gives tight RGBA-sized rows.
    EXPECT_TRUE(one->readPixels(bytes.data()));
    EXPECT_FALSE(one->CurrentPixelBuffer());

    // Without a current GL context there is no texture cache. (Render objects go before their
    // engine.)
    one.reset();
    sprite_ = nullptr;
    Engine::DestroyInstance();
    LogCapture log;
    EXPECT_FALSE(PixelFrameBuffer::Create(2, 8, 8, 0));
    EXPECT_EQ(log.CountContaining("GLTextureCacheCreate fail"), 1u);
}

}  // namespace
}  // namespace tolm
