/*
 * Checks PixelBuffer on its own: plane geometry per format, refused arguments, lock counting,
 * wrapped outside memory, attachments and use from several threads. Plane addresses are available
 * just between Lock and the matching Unlock, so the tests lock before they look at memory. Threads
 * share a buffer by copying its shared_ptr, and the main thread joins them before it checks the
 * final state.
 */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/MediaStatus.h"
#include "platform/media/PixelBuffer.h"
#include "testing/TestKit.h"

namespace platform {
namespace {

TEST(PixelBuffer, PlanesFollowTheFormatAtOddSizes) {
    // The expected planes are listed as width, height and bytes per pixel, in plane order.
    struct Case {
        PixelFormat format;
        size_t width, height;
        std::vector<PlaneGeometry> planes;
    };
    // Chroma sizes round up, so no edge pixel is left without colour. NV12 at 5 x 3 has a 3 x 2
    // second plane with two bytes per pixel, because both chroma samples sit side by side; I420 at
    // 7 x 5 splits them into two 4 x 3 planes of one byte.
    const Case cases[] = {
        {PixelFormat::kBGRA32, 5, 3, {{5, 3, 4}}},
        {PixelFormat::kRGBA32, 1, 1, {{1, 1, 4}}},
        {PixelFormat::kRGB24, 5, 2, {{5, 2, 3}}},
        {PixelFormat::kNV12VideoRange, 5, 3, {{5, 3, 1}, {3, 2, 2}}},
        {PixelFormat::kNV12FullRange, 4, 4, {{4, 4, 1}, {2, 2, 2}}},
        {PixelFormat::kI420VideoRange, 7, 5, {{7, 5, 1}, {4, 3, 1}, {4, 3, 1}}},
        {PixelFormat::kI420FullRange, 2, 2, {{2, 2, 1}, {1, 1, 1}, {1, 1, 1}}},
    };
    for (const Case& c : cases) {
        // Names the format in a failure message, since every case runs through the same
        // assertions.
        SCOPED_TRACE(PixelFormatName(c.format));
        auto buffer = PixelBuffer::Create(c.width, c.height, c.format);
        ASSERT_TRUE(buffer);
        ASSERT_EQ(buffer->PlaneCount(), c.planes.size());
        EXPECT_EQ(buffer->IsPlanar(), c.planes.size() > 1);
        ASSERT_EQ(buffer->Lock(kLockReadOnly), kMediaOk);
        for (size_t i = 0; i < c.planes.size(); ++i) {
            EXPECT_EQ(buffer->WidthOfPlane(i), c.planes[i].width);
            EXPECT_EQ(buffer->HeightOfPlane(i), c.planes[i].height);
            EXPECT_EQ(buffer->BytesPerPixelOfPlane(i), c.planes[i].bytesPerPixel);
            const size_t stride = buffer->BytesPerRowOfPlane(i);
            EXPECT_EQ(stride % 64, 0u);
            // The stride covers the visible pixels plus padding: a BGRA row of 5 pixels needs 20
            // bytes, and the alignment check above makes that at least 64.
            EXPECT_GE(stride, c.planes[i].width * c.planes[i].bytesPerPixel);
            const uint8_t* base = buffer->BaseAddressOfPlane(i);
            ASSERT_NE(base, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);
            // A new buffer is zeroed over the whole stride, padding included.
            for (size_t b = 0; b < stride * c.planes[i].height; ++b) ASSERT_EQ(base[b], 0);
        }
        // Planes do not overlap: each starts past the end of the one before.
        for (size_t i = 1; i < c.planes.size(); ++i) {
            EXPECT_GE(buffer->BaseAddressOfPlane(i),
                      buffer->BaseAddressOfPlane(i - 1) +
                          buffer->BytesPerRowOfPlane(i - 1) * buffer->HeightOfPlane(i - 1));
        }
        // The index one past the last plane gives zero or null instead of failing, even while the
        // buffer is locked.
        EXPECT_EQ(buffer->WidthOfPlane(c.planes.size()), 0u);
        EXPECT_EQ(buffer->BaseAddressOfPlane(c.planes.size()), nullptr);
        EXPECT_EQ(buffer->Unlock(kLockReadOnly), kMediaOk);
    }
    // A format's name is either its four characters or, as for kRGB24, a plain decimal number.
    EXPECT_EQ(PixelFormatName(PixelFormat::kNV12VideoRange), "420v");
    EXPECT_EQ(PixelFormatName(PixelFormat::kRGB24), "24");
}

TEST(PixelBuffer, RefusesBadSizesFormatsAndAlignments) {
    EXPECT_FALSE(PixelBuffer::Create(0, 4, PixelFormat::kBGRA32));
    EXPECT_FALSE(PixelBuffer::Create(4, 0, PixelFormat::kBGRA32));
    EXPECT_FALSE(PixelBuffer::Create(4, 4, static_cast<PixelFormat>(1234)));
    // The alignment must be a power of two, which rules out both 3 and 0.
    EXPECT_FALSE(PixelBuffer::Create(4, 4, PixelFormat::kBGRA32, {.bytesPerRowAlignment = 3}));
    EXPECT_FALSE(PixelBuffer::Create(4, 4, PixelFormat::kBGRA32, {.bytesPerRowAlignment = 0}));
    // An alignment of 1 is accepted and adds no padding: 5 pixels of 3 bytes give a stride of
    // exactly 15.
    auto tight = PixelBuffer::Create(5, 2, PixelFormat::kRGB24, {.bytesPerRowAlignment = 1});
    ASSERT_TRUE(tight);
    EXPECT_EQ(tight->BytesPerRowOfPlane(0), 15u);
}

TEST(PixelBuffer, BaseAddressOnlyWhileLockedAndSeedMovesOnWriteUnlock) {
    auto buffer = PixelBuffer::Create(4, 4, PixelFormat::kRGBA32);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->BaseAddressOfPlane(0), nullptr);
    EXPECT_EQ(buffer->Unlock(kLockReadOnly), kMediaNotLocked);
    // Taken before the first lock, so that a read lock can be shown to leave it alone and a write
    // lock to change it.
    const uint64_t seed = buffer->Seed();

    ASSERT_EQ(buffer->Lock(kLockReadOnly), kMediaOk);
    EXPECT_NE(buffer->BaseAddressOfPlane(0), nullptr);
    // A read-only lock cannot be released as a write lock.
    EXPECT_EQ(buffer->Unlock(kLockReadWrite), kMediaNotLocked);
    EXPECT_EQ(buffer->Unlock(kLockReadOnly), kMediaOk);
    EXPECT_EQ(buffer->Seed(), seed);
    EXPECT_FALSE(buffer->IsLocked());

    ASSERT_EQ(buffer->Lock(kLockReadWrite), kMediaOk);
    // Locks nest and are counted by kind. The read lock inside the write lock is released first,
    // and the buffer stays locked until the write lock goes too.
    ASSERT_EQ(buffer->Lock(kLockReadOnly), kMediaOk);  // nested
    buffer->BaseAddressOfPlane(0)[0] = 7;
    EXPECT_EQ(buffer->Unlock(kLockReadOnly), kMediaOk);
    EXPECT_TRUE(buffer->IsLocked());
    EXPECT_EQ(buffer->Unlock(kLockReadWrite), kMediaOk);
    // Both locks are gone here, and the changed seed tells a reader that cached pixels are out of
    // date.
    EXPECT_NE(buffer->Seed(), seed);
    EXPECT_EQ(buffer->BaseAddressOfPlane(0), nullptr);
}

TEST(PixelBuffer, WrappedPlanesAreReleasedOnceByTheLastHolder) {
    // Sized as stride times rows. A 5 x 4 image has four Y rows, here 6 bytes apart, and two
    // chroma rows of 3 pixels, which need 6 bytes and are given 8.
    std::vector<uint8_t> y(6 * 4), uv(8 * 2);
    uint8_t* planes[] = {y.data(), uv.data()};
    const size_t strides[] = {6, 8};
    // Atomic because the release callback runs on whichever thread drops the last reference.
    std::atomic<int> released{0};
    auto buffer = PixelBuffer::CreateWithPlanes(5, 4, PixelFormat::kNV12FullRange, planes, strides,
                                                [&] { released.fetch_add(1); });
    ASSERT_TRUE(buffer);
    // The caller's strides are kept as given; wrapped memory need not follow the 64-byte default.
    EXPECT_EQ(buffer->BytesPerRowOfPlane(0), 6u);
    EXPECT_EQ(buffer->BytesPerRowOfPlane(1), 8u);
    buffer->Lock(kLockReadOnly);
    EXPECT_EQ(buffer->BaseAddressOfPlane(1), uv.data());
    buffer->Unlock(kLockReadOnly);

    std::vector<std::thread> holders;
    for (int i = 0; i < 4; ++i) {
        // Each thread owns a copy of the shared_ptr, so the planes stay valid after the test drops
        // its own reference below.
        holders.emplace_back([copy = buffer] {
            for (int n = 0; n < 200; ++n) {
                copy->Lock(kLockReadOnly);
                ASSERT_NE(copy->BaseAddressOfPlane(0), nullptr);
                copy->Unlock(kLockReadOnly);
            }
        });
    }
    buffer.reset();
    for (auto& t : holders) t.join();
    // The joins come first: by then every copy has been destroyed, so the callback must have run
    // exactly once.
    EXPECT_EQ(released.load(), 1);

    // Planes that do not fit the format give no buffer, and the memory goes back at once.
    const size_t shortStrides[] = {4, 8};  // 4 < 5 bytes of a Y row
    // A plain int is enough, because the refusing call runs the callback on this thread before it
    // returns.
    int refused = 0;
    EXPECT_FALSE(PixelBuffer::CreateWithPlanes(5, 4, PixelFormat::kNV12FullRange, planes,
                                               shortStrides, [&] { ++refused; }));
    // One plane is too few for NV12, although its stride of 6 would fit the Y rows.
    uint8_t* onePlane[] = {y.data()};
    const size_t oneStride[] = {6};
    EXPECT_FALSE(PixelBuffer::CreateWithPlanes(5, 4, PixelFormat::kNV12FullRange, onePlane,
                                               oneStride, [&] { ++refused; }));
    EXPECT_EQ(refused, 2);
}

TEST(PixelBuffer, AttachmentsKeepModesAndPropagateOnlyThoseMarked) {
    auto source = PixelBuffer::Create(2, 2, PixelFormat::kBGRA32);
    auto destination = PixelBuffer::Create(2, 2, PixelFormat::kBGRA32);
    source->SetAttachment("ColorPrimaries", std::string("ITU_R_709_2"),
                          AttachmentMode::kShouldPropagate);
    source->SetAttachment("FrameNumber", int64_t{42}, AttachmentMode::kShouldNotPropagate);
    // The same key is set beforehand with the opposite mode, so the test shows that propagation
    // replaces both the value and the mode.
    destination->SetAttachment("ColorPrimaries", std::string("old"),
                               AttachmentMode::kShouldNotPropagate);

    AttachmentMode mode{};
    auto value = source->GetAttachment("FrameNumber", &mode);
    ASSERT_TRUE(value);
    EXPECT_EQ(std::get<int64_t>(*value), 42);
    EXPECT_EQ(mode, AttachmentMode::kShouldNotPropagate);

    source->PropagateAttachments(*destination);
    // The entry arrives still marked for propagation, so it can travel on from the destination to
    // a further buffer.
    EXPECT_EQ(std::get<std::string>(*destination->GetAttachment("ColorPrimaries", &mode)),
              "ITU_R_709_2");
    EXPECT_EQ(mode, AttachmentMode::kShouldPropagate);
    EXPECT_FALSE(destination->GetAttachment("FrameNumber"));

    source->RemoveAttachment("FrameNumber");
    EXPECT_FALSE(source->GetAttachment("FrameNumber"));
    source->RemoveAllAttachments();
    EXPECT_FALSE(source->GetAttachment("ColorPrimaries"));
}

TEST(PixelBuffer, ConcurrentLocksAndAttachmentsAreSafe) {
    auto buffer = PixelBuffer::Create(16, 16, PixelFormat::kI420FullRange);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([buffer, t] {
            for (int n = 0; n < 300; ++n) {
                // Threads with odd and even t pick opposite kinds of lock in the same round, which
                // mixes readers and writers.
                const uint32_t flags = (n + t) % 2 ? kLockReadOnly : kLockReadWrite;
                ASSERT_EQ(buffer->Lock(flags), kMediaOk);
                ASSERT_NE(buffer->BaseAddressOfPlane(2), nullptr);
                ASSERT_EQ(buffer->Unlock(flags), kMediaOk);
                // Each thread writes a key of its own, while all of them read k0 as thread 0
                // changes it.
                buffer->SetAttachment("k" + std::to_string(t), int64_t{n},
                                      AttachmentMode::kShouldPropagate);
                buffer->GetAttachment("k0");
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(buffer->IsLocked());
    // The last round of thread 3 stored n = 299, and no other thread writes k3.
    EXPECT_EQ(std::get<int64_t>(*buffer->GetAttachment("k3")), 299);
}

}  // namespace
}  // namespace platform
