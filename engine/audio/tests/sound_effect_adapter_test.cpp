// The default effect table over the sound-effect handle: input queued into whole 10 ms blocks
// whatever the call sizes, output that does not fit kept in order for the next calls (and bounded),
// presets 0 .. 11, and refused arguments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/audio/SoundEffectApi.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ConferenceHarness.h"

namespace zerivo::nerbo {
namespace sound_effect_adapter_test {

using audiotest::Pcm;

struct EffectDeleter {
    void operator()(SoundEffect* effect) const { DefaultSoundEffectApi().destroy(effect); }
};
using EffectPtr = std::unique_ptr<SoundEffect, EffectDeleter>;

EffectPtr Make(int rate, int channels) {
    return EffectPtr(DefaultSoundEffectApi().create(rate, channels));
}

// A tone of `samples` samples (both channels alike when interleaved).
Pcm Signal(size_t samples) {
    Pcm s(samples);
    for (size_t i = 0; i < samples; ++i)
        s[i] = static_cast<int16_t>(std::lround(12000 * std::sin(0.037 * static_cast<double>(i))));
    return s;
}

// Feeds `in` in calls of the sizes in `chunks` (repeated), each with `room`; then calls with no
// input until nothing more comes. Every call must answer 0 and write at most `room`.
Pcm Drive(SoundEffect* effect, const Pcm& in, const std::vector<int>& chunks, int room) {
    const SoundEffectApi& api = DefaultSoundEffectApi();
    Pcm out;
    std::vector<int16_t> buffer(static_cast<size_t>(std::max(room, 1)));
    auto call = [&](const int16_t* samples, int count) {
        int written = room;
        EXPECT_EQ(api.process(effect, samples, count, buffer.data(), &written), 0);
        EXPECT_LE(written, room);
        out.insert(out.end(), buffer.begin(), buffer.begin() + written);
        return written;
    };
    size_t at = 0;
    for (size_t k = 0; at < in.size(); ++k) {
        const int n = std::min<int>(chunks[k % chunks.size()], static_cast<int>(in.size() - at));
        call(in.data() + at, n);
        at += static_cast<size_t>(n);
    }
    while (room > 0 && call(nullptr, 0) > 0) {
    }
    return out;
}

TEST(SoundEffectAdapterTest, InputGoesInWholeBlocksAndOutputWaitsForRoom) {
    struct Case {
        const char* what;
        int rate;
        int channels;
        std::vector<int> chunks;
        int room;
    } cases[] = {
        {"10 ms calls", 44100, 1, {441}, 4096},
        {"odd calls", 44100, 1, {100, 1000, 7, 882, 1}, 4096},
        {"stereo 48 kHz", 48000, 2, {960, 500, 1501}, 4096},
        {"16 kHz, little room", 16000, 1, {160, 33, 400}, 50},
        {"8 kHz stereo, room of one", 8000, 2, {161, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EffectPtr effect = Make(c.rate, c.channels);
        ASSERT_TRUE(effect);
        const Pcm in = Signal(static_cast<size_t>(c.rate / 100 * c.channels) * 37 + 123);
        const Pcm out = Drive(effect.get(), in, c.chunks, c.room);
        // A new handle passes its input: every whole block comes out unchanged and in order, the
        // partial block at the end waits.
        const size_t block = static_cast<size_t>(c.rate / 100 * c.channels);
        ASSERT_EQ(out.size(), in.size() / block * block);
        EXPECT_EQ(audiotest::MaxDiff(out, in, 0, out.size()), 0);
    }
}

// A slowing tempo gives up to two blocks for one: with room for one block a call, the surplus
// comes in later calls, nothing lost or reordered against calls with room for everything (36
// blocks: the surplus stays within what the table keeps).
TEST(SoundEffectAdapterTest, SurplusOfASlowingTempoComesLaterInOrder) {
    const Pcm in = Signal(441 * 36);
    Pcm runs[2];
    const int rooms[2] = {4096, 441};
    for (int r = 0; r < 2; ++r) {
        EffectPtr effect = Make(44100, 1);
        ASSERT_TRUE(effect);
        ASSERT_EQ(DefaultSoundEffectApi().setTempoChange(effect.get(), -50.0f), 0);
        runs[r] = Drive(effect.get(), in, {441}, rooms[r]);
    }
    EXPECT_GT(runs[0].size(), in.size() + in.size() / 2);
    EXPECT_LE(runs[0].size(), 2 * in.size());
    ASSERT_EQ(runs[1].size(), runs[0].size());
    EXPECT_EQ(audiotest::MaxDiff(runs[1], runs[0], 0, runs[0].size()), 0);
}

// Output nobody takes is kept up to its bound; more is dropped with one log line, and what was
// kept still comes out in order.
TEST(SoundEffectAdapterTest, UntakenOutputIsBounded) {
    audiotest::StartLogCapture();
    const Pcm in = Signal(441 * 60);
    EffectPtr effect = Make(44100, 1);
    ASSERT_TRUE(effect);
    const SoundEffectApi& api = DefaultSoundEffectApi();
    for (size_t at = 0; at < in.size(); at += 441) {
        int room = 0;
        ASSERT_EQ(api.process(effect.get(), in.data() + at, 441, nullptr, &room), 0);
        EXPECT_EQ(room, 0);
    }
    // 37 blocks fit whole, 67 samples of the 38th.
    static_assert(kSoundEffectHeldSamples == 37 * 441 + 67);
    EXPECT_TRUE(audiotest::Logged("[audio]:sound effect output not taken, 374 samples dropped\n"));
    EXPECT_EQ(audiotest::CapturedLog().find("samples dropped"),
              audiotest::CapturedLog().rfind("samples dropped"));
    const Pcm kept = Drive(effect.get(), Pcm(), {441}, 1000);
    ASSERT_EQ(kept.size(), static_cast<size_t>(kSoundEffectHeldSamples));
    EXPECT_EQ(audiotest::MaxDiff(kept, in, 0, kept.size()), 0);
}

TEST(SoundEffectAdapterTest, PresetsSettingsAndRefusals) {
    audiotest::StartLogCapture();
    const SoundEffectApi& api = DefaultSoundEffectApi();
    EffectPtr effect = Make(44100, 1);
    ASSERT_TRUE(effect);
    for (int preset = 0; preset <= 11; ++preset)
        EXPECT_EQ(api.setVoiceChangerPreMode(effect.get(), preset), 0) << preset;
    for (int preset : {12, -1, 1000})
        EXPECT_EQ(api.setVoiceChangerPreMode(effect.get(), preset), -2) << preset;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(api.setTempoChange(effect.get(), nan), -2);
    EXPECT_EQ(api.setRateChange(effect.get(), inf), -2);
    EXPECT_EQ(api.setPitchSemiTones(effect.get(), 20), 0);
    EXPECT_EQ(api.setTempoChange(effect.get(), 20.0f), 0);

    // Settings on no effect answer -1, as the handle does.
    EXPECT_EQ(api.setVoiceChangerPreMode(nullptr, 1), -1);
    EXPECT_EQ(api.setTempoChange(nullptr, 1.0f), -1);
    EXPECT_EQ(api.setRateChange(nullptr, 1.0f), -1);
    EXPECT_EQ(api.setPitchSemiTones(nullptr, 1), -1);

    int16_t samples[441] = {};
    int16_t out[441];
    struct Call {
        const char* what;
        SoundEffect* effect;
        const int16_t* in;
        int count;
        int16_t* out;
        int room;
    } refused[] = {
        {"no effect", nullptr, samples, 441, out, 441},
        {"no input", effect.get(), nullptr, 441, out, 441},
        {"negative count", effect.get(), samples, -1, out, 441},
        {"no output", effect.get(), samples, 441, nullptr, 441},
        {"negative room", effect.get(), samples, 441, out, -5},
    };
    for (const Call& c : refused) {
        audiotest::CapturedLog().clear();
        int room = c.room;
        EXPECT_EQ(api.process(c.effect, c.in, c.count, c.out, &room), -1) << c.what;
        EXPECT_TRUE(audiotest::Logged("[audio]:sound effect process refused")) << c.what;
    }
    int room = 441;
    EXPECT_EQ(api.process(effect.get(), samples, 441, out, nullptr), -1);
    EXPECT_EQ(api.process(effect.get(), nullptr, 0, out, &room), 0);

    struct Format {
        int rate;
        int channels;
    } formats[] = {{22050, 1}, {44100, 3}, {44100, 0}, {96000, 1}, {-1, 1}};
    for (const Format& f : formats) {
        EXPECT_FALSE(Make(f.rate, f.channels)) << f.rate << " Hz " << f.channels;
    }
    api.destroy(nullptr);
}

}  // namespace sound_effect_adapter_test
}  // namespace zerivo::nerbo
