// The canceller wrapper: the platform-canceller bypass until echo leaks, the NLP fall-back in the
// configuration copy alone, refusals (null instances, rates, delays, frame sizes, settings,
// alignment presets) with codes and log lines, and the dump files under a temporary $HOME.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecWrapper.h"
#include "engine/base/FileUtils.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace zanfo_apm::aec_wrapper_test {
namespace {

class AecWrapperTest : public ::testing::Test {
  protected:
    int CountLines(const std::string& part) const { return static_cast<int>(log_.Count(part)); }

    testkit::ApmLogCapture log_;
};

AecInstPtr Make(int32_t rate, int32_t nlp = 5) {
    AecInstPtr inst(Aec_Create());
    EXPECT_TRUE(inst);
    EXPECT_EQ(Aec_Init(inst.get(), rate, nlp, 1), 0);
    return inst;
}

// A talk-like far end (low-passed noise in bursts of random level, 100 ms each) and its echo in
// the near end (gain 0.5, `delay` samples, 30 ms by default) at 16 kHz, one frame per call.
struct EchoRun {
    explicit EchoRun(size_t delay = 480) : history(delay, 0.0f) {}
    std::mt19937 rng{5};
    std::normal_distribution<float> g{0.0f, 6000.0f};
    std::uniform_real_distribution<float> level{0.05f, 1.0f};
    std::vector<float> history;
    float lowpass = 0.0f;
    float gain = 1.0f;
    int frames = 0;
    float far[160];
    float near[160];
    float out[160];

    int32_t Step(AecInst* inst, bool echo = true) {
        if (frames++ % 10 == 0) gain = level(rng);
        for (int i = 0; i < 160; ++i) {
            lowpass = 0.7f * lowpass + 0.3f * g(rng);
            far[i] = gain * lowpass;
        }
        for (int i = 0; i < 160; ++i)
            near[i] = echo ? 0.5f * history[static_cast<size_t>(i)] : 0.0f;
        history.erase(history.begin(), history.begin() + 160);
        history.insert(history.end(), far, far + 160);
        const float* in[1] = {near};
        float* o[1] = {out};
        EXPECT_EQ(Aec_BufferFarend(inst, far, 160), 0);
        return Aec_Process(inst, in, 1, o, 160, 30, 0);
    }
};

TEST_F(AecWrapperTest, PlatformCancellerBypassedUntilEchoLeaks) {
    auto inst = Make(16000);
    ASSERT_EQ(Aec_SetHardAecUsed(inst.get(), 1), 0);
    EXPECT_EQ(CountLines("IsHardAecUsed: 1"), 1);
    EchoRun run;
    int frame = 0;
    for (; frame < 1000 && !inst->hard_aec_leak; ++frame) {
        ASSERT_EQ(run.Step(inst.get()), 0);
        if (!inst->hard_aec_leak) {
            ASSERT_TRUE(std::equal(run.out, run.out + 160, run.near)) << "frame " << frame;
        }
    }
    ASSERT_EQ(inst->hard_aec_leak, 1) << "no leak after " << frame << " frames";
    EXPECT_GE(inst->leak_ms, kAecHardLeakMs);
    EXPECT_EQ(CountLines("hard aec have echo leak"), 1);
    // From here the software canceller runs and stays on.
    double in_energy = 0.0, out_energy = 0.0;
    for (int k = 0; k < 500; ++k) {
        ASSERT_EQ(run.Step(inst.get()), 0);
        if (k >= 300) {
            for (int i = 0; i < 160; ++i) {
                in_energy += double(run.near[i]) * run.near[i];
                out_energy += double(run.out[i]) * run.out[i];
            }
        }
    }
    EXPECT_GE(10.0 * std::log10(in_energy / std::max(out_energy, 1.0)), 15.0);
    EXPECT_EQ(inst->hard_aec_leak, 1);
}

// Loud far end, a silent near end: no alignment, so after 500 loud far frames the configuration
// copy falls back to NLP mode 0 while the front end keeps mode 5; switching delay-agnostic off
// brings the copy back and applies it.
TEST_F(AecWrapperTest, NlpFallBackChangesOnlyTheCopy) {
    auto inst = Make(16000, 5);
    ASSERT_EQ(Aec_SetDelayAgnostic(inst.get(), 3), 0);
    EXPECT_EQ(CountLines("Aec_SetDelayAgnostic:mode 3"), 1);
    EchoRun run;
    for (int k = 0; k < 520; ++k) ASSERT_EQ(run.Step(inst.get(), false), 0);
    ASSERT_EQ(inst->aligned_once, 0);
    ASSERT_EQ(inst->far_loud, 1);
    EXPECT_EQ(inst->config.nlpMode, 0);
    EXPECT_EQ(inst->nlp_mode, 5);
    EXPECT_EQ(inst->aec->core->nlpmode, 5);
    EXPECT_EQ(CountLines("changeback"), 0);

    ASSERT_EQ(Aec_SetDelayAgnostic(inst.get(), 0), 0);
    ASSERT_EQ(run.Step(inst.get(), false), 0);
    EXPECT_EQ(inst->config.nlpMode, 5);
    EXPECT_EQ(CountLines("changeback to nlpmode 5"), 1);
    EXPECT_EQ(inst->aec->core->nlpmode, 5);
}

// The far level measures the frame it is given (80 samples at 8 kHz, held in a buffer of exactly
// that size) and marks the far end loud after 500 frames above 500.
TEST_F(AecWrapperTest, FarLevelMeasuresTheWholeFrame) {
    for (int32_t rate : {8000, 16000, 48000}) {
        SCOPED_TRACE(rate);
        auto inst = Make(rate);
        const size_t band = rate == 8000 ? 80 : 160;
        const int32_t bands = inst->bands;
        auto far = std::make_unique<float[]>(band);
        std::fill(far.get(), far.get() + band, -600.0f);
        std::vector<std::vector<float>> near(3, std::vector<float>(band, 0.0f)), out = near;
        const float* in[3] = {near[0].data(), near[1].data(), near[2].data()};
        float* o[3] = {out[0].data(), out[1].data(), out[2].data()};
        for (int k = 0; k < 520; ++k) {
            ASSERT_EQ(
                Aec_Process(inst.get(), in, bands, o, bands * static_cast<int32_t>(band), 0, 0), 0);
            ASSERT_EQ(Aec_BufferFarend(inst.get(), far.get(), static_cast<int32_t>(band)), 0);
        }
        EXPECT_NEAR(inst->far_level, 600.0f, 0.5f);
        EXPECT_EQ(inst->far_loud, 1);
        EXPECT_EQ(inst->loud_countdown, 0);
    }
}

// Delay-agnostic: the first alignment hands far frames to the front end only through the near
// path; an estimate of 100 ms or more re-initialises the front end, which gets every stored
// setting back.
TEST_F(AecWrapperTest, FirstAlignmentReplaysTheSettings) {
    struct Case {
        size_t delay;
        bool reinit;
    };
    for (const Case c : {Case{640, false}, Case{3200, true}}) {
        SCOPED_TRACE(c.delay);
        auto inst = Make(16000, 5);
        ASSERT_EQ(Aec_SetRefineFilter(inst.get(), 1), 0);
        ASSERT_EQ(Aec_SetDelayAgnostic(inst.get(), 3), 0);
        log_.clear();
        EchoRun run(c.delay);
        int k = 0;
        for (; k < 1500 && !inst->aligned_once; ++k) ASSERT_EQ(run.Step(inst.get()), 0);
        ASSERT_EQ(inst->aligned_once, 1);
        const double true_ms = static_cast<double>(c.delay) / 16.0;
        EXPECT_NEAR(inst->last_delay_ms, true_ms, 15.0);
        EXPECT_EQ(CountLines("Aec_ReInitFarendBuffer"), 1);
        EXPECT_EQ(CountLines("Aec_ReInit: enable_reinit = 0, delay_agnostic = 3, extended_filter = "
                             "1, refine_filter = 1, enable_speex = 1"),
                  c.reinit ? 1 : 0);
        EXPECT_EQ(inst->aec->core->refine_filter, 1);
        EXPECT_EQ(inst->aec->core->delay_agnostic, 1);  // the core's switch
        EXPECT_EQ(inst->aec->core->nlpmode, 5);
        // Aligned: far frames wait for the near path.
        const int32_t delay = aec_core_system_delay(inst->aec->core.get());
        float far[160] = {};
        ASSERT_EQ(Aec_BufferFarend(inst.get(), far, 160), 0);
        EXPECT_EQ(aec_core_system_delay(inst->aec->core.get()), delay);
    }
}

TEST_F(AecWrapperTest, RefusalsAnswerCodes) {
    float far[480] = {};
    float near[3][480] = {};
    float out[3][480] = {};
    const float* in[3] = {near[0], near[1], near[2]};
    float* o[3] = {out[0], out[1], out[2]};
    AecStatus status{};

    // Null instances.
    log_.clear();
    EXPECT_EQ(Aec_Init(nullptr, 16000, 5, 1), -1);
    EXPECT_EQ(Aec_BufferFarend(nullptr, far, 160), -1);
    EXPECT_EQ(Aec_Process(nullptr, in, 1, o, 160, 0, 0), -1);
    EXPECT_EQ(Aec_GetStatus(nullptr, &status), -1);
    EXPECT_EQ(Aec_set_config(nullptr, 1, 0, 0, 0), -1);
    EXPECT_EQ(Aec_SetAlignMode(nullptr, 1), -1);
    EXPECT_EQ(Aec_EnableAudioDump(nullptr, 1), -1);
    EXPECT_EQ(CountLines("no instance"), 7);
    Aec_Destory(nullptr);

    // Never initialised, then a refused rate: still unusable, nothing stored.
    AecInstPtr fresh(Aec_Create());
    EXPECT_EQ(Aec_Init(fresh.get(), 44100, 5, 1), kEcBadParameterError);
    EXPECT_EQ(fresh->rate, 0);
    EXPECT_EQ(fresh->aec->samp_freq, 0);
    EXPECT_EQ(Aec_BufferFarend(fresh.get(), far, 160), kEcUninitError);
    EXPECT_EQ(Aec_Process(fresh.get(), in, 1, o, 160, 0, 0), kEcUninitError);
    EXPECT_EQ(Aec_set_config(fresh.get(), 1, 0, 0, 0), kEcUninitError);

    auto inst = Make(48000);
    for (auto [rate, nlp] : {std::pair{44100, 1}, std::pair{16000, 7}, std::pair{16000, -1}}) {
        EXPECT_EQ(Aec_Init(inst.get(), rate, nlp, 0), kEcBadParameterError);
        EXPECT_EQ(inst->rate, 48000);
        EXPECT_EQ(inst->aec->samp_freq, 48000);
        EXPECT_EQ(inst->nlp_mode, 5);
        EXPECT_EQ(inst->enable_speex, 1);
    }

    // Far frames: one band frame of 160 samples only.
    for (int32_t n : {0, 100, 479, 480, 320}) {
        SCOPED_TRACE(n);
        log_.clear();
        EXPECT_EQ(Aec_BufferFarend(inst.get(), far, n), kAecBadFrame);
        EXPECT_EQ(CountLines("samples refused"), 1);
        EXPECT_EQ(inst->far_frames, 0);
    }
    EXPECT_EQ(Aec_BufferFarend(inst.get(), nullptr, 160), kEcNullPointerError);
    // Near frames: 480 samples in 3 bands.
    struct NearCase {
        int32_t bands;
        int32_t samples;
    };
    for (const NearCase c : {NearCase{3, 0}, NearCase{3, 100}, NearCase{3, 479}, NearCase{1, 160},
                             NearCase{2, 320}, NearCase{3, 960}}) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands, " << c.samples);
        out[0][0] = 7.0f;
        EXPECT_EQ(Aec_Process(inst.get(), in, c.bands, o, c.samples, 0, 0), kAecBadFrame);
        EXPECT_EQ(out[0][0], 7.0f);
        EXPECT_EQ(inst->near_frames, 0);
    }
    const float* missing[3] = {near[0], nullptr, near[2]};
    EXPECT_EQ(Aec_Process(inst.get(), missing, 3, o, 480, 0, 0), kEcNullPointerError);

    // Reported delays outside 0..500: a warning with a processed frame.
    for (int16_t delay : {int16_t{-1}, int16_t{600}}) {
        log_.clear();
        EXPECT_EQ(Aec_Process(inst.get(), in, 3, o, 480, delay, 0), kEcBadParameterWarning);
        EXPECT_EQ(CountLines("outside 0..500"), 1);
    }
    EXPECT_EQ(inst->near_frames, 2);
    EXPECT_EQ(Aec_Process(inst.get(), in, 3, o, 480, 100, 0), 0);

    // Settings out of range keep the stored ones.
    struct Config {
        int32_t nlp, skew, metrics, logging;
    };
    for (const Config c : {Config{7, 0, 0, 1}, Config{-1, 0, 0, 1}, Config{1, 2, 0, 1},
                           Config{1, 0, 2, 1}, Config{1, 0, 0, 2}, Config{65537, 0, 0, 1}}) {
        EXPECT_EQ(Aec_set_config(inst.get(), c.nlp, c.skew, c.metrics, c.logging),
                  kEcBadParameterError);
        EXPECT_EQ(inst->nlp_mode, 5);
        EXPECT_EQ(inst->config.nlpMode, 5);
        EXPECT_EQ(inst->aec->core->nlpmode, 5);
    }
    EXPECT_EQ(Aec_set_config(inst.get(), 1, 0, 1, 0), 0);
    EXPECT_EQ(inst->nlp_mode, 1);
    EXPECT_EQ(inst->aec->core->nlpmode, 1);

    // Alignment presets 0..3.
    for (int32_t preset : {4, -1}) {
        log_.clear();
        EXPECT_EQ(Aec_SetAlignMode(inst.get(), preset), -1);
        EXPECT_EQ(CountLines("refused"), 1);
        EXPECT_EQ(inst->align.mode, 0);
    }
    EXPECT_EQ(Aec_SetAlignMode(inst.get(), 1), 0);
    EXPECT_EQ(inst->align.mode, 1);

    EXPECT_EQ(Aec_GetStatus(inst.get(), nullptr), -1);
    ASSERT_EQ(Aec_GetStatus(inst.get(), &status), 0);
    EXPECT_EQ(status.slot[23], -1);  // delay-agnostic off
    EXPECT_EQ(status.slot[11], 0);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    return testkit::ReadFileBytes(path);
}

// Sets (or, with null, removes) one environment variable for a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Dumps: one set per instance, numbered by a counter that only grows (a destroyed instance does
// not hand its number to the next one), band 0 of every frame, info records 1 and 2.
TEST_F(AecWrapperTest, DumpsUnderTheDocumentsFolder) {
    testkit::TempDir home("zanfo_aec_wrapper_home");
    ScopedEnv set_home("HOME", home.path().c_str());
    ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv no_root("ZANFO_DATA_ROOT", nullptr);
    const std::string docs = avbase::util::GetDocumentsDir();
    ASSERT_EQ(docs.rfind(home.path(), 0), 0u) << docs;

    auto first = Make(32000);
    ASSERT_EQ(Aec_EnableAudioDump(first.get(), 1), 0);
    const int32_t first_index = first->dump_index;
    auto second = Make(32000);
    ASSERT_EQ(Aec_EnableAudioDump(second.get(), 1), 0);
    EXPECT_GT(second->dump_index, first_index);
    EXPECT_EQ(CountLines("dump files are created, outer"), 2);

    float far[160], near[2][160], out[2][160];
    std::fill(far, far + 160, 1000.5f);
    std::fill(&near[0][0], &near[0][0] + 320, -40000.0f);
    const float* in[2] = {near[0], near[1]};
    float* o[2] = {out[0], out[1]};
    constexpr int kFrames = 7;
    for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(Aec_BufferFarend(first.get(), far, 160), 0);
        ASSERT_EQ(Aec_Process(first.get(), in, 2, o, 320, 20, 0), 0);
    }
    first.reset();
    EXPECT_EQ(CountLines("dump files are closed, outer"), 1);
    auto third = Make(32000);
    ASSERT_EQ(Aec_EnableAudioDump(third.get(), 1), 0);
    EXPECT_GT(third->dump_index, second->dump_index);

    const std::string id = std::to_string(first_index);
    const auto near_bytes = ReadAll(docs + "/near_outer_" + id + ".pcm");
    const auto far_bytes = ReadAll(docs + "/far_outer_" + id + ".pcm");
    const auto out_bytes = ReadAll(docs + "/out_outer_" + id + ".pcm");
    const auto info = ReadAll(docs + "/aec_info_" + id + ".log");
    ASSERT_EQ(near_bytes.size(), kFrames * 160u * 2u);
    ASSERT_EQ(far_bytes.size(), kFrames * 160u * 2u);
    EXPECT_EQ(out_bytes.size(), kFrames * 160u * 2u);
    int16_t sample;
    std::memcpy(&sample, near_bytes.data(), 2);
    EXPECT_EQ(sample, -32768);  // saturated
    std::memcpy(&sample, far_bytes.data(), 2);
    EXPECT_EQ(sample, 1000);  // truncated
    ASSERT_EQ(info.size(), 2u * kFrames * 2u);
    std::vector<int16_t> records(info.size() / 2);
    std::memcpy(records.data(), info.data(), info.size());
    for (int k = 0; k < kFrames; ++k) {
        EXPECT_EQ(records[2 * static_cast<size_t>(k)], 1);
        EXPECT_EQ(records[2 * static_cast<size_t>(k) + 1], 2);
    }
}

}  // namespace
}  // namespace zanfo_apm::aec_wrapper_test
