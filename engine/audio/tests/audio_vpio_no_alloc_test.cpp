/*
 * Steps a voice device's capture and render sides 200 times, with one and then two channels, and
 * requires that nothing is allocated meanwhile. Setup, the tone source and the start come before
 * the counter exists, so only the stepped calls are measured.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/audio/AudioLog.h"
#include "engine/audio/VpioDevice.h"
#include "platform/audio/VirtualAudioUnit.h"
#include "testing/AllocationCounter.h"

namespace zerivo::nerbo {
namespace {

void Quiet(const char*, size_t) {}

// Adding the count lets even a silent frame change the sum.
int32_t Consume(void* context, VpioFrame* frame) {
    *static_cast<int64_t*>(context) += frame->samples[0] + frame->count;
    return 0;
}

int32_t Produce(void*, VpioFrame* frame) {
    for (uint32_t i = 0; i < frame->count; ++i) frame->samples[i] = static_cast<int16_t>(i);
    return 0;
}

TEST(VpioNoAllocTest, CaptureAndRenderCallbacksAllocateNothing) {
    AudioLogSetOutput(&Quiet);
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    VoiceCaptureInput::SetDefaultPacing(platform::VirtualAudioUnitPacing::kStepped);
    platform::VirtualAudioUnit::SetDefaultBufferFrames(512);
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        VpioDevice device;
        device.frame_size = 441 * channels;
        VpioConfig config;
        config.channels = channels;
        int64_t sum = 0;
        ASSERT_EQ(VpioDeviceSetup(&device, config, Consume, Produce, &sum), kVpioOk);
        device.capture[0]->SetSource(std::make_unique<SineCaptureSource>(440, 44100, 9000, 0));
        ASSERT_EQ(VpioDeviceStart(&device), kVpioOk);
        testkit::AllocationCounter counter;
        for (int i = 0; i < 200; ++i) {
            // Neither 1024 nor 512 is a multiple of 441 (1024 is 2 * 441 + 142), so block edges
            // keep shifting against the device's frame size.
            device.capture[0]->Deliver(1024);
            device.units[0]->Pull(512);
        }
        EXPECT_EQ(counter.Stop(), 0);
        // A count of zero would also hold if Consume had never run; the sum shows that it did.
        EXPECT_NE(sum, 0);
        VpioDeviceStop(&device);
    }
    AudioLogClearOutput();
}

}  // namespace
}  // namespace zerivo::nerbo
