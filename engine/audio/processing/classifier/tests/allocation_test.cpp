// Every allocation of an FFT set-up can fail: the maker returns null and leaves nothing allocated
// (LeakSanitizer checks at exit), and the classifier's set-up reports it; neither a transform nor
// a classifier call allocates.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/audio/processing/classifier/MixedRadixFft.h"
#include "engine/audio/processing/classifier/Tonality.h"
#include "testing/AllocationCounter.h"

namespace zanfo_apm::classifier_allocation_test {
namespace {

// The base set-up is made before any failure is armed, so the counts cover only the set-up under
// test.
TEST(KfftAllocation, EachFailedAllocationGivesNullAndLeavesNothing) {
    KfftPtr base(kfft_alloc(480));
    ASSERT_NE(base, nullptr);
    alignas(KfftState) unsigned char memory[sizeof(KfftState)];
    struct Case {
        const char* name;
        int allocations;  // nothrow allocations of a successful set-up
        KfftState* (*make)(const KfftState* base, void* memory);
    };
    // The last two cases need one allocation fewer: a 240-point set-up borrows the twiddles of the
    // 480-point base, and caller memory holds the KfftState itself.
    const Case cases[] = {
        {"own tables", 3, [](const KfftState*, void*) { return kfft_alloc(480); }},
        {"shared twiddles", 2,
         [](const KfftState* b, void*) { return kfft_alloc_twiddles(240, nullptr, nullptr, b); }},
        {"caller memory", 2,
         [](const KfftState*, void* mem) {
             size_t len = sizeof(KfftState);
             return kfft_alloc_twiddles(480, mem, &len, nullptr);
         }},
    };
    for (const auto& c : cases) {
        for (int nth = 1; nth <= c.allocations; ++nth) {
            testkit::AllocationFailure failure(nth);
            EXPECT_EQ(c.make(base.get(), memory), nullptr) << c.name << " " << nth;
            EXPECT_TRUE(failure.Failed()) << c.name << " " << nth;
        }
        // Arms the allocation just past the expected last one. The set-up must succeed without
        // reaching it, which proves the count is not too low.
        testkit::AllocationFailure none(c.allocations + 1);
        KfftState* st = c.make(base.get(), memory);
        EXPECT_NE(st, nullptr) << c.name;
        EXPECT_FALSE(none.Failed()) << c.name;
        kfft_free(st);
    }
}

TEST(KfftAllocation, TransformsAllocateNothing) {
    KfftPtr st(kfft_alloc(480));
    ASSERT_NE(st, nullptr);
    // Both buffers exist before the counter starts, so their own allocations are not counted.
    std::vector<KfftCpx> in(480, KfftCpx{0.5f, -0.25f}), out(480);
    testkit::AllocationCounter counter;
    for (int i = 0; i < 10; ++i) kfft_forward(st.get(), in.data(), out.data());
    EXPECT_EQ(counter.Stop(), 0);
}

TEST(TonalityAllocation, FailedFftSetUpIsReportedAndNoCallAllocates) {
    auto st = std::make_unique<TonalityState>();
    // Three matches the "own tables" count above. Freeing after a failed set-up must be accepted,
    // and the same record must then initialise normally.
    for (int nth = 1; nth <= 3; ++nth) {
        testkit::AllocationFailure failure(nth);
        EXPECT_EQ(tonality_init(st.get(), 16000, 0), -1) << nth;
        EXPECT_EQ(st->fft, nullptr);
        tonality_free(st.get());
    }
    ASSERT_EQ(tonality_init(st.get(), 16000, 0), 0);
    std::vector<int16_t> x(160);
    // A repeatable, noise-like signal from -10000 to 9999: the first samples are -10000, -2081 and
    // 5838.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    TonalityResult result{};
    testkit::AllocationCounter counter;
    // Fifty frames of 10 ms make 12000 samples at 24 kHz, far more than the 720-sample buffer, so
    // block analysis is covered and not just buffering.
    for (int call = 0; call < 50; ++call) {
        ASSERT_EQ(tonality_analyze(st.get(), x.data(), 160, 160, 16000, &result), 0);
        ASSERT_EQ(tonality_analyze(st.get(), nullptr, 160, 160, 16000, &result), 0);
    }
    EXPECT_EQ(counter.Stop(), 0);
    tonality_free(st.get());
}

}  // namespace
}  // namespace zanfo_apm::classifier_allocation_test
