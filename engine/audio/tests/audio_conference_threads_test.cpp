/*
 * Stresses one conference from two threads and checks that no output record is lost. The test's
 * thread feeds one decoder port and ticks, while a second thread keeps changing settings on the
 * same ports. The encoder callback counts records through its context pointer, and that count is
 * the final check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/audio/AudioConference.h"
#include "engine/audio/AudioLog.h"

namespace zerivo::nerbo {
namespace {

void Quiet(const char*, size_t) {}

int Count(void* context, const AudioOutputRecord*) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return 0;
}

// Volumes, mutes and port requests from a second thread while the user's thread ticks: the mixer
// lock keeps them apart, and the tick event reaches a waiter.
TEST(AudioConferenceThreadsTest, SettingsWhileTicking) {
    AudioLogSetOutput(&Quiet);
    AudioConferencePtr conf;
    ASSERT_EQ(AudioConfInit(1, &conf), 0);
    const auto dec = static_cast<uint32_t>(AudioConfRequestPort(conf.get()));
    ASSERT_EQ(AudioConfCreateDecoder(conf.get(), {7, dec, 2}), 0);
    std::atomic<int> delivered{0};
    AudioEncoderConfig enc;
    enc.portId = static_cast<uint32_t>(AudioConfRequestPort(conf.get()));
    enc.rateIndex = 8;
    enc.channels = 2;
    enc.callback = &Count;
    enc.context = &delivered;
    ASSERT_EQ(AudioConfCreateEncoder(conf.get(), enc), 0);

    std::atomic<bool> done{false};
    std::thread settings([&] {
        for (uint32_t i = 0; !done; ++i) {
            AudioConfSetDecoderVolume(conf.get(), dec, i % 11);
            AudioConfSetEncoderVolume(conf.get(), enc.portId, (i + 3) % 11);
            AudioConfSetEncoderMute(conf.get(), enc.portId, i % 7 == 0);
            // The spare port is freed at once, so this loop holds at most one; a negative result
            // means none was given.
            const int extra = AudioConfRequestPort(conf.get());
            if (extra >= 0) AudioConfFreePort(conf.get(), static_cast<uint32_t>(extra));
        }
    });
    AudioInputRecord record;
    record.rateIndex = 7;
    record.channels = 2;
    // 441 samples x 2 channels x 2 bytes = 1764 bytes, 10 ms at 44.1 kHz, matching the timestamp
    // step of 10.
    record.payloadLength = 441 * 4;
    for (int t = 0; t < 500; ++t) {
        for (int i = 0; i < 882; ++i) record.samples[i] = static_cast<int16_t>((i * 37 + t) % 3000);
        record.timestamp = static_cast<uint32_t>(10 * (t + 1));
        AudioConfPutDecoderData(conf.get(), dec, &record);
        AudioConfPrepare(conf.get());
        ASSERT_EQ(AudioConfHeartbeat(conf.get()), 0);
    }
    // Must precede the join, as the settings loop ends only on this flag.
    done = true;
    settings.join();
    // One record per tick, including ticks where the encoder was muted.
    EXPECT_EQ(delivered.load(), 500);
    conf.reset();
    AudioLogClearOutput();
}

}  // namespace
}  // namespace zerivo::nerbo
