// Memory of the module: Create and Init without memory at each of their allocations in turn
// refuse cleanly (Create: null, nothing kept, the instance count unchanged; Init: a code, the
// handle not initialised, a later Init fine), and frames with every stage allocate nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/audio/processing/ZanfoApm.h"
#include "testing/AllocationCounter.h"
#include "testing/DspLogCapture.h"

namespace zanfo_apm::module_alloc_test {
namespace {

TEST(ModuleMemory, CreateWithoutMemoryKeepsNothing) {
    testkit::ApmLogCapture log;
    const int32_t before = ZanfoAP_InstanceCount();
    int failures = 0;
    for (int nth = 1; nth < 500; ++nth) {
        SCOPED_TRACE(nth);
        testkit::AllocationFailure failure(nth);
        ZanfoAPHandlePtr h(ZanfoAP_Create(1, 1, 1, 1));
        if (!failure.Failed()) {
            ASSERT_TRUE(h);
            break;
        }
        ++failures;
        EXPECT_FALSE(h);
        EXPECT_EQ(ZanfoAP_InstanceCount(), before);
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(ZanfoAP_InstanceCount(), before);
}

// Init's first allocations are the six converters of two channels at 44.1 kHz near and output
// (internal 48 kHz) and a 22.05 kHz far end; each failing one refuses the Init with 200.
TEST(ModuleMemory, InitWithoutMemoryLeavesTheHandleUninitialised) {
    testkit::ApmLogCapture log;
    for (int nth = 1; nth <= 6; ++nth) {
        SCOPED_TRACE(nth);
        ZanfoAPHandlePtr h(ZanfoAP_Create(0, 0, 0, 0));
        ASSERT_TRUE(h);
        {
            testkit::AllocationFailure failure(nth);
            EXPECT_EQ(ZanfoAP_Init(h.get(), 2, 2, 44100, 22050, 44100), kApmAllocFail);
            EXPECT_TRUE(failure.Failed());
        }
        EXPECT_EQ(h->Inited, 0);
        EXPECT_EQ(ZanfoAP_Init(h.get(), 2, 2, 44100, 22050, 44100), 0);
    }
    EXPECT_TRUE(log.Contains("resampler creation fails."));
}

TEST(ModuleMemory, FramesAllocateNothing) {
    testkit::ApmLogCapture log;
    for (int32_t rate : {16000, 48000}) {
        for (int16_t adapt : {5, 6, 9}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, AdapMode " << adapt);
            ZanfoAPHandlePtr h(ZanfoAP_Create(1, 1, 1, 1));
            ZanfoAP_SetConfig(h.get(), 306, &adapt);  // stored; Init hands it on
            ASSERT_EQ(ZanfoAP_Init(h.get(), 1, 1, rate, rate, rate), 0);
            const uint8_t on = 1;
            ZanfoAP_SetConfig(h.get(), 601, &on);
            const int32_t n = rate / 100;
            std::vector<int16_t> far(n), near(n), out(n + 1);
            auto step = [&](int k) {
                for (int32_t i = 0; i < n; ++i) {
                    far[i] = static_cast<int16_t>(9000 * std::sin(0.031 * (i + k * n)));
                    near[i] = static_cast<int16_t>(far[i] / 3 + (i * 37 % 200) - 100);
                }
                int32_t got = 0;
                if (k % 2) {
                    ZanfoAP_ProcessRenderAudio(h.get(), far.data(), n);
                } else {  // re-framed
                    ZanfoAP_ProcessRenderAudio(h.get(), far.data(), n / 2);
                    ZanfoAP_ProcessRenderAudio(h.get(), far.data() + n / 2, n - n / 2);
                }
                ZanfoAP_ProcessCaptureAudio(h.get(), near.data(), n, out.data(), &got);
            };
            for (int k = 0; k < 20; ++k) step(k);
            testkit::AllocationCounter counter;
            for (int k = 20; k < 120; ++k) step(k);
            EXPECT_EQ(counter.Stop(), 0);
        }
    }
}

}  // namespace
}  // namespace zanfo_apm::module_alloc_test
