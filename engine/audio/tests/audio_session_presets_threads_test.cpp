// The standard preset rewritten by scenes and speaker control on some threads while others read
// it: every read is one whole preset (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/audio/tests/support/SessionFixture.h"

namespace zerivo::nerbo {
namespace {

// Runs one scene writer, one speaker writer and two readers against the shared standard preset
// until the scene writer has made 2000 updates and sets stop.
class AudioSessionPresetsThreadsTest : public testing::SessionFixture {};

TEST_F(AudioSessionPresetsThreadsTest, ReadersSeeWholePresetsWhileScenesAndSpeakerRewriteThem) {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i)
            manager().updateAudioSessionConfigurationWithScene(i % 2 ? 0 : 2);
        stop = true;
    });
    threads.emplace_back([&] {
        // The lock belongs to a thread, so the thread that calls resetSpeaker takes it. It is held
        // until stop is set, so a scene update that waited for this lock would never let the test
        // end.
        manager().lockForConfiguration();
        for (int i = 0; !stop; ++i) manager().resetSpeaker(i % 2 == 0);
        manager().unlockForConfiguration();
    });
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                const auto preset = RTCAudioSessionConfiguration::standardConfiguration();
                const bool voice = preset.category() == kAudioSessionCategoryPlayAndRecord &&
                                   preset.mode() == kAudioSessionModeVoiceChat;
                const bool playback = preset.category() == kAudioSessionCategoryPlayback &&
                                      preset.mode() == kAudioSessionModeDefault;
                // The defaults before the first scene also count as whole. Playback with voice
                // chat, for example, matches none of the three pairs and raises torn.
                const bool fresh = preset.category() == kAudioSessionCategoryPlayAndRecord &&
                                   preset.mode() == kAudioSessionModeDefault;
                if (!voice && !playback && !fresh) ++torn;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace zerivo::nerbo
