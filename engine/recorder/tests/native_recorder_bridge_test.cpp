// NativeRecorderBridge as the public multi-source recorder calls it, short of recording: what
// construction brings up, the answers after Release for every forwarding call, the bridge's own
// argument checks, and who keeps the callbacks alive.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/media_source/AudioSource.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/model/media_source/BackgroundInfo.h"
#include "engine/recorder/NativeRecCallbacks.h"
#include "engine/recorder/NativeRecorderBridge.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "testing/TestKit.h"

namespace native_recorder_bridge_test {

using namespace zerivo::nerbo;

// Every test here builds its own bridge with -1 and calls it directly, and none gets a recording
// going. What they check is return codes, plugin states, weak pointers and a count of threads. The
// two callback classes have empty bodies because only their ownership matters: tests hand them
// over and watch when they die, or pass them to a released bridge.
class NullEvents : public NativeRecCallback {
  public:
    void OnError(int32_t) override {}
    void OnEncoderInfo(int32_t, int64_t, int64_t, int64_t, int64_t) override {}
    void OnDuration(int64_t) override {}
    void OnExit(int64_t, int64_t) override {}
};

class NullScreenshots : public NativeScreenshotCallback {
  public:
    void OnPictureBack(int32_t, int32_t, const uint8_t*, int32_t) override {}
};

// The bytes come from calloc, so whoever ends up with them must release them with free, and the
// zeros read as silence in 16-bit PCM. The tests never free a buffer themselves: AddAudioBuffer
// takes it over even when it refuses the call.
unsigned char* MallocPcm(size_t bytes) {
    return static_cast<unsigned char*>(std::calloc(bytes, 1));
}

TEST(NativeRecorderBridgeTest, ConstructionLeavesThePluginPreparedWithItsServices) {
    NativeRecorderBridge bridge(-1);
    auto plugin = bridge.plugin();
    ASSERT_TRUE(plugin);
    // No call sits between construction and this check, so the constructor alone has to bring the
    // plugin to kPrepared.
    EXPECT_EQ(plugin->GetState(), uint32_t(RecorderMultiSourcePlugin::kPrepared));
    const auto services = plugin->GetServices();
    EXPECT_TRUE(services.timeline);
    EXPECT_TRUE(services.mediaSource);
    EXPECT_TRUE(services.render);
    EXPECT_TRUE(services.audioEngine);
    EXPECT_TRUE(services.videoEncoder);
    EXPECT_TRUE(services.audioEncoder);
    EXPECT_TRUE(services.muxer);
    // Calls reach the plugin and come back unchanged: its state gate, then a state change.
    EXPECT_EQ(bridge.Start("/nonexistent/a.mp4", 10000000),
              RecorderMultiSourcePlugin::kErrWrongState);
    // A null background is accepted, unlike null stickers, which the bridge refuses.
    EXPECT_EQ(bridge.SetBackgroundInfo(nullptr), 0);
    // Preview starts with no source added. The same plugin pointer then shows the move from
    // kPrepared to kPreviewing.
    EXPECT_EQ(bridge.StartPreview(), 0);
    EXPECT_EQ(plugin->GetState(), uint32_t(RecorderMultiSourcePlugin::kPreviewing));
}

TEST(NativeRecorderBridgeTest, BridgeChecksComeBeforeThePlugin) {
    NativeRecorderBridge bridge(-1);
    EXPECT_EQ(bridge.UpdateGlobalStickers(nullptr), kNativeRecorderBridgeBadArgument);
    // Bytes beyond what a 32-bit length holds: refused and freed (the leak checker watches).
    EXPECT_EQ(bridge.AddAudioBuffer(1, MallocPcm(16), uint64_t(INT32_MAX) + 1),
              kNativeRecorderBridgeBadArgument);
    // The plugin's refusals come back unchanged (and what was handed over is freed).
    EXPECT_EQ(bridge.AddSource(nullptr), RecorderMultiSourcePlugin::kErrBadArgument);
    EXPECT_EQ(bridge.UpdateSource(nullptr), RecorderMultiSourcePlugin::kErrBadArgument);
    // The cast selects the buffer overload; the other AddVideoBuffer takes an int32_t texture.
    EXPECT_EQ(bridge.AddVideoBuffer(1, static_cast<void*>(nullptr)),
              RecorderMultiSourcePlugin::kErrBadArgument);
    // No source 99 was added, so the buffer is refused; only a nonzero answer is required, not a
    // particular code. 882 bytes are 441 16-bit samples, 10 ms of mono sound at 44.1 kHz.
    EXPECT_NE(bridge.AddAudioBuffer(99, MallocPcm(882), 882), 0);
}

TEST(NativeRecorderBridgeTest, EveryCallAfterReleaseAnswersNoObject) {
    NativeRecorderBridge bridge(-1);
    auto voice = std::make_unique<media_source::AudioSourceModel>(
        media_source::AudioSource::CreateWithInfo(1, 44100, kSoundFormatS16), false);
    // AddSource gets a raw pointer and the test keeps ownership, so Release runs here with a
    // source still registered and alive.
    ASSERT_EQ(bridge.AddSource(voice.get()), 0);
    bridge.Release();
    EXPECT_FALSE(bridge.plugin());
    bridge.Release();  // the second one does nothing

    media_source::BackgroundInfo background;
    int sample = 0;  // never dereferenced: the call stops at the bridge
    // The lambdas capture by reference and run only in the loop below, after Release, so each PCM
    // buffer is allocated at the moment its call is made. A new forwarding call that returns
    // int32_t needs its own row here.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"AddSource", [&] { return bridge.AddSource(voice.get()); }},
        {"UpdateSource", [&] { return bridge.UpdateSource(voice.get()); }},
        {"RemoveSource", [&] { return bridge.RemoveSource(1); }},
        {"AddVideoBuffer texture", [&] { return bridge.AddVideoBuffer(1, int32_t(3)); }},
        {"AddVideoBuffer buffer",
         [&] { return bridge.AddVideoBuffer(1, static_cast<void*>(&sample)); }},
        {"AddAudioBuffer", [&] { return bridge.AddAudioBuffer(1, MallocPcm(882), 882); }},
        {"SetOutputSize", [&] { return bridge.SetOutputSize(720, 1280); }},
        {"SetEncodeParam", [&] { return bridge.SetEncodeParam(8, 30); }},
        {"SetTempo", [&] { return bridge.SetTempo(2.0f); }},
        {"SetBackgroundInfo", [&] { return bridge.SetBackgroundInfo(&background); }},
        {"StartPreview", [&] { return bridge.StartPreview(); }},
        {"Start", [&] { return bridge.Start("/tmp/never.mp4", 10000000); }},
        {"Stop", [&] { return bridge.Stop(false); }},
        {"Stop forced", [&] { return bridge.Stop(true); }},
        {"Seek", [&] { return bridge.Seek(1000); }},
        {"StitchPart", [&] { return bridge.StitchPart({"/tmp/a.mp4"}, "/tmp/b.mp4"); }},
        {"TakePhoto", [&] { return bridge.TakePhoto(1); }},
        {"ForceRenderDestroyCallback", [&] { return bridge.ForceRenderDestroyCallback(); }},
        {"CreateOESTexture", [&] { return bridge.CreateOESTexture(); }},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names every call that answers
    // wrongly.
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), kNativeRecorderBridgeReleased) << name;
    }
    // Void calls and the argument check still behave.
    bridge.Cancel();
    bridge.SetCallback(std::make_shared<NullEvents>());
    bridge.SetScreenshotCallback(std::make_shared<NullScreenshots>());
    bridge.SetTextureCallback(nullptr, nullptr);
    // The null check comes before the check for a released plugin, so this answer is the same
    // before and after Release and would not fit the table above.
    EXPECT_EQ(bridge.UpdateGlobalStickers(nullptr), kNativeRecorderBridgeBadArgument);
}

TEST(NativeRecorderBridgeTest, TheBridgeKeepsTheCallbacksThePluginHoldsWeakly) {
    // Weak pointers watch the callbacks without keeping them alive, and they are declared outside
    // the bridge's scope so they can still be read after its destruction.
    std::weak_ptr<NativeRecCallback> first, second;
    std::weak_ptr<NativeScreenshotCallback> screenshots;
    {
        NativeRecorderBridge bridge(-1);
        {
            // This local pointer dies at the inner brace. If the bridge did not hold its own
            // reference, the callback would already be gone at the checks that follow.
            auto events = std::make_shared<NullEvents>();
            first = events;
            bridge.SetCallback(events);
            auto shots = std::make_shared<NullScreenshots>();
            screenshots = shots;
            bridge.SetScreenshotCallback(shots);
        }
        EXPECT_FALSE(first.expired());
        EXPECT_FALSE(screenshots.expired());
        {
            auto events = std::make_shared<NullEvents>();
            second = events;
            bridge.SetCallback(events);
        }
        EXPECT_TRUE(first.expired()) << "the replaced callback is dropped";
        EXPECT_FALSE(second.expired());
        bridge.Release();
        EXPECT_FALSE(second.expired()) << "kept after Release for the bridge's life";
        EXPECT_FALSE(screenshots.expired());
    }
    // Leaving the scope destroyed the bridge, which held the last references.
    EXPECT_TRUE(second.expired());
    EXPECT_TRUE(screenshots.expired());
}

TEST(NativeRecorderBridgeTest, DestroyingAPreviewingBridgeLeavesNoThreadBehind) {
    // Declared outside the lambda so that it outlives both bridges, which receive it as a raw
    // pointer.
    auto voice = std::make_unique<media_source::AudioSourceModel>(
        media_source::AudioSource::CreateWithInfo(1, 44100, kSoundFormatS16), false);
    // A failed ASSERT inside the lambda leaves only the lambda; the test itself carries on to the
    // thread count.
    auto previewAndDrop = [&] {
        auto bridge = std::make_unique<NativeRecorderBridge>(-1);
        ASSERT_EQ(bridge->AddSource(voice.get()), 0);
        ASSERT_EQ(bridge->StartPreview(), 0);
        // Neither Release nor a stop comes first, so the destructor alone has to end a running
        // preview.
        bridge.reset();
    };
    previewAndDrop();  // threads the process keeps once started (dispatcher, logger) start here
    const size_t before = testkit::ThreadNames().size();
    previewAndDrop();
    // The count is polled for up to 5 s, since a thread may take a moment to vanish from the list.
    // It may also fall below the baseline if something from the first round was still ending then:
    // with 7 before, 7 or 6 passes and a lasting 8 fails.
    EXPECT_TRUE(testkit::WaitUntil([&] { return testkit::ThreadNames().size() <= before; },
                                   std::chrono::seconds(5)))
        << testkit::ThreadNames().size() << " threads, " << before << " before";
}

}  // namespace native_recorder_bridge_test
