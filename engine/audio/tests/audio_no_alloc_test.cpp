/*
 * Checks that a running conference mixes without touching the heap. Four decoder ports at two
 * rates feed three encoder ports, with a fade, a volume and Aec switched on so that those paths
 * run as well. Five steps run first, uncounted; then twenty steps, each putting one record per
 * port, preparing and ticking, run under an allocation counter that must end at 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioLog.h"
#include "engine/audio/tests/support/ConferenceHarness.h"
#include "testing/AllocationCounter.h"

namespace zerivo::nerbo {
namespace {

using audiotest::ConferenceHarness;
using audiotest::Feed;
using audiotest::Pcm;

// Drops log text, so that writing it out can't add allocations to the counted steps.
void Quiet(const char*, size_t) {}

// The context is the test's byte total, shared by all three encoders.
int CountBytes(void* context, const AudioOutputRecord* record) {
    *static_cast<uint64_t*>(context) += record->payloadLength;
    return 0;
}

TEST(AudioNoAllocTest, PutPrepareAndTickAllocateNothing) {
    Pcm noise(2 * 44100);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    Pcm mono8k(8000);
    for (size_t i = 0; i < mono8k.size(); ++i) mono8k[i] = static_cast<int16_t>((i * 31) % 9000);
    ConferenceHarness h;
    std::vector<Feed> feeds = {{h.AddDecoder(44100, 2), noise, 44100, 2},
                               {h.AddDecoder(8000, 1), mono8k, 8000, 1},
                               {h.AddDecoder(44100, 2), noise, 44100, 2},
                               {h.AddDecoder(44100, 2), noise, 44100, 2}};
    uint64_t bytes = 0;
    for (uint32_t rateIndex : {8u, 1u, 4u}) {
        AudioEncoderConfig config;
        config.portId = static_cast<uint32_t>(AudioConfRequestPort(h.conf()));
        config.rateIndex = rateIndex;
        config.channels = rateIndex == 1 ? 1 : 2;
        config.callback = &CountBytes;
        config.context = &bytes;
        ASSERT_EQ(AudioConfCreateEncoder(h.conf(), config), 0);
    }
    AudioLogSetOutput(&Quiet);
    AudioConfSetDecoderFade(h.conf(), feeds[0].port, 0, 300);
    AudioConfSetDecoderVolume(h.conf(), feeds[2].port, 4);
    AudioConfSetAec(h.conf(), feeds[2].port, feeds[3].port, 1);
    // Whatever is allocated on first use has to happen here, before the counter exists.
    h.Run(feeds, 5);
    testkit::AllocationCounter counter;
    for (int s = 0; s < 20; ++s) {
        // Records go on from number 5, stamped 60, 70, 80 and so on, 10 ms apart.
        for (const Feed& f : feeds) h.PutRecord(f, 5 + s, static_cast<uint32_t>(60 + 10 * s));
        EXPECT_TRUE(AudioConfPrepare(h.conf()));
        EXPECT_EQ(AudioConfHeartbeat(h.conf()), 0);
    }
    EXPECT_EQ(counter.Stop(), 0);
    // Without this the test would also pass if no encoder had put out anything.
    EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace zerivo::nerbo
