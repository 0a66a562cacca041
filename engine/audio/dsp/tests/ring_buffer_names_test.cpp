// The voice-processing names of the element ring: the documented cases of writing past the
// capacity, re-reading by moving the read position back across the start, reads that hand out a
// pointer or copy across the wrap, random traffic against a deque, and null buffers or data that
// give 0 and one log line without touching the ring.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/dsp/RingBuffer.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::ring_buffer_names_test {
namespace {

// Checks the element ring from outside: a test creates a ring, writes known values, reads them
// back or moves over them, and compares the returned counts with what AvailableRead and
// AvailableWrite report. Counts are in elements, whose byte size is fixed at creation, so one
// element may be a single byte or a block of 128 floats. Some tests also look into readPos, wrap
// and data to pin the position arithmetic at the end of the storage. Tests on float data mostly
// use the ramp from Floats, where a value tells its own position in the input.
std::vector<float> Floats(size_t n, float start) {
    std::vector<float> v(n);
    // Element i holds start + i, so Floats(300, 1.0f)[128] is 129 and a read from the wrong
    // position shows as a wrong number.
    for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
    return v;
}

TEST(RingBufferNames, WritingPastTheCapacityTakesWhatFits) {
    RingBufferPtr ring = RingBuffer_Create(480, sizeof(float));
    ASSERT_TRUE(ring);
    const std::vector<float> in = Floats(500, 1.0f);
    EXPECT_EQ(RingBuffer_Write(ring.get(), in.data(), 500), 480u);
    EXPECT_EQ(RingBuffer_AvailableRead(ring.get()), 480u);
    EXPECT_EQ(RingBuffer_AvailableWrite(ring.get()), 0u);
    // A full ring returns 0 instead of overwriting its oldest element; otherwise the read below
    // would not match the first 480 inputs.
    EXPECT_EQ(RingBuffer_Write(ring.get(), in.data(), 1), 0u);
    std::vector<float> out(480);
    // out has room for exactly 480, so asking for 500 relies on the read stopping at what is
    // queued. With a null second argument the samples must land in out, even though they lie in
    // one piece.
    EXPECT_EQ(RingBuffer_Read(ring.get(), nullptr, out.data(), 500), 480u);
    EXPECT_EQ(out, std::vector<float>(in.begin(), in.begin() + 480));
}

TEST(RingBufferNames, MovingBackReReadsTheOverlap) {
    RingBufferPtr ring = RingBuffer_Create(896, sizeof(float));
    ASSERT_TRUE(ring);
    const std::vector<float> in = Floats(300, 1.0f);
    ASSERT_EQ(RingBuffer_Write(ring.get(), in.data(), 300), 300u);
    std::vector<float> block(256);
    ASSERT_EQ(RingBuffer_Read(ring.get(), nullptr, block.data(), 256), 256u);
    // 300 written and 256 read leave 44; going back 128 makes 44 + 128 = 172 readable, since no
    // later write has claimed those slots.
    EXPECT_EQ(RingBuffer_MoveReadPtr(ring.get(), -128), -128);
    EXPECT_EQ(RingBuffer_AvailableRead(ring.get()), 172u);
    float first = 0.0f;
    ASSERT_EQ(RingBuffer_Read(ring.get(), nullptr, &first, 1), 1u);
    // The read position is now 256 - 128 = 128, and in[128] is 129.
    EXPECT_EQ(first, 129.0f);
}

TEST(RingBufferNames, MovingBackAcrossTheStartWrapsTheReadPosition) {
    constexpr size_t kCount = 64;
    RingBufferPtr ring = RingBuffer_Create(kCount, sizeof(int16_t));
    ASSERT_TRUE(ring);
    const int16_t in[5] = {11, 12, 13, 14, 15};
    int16_t out[10];
    ASSERT_EQ(RingBuffer_Write(ring.get(), in, 5), 5u);
    ASSERT_EQ(RingBuffer_Read(ring.get(), nullptr, out, 5), 5u);
    // The reader stands at 5, so ten back gives 5 - 10 + 64 = 59, which is kCount - 5. The writer,
    // still at 5, is now a lap ahead, hence wrap 1 and 64 - 59 + 5 = 10 readable.
    EXPECT_EQ(RingBuffer_MoveReadPtr(ring.get(), -10), -10);
    EXPECT_EQ(ring->readPos, kCount - 5);
    EXPECT_EQ(ring->wrap, 1);
    EXPECT_EQ(RingBuffer_AvailableRead(ring.get()), 10u);
    // The last five slots (never written, zero) and the five samples, in order.
    void* at = nullptr;
    // The ten elements lie in slots 59 to 63 and 0 to 4. Two pieces cannot be handed out as one
    // pointer, so they are copied and at becomes out.
    ASSERT_EQ(RingBuffer_Read(ring.get(), &at, out, 10), 10u);
    EXPECT_EQ(at, out);
    EXPECT_EQ(std::vector<int16_t>(out, out + 10),
              (std::vector<int16_t>{0, 0, 0, 0, 0, 11, 12, 13, 14, 15}));
}

TEST(RingBufferNames, MovesAreClampedToTheReadableAndFreeElements) {
    RingBufferPtr ring = RingBuffer_Create(100, 1);
    ASSERT_TRUE(ring);
    const std::vector<uint8_t> in(30, 9);
    ASSERT_EQ(RingBuffer_Write(ring.get(), in.data(), 30), 30u);
    // A forward move is cut to the 30 queued elements and returns the distance really moved.
    EXPECT_EQ(RingBuffer_MoveReadPtr(ring.get(), 1000), 30);
    EXPECT_EQ(RingBuffer_AvailableRead(ring.get()), 0u);
    // A backward move is cut to the free space. The ring is empty here, so all 100 slots are taken
    // back and it ends up full, with reader and writer on the same slot.
    EXPECT_EQ(RingBuffer_MoveReadPtr(ring.get(), -1000), -100);
    EXPECT_EQ(RingBuffer_AvailableRead(ring.get()), 100u);
    EXPECT_EQ(RingBuffer_AvailableWrite(ring.get()), 0u);
}

// A read position that reaches the capacity stays there (same wrap) until the next read.
TEST(RingBufferNames, PositionAtTheCapacityDoesNotWrap) {
    RingBufferPtr ring = RingBuffer_Create(10, sizeof(int32_t));
    ASSERT_TRUE(ring);
    int32_t in[10];
    for (int i = 0; i < 10; ++i) in[i] = i + 1;
    int32_t out[10] = {};
    ASSERT_EQ(RingBuffer_Write(ring.get(), in, 10), 10u);
    ASSERT_EQ(RingBuffer_Read(ring.get(), nullptr, out, 10), 10u);
    // Reader and writer both stand at 10. Equal positions mean empty while wrap is 0; with wrap 1
    // they would mean full, which is why wrap must not flip here.
    EXPECT_EQ(ring->readPos, 10u);
    EXPECT_EQ(ring->wrap, 0);
    EXPECT_EQ(RingBuffer_AvailableRead(ring.get()), 0u);
    EXPECT_EQ(RingBuffer_AvailableWrite(ring.get()), 10u);
    // The writer has no slot left before the end, so these three go to the start of the storage,
    // and the count becomes 10 - 10 + 3 = 3.
    ASSERT_EQ(RingBuffer_Write(ring.get(), in + 4, 3), 3u);
    EXPECT_EQ(RingBuffer_AvailableRead(ring.get()), 3u);
    ASSERT_EQ(RingBuffer_Read(ring.get(), nullptr, out, 3), 3u);
    EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{5, 6, 7}));
}

TEST(RingBufferNames, ReadsHandOutAPointerOnlyForOnePiece) {
    RingBufferPtr ring = RingBuffer_Create(8, sizeof(float));
    ASSERT_TRUE(ring);
    const std::vector<float> in = Floats(8, 1.0f);
    ASSERT_EQ(RingBuffer_Write(ring.get(), in.data(), 6), 6u);
    float out[8] = {};
    void* at = nullptr;
    ASSERT_EQ(RingBuffer_Read(ring.get(), &at, out, 4), 4u);
    // The four elements start at slot 0 in one piece, so the result must be the address of the
    // storage itself. Such a pointer shows live slots: use it before a later write can replace
    // them, as the checks here do.
    const auto* storage = reinterpret_cast<const float*>(ring->data.data());
    EXPECT_EQ(at, storage);
    EXPECT_EQ(out[0], 0.0f);  // nothing copied
    EXPECT_EQ(static_cast<const float*>(at)[3], 4.0f);

    // 2 left at slots 4, 5; 4 more wrap to slots 6, 7, 0, 1: a read of all six is copied.
    ASSERT_EQ(RingBuffer_Write(ring.get(), in.data() + 6, 2), 2u);
    ASSERT_EQ(RingBuffer_Write(ring.get(), in.data(), 2), 2u);
    // Eight are asked but six are queued, so the count is cut to 6.
    ASSERT_EQ(RingBuffer_Read(ring.get(), &at, out, 8), 6u);
    EXPECT_EQ(at, out);
    EXPECT_EQ(std::vector<float>(out, out + 6),
              (std::vector<float>{5.0f, 6.0f, 7.0f, 8.0f, 1.0f, 2.0f}));
}

TEST(RingBufferNames, InitEmptiesAndZeroes) {
    RingBufferPtr ring = RingBuffer_Create(16, sizeof(int16_t));
    ASSERT_TRUE(ring);
    const std::vector<int16_t> in(12, 77);
    ASSERT_EQ(RingBuffer_Write(ring.get(), in.data(), 12), 12u);
    RingBuffer_Init(ring.get());
    EXPECT_EQ(RingBuffer_AvailableRead(ring.get()), 0u);
    EXPECT_EQ(RingBuffer_AvailableWrite(ring.get()), 16u);
    // Moving back over all 16 free slots makes the whole storage readable, which is the way to see
    // that Init also cleared the 77s and did not just reset the positions.
    EXPECT_EQ(RingBuffer_MoveReadPtr(ring.get(), -16), -16);
    // Filled with 5 beforehand, so zeros found later must have come from the ring.
    std::vector<int16_t> out(16, 5);
    ASSERT_EQ(RingBuffer_Read(ring.get(), nullptr, out.data(), 16), 16u);
    EXPECT_EQ(out, std::vector<int16_t>(16, 0));
}

// Blocks of 128 floats as the echo canceller keeps them, random traffic against a deque.
TEST(RingBufferNames, RandomBlockTrafficMatchesADeque) {
    constexpr size_t kBlock = 128;
    RingBufferPtr ring = RingBuffer_Create(100, kBlock * sizeof(float));
    ASSERT_TRUE(ring);
    // The fixed seed repeats the same traffic on a given standard library, so a step number in a
    // failure can be reached again.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> count(0, 40);
    std::uniform_int_distribution<int> op(0, 2);
    std::deque<float> model;
    // A running number as float stays exact here: at most 2000 * 40 * 128 = 10,240,000 values are
    // drawn, below 2^24, where adding 1 would stop working.
    float next = 0.0f;
    for (int step = 0; step < 2000; ++step) {
        const size_t n = static_cast<size_t>(count(rng));
        std::vector<float> buf(n * kBlock, -1.0f);
        const size_t readable = model.size() / kBlock;
        switch (op(rng)) {
            case 0: {
                for (float& v : buf) v = next++;
                const size_t taken = RingBuffer_Write(ring.get(), buf.data(), n);
                // Refused blocks have used up numbers too, so the stream has gaps; the model
                // therefore takes just the blocks the ring accepted.
                ASSERT_EQ(taken, std::min(n, 100 - readable));
                model.insert(model.end(), buf.begin(),
                             buf.begin() + static_cast<std::ptrdiff_t>(taken * kBlock));
                break;
            }
            case 1: {
                void* at = nullptr;
                const size_t got = RingBuffer_Read(ring.get(), &at, buf.data(), n);
                ASSERT_EQ(got, std::min(n, readable));
                // The data may be in the storage or in buf, depending on the wrap, so the
                // comparison goes through at and not through buf.
                const auto* values = static_cast<const float*>(at);
                for (size_t i = 0; i < got * kBlock; ++i) {
                    ASSERT_EQ(values[i], model.front()) << "step " << step;
                    model.pop_front();
                }
                break;
            }
            default: {
                // Skip forward some blocks.
                const int moved = RingBuffer_MoveReadPtr(ring.get(), static_cast<int>(n));
                ASSERT_EQ(static_cast<size_t>(moved), std::min(n, readable));
                // The ring moves in blocks while the model holds single floats, hence the factor
                // of 128.
                model.erase(model.begin(), model.begin() + moved * static_cast<int>(kBlock));
                break;
            }
        }
        ASSERT_EQ(RingBuffer_AvailableRead(ring.get()), model.size() / kBlock) << "step " << step;
    }
}

TEST(RingBufferNames, NullBufferOrDataGivesZeroAndLogsOnce) {
    RingBufferPtr ring = RingBuffer_Create(32, sizeof(int16_t));
    ASSERT_TRUE(ring);
    const int16_t in[4] = {1, 2, 3, 4};
    ASSERT_EQ(RingBuffer_Write(ring.get(), in, 4), 4u);
    // A plain pointer for the lambdas; it must not be used after ring is handed to RingBuffer_Free
    // at the end.
    RingBuffer* r = ring.get();
    int16_t out[4] = {9, 9, 9, 9};
    struct Case {
        const char* what;
        // Results of different types are cast to long so that one table can hold them; a failed
        // create counts as 0.
        std::function<long()> call;
    };
    const Case cases[] = {
        {"read without buffer",
         [&] { return static_cast<long>(RingBuffer_Read(nullptr, nullptr, out, 4)); }},
        {"read without data",
         [&] {
             void* at = nullptr;
             return static_cast<long>(RingBuffer_Read(r, &at, nullptr, 4));
         }},
        {"write without buffer",
         [&] { return static_cast<long>(RingBuffer_Write(nullptr, in, 4)); }},
        {"write without data", [&] { return static_cast<long>(RingBuffer_Write(r, nullptr, 4)); }},
        {"move without buffer",
         [&] { return static_cast<long>(RingBuffer_MoveReadPtr(nullptr, 3)); }},
        {"readable without buffer",
         [&] { return static_cast<long>(RingBuffer_AvailableRead(nullptr)); }},
        {"free space without buffer",
         [&] { return static_cast<long>(RingBuffer_AvailableWrite(nullptr)); }},
        {"init without buffer",
         [&] {
             RingBuffer_Init(nullptr);
             return 0L;
         }},
        {"no elements", [&] { return RingBuffer_Create(0, 4) ? 1L : 0L; }},
        {"elements of no size", [&] { return RingBuffer_Create(4, 0) ? 1L : 0L; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps the count at one line per call.
        testkit::ApmLogCapture log;
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("[ZanfoApm]: (ring_buffer: ", 0), 0u) << log.lines()[0];
        // The four queued elements and the nines in out must survive each bad call, the ones that
        // pass the real ring included.
        EXPECT_EQ(RingBuffer_AvailableRead(r), 4u);
        EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{9, 9, 9, 9}));
    }
    testkit::ApmLogCapture log;
    // Freeing null is the exception among the null calls: it is allowed and logs nothing, just as
    // freeing a real ring does.
    RingBuffer_Free(nullptr);
    RingBuffer_Free(std::move(ring));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace zanfo_apm::ring_buffer_names_test
