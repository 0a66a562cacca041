/*
 * Checks a pixel buffer pool from its creation to the return of its last buffer. The tests cover
 * plane layout and refused arguments, the limit on buffers out together with reuse of returned
 * memory, and release from several threads or after the pool has gone. A buffer counts as out
 * while a shared_ptr holds it, and dropping the last one moves its memory to the free list. The
 * expected counts therefore follow from which pointers are alive at that line.
 */
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/MediaStatus.h"
#include "platform/media/PixelBufferPool.h"

namespace platform {
namespace {

// The row alignment is fixed at 64 bytes, which the alignment checks rely on. A failed Create is
// recorded with EXPECT and gives a null pool, so callers assert on the result before using it.
std::shared_ptr<PixelBufferPool> MakePool(PixelFormat format, size_t width, size_t height,
                                          size_t minimum = 0) {
    std::shared_ptr<PixelBufferPool> pool;
    EXPECT_EQ(PixelBufferPool::Create({minimum}, {format, width, height, 64}, &pool), kMediaOk);
    return pool;
}

TEST(PixelBufferPool, BuffersHaveTheFormatAndAlignedRows) {
    auto pool = MakePool(PixelFormat::kI420VideoRange, 7, 5);
    ASSERT_TRUE(pool);
    std::shared_ptr<PixelBuffer> buffer;
    ASSERT_EQ(pool->CreatePixelBuffer(&buffer), kMediaOk);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->Format(), PixelFormat::kI420VideoRange);
    ASSERT_EQ(buffer->PlaneCount(), 3u);
    // Odd sizes round up when chroma is halved: 7 x 5 luma gives 4 x 3 chroma planes.
    EXPECT_EQ(buffer->WidthOfPlane(1), 4u);
    EXPECT_EQ(buffer->HeightOfPlane(2), 3u);
    ASSERT_EQ(buffer->Lock(kLockReadWrite), kMediaOk);
    for (size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(buffer->BytesPerRowOfPlane(p) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->BaseAddressOfPlane(p)) % 64, 0u);
    }
    // Planes do not overlap: the last byte of each plane is before the next plane starts.
    for (size_t p = 0; p + 1 < 3; ++p) {
        EXPECT_LE(buffer->BaseAddressOfPlane(p) +
                      buffer->BytesPerRowOfPlane(p) * buffer->HeightOfPlane(p),
                  buffer->BaseAddressOfPlane(p + 1));
    }
    buffer->Unlock(kLockReadWrite);

    std::shared_ptr<PixelBufferPool> none;
    EXPECT_EQ(PixelBufferPool::Create({}, {PixelFormat::kBGRA32, 0, 4, 64}, &none),
              kMediaInvalidArgument);
    // 48 is a multiple of 16 but not a power of two, so it is refused as a row alignment.
    EXPECT_EQ(PixelBufferPool::Create({}, {PixelFormat::kBGRA32, 4, 4, 48}, &none),
              kMediaInvalidArgument);
    EXPECT_EQ(PixelBufferPool::Create({}, {PixelFormat(1234), 4, 4, 64}, &none),
              kMediaInvalidPixelFormat);
    EXPECT_FALSE(none);
}

TEST(PixelBufferPool, ThresholdCapsBuffersOutAndReleasedMemoryIsReused) {
    auto pool = MakePool(PixelFormat::kBGRA32, 16, 8, 1);
    ASSERT_TRUE(pool);
    // At most two buffers may be out at once for calls made with these attributes.
    const PixelBufferPool::AuxAttributes aux{2};
    std::shared_ptr<PixelBuffer> a, b, c;
    ASSERT_EQ(pool->CreatePixelBufferWithAuxAttributes(aux, &a), kMediaOk);
    ASSERT_EQ(pool->CreatePixelBufferWithAuxAttributes(aux, &b), kMediaOk);
    EXPECT_EQ(pool->CreatePixelBufferWithAuxAttributes(aux, &c),
              kMediaWouldExceedAllocationThreshold);
    EXPECT_FALSE(c);
    EXPECT_EQ(pool->BuffersOut(), 2u);

    a->Lock(kLockReadWrite);
    // The address is kept past the unlock just to compare it later; it is not read through while
    // unlocked.
    uint8_t* memory = a->BaseAddressOfPlane(0);
    memory[0] = 77;
    a->Unlock(kLockReadWrite);
    a.reset();
    EXPECT_EQ(pool->FreeBuffers(), 1u);
    ASSERT_EQ(pool->CreatePixelBufferWithAuxAttributes(aux, &c), kMediaOk);
    c->Lock(kLockReadOnly);
    EXPECT_EQ(c->BaseAddressOfPlane(0), memory);  // the same block, pixels as they were
    EXPECT_EQ(c->BaseAddressOfPlane(0)[0], 77);
    c->Unlock(kLockReadOnly);

    // Without a threshold the pool keeps allocating.
    std::vector<std::shared_ptr<PixelBuffer>> many(5);
    for (auto& buffer : many) ASSERT_EQ(pool->CreatePixelBuffer(&buffer), kMediaOk);
    // b and c are still held, so the five new ones make seven.
    EXPECT_EQ(pool->BuffersOut(), 7u);
    many.clear();
    EXPECT_EQ(pool->FreeBuffers(), 5u);
    pool->Flush();
    EXPECT_EQ(pool->FreeBuffers(), 1u);  // the minimum count stays
}

TEST(PixelBufferPool, BuffersReleasedOnOtherThreadsAndAfterThePoolIsGone) {
    auto pool = MakePool(PixelFormat::kNV12FullRange, 32, 16);
    ASSERT_TRUE(pool);
    // Four threads hold at most one buffer each, so the limit of four matches the largest number
    // out together and also bounds the free list afterwards.
    const PixelBufferPool::AuxAttributes aux{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::shared_ptr<PixelBuffer> buffer;
                if (pool->CreatePixelBufferWithAuxAttributes(aux, &buffer) == kMediaOk) {
                    buffer->Lock(kLockReadWrite);
                    buffer->BaseAddressOfPlane(1)[0] = uint8_t(i);
                    buffer->Unlock(kLockReadWrite);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(pool->BuffersOut(), 0u);
    EXPECT_LE(pool->FreeBuffers(), 4u);

    std::shared_ptr<PixelBuffer> survivor;
    ASSERT_EQ(pool->CreatePixelBuffer(&survivor), kMediaOk);
    // The pool goes while one of its buffers is out, so the buffer cannot depend on the pool
    // object to release its memory.
    pool.reset();
    // The buffer stays usable; its memory is freed when it goes (ASan would catch a leak or a
    // write into freed memory).
    survivor->Lock(kLockReadWrite);
    survivor->BaseAddressOfPlane(0)[0] = 1;
    survivor->Unlock(kLockReadWrite);
    survivor.reset();
}

}  // namespace
}  // namespace platform
