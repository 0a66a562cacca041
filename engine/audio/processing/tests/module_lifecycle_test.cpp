// The handle's life cycle: Init's geometry and refusals by table, a refused re-Init that leaves
// nothing processable, render before Init, bad arguments of the entry points (null pointers,
// negative counts, calls past the staging room), the instance count, and the gain treatments of
// AdapMode 7 and two microphones with StereoCopy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/processing/ZanfoApm.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::module_lifecycle_test {
namespace {

TEST(ModuleLifecycle, InitSetsTheGeometryOrRefuses) {
    // Rows with a non-zero result use logged alone; their zero geometry fields are placeholders
    // that are not compared.
    struct Case {
        int32_t mic, ref, nearRate, farRate, outRate;
        int32_t result;
        int32_t sampleRate, bands, nearLen, outLen, farLen;
        const char* logged;
    };
    // In the accepted rows the internal rate is the lower of near and out, raised to 8000, 16000,
    // 32000 or 48000: 24000 gives 32000. A frame is 10 ms unless 22050 Hz is involved, where 220.5
    // samples is not whole and 20 ms (441) is used. In the 8000/16000/22050 row, near and out
    // therefore take 20 ms (160 and 441), while far keeps 10 ms (160).
    const Case cases[] = {
        {1, 1, 22050, 22050, 22050, 0, 32000, 2, 441, 441, 441, ""},
        {1, 1, 48000, 48000, 16000, 0, 16000, 1, 480, 160, 480, ""},
        {2, 2, 44100, 8000, 44100, 0, 48000, 3, 441, 441, 80, ""},
        {1, 1, 8000, 16000, 22050, 0, 8000, 1, 160, 441, 160, ""},
        {1, 1, 24000, 24000, 24000, 0, 32000, 2, 240, 240, 240, ""},
        {1, 1, 11025, 16000, 16000, 1, 0, 0, 0, 0, 0, "[11025] is not supported for near"},
        {1, 1, 16000, 16000, 96000, 1, 0, 0, 0, 0, 0, "[96000] is not supported for out"},
        {1, 1, 16000, 12000, 16000, 1, 0, 0, 0, 0, 0, "[12000] is not supported for far"},
        {3, 1, 16000, 16000, 16000, 7, 0, 0, 0, 0, 0, "shall be not greater than 2"},
        {1, 3, 16000, 16000, 16000, 7, 0, 0, 0, 0, 0, "shall be not greater than 2"},
        {0, 1, 16000, 16000, 16000, 7, 0, 0, 0, 0, 0, "shall be at least 1"},
        {1, 0, 16000, 16000, 16000, 7, 0, 0, 0, 0, 0, "shall be at least 1"},
        {-1, 1, 16000, 16000, 16000, 7, 0, 0, 0, 0, 0, "shall be at least 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mic << "/" << c.ref << " " << c.nearRate << " "
                                        << c.farRate << " " << c.outRate);
        testkit::ApmLogCapture log;
        // With the four switches on, Init has to accept or refuse the geometry with every stage
        // wanted.
        ZanfoAPHandlePtr h(ZanfoAP_Create(1, 1, 1, 1));
        ASSERT_TRUE(h);
        // A stale value planted on purpose: the check for 0 after a successful Init then proves a
        // reset and not just a fresh handle.
        h->LdHave = 1;
        EXPECT_EQ(ZanfoAP_Init(h.get(), c.mic, c.ref, c.nearRate, c.farRate, c.outRate), c.result);
        // A refusal must also leave the handle marked as not initialised, which is what the
        // processing calls depend on.
        EXPECT_EQ(h->Inited, c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(h->SampleRate, c.sampleRate);
            EXPECT_EQ(h->NumBands, c.bands);
            EXPECT_EQ(h->NearFrameLen, c.nearLen);
            EXPECT_EQ(h->OutFrameLen, c.outLen);
            EXPECT_EQ(h->FarFrameLen, c.farLen);
            EXPECT_EQ(h->LdHave, 0);
            EXPECT_EQ(h->LoopDelay, -1);
        } else {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Joined();
        }
    }
}

// Processing one frame of every stage at each geometry of the table above runs clean.
TEST(ModuleLifecycle, EveryStageRunsAtEveryInternalRate) {
    testkit::ApmLogCapture log;
    for (int32_t rate : {8000, 16000, 22050, 32000, 44100, 48000}) {
        for (int32_t mics : {1, 2}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << mics);
            ZanfoAPHandlePtr h(ZanfoAP_Create(1, 1, 1, 1));
            ASSERT_EQ(ZanfoAP_Init(h.get(), mics, mics, rate, rate, rate), 0);
            // Counts cover all channels, interleaved: two microphones at 48000 Hz make 2 * 480 =
            // 960 samples a call. Rates and channel counts are equal on both sides, so far has the
            // same length as near.
            const int32_t n = mics * h->NearFrameLen;
            std::vector<int16_t> near(n), far(mics * h->FarFrameLen), out(n + 1);
            for (int32_t k = 0; k < 50; ++k) {
                for (size_t i = 0; i < far.size(); ++i)
                    far[i] = static_cast<int16_t>(8000 * std::sin(0.05 * double(i + k * n)));
                // The microphone hears the far signal at a quarter of its level, 2000 at the peak,
                // and the render call comes first so that the capture call has its reference
                // queued.
                for (int32_t i = 0; i < n; ++i) near[i] = far[i % far.size()] / 4;
                ASSERT_EQ(ZanfoAP_ProcessRenderAudio(h.get(), far.data(), far.size()), 0);
                int32_t got = 0;
                ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), near.data(), n, out.data(), &got),
                          0);
                ASSERT_EQ(got, n);
            }
            // At 22050 Hz a call brings 441 samples, or 20 ms, which is 640 samples at the
            // internal 32000 Hz and counts as two frames of 320. Fifty calls then make 100.
            EXPECT_EQ(h->FrameCount, rate == 22050 ? 100u : 50u);
        }
    }
}

TEST(ModuleLifecycle, RefusedReInitAndRenderBeforeInitProcessNothing) {
    testkit::ApmLogCapture log;
    ZanfoAPHandlePtr h(ZanfoAP_Create(1, 0, 0, 0));
    std::vector<int16_t> pcm(960, 100), out(961, 7);
    // Nothing has set the frame lengths yet, so the render side must refuse with the not-ready
    // code instead of queueing the samples.
    EXPECT_EQ(ZanfoAP_ProcessRenderAudio(h.get(), pcm.data(), 160), kApmNotReady);
    ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 16000, 16000, 16000), 0);
    int32_t n = 5;
    // Proves that the handle works at this point, so the refusals further down can be put down to
    // the failed Init.
    ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), pcm.data(), 160, out.data(), &n), 0);
    // Three microphones are refused, and the handle does not fall back to the 16000 Hz geometry
    // that worked a moment ago.
    EXPECT_EQ(ZanfoAP_Init(h.get(), 3, 1, 16000, 16000, 16000), kApmChannels);
    n = 5;
    // The successful capture may have written to out, so the marker value 7 is put back; with n at
    // 5 it shows that a refused call touches neither the samples nor the count.
    out.assign(out.size(), 7);
    EXPECT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), pcm.data(), 480, out.data(), &n), kApmNotReady);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(ZanfoAP_ProcessRenderAudio(h.get(), pcm.data(), 480), kApmNotReady);
    EXPECT_TRUE(log.Contains("doesn't process near and return out signal"));
}

TEST(ModuleLifecycle, BadArgumentsAreRefusedWith201) {
    testkit::ApmLogCapture log;
    ZanfoAPHandlePtr h(ZanfoAP_Create(1, 0, 0, 0));
    // Near at 8000 Hz and output at 48000 Hz makes each input sample six output samples, so the
    // output ring can overflow while the near ring still has room.
    ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 8000, 48000, 48000), 0);
    // Room for six times the whole input, so even a call that was wrongly accepted would stay
    // inside the buffer.
    std::vector<int16_t> big(60000, 1), out(60000 * 6 + 1);
    int32_t n = 0;
    struct Case {
        const char* what;
        std::function<int32_t()> call;
    };
    // The lambdas hold references to h, big, out and n and run against the same handle one after
    // another, so anything a refused call left behind would carry over to the later checks.
    const Case cases[] = {
        {"capture, null handle",
         [&] { return ZanfoAP_ProcessCaptureAudio(nullptr, big.data(), 80, out.data(), &n); }},
        {"capture, null near",
         [&] { return ZanfoAP_ProcessCaptureAudio(h.get(), nullptr, 80, out.data(), &n); }},
        {"capture, null out",
         [&] { return ZanfoAP_ProcessCaptureAudio(h.get(), big.data(), 80, nullptr, &n); }},
        {"capture, null count",
         [&] { return ZanfoAP_ProcessCaptureAudio(h.get(), big.data(), 80, out.data(), nullptr); }},
        {"capture, negative count",
         [&] { return ZanfoAP_ProcessCaptureAudio(h.get(), big.data(), -80, out.data(), &n); }},
        {"capture past the near ring",
         [&] { return ZanfoAP_ProcessCaptureAudio(h.get(), big.data(), 53000, out.data(), &n); }},
        // 9000 samples at 8 kHz fit the near ring but make 54000 at 48 kHz.
        {"capture past the output ring",
         [&] { return ZanfoAP_ProcessCaptureAudio(h.get(), big.data(), 9000, out.data(), &n); }},
        {"render, null handle", [&] { return ZanfoAP_ProcessRenderAudio(nullptr, big.data(), 1); }},
        {"render, null far", [&] { return ZanfoAP_ProcessRenderAudio(h.get(), nullptr, 1); }},
        {"render, negative count",
         [&] { return ZanfoAP_ProcessRenderAudio(h.get(), big.data(), -1); }},
        {"render past the far ring",
         [&] { return ZanfoAP_ProcessRenderAudio(h.get(), big.data(), 53000); }},
        {"destroy, null handle", [&] { return ZanfoAP_Destroy(nullptr); }},
        {"init, null handle", [&] { return ZanfoAP_Init(nullptr, 1, 1, 8000, 8000, 8000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        EXPECT_EQ(c.call(), kApmBadArg);
    }
    // Refused calls queued nothing: a whole frame still comes back at once.
    std::vector<int16_t> frame(80, 50);
    ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), frame.data(), 80, out.data(), &n), 0);
    // 80 samples are 10 ms at 8000 Hz, and six times as many come out at 48000 Hz.
    EXPECT_EQ(n, 480);
    // The largest call the rings take.
    ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), big.data(), 8000, out.data(), &n), 0);
}

// Drops the lines and touches no shared data, so several threads may log through it at once.
void Silent(const char*, int) {}

TEST(ModuleLifecycle, InstanceCountFollowsCreateAndDestroyAcrossThreads) {
    // The count covers the whole process, so the checks are relative to this value and not to
    // zero.
    const int32_t before = ZanfoAP_InstanceCount();
    ZanfoAP_SetLogCallback(&Silent);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // The handle lives for one pass of the loop, so each thread creates and destroys three
            // in turn, twelve over the four threads.
            for (int k = 0; k < 3; ++k) ZanfoAPHandlePtr h(ZanfoAP_Create(0, 0, 0, 0));
        });
    }
    for (std::thread& t : threads) t.join();
    // Done after the join, because the threads go on logging through the callback until they end.
    ZanfoAP_SetLogCallback(nullptr);
    // An increment or decrement lost between threads would leave the count off its starting value
    // here.
    EXPECT_EQ(ZanfoAP_InstanceCount(), before);
    testkit::ApmLogCapture log;
    ZanfoAPHandlePtr a(ZanfoAP_Create(0, 0, 0, 0));
    ZanfoAPHandlePtr b(ZanfoAP_Create(1, 1, 1, 1));
    EXPECT_EQ(ZanfoAP_InstanceCount(), before + 2);
    a.reset();
    EXPECT_EQ(ZanfoAP_InstanceCount(), before + 1);
    EXPECT_TRUE(log.Contains("Destroy. instance num"));
}

// AdapMode 7 beside noise suppression: the gain control runs but its output is not used; the
// microphone level passes. (With the gain control alone, mode 7 leaves the core in pass-through.)
// Two microphones with StereoCopy: both output channels carry channel 0's processing.
TEST(ModuleLifecycle, GainTreatmentAndStereoCopy) {
    testkit::ApmLogCapture log;
    {
        ZanfoAPHandlePtr h(ZanfoAP_Create(0, 1, 1, 0));
        // Both are 16-bit because the calls get just their addresses; a narrower variable would
        // let the module read past it.
        const int16_t mode = 7, level = 100;
        ZanfoAP_SetConfig(h.get(), 306, &mode);  // stored; Init hands it to the gain control
        ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 16000, 16000, 16000), 0);
        ASSERT_EQ(ZanfoAP_SetConfig(h.get(), 307, &level), 0);
        std::vector<int16_t> in(160), out(161);
        for (int k = 0; k < 30; ++k) {
            for (int i = 0; i < 160; ++i)
                in[i] = static_cast<int16_t>(3000 * std::sin(0.2 * (i + 160 * k)));
            int32_t n = 0;
            ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), in.data(), 160, out.data(), &n), 0);
            // The level set through 307 has to come back unchanged after every frame, although the
            // gain control is running.
            EXPECT_EQ(h->OutMicLevel, 100);
        }
        // Thirty counted frames show that the core really processed the audio, so the unchanged
        // level is not a result of pass-through.
        EXPECT_EQ(h->FrameCount, 30u);
    }
    {
        ZanfoAPHandlePtr h(ZanfoAP_Create(0, 1, 0, 0));
        const uint8_t on = 1;
        ASSERT_EQ(ZanfoAP_SetConfig(h.get(), 505, &on), 0);
        ASSERT_EQ(ZanfoAP_Init(h.get(), 2, 1, 32000, 32000, 32000), 0);
        std::vector<int16_t> in(640), out(641);
        int differ = 0;
        for (int k = 0; k < 30; ++k) {
            for (int i = 0; i < 320; ++i) {
                in[2 * i] = static_cast<int16_t>(3000 * std::sin(0.2 * (i + 320 * k)));
                // Channel 1 gets a scattered pattern between -1000 and 999, unlike the sine in
                // channel 0, so equal outputs cannot come from equal inputs.
                in[2 * i + 1] = static_cast<int16_t>((i * 7919) % 2000 - 1000);
            }
            int32_t n = 0;
            ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), in.data(), 640, out.data(), &n), 0);
            // Counts from the first frame on, so the copy must already hold before any stage has
            // settled.
            for (int i = 0; i < 320; ++i) differ += out[2 * i] != out[2 * i + 1];
        }
        EXPECT_EQ(differ, 0);
    }
}

// The module's own capture treatments with the gain control switched on (the core itself passes
// through): 6 a make-up gain of 10 dB that steps down on overload, under a limiter at 32440; 7
// and 8 attenuation only; 9 attenuation before and its undoing after, so the input returns.
TEST(ModuleLifecycle, AdapModeTreatmentsShapeTheOutput) {
    testkit::ApmLogCapture log;
    // sample judges one input and output pair, while peakAtMost bounds the largest output
    // magnitude of the whole run.
    struct Case {
        int16_t mode;
        double amplitude;
        std::function<bool(int16_t in, int16_t out)> sample;
        int16_t peakAtMost;
    };
    // 10 dB is a factor of 10^(10/20), about 3.16, so an input of 1000 should come out near 3160,
    // give or take 60. At 30000 the same gain would reach about 94800, far beyond 16 bits, so that
    // row accepts any sample and tests the limiter's peak alone.
    const Case cases[] = {
        {6, 1000.0, [](int16_t in, int16_t out) { return std::abs(out - 3.16 * in) < 60; }, 32767},
        {6, 30000.0, [](int16_t, int16_t) { return true; }, 32440},
        {7, 8000.0, [](int16_t in, int16_t out) { return std::abs(out) <= std::abs(in); }, 32767},
        {8, 8000.0, [](int16_t in, int16_t out) { return std::abs(out) <= std::abs(in); }, 32767},
        {9, 8000.0, [](int16_t in, int16_t out) { return std::abs(out - in) <= 3; }, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "AdapMode " << c.mode << ", " << c.amplitude);
        ZanfoAPHandlePtr h(ZanfoAP_Create(0, 0, 1, 0));
        ZanfoAP_SetConfig(h.get(), 306, &c.mode);
        ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, 16000, 16000, 16000), 0);
        std::vector<int16_t> in(160), out(161);
        int bad = 0, peak = 0;
        for (int k = 0; k < 100; ++k) {
            for (int i = 0; i < 160; ++i) {
                // Adds whole numbers from -50 to 50 during the first 30 frames and nothing after
                // that, so the treatments meet both a noisy and a pure tone. Even at amplitude
                // 30000 the sum stays within 16 bits.
                const double noise = (((i + 160 * k) * 7919) % 101 - 50) * (k < 30 ? 1.0 : 0.0);
                in[i] = static_cast<int16_t>(c.amplitude * std::sin(0.07 * (i + 160 * k)) + noise);
            }
            int32_t n = 0;
            ASSERT_EQ(ZanfoAP_ProcessCaptureAudio(h.get(), in.data(), 160, out.data(), &n), 0);
            for (int i = 0; i < n; ++i) {
                peak = std::max(peak, std::abs(int{out[i]}));
                // The first frame is left out of the sample check but still counts towards the
                // peak.
                if (k >= 1) bad += !c.sample(in[i], out[i]);
            }
        }
        EXPECT_EQ(bad, 0);
        EXPECT_LE(peak, c.peakAtMost);
        // No frame was counted, so the shaping seen above happened outside the core's frame
        // processing.
        EXPECT_EQ(h->FrameCount, 0u);
    }
}

}  // namespace
}  // namespace zanfo_apm::module_lifecycle_test
