// The module's diagnostics: dumps read back with sox at their rates, the near dump equal to the
// input, the meta stream's records, the status lines and the parameter line, howling events, the
// loop-delay estimate across a re-Init, and two dumping handles writing files of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/processing/ZanfoApm.h"
#include "engine/audio/processing/ZanfoApmDiagnostics.h"
#include "platform/DataRoot.h"
#include "testing/DspLogCapture.h"
#include "testing/TestKit.h"

namespace diagnostics_test_detail {

using namespace zanfo_apm;

constexpr double kPi = 3.14159265358979323846;

// Speech-like test audio: a 140 Hz harmonic series, or noise from a fixed generator.
std::vector<int16_t> Voiced(int32_t samples, int32_t rate, double amplitude) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int32_t i = 0; i < samples; ++i) {
        double v = 0.0;
        for (int k = 1; k <= 12; ++k) v += std::sin(2.0 * kPi * 140.0 * k * i / rate) / k;
        pcm[i] = static_cast<int16_t>(std::lround(amplitude * v / 2.0));
    }
    return pcm;
}

std::vector<int16_t> Noise(int32_t samples, uint32_t seed, int32_t amplitude) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int16_t& s : pcm) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % (2 * amplitude + 1) -
                                 amplitude);
    }
    return pcm;
}

std::vector<int16_t> ReadPcm(const std::string& path) {
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// The length sox reads from a raw mono 16-bit file at `rate`, seconds; -1 when it fails.
double SoxSeconds(const std::string& path, int32_t rate) {
    const testkit::CommandResult r =
        testkit::RunCommand("sox -t raw -e signed -b 16 -c 1 -r " + std::to_string(rate) + " " +
                                testkit::ShellQuote(path) + " -n stat",
                            true);
    const size_t at = r.output.find("Length (seconds):");
    if (!r.ok() || at == std::string::npos) return -1.0;
    return std::stod(r.output.substr(at + 17));
}

template <typename T>
int32_t Set(ZanfoAPHandle* h, int32_t id, T value) {
    return ZanfoAP_SetConfig(h, id, &value);
}

// Every test gets a data root of its own, so the dumps land in a fresh Documents folder.
class Diagnostics : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty());
        platform::SetDataRoot(root_.path());
    }
    void TearDown() override { platform::SetDataRoot(""); }
    std::string Dump(const std::string& name) const {
        return root_.path() + "/Documents/" + name + ".pcm";
    }

    // Render then capture, frame by frame, in calls of the given lengths.
    static void Run(ZanfoAPHandle* h, const std::vector<int16_t>& far, int32_t farCall,
                    const std::vector<int16_t>& near, int32_t nearCall) {
        std::vector<int16_t> out(static_cast<size_t>(nearCall) * 2 + 1);
        const size_t calls = near.size() / static_cast<size_t>(nearCall);
        for (size_t k = 0; k < calls; ++k) {
            if ((k + 1) * farCall <= far.size()) {
                ASSERT_EQ(ZanfoAP_ProcessRenderAudio(h, far.data() + k * farCall, farCall), 0);
            }
            int32_t written = 0;
            ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h, near.data() + k * nearCall, nearCall,
                                                  out.data(), &written),
                      0);
        }
    }

    testkit::TempDir root_{"zanfo_apm_diag"};
};

TEST_F(Diagnostics, DumpsReadBackAtTheirRatesWithTheNearDumpEqualToTheInput) {
    const struct {
        int32_t rate;
        int32_t sampleRate;
    } cases[] = {{8000, 8000}, {16000, 16000}, {32000, 32000}, {44100, 48000}, {48000, 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        testkit::TempDir root("zanfo_apm_diag_rate");
        platform::SetDataRoot(root.path());
        const int32_t frame = c.rate / 100;
        const std::vector<int16_t> far(static_cast<size_t>(c.rate), 0);
        const std::vector<int16_t> near = Voiced(c.rate, c.rate, 6000);
        ZanfoAPHandlePtr h(ZanfoAP_Create(1, 1, 1, 0));
        ASSERT_TRUE(h);
        ASSERT_EQ(Set<uint8_t>(h.get(), 502, 1), 0);
        ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, c.rate, c.rate, c.rate), 0);
        Run(h.get(), far, frame, near, frame);
        h.reset();
        const std::string documents = root.path() + "/Documents/";
        const struct {
            const char* name;
            int32_t rate;
        } dumps[] = {{"apm_near", c.rate},          {"apm_far", c.rate},
                     {"apm_out", c.rate},           {"apm_aec_out", c.sampleRate},
                     {"apm_ans_out", c.sampleRate}, {"apm_agc_digital_gain", c.sampleRate}};
        for (const auto& d : dumps) {
            SCOPED_TRACE(d.name);
            EXPECT_NEAR(SoxSeconds(documents + d.name + ".pcm", d.rate), 1.0, 1e-3);
        }
        EXPECT_EQ(ReadPcm(documents + "apm_near.pcm"), near);
        // The gain dump holds the gain control's compression gain x 1000, constant per frame.
        const std::vector<int16_t> gains = ReadPcm(documents + "apm_agc_digital_gain.pcm");
        for (size_t i = 0; i < gains.size(); ++i) {
            ASSERT_EQ(gains[i] % 1000, 0) << i;
            ASSERT_EQ(gains[i], gains[i - i % (c.sampleRate / 100)]) << i;
        }
        // With a silent far end the echo stage's dump keeps the near level (bands merged back
        // with the dump's own filters).
        const std::vector<int16_t> aecOut = ReadPcm(documents + "apm_aec_out.pcm");
        double in = 0.0;
        double out = 0.0;
        for (size_t i = aecOut.size() / 2; i < aecOut.size(); ++i)
            out += static_cast<double>(aecOut[i]) * aecOut[i];
        for (size_t i = near.size() / 2; i < near.size(); ++i)
            in += static_cast<double>(near[i]) * near[i];
        in /= static_cast<double>(near.size() - near.size() / 2);
        out /= static_cast<double>(aecOut.size() - aecOut.size() / 2);
        EXPECT_GT(out, in * 0.5) << "aec_out carries no signal";
        platform::SetDataRoot("");
    }
}

TEST_F(Diagnostics, MetaStreamHoldsTheRecordsOfEveryCall) {
    ZanfoAPHandle* h = ZanfoAP_Create(1, 0, 0, 0);
    ASSERT_TRUE(h);
    ASSERT_EQ(Set<uint8_t>(h, 502, 1), 0);
    ASSERT_EQ(ZanfoAP_Init(h, 1, 1, 48000, 48000, 48000), 0);
    ASSERT_EQ(Set<int32_t>(h, 102, 5), 0);
    // Calls of 441 samples on 480-sample frames: nothing reaches the near dump until a whole
    // frame has gathered.
    const std::vector<int16_t> far = Noise(480 * 3, 3, 2000);
    const std::vector<int16_t> near = Voiced(441 * 3, 48000, 5000);
    Run(h, far, 480, near, 441);
    ASSERT_EQ(ZanfoAP_Destroy(h), 0);
    const std::vector<int16_t> expected = {502, 1,   2, 1,   1, 4800, 4800, 4800, 102, 5,   4, 480,
                                           5,   441, 4, 480, 5, 441,  4,    480,  5,   441, 3};
    EXPECT_EQ(ReadPcm(Dump("apm_meta_info")), expected);
    const std::vector<int16_t> nearDump = ReadPcm(Dump("apm_near"));
    EXPECT_EQ(nearDump, std::vector<int16_t>(near.begin(), near.begin() + 960));
}

TEST_F(Diagnostics, StatusLinesComeEvery500Frames) {
    const struct {
        const char* what;
        int16_t comGain;
        size_t agcLines;
    } cases[] = {{"compression gain 9", 9, 1}, {"compression gain 0", 0, 0}};
    const std::vector<int16_t> far = Noise(160 * 1000, 11, 4000);
    const std::vector<int16_t> near = Noise(160 * 1000, 12, 2000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZanfoAPHandlePtr h(ZanfoAP_Create(1, 0, 1, 0));
        ASSERT_TRUE(h);
        ASSERT_EQ(Set<uint8_t>(h.get(), 601, 1), 0);
        ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 16000, 16000, 16000), 0);
        ASSERT_EQ(Set<int16_t>(h.get(), 304, c.comGain), 0);
        testkit::ApmLogCapture log;
        for (int32_t frame = 1; frame <= 1000; ++frame) {
            std::vector<int16_t> f(far.begin() + (frame - 1) * 160, far.begin() + frame * 160);
            std::vector<int16_t> n(near.begin() + (frame - 1) * 160, near.begin() + frame * 160);
            Run(h.get(), f, 160, n, 160);
            const size_t expected = frame < 500 ? 0 : frame < 1000 ? 1 : 2;
            ASSERT_EQ(log.Count("nnaec 0 delayIdx = "), expected) << "frame " << frame;
        }
        // No far pattern qualified: the loop delay was never estimated.
        EXPECT_EQ(log.Count("loop_delay=-1.\n"), 2u) << log.Joined();
        EXPECT_EQ(log.Count("zanfo agc status, cost = "), c.agcLines);
    }
}

TEST_F(Diagnostics, ParameterLineOncePerInit) {
    for (uint8_t aec : {0, 1}) {
        SCOPED_TRACE(int{aec});
        ZanfoAPHandlePtr h(ZanfoAP_Create(aec, 0, 0, 0));
        ASSERT_TRUE(h);
        testkit::ApmLogCapture log;
        const std::vector<int16_t> far = Noise(160 * 3, 5, 1000);
        const std::vector<int16_t> near = Noise(160 * 3, 6, 1000);
        for (int init = 1; init <= 2; ++init) {
            ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 16000, 16000, 16000), 0);
            EXPECT_EQ(log.Count("Params::SampleRate = "), static_cast<size_t>(init - 1));
            Run(h.get(), far, 160, near, 160);
            EXPECT_EQ(log.Count("Params::SampleRate = 16000, MicNum = 1, RefNum = 1, AECon = " +
                                std::to_string(aec)),
                      static_cast<size_t>(init));
        }
    }
}

TEST_F(Diagnostics, TwoDumpingHandlesWriteFilesOfTheirOwn) {
    const std::vector<int16_t> far = Noise(1600, 21, 2000);
    const std::vector<int16_t> nearA = Voiced(1600, 16000, 4000);
    const std::vector<int16_t> nearB = Noise(1600, 22, 3000);
    ZanfoAPHandlePtr a(ZanfoAP_Create(1, 0, 0, 0));
    ZanfoAPHandlePtr b(ZanfoAP_Create(1, 0, 0, 0));
    ASSERT_TRUE(a && b);
    for (ZanfoAPHandle* h : {a.get(), b.get()}) {
        ASSERT_EQ(Set<uint8_t>(h, 502, 1), 0);
        ASSERT_EQ(ZanfoAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
    }
    for (size_t k = 0; k < 10; ++k) {
        const std::vector<int16_t> f(far.begin() + k * 160, far.begin() + (k + 1) * 160);
        Run(a.get(), f, 160,
            std::vector<int16_t>(nearA.begin() + k * 160, nearA.begin() + (k + 1) * 160), 160);
        Run(b.get(), f, 160,
            std::vector<int16_t>(nearB.begin() + k * 160, nearB.begin() + (k + 1) * 160), 160);
    }
    b.reset();
    a.reset();
    EXPECT_EQ(ReadPcm(Dump("apm_near")), nearA);
    EXPECT_EQ(ReadPcm(Dump("apm_near_2")), nearB);
    EXPECT_EQ(ReadPcm(Dump("apm_far")), far);
    EXPECT_EQ(ReadPcm(Dump("apm_far_2")), far);
    const std::vector<int16_t> initRecord = {502, 1, 2, 1, 1, 1600, 1600, 1600};
    for (const char* meta : {"apm_meta_info", "apm_meta_info_2"}) {
        const std::vector<int16_t> stream = ReadPcm(Dump(meta));
        ASSERT_GE(stream.size(), initRecord.size()) << meta;
        EXPECT_EQ(std::vector<int16_t>(stream.begin(), stream.begin() + 8), initRecord) << meta;
        EXPECT_EQ(stream.size(), initRecord.size() + 10 * 4 + 1) << meta;
    }
    // With both gone a new handle takes the plain names again, starting them afresh.
    ZanfoAPHandlePtr c(ZanfoAP_Create(1, 0, 0, 0));
    ASSERT_EQ(Set<uint8_t>(c.get(), 502, 1), 0);
    ASSERT_EQ(ZanfoAP_Init(c.get(), 1, 1, 16000, 16000, 16000), 0);
    Run(c.get(), far, 160, nearB, 160);
    c.reset();
    EXPECT_EQ(ReadPcm(Dump("apm_near")), nearB);
}

TEST_F(Diagnostics, HowlingEventsComeAtMostOncePer4Seconds) {
    const struct {
        const char* what;
        std::vector<int32_t> detections;  // frames with a howling result
        size_t lines;
    } cases[] = {
        {"3 s apart", {100, 400}, 1},
        {"5 s apart", {100, 600}, 2},
        {"a run of detections", {100, 101, 102, 103}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZanfoAPHandlePtr h(ZanfoAP_Create(0, 0, 0, 1));
        ASSERT_TRUE(h);
        ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 16000, 16000, 16000), 0);
        testkit::ApmLogCapture log;
        for (int32_t frame = 1; frame <= 700; ++frame) {
            h->FrameCount = static_cast<uint64_t>(frame);
            const bool howl =
                std::find(c.detections.begin(), c.detections.end(), frame) != c.detections.end();
            ZanfoAP_HowlingEvent(h.get(), howl ? 1 : 0);
        }
        EXPECT_EQ(log.Count("Howling info howling happened at 1.00s"), 1u) << log.Joined();
        EXPECT_EQ(log.Count("Howling info howling happened at "), c.lines) << log.Joined();
        EXPECT_EQ(log.Count("Howling info - delayIdx = "), 1u);  // frame 500
    }
}

// Drives the loop-delay estimator: a voiced near end for 1 s, then silence, with the far level
// below the threshold for 4 s and above it after that. Returns the estimate once the far level
// has been high for 0.5 s (frame 450), checking it was not made earlier.
int32_t LoopDelayRun(ZanfoAPHandle* h, int32_t before) {
    const std::vector<int16_t> voiced = Voiced(160 * 100, 16000, 8000);
    h->AecStat.slot[23] = 1;
    for (int32_t frame = 0; frame < 460; ++frame) {
        if (frame < 100) {
            std::copy(voiced.begin() + frame * 160, voiced.begin() + (frame + 1) * 160,
                      h->PBand[0][0]);
        } else {
            std::fill(h->PBand[0][0], h->PBand[0][0] + 160, int16_t{0});
        }
        AecStatus_SetFloat(&h->AecStat, 30, frame < 400 ? 10.0f : 1000.0f);
        ZanfoAP_LoopDelayProc(h);
        if (frame < 449) EXPECT_EQ(h->LoopDelay, before) << "frame " << frame;
    }
    return h->LoopDelay;
}

TEST_F(Diagnostics, LoopDelayEstimateStartsAfreshAfterInit) {
    ZanfoAPHandlePtr h(ZanfoAP_Create(1, 0, 0, 0));
    ASSERT_TRUE(h);
    ASSERT_EQ(Set<uint8_t>(h.get(), 601, 1), 0);
    ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 16000, 16000, 16000), 0);
    const int32_t first = LoopDelayRun(h.get(), -1);
    // The near end goes quiet at frame 100 (plus the detectors' hangover); at frame 449 the
    // estimate is (off frames - 40) x 10 ms, at most (349 - 40) x 10.
    EXPECT_GE(first, 2000);
    EXPECT_LE(first, 3090);
    // A second pattern without Init is smoothed against the first; the same pattern gives the
    // same value.
    EXPECT_EQ(LoopDelayRun(h.get(), first), first);
    ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 16000, 16000, 16000), 0);
    EXPECT_EQ(h->LoopDelay, -1);
    EXPECT_EQ(LoopDelayRun(h.get(), -1), first);
}

}  // namespace diagnostics_test_detail
