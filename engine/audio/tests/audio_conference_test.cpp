/*
 * Drives an audio conference through its C-style calls and checks the mixed samples, return codes
 * and log lines. A signal test renders or builds its sources, opens decoder ports and an encoder
 * port on a ConferenceHarness, lets Run feed and step it in ticks of 10 ms, and compares the
 * collected output with a reference from an ffmpeg filter or from arithmetic in the test. At 44.1
 * kHz stereo a tick is 441 frames, or 882 interleaved values, and the references are shifted by
 * the 11 samples a source is late in the mix. Log checks search one shared capture, so what was
 * logged before a check can matter to it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioLog.h"
#include "engine/audio/AudioMixKernels.h"
#include "engine/audio/AudioResample.h"
#include "engine/audio/tests/support/AudioSignals.h"
#include "engine/audio/tests/support/ConferenceHarness.h"

namespace zerivo::nerbo {
namespace {

using audiotest::ConferenceHarness;
using audiotest::Feed;
using audiotest::Logged;
using audiotest::Pcm;

// Stereo tone of `amplitude` (0..1) at `hz`, `seconds` long, 44.1 kHz.
struct ToneSpec {
    int hz;
    double amplitude;
    double seconds;
};
// Writes the same expression for both channels, split by "|", so left and right are identical.
// std::to_string prints the doubles with six decimals, so 0.3 becomes 0.300000.
std::string ToneInput(const ToneSpec& tone) {
    const std::string expr =
        std::to_string(tone.amplitude) + "*sin(2*PI*" + std::to_string(tone.hz) + "*t)";
    return "-f lavfi -i \"aevalsrc=" + expr + "|" + expr +
           ":s=44100:d=" + std::to_string(tone.seconds) + "\"";
}
// Interleaved stereo, so one second holds 88200 values.
Pcm Tone(int hz, double amplitude, double seconds) {
    return audiotest::FfmpegPcm(ToneInput({hz, amplitude, seconds}), "", 44100, 2);
}
// Several tones from one ffmpeg run.
std::vector<Pcm> Tones(const std::vector<ToneSpec>& tones) {
    std::vector<std::string> inputs;
    std::vector<audiotest::PcmOutput> outputs;
    for (const ToneSpec& tone : tones) {
        // Must come before the input is pushed: inputs.size() is then the index that this tone's
        // input is about to take, 0 for the first tone.
        outputs.push_back({inputs.size(), "", 44100, 2});
        inputs.push_back(ToneInput(tone));
    }
    return audiotest::FfmpegPcms(inputs, outputs);
}

// Fills the port table in each mode, then opens and destroys an encoder and a decoder on one
// shared port to pin the code and log line of each repeated or invalid request.
TEST(AudioConferenceTest, PortTableAndCodes) {
    struct Case {
        uint32_t mode;
        // The last request that succeeds is number `ports`; the one after it has to fail. Mode 1
        // offers one port fewer than modes 0 and 2.
        int ports;  // ports a user can request
    } cases[] = {{0, 101}, {1, 100}, {2, 101}};
    for (const auto& c : cases) {
        ConferenceHarness h(c.mode);
        for (int i = 0; i < c.ports; ++i) ASSERT_GE(AudioConfRequestPort(h.conf()), 0);
        // Drops what setup and the successful requests logged, so the failure line below can only
        // come from the request that follows.
        audiotest::CapturedLog().clear();
        EXPECT_EQ(AudioConfRequestPort(h.conf()), -1);
        EXPECT_TRUE(Logged("[audio]:[sys] conf 0 request port failed \n"));
        // With the table full, freeing 50 leaves a single hole, so the next request has to hand
        // out 50 again.
        EXPECT_EQ(AudioConfFreePort(h.conf(), 50), 0);
        EXPECT_EQ(AudioConfRequestPort(h.conf()), 50);
    }

    audiotest::StartLogCapture();
    // One above the largest size: Create answers null and logs instead of cutting the number down
    // to 101.
    EXPECT_EQ(AudioMixer::Create(102), nullptr);
    EXPECT_TRUE(Logged("[audio]:maxPorts is too much !the maxPort is 101 \n"));

    ConferenceHarness h;
    const uint32_t port = h.AddDecoder(44100, 2);
    AudioEncoderConfig enc;
    // The encoder goes on the port that already has a decoder. The two sides are tracked
    // separately, so the first encoder succeeds, while a second one gives 8 and a second decoder
    // gives 10.
    enc.portId = port;
    EXPECT_EQ(AudioConfCreateEncoder(h.conf(), enc), 0);
    EXPECT_EQ(AudioConfCreateEncoder(h.conf(), enc), 8);
    EXPECT_TRUE(Logged("[audio]:encPort[" + std::to_string(port) + "] is busy !"));
    AudioDecoderConfig dec;
    dec.portId = port;
    EXPECT_EQ(AudioConfCreateDecoder(h.conf(), dec), 10);
    EXPECT_TRUE(Logged("[audio]:decPort[" + std::to_string(port) + "] is busy !"));
    EXPECT_TRUE(AudioConfIsDecoderPort(h.conf(), port));
    EXPECT_TRUE(AudioConfIsEncoderPort(h.conf(), port));
    EXPECT_EQ(AudioConfDecoderCount(h.conf()), 1u);
    // Destroying the decoder leaves the encoder on the same port alone, which is why the encoder's
    // own destroy still answers 0 further down.
    EXPECT_EQ(AudioConfDestroyDecoder(h.conf(), port), 0);
    EXPECT_EQ(AudioConfDestroyDecoder(h.conf(), port), 1);
    EXPECT_TRUE(Logged("[audio]:[sys] conf 0 the dec is aready delete !\n"));
    EXPECT_EQ(AudioConfDestroyEncoder(h.conf(), port), 0);
    EXPECT_EQ(AudioConfDestroyEncoder(h.conf(), port), 1);
    // Port 77 was not requested on this conference, so the volume call fails on the port itself,
    // not on a lacking decoder.
    EXPECT_EQ(AudioConfSetDecoderVolume(h.conf(), 77, 5), 4);
    EXPECT_TRUE(Logged("[audio]:conf 0,portId77,port is invalid !\n"));
    EXPECT_EQ(AudioConfDecoderCount(h.conf()), 0u);
}

TEST(AudioConferenceTest, BadInputAnswersCodesAndLogs) {
    ConferenceHarness h;
    AudioConference* c = h.conf();
    const uint32_t port = h.AddDecoder(44100, 2);
    // `empty` stays requested but has no decoder, while `freed` is given back. Both are requested
    // before the free, so they are two different numbers and test two different refusals.
    const uint32_t empty = static_cast<uint32_t>(AudioConfRequestPort(c));
    const uint32_t freed = static_cast<uint32_t>(AudioConfRequestPort(c));
    AudioConfFreePort(c, freed);
    AudioInputRecord record;
    // A valid record to start from: 441 stereo frames of 16-bit samples are 441 * 4 = 1764 bytes,
    // a full 10 ms at rate index 7.
    record.rateIndex = 7;
    record.channels = 2;
    record.payloadLength = 441 * 4;
    // The calls run while this table is being initialised, from top to bottom, so their order is
    // part of the test and a new row can change the state that later rows see. Note that a put on
    // a port without a decoder answers 0, whereas a null record on a working port answers -2.
    struct Case {
        const char* what;
        int got;
        int want;
    } cases[] = {
        {"null init", AudioConfInit(1, nullptr), 3},
        {"unknown mode",
         [] {
             AudioConferencePtr p;
             return AudioConfInit(7, &p);
         }(),
         3},
        {"null request", AudioConfRequestPort(nullptr), -1},
        {"null decoder", AudioConfCreateDecoder(nullptr, {}), 1},
        {"null volume", AudioConfSetDecoderVolume(nullptr, 0, 1), 4},
        {"null put", AudioConfPutDecoderData(nullptr, 0, &record), -1},
        {"null effect", AudioConfSetDecoderEffect(nullptr, 0, 0, 1.0f), 1},
        {"null heartbeat", AudioConfHeartbeat(nullptr), 0},
        {"port 101 decoder", AudioConfCreateDecoder(c, {7, 101, 1}), 4},
        {"port 101 destroy", AudioConfDestroyDecoder(c, 101), 1},
        {"port 101 volume", AudioConfSetEncoderVolume(c, 101, 1), 4},
        {"port 101 mute", AudioConfSetDecoderMute(c, 101, 1), 4},
        {"freed port decoder", AudioConfCreateDecoder(c, {7, freed, 1}), 4},
        {"freed port volume", AudioConfSetDecoderVolume(c, freed, 1), 4},
        {"rate index 12", AudioConfCreateDecoder(c, {12, empty, 1}), 2},
        {"three channels", AudioConfCreateDecoder(c, {7, empty, 3}), 2},
        {"encoder rate 12", AudioConfCreateEncoder(c, {12, 1, empty, nullptr, nullptr}), 2},
        {"effect without decoder", AudioConfSetDecoderEffect(c, empty, 1, 10.0f), 1},
        {"voice without decoder", AudioConfSetDecoderVoiceChange(c, empty, 1, 1.0f), 1},
        {"ans without decoder", AudioConfSetDecoderAns(c, empty, 0.5f), 1},
        {"fade without decoder", AudioConfSetDecoderFade(c, empty, 0, 100), 1},
        {"aec without decoder", AudioConfSetAec(c, empty, port, 0), 1},
        {"slots without decoder", AudioConfDecoderFreeSlots(c, empty), 1},
        {"put without decoder", AudioConfPutDecoderData(c, empty, &record), 0},
        {"put null record", AudioConfPutDecoderData(c, port, nullptr), -2},
    };
    // Only compares results that are already stored; the log lines checked below were written
    // while the table was built.
    for (const auto& k : cases) EXPECT_EQ(k.got, k.want) << k.what;
    EXPECT_TRUE(Logged("[audio]:[sys] request port on a null or closed conference\n"));
    EXPECT_TRUE(Logged("has no decoder"));
    EXPECT_FALSE(AudioConfIsDecoderPort(c, 101));

    // Malformed records are refused before they reach the ring.
    struct Bad {
        uint32_t rateIndex;
        uint32_t channels;
        // Bytes, not samples. The largest value here, 441 * 6 = 2646, fits the 16-bit field, so
        // the record carries the size as written.
        uint16_t payload;
    } bad[] = {
        {7, 2, 442 * 4},      // over 10 ms
        {0, 1, 81 * 2},       // over 10 ms at 8 kHz
        {12, 1, 100},         // past the rate table
        {7, 3, 441 * 6},      // three channels
        {7, 0, 100},          // no channels
        {7, 2, 441 * 4 - 2},  // a partial stereo sample
        {7, 1, 441 * 2 + 1},  // half a sample
    };
    for (const auto& b : bad) {
        AudioInputRecord r;
        r.rateIndex = b.rateIndex;
        r.channels = b.channels;
        r.payloadLength = b.payload;
        // Cleared for each record, so that every refusal has to write its own line and cannot pass
        // on the one before.
        audiotest::CapturedLog().clear();
        EXPECT_EQ(AudioConfPutDecoderData(c, port, &r), -2) << b.payload;
        EXPECT_TRUE(Logged("record refused")) << b.payload;
    }
    // All 20 slots are still free, which proves that none of the refused records took one.
    EXPECT_EQ(AudioConfDecoderFreeSlots(c, port), 20);
    record.timestamp = 10;
    // Put number i, from 0, finds 20 - i slots free. The last of the 19 finds 2 and is accepted;
    // the next would find 1. The equal timestamps do not make a put fail.
    for (int i = 0; i < 19; ++i) ASSERT_EQ(AudioConfPutDecoderData(c, port, &record), 0);
    EXPECT_EQ(AudioConfPutDecoderData(c, port, &record), -1);  // fewer than 2 free records
    // 111 samples per channel fit a 10 ms record at 11025 Hz.
    AudioInputRecord odd;
    // 10 ms at 11025 Hz is 110.25 samples, so the limit has to be rounded up; rounding down to 110
    // would refuse this record of 222 bytes.
    odd.rateIndex = 1;
    odd.channels = 1;
    odd.payloadLength = 111 * 2;
    const uint32_t other = h.AddDecoder(11025, 1);
    EXPECT_EQ(AudioConfPutDecoderData(c, other, &odd), 0);
    // Freeing a port takes its decoder along.
    EXPECT_EQ(AudioConfFreePort(c, other), 0);
    EXPECT_FALSE(AudioConfIsDecoderPort(c, other));
}

// A lone source at default volumes has to come out bit for bit, only later. Pink noise is used
// besides the tone because it would show errors that a smooth sine may hide.
TEST(AudioConferenceTest, StereoPassThroughIsAnElevenSampleDelay) {
    const std::vector<Pcm> sources = audiotest::FfmpegPcms(
        {ToneInput({1000, 0.6, 1.0}), "-f lavfi -i \"anoisesrc=a=0.5:c=pink:s=44100:d=1:seed=3\""},
        {{0, "", 44100, 2}, {1, "", 44100, 2}});
    const Pcm& tone = sources[0];
    // An empty source would mean that ffmpeg gave nothing; stopping here keeps that apart from a
    // fault in the mixer.
    ASSERT_FALSE(tone.empty());
    const Pcm& noise = sources[1];
    ASSERT_FALSE(noise.empty());
    const std::vector<Pcm> refs = audiotest::FilterPcms(
        sources, 44100, 2, {{{0}, "adelay=delays=11S:all=1"}, {{1}, "adelay=delays=11S:all=1"}},
        44100, 2);
    for (size_t i = 0; i < sources.size(); ++i) {
        ConferenceHarness h;
        std::vector<Feed> feeds = {{h.AddDecoder(44100, 2), sources[i], 44100, 2}};
        const uint32_t out = h.AddEncoder(44100, 2);
        h.Run(feeds, 100);
        const Pcm& ref = refs[i];
        // 100 ticks of 882 values. The size is checked first because the comparison below takes
        // its length from the output.
        ASSERT_EQ(h.Output(out).size(), 100u * 882);
        EXPECT_EQ(audiotest::MaxDiff(h.Output(out), ref, 0, h.Output(out).size()), 0);
    }
}

// The peaks add up to 0.3 + 0.25 + 0.2 = 0.75 of full scale, so the plain sum fits 16 bits and is
// a fair reference for the mix.
TEST(AudioConferenceTest, ThreeSourcesEqualTheirSum) {
    const std::vector<Pcm> sources = Tones({{300, 0.3, 1.0}, {700, 0.25, 1.0}, {1100, 0.2, 1.0}});
    ConferenceHarness h;
    std::vector<Feed> feeds;
    for (const Pcm& s : sources) feeds.push_back({h.AddDecoder(44100, 2), s, 44100, 2});
    const uint32_t out = h.AddEncoder(44100, 2);
    h.Run(feeds, 100);
    const Pcm ref = audiotest::FilterPcm(
        sources, 44100, 2, "amix=inputs=3:normalize=0,adelay=delays=11S:all=1", 44100, 2);
    // Allows one step of difference between ffmpeg's sum and the mixer's.
    EXPECT_LE(audiotest::MaxDiff(h.Output(out), ref, 0, 100u * 882), 1);
}

TEST(AudioConferenceTest, PortsOpenedAndClosedInTurnMixAsTheirSum) {
    // Each port opens at `open`, is fed `fed` records and is destroyed at `close` (steps of 10
    // ms); the next opens over the memory the earlier ones gave back.
    struct Turn {
        int hz;
        double amplitude;
        // In steps: records are put from `open` up to `open + fed - 1`, and the port is freed at
        // the start of step `close`. Each port stays open for at least 5 steps after its last
        // record.
        int open, fed, close;
    };
    // The first two overlap in steps 30 to 39 and the last two in steps 55 to 79. The third opens
    // after the first was freed at step 50, so it can land on that memory. Its close of 100 equals
    // kSteps, so the loop does not reach it and the port stays open to the end.
    const Turn turns[] = {{300, 0.3, 0, 40, 50}, {700, 0.25, 30, 50, 90}, {1100, 0.2, 55, 40, 100}};
    constexpr int kSteps = 100;
    ConferenceHarness h;
    const uint32_t out = h.AddEncoder(44100, 2);
    std::vector<ToneSpec> tones;
    for (const Turn& turn : turns) tones.push_back({turn.hz, turn.amplitude, 1.0});
    std::vector<Pcm> sources = Tones(tones);
    std::vector<Feed> feeds(std::size(turns));
    for (size_t i = 0; i < feeds.size(); ++i) feeds[i].samples = std::move(sources[i]);
    for (int step = 0; step < kSteps; ++step) {
        for (size_t i = 0; i < feeds.size(); ++i) {
            const Turn& turn = turns[i];
            if (step == turn.open) {
                // Freed memory full of noise, where the new port's buffers may be placed.
                std::vector<uint8_t> junk(1 << 20, 0x5a);
                // Tells the compiler that the buffer's contents are read here; without it the fill
                // could be dropped as dead writes, since nothing else uses the bytes.
                asm volatile("" : : "r"(junk.data()) : "memory");
                junk.clear();
                // clear() alone keeps the capacity, so this asks for the block to be given back
                // before AddDecoder allocates.
                junk.shrink_to_fit();
                feeds[i].port = h.AddDecoder(44100, 2);
            }
            // Runs before this tick's Step, so the port is already gone from the mix of step
            // `close`.
            if (step == turn.close) AudioConfFreePort(h.conf(), feeds[i].port);
            // Position within the port's own source: each port starts at its first record with
            // timestamp 10, whatever step it opened at.
            const int index = step - turn.open;
            if (index >= 0 && index < turn.fed) {
                ASSERT_EQ(h.PutRecord(feeds[i], index, static_cast<uint32_t>(10 * (index + 1))), 0);
            }
        }
        // Advances the conference once, after all the open ports have had their record for this
        // tick.
        h.Step();
    }
    // Each port gives its source 11 samples late while it is fed, then silence.
    std::vector<int32_t> sum(static_cast<size_t>(kSteps) * 882, 0);
    for (size_t i = 0; i < feeds.size(); ++i) {
        const Turn& turn = turns[i];
        // The last 11 samples fed are not expected: the port's sound ends with the tick of its
        // last record. For the second turn the first expected frame is 441 * 30 + 11 = 13241,
        // holding sample 0 of its source.
        for (long k = 11; k < 441L * turn.fed; ++k)
            for (int c = 0; c < 2; ++c)
                sum[static_cast<size_t>(2 * (441L * turn.open + k) + c)] +=
                    feeds[i].samples[static_cast<size_t>(2 * (k - 11) + c)];
    }
    // The narrowing to 16 bits loses nothing, since at most two ports sound at once, with peaks of
    // 0.55 of full scale together.
    const Pcm ref(sum.begin(), sum.end());
    ASSERT_EQ(h.Output(out).size(), ref.size());
    EXPECT_EQ(audiotest::MaxDiff(h.Output(out), ref, 0, ref.size()), 0);
}

TEST(AudioConferenceTest, OnlyTheThreeLoudestAreMixed) {
    // Five steady tones of falling loudness (whole periods per 10 ms).
    const int hz[5] = {200, 300, 500, 700, 1100};
    // Whole periods keep each source's mean magnitude the same from tick to tick, so the ranking
    // does not waver between ticks.
    const double amp[5] = {0.25, 0.2, 0.15, 0.1, 0.05};
    std::vector<ToneSpec> tones;
    for (int i = 0; i < 5; ++i) tones.push_back({hz[i], amp[i], 1.0});
    const std::vector<Pcm> sources = Tones(tones);
    // The voice path's limit (a device mode's default) on the user-driven conference.
    ConferenceHarness h;
    ASSERT_EQ(AudioConfSetMixLimit(h.conf(), 3), 0);
    std::vector<Feed> feeds;
    for (const Pcm& s : sources) feeds.push_back({h.AddDecoder(44100, 2), s, 44100, 2});
    const uint32_t out = h.AddEncoder(44100, 2);
    h.Run(feeds, 100);
    // Built from the first three sources alone. Even the quietest left-out tone peaks at about
    // 1638, far above the tolerance of 1, so a trace of it would show.
    const Pcm ref =
        audiotest::FilterPcm({sources[0], sources[1], sources[2]}, 44100, 2,
                             "amix=inputs=3:normalize=0,adelay=delays=11S:all=1", 44100, 2);
    EXPECT_LE(audiotest::MaxDiff(h.Output(out), ref, 0, 100u * 882), 1);
}

// Planar 10 ms frame `tick` of a stereo source after the port's 11-sample delay.
std::vector<int16_t> DelayedFrame(const Pcm& interleaved, int tick) {
    // Left fills 0 to 440 and right 441 to 881. Places before the source's start or past its end
    // keep this zero.
    std::vector<int16_t> frame(882, 0);
    for (int i = 0; i < 441; ++i) {
        // Tick 0 begins at -11, so its first 11 frames are silent; tick 1 begins at 430.
        const long at = 441L * tick + i - 11;
        if (at < 0 || 2 * at + 1 >= static_cast<long>(interleaved.size())) continue;
        frame[i] = interleaved[2 * at];
        frame[441 + i] = interleaved[2 * at + 1];
    }
    return frame;
}

// Predicts from the level formula the tick at which the fifth source displaces the third, then
// checks the mix on both sides of that tick.
TEST(AudioConferenceTest, RisingSourceReentersWhenItsLevelPasses) {
    const int hz[5] = {200, 300, 500, 700, 1100};
    const double amp[5] = {0.25, 0.2, 0.15, 0.1, 0.05};
    std::vector<ToneSpec> tones;
    for (int i = 0; i < 5; ++i) tones.push_back({hz[i], amp[i], 1.0});
    tones.push_back({hz[4], 0.16, 1.0});
    std::vector<Pcm> sources = Tones(tones);
    // The quietest rises just above the third loudest after 0.5 s.
    const Pcm loud = std::move(sources.back());
    // Removes the louder take so that `sources` again holds just the five that are fed.
    sources.pop_back();
    // 22050 frames are 0.5 s, or 550 whole periods of 1100 Hz, so both takes are at the same phase
    // here and the splice makes no click.
    std::copy(loud.begin() + 2 * 22050, loud.end(), sources[4].begin() + 2 * 22050);

    // Expected tick of re-entry from the level formula: level = mean|frame| x 3 >> 2 + level >> 2.
    uint32_t level[5] = {};
    int reentry = -1;
    for (int t = 0; t < 100 && reentry < 0; ++t) {
        for (int s = 0; s < 5; ++s) {
            const auto f = DelayedFrame(sources[s], t);
            // Three quarters of the new mean and one quarter of the old level. When the fifth
            // tone's mean goes from about 1040 to about 3340, its level is near 2765 after one
            // tick and passes the third tone's 3130 or so on the second.
            level[s] = ((MeanMagnitude(f.data(), 882) * 3) >> 2) + (level[s] >> 2);
        }
        int louder = 0;
        // A tie counts as louder, so the fifth source enters only when it is strictly above all
        // but two of the others.
        for (int s = 0; s < 4; ++s) louder += level[s] >= level[4];
        if (louder < 3) reentry = t;
    }
    // The rise starts at tick 50, and the smoothing must hold the change back beyond that tick; an
    // earlier result, or -1 for none, would make the comparison pointless.
    ASSERT_GT(reentry, 50);

    ConferenceHarness h;
    ASSERT_EQ(AudioConfSetMixLimit(h.conf(), 3), 0);
    std::vector<Feed> feeds;
    for (const Pcm& s : sources) feeds.push_back({h.AddDecoder(44100, 2), s, 44100, 2});
    const uint32_t out = h.AddEncoder(44100, 2);
    h.Run(feeds, 100);
    const Pcm& got = h.Output(out);
    // Compare each tick with the sum of the expected three.
    auto mixOf = [&](int t, std::vector<int> picked) {
        // Planar like DelayedFrame. The largest sum, 0.25 + 0.2 + 0.16 of full scale, stays within
        // 16 bits, so the cast does not wrap.
        std::vector<int16_t> mix(882, 0);
        for (int s : picked) {
            const auto f = DelayedFrame(sources[s], t);
            for (int i = 0; i < 882; ++i) mix[i] = static_cast<int16_t>(mix[i] + f[i]);
        }
        return mix;
    };
    for (int t : {reentry - 2, reentry - 1, reentry, reentry + 1, reentry + 10}) {
        const bool in = t >= reentry;
        // The switch is expected in the same tick in which the level passes, with source 2, the
        // quietest of the old three, dropping out at once.
        const auto want = mixOf(t, in ? std::vector<int>{4, 0, 1} : std::vector<int>{0, 1, 2});
        int worst = 0;
        for (int i = 0; i < 441; ++i) {
            // The output is interleaved and `want` is planar, so left is compared at 2i against i,
            // and right at 2i + 1 against 441 + i.
            worst = std::max(worst, std::abs(got[882 * t + 2 * i] - want[i]));
            worst = std::max(worst, std::abs(got[882 * t + 2 * i + 1] - want[441 + i]));
        }
        EXPECT_EQ(worst, 0) << "tick " << t << " (re-entry " << reentry << ")";
    }
}

// The output is the sum times the gain, shifted right by 7. In the first row 63 * 65534 >> 7 gives
// 32255, and the gain then recovers by 3 to 66.
TEST(AudioConferenceTest, AntiClippingGainFollowsTheFormula) {
    struct Step {
        int16_t a, b;   // the two sources
        int16_t out;    // mixed sample
        uint32_t gain;  // gain after the sample
    } steps[] = {
        {32767, 32767, 32255, 66},  // 128 x 65534 overflows: largest fit 63, then +3
        {1000, 1000, 1031, 69},     // 66 x 2000 >> 7
        {1000, 1000, 1078, 72},
        {-32768, -32768, -32256, 66},  // largest fit for -65536 is 63
        {-32768, -32768, -32256, 66},
        {0, 0, 0, 69},
        {0, 0, 0, 72},
        {100, 100, 112, 75},  // 72 x 200 >> 7
    };
    // 128 is unity because of the shift by 7. The gain carries over from row to row, so the rows
    // cannot be reordered: the second row's 1031 comes from the 66 that the first row left.
    uint32_t gain = 128;
    for (const auto& s : steps) {
        const int16_t a[1] = {s.a};
        const int16_t b[1] = {s.b};
        const int16_t* sources[2] = {a, b};
        int16_t out = 0;
        // Two sources of one sample each, so that the gain can be read after every single sample.
        ASSERT_TRUE(AntiClipMix(sources, 2, 1, &out, &gain));
        EXPECT_EQ(out, s.out) << s.a << "+" << s.b;
        EXPECT_EQ(gain, s.gain) << s.a << "+" << s.b;
    }
    // Recovery stops at unity.
    for (int i = 0; i < 30; ++i) {
        const int16_t z[1] = {0};
        const int16_t* sources[2] = {z, z};
        int16_t out = 0;
        AntiClipMix(sources, 2, 1, &out, &gain);
    }
    // From 75 it takes 17 samples to reach 126; the 18th would give 129 but stops at 128, and the
    // remaining 12 leave it there.
    EXPECT_EQ(gain, 128u);
    audiotest::StartLogCapture();
    // Just above unity, a gain the mixer itself does not reach. The call has to return false
    // before it writes any output, which the 5 in `untouched` shows.
    uint32_t broken = 129;
    int16_t untouched = 5;
    const int16_t z[1] = {0};
    const int16_t* sources[2] = {z, z};
    EXPECT_FALSE(AntiClipMix(sources, 2, 1, &untouched, &broken));
    EXPECT_EQ(untouched, 5);
    EXPECT_TRUE(Logged("[audio]: audio mixer's decay is err !\n"));
    AudioLogClearOutput();
}

TEST(AudioConferenceTest, FullScaleSumsNeverWrap) {
    // Sources share one random sign pattern with random magnitudes up to full scale, so whichever
    // three are mixed, the sum has that sign.
    std::mt19937 rng(11);
    const int seconds = 1;
    const size_t n = 44100u * seconds;
    std::vector<int> sign(n);
    // One sign per frame, shared by all the sources, so a mix of the opposite sign can only come
    // from an overflow that wrapped.
    for (auto& s : sign) s = rng() % 2 ? 1 : -1;
    struct Case {
        int sources;
        bool inPhase;
    } cases[] = {{2, true}, {8, false}};
    for (const auto& c : cases) {
        std::vector<Pcm> pcm(static_cast<size_t>(c.sources), Pcm(2 * n));
        for (size_t i = 0; i < n; ++i) {
            for (auto& p : pcm) {
                // The remainder lies in 0 to 32767, so the negated value fits 16 bits as well.
                const int mag = c.inPhase ? 32767 : static_cast<int>(rng() % 32768);
                p[2 * i] = p[2 * i + 1] = static_cast<int16_t>(sign[i] > 0 ? mag : -mag);
            }
        }
        ConferenceHarness h;
        std::vector<Feed> feeds;
        for (const Pcm& p : pcm) feeds.push_back({h.AddDecoder(44100, 2), p, 44100, 2});
        const uint32_t out = h.AddEncoder(44100, 2);
        h.Run(feeds, 100);
        const Pcm& got = h.Output(out);
        ASSERT_EQ(got.size(), 2 * n);
        int wrong = 0;
        int full = 0;
        // Starts at value 22, which is frame 11, where the first source sample comes out; there k
        // / 2 - 11 is 0.
        for (size_t k = 22; k < got.size(); ++k) {
            const int expectSign = sign[k / 2 - 11];
            // A zero output counts as right, since small magnitudes may be scaled down to nothing.
            wrong += got[k] * expectSign < 0;
            // Guards against passing by silence: at least one sample must come out near full
            // scale.
            full += std::abs(got[k]) >= 32000;
        }
        EXPECT_EQ(wrong, 0) << c.sources;
        EXPECT_GT(full, 0) << c.sources;
    }
}

TEST(AudioConferenceTest, VolumesMatchTheirTables) {
    const Pcm tone = Tone(1000, 0.5, 0.5);
    struct Case {
        // Table positions, not gains. Encoder index 5 leaves the level as it is, so the first and
        // third rows show the decoder's gain alone, 203 and 128 out of 1024, while the second
        // shows both gains combined.
        uint32_t decoderIndex;
        uint32_t encoderIndex;
        const char* filter;
    } cases[] = {
        {3, 5, "adelay=delays=11S:all=1,volume=203/1024"},
        {10, 8, "adelay=delays=11S:all=1,volume=1517/1024:precision=double"},
        {1, 5, "adelay=delays=11S:all=1,volume=128/1024"},
    };
    std::vector<audiotest::FilterOutput> filters;
    for (const auto& c : cases) filters.push_back({{0}, c.filter});
    const std::vector<Pcm> refs = audiotest::FilterPcms({tone}, 44100, 2, filters, 44100, 2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        ConferenceHarness h;
        std::vector<Feed> feeds = {{h.AddDecoder(44100, 2), tone, 44100, 2}};
        const uint32_t out = h.AddEncoder(44100, 2);
        // Set before anything played: the gains jump to their targets.
        ASSERT_EQ(AudioConfSetDecoderVolume(h.conf(), feeds[0].port, c.decoderIndex), 0);
        ASSERT_EQ(AudioConfSetEncoderVolume(h.conf(), out, c.encoderIndex), 0);
        // 50 ticks cover the whole half second of tone.
        h.Run(feeds, 50);
        EXPECT_LE(audiotest::MaxDiff(h.Output(out), refs[i], 0, 50u * 882), 1) << c.filter;
    }
}

TEST(AudioConferenceTest, VolumeDropOnAPlayingPortRampsOver1024Samples) {
    // A constant level makes each output sample show the gain directly, and the 11-sample delay no
    // longer matters after the first tick.
    const Pcm dc(2 * 44100, 16000);
    ConferenceHarness h;
    std::vector<Feed> feeds = {{h.AddDecoder(44100, 2), dc, 44100, 2}};
    const uint32_t out = h.AddEncoder(44100, 2);
    // The port has to have played before the volume changes; otherwise the gain would jump and
    // there would be no ramp to see.
    h.Run(feeds, 5);
    ASSERT_EQ(AudioConfSetDecoderVolume(h.conf(), feeds[0].port, 0), 0);
    h.Run(feeds, 5);
    const Pcm& got = h.Output(out);
    const size_t from = 5 * 882;
    for (size_t i = 0; i < 5 * 441; ++i) {
        // The first sample after the change already has gain 1023, so it is 16000 * 1023 >> 10 =
        // 15984. The ramp is longer than two ticks of 441 frames, so its position must carry over
        // from tick to tick; it ends in the third.
        const int gain = i < 1024 ? 1023 - static_cast<int>(i) : 0;
        ASSERT_EQ(got[from + 2 * i], (16000 * gain) >> 10) << i;
        ASSERT_EQ(got[from + 2 * i + 1], (16000 * gain) >> 10) << i;
    }
    // A port that has not played yet jumps.
    const uint32_t fresh = h.AddDecoder(44100, 2);
    ASSERT_EQ(AudioConfSetDecoderVolume(h.conf(), fresh, 3), 0);
    MixerRecord state;
    ASSERT_TRUE(AudioConfPortState(h.conf(), fresh, &state));
    // The full target for index 3 before any tick has run, the same 203 as in
    // VolumesMatchTheirTables.
    EXPECT_EQ(state.inputCurrentGain, 203u);
    ASSERT_TRUE(AudioConfPortState(h.conf(), feeds[0].port, &state));
    EXPECT_EQ(state.inputCurrentGain, 0u);
}

// The source stays at 44.1 kHz, so each case tests the converter on the encoder side, by the
// number of samples and by the pitch.
TEST(AudioConferenceTest, EncoderRatesAndChannels) {
    const Pcm tone = Tone(1000, 0.4, 1.0);
    struct Case {
        int rate;
        int channels;
    } cases[] = {{48000, 2}, {11025, 1}, {22050, 2}, {8000, 1}, {96000, 2}};
    for (const auto& c : cases) {
        ConferenceHarness h;
        std::vector<Feed> feeds = {{h.AddDecoder(44100, 2), tone, 44100, 2}};
        const uint32_t out = h.AddEncoder(c.rate, c.channels);
        h.Run(feeds, 100);
        // A second's worth at the encoder's rate, less the outputs whose input has not all
        // arrived yet (the converter's reach): what a lone converter gives on the same blocks.
        AudioResampler r;
        // Uses the mode that the encoder would pick for this rate, so that both converters have
        // the same reach.
        ASSERT_EQ(
            AudioResample_Create(
                &r, AudioEncoderResampleMode(AudioConfRateToIndex(static_cast<uint32_t>(c.rate)))),
            0);
        size_t expected = 0;
        for (int tick = 0; tick < 100; ++tick) {
            // Silence will do, because only the number of outputs is used. The converter lives
            // across all 100 blocks, as the unfinished input of one block is completed by the
            // next.
            const int16_t block[441] = {};
            int16_t converted[kAudioResampleMaxOut];
            int32_t n = 0;
            ASSERT_EQ(AudioResample_Process(&r, block, converted, 441, &n), 0);
            expected += static_cast<size_t>(n);
        }
        EXPECT_LE(expected, static_cast<size_t>(c.rate));
        // The reach: at most some 14 outputs downward, 2 ms at 8 kHz.
        EXPECT_GE(expected + static_cast<size_t>(c.rate) / 400, static_cast<size_t>(c.rate));
        // The converter counts samples of one channel, hence the factor.
        EXPECT_EQ(h.Output(out).size(), expected * static_cast<size_t>(c.channels)) << c.rate;
        const Pcm ch0 = audiotest::Channel(h.Output(out), c.channels, 0);
        double bin = 0;
        // A right count could still hide unconverted samples: 44.1 kHz data passed on as 48 kHz
        // would put the 1000 Hz tone near 1088 Hz.
        const double peak =
            audiotest::PeakHz(ch0, static_cast<size_t>(c.rate / 10), 4096, c.rate, &bin);
        EXPECT_NEAR(peak, 1000.0, bin) << c.rate;
    }
    // Without a callback the records queue in the encoder's ring.
    ConferenceHarness h;
    std::vector<Feed> feeds = {{h.AddDecoder(44100, 2), tone, 44100, 2}};
    const int port = AudioConfRequestPort(h.conf());
    // Filled in by hand, since this encoder must have no callback.
    AudioEncoderConfig config;
    config.portId = static_cast<uint32_t>(port);
    config.rateIndex = 8;
    config.channels = 2;
    ASSERT_EQ(AudioConfCreateEncoder(h.conf(), config), 0);
    // Nothing is read until all 12 ticks have run, so the last three find the ring full and only
    // write the log line.
    h.Run(feeds, 12);
    AudioOutputRecord record;
    int queued = 0;
    while (AudioConfGetEncoderData(h.conf(), static_cast<uint32_t>(port), &record)) ++queued;
    EXPECT_EQ(queued, 9);  // the ring keeps 2 records free
    // The read that ended the loop failed, so `record` still holds the ninth record: 480 stereo
    // frames of 10 ms at 48 kHz, 1920 bytes.
    EXPECT_EQ(record.payloadLength, 480u * 4);
    EXPECT_TRUE(Logged("mix to enc bit buf is full"));
}

// Stands for a receiver that takes no output: the nonzero answer makes the conference count the
// put as failed.
int Refuse(void*, const AudioOutputRecord*) {
    return 1;
}

TEST(AudioConferenceTest, HeartbeatAndRefusedOutputsLog) {
    ConferenceHarness h;
    AudioEncoderConfig config;
    config.portId = static_cast<uint32_t>(AudioConfRequestPort(h.conf()));
    config.callback = &Refuse;
    ASSERT_EQ(AudioConfCreateEncoder(h.conf(), config), 0);
    // The heartbeat runs the ticks here in place of the harness's Step, and it answers 0 even
    // though every output is refused.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(AudioConfHeartbeat(h.conf()), 0);
    EXPECT_TRUE(Logged("[audio]:conf 0 master heart beat 1 timdiff 0\n"));
    // The first beat is logged but the second is not, so the log does not grow with every tick.
    // The refusals are likewise reported with a running count, 3 after three beats.
    EXPECT_FALSE(Logged("master heart beat 2 "));
    EXPECT_TRUE(Logged("[audio]:conf 0 chl 1 :put enc data failed Num:3\n"));
    // Modes with a device do not tick on the heartbeat.
    ConferenceHarness device(0);
    EXPECT_EQ(AudioConfHeartbeat(device.conf()), 0);
    // Holds only because the log starts afresh with the second harness; the first one's heartbeat
    // line would match otherwise. Keep `device` created after the checks on `h`.
    EXPECT_FALSE(Logged("master heart beat"));
}

}  // namespace
}  // namespace zerivo::nerbo
