// Delay lines and staging buffers against plain models (a sample stream and a deque), the edge
// cases of re-framing in linear and ring use, and limits: a call that breaks one changes neither
// the record nor the caller's output and logs one "bufopt" line. The block functions allocate
// nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/dsp/SampleBuffers.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"

namespace zanfo_aem::sample_buffers_test {
namespace {

// Feeds ramps and noise through the delay line, the int16 staging buffer, the 32-bit queue and the
// heap buffer, and compares the output and the remaining count with a plain model. The staging
// record has two ways of use: linear functions count by len, while ring functions go by rd and wr,
// so a test prepares the record with Queue or Ring and then stays with the matching functions.
// Outputs are often pre-filled with kUntouched, which tells a sample that was not written from one
// written as zero.
constexpr int16_t kUntouched = 0x5A5A;
// The slot count; the ring holds at most kSlots - 1 samples, because rd equal to wr has to mean
// empty.
constexpr int kSlots = kBufMemorySlots;

// With the default start, sample i is i + 1, so no queued sample is 0 and a zero in the output can
// be told as fill.
std::vector<int16_t> Ramp(int n, int start = 1) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(start + i);
    return v;
}

std::vector<int16_t> Noise(int n, std::mt19937& rng) {
    // The numbers are drawn as int over the full 16-bit range and then narrowed, so both extremes
    // can occur.
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (auto& s : v) s = static_cast<int16_t>(dist(rng));
    return v;
}

// ---------------------------------------------------------------------------------------------
// Delay line

TEST(SampleBuffersDelay, TwoShortBlocksThroughADelayOfFour) {
    auto d = std::make_unique<delay_memory>();
    d->delay = 4;
    d->channels = 1;
    ASSERT_EQ(delay_cfg(d.get()), 4);
    delay_reset(d.get());
    const int16_t first[3] = {1, 2, 3};
    const int16_t second[3] = {4, 5, 6};
    int16_t out[3];
    // The line holds four zeros and three go out. It then holds 0, 1, 2, 3, oldest first, which is
    // why the second block yields 0, 1, 2.
    delay_proc(d.get(), first, 3, out);
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), (std::vector<int16_t>{0, 0, 0}));
    delay_proc(d.get(), second, 3, out);
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), (std::vector<int16_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<int16_t>(d->buf, d->buf + 4), (std::vector<int16_t>{3, 4, 5, 6}));
}

// Where the output lies relative to the input: in its own buffer, at the same address, or five
// samples into it. In the last two, writing output destroys input, so the line has to save what it
// still needs.
enum class Placement { kSeparate, kInPlace, kOverlapping };

// A stream of random blocks through the line equals the stream shifted by tao samples, whether
// the output is its own buffer, the input itself or a buffer overlapping the input.
TEST(SampleBuffersDelay, StreamIsShiftedByTaoForEveryPlacement) {
    std::mt19937 rng(7);
    // The values surround a 160-sample block and end at the largest delay the line accepts; 0
    // means the output equals the input.
    for (int tao : {0, 1, 4, 159, 160, 161, 4410, MAXDELAY - 1}) {
        for (Placement placement :
             {Placement::kSeparate, Placement::kInPlace, Placement::kOverlapping}) {
            SCOPED_TRACE("tao " + std::to_string(tao) + " placement " +
                         std::to_string(static_cast<int>(placement)));
            auto d = std::make_unique<delay_memory>();
            // tao is set directly, without delay_cfg, as delay_proc works from this field.
            d->tao = tao;
            std::vector<int16_t> input;
            std::vector<int16_t> output;
            // Blocks run from empty up to twice the delay, so calls shorter and longer than the
            // line both happen; for small delays the upper limit is 400.
            std::uniform_int_distribution<int> size(0, std::max(2 * tao, 400));
            for (int call = 0; call < 30; ++call) {
                const int n = size(rng);
                const std::vector<int16_t> block = Noise(n, rng);
                // The input is kept from block, not from work, since the shared placements
                // overwrite work.
                input.insert(input.end(), block.begin(), block.end());
                // Five samples more than the block, so that an output starting at offset 5 still
                // fits n samples.
                std::vector<int16_t> work(static_cast<size_t>(n) + 5, kUntouched);
                int16_t* out = work.data();
                const int16_t* in = block.data();
                if (placement != Placement::kSeparate) {
                    // The input sits in the work buffer; the output starts at it or 5 later.
                    std::copy(block.begin(), block.end(), work.begin());
                    in = work.data();
                    if (placement == Placement::kOverlapping) out = work.data() + 5;
                }
                delay_proc(d.get(), in, n, out);
                output.insert(output.end(), out, out + n);
            }
            ASSERT_EQ(output.size(), input.size());
            for (size_t i = 0; i < output.size(); ++i) {
                // The first tao outputs are the zeros the line starts with; after that, output i
                // is input i - tao across all 30 calls.
                const int16_t expected =
                    i < static_cast<size_t>(tao) ? 0 : input[i - static_cast<size_t>(tao)];
                ASSERT_EQ(output[i], expected) << "sample " << i;
            }
        }
    }
}

TEST(SampleBuffersDelay, ConfigurationFromFramesAndMilliseconds) {
    struct Case {
        int fs;
        float ms;
        int channels;
        int expected;
    };
    // Truncation comes before the multiplication by the channel count: 44100 * 0.7 ms = 30.87
    // frames gives 60, not 61.
    const Case cases[] = {
        {44100, 10.0f, 2, 882}, {44100, 0.7f, 2, 60}, {48000, 999.99f, 1, 47999},
        {8000, 0.1f, 1, 0},     {16000, 0.0f, 2, 0},  {48000, 500.0f, 1, 24000},
    };
    // The result is both returned and stored in tao. For example, 44100 Hz at 10 ms is 441 frames,
    // times 2 channels is 882; 8000 Hz at 0.1 ms is 0.8 frames and gives 0.
    for (const Case& c : cases) {
        auto d = std::make_unique<delay_memory>();
        d->fs = c.fs;
        d->delay_ms = c.ms;
        d->channels = c.channels;
        EXPECT_EQ(delay_timein_cfg(d.get()), c.expected) << c.fs << " Hz " << c.ms << " ms";
        EXPECT_EQ(d->tao, c.expected);
    }
    auto d = std::make_unique<delay_memory>();
    d->delay = 441;
    d->channels = 2;
    EXPECT_EQ(delay_cfg(d.get()), 882);
}

TEST(SampleBuffersDelay, DelaysAtOrAboveTheLimitAreRefusedAndTaoStays) {
    struct Case {
        const char* what;
        std::function<int(delay_memory*)> configure;
    };
    const Case cases[] = {
        {"frames x channels = MAXDELAY",
         [](delay_memory* d) {
             // The limit itself is already refused; the largest delay is MAXDELAY - 1.
             d->delay = MAXDELAY / 2;
             d->channels = 2;
             return delay_cfg(d);
         }},
        {"negative frames",
         [](delay_memory* d) {
             d->delay = -1;
             d->channels = 1;
             return delay_cfg(d);
         }},
        {"product overflowing 32 bits",
         [](delay_memory* d) {
             // Twice this value is 4294967294, which in 32 bits would turn into -2, so the product
             // has to be formed in a wider type or checked first.
             d->delay = std::numeric_limits<int32_t>::max();
             d->channels = 2;
             return delay_cfg(d);
         }},
        {"one second at 48 kHz",
         [](delay_memory* d) {
             // This gives 48000 samples, one more than the 47999 that the 999.99 ms case above
             // still gets.
             d->fs = 48000;
             d->delay_ms = 1000.0f;
             d->channels = 1;
             return delay_timein_cfg(d);
         }},
        {"NaN milliseconds",
         [](delay_memory* d) {
             d->fs = 48000;
             // Ordered comparisons with NaN are false, so a check that merely looks for values too
             // small or too large would let it through.
             d->delay_ms = std::numeric_limits<float>::quiet_NaN();
             d->channels = 1;
             return delay_timein_cfg(d);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::AemLogCapture log;
        auto d = std::make_unique<delay_memory>();
        // A value other than 0 shows that a refusal keeps and returns the old delay instead of
        // clearing it.
        d->tao = 320;
        EXPECT_EQ(c.configure(d.get()), 320);
        EXPECT_EQ(d->tao, 320);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("[ZanfoAem]: (bufopt: "), std::string::npos);
    }
}

TEST(SampleBuffersDelay, BrokenCallsLeaveLineAndOutputAlone) {
    struct Case {
        const char* what;
        // tao is a plain field that anyone can write, so delay_proc must check it on its own and
        // cannot count on the configuring functions.
        int tao;
        int n;
        bool with_input;
    };
    const Case cases[] = {
        {"tao written at MAXDELAY", MAXDELAY, 8, true},
        {"negative tao", -3, 8, true},
        {"negative count", 4, -8, true},
        {"no input", 4, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::AemLogCapture log;
        auto d = std::make_unique<delay_memory>();
        d->tao = c.tao;
        // Filled with 7 so that samples shifted in, or slots cleared, would show.
        std::fill(std::begin(d->buf), std::end(d->buf), int16_t{7});
        const std::vector<int16_t> in = Ramp(8);
        std::vector<int16_t> out(8, kUntouched);
        delay_proc(d.get(), c.with_input ? in.data() : nullptr, c.n, out.data());
        EXPECT_EQ(out, std::vector<int16_t>(8, kUntouched));
        EXPECT_TRUE(
            std::all_of(std::begin(d->buf), std::end(d->buf), [](int16_t s) { return s == 7; }));
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST(SampleBuffersDelay, ResetClearsSamplesAndKeepsConfiguration) {
    auto d = std::make_unique<delay_memory>();
    d->delay = 10;
    d->channels = 2;
    d->fs = 16000;
    ASSERT_EQ(delay_cfg(d.get()), 20);
    const std::vector<int16_t> in = Ramp(20);
    std::vector<int16_t> out(20);
    // A block as long as the delay fills the line with 1 to 20. Without the reset, the next call
    // would put out exactly these.
    delay_proc(d.get(), in.data(), 20, out.data());
    delay_reset(d.get());
    EXPECT_EQ(d->tao, 20);
    EXPECT_EQ(d->delay, 10);
    EXPECT_EQ(d->fs, 16000);
    delay_proc(d.get(), in.data(), 20, out.data());
    EXPECT_EQ(out, std::vector<int16_t>(20, 0));
}

// ---------------------------------------------------------------------------------------------
// Staging buffer, linear and ring

std::unique_ptr<buf_memory> Queue(int queued, int start = 1) {
    auto b = std::make_unique<buf_memory>();
    const std::vector<int16_t> in = Ramp(queued, start);
    // Appending to an empty record leaves len at queued; a count of 0 is valid and gives an empty
    // queue.
    putinbuf(b.get(), in.data(), queued);
    return b;
}

// A ring positioned near the end of its slots so that reads and writes cross the wrap.
std::unique_ptr<buf_memory> Ring(int queued, int start = 1) {
    auto b = std::make_unique<buf_memory>();
    // The first 37 samples take the last slots and the rest go on at slot 0. With 100 queued, 63
    // lie at the start of the storage.
    b->rd = b->wr = kSlots - 37;
    const std::vector<int16_t> in = Ramp(queued, start);
    putinbuf_loop(b.get(), in.data(), queued);
    return b;
}

TEST(SampleBuffersQueue, PutoutbufFillsShortfallWithZerosAndCountsThem) {
    struct Case {
        int queued;
        int n;
        int zeros;
        int left;
    };
    const Case cases[] = {{100, 160, 60, 0}, {160, 100, 0, 60}, {0, 10, 10, 0}, {50, 0, 0, 50}};
    for (bool ring : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ring ? "ring " : "linear ") + std::to_string(c.queued) +
                         " queued, " + std::to_string(c.n) + " asked");
            auto b = ring ? Ring(c.queued) : Queue(c.queued);
            // Sized to the request, not to what is queued, because putoutbuf fills the whole
            // request.
            std::vector<int16_t> out(static_cast<size_t>(c.n), kUntouched);
            // The return value is the number of zeros added: 100 queued and 160 asked give 60, and
            // the queue ends empty.
            const int zeros = ring ? putoutbuf_loop(b.get(), out.data(), c.n)
                                   : putoutbuf(b.get(), out.data(), c.n);
            EXPECT_EQ(zeros, c.zeros);
            for (int i = 0; i < c.n; ++i)
                ASSERT_EQ(out[static_cast<size_t>(i)], i < c.queued ? i + 1 : 0) << "sample " << i;
            EXPECT_EQ(ring ? queuehave_API(b.get()) : b->len, c.left);
            // What is left continues the sequence.
            if (c.left > 0) {
                // One more sample shows that the read stopped in the right place: after 100 of 160
                // samples, the next has to be 101.
                int16_t next = 0;
                if (ring)
                    putoutbuf_loop(b.get(), &next, 1);
                else
                    putoutbuf(b.get(), &next, 1);
                EXPECT_EQ(next, c.n + 1);
            }
        }
    }
}

TEST(SampleBuffersQueue, ReframeRefusesOrZeroesOnShortfall) {
    using Reframe = int (*)(buf_memory*, int16_t*, int);
    // The four functions share one signature and differ in two ways: which positions they use, and
    // whether a shortfall leaves the output alone or zeroes it.
    struct Kind {
        const char* name;
        Reframe fn;
        bool ring;
        bool zeroes;
    };
    const Kind kinds[] = {
        {"putout_forReframe", putout_forReframe, false, false},
        {"putout_forReframe_0", putout_forReframe_0, false, true},
        {"putout_forReframe_loop", putout_forReframe_loop, true, false},
        {"putout_forReframe_0_loop", putout_forReframe_0_loop, true, true},
    };
    struct Case {
        int queued;
        int n;
    };
    const Case cases[] = {{100, 160}, {160, 160}, {200, 160}, {10, 0}, {0, 1}};
    for (const Kind& k : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(c.queued) + " queued, " +
                         std::to_string(c.n) + " asked");
            auto b = k.ring ? Ring(c.queued) : Queue(c.queued);
            // One extra sample at the end stays kUntouched and shows that nothing is written past
            // n.
            std::vector<int16_t> out(static_cast<size_t>(c.n) + 1, kUntouched);
            const int result = k.fn(b.get(), out.data(), c.n);
            // Asking for 0 counts as enough and returns 1, even though nothing is copied.
            const bool enough = c.queued >= c.n;
            EXPECT_EQ(result, enough ? 1 : 0);
            for (int i = 0; i < c.n; ++i) {
                const int16_t expected =
                    enough ? static_cast<int16_t>(i + 1) : (k.zeroes ? 0 : kUntouched);
                ASSERT_EQ(out[static_cast<size_t>(i)], expected) << "sample " << i;
            }
            EXPECT_EQ(out[static_cast<size_t>(c.n)], kUntouched);
            // A shortfall takes nothing: with 100 queued and 160 asked, all 100 stay until enough
            // has arrived.
            const int left = enough ? c.queued - c.n : c.queued;
            EXPECT_EQ(k.ring ? queuehave_API(b.get()) : b->len, left);
        }
    }
}

TEST(SampleBuffersQueue, NormalizedFloatsSaturateAndTruncate) {
    struct Case {
        float in;
        int16_t stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The scale is 32768 and fractions are cut toward zero: 0.5 gives 16384, -0.99999 gives
    // -32767.67 and so -32767, and 1e-4 gives 3.28 and so 3. 1.0 would be 32768, which does not
    // fit, and becomes 32767; NaN becomes 0.
    const Case cases[] = {
        {1.0f, 32767},
        {-1.0f, -32768},
        {-1.5f, -32768},
        {2.0f, 32767},
        {0.5f, 16384},
        {-0.99999f, -32767},
        {0.0f, 0},
        {-1e-6f, 0},
        {1e-4f, 3},
        {-1e-4f, -3},
        {inf, 32767},
        {-inf, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    auto b = std::make_unique<buf_memory>();
    // One call per value puts result i into slot i, so the stored samples can be compared with the
    // table by index.
    for (const Case& c : cases) putinbuf_iNormalize(b.get(), &c.in, 1);
    ASSERT_EQ(b->len, static_cast<int>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(b->buf[i], cases[i].stored) << "input " << cases[i].in;
}

TEST(SampleBuffersQueue, BufclearZeroesSlotsAndKeepsPositions) {
    auto b = Queue(100);
    // Values chosen by hand, different from each other and from 0, so that a clear which also
    // resets the positions is noticed.
    b->rd = 3;
    b->wr = 9;
    bufclear(b.get());
    EXPECT_EQ(b->len, 100);
    EXPECT_EQ(b->rd, 3);
    EXPECT_EQ(b->wr, 9);
    std::vector<int16_t> out(100, kUntouched);
    // A return of 0 means that no fill was needed: the zeros come from the 100 queued slots
    // themselves, not from a shortfall.
    EXPECT_EQ(putoutbuf(b.get(), out.data(), 100), 0);
    EXPECT_EQ(out, std::vector<int16_t>(100, 0));
}

// Owners pre-fill a queue to delay one signal against another: the output lags by the pre-fill.
TEST(SampleBuffersQueue, DelayByBufferLagsByThePrefill) {
    constexpr int kPrefill = 80;
    constexpr int kBlock = 160;
    for (bool ring : {false, true}) {
        SCOPED_TRACE(ring ? "ring" : "linear");
        auto b = std::make_unique<buf_memory>();
        if (ring) {
            // 80 zeros from here end 20 slots before the end of the storage, so the first block of
            // 160 already crosses the wrap.
            b->rd = b->wr = kSlots - 100;
            const std::vector<int16_t> zeros(kPrefill, 0);
            putinbuf_loop(b.get(), zeros.data(), kPrefill);
        } else {
            // In linear use the pre-fill is made by hand: clear the slots, then declare 80 of them
            // queued through len. The clear has to be there, as len alone would release whatever
            // the slots held.
            bufclear(b.get());
            b->len = kPrefill;
        }
        std::vector<int16_t> input;
        std::vector<int16_t> output;
        for (int call = 0; call < 5; ++call) {
            const std::vector<int16_t> in = Ramp(kBlock, 1 + call * kBlock);
            std::vector<int16_t> out(kBlock);
            const int zeros = ring ? delaybybufproc_loop(b.get(), in.data(), kBlock, out.data())
                                   : delaybybufproc(b.get(), in.data(), kBlock, out.data());
            // Before the first call 80 samples are queued but 160 are asked. No shortfall is
            // possible only because the input is appended before the output is taken.
            EXPECT_EQ(zeros, 0);
            input.insert(input.end(), in.begin(), in.end());
            output.insert(output.end(), out.begin(), out.end());
        }
        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ(output[i], i < kPrefill ? 0 : input[i - kPrefill]) << "sample " << i;
    }
}

TEST(SampleBuffersRing, EmptyFullAndCountAcrossTheWrap) {
    auto b = std::make_unique<buf_memory>();
    // Equal positions anywhere in the storage mean an empty ring, not just both at 0.
    b->rd = b->wr = 1234;
    EXPECT_EQ(queuehave_API(b.get()), 0);

    // The writer is behind the reader, so the count goes around the end: 52810 - 52800 + 5 = 15.
    b->wr = 5;
    b->rd = 52800;
    EXPECT_EQ(queuehave_API(b.get()), 15);

    // 52809 writes without reads fill the ring; one more is refused whole.
    auto full = std::make_unique<buf_memory>();
    full->rd = full->wr = 20000;
    std::mt19937 rng(3);
    const std::vector<int16_t> all = Noise(kSlots - 1, rng);
    // The fill runs in steps of 1000, the last one being 809 samples, and starts at slot 20000, so
    // it passes the end of the storage on the way.
    for (int done = 0; done < kSlots - 1; done += 1000)
        putinbuf_loop(full.get(), all.data() + done, std::min(1000, kSlots - 1 - done));
    EXPECT_EQ(queuehave_API(full.get()), kSlots - 1);
    {
        testkit::AemLogCapture log;
        const int16_t extra = 1;
        // One more sample would bring wr level with rd, and the full ring would read as empty; wr
        // therefore has to stay where it is.
        const int wr = full->wr;
        putinbuf_loop(full.get(), &extra, 1);
        EXPECT_EQ(full->wr, wr);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    std::vector<int16_t> back(kSlots - 1);
    // One call takes all 52809 samples back across the wrap, in order and without fill.
    EXPECT_EQ(putoutbuf_loop(full.get(), back.data(), kSlots - 1), 0);
    EXPECT_EQ(back, all);
    EXPECT_EQ(queuehave_API(full.get()), 0);
}

// Random writes and reads of every kind against a deque, laps around the ring included.
TEST(SampleBuffersRing, RandomTrafficMatchesADeque) {
    std::mt19937 rng(11);
    auto b = std::make_unique<buf_memory>();
    b->rd = b->wr = 17;
    std::deque<int16_t> model;
    std::uniform_int_distribution<int> size(0, 7000);
    std::uniform_int_distribution<int> op(0, 3);
    for (int step = 0; step < 400; ++step) {
        const int n = size(rng);
        std::vector<int16_t> out(static_cast<size_t>(n), kUntouched);
        switch (op(rng)) {
            case 0: {
                // A write that does not fit is skipped, since refusals have their own tests. The
                // break leaves the switch, so the count is still compared after the step.
                if (model.size() + static_cast<size_t>(n) > static_cast<size_t>(kSlots - 1)) break;
                const std::vector<int16_t> in = Noise(n, rng);
                putinbuf_loop(b.get(), in.data(), n);
                model.insert(model.end(), in.begin(), in.end());
                break;
            }
            case 1: {
                const int have = static_cast<int>(model.size());
                // This read fills a shortfall with zeros and still takes all there is, so the
                // model is emptied along with it.
                ASSERT_EQ(putoutbuf_loop(b.get(), out.data(), n), std::max(0, n - have));
                for (int i = 0; i < n; ++i) {
                    const int16_t expected = model.empty() ? 0 : model.front();
                    if (!model.empty()) model.pop_front();
                    ASSERT_EQ(out[static_cast<size_t>(i)], expected) << "step " << step;
                }
                break;
            }
            case 2: {
                const bool enough = static_cast<int>(model.size()) >= n;
                ASSERT_EQ(putout_forReframe_loop(b.get(), out.data(), n), enough ? 1 : 0);
                // A refused read must leave the queue as it was; the count check after the switch
                // confirms that.
                if (!enough) break;
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(out[static_cast<size_t>(i)], model.front()) << "step " << step;
                    model.pop_front();
                }
                break;
            }
            default: {
                // The call leaves the count unchanged, yet it needs room for n more samples,
                // because it appends them before it takes any out.
                if (model.size() + static_cast<size_t>(n) > static_cast<size_t>(kSlots - 1)) break;
                const std::vector<int16_t> in = Noise(n, rng);
                // The model gets the block first, in the same order as the function, so with an
                // empty queue the output is the input itself.
                model.insert(model.end(), in.begin(), in.end());
                ASSERT_EQ(delaybybufproc_loop(b.get(), in.data(), n, out.data()), 0);
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(out[static_cast<size_t>(i)], model.front()) << "step " << step;
                    model.pop_front();
                }
                break;
            }
        }
        ASSERT_EQ(queuehave_API(b.get()), static_cast<int>(model.size())) << "step " << step;
    }
}

// ---------------------------------------------------------------------------------------------
// Broken limits of the staging buffer: the record and the output stay as they were.

TEST(SampleBuffersLimits, BrokenCallsChangeNothingAndLogOnce) {
    struct Case {
        const char* what;
        std::function<void(buf_memory*)> setup;
        // Functions without a return value are wrapped to give 0, so one expected result fits the
        // whole table.
        std::function<int(buf_memory*, int16_t*)> call;
        int result;
    };
    // Static, so the lambdas in the table can use it without a capture.
    static const int16_t kIn[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Prepares linear use: len takes the value under test, and the ring positions stay valid at 0.
    const auto queued = [](int len) {
        return [len](buf_memory* b) {
            b->len = len;
            b->rd = b->wr = 0;
        };
    };
    // Prepares ring use with any two positions, even ones outside the storage, which the functions
    // have to notice before they touch a slot.
    const auto ring = [](int rd, int wr) {
        return [rd, wr](buf_memory* b) {
            b->len = 0;
            b->rd = rd;
            b->wr = wr;
        };
    };
    const Case cases[] = {
        {"putinbuf past the capacity", queued(kSlots - 10),
         [](buf_memory* b, int16_t*) {
             // There are 10 slots free and 11 samples offered; the call must refuse all of them
             // rather than store the 10 that fit.
             putinbuf(b, kIn, 11);
             return 0;
         },
         0},
        {"putinbuf_iNormalize past the capacity", queued(kSlots - 10),
         [](buf_memory* b, int16_t*) {
             const float f[11] = {};
             putinbuf_iNormalize(b, f, 11);
             return 0;
         },
         0},
        {"putinbuf without samples", queued(10),
         [](buf_memory* b, int16_t*) {
             putinbuf(b, nullptr, 4);
             return 0;
         },
         0},
        {"putoutbuf negative count", queued(10),
         [](buf_memory* b, int16_t* out) { return putoutbuf(b, out, -1); }, 0},
        {"putoutbuf without output", queued(10),
         [](buf_memory* b, int16_t*) { return putoutbuf(b, nullptr, 4); }, 0},
        {"putoutbuf with a negative length", queued(-1),
         [](buf_memory* b, int16_t* out) { return putoutbuf(b, out, 8); }, 0},
        {"putoutbuf with a length past the capacity", queued(kSlots + 1),
         [](buf_memory* b, int16_t* out) { return putoutbuf(b, out, 8); }, 0},
        {"putoutbuf_onlymove negative count", queued(10),
         [](buf_memory* b, int16_t*) {
             putoutbuf_onlymove(b, -5);
             return 0;
         },
         0},
        {"putout_forReframe negative count", queued(10),
         [](buf_memory* b, int16_t* out) { return putout_forReframe(b, out, -2); }, 0},
        {"putout_forReframe_0 negative count", queued(10),
         [](buf_memory* b, int16_t* out) { return putout_forReframe_0(b, out, -2); }, 0},
        {"delaybybufproc past the capacity", queued(kSlots - 4),
         [](buf_memory* b, int16_t* out) { return delaybybufproc(b, kIn, 8, out); }, 0},
        {"putinbuf_loop past 52809 queued", ring(0, kSlots - 5),
         [](buf_memory* b, int16_t*) {
             // With rd 0 and wr at kSlots - 5, 52805 are queued, and five more would make 52810,
             // one over what the ring can hold.
             putinbuf_loop(b, kIn, 5);
             return 0;
         },
         0},
        {"putinbuf_loop with a slot past the end", ring(0, kSlots),
         [](buf_memory* b, int16_t*) {
             putinbuf_loop(b, kIn, 1);
             return 0;
         },
         0},
        {"putoutbuf_loop with a negative slot", ring(-1, 3),
         [](buf_memory* b, int16_t* out) { return putoutbuf_loop(b, out, 8); }, 0},
        {"putoutbuf_loop negative count", ring(0, 3),
         [](buf_memory* b, int16_t* out) { return putoutbuf_loop(b, out, -8); }, 0},
        {"queuehave_API with a slot past the end", ring(kSlots + 3, 0),
         [](buf_memory* b, int16_t*) { return queuehave_API(b); }, 0},
        {"delaybybufproc_loop past 52809 queued", ring(10, 5),
         [](buf_memory* b, int16_t* out) { return delaybybufproc_loop(b, kIn, 8, out); }, 0},
        {"putout_forReframe_loop negative count", ring(0, 30),
         [](buf_memory* b, int16_t* out) { return putout_forReframe_loop(b, out, -1); }, 0},
        {"putout_forReframe_0_loop without output", ring(0, 30),
         [](buf_memory* b, int16_t*) { return putout_forReframe_0_loop(b, nullptr, 8); }, 0},
    };
    auto b = std::make_unique<buf_memory>();
    auto before = std::make_unique<buf_memory>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The slots are rewritten for each case, as all cases share one record. The varied pattern
        // makes a shift or a clear visible.
        for (int i = 0; i < kSlots; ++i) b->buf[i] = static_cast<int16_t>(i * 7);
        c.setup(b.get());
        // The copy has to be taken after setup, so that it includes the broken values, and before
        // the call. The comparison then covers the whole record byte by byte, positions and slots.
        std::memcpy(before.get(), b.get(), sizeof(buf_memory));
        std::vector<int16_t> out(16, kUntouched);
        testkit::AemLogCapture log;
        EXPECT_EQ(c.call(b.get(), out.data()), c.result);
        EXPECT_EQ(std::memcmp(before.get(), b.get(), sizeof(buf_memory)), 0);
        EXPECT_EQ(out, std::vector<int16_t>(16, kUntouched));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("[ZanfoAem]: (bufopt: ", 0), 0u) << log.lines()[0];
    }
}

// ---------------------------------------------------------------------------------------------
// 32-bit queue and heap buffer

TEST(SampleBuffersQueue32, AppendDropAndLimits) {
    auto q = std::make_unique<buf32_memory>();
    std::vector<uint32_t> in(500);
    // The top bit is set in all these values, so treating them as signed or cutting them to fewer
    // bits would show.
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0x80000000u + static_cast<uint32_t>(i);
    putin_32uint(q.get(), in.data(), 300);
    // 300 + 200 fills the queue to its limit of 500 exactly, which is still accepted.
    putin_32uint(q.get(), in.data() + 300, 200);
    ASSERT_EQ(q->len, 500);
    putout_32uint_nottooutput(q.get(), 120);
    ASSERT_EQ(q->len, 380);
    // Dropping 120 moves the rest to the front: in[120] is now in slot 0 and in[499] in slot 379.
    EXPECT_EQ(q->buf[0], 0x80000000u + 120);
    EXPECT_EQ(q->buf[379], 0x80000000u + 499);

    testkit::AemLogCapture log;
    // An append that does not fit is refused whole, and len stays 380.
    putin_32uint(q.get(), in.data(), 121);  // 380 + 121 > 500
    EXPECT_EQ(q->len, 380);
    putout_32uint_nottooutput(q.get(), -1);
    EXPECT_EQ(q->len, 380);
    EXPECT_EQ(log.lines().size(), 2u);

    // Dropping more than is queued simply empties the queue, unlike a negative count.
    putout_32uint_nottooutput(q.get(), 1000);
    EXPECT_EQ(q->len, 0);
    // Set by hand to show that the reset clears the slots but leaves len alone.
    q->len = 7;
    buf_32uint_reset(q.get());
    EXPECT_EQ(q->len, 7);
    EXPECT_TRUE(
        std::all_of(std::begin(q->buf), std::end(q->buf), [](uint32_t v) { return v == 0; }));
}

TEST(SampleBuffersLoc, LifecycleAppendDropAndLimits) {
    loc_buffer b;
    // Freeing a buffer that has no storage returns 0; further down, 1 means that storage was
    // really released.
    EXPECT_EQ(Buffreeloc(&b), 0);
    ASSERT_EQ(Bufcreateloc(&b, 1000), 1000);
    EXPECT_EQ(b.cap, 1000);
    EXPECT_EQ(b.len, 0);
    EXPECT_TRUE(
        std::all_of(b.storage.get(), b.storage.get() + 1000, [](int16_t s) { return s == 0; }));

    const std::vector<int16_t> in = Ramp(1000);
    putinloc(&b, in.data(), 600);
    // 600 - 250 leaves 350, and the remaining samples move to the front, so slot 0 holds 251.
    putout_onlymoveloc(&b, 250);
    EXPECT_EQ(b.len, 350);
    EXPECT_EQ(b.storage[0], 251);
    {
        testkit::AemLogCapture log;
        putinloc(&b, in.data(), 651);  // 350 + 651 > 1000
        EXPECT_EQ(b.len, 350);
        putout_onlymoveloc(&b, -1);
        EXPECT_EQ(b.len, 350);
        // A refused create must not harm the storage already there: the append of 650 below still
        // finds room for 1000.
        EXPECT_EQ(Bufcreateloc(&b, 0), 0);
        EXPECT_EQ(log.lines().size(), 3u);
    }
    // 350 + 650 reaches the capacity exactly and is accepted.
    putinloc(&b, in.data(), 650);
    EXPECT_EQ(b.len, 1000);
    putout_onlymoveloc(&b, 5000);
    EXPECT_EQ(b.len, 0);
    putinloc(&b, in.data(), 10);
    // Empties the buffer but keeps the storage, so the free below still returns 1.
    discardloc(&b);
    EXPECT_EQ(b.len, 0);

    EXPECT_EQ(Buffreeloc(&b), 1);
    EXPECT_EQ(Buffreeloc(&b), 0);
    testkit::AemLogCapture log;
    // After the free, even a single sample has to be refused, because there is nowhere to put it.
    putinloc(&b, in.data(), 1);  // no storage any more
    EXPECT_EQ(b.len, 0);
    EXPECT_EQ(log.lines().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Allocation

TEST(SampleBuffersAllocation, BlockFunctionsAllocateNothing) {
    auto d = std::make_unique<delay_memory>();
    auto lin = std::make_unique<buf_memory>();
    auto ring = std::make_unique<buf_memory>();
    auto q = std::make_unique<buf32_memory>();
    loc_buffer loc;
    ASSERT_EQ(Bufcreateloc(&loc, 4096), 4096);
    std::vector<int16_t> in = Ramp(960);
    std::vector<int16_t> out(960);
    std::vector<float> f(960, 0.25f);
    std::vector<uint32_t> words(100, 1u);
    // The delay lies between the two block sizes used below, 160 and 960, so both ways through the
    // delay line are counted.
    d->tao = 441;

    // Created after all buffers and vectors, so their allocations are not counted.
    testkit::AllocationCounter counter;
    for (int round = 0; round < 20; ++round) {
        delay_proc(d.get(), in.data(), 160, out.data());  // n < tao
        delay_proc(d.get(), in.data(), 960, out.data());  // n >= tao
        delay_proc(d.get(), out.data(), 160, out.data());
        delay_proc(d.get(), out.data(), 960, out.data());
        // Each round leaves the linear queue empty: 960 in, 320 out by re-framing, then 700 asked
        // of the 640 left, which adds 60 zeros. The rounds can therefore repeat without reaching
        // the capacity and its log line.
        putinbuf(lin.get(), in.data(), 480);
        putinbuf_iNormalize(lin.get(), f.data(), 480);
        putout_forReframe(lin.get(), out.data(), 160);
        putout_forReframe_0(lin.get(), out.data(), 160);
        putoutbuf(lin.get(), out.data(), 700);
        delaybybufproc(lin.get(), in.data(), 160, out.data());
        // The ring balances too: 960 in and twice 480 out, then 160 in and out, so the last read
        // of 200 meets an empty ring and is all fill.
        putinbuf_loop(ring.get(), in.data(), 960);
        putout_forReframe_loop(ring.get(), out.data(), 480);
        putout_forReframe_0_loop(ring.get(), out.data(), 480);
        delaybybufproc_loop(ring.get(), in.data(), 160, out.data());
        putoutbuf_loop(ring.get(), out.data(), 200);
        // The last two pairs put in and drop the same amount, 100 words and 960 samples, so
        // neither buffer fills up over the 20 rounds.
        putin_32uint(q.get(), words.data(), 100);
        putout_32uint_nottooutput(q.get(), 100);
        putinloc(&loc, in.data(), 960);
        putout_onlymoveloc(&loc, 960);
    }
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace
}  // namespace zanfo_aem::sample_buffers_test
