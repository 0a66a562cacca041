// Allocation: a failing allocation in either maker leaves nothing allocated and returns null;
// the suppressor and its core fit in 64 KiB; no frame allocates.

#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/ns/ZanfoNs.h"
#include "testing/AllocationCounter.h"

namespace ns_alloc_test {
namespace {

// Empty sink, so the log lines of the calls under test go nowhere.
void Quiet(const char*, int) {}

TEST(NsAlloc, FailedAllocationGivesNullAndLeavesNothing) {
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    {
        testkit::AllocationFailure failure(1);
        EXPECT_EQ(zanfo_apm::NsCore_Create(), nullptr);
        // Confirms that the injected failure was really reached; a null result alone could have
        // another cause.
        EXPECT_TRUE(failure.Failed());
    }
    // The record, then the core: each failure in turn (leaks are LeakSanitizer's to find).
    for (int nth : {1, 2}) {
        SCOPED_TRACE(nth);
        testkit::AllocationFailure failure(nth);
        EXPECT_EQ(zanfo_apm::ZanfoNs_Create(), nullptr);
        EXPECT_TRUE(failure.Failed());
    }
    // With the failure objects out of scope, creation has to succeed again.
    zanfo_apm::ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
    EXPECT_NE(ns, nullptr);
    zanfo_apm::ZanfoApm_SetLogCallback(nullptr);
}

TEST(NsAlloc, FitsInSixtyFourKibibytesAndFramesDoNotAllocate) {
    // These are the two blocks that ZanfoNs_Create allocates, so their sizes add up to the memory
    // of one channel.
    EXPECT_LE(sizeof(zanfo_apm::NsInst) + sizeof(zanfo_apm::NsCore), 64u * 1024u);
    zanfo_apm::ZanfoApm_SetLogCallback(Quiet);
    zanfo_apm::ZanfoNsPtr ns(zanfo_apm::ZanfoNs_Create());
    ASSERT_EQ(zanfo_apm::ZanfoNs_Init(ns.get(), 48000), 0);
    ASSERT_EQ(zanfo_apm::ZanfoNs_set_policy(ns.get(), 3, 1.0f), 0);
    std::vector<float> bands[3] = {std::vector<float>(160), std::vector<float>(160),
                                   std::vector<float>(160)};
    float* ptr[3] = {bands[0].data(), bands[1].data(), bands[2].data()};
    // Counting starts after the record, its initialisation and the vectors, so only the frame loop
    // is measured.
    testkit::AllocationCounter counter;
    for (int frame = 0; frame < 300; ++frame) {
        for (auto& band : bands) {
            // Repeatable pattern from -1000 to 1000: frame 0, i = 1 gives 7919 % 2001 = 1916,
            // hence 916.
            for (size_t i = 0; i < band.size(); ++i)
                band[i] = static_cast<float>(((frame * 160 + i) * 7919) % 2001) - 1000.0f;
        }
        if (frame == 100) zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), 0);
        // From here frames run in pairs; with the unpaired ones before, both copy paths of
        // ZanfoNs_Process are counted.
        if (frame == 200) zanfo_apm::ZanfoNs_set_frame_mode(ns.get(), 1);
        zanfo_apm::ZanfoNs_Analyze(ns.get(), ptr[0]);
        zanfo_apm::ZanfoNs_set_music_flags(ns.get(), frame % 3 == 0, frame % 5 == 0);
        ASSERT_EQ(zanfo_apm::ZanfoNs_Process(ns.get(), ptr, 3, ptr), 0);
    }
    EXPECT_EQ(counter.Stop(), 0);
    zanfo_apm::ZanfoApm_SetLogCallback(nullptr);
}

}  // namespace
}  // namespace ns_alloc_test
