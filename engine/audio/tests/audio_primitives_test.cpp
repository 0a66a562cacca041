/*
 * Tests the small building blocks under the mixer one at a time: the ring buffer and writing back
 * into it, the fade curves, the audio log and the event. Most tests walk a table of cases and
 * compare exact results, including what comes back for null handles and values out of range. The
 * log tests change the output used by the whole process, so the last of them installs the default
 * again before it ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioConfTypes.h"
#include "engine/audio/AudioEvent.h"
#include "engine/audio/AudioFade.h"
#include "engine/audio/AudioLog.h"
#include "engine/audio/RingWriteBack.h"
#include "engine/audio/dsp/RtcRingBuffer.h"
#include "engine/core/log/LogTypes.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// The log output gets only text and length, with no context pointer, so the captured text has to
// live in a global that each check clears first.
std::string g_log;
void Capture(const char* text, size_t length) {
    g_log.append(text, length);
}

// A new ring is zeroed even where freed memory full of data was, for small storage (from the
// heap) and large storage (mapped on its own), and a written ring hands its data back.
TEST(AudioPrimitivesTest, NewRingsAreZeroedOverReusedMemory) {
    for (size_t elementSize : {size_t{2}, size_t{1024}, sizeof(AudioInputRecord)}) {
        for (int round = 0; round < 3; ++round) {
            {
                // The junk has the same size as the ring's storage and is freed just before the
                // ring is made, which makes it likely that the allocator hands out the same memory
                // again.
                std::vector<uint8_t> junk(20 * elementSize, 0x5a);
                // Tells the compiler that the bytes are read; otherwise it could drop the fill,
                // since the vector dies right after it.
                asm volatile("" : : "r"(junk.data()) : "memory");
            }
            auto ring = RtcRingBuffer_Create(20, elementSize);
            ASSERT_TRUE(ring);
            ASSERT_EQ(ring->data.size(), 20 * elementSize);
            for (uint8_t byte : ring->data) ASSERT_EQ(byte, 0) << elementSize;
            std::vector<uint8_t> in(3 * elementSize);
            // The round is part of the pattern, so data left over from an earlier round can't pass
            // for this one.
            for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + round);
            ASSERT_EQ(RtcRingBuffer_Write(ring.get(), in.data(), 3), 3u);
            std::vector<uint8_t> out(in.size());
            // With nowhere to put a pointer, the read has to copy into out.
            ASSERT_EQ(RtcRingBuffer_Read(ring.get(), nullptr, out.data(), 3), 3u);
            EXPECT_EQ(out, in) << elementSize;
        }
    }
}

// The engine's rings: a read that crosses the end copies into the scratch, one that does not
// hands out a pointer into the ring; writes and moves are cut to what fits.
TEST(AudioPrimitivesTest, RingReadsWritesAndMoves) {
    // Rings here hold 20 elements. From slot 18 with 4 readable, asking for 2 stays inside the
    // ring, asking for 4 crosses the end, and asking for 9 is cut to 4. A read position of 20 has
    // nothing left before the end, so that read is copied too.
    struct Case {
        size_t readPos;  // reached by writing and reading
        size_t readable;
        size_t ask;
        size_t got;
        bool copied;
        std::vector<int16_t> values;
    } cases[] = {
        {18, 4, 4, 4, true, {18, 19, 0, 1}}, {18, 4, 2, 2, false, {18, 19}},
        {18, 4, 9, 4, true, {18, 19, 0, 1}}, {3, 5, 5, 5, false, {3, 4, 5, 6, 7}},
        {20, 3, 3, 3, true, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        auto ring = RtcRingBuffer_Create(20, 2);
        ASSERT_TRUE(ring);
        RtcRingBuffer_Init(ring.get());
        std::vector<int16_t> values(40);
        // Each value equals the slot it lands in, because writing starts at slot 0 and wraps after
        // 19; the expected values therefore name the slots that were read.
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i % 20);
        ASSERT_EQ(RtcRingBuffer_Write(ring.get(), values.data(), c.readPos), c.readPos);
        ASSERT_EQ(RtcRingBuffer_MoveReadPtr(ring.get(), static_cast<int32_t>(c.readPos)),
                  static_cast<int32_t>(c.readPos));
        ASSERT_EQ(RtcRingBuffer_Write(ring.get(), values.data() + c.readPos, c.readable),
                  c.readable);
        int16_t scratch[20] = {};
        void* at = nullptr;
        EXPECT_EQ(RtcRingBuffer_Read(ring.get(), &at, scratch, c.ask), c.got) << c.readPos;
        // Only a read that crossed the end may point at the scratch; for the others the pointer
        // leads into the ring.
        EXPECT_EQ(at == scratch, c.copied) << c.readPos;
        const auto* got = static_cast<const int16_t*>(at);
        EXPECT_EQ(std::vector<int16_t>(got, got + c.got), c.values) << c.readPos;
    }
    auto ring = RtcRingBuffer_Create(20, 2);
    RtcRingBuffer_Init(ring.get());
    std::vector<int16_t> five(5, 1);
    RtcRingBuffer_Write(ring.get(), std::vector<int16_t>(17).data(), 17);
    EXPECT_EQ(RtcRingBuffer_Write(ring.get(), five.data(), 5), 3u);  // 3 free
    // The ring is full now, so 25 forward is cut to the 20 readable elements. After that all 20
    // slots are free, and 25 back is cut to -20.
    EXPECT_EQ(RtcRingBuffer_MoveReadPtr(ring.get(), 25), 20);
    EXPECT_EQ(RtcRingBuffer_MoveReadPtr(ring.get(), -25), -20);
    EXPECT_EQ(RtcRingBuffer_AvailableRead(nullptr), 0u);
    EXPECT_EQ(RtcRingBuffer_AvailableWrite(nullptr), 0u);
}

// Writing back replaces records in place, by slot, without counting as a write: read position,
// write position and wrap flag have to stay as they were.
TEST(AudioPrimitivesTest, WriteBackReplacesRecordsAndKeepsPositions) {
    // A run that passes slot 19 goes on at slot 0, so start 18 with 4 records touches 18, 19, 0
    // and 1. A start of 20 is accepted and means slot 0.
    struct Case {
        size_t start;
        size_t count;
        std::vector<int> touched;  // record positions that receive the new records, in order
    } cases[] = {
        {3, 4, {3, 4, 5, 6}},
        {18, 4, {18, 19, 0, 1}},
        {0, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {19, 1, {19}},
        {20, 2, {0, 1}},
    };
    for (const auto& c : cases) {
        auto ring = RtcRingBuffer_Create(20, 8);
        ASSERT_TRUE(ring);
        RtcRingBuffer_Init(ring.get());
        std::vector<uint64_t> old(20);
        for (size_t i = 0; i < 20; ++i) old[i] = 100 + i;
        RtcRingBuffer_Write(ring.get(), old.data(), 20);
        // Moves the read position off its starting value, so a write-back that reset it would be
        // noticed.
        RtcRingBuffer_MoveReadPtr(ring.get(), 5);
        const size_t readPos = ring->readPos;
        const size_t writePos = ring->writePos;
        const int32_t wrap = ring->wrap;
        std::vector<uint64_t> fresh(c.count);
        for (size_t i = 0; i < c.count; ++i) fresh[i] = 900 + i;
        ASSERT_EQ(RingWriteBack(ring.get(), c.start, c.count, fresh.data(), 8), 0);
        std::vector<uint64_t> expect = old;
        for (size_t i = 0; i < c.touched.size(); ++i) expect[c.touched[i]] = 900 + i;
        std::vector<uint64_t> now(20);
        // Compares the raw storage, 20 records of 8 bytes, so the result doesn't depend on the
        // read position, and untouched slots are checked as well.
        std::memcpy(now.data(), ring->data.data(), 160);
        EXPECT_EQ(now, expect) << "start " << c.start;
        EXPECT_EQ(ring->readPos, readPos);
        EXPECT_EQ(ring->writePos, writePos);
        EXPECT_EQ(ring->wrap, wrap);
    }
    auto ring = RtcRingBuffer_Create(20, 8);
    uint64_t one = 1;
    // Refused are a start past 20, more records than the ring holds, an element size that differs
    // from the ring's, and a null ring. Since only one record stands behind the pointer, the count
    // of 21 must be refused before anything is copied.
    EXPECT_EQ(RingWriteBack(ring.get(), 21, 1, &one, 8), -1);
    EXPECT_EQ(RingWriteBack(ring.get(), 0, 21, &one, 8), -1);
    EXPECT_EQ(RingWriteBack(ring.get(), 0, 1, &one, 4), -1);
    EXPECT_EQ(RingWriteBack(nullptr, 0, 1, &one, 8), -1);
}

// Half a second at 1000 Hz is 500 samples. Shape 0 rises as i / 500, so sample 250 gives 5000 and
// sample 499 gives 9980. Shape 1 falls as (499 - i) / 500: 9980 at the start, 4980 at 250 and 0 at
// 499. Shapes 2 and 3 follow a quarter sine up and down, with 7071 being 10000 times the sine of
// 45 degrees.
TEST(AudioPrimitivesTest, FadeCurves) {
    struct Case {
        uint32_t shape;
        int16_t at0, at250, at499, after;  // input 10000
    } cases[] = {
        {0, 0, 5000, 9980, 10000},
        {1, 9980, 4980, 0, 0},  // a finished fade-out stays silent
        {2, 0, 7071, 9999, 10000},
        {3, 9999, 7048, 0, 0},
    };
    for (const auto& c : cases) {
        auto fade = FadeCreate();
        ASSERT_EQ(FadeConfigure(fade.get(), 1000, c.shape, 0.5), 0);
        ASSERT_EQ(fade->length, 500u);
        std::vector<int16_t> block(600, 10000);
        // Input and output are the same buffer, so fading in place has to work. The block runs 100
        // samples past the fade to show the level held afterwards, and the result is 0 because the
        // fade was still running when the call began.
        EXPECT_EQ(FadeApply(fade.get(), block.data(), block.size(), block.data()), 0);
        EXPECT_EQ(block[0], c.at0) << c.shape;
        EXPECT_NEAR(block[250], c.at250, 1) << c.shape;
        EXPECT_EQ(block[499], c.at499) << c.shape;
        EXPECT_EQ(block[500], c.after) << c.shape;
        EXPECT_EQ(block[599], c.after) << c.shape;
        std::vector<int16_t> in(10, -10000);
        // Filled with 1 so that a finished fade-out which wrote nothing would show up instead of
        // passing for silence.
        std::vector<int16_t> out(10, 1);
        // Returns 1 now that the fade is over, but still writes the output at the final level.
        EXPECT_EQ(FadeApply(fade.get(), in.data(), in.size(), out.data()), 1);
        EXPECT_EQ(out[9], -c.after) << c.shape;
        EXPECT_EQ(FadeFree(std::move(fade)), 0);
    }
    // Negative samples truncate toward zero.
    auto fade = FadeCreate();
    ASSERT_EQ(FadeConfigure(fade.get(), 4, 0, 1.0), 0);
    std::vector<int16_t> neg(4, -3);
    FadeApply(fade.get(), neg.data(), 4, neg.data());
    // The weights are 0, 1/4, 2/4 and 3/4, so -3 gives 0, -0.75, -1.5 and -2.25, cut to 0, 0, -1
    // and -2.
    EXPECT_EQ(neg, (std::vector<int16_t>{0, 0, -1, -2}));
}

TEST(AudioPrimitivesTest, FadeRefusals) {
    auto fade = FadeCreate();
    // A valid setup comes first, so that the loop can show each later call leaving it alone.
    ASSERT_EQ(FadeConfigure(fade.get(), 1000, 0, 0.5), 0);
    // Zero or negative length, a rate of 0 or 192001 and an overlong fade (1e9 seconds would be
    // 10^12 samples) give -2. The unknown shape 4 returns 0 but changes nothing either, so a
    // result of 0 doesn't prove that the fade was set up.
    struct Case {
        uint32_t rate;
        uint32_t shape;
        double seconds;
        int result;
    } cases[] = {
        {1000, 0, 0.0, -2},   {1000, 1, -1.0, -2}, {0, 0, 1.0, -2},
        {192001, 0, 1.0, -2}, {1000, 4, 1.0, 0},   {1000, 0, 1e9, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FadeConfigure(fade.get(), c.rate, c.shape, c.seconds), c.result);
        EXPECT_EQ(fade->length, 500u);  // left as it was
        EXPECT_EQ(fade->shape, 0u);
    }
    int16_t s = 0;
    // A null handle gives -1, distinct from the -2 for bad values.
    EXPECT_EQ(FadeConfigure(nullptr, 1000, 0, 1.0), -1);
    EXPECT_EQ(FadeApply(nullptr, &s, 1, &s), -1);
    EXPECT_EQ(FadeFree(nullptr), -1);
}

TEST(AudioPrimitivesTest, LogOutputs) {
    AudioLogSetOutput(&Capture);
    g_log.clear();
    AudioLog("[audio]:value %d\n", 42);
    EXPECT_EQ(g_log, "[audio]:value 42\n");
    g_log.clear();
    AudioLog("%s", std::string(5000, 'x').c_str());
    // An overlong line is cut to 2047 characters, not dropped.
    EXPECT_EQ(g_log.size(), 2047u);
    AudioLogClearOutput();
    g_log.clear();
    AudioLog("dropped");
    EXPECT_TRUE(g_log.empty());
}

TEST(AudioPrimitivesTest, DefaultOutputIsTheLoggerNeverStandardOutput) {
    testkit::UmbLogCapture capture;
    testkit::TempDir dir("audio_log");
    const std::string path = dir.File("stdout.txt");
    // Text already buffered must reach the real standard output before the descriptor is swapped,
    // or it would land in the file and fail the check for an empty one.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, STDOUT_FILENO);
    close(file);
    // A null output selects the default, which hands lines to the logger.
    EXPECT_EQ(AudioLogSetOutput(nullptr), 0);
    AudioLog("[audio]:to the logger %u\n", 7u);
    // Flushed again before the descriptor is put back, so that anything the log had printed would
    // really be in the file.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // With the output cleared the next line goes nowhere, which is why the capture holds one line
    // and not two. The default is then installed again for later tests.
    AudioLogClearOutput();
    AudioLog("[audio]:dropped\n");
    AudioLogInstallDefault();
    EXPECT_EQ(testkit::ReadFileText(path), "");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, umb_logger::kModuleMedia);
    EXPECT_EQ(lines[0].level, umb_logger::kLevelInfo);
    const std::string& body = lines[0].body;
    const std::string text = "[I][audio]:to the logger 7";  // no file part, final feed dropped
    // Only the end of the body is compared, as other text may stand before it. The min keeps the
    // start from wrapping below zero when the body is shorter than the expected text.
    EXPECT_EQ(body.substr(body.size() - std::min(body.size(), text.size())), text) << body;
}

TEST(AudioPrimitivesTest, EventWakesAWaiter) {
    AudioEventPtr event;
    ASSERT_EQ(EventCreate(&event), 0);
    uint64_t seen = 0;
    // The signal may come before the thread has begun to wait; the count of 1 has to come out in
    // either order. The 20 seconds only bound a hang, and seen is read after the join, so the two
    // threads don't race on it.
    std::thread waiter([&] { seen = EventWait(event.get(), 0, std::chrono::seconds(20)); });
    EXPECT_EQ(EventSignal(event.get()), 0);
    waiter.join();
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(EventDestroy(std::move(event)), 0);
    EXPECT_EQ(EventCreate(nullptr), -1);
    EXPECT_EQ(EventSignal(nullptr), -1);
    EXPECT_EQ(EventDestroy(nullptr), -1);
}

}  // namespace
}  // namespace zerivo::nerbo
