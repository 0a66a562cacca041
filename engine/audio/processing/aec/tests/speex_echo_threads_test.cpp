// Cancellers on several threads: the process-wide kernel table is filled once, so threads that
// create cancellers while another processes blocks neither race on it nor change its entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/MdfKernels.h"
#include "engine/audio/processing/aec/SpeexEchoState.h"

namespace zanfo_apm::speex_echo_threads_test {
namespace {

// Two threads build and drop cancellers in a loop while a third runs 300 blocks through one of its
// own. The creators spin on a start flag that the worker raises, and count their successes in an
// atomic. Once the threads are joined, the main thread checks that count, the worker's output peak
// and the kernel table.
void Quiet(const char*, int) {}

TEST(SpeexEchoThreads, CreationWhileAnotherCancellerRuns) {
    ZanfoApm_SetLogCallback(Quiet);
    std::atomic<bool> start{false};
    std::atomic<int> created{0};
    std::vector<std::thread> creators;
    for (int t = 0; t < 2; ++t) {
        creators.emplace_back([&] {
            while (!start.load()) std::this_thread::yield();
            for (int i = 0; i < 20; ++i) {
                SpeexEchoStatePtr st(speex_echo_state_init_mc(kSpeexEchoFrame, 5376, 1, 1));
                if (st) created.fetch_add(1);
            }
        });
    }
    // A plain integer is enough: the worker alone writes it, and the main thread reads it after
    // join(), which orders the two.
    int16_t out_peak = 0;
    std::thread worker([&] {
        SpeexEchoStatePtr st(speex_echo_state_init_mc(kSpeexEchoFrame, 5376, 1, 1));
        ASSERT_NE(st, nullptr);
        speex_echo_state_reset(st.get());
        std::vector<int16_t> near(kSpeexEchoFrame), far(kSpeexEchoFrame), out(kSpeexEchoFrame);
        uint32_t noise = 5;
        // Raised after init and reset, so that the creators' rounds can overlap the block loop and
        // not the worker's own setup.
        start.store(true);
        for (int block = 0; block < 300; ++block) {
            for (int i = 0; i < kSpeexEchoFrame; ++i) {
                noise = noise * 1664525u + 1013904223u;
                // The top 16 bits shifted down by 3 stay within 0 to 8191, so nothing wraps in
                // int16_t; the first step from seed 5 gives 15597, hence far 1949 and near 974.
                far[static_cast<size_t>(i)] =
                    static_cast<int16_t>(static_cast<int32_t>(noise >> 16) >> 3);
                near[static_cast<size_t>(i)] =
                    static_cast<int16_t>(far[static_cast<size_t>(i)] / 2);
            }
            int32_t d = 0;
            speex_echo_cancellation(st.get(), near.data(), far.data(), out.data(), &d);
            for (int16_t v : out)
                out_peak = std::max<int16_t>(out_peak, static_cast<int16_t>(std::abs(v)));
        }
    });
    worker.join();
    for (auto& t : creators) t.join();
    ZanfoApm_SetLogCallback(nullptr);
    // Two threads times 20 rounds; a single null from init leaves the count short.
    EXPECT_EQ(created.load(), 40);
    EXPECT_GT(out_peak, 0);
    const MdfKernels& table = mdf_kernels();
    EXPECT_EQ(&table, &mdf_kernels());
    EXPECT_NE(table.echo_spectrum, nullptr);
}

}  // namespace
}  // namespace zanfo_apm::speex_echo_threads_test
