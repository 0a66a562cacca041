// The four-band activity measure at every frame length it takes: speech-like pulses over faint
// noise read as active with a quality above the silent bands', digital silence as inactive, and a
// low-frequency hum tilts the spectrum the other way from a high hiss; lengths it does not take
// are refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/audio/processing/agc/PitchVad.h"
#include "engine/audio/processing/agc/tests/support/AgcTestSignals.h"

namespace zanfo_apm::pitch_vad_test {
namespace {

struct Length {
    int32_t fs_kHz;
    int32_t framelen;
};
constexpr Length kLengths[] = {{8, 80}, {8, 160}, {12, 120}, {12, 240}, {16, 160}, {16, 320}};

PitchVad Fresh(const Length& l) {
    PitchVad vad{};
    vad.fs_kHz = l.fs_kHz;
    vad.framelen = l.framelen;
    EXPECT_EQ(pitch_vad_init(&vad), 0);
    return vad;
}

// Runs `frames` frames of the generator; returns the last frame's activity.
template <typename Gen>
int32_t Feed(PitchVad* vad, int frames, Gen gen) {
    std::vector<int16_t> frame(vad->framelen);
    size_t t = 0;
    for (int f = 0; f < frames; ++f) {
        for (int16_t& v : frame) v = gen(t++);
        EXPECT_EQ(pitch_vad_proc(vad, frame.data()), 0);
        EXPECT_GE(vad->activity_q8, 0);
        EXPECT_LE(vad->activity_q8, 255);
    }
    return vad->activity_q8;
}

TEST(PitchVad, ActivityFollowsTheSignalAtEveryLength) {
    for (const Length& l : kLengths) {
        std::mt19937 rng(5);
        std::normal_distribution<double> noise(0.0, 30.0);
        const int per_second = 1000 * l.fs_kHz / l.framelen;
        const double rate = 1000.0 * l.fs_kHz;
        PitchVad vad = Fresh(l);
        // Two seconds of faint noise teach the noise levels; then a loud buzz with harmonics.
        Feed(&vad, 2 * per_second, [&](size_t) { return static_cast<int16_t>(noise(rng)); });
        EXPECT_LT(vad.activity_q8, 128) << l.framelen;
        const int32_t active = Feed(&vad, per_second, [&](size_t t) {
            double v = noise(rng);
            for (int h = 1; h <= 8; ++h)
                v += 2000.0 / h * std::sin(2 * M_PI * 150.0 * h * t / rate);
            return static_cast<int16_t>(v);
        });
        EXPECT_GT(active, 200) << l.framelen;
        PitchVad silent = Fresh(l);
        EXPECT_LT(Feed(&silent, per_second, [](size_t) { return int16_t{0}; }), 64) << l.framelen;
    }
}

TEST(PitchVad, TiltSeparatesHumFromHiss) {
    const Length l{16, 160};
    std::mt19937 rng(9);
    std::normal_distribution<double> faint(0.0, 30.0);
    std::normal_distribution<double> loud(0.0, 3000.0);
    PitchVad hum = Fresh(l);
    PitchVad hiss = Fresh(l);
    Feed(&hum, 100, [&](size_t) { return static_cast<int16_t>(faint(rng)); });
    Feed(&hiss, 100, [&](size_t) { return static_cast<int16_t>(faint(rng)); });
    Feed(&hum, 50, [&](size_t t) {
        return static_cast<int16_t>(8000 * std::sin(2 * M_PI * 300.0 * t / 16000.0));
    });
    double prev = 0.0;
    Feed(&hiss, 50, [&](size_t) {
        const double x = loud(rng);
        const double y = x - prev;  // a differenced noise leans to the top band
        prev = x;
        return static_cast<int16_t>(std::clamp(y, -32768.0, 32767.0));
    });
    EXPECT_GT(hum.tilt_q15, 0);
    EXPECT_LT(hiss.tilt_q15, 0);
}

TEST(PitchVad, RefusesLengthsItDoesNotTake) {
    const Length bad[] = {{16, 100}, {16, 480}, {44, 440}, {0, 0}};
    std::vector<int16_t> frame(480, 100);
    agc_test_support::LogCapture log;
    for (const Length& l : bad) {
        PitchVad vad{};
        vad.fs_kHz = l.fs_kHz;
        vad.framelen = l.framelen;
        pitch_vad_init(&vad);
        const PitchVad before = vad;
        EXPECT_EQ(pitch_vad_proc(&vad, frame.data()), -1) << l.framelen;
        EXPECT_EQ(std::memcmp(&before, &vad, sizeof(vad)), 0);
        EXPECT_EQ(log.Take().size(), 1u);
    }
    PitchVad vad = Fresh({16, 160});
    EXPECT_EQ(pitch_vad_proc(&vad, nullptr), -1);
    EXPECT_EQ(pitch_vad_proc(nullptr, frame.data()), -1);
    EXPECT_EQ(log.Take().size(), 2u);
}

}  // namespace
}  // namespace zanfo_apm::pitch_vad_test
