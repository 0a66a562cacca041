// Cross-thread use of the speaker and the process plugin, for the ThreadSanitizer run: the unit's
// thread drains the speaker while its owner writes, pauses, starts and reads the position, and
// other threads read and set the process plugin's dispatch stream id while it mixes.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/audio/AudioUnitRender.h"
#include "engine/audio/tests/support/ProcessGraph.h"
#include "engine/audio/tests/support/ScriptedPool.h"
#include "platform/audio/SystemAudioSession.h"
#include "platform/audio/VirtualAudioUnit.h"

namespace zerivo::nerbo {
namespace {

TEST(AudioPipelineThreadsTest, SpeakerDrainedWhileWritten) {
    // Session and default pacing are shared by the whole process, so the session is reset first
    // and the pacing is put back at the end for the tests that follow.
    SystemAudioSession::Shared().ResetForTesting();
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kUnpaced);
    {
        // The inner scope destroys the speaker before the count of live units is checked.
        AudioUnitRender speaker;
        ASSERT_EQ(speaker.Init({1, 441, 44100, 2}, 0), 0);
        speaker.Start();
        // One block is 441 stereo frames of 4 bytes, 10 ms at 44.1 kHz.
        std::vector<uint8_t> block(441 * 4, 3);
        int64_t lastPos = 0;
        uint64_t written = 0;
        for (int i = 0; i < 3000; ++i) {
            if (speaker.Write(block.data(), static_cast<int32_t>(block.size())) > 0) ++written;
            // In every hundred rounds the pause comes after write 50 and the start after write 60,
            // so ten writes meet a paused speaker.
            if (i % 100 == 50) speaker.Pause();
            if (i % 100 == 60) speaker.Start();
            const int64_t pos = speaker.GetPosition();
            // The position may stand still but must not step back, across pauses and restarts as
            // well.
            ASSERT_GE(pos, lastPos);
            lastPos = pos;
        }
        EXPECT_GT(written, 0u);
        speaker.Stop();
    }
    EXPECT_EQ(platform::VirtualAudioUnit::LiveUnits(), 0);
    platform::VirtualAudioUnit::SetDefaultPacing(platform::VirtualAudioUnitPacing::kRealTime);
}

TEST(AudioPipelineThreadsTest, DispatchIdAcrossThreads) {
    audiotest::ProcessGraph graph(false);
    auto pool = std::make_shared<audiotest::ScriptedPool>(graph.core.get(), 44);
    ASSERT_EQ(pool->CommonInit(), 0);
    // The pool is initialised and linked to the process plugin by hand, and both have to be done
    // before the graph starts.
    ASSERT_EQ(graph.core->LinkSourceDest(pool, graph.process, nullptr), 0);
    FileStreamTrack t;
    t.Setup("scripted", 1, 0, 2000000, 0, 2000000, 0);
    t.mTimeEffectList.emplace_back(0, TimeEffect::kTypePlain, 0, 2000000, 0, 2000000);
    ASSERT_EQ(graph.Start({t}), 0);
    ASSERT_EQ(graph.Play(), 0);
    std::atomic<bool> stop{false};
    // The thread starts only after the last ASSERT: a failed one returns from the test, and
    // destroying a std::thread that is still joinable ends the process.
    std::thread setter([&] {
        for (int32_t id = 0; !stop.load(); id = (id + 1) % 50)
            graph.process->SetDispatchStreamId(id);
    });
    int32_t seen = 0;
    while (graph.sink->ReceivedUs() < 2000000 && seen < 1000000) {
        seen = std::max(seen, graph.process->GetDispatchStreamId());
        std::this_thread::yield();
        if (graph.sink->ReceivedUs() == 0) continue;
    }
    // The setter uses the graph and the local flag, so it is joined before either goes away.
    stop.store(true);
    setter.join();
    // The setter cycles through 0 to 49, so a frame with an id of 50 or more would carry a value
    // nobody set.
    for (const auto& f : graph.sink->Frames()) EXPECT_LT(f->vid, 50);
    pool->CommonUninit();
}

}  // namespace
}  // namespace zerivo::nerbo
