#include <gtest/gtest.h>

// The replacement operators below pair malloc with free; GCC cannot see that through inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/audio/AudioUnitRender.h"
#include "engine/audio/SystemAudioSession.h"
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
        g_allocations.store(0);
        g_counting.store(true);
        speaker.unit()->Pull(441 * 32);  // drains the queue and runs past its end
        g_counting.store(false);
        EXPECT_EQ(g_allocations.load(), 0) << "round " << round;
        EXPECT_TRUE(speaker.IsEmpty());
    }
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
    platform::VirtualAudioUnit::SetDefaultBufferFrames(512);
}

}  // namespace
}  // namespace zerivo::nerbo
