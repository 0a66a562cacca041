#include <gtest/gtest.h>

// The replacement operators below pair malloc with free; GCC cannot see that through inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "engine/audio/AudioLog.h"
#include "engine/audio/VpioDevice.h"
#include "platform/audio/VirtualAudioUnit.h"

// Counts heap allocations of this executable while `g_counting` is set.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

void* operator new(size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace zerivo::nerbo {
namespace {

void Quiet(const char*, size_t) {}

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
        g_allocations = 0;
        g_counting = true;
        for (int i = 0; i < 200; ++i) {
            device.capture[0]->Deliver(1024);
            device.units[0]->Pull(512);
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
        EXPECT_NE(sum, 0);
        VpioDeviceStop(&device);
    }
    AudioLogClearOutput();
}

}  // namespace
}  // namespace zerivo::nerbo
