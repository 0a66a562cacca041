#include <gtest/gtest.h>

// The replacement operators below pair malloc with free; GCC cannot see that through inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioLog.h"
#include "engine/audio/tests/support/ConferenceHarness.h"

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

using audiotest::ConferenceHarness;
using audiotest::Feed;
using audiotest::Pcm;

void Quiet(const char*, size_t) {}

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
    h.Run(feeds, 5);
    g_allocations = 0;
    g_counting = true;
    for (int s = 0; s < 20; ++s) {
        for (const Feed& f : feeds) h.PutRecord(f, 5 + s, static_cast<uint32_t>(60 + 10 * s));
        EXPECT_TRUE(AudioConfPrepare(h.conf()));
        EXPECT_EQ(AudioConfHeartbeat(h.conf()), 0);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace zerivo::nerbo
