// Memory of the detectors: vadcreate and vadscore_init without memory leave nothing allocated and
// report -1; the per-frame calls allocate nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/processing/detect/AwLevel.h"
#include "engine/audio/processing/detect/Vad.h"
#include "engine/audio/processing/detect/VadScore.h"
#include "engine/audio/processing/detect/tests/support/DetectSignals.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"

namespace detect_alloc_test_detail {

using namespace zanfo_apm;

TEST(DetectMemory, CreateWithoutMemoryReportsAndLeavesNothing) {
    testkit::ApmLogCapture log;
    {
        testkit::AllocationFailure failure(1);
        // Starts as a non-null address, so the null check below proves that vadcreate itself
        // cleared the pointer on failure.
        VAD* vad = reinterpret_cast<VAD*>(&log);
        EXPECT_EQ(vadcreate(&vad), -1);
        EXPECT_TRUE(failure.Failed());
        EXPECT_EQ(vad, nullptr);
    }
    EXPECT_TRUE(log.Contains("vadcreate")) << log.Joined();
    // Allocated outside the failing scope, so that the failure strikes inside vadscore_init and
    // not while the record is made.
    auto score = std::make_unique<VadScore>();
    {
        testkit::AllocationFailure failure(1);
        EXPECT_EQ(vadscore_init(score.get(), 1, 16000, 5000), -1);
        EXPECT_TRUE(failure.Failed());
    }
    EXPECT_EQ(score->vad, nullptr);
}

TEST(DetectMemory, FramesAllocateNothing) {
    constexpr int32_t kRate = 48000;
    const auto voice = detect_test_support::Voiced(2.0, kRate, -20.0, 150.0, true);
    VAD* raw = nullptr;
    ASSERT_EQ(vadcreate(&raw), 0);
    VadPtr vad(raw);
    ASSERT_EQ(vadinit(vad.get(), 1, kRate, 2, 1), 0);
    // The unique_ptr owns just the record. The detector that vadscore_init allocates behind
    // score->vad needs the explicit vadscore_free at the end.
    auto score = std::make_unique<VadScore>();
    ASSERT_EQ(vadscore_init(score.get(), 1, kRate, 5000), 0);
    auto aw = std::make_unique<AwLevel>();
    aw->channel = 1;
    aw->samplerate = kRate;
    aw->windowms = 5000;
    aw->aweight = 1;
    ASSERT_EQ(awlevel_cfg(aw.get()), 0);
    ASSERT_EQ(awlevel_reset(aw.get()), 0);
    // Counting starts once the signal, the records and the detectors exist, and stops before the
    // release, so only the frame calls are measured.
    testkit::AllocationCounter counter;
    // At 48 kHz, 960 samples are the 20 ms block that the detector and the score take. The level
    // ratio works on 10 ms, so it gets the first 480 samples of each block.
    for (size_t at = 0; at + 960 <= voice.size(); at += 960) {
        vadproc(vad.get(), voice.data() + at, 960);
        vadscore_proc(score.get(), voice.data() + at, 960);
        awlevel_proc(aw.get(), voice.data() + at, 480);
    }
    EXPECT_EQ(counter.Stop(), 0);
    EXPECT_EQ(vadscore_free(score.get()), 0);
}

}  // namespace detect_alloc_test_detail
