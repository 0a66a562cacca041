#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/AudioUnitRender.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "testing/AllocationCounter.h"

namespace zerivo::nerbo {
namespace {

// The render callback only copies out of the queued blocks and recycles drained ones: pulling
// through full blocks, block edges and an empty queue allocates nothing.
TEST(SpeakerNoAllocTest, RenderCallbackAllocatesNothing) {
    SystemAudioSession::Shared().ResetForTesting();
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    platform::VirtualAudioUnit::SetDefaultBufferFrames(300);
    AudioUnitRender speaker;
    ASSERT_EQ(speaker.Init({1, 441, 44100, 2}, 0), 0);
    speaker.Start();
    std::vector<uint8_t> block(441 * 4, 7);
    for (int round = 0; round < 3; ++round) {
        while (speaker.Write(block.data(), static_cast<int32_t>(block.size())) > 0) {
        }
        testkit::AllocationCounter counter;
        speaker.unit()->Pull(441 * 32);  // drains the queue and runs past its end
        EXPECT_EQ(counter.Stop(), 0) << "round " << round;
        EXPECT_TRUE(speaker.IsEmpty());
    }
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
    platform::VirtualAudioUnit::SetDefaultBufferFrames(512);
}

}  // namespace
}  // namespace zerivo::nerbo
