// The session manager from several threads (run under ThreadSanitizer too): presets rewritten while
// read, the configuration lock held by one thread at a time, notifications posted while delegates
// come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/tests/support/SessionFixture.h"

namespace zerivo::nerbo {
namespace {

// Runs worker threads against the fixture's manager and judges the outcome after they are joined.
// Workers report trouble by raising atomic counters, which the test body then checks. Open-ended
// loops run until a thread with a fixed number of rounds sets a stop flag, so that thread has to
// finish for the test to end.
class AudioSessionThreadsTest : public sessiontest::SessionFixture {};

TEST_F(AudioSessionThreadsTest, ReadersSeeWholePresetsWhileScenesAndSpeakerRewriteThem) {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i)
            manager().updateAudioSessionConfigurationWithScene(i % 2 ? 0 : 2);
        stop = true;
    });
    // Holds the configuration lock until stop is set, which happens only after all 2000 scene
    // updates. The test can therefore end only if a scene update does not wait for that lock.
    threads.emplace_back([&] {
        manager().lockForConfiguration();
        for (int i = 0; !stop; ++i) manager().resetSpeaker(i % 2 == 0);
        manager().unlockForConfiguration();
    });
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                // Category and mode both come from this one local copy, so a mismatched pair means
                // the copy itself was taken halfway through a write. Playback with VoiceChat, for
                // example, fits none of the three accepted pairs.
                const auto preset = RTCAudioSessionConfiguration::standardConfiguration();
                const bool voice = preset.category() == kAudioSessionCategoryPlayAndRecord &&
                                   preset.mode() == kAudioSessionModeVoiceChat;
                const bool playback = preset.category() == kAudioSessionCategoryPlayback &&
                                      preset.mode() == kAudioSessionModeDefault;
                const bool fresh = preset.category() == kAudioSessionCategoryPlayAndRecord &&
                                   preset.mode() == kAudioSessionModeDefault;
                if (!voice && !playback && !fresh) ++torn;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(AudioSessionThreadsTest, ConfigurationLockKeepsEachThreadsChangesTogether) {
    const std::vector<std::string> modes = {
        kAudioSessionModeVoiceChat, kAudioSessionModeMeasurement, kAudioSessionModeVideoRecording};
    std::atomic<int> interleaved{0};
    std::vector<std::thread> threads;
    for (const auto& mode : modes) {
        threads.emplace_back([&, mode] {
            for (int i = 0; i < 300; ++i) {
                manager().lockForConfiguration();
                if (!manager().setMode(mode, nullptr)) ++interleaved;
                // Yielding between the write and the read invites the other two threads in; if the
                // lock admitted one, mode() could return its value.
                std::this_thread::yield();
                if (manager().mode() != mode) ++interleaved;
                manager().unlockForConfiguration();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(interleaved.load(), 0);
    EXPECT_FALSE(manager().isLocked());
    // 3 threads times 300 rounds: each setMode must reach the system once, and locking must add no
    // call.
    EXPECT_EQ(system().Calls().size(), 900u);
}

TEST_F(AudioSessionThreadsTest, NotificationsWhileDelegatesComeAndGo) {
    struct Counting : RTCAudioSessionDelegate {
        std::atomic<int> begun{0};
        void audioSessionDidBeginInterruption(RTCAudioSession*) override { ++begun; }
    };
    auto steady = std::make_shared<Counting>();
    manager().addDelegate(steady);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            auto passing = std::make_shared<Counting>();
            manager().addDelegate(passing);
            manager().pushDelegate(passing);
            // One removal has to undo both the add and the push, since the final count of one
            // leaves room for steady alone.
            manager().removeDelegate(passing);
        }
    });
    std::thread poster([&] {
        for (int i = 0; i < 500; ++i) {
            system().PostInterruption(kAudioSessionInterruptionBegan, 0);
            system().SetOutputVolume(0.5f);
            manager().setUseManualAudio(i % 2 == 0);
        }
        stop = true;
    });
    poster.join();
    churn.join();
    EXPECT_EQ(steady->begun.load(), 500);
    EXPECT_EQ(manager().delegates().size(), 1u);
}

}  // namespace
}  // namespace zerivo::nerbo
