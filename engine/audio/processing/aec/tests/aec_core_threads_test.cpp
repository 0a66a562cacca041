// Cores on several threads: two threads create, initialise and free cores while a third runs one
// through frames with far signal, so that the process-wide kernel table and dump counter are
// shared while in use (run under ThreadSanitizer as well).

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "engine/audio/dsp/ApmLog.h"
#include "engine/audio/processing/aec/AecCore.h"

namespace zanfo_apm::aec_core_threads_test {
namespace {

void Quiet(const char*, int) {}

TEST(AecCoreThreads, CreationsOnOtherThreadsDoNotDisturbARunningCore) {
    ZanfoApm_SetLogCallback(Quiet);
    AecCorePtr running(aec_core_create(0));
    ASSERT_TRUE(running);
    ASSERT_EQ(aec_core_init(running.get(), 16000), 0);
    ASSERT_EQ(aec_core_set_config(running.get(), 1, 1, 0), 0);
    bool all_finite = true;
    std::thread processor([&] {
        std::vector<float> far(kAecBlockLength), near(kAecFrameLength), out(kAecFrameLength);
        uint32_t seed = 1;
        for (int frame = 0; frame < 300; ++frame) {
            for (float& v : far) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float>(static_cast<int16_t>(seed >> 16)) * 0.3f;
            }
            aec_core_buffer_far_block(running.get(), far.data());
            for (size_t i = 0; i < near.size(); ++i) near[i] = 0.5f * far[i % far.size()];
            const float* in[1] = {near.data()};
            float* o[1] = {out.data()};
            aec_core_set_system_delay(running.get(), 640);
            if (aec_core_process_frames(running.get(), in, 1, kAecFrameLength, 0, o) != 0) {
                all_finite = false;
            }
            for (float v : out) all_finite = all_finite && std::isfinite(v);
        }
    });
    std::vector<std::thread> creators;
    for (int t = 0; t < 2; ++t) {
        creators.emplace_back([] {
            for (int i = 0; i < 20; ++i) {
                AecCorePtr core(aec_core_create(i));
                if (core) aec_core_init(core.get(), 32000);
            }
        });
    }
    for (std::thread& t : creators) t.join();
    processor.join();
    EXPECT_TRUE(all_finite);
    ZanfoApm_SetLogCallback(nullptr);
}

}  // namespace
}  // namespace zanfo_apm::aec_core_threads_test
