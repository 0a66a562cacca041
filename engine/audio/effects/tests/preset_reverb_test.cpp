// The preset reverb: every preset's wet impulse response against the sox reverb effect with the
// preset's values (onset, band RT60, band energy, the waveform itself); the dry-only stretch before
// the wet onset; preset changes in place and their pre-delay queue; block-length independence;
// refusals with their texts; no allocation per block.

#include "engine/audio/effects/PresetReverb.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_aem::preset_reverb_test {
namespace {

static_assert(sizeof(Reverb_memory) <= 256 * 1024, "the reverb record stays within 256 KB");

constexpr int16_t kUntouched = 0x5A5A;

std::vector<int16_t> Noise(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 6000.0);
    std::vector<int16_t> x(count);
    for (auto& v : x) v = static_cast<int16_t>(std::clamp(normal(random), -32768.0, 32767.0));
    return x;
}

// Runs the record over `in` in blocks whose lengths cycle through `blocks`.
std::vector<int16_t> RunBlocks(Reverb_memory* r, const std::vector<int16_t>& in,
                               const std::vector<int>& blocks) {
    std::vector<int16_t> out(in.size(), kUntouched);
    size_t pos = 0;
    for (size_t b = 0; pos < in.size(); ++b) {
        const int n =
            static_cast<int>(std::min<size_t>(blocks[b % blocks.size()], in.size() - pos));
        int count = -7;
        EXPECT_EQ(Reverb_Process(r, in.data() + pos, n, out.data() + pos, &count), 0);
        EXPECT_EQ(count, n);
        pos += n;
    }
    return out;
}

int MinCombSize(const Reverb_memory& r) {
    int size = kReverbBuffer;
    for (const reverb_comb& c : r.comb) size = std::min(size, int(c.size));
    return size;
}

TEST(PresetReverbTest, ImpulseResponsesMatchTheSoxReverb) {
    ASSERT_FALSE(testkit::ScientificPython().empty()) << "no python3 with scipy";
    const int rate = 44100, length = rate * 5 / 2, amplitude = 32000;
    testkit::TempDir dir("r74_preset");
    std::string cases;
    std::vector<int> onsets;
    for (int mode = 1; mode <= 8; ++mode) {
        ReverbPtr r(Reverb_Create(mode, float(rate)));
        ASSERT_TRUE(r);
        r->wet_only = 1;  // the wet response alone
        std::vector<int16_t> in(length, 0);
        in[0] = amplitude;
        const std::vector<int16_t> out = RunBlocks(r.get(), in, {441});
        const std::string raw = dir.File("mode" + std::to_string(mode) + ".raw");
        ASSERT_TRUE(testkit::WriteFileBytes(raw, out.data(), out.size() * 2));
        onsets.push_back(int(std::lround(r->pre_delay_ms * rate / 1000)) + MinCombSize(*r));
        char item[768];
        std::snprintf(item, sizeof item,
                      "%s{\"name\": \"%d\", \"raw\": \"%s\", \"sox\": [%g, %g, %g, 0, %g, %g], "
                      "\"tone\": [[%.9g, %.9g, %.9g], [%.9g, %.9g, %.9g]]}",
                      mode > 1 ? ", " : "", mode, raw.c_str(), r->reverberance, r->hf_damping,
                      r->room_scale, r->pre_delay_ms, r->wet_gain_db, r->highpass.b0,
                      r->highpass.b1, r->highpass.a1, r->lowpass.b0, r->lowpass.b1, r->lowpass.a1);
        cases += item;
    }
    char head[128];
    std::snprintf(head, sizeof head, "{\"rate\": %d, \"amplitude\": %d, \"length\": %d, ", rate,
                  amplitude, length);
    ASSERT_TRUE(testkit::WriteFileText(dir.File("cases.json"),
                                       std::string(head) + "\"cases\": [" + cases + "]}"));
    const auto run = testkit::RunCommand(
        testkit::PythonCommand(testkit::ScientificPython(),
                               "engine/audio/effects/tests/py/r74_preset_ref.py") +
        " " + dir.File("cases.json") + " " + dir.File("out.json"));
    ASSERT_TRUE(run.ok()) << run.output;
    rapidjson::Document doc;
    doc.Parse(testkit::ReadFileText(dir.File("out.json")).c_str());
    ASSERT_TRUE(doc.IsArray());
    ASSERT_EQ(doc.Size(), 8u);
    for (int mode = 1; mode <= 8; ++mode) {
        const auto& m = doc[mode - 1];
        SCOPED_TRACE("preset " + std::to_string(mode));
        const auto& onset = m["onset"];
        const auto& rt = m["rt60"];
        const auto& energy = m["energy_db"];
        std::printf(
            "preset %d: onset %d / %d, rt60 %.3f / %.3f (plain %.3f) s, band energy "
            "%.2f / %.2f (plain %.2f) dB, waveform difference %.1f dB\n",
            mode, onset[0].GetInt(), onset[1].GetInt(), rt[0].GetDouble(), rt[1].GetDouble(),
            rt[2].GetDouble(), energy[0].GetDouble(), energy[1].GetDouble(), energy[2].GetDouble(),
            m["error_db"].GetDouble());
        EXPECT_EQ(onset[0].GetInt(), onsets[mode - 1]);
        // Every row against sox followed by the row's tone filters.
        EXPECT_EQ(onset[0].GetInt(), onset[1].GetInt());
        EXPECT_NEAR(rt[0].GetDouble(), rt[1].GetDouble(), 0.05 * rt[1].GetDouble());
        EXPECT_NEAR(energy[0].GetDouble(), energy[1].GetDouble(), 1.0);
        // The same filters sample by sample: what differs is rounding (about -60 dB).
        EXPECT_LT(m["error_db"].GetDouble(), -40.0);
        // Where the tone filters leave the band flat, against sox alone.
        if (mode == 2 || mode == 4 || mode == 7) {
            EXPECT_EQ(onset[0].GetInt(), onset[2].GetInt());
            EXPECT_NEAR(rt[0].GetDouble(), rt[2].GetDouble(), 0.05 * rt[2].GetDouble());
            EXPECT_NEAR(energy[0].GetDouble(), energy[2].GetDouble(), 1.0);
        }
    }
}

TEST(PresetReverbTest, OnlyTheDrySignalPrecedesTheWetOnset) {
    for (int mode = 1; mode <= 8; ++mode) {
        SCOPED_TRACE(mode);
        ReverbPtr r(Reverb_Create(mode, 44100.0f));
        ASSERT_TRUE(r);
        const int pre = r->queue_len;
        const int onset = pre + MinCombSize(*r);
        const std::vector<int16_t> in = Noise(onset + 2000, mode);
        const std::vector<int16_t> out = RunBlocks(r.get(), in, {441});
        const float dry = std::pow(10.0f, r->dry_gain_db / 20.0f);
        int wet_at = -1;
        for (int i = 0; i < int(in.size()) && wet_at < 0; ++i)
            if (out[i] != static_cast<int16_t>(in[i] * dry)) wet_at = i;
        EXPECT_GE(wet_at, onset);
        EXPECT_LE(wet_at, onset + 3);
        if (mode == 7) {
            EXPECT_EQ(pre, 441);
            EXPECT_NEAR(20 * std::log10(dry), -6.0, 1e-5);
        }
    }
}

TEST(PresetReverbTest, PresetChangesKeepTheFiltersAndResizeThePreDelay) {
    struct Case {
        int from, to;
        int queue_from, queue_to;
    };
    const Case cases[] = {{7, 8, 441, 1411}, {8, 7, 1411, 441}, {1, 2, 882, 0}, {2, 3, 0, 353}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        ReverbPtr r(Reverb_Create(c.from, 44100.0f));
        ASSERT_TRUE(r);
        RunBlocks(r.get(), Noise(44100, 3), {441});
        ASSERT_EQ(r->queue_len, c.queue_from);
        const std::vector<float> queue(r->queue, r->queue + r->queue_len);
        std::vector<float> combs;
        for (const reverb_comb& k : r->comb)
            combs.insert(combs.end(), k.buf, k.buf + kReverbBuffer);
        const reverb_onepole hp = r->highpass;

        ASSERT_EQ(Reverb_ResetPreMode(r.get(), c.to), 0);
        EXPECT_EQ(r->mode, c.to);
        ASSERT_EQ(r->queue_len, c.queue_to);
        if (c.queue_to >= c.queue_from) {
            EXPECT_TRUE(std::equal(queue.begin(), queue.end(), r->queue));
            EXPECT_TRUE(std::all_of(r->queue + c.queue_from, r->queue + c.queue_to,
                                    [](float v) { return v == 0.0f; }));
        } else {
            EXPECT_TRUE(std::equal(queue.end() - c.queue_to, queue.end(), r->queue));
        }
        std::vector<float> after;
        for (const reverb_comb& k : r->comb)
            after.insert(after.end(), k.buf, k.buf + kReverbBuffer);
        EXPECT_EQ(after, combs);
        EXPECT_EQ(r->highpass.x1, hp.x1);
        EXPECT_EQ(r->highpass.y1, hp.y1);

        // The record now behaves as the new preset built afresh, apart from its history.
        ReverbPtr fresh(Reverb_Create(c.to, 44100.0f));
        EXPECT_EQ(r->feedback, fresh->feedback);
        EXPECT_EQ(r->damping, fresh->damping);
        EXPECT_EQ(r->gain, fresh->gain);
        EXPECT_EQ(r->lowpass.b0, fresh->lowpass.b0);
        for (int i = 0; i < kReverbCombs; ++i) EXPECT_EQ(r->comb[i].size, fresh->comb[i].size);
        RunBlocks(r.get(), Noise(4410, 4), {441});
        EXPECT_EQ(r->queue_len, c.queue_to);
    }
}

TEST(PresetReverbTest, DerivedValuesOfPresetSeven) {
    ReverbPtr r(Reverb_Create(7, 44100.0f));
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->feedback, 1 - std::exp((40 + 10.032065) / -28.12663), 1e-6);
    EXPECT_NEAR(r->damping, 0.35, 1e-6);
    EXPECT_NEAR(r->gain, 0.015, 1e-9);
    const int combs[] = {965, 1028, 1105, 1173, 1230, 1290, 1347, 1399};
    const int allpasses[] = {225, 341, 441, 556};
    for (int i = 0; i < kReverbCombs; ++i) EXPECT_EQ(r->comb[i].size, combs[i]) << i;
    for (int i = 0; i < kReverbAllpasses; ++i) EXPECT_EQ(r->allpass[i].size, allpasses[i]) << i;
    // High-pass at 32.70 Hz, low-pass at 440 * 2^(41.4 / 12) Hz.
    EXPECT_NEAR(r->highpass.a1, -std::exp(-2 * M_PI * 32.7032 / 44100), 1e-6);
    EXPECT_NEAR(r->lowpass.a1, -std::exp(-2 * M_PI * 440 * std::pow(2, 41.4 / 12) / 44100), 1e-6);
}

TEST(PresetReverbTest, OutputDoesNotDependOnBlockLengthsOrInPlaceUse) {
    ReverbPtr a(Reverb_Create(8, 48000.0f)), b(Reverb_Create(8, 48000.0f)),
        c(Reverb_Create(8, 48000.0f));
    ASSERT_TRUE(a && b && c);
    const std::vector<int16_t> in = Noise(48000, 6);
    const std::vector<int16_t> whole = RunBlocks(a.get(), in, {480});
    EXPECT_EQ(RunBlocks(b.get(), in, {1, 2048, 17, 0, 333}), whole);
    std::vector<int16_t> work = in;
    for (size_t pos = 0; pos < work.size(); pos += 480) {
        int count = 0;
        ASSERT_EQ(Reverb_Process(c.get(), work.data() + pos, 480, work.data() + pos, &count), 0);
    }
    EXPECT_EQ(work, whole);
    // A dry gain of +6 dB reaches the clamp at +-32767.
    a->dry_gain_db = 6.0f;
    const std::vector<int16_t> loud = {-32768, 32767, -20000, 20000, 100};
    const std::vector<int16_t> out = RunBlocks(a.get(), loud, {5});
    EXPECT_EQ(out[0], -32767);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -32767);
    EXPECT_EQ(out[3], 32767);
}

TEST(PresetReverbTest, RefusalsLogTheirTexts) {
    testkit::AemLogCapture log;
    EXPECT_EQ(Reverb_Create(9, 44100.0f), nullptr);
    EXPECT_EQ(Reverb_Create(0, 44100.0f), nullptr);
    ReverbPtr r(Reverb_Create(7, 44100.0f));
    ASSERT_TRUE(r);
    EXPECT_EQ(Reverb_ResetPreMode(r.get(), 0), -2);
    EXPECT_EQ(Reverb_ResetPreMode(r.get(), 9), -2);
    EXPECT_EQ(r->mode, 7);
    EXPECT_EQ(Reverb_ResetPreMode(nullptr, 3), -1);
    EXPECT_EQ(Reverb_Delete(nullptr), -1);
    const std::vector<std::string> want = {
        "Reverb Create:mode is erro!!! mode 9 \n",
        "Reverb Create:mode is erro!!! mode 0 \n",
        "Reverb Reset PreMode:mode is erro!!! mode 0\n",
        "Reverb Reset PreMode:mode is erro!!! mode 9\n",
        "Reverb Reset PreMode: erro handle is NULL \n",
        "Reverb Delete is erro handle is NULL \n",
    };
    ASSERT_EQ(log.lines().size(), want.size()) << log.Joined();
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(log.lines()[i].rfind("[ZanfoAem]: (reverb: ", 0), 0u) << log.lines()[i];
        EXPECT_TRUE(log.lines()[i].ends_with(") " + want[i])) << log.lines()[i];
    }
}

TEST(PresetReverbTest, RefusedBlocksWriteNothingAndCountZero) {
    ReverbPtr r(Reverb_Create(7, 44100.0f));
    ASSERT_TRUE(r);
    RunBlocks(r.get(), Noise(4410, 2), {441});
    const std::vector<int16_t> in = Noise(3000, 5);
    struct Case {
        const char* name;
        bool null_record, null_in, null_out;
        int n;
    };
    const Case cases[] = {
        {"null record", true, false, false, 441},
        {"null input", false, true, false, 441},
        {"null output", false, false, true, 441},
        {"all null", true, true, true, 441},
        {"over 2048 samples", false, false, false, 2049},
        {"negative count", false, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = std::make_unique<Reverb_memory>();
        std::memcpy(before.get(), r.get(), sizeof *r);
        std::vector<int16_t> out(3000, kUntouched);
        Reverb_memory* record = c.null_record ? nullptr : r.get();
        const int16_t* src = c.null_in ? nullptr : in.data();
        int16_t* dst = c.null_out ? nullptr : out.data();
        int count = 123;
        testkit::AemLogCapture log;
        EXPECT_EQ(Reverb_Process(record, src, c.n, dst, &count), -1);
        EXPECT_EQ(count, 0);
        ASSERT_EQ(log.lines().size(), 1u);
        if (c.null_record || c.null_in || c.null_out) {
            char text[256];
            std::snprintf(
                text, sizeof text, "Reverb Process: input is erro handle %p,in %p,out%p \n",
                static_cast<void*>(record), static_cast<const void*>(src), static_cast<void*>(dst));
            EXPECT_TRUE(log.lines()[0].ends_with(text)) << log.lines()[0];
        }
        EXPECT_EQ(out, std::vector<int16_t>(3000, kUntouched));
        EXPECT_EQ(std::memcmp(before.get(), r.get(), sizeof *r), 0);
    }
    testkit::AemLogCapture log;
    EXPECT_EQ(Reverb_Process(r.get(), in.data(), 441, nullptr, nullptr), -1);
    EXPECT_EQ(Reverb_Process(r.get(), in.data(), 441, std::vector<int16_t>(441).data(), nullptr),
              -1);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(PresetReverbTest, SampleRatesOutsideTheBuffersAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float rate;
        bool ok;
    };
    const Case cases[] = {{8000, true},   {16000, true}, {22050, true},   {48000, true},
                          {96000, false}, {0, false},    {-44100, false}, {nan, false},
                          {inf, false},   {50, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        testkit::AemLogCapture log;
        ReverbPtr r(Reverb_Create(4, c.rate));
        EXPECT_EQ(r != nullptr, c.ok);
        EXPECT_EQ(log.lines().size(), c.ok ? 0u : 1u);
        if (r) {
            for (const reverb_comb& k : r->comb) EXPECT_LE(k.size, kReverbBuffer);
            RunBlocks(r.get(), Noise(4096, 1), {2048});
        }
    }
}

TEST(PresetReverbTest, ProcessingAndPresetChangesDoNotAllocate) {
    ReverbPtr r(Reverb_Create(1, 48000.0f));
    ASSERT_TRUE(r);
    const std::vector<int16_t> in = Noise(480 * 40, 2);
    std::vector<int16_t> out(in.size());
    testkit::AllocationCounter counter;
    for (size_t pos = 0, k = 0; pos < in.size(); pos += 480, ++k) {
        int count = 0;
        Reverb_Process(r.get(), in.data() + pos, 480, out.data() + pos, &count);
        if (k % 5 == 4) Reverb_ResetPreMode(r.get(), int(k % 8) + 1);
    }
    EXPECT_EQ(counter.Stop(), 0);
}

}  // namespace
}  // namespace zanfo_aem::preset_reverb_test
