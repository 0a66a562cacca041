#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioResample.h"
#include "engine/audio/SoundEffectApi.h"
#include "engine/audio/VoiceProcessorApi.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ConferenceHarness.h"
#include "engine/audio/tests/support/RecordingEffects.h"
#include "engine/audio/tests/support/ResidentPages.h"

namespace zerivo::nerbo {
namespace {

using audiotest::ConferenceHarness;
using audiotest::Feed;
using audiotest::Logged;
using audiotest::Pcm;
using audiotest::ResidentPages;

Pcm Tone(int hz, double amplitude, double seconds, int channels) {
    const std::string expr = std::to_string(amplitude) + "*sin(2*PI*" + std::to_string(hz) + "*t)";
    std::string layout = expr;
    if (channels == 2) layout += "|" + expr;
    return audiotest::FfmpegPcm(
        "-f lavfi -i \"aevalsrc=" + layout + ":s=44100:d=" + std::to_string(seconds) + "\"", "",
        44100, channels);
}

// Left samples of every full frame the decoder holds.
Pcm Drain(AudioDecoderPort* decoder) {
    Pcm left;
    int16_t frame[kAudioFramePlanar];
    while (decoder->PreparedSamples() >= static_cast<size_t>(kAudioFrameSamples)) {
        decoder->GetFrame(frame);
        left.insert(left.end(), frame, frame + kAudioFrameSamples);
    }
    return left;
}

AudioInputRecord Constant(uint32_t rateIndex, int samples, int16_t value, uint32_t timestamp) {
    AudioInputRecord r;
    for (int i = 0; i < samples; ++i) r.samples[i] = value;
    r.rateIndex = rateIndex;
    r.channels = 1;
    r.payloadLength = static_cast<uint16_t>(samples * 2);
    r.timestamp = timestamp;
    return r;
}

TEST(AudioDecoderPortTest, FadesMatchTheReferenceFilter) {
    const Pcm tone = Tone(700, 0.5, 1.5, 2);
    struct Case {
        uint32_t shape;
        const char* filter;
    } cases[] = {
        {0, "adelay=delays=11S:all=1,afade=t=in:d=1:curve=tri"},
        {2, "adelay=delays=11S:all=1,afade=t=in:d=1:curve=qsin"},
        {1, "adelay=delays=11S:all=1,afade=t=out:st=0:d=1:curve=tri"},
        {3, "adelay=delays=11S:all=1,afade=t=out:st=0:d=1:curve=qsin"},
    };
    for (const auto& c : cases) {
        ConferenceHarness h;
        std::vector<Feed> feeds = {{h.AddDecoder(44100, 2), tone, 44100, 2}};
        const uint32_t out = h.AddEncoder(44100, 2);
        ASSERT_EQ(AudioConfSetDecoderFade(h.conf(), feeds[0].port, c.shape, 1000), 0);
        h.Run(feeds, 150);
        const Pcm ref = audiotest::FilterPcm({tone}, 44100, 2, c.filter, 44100, 2);
        ASSERT_EQ(h.Output(out).size(), 150u * 882);
        // After a fade-out the reference is silent too: the port must not come back.
        EXPECT_LE(audiotest::MaxDiff(h.Output(out), ref, 0, 150u * 882), 1) << c.filter;
    }
}

TEST(AudioDecoderPortTest, FadeOutHoldsUntilSetAgain) {
    const Pcm dc(2 * 44100, 8000);
    ConferenceHarness h;
    std::vector<Feed> feeds = {{h.AddDecoder(44100, 2), dc, 44100, 2}};
    const uint32_t out = h.AddEncoder(44100, 2);
    ASSERT_EQ(AudioConfSetDecoderFade(h.conf(), feeds[0].port, 1, 100), 0);
    h.Run(feeds, 30);
    EXPECT_EQ(h.Output(out).back(), 0);
    // Switching the fade-out off lets the audio through again.
    ASSERT_EQ(AudioConfSetDecoderFade(h.conf(), feeds[0].port, 1, 0), 0);
    h.Run(feeds, 2);
    EXPECT_EQ(h.Output(out).back(), 8000);
}

TEST(AudioDecoderPortTest, RateChangeReinitialisesAndBlendsTheTail) {
    ConferenceHarness h;
    const uint32_t port = h.AddDecoder(44100, 1);
    AudioDecoderPort* d = AudioConfDecoder(h.conf(), port);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto r = Constant(7, 441, 10000, 10 * (i + 1));
        ASSERT_EQ(AudioConfPutDecoderData(h.conf(), port, &r), 0);
    }
    const auto low = Constant(0, 80, -8000, 40);
    ASSERT_EQ(AudioConfPutDecoderData(h.conf(), port, &low), 0);
    AudioConfPrepare(h.conf());
    // A new converter gives the outputs whose input has all arrived: what a fresh one of the
    // 8 kHz mode gives on the same record.
    AudioResampler fresh;
    ASSERT_EQ(AudioResample_Create(&fresh, AudioDecoderResampleMode(0)), 0);
    const Pcm lowIn(80, -8000);
    int16_t first[kAudioResampleMaxOut];
    int32_t firstCount = 0;
    ASSERT_EQ(AudioResample_Process(&fresh, lowIn.data(), first, 80, &firstCount), 0);
    ASSERT_GT(firstCount, 11);
    // The discontinuity loses 11 samples.
    EXPECT_EQ(d->PreparedSamples(), 3u * 441 + static_cast<size_t>(firstCount) - 11);
    EXPECT_EQ(d->rateIndex(), 0u);
    Pcm got = Drain(d);
    int16_t rest[kAudioFramePlanar];
    const size_t tailStart = got.size();
    const auto more = Constant(0, 80, -8000, 50);
    AudioConfPutDecoderData(h.conf(), port, &more);
    AudioConfPrepare(h.conf());
    d->GetFrame(rest);
    got.insert(got.end(), rest, rest + kAudioFrameSamples);
    ASSERT_EQ(tailStart, 3u * 441);
    // The old tail (10000) fades into the new converter's first outputs, which start from its
    // zero history: (new x 1638 i + tail x (16384 - 1638 i)) >> 14.
    for (int i = 0; i < 11; ++i) {
        const int blend = (first[i] * 1638 * i + 10000 * (16384 - 1638 * i)) >> 14;
        EXPECT_EQ(got[1323 + static_cast<size_t>(i)], blend) << i;
    }
    EXPECT_NEAR(got.back(), -8000, 2);
}

TEST(AudioDecoderPortTest, DiscontinuitiesAreJudgedPerRecord) {
    struct Case {
        const char* what;
        std::vector<uint32_t> timestamps;
        size_t prepared;
        const char* logLine;
    } cases[] = {
        {"steady", {10, 20, 30, 40}, 4 * 441, nullptr},
        {"same timestamp",
         {10, 20, 20, 30},
         4 * 441 - 11,
         "[audio]:[dec] channelId: 1 have a same frame !!\n"},
        {"one jump then steady", {10, 20, 5000, 5010}, 4 * 441 - 11, nullptr},
        {"silence record", {10, 0, 20, 30}, 4 * 441 - 11, nullptr},
        {"jump of 97.4 s", {10, 20, 97420, 97430}, 4 * 441 - 11, nullptr},
    };
    for (const auto& c : cases) {
        ConferenceHarness h;
        const uint32_t port = h.AddDecoder(44100, 1);
        for (uint32_t ts : c.timestamps) {
            const auto r = Constant(7, 441, 1000, ts);
            ASSERT_EQ(AudioConfPutDecoderData(h.conf(), port, &r), 0);
        }
        AudioConfPrepare(h.conf());
        EXPECT_EQ(AudioConfDecoder(h.conf(), port)->PreparedSamples(), c.prepared) << c.what;
        if (c.logLine) {
            EXPECT_TRUE(Logged(c.logLine)) << c.what;
        }
    }
}

// A port fed a record per step and drained each step starts its input ring again at the first
// slot whenever the ring is empty, and moves what its output rings keep to their start: over a
// second only the first pages of each ring are touched, not those of all twenty input slots (some
// 300 kB a port) or the whole output rings, and the output is the tone 11 samples late.
TEST(AudioDecoderPortTest, DrainedRingsKeepToTheirFirstPages) {
    const Pcm tone = Tone(440, 0.5, 1.0, 1);
    ConferenceHarness h;
    const uint32_t port = h.AddDecoder(44100, 1);
    AudioDecoderPort* d = AudioConfDecoder(h.conf(), port);
    Feed feed{port, tone, 44100, 1};
    Pcm out;
    for (int b = 0; static_cast<size_t>(b) * 441 < tone.size(); ++b) {
        ASSERT_EQ(h.PutRecord(feed, b, static_cast<uint32_t>(10 * (b + 1))), 0);
        AudioConfPrepare(h.conf());
        const Pcm part = Drain(d);
        out.insert(out.end(), part.begin(), part.end());
    }
    const RtcRingBuffer& ring = *d->inputRing();
    const size_t slotPages = (ring.elementSize + 4095) / 4096;
    EXPECT_LE(ResidentPages(ring.data.data(), ring.elementCount * ring.elementSize), 2 * slotPages);
    for (int channel = 0; channel < 2; ++channel) {
        const RtcRingBuffer& output = *d->outputRing(channel);
        const size_t bytes = output.elementCount * output.elementSize;
        // A few frames' samples, where the whole ring spans more pages.
        ASSERT_GT((bytes + 4095) / 4096, 3u);
        EXPECT_LE(ResidentPages(output.data.data(), bytes), 2u) << "output ring " << channel;
    }
    ASSERT_GE(out.size() + 441, tone.size());
    for (size_t i = AudioDecoderPort::kTail; i < out.size(); ++i) {
        ASSERT_EQ(out[i], tone[i - AudioDecoderPort::kTail]) << "sample " << i;
    }
}

// Two conferences get the same tone and then silence records, a record a step; one is told
// that its input has ended. That port gives back its rings once the tone has played out, never
// before, and the two mixes stay equal sample for sample, also after real input has taken the
// rings again. A setting takes them again too.
TEST(AudioDecoderPortTest, EndedPortRetiresOncePlayedOutAndMixesTheSame) {
    struct Case {
        int rate;
        int channels;
    } cases[] = {{44100, 2}, {32000, 1}, {48000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
        const std::string expr = "0.5*sin(2*PI*440*t)";
        const Pcm tone = audiotest::FfmpegPcm("-f lavfi -i \"aevalsrc=" + expr +
                                                  (c.channels == 2 ? "|" + expr : "") +
                                                  ":s=" + std::to_string(c.rate) + ":d=0.3\"",
                                              "", c.rate, c.channels);
        ConferenceHarness ended;
        ConferenceHarness plain;
        Feed endedFeed{ended.AddDecoder(c.rate, c.channels), tone, c.rate, c.channels};
        Feed plainFeed{plain.AddDecoder(c.rate, c.channels), tone, c.rate, c.channels};
        const uint32_t endedOut = ended.AddEncoder(44100, 2);
        const uint32_t plainOut = plain.AddEncoder(44100, 2);
        AudioDecoderPort* port = AudioConfDecoder(ended.conf(), endedFeed.port);
        const int perRecord = c.rate / 100;
        AudioInputRecord silence = Constant(AudioConfRateToIndex(static_cast<uint32_t>(c.rate)),
                                            perRecord * c.channels, 0, 0);
        silence.channels = static_cast<uint32_t>(c.channels);
        const int records = static_cast<int>(tone.size()) / (perRecord * c.channels);
        auto step = [&](int b, bool real) {
            for (auto [h, feed] : {std::pair{&ended, &endedFeed}, std::pair{&plain, &plainFeed}}) {
                if (real) {
                    ASSERT_EQ(h->PutRecord(*feed, b, static_cast<uint32_t>(10 * (b + 1))), 0);
                } else {
                    ASSERT_EQ(AudioConfPutDecoderData(h->conf(), feed->port, &silence), 0);
                }
                h->Step();
            }
        };
        for (int b = 0; b < records; ++b) step(b, true);
        ASSERT_EQ(AudioConfEndDecoderInput(ended.conf(), endedFeed.port), 0);
        EXPECT_FALSE(port->retired());  // the tone's last frames are still to be mixed
        for (int b = 0; b < 10; ++b) step(b, false);
        ASSERT_TRUE(port->retired());
        EXPECT_EQ(port->inputRing(), nullptr);
        EXPECT_TRUE(Logged("input ended and played out: buffers given back"));
        EXPECT_FALSE(AudioConfDecoder(plain.conf(), plainFeed.port)->retired());
        ASSERT_EQ(ended.Output(endedOut), plain.Output(plainOut));
        // The tone came out whole before the port retired.
        size_t sounding = 0;
        for (int16_t v : plain.Output(plainOut)) sounding += v != 0;
        EXPECT_GT(sounding, 2 * 0.29 * 44100);

        for (int b = 0; b < 8; ++b) step(b, true);
        EXPECT_FALSE(port->retired());
        ASSERT_EQ(ended.Output(endedOut), plain.Output(plainOut));

        ASSERT_EQ(AudioConfEndDecoderInput(ended.conf(), endedFeed.port), 0);
        for (int b = 0; b < 10; ++b) step(b, false);
        ASSERT_TRUE(port->retired());
        ASSERT_EQ(AudioConfSetDecoderFade(ended.conf(), endedFeed.port, 0, 500), 0);
        ASSERT_EQ(AudioConfSetDecoderFade(plain.conf(), plainFeed.port, 0, 500), 0);
        EXPECT_FALSE(port->retired());
        EXPECT_NE(port->inputRing(), nullptr);
        for (int b = 0; b < 8; ++b) step(b, true);
        EXPECT_EQ(ended.Output(endedOut), plain.Output(plainOut));
    }
}

// What could still make sound of silence keeps an ended port's rings: an effect, or a fade that
// has not run out.
TEST(AudioDecoderPortTest, EndedPortWithWorkToDoKeepsItsRings) {
    struct Case {
        const char* what;
        void (*set)(AudioConference*, uint32_t);
    } cases[] = {
        {"tempo", [](AudioConference* c, uint32_t p) { AudioConfSetDecoderEffect(c, p, 1, 20); }},
        {"fade-out running",
         [](AudioConference* c, uint32_t p) { AudioConfSetDecoderFade(c, p, 1, 5000); }},
    };
    for (const auto& c : cases) {
        ConferenceHarness h;
        const uint32_t port = h.AddDecoder(44100, 1);
        h.AddEncoder(44100, 1);
        c.set(h.conf(), port);
        for (uint32_t b = 0; b < 5; ++b) {
            const auto r = Constant(7, 441, 3000, 10 * (b + 1));
            ASSERT_EQ(AudioConfPutDecoderData(h.conf(), port, &r), 0);
            h.Step();
        }
        ASSERT_EQ(AudioConfEndDecoderInput(h.conf(), port), 0);
        const auto silence = Constant(7, 441, 0, 0);
        for (int b = 0; b < 10; ++b) {
            ASSERT_EQ(AudioConfPutDecoderData(h.conf(), port, &silence), 0);
            h.Step();
        }
        EXPECT_FALSE(AudioConfDecoder(h.conf(), port)->retired()) << c.what;
    }
    EXPECT_EQ(AudioConfEndDecoderInput(nullptr, 0), 1);
}

TEST(AudioDecoderPortTest, StarvedPortGivesSilenceAndLogs) {
    ConferenceHarness h;
    const uint32_t port = h.AddDecoder(44100, 2);
    int16_t frame[kAudioFramePlanar];
    std::fill(frame, frame + kAudioFramePlanar, 5);
    EXPECT_EQ(AudioConfDecoder(h.conf(), port)->GetFrame(frame), MixSourceStatus::kSilent);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[kAudioFramePlanar - 1], 0);
    EXPECT_TRUE(Logged("[audio]:audio buffer pool ,can't get dec data \n"));
    EXPECT_TRUE(Logged("dec bit buf is empty"));
    EXPECT_EQ(AudioConfHeartbeat(h.conf()), 0);
}

// Runs `tone` (mono, 44.1 kHz) through a decoder with `set` applied first; the 44.1 kHz output.
Pcm ThroughPort(const Pcm& tone, const std::function<void(AudioConference*, uint32_t)>& set) {
    ConferenceHarness h;
    const uint32_t port = h.AddDecoder(44100, 1);
    set(h.conf(), port);
    AudioDecoderPort* d = AudioConfDecoder(h.conf(), port);
    Feed feed{port, tone, 44100, 1};
    Pcm out;
    for (int b = 0; static_cast<size_t>(b) * 441 < tone.size(); ++b) {
        h.PutRecord(feed, b, static_cast<uint32_t>(10 * (b + 1)));
        AudioConfPrepare(h.conf());
        const Pcm part = Drain(d);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Runs a mono tone through a decoder with one effect set; the 44.1 kHz output.
Pcm WithEffect(const Pcm& tone, uint32_t effect, float value) {
    return ThroughPort(tone, [&](AudioConference* conf, uint32_t port) {
        EXPECT_EQ(AudioConfSetDecoderEffect(conf, port, effect, value), 0);
    });
}

TEST(AudioDecoderPortTest, DefaultEffectsStretchAndShift) {
    const Pcm tone = Tone(1000, 0.5, 6.0, 1);
    ASSERT_EQ(tone.size(), 6u * 44100);
    double bin = 0;

    const Pcm faster = WithEffect(tone, 1, 50.0f);
    const Pcm reference = audiotest::FfmpegPcm(
        "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*1000*t):s=44100:d=6\"", "atempo=1.5", 44100, 1);
    EXPECT_LE(faster.size(), 4u * 44100);
    EXPECT_GE(faster.size(), 4u * 44100 - 4410);
    EXPECT_NEAR(static_cast<double>(faster.size()), static_cast<double>(reference.size()), 4410);
    const double peak = audiotest::PeakHz(faster, 44100, 32768, 44100, &bin);
    EXPECT_NEAR(peak, 1000.0, bin);
    EXPECT_NEAR(audiotest::PeakHz(reference, 44100, 32768, 44100, &bin), peak, bin);

    const Pcm higher = WithEffect(tone, 0, 12.0f);
    EXPECT_LE(higher.size(), 6u * 44100);
    EXPECT_GE(higher.size(), 6u * 44100 - 4410);
    EXPECT_NEAR(audiotest::PeakHz(higher, 44100, 32768, 44100, &bin), 2000.0, bin);
}

// Each voice-change command selects its preset once, on both handles: commands 1..9 their row of
// the table, anything else preset 0; switched off, preset 0 whatever the command.
TEST(AudioDecoderPortTest, VoiceCommandsSelectTheirPresets) {
    audiotest::RecordingEffects effects;
    ConferenceHarness h;
    const uint32_t port = h.AddDecoder(44100, 1);
    struct Case {
        uint32_t command;
        float value;
        int preset;
    } cases[] = {{1, 1.0f, 4},  {2, 1.0f, 3}, {3, 1.0f, 1},  {4, 1.0f, 9}, {5, 1.0f, 8},
                 {6, 1.0f, 7},  {7, 0.5f, 6}, {8, -1.0f, 5}, {9, 1.0f, 2}, {0, 1.0f, 0},
                 {10, 1.0f, 0}, {7, 0.0f, 0}, {3, 1.0f, 1},  {9, 0.0f, 0}};
    for (const Case& c : cases) {
        effects.Clear();
        ASSERT_EQ(AudioConfSetDecoderVoiceChange(h.conf(), port, c.command, c.value), 0);
        EXPECT_EQ(effects.Presets(), std::vector<int>{c.preset})
            << "command " << c.command << " value " << c.value;
    }
    EXPECT_EQ(effects.Created(), 2);
    EXPECT_EQ(AudioConfSetDecoderVoiceChange(h.conf(), 77, 1, 1.0f), 1);
}

// A 440 Hz tone of 1.5 s and 1 s of silence through the decoder's default effects with each
// voice-change command, and what each preset leaves: the strongest frequency while the tone holds,
// a tail 0.15 .. 0.5 s after it (reverb, echo and the phaser's feedback), a spread spectrum
// (vibrato), ±40 Hz sidebands (the 40 Hz amplitude modulation), 10 ms levels swinging by 3 dB or
// more, and the tone's level kept within 2 dB.
TEST(AudioDecoderPortTest, VoiceCommandsLeaveTheirPresetsSignatures) {
    Pcm tone = Tone(440, 0.5, 1.5, 1);
    ASSERT_EQ(tone.size(), 66150u);
    tone.resize(66150 + 44100, 0);
    enum Want { kNo, kYes, kAny };
    struct Case {
        uint32_t command;
        int preset;
        double peakHz;
        Want tail;       // within 45 dB of the tone's level (kNo: 60 dB or more below it)
        Want spread;     // under half the energy within ±15 Hz of the tone's frequency
        Want sidebands;  // the peak ±40 Hz hold 5 % of the energy or more
        Want swing;
        Want levelKept;
    } cases[] = {
        {0, 0, 440, kNo, kNo, kNo, kNo, kYes},          // every stage off
        {1, 4, 440, kAny, kNo, kNo, kNo, kNo},          // phaser
        {2, 3, 440 * 1.8, kNo, kNo, kNo, kAny, kAny},   // voice changer core, F0 x 1.8
        {3, 1, 330, kNo, kNo, kNo, kNo, kYes},          // pitch x 0.75
        {4, 9, 330, kYes, kNo, kNo, kNo, kAny},         // pitch x 0.75 and reverb
        {5, 8, 440, kNo, kYes, kAny, kNo, kYes},        // vibrato
        {6, 7, 440, kYes, kNo, kNo, kNo, kYes},         // echo every 0.2 s
        {7, 6, 440, kYes, kNo, kNo, kNo, kAny},         // reverb
        {8, 5, 330, kAny, kNo, kYes, kYes, kNo},        // pitch, phaser, 40 Hz modulation
        {9, 2, 440 * 1.414, kNo, kNo, kNo, kNo, kYes},  // pitch x 1.414
    };
    constexpr size_t kFrom = 22050;  // 0.5 s: the stages have settled
    constexpr size_t kCount = 32768;
    const double dry = audiotest::RmsDb(tone, kFrom, kFrom + kCount);
    auto check = [](Want want, bool seen, const char* what, double value) {
        if (want != kAny) EXPECT_EQ(seen, want == kYes) << what << " " << value;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "command " << c.command << ", preset " << c.preset);
        const Pcm out = ThroughPort(tone, [&](AudioConference* conf, uint32_t port) {
            ASSERT_EQ(AudioConfSetDecoderVoiceChange(conf, port, c.command, 1.0f), 0);
        });
        ASSERT_GE(out.size(), tone.size() - 4410);
        double bin = 0;
        const double peak = audiotest::PeakHz(out, kFrom, kCount, 44100, &bin);
        if (c.spread == kYes) {
            EXPECT_GE(peak, c.peakHz * 0.83);
            EXPECT_LE(peak, c.peakHz * 1.17);
        } else {
            EXPECT_NEAR(peak, c.peakHz, std::max(2 * bin, c.peakHz * 0.02));
        }
        const double held = audiotest::RmsDb(out, kFrom, kFrom + kCount);
        const double after = audiotest::RmsDb(out, 66150 + 6615, 66150 + 22050);
        if (c.tail == kYes) EXPECT_GT(after, held - 45) << "held " << held;
        if (c.tail == kNo) EXPECT_LT(after, held - 60) << "held " << held;
        const double near =
            audiotest::BandShare(out, kFrom, kCount, 44100, c.peakHz - 15, c.peakHz + 15);
        check(c.spread, near < 0.5, "share near the tone", near);
        const double sides = audiotest::BandShare(out, kFrom, kCount, 44100, peak - 45, peak - 35) +
                             audiotest::BandShare(out, kFrom, kCount, 44100, peak + 35, peak + 45);
        check(c.sidebands, sides >= 0.05, "sideband share", sides);
        double low = 0;
        double high = -200;
        for (size_t k = kFrom; k + 441 <= kFrom + kCount; k += 441) {
            const double level = audiotest::RmsDb(out, k, k + 441);
            low = k == kFrom ? level : std::min(low, level);
            high = std::max(high, level);
        }
        check(c.swing, high - low >= 3.0, "level swing (dB)", high - low);
        check(c.levelKept, std::abs(held - dry) <= 2.0, "level (dBFS)", held);
    }
}

// A sound-effect table whose right channel answers five samples fewer.
struct FakeEffects {
    static inline int created = 0;
    static inline int processed = 0;
    static SoundEffect* Create(int, int) { return reinterpret_cast<SoundEffect*>(++created); }
    static void Destroy(SoundEffect*) {}
    static int Process(SoundEffect* h, const int16_t* in, int count, int16_t* out, int* outCount) {
        ++processed;
        const int n = reinterpret_cast<intptr_t>(h) % 2 == 0 ? count - 5 : count;
        std::memcpy(out, in, static_cast<size_t>(n) * 2);
        *outCount = n;
        return 0;
    }
    static int Pitch(SoundEffect*, int) { return 0; }
    static int Change(SoundEffect*, float) { return 0; }
    static int Preset(SoundEffect*, int) { return 0; }
};

TEST(AudioDecoderPortTest, ReplacedEffectTableIsCalledAndChannelMismatchLogs) {
    const SoundEffectApi fake = {&FakeEffects::Create, &FakeEffects::Destroy, &FakeEffects::Process,
                                 &FakeEffects::Pitch,  &FakeEffects::Change,  &FakeEffects::Change,
                                 &FakeEffects::Preset};
    SetSoundEffectApi(&fake);
    {
        ConferenceHarness h;
        const uint32_t port = h.AddDecoder(44100, 2);
        ASSERT_EQ(AudioConfSetDecoderEffect(h.conf(), port, 1, 20.0f), 0);
        const Pcm tone = Tone(500, 0.3, 0.1, 2);
        Feed feed{port, tone, 44100, 2};
        h.PutRecord(feed, 0, 10);
        AudioConfPrepare(h.conf());
        EXPECT_EQ(FakeEffects::created, 2);
        EXPECT_EQ(FakeEffects::processed, 2);
        EXPECT_TRUE(Logged("[audio]:audio effect is warning  \n"));
        EXPECT_EQ(AudioConfDecoder(h.conf(), port)->PreparedSamples(), 441u);  // left count kept
    }
    SetSoundEffectApi(nullptr);
    EXPECT_EQ(&CurrentSoundEffectApi(), &DefaultSoundEffectApi());
}

// A voice-processing table that passes the near signal unchanged, for the conference's own
// handling of an echo pair.
namespace pass_through_voice {
struct Handle {
    int unused = 0;
};
VoiceProcessor* Create(int, int, int, int) {
    return reinterpret_cast<VoiceProcessor*>(new Handle());
}
int Init(VoiceProcessor*, int, int, int, int, int) {
    return 0;
}
int SetConfig(VoiceProcessor*, int, const void*) {
    return 0;
}
int ProcessRender(VoiceProcessor*, const int16_t*, int) {
    return 0;
}
int ProcessCapture(VoiceProcessor*, const int16_t* near, int count, int16_t* out, int* outCount) {
    std::copy(near, near + count, out);
    *outCount = count;
    return 0;
}
void Destroy(VoiceProcessor* handle) {
    delete reinterpret_cast<Handle*>(handle);
}
void SetLogCallback(VoiceProcessorLog) {}
constexpr VoiceProcessorApi kTable = {&Create,         &Init,    &SetConfig,     &ProcessRender,
                                      &ProcessCapture, &Destroy, &SetLogCallback};
}  // namespace pass_through_voice

TEST(AudioDecoderPortTest, EchoPairSilencesTheFarPort) {
    SetVoiceProcessorApi(&pass_through_voice::kTable);
    const Pcm nearTone = Tone(500, 0.3, 0.5, 1);
    const Pcm farTone = Tone(700, 0.3, 0.5, 2);
    for (uint32_t silenced : {1u, 0u}) {
        ConferenceHarness h;
        std::vector<Feed> feeds = {{h.AddDecoder(44100, 1), nearTone, 44100, 1},
                                   {h.AddDecoder(44100, 2), farTone, 44100, 2}};
        const uint32_t out = h.AddEncoder(44100, 2);
        ASSERT_EQ(AudioConfSetAec(h.conf(), feeds[0].port, feeds[1].port, silenced), 0);
        h.Run(feeds, 40);
        const Pcm& got = h.Output(out);
        ASSERT_EQ(got.size(), 40u * 882);
        int worst = 0;
        for (size_t k = 11; k < 40u * 441; ++k) {
            const int want = nearTone[k - 11] + (silenced ? 0 : farTone[2 * (k - 11)]);
            worst = std::max({worst, std::abs(got[2 * k] - want), std::abs(got[2 * k + 1] - want)});
        }
        EXPECT_EQ(worst, 0) << "silenced " << silenced;
    }
    SetVoiceProcessorApi(nullptr);
}

// The default table's handle holds what the echo step set: the switches, NLP mode 5,
// delay-agnostic 3 and the noise policy, at the near port's and far port's rates.
TEST(AudioDecoderPortTest, EchoPairStoresSettingsInTheModule) {
    const Pcm nearTone = Tone(500, 0.3, 0.5, 1);
    const Pcm farTone = Tone(700, 0.3, 0.5, 2);
    ConferenceHarness h;
    std::vector<Feed> feeds = {{h.AddDecoder(44100, 1), nearTone, 44100, 1},
                               {h.AddDecoder(44100, 2), farTone, 44100, 2}};
    h.AddEncoder(44100, 2);
    ASSERT_EQ(AudioConfSetAec(h.conf(), feeds[0].port, feeds[1].port, 1), 0);
    h.Run(feeds, 40);
    VoiceProcessor* vp = AudioConfDecoder(h.conf(), feeds[0].port)->voiceProcessor();
    struct Setting {
        int id;
        uint16_t value;
    } settings[] = {{kVoiceAecOn, 1},
                    {kVoiceAecMode, 5},
                    {kVoiceAecLevel, 3},
                    {kVoiceNsOn, 0},
                    {kVoiceNsLevel, 3}};
    for (const auto& s : settings) {
        uint16_t value = 99;
        EXPECT_TRUE(DefaultVoiceProcessorSetting(vp, s.id, &value)) << s.id;
        EXPECT_EQ(value, s.value) << s.id;
    }
    int nearRate = 0;
    int farRate = 0;
    EXPECT_TRUE(DefaultVoiceProcessorRates(vp, &nearRate, &farRate, nullptr));
    EXPECT_EQ(nearRate, 44100);
    EXPECT_EQ(farRate, 44100);
    ASSERT_EQ(AudioConfSetDecoderAns(h.conf(), feeds[0].port, 0.5f), 0);
    h.Run(feeds, 1);
    uint16_t level = 0;
    uint16_t on = 0;
    EXPECT_TRUE(DefaultVoiceProcessorSetting(vp, kVoiceNsLevel, &level));
    EXPECT_TRUE(DefaultVoiceProcessorSetting(vp, kVoiceNsOn, &on));
    EXPECT_EQ(level, 2);
    EXPECT_EQ(on, 1);
}

// The stretcher's library (behind the default effect table) is built for fast math and turns
// denormals off as it loads; the host keeps IEEE arithmetic, in the main thread and in threads
// made later.
TEST(AudioDecoderPortTest, StretcherLibraryLeavesDenormalsAlone) {
    volatile double tiny = 1e-40;
    EXPECT_NE(static_cast<float>(tiny), 0.0f);
    float inThread = 0.0f;
    std::thread([&] { inThread = static_cast<float>(tiny); }).join();
    EXPECT_NE(inThread, 0.0f);
}

}  // namespace
}  // namespace zerivo::nerbo
