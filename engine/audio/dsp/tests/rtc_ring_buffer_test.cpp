// The ring of fixed-size elements: writes cut to the free space, reads in one piece without a
// copy, moves of the read position back and forth over the wrap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "engine/audio/dsp/RtcRingBuffer.h"

namespace zerivo::nerbo {
namespace {

TEST(RtcRingBufferTest, WrapsAndReadsInPieces) {
    EXPECT_EQ(RtcRingBuffer_Create(0, 4), nullptr);
    EXPECT_EQ(RtcRingBuffer_Create(8, 0), nullptr);
    RtcRingBufferPtr rb = RtcRingBuffer_Create(8, sizeof(int16_t));
    ASSERT_NE(rb, nullptr);
    const int16_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(RtcRingBuffer_Write(rb.get(), ten, 10), 8u);
    EXPECT_EQ(rb->writePos, 8u);
    EXPECT_EQ(rb->wrap, 0);
    EXPECT_EQ(RtcRingBuffer_AvailableWrite(rb.get()), 0u);

    int16_t got[8] = {};
    void* where = nullptr;
    EXPECT_EQ(RtcRingBuffer_Read(rb.get(), &where, got, 5), 5u);
    EXPECT_EQ(where, static_cast<void*>(rb->data.data()));  // in one piece: no copy
    EXPECT_EQ(got[0], 0);

    const int16_t four[4] = {11, 12, 13, 14};
    EXPECT_EQ(RtcRingBuffer_Write(rb.get(), four, 4), 4u);
    EXPECT_EQ(rb->wrap, 1);
    EXPECT_EQ(RtcRingBuffer_AvailableRead(rb.get()), 7u);
    EXPECT_EQ(RtcRingBuffer_Read(rb.get(), &where, got, 7), 7u);
    EXPECT_EQ(where, static_cast<void*>(got));
    const int16_t expected[7] = {6, 7, 8, 11, 12, 13, 14};
    EXPECT_TRUE(std::equal(expected, expected + 7, got));
    EXPECT_EQ(rb->wrap, 0);
    EXPECT_EQ(RtcRingBuffer_AvailableRead(rb.get()), 0u);

    // Back past the start of the storage: the reader goes a lap back.
    EXPECT_EQ(RtcRingBuffer_MoveReadPtr(rb.get(), -6), -6);
    EXPECT_EQ(rb->readPos, 6u);
    EXPECT_EQ(rb->wrap, 1);
    EXPECT_EQ(RtcRingBuffer_AvailableRead(rb.get()), 6u);
    EXPECT_EQ(RtcRingBuffer_MoveReadPtr(rb.get(), -5), -2);  // only 2 free elements
    EXPECT_EQ(RtcRingBuffer_MoveReadPtr(rb.get(), 100), 8);

    EXPECT_EQ(RtcRingBuffer_Read(nullptr, nullptr, got, 1), 0u);
    EXPECT_EQ(RtcRingBuffer_Read(rb.get(), nullptr, nullptr, 1), 0u);
    EXPECT_EQ(RtcRingBuffer_Write(rb.get(), nullptr, 1), 0u);
    EXPECT_EQ(RtcRingBuffer_AvailableRead(nullptr), 0u);
    RtcRingBuffer_Init(rb.get());
    EXPECT_EQ(RtcRingBuffer_AvailableRead(rb.get()), 0u);
    RtcRingBuffer_Free(std::move(rb));
}

TEST(RtcRingBufferTest, WriteEndingAtStorageEndWrapsOnNextWrite) {
    RtcRingBufferPtr rb = RtcRingBuffer_Create(4, 1);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(RtcRingBuffer_Write(rb.get(), bytes, 4), 4u);
    EXPECT_EQ(rb->writePos, 4u);
    EXPECT_EQ(rb->wrap, 0);
    uint8_t got[4] = {};
    EXPECT_EQ(RtcRingBuffer_Read(rb.get(), nullptr, got, 4), 4u);
    EXPECT_EQ(rb->readPos, 4u);
    EXPECT_EQ(RtcRingBuffer_Write(rb.get(), bytes, 2), 2u);
    EXPECT_EQ(rb->wrap, 1);
    EXPECT_EQ(rb->writePos, 2u);
    EXPECT_EQ(RtcRingBuffer_Read(rb.get(), nullptr, got, 4), 2u);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);
}

}  // namespace
}  // namespace zerivo::nerbo
