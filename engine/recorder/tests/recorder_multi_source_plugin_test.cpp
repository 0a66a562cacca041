// RecorderMultiSourcePlugin in a micro core of its own, brought up as the bridge does it: the
// fresh and prepared object, which operations run in which states, source ids, bad input, the
// idle-time layout synchronisation, tempo, the event path, screenshots, the texture callback
// holder and a release that runs twice.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioEngineService.h"
#include "engine/audio/AudioSourceLayout.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/layout/MultiSourceLayoutManager.h"
#include "engine/layout/VideoRenderPlugin.h"
#include "engine/layout/VideoRenderPluginMsgs.h"
#include "engine/media/container/MuxerPlugin.h"
#include "engine/media/encode/AudioEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "engine/model/media_source/AVSource.h"
#include "engine/model/media_source/AVSourceModel.h"
#include "engine/model/media_source/AudioSource.h"
#include "engine/model/media_source/AudioSourceModel.h"
#include "engine/model/media_source/VideoSource.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/VideoSourceModel.h"
#include "engine/recorder/MediaSourceMessages.h"
#include "engine/recorder/MediaSourceService.h"
#include "engine/recorder/NativeRecCallbacks.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "engine/recorder/SourceRuntime.h"
#include "engine/recorder/TextureCallbackHolder.h"
#include "engine/recorder/TimelinePlugin.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/options/BeautyOption.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {
namespace multi_source_plugin_test {

using zerivo::nerbo::NativeRecTextureCallback;
using zerivo::nerbo::NativeScreenshotCallback;
using zerivo::nerbo::PluginHelper;
using zerivo::nerbo::RecorderMultiSourceOptions;
using zerivo::nerbo::RecorderMultiSourcePlugin;
using zerivo::nerbo::TesqoPlugin;
using zerivo::nerbo::TextureCallbackHolder;
namespace ms = zerivo::nerbo::media_source;
using Plugin = RecorderMultiSourcePlugin;

// Drives the multi-source recorder plugin and the texture callback holder through their public
// calls and judges them by return codes, service states, captured log text and logging callbacks.
// Tests of the plugin build a Rig, which owns the micro core, the callback log and a settable
// clock value, then take it from created through prepared and previewing to recording, because the
// operations are gated by that state. Models are handed over as raw pointers and stay owned by the
// test, while pushed PCM bytes change owner with the call. Changes to sources first collect in the
// audio and video layouts and leave them when SyncLayouts runs. The holder tests need no plugin:
// they fetch hook sets from a holder and call them directly.
constexpr int32_t kWrongState = Plugin::kErrWrongState;
// The LL suffix makes the whole product 64 bits wide: 3600 * 1000 * 1000 is 3,600,000,000, which
// is above the 32-bit signed limit of 2,147,483,647.
constexpr int64_t kHourUs = 3600LL * 1000 * 1000;

// AddSource and UpdateSource take the raw pointer of such a model, so the caller has to keep the
// returned shared_ptr for as long as the model is needed.
std::shared_ptr<ms::VideoSourceModel> CameraModel() {
    return std::make_shared<ms::VideoSourceModel>(ms::VideoSource::CreateWithInfo(64, 64), false);
}

// A microphone-like pushed source that is recorded (needs output).
std::shared_ptr<ms::AudioSourceModel> VoiceModel(bool recorded = true) {
    // One channel of 16-bit samples makes a frame of 2 bytes, so at 44100 Hz 10 ms are 441 frames
    // or 882 bytes. The push tests derive their buffer lengths from this format.
    auto model = std::make_shared<ms::AudioSourceModel>(
        ms::AudioSource::CreateWithInfo(1, 44100, zerivo::nerbo::kSoundFormatS16), false);
    // This flag decides whether the source counts as recorded. With false the source can still be
    // added, but StartRecord treats the part as having no recorded audio and adds a silent source.
    model->getAudioController()->setNeedOutput(recorded);
    return model;
}

// The timing info keeps its default values, since the tests look only at whether the buffer is
// accepted and which image comes back from the hooks.
std::shared_ptr<platform::SampleBuffer> CameraSample() {
    auto image = platform::PixelBuffer::Create(64, 64, platform::PixelFormat::kBGRA32);
    platform::SampleTimingInfo timing;
    return platform::SampleBuffer::CreateForImageBuffer(image, timing);
}

// The memory comes from malloc because AddAudioBuffer takes it over, also when it refuses the
// call. Callers therefore must not free the pointer afterwards, nor pass the same block twice.
uint8_t* MallocPcm(size_t bytes) {
    auto* data = static_cast<uint8_t*>(std::malloc(bytes));
    std::memset(data, 0, bytes);
    return data;
}

// The plugin brought up as the bridge does it.
class Rig {
  public:
    // With prepare set to false the plugin stops after CommonInit and stays in the created state,
    // which the fresh-object tests need. The checks in here are EXPECT because the ASSERT macros
    // return from the function, which a constructor does not allow.
    explicit Rig(bool prepare = true, int64_t reportId = -1)
        : core_(std::make_shared<zerivo::MicroCoreHandler>()),
          callbacks_(std::make_shared<single_recorder_rig::CallbackLog>()) {
        RecorderMultiSourceOptions options;
        // The timeline reads its time from this lambda instead of a real clock. It captures the
        // Rig itself, so the Rig must outlive the plugin's use of it; that is also why copying a
        // Rig is deleted below.
        options.timelineNowNs = [this] { return nowNs_.load(); };
        // The plugin gets the core as a plain pointer and does not share ownership through it, so
        // core_ has to live until the plugin is gone.
        plugin_ = std::make_shared<Plugin>(core_.get(), reportId, std::move(options));
        plugin_->SetClock(std::make_shared<zerivo::nerbo::Clock>());
        EXPECT_EQ(plugin_->CommonInit(), 0);
        plugin_->SetCallback(callbacks_);
        if (prepare) {
            EXPECT_EQ(PluginHelper::Prepare(plugin_, true), 0);
            EXPECT_EQ(PluginHelper::Play(plugin_, true), 0);
        }
    }
    // Runs the release once more even when the test already released the plugin, so release has to
    // tolerate repeated calls. CommonUninit follows the release, and the core goes last because
    // the plugin was built on it.
    ~Rig() {
        Release();
        plugin_->CommonUninit();
        core_->UnInit();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Undoes the constructor in reverse order: Play is answered by Stop, then Prepare by
    // UnPrepare. The return values are ignored because a second call has nothing left to undo.
    void Release() {
        PluginHelper::Stop(plugin_, true);
        PluginHelper::UnPrepare(plugin_, true);
    }
    // The output size is set before the preview starts. A failing ASSERT leaves only this helper
    // and not the calling test, which then goes on with the plugin in its earlier state.
    void Preview() {
        ASSERT_EQ(plugin_->ResizeOutput(64, 96), 0);
        ASSERT_EQ(plugin_->StartPreview(), 0);
    }
    // A part into `dir`; the recording runs on the timeline's fixed clock.
    int32_t Record(const testkit::TempDir& dir) {
        // The limit of one hour replaces the default maximum of 15,000,000 that a fresh plugin
        // reports.
        return plugin_->StartRecord(dir.File("part.mp4"), kHourUs);
    }

    Plugin& plugin() { return *plugin_; }
    const std::shared_ptr<Plugin>& shared() { return plugin_; }
    single_recorder_rig::CallbackLog& callbacks() { return *callbacks_; }
    // Returns a reference to the Rig's own pointer so that a test can reset it. After such a reset
    // callbacks() must not be called, as it dereferences that pointer.
    std::shared_ptr<single_recorder_rig::CallbackLog>& callbackPtr() { return callbacks_; }

  private:
    // Declared first so that it is destroyed last: members go in reverse order, which removes
    // plugin_ before callbacks_, core_ and finally the time value its options read. The value is
    // atomic because threads of the plugin may read it.
    std::atomic<int64_t> nowNs_{1000000000};
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<single_recorder_rig::CallbackLog> callbacks_;
    std::shared_ptr<Plugin> plugin_;
};

// --- the object ------------------------------------------------------------------------------

TEST(RecorderMultiSourcePluginTest, FreshPluginThenPreparedWithSevenServices) {
    // The unprepared rig shows what exists before Prepare: defaults such as tempo and next id are
    // already set, while the services and the layouts are still null.
    Rig rig(false);
    Plugin& plugin = rig.plugin();
    EXPECT_EQ(plugin.GetState(), uint32_t(Plugin::kCreated));
    EXPECT_FLOAT_EQ(plugin.GetTempo(), 1.0f);
    EXPECT_EQ(plugin.GetMaxDuration(), 15000000);
    EXPECT_EQ(plugin.GetNextSourceId(), 1u);
    EXPECT_EQ(plugin.GetServices().timeline, nullptr);
    EXPECT_EQ(plugin.GetAudioLayout(), nullptr);

    ASSERT_EQ(PluginHelper::Prepare(rig.shared(), true), 0);
    EXPECT_EQ(plugin.GetState(), uint32_t(Plugin::kPrepared));
    // A copy of the struct of shared pointers, so the loop below checks one fixed set of services.
    const Plugin::Services services = plugin.GetServices();
    const std::shared_ptr<TesqoPlugin> all[] = {
        services.timeline,     services.mediaSource,  services.render, services.audioEngine,
        services.videoEncoder, services.audioEncoder, services.muxer};
    for (const auto& service : all) {
        ASSERT_NE(service, nullptr);
        // Prepared, not playing: parts play them.
        EXPECT_EQ(service->state(), uint32_t(TesqoPlugin::kStatePrepared))
            << PluginHelper::Info(service.get());
        // Each service addresses its events to the recorder plugin's id; this is how their
        // progress and answers find their way back to it.
        EXPECT_EQ(service->event_addr(), plugin.id());
    }
    EXPECT_EQ(services.videoEncoder->id(), 3);
    EXPECT_NE(plugin.GetAudioLayout(), nullptr);
    EXPECT_NE(plugin.GetVideoLayout(), nullptr);
    EXPECT_EQ(plugin.GetEncodeParams().gop, 250u);
}

// The Rig is rebuilt in each round, since a released plugin cannot be used for the second case.
// Together with the destructor each plugin here is released three times.
TEST(RecorderMultiSourcePluginTest, ReleaseTwiceLeavesStateOneAndRefusesWork) {
    testkit::TempDir dir;
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "released while recording" : "released in preview");
        Rig rig;
        rig.Preview();
        auto model = CameraModel();
        ASSERT_EQ(rig.plugin().AddSource(model.get()), 0);
        if (recording) ASSERT_EQ(rig.Record(dir), 0);
        // Has to be read before the release, because afterwards GetServices returns null pointers.
        // The copies also keep the services alive so that their final states can still be
        // examined.
        const Plugin::Services services = rig.plugin().GetServices();
        rig.Release();
        rig.Release();
        EXPECT_EQ(rig.plugin().GetState(), uint32_t(Plugin::kCreated));
        // Every service went through its unprepare before it was uninitialised.
        const std::shared_ptr<TesqoPlugin> all[] = {
            services.timeline,     services.mediaSource,  services.render, services.audioEngine,
            services.videoEncoder, services.audioEncoder, services.muxer};
        for (const auto& service : all) {
            EXPECT_EQ(service->state(), uint32_t(TesqoPlugin::kStateInitialised))
                << PluginHelper::Info(service.get());
        }
        EXPECT_EQ(rig.plugin().GetServices().render, nullptr);
        // The temporary model lives until the end of the whole expression, which is long enough
        // here because the call is refused on the state alone.
        EXPECT_EQ(rig.plugin().AddSource(CameraModel().get()), kWrongState);
        EXPECT_EQ(rig.plugin().StartPreview(), kWrongState);
        // Without a render plugin there is nothing to destroy.
        EXPECT_EQ(rig.plugin().ForceRenderDestroyCallback(), Plugin::kErrNoObject);
        // False means that no layout change is left waiting, and it is also the answer when the
        // layouts have nothing to work with after the release.
        EXPECT_FALSE(rig.plugin().SyncLayouts());
    }
}

// --- states ----------------------------------------------------------------------------------

struct StateCase {
    const char* name;
    // States are single bits, so a set of states is an OR of them. AddSource has 2 | 4 = 6: in
    // state 4 the result 6 & 4 is nonzero and the body must run, in state 8 it is zero and the
    // call must answer kWrongState.
    uint32_t states;  // bits in which the body runs
    std::function<int32_t(Plugin&)> call;
};

// Builds the table anew on each call, while the sample and the list of models are static and
// shared by all calls.
std::vector<StateCase> StateCases() {
    static auto sample = CameraSample();
    // Keeps each model made by the table alive until the program ends, because the plugin was
    // given only raw pointers and the rigs outlive the single call. The list grows with every run
    // of ExpectStates.
    static std::vector<std::shared_ptr<ms::SourceModelBase>> keep;
    auto added = [](uint64_t id) {
        auto model = CameraModel();
        // Gives the model an id without adding it to the plugin. UpdateSource then gets past the
        // state check and answers for the source, which is enough to tell that its body ran.
        model->setSourceId(id);
        keep.push_back(model);
        return model.get();
    };
    // The ids from 4000 upwards are not added by any test, so these calls cannot disturb real
    // sources. The cast to void* picks the sample overload of AddVideoBuffer over the one that
    // takes a texture id.
    return {
        {"AddSource", 2 | 4,
         [](Plugin& p) {
             auto model = CameraModel();
             keep.push_back(model);
             return p.AddSource(model.get());
         }},
        {"UpdateSource", 2 | 4 | 8, [added](Plugin& p) { return p.UpdateSource(added(4000)); }},
        {"RemoveSource", 2 | 4, [](Plugin& p) { return p.RemoveSource(4001); }},
        {"AddVideoBuffer(texture)", 4 | 8 | 16, [](Plugin& p) { return p.AddVideoBuffer(1, 5); }},
        {"AddVideoBuffer(sample)", 4 | 8 | 16,
         [](Plugin& p) { return p.AddVideoBuffer(uint64_t{1}, static_cast<void*>(sample.get())); }},
        {"AddAudioBuffer", 8 | 16,
         [](Plugin& p) { return p.AddAudioBuffer(4002, MallocPcm(64), 64); }},
        {"ResizeOutput", 2 | 4, [](Plugin& p) { return p.ResizeOutput(64, 96); }},
        {"SetTempo", 2 | 4, [](Plugin& p) { return p.SetTempo(1.0f); }},
        {"SetBackgroundInfo", 2 | 4,
         [](Plugin& p) {
             return p.SetBackgroundInfo(zerivo::nerbo::Optional<ms::BackgroundInfo>());
         }},
        {"UpdateGlobalStickers", 2 | 4, [](Plugin& p) { return p.UpdateGlobalStickers(nullptr); }},
        {"TakePhoto", 4, [](Plugin& p) { return p.TakePhoto(4003); }},
        {"CreateOESTexture", 2, [](Plugin& p) { return p.CreateOESTexture(); }},
    };
}

// Only kWrongState is compared, so a body that runs and fails for another reason still counts as
// run: UpdateGlobalStickers with null answers -2 in an allowed state.
void ExpectStates(Plugin& plugin, uint32_t state) {
    ASSERT_EQ(plugin.GetState(), state);
    for (const StateCase& c : StateCases()) {
        const int32_t ret = c.call(plugin);
        if (c.states & state) {
            EXPECT_NE(ret, kWrongState) << c.name << " in state " << state;
        } else {
            EXPECT_EQ(ret, kWrongState) << c.name << " in state " << state;
        }
        // No operation of the table may move the state, otherwise the entries after it would be
        // judged against a state the plugin has left.
        EXPECT_EQ(plugin.GetState(), state) << c.name;
    }
}

// One rig climbs through the states in the order the plugin allows, and the table is run at each
// stop. The created state has a rig in a block of its own, which is gone before the second one
// starts.
TEST(RecorderMultiSourcePluginTest, EachOperationRunsOnlyInItsStates) {
    testkit::TempDir dir;
    {
        Rig fresh(false);
        ExpectStates(fresh.plugin(), Plugin::kCreated);
    }
    Rig rig;
    ExpectStates(rig.plugin(), Plugin::kPrepared);
    rig.Preview();
    ExpectStates(rig.plugin(), Plugin::kPreviewing);
    ASSERT_EQ(rig.Record(dir), 0);
    ExpectStates(rig.plugin(), Plugin::kRecording);
    // Stopping a recording falls back to the preview and not to the prepared state, so a next part
    // can start without another StartPreview.
    EXPECT_EQ(rig.plugin().StopRecord(true), 0);
    EXPECT_EQ(rig.plugin().GetState(), uint32_t(Plugin::kPreviewing));
}

// --- sources ---------------------------------------------------------------------------------

TEST(RecorderMultiSourcePluginTest, SourceIdsAreHandedOutAndBoundedTo31Bits) {
    Rig rig;
    Plugin& plugin = rig.plugin();
    auto first = CameraModel();
    auto second = VoiceModel();
    auto own = CameraModel();
    own->setSourceId(7);
    ASSERT_EQ(plugin.AddSource(first.get()), 0);
    ASSERT_EQ(plugin.AddSource(second.get()), 0);
    ASSERT_EQ(plugin.AddSource(own.get()), 0);
    EXPECT_EQ(first->getSourceId(), 1u);
    EXPECT_EQ(second->getSourceId(), 2u);
    EXPECT_EQ(own->getSourceId(), 7u);
    // The counter moved for the two models without an id, 1 and 2, and not for the one that
    // brought its own 7, so the next free id is 3.
    EXPECT_EQ(plugin.GetNextSourceId(), 3u);
    // The service's records follow the models' states from the start (a model starts running).
    auto paused = VoiceModel();
    // The state is set before the model is added, so the record has to take it over at creation
    // and not through a later update. This model then receives id 3.
    paused->setState(ms::kSourceStateNotRunning);
    ASSERT_EQ(plugin.AddSource(paused.get()), 0);
    const auto media = plugin.GetServices().mediaSource;
    for (const auto& model :
         std::vector<std::shared_ptr<ms::SourceModelBase>>{first, own, paused}) {
        auto record = media->FindSource(model->getSourceId());
        ASSERT_NE(record, nullptr) << model->getSourceId();
        EXPECT_EQ(record->getState(), int32_t(model->getState())) << model->getSourceId();
    }
    ASSERT_EQ(plugin.RemoveSource(paused->getSourceId()), 0);
    // A source has a node only in the layouts that concern it: voice 2 is in the audio layout,
    // camera 1 is not.
    EXPECT_NE(plugin.GetAudioLayout()->GetSourceNode(2), nullptr);
    EXPECT_EQ(plugin.GetAudioLayout()->GetSourceNode(1), nullptr);

    // 2^31 is 2,147,483,648, one more than a signed 32-bit integer can hold, so 2,147,483,647 is
    // the largest id that fits the bound.
    const uint64_t tooLarge = uint64_t{1} << 31;
    auto large = CameraModel();
    large->setSourceId(tooLarge);
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"AddSource", [&] { return plugin.AddSource(large.get()); }},
        {"UpdateSource", [&] { return plugin.UpdateSource(large.get()); }},
        {"RemoveSource", [&] { return plugin.RemoveSource(tooLarge); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), Plugin::kErrBadArgument) << c.name;
    // AddVideoBuffer is refused with kWrongState in the prepared state, so the preview must run
    // before the id check can be seen.
    rig.Preview();
    EXPECT_EQ(plugin.AddVideoBuffer(tooLarge, 5), Plugin::kErrBadArgument);
    // The lower 32 bits of 2^40 are all zero, so this id is caught only if the check looks at the
    // full 64-bit value before any narrowing.
    EXPECT_EQ(plugin.AddVideoBuffer(uint64_t{1} << 40, static_cast<void*>(CameraSample().get())),
              Plugin::kErrBadArgument);

    // Removing takes the source out of both layouts.
    ASSERT_EQ(plugin.RemoveSource(2), 0);
    EXPECT_EQ(plugin.GetAudioLayout()->GetSourceNode(2), nullptr);
    // Ids 1 to 3 were handed out and 2 and 3 have been removed, yet the counter stays at 4. A late
    // buffer for a removed source therefore cannot land on a newer one.
    EXPECT_EQ(plugin.GetNextSourceId(), 4u) << "ids are never reused";
}

TEST(RecorderMultiSourcePluginTest, BadInputAnswersCodesAndLogs) {
    testkit::UmbLogCapture log;
    Rig rig;
    Plugin& plugin = rig.plugin();
    auto unknown = CameraModel();  // never added: no id
    auto noFile = std::make_shared<ms::VideoSourceModel>(
        ms::VideoSource::CreateWithFile("/nonexistent/clip.mp4"), false);
    auto noFileAv = std::make_shared<ms::AVSourceModel>(
        ms::AVSource::CreateWithFile("/nonexistent/clip.mp4"), false);
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
        const char* logText;  // empty: not checked
    };
    // The rig is only prepared, where AddVideoBuffer with a real sample answers kWrongState. The
    // -2 for a null sample thus shows that this argument is checked before the state.
    // UpdateGlobalStickers does it the other way round: in the created state null still answers
    // kWrongState.
    const Case cases[] = {
        {"null model added", [&] { return plugin.AddSource(nullptr); }, -2, "AddSource error"},
        {"null model updated", [&] { return plugin.UpdateSource(nullptr); }, -2,
         "want UpdateSource but source not add before"},
        {"model never added", [&] { return plugin.UpdateSource(unknown.get()); }, -2,
         "want UpdateSource but source not add before"},
        {"video source without file", [&] { return plugin.AddSource(noFile.get()); }, -2, ""},
        {"av source without file", [&] { return plugin.AddSource(noFileAv.get()); }, -2, ""},
        {"null sticker manager", [&] { return plugin.UpdateGlobalStickers(nullptr); }, -2,
         "UpdateGlobalStickers without manager"},
        {"null sample buffer", [&] { return plugin.AddVideoBuffer(uint64_t{1}, nullptr); }, -2,
         "AddVideoBuffer with null buffer"},
        {"negative tempo", [&] { return plugin.SetTempo(-1.0f); }, -2, "SetTempo refused"},
        {"NaN tempo", [&] { return plugin.SetTempo(std::nanf("")); }, -2, "SetTempo refused"},
        {"infinite tempo", [&] { return plugin.SetTempo(std::numeric_limits<float>::infinity()); },
         -2, "SetTempo refused"},
    };
    for (const Case& c : cases) {
        // Several cases expect the same text, so the log is emptied before each call; otherwise a
        // line of an earlier case would satisfy a later one.
        log.Clear();
        EXPECT_EQ(c.call(), c.code) << c.name;
        if (*c.logText) EXPECT_TRUE(log.Contains(c.logText)) << c.name << "\n" << log.Tail(5);
    }
    // Refused tempos leave the old value in place. NaN needs attention in such a check because
    // each ordered comparison with it is false, so a test for negative values alone lets it
    // through.
    EXPECT_FLOAT_EQ(plugin.GetTempo(), 1.0f);
    // The two models whose file does not exist are refused before the counter moves; the first
    // valid source would still get id 1.
    EXPECT_EQ(plugin.GetNextSourceId(), 1u) << "refused models take no id";
}

// Follows pushed bytes through the refusals in turn: the state first, then the source id and the
// length, and last one buffer that fits.
TEST(RecorderMultiSourcePluginTest, PushedAudioNeedsAKnownSourceAndWholeFrames) {
    testkit::TempDir dir;
    testkit::UmbLogCapture log;
    Rig rig;
    Plugin& plugin = rig.plugin();
    auto voice = VoiceModel();
    ASSERT_EQ(plugin.AddSource(voice.get()), 0);
    rig.Preview();
    // Before recording the bytes are refused and released (the sanitizer sees any leak).
    EXPECT_EQ(plugin.AddAudioBuffer(voice->getSourceId(), MallocPcm(882), 882), kWrongState);
    ASSERT_EQ(rig.Record(dir), 0);
    struct Case {
        const char* name;
        uint64_t id;
        int32_t length;
        bool accepted;
    };
    // With 2 bytes per frame 881 bytes are 440 frames and one stray byte, which is refused as a
    // whole and not cut down to 880. The accepted 882 bytes are exactly 441 frames.
    const Case cases[] = {
        {"unknown id", 99, 882, false},
        {"partial sample frame", voice->getSourceId(), 881, false},
        {"empty", voice->getSourceId(), 0, false},
        {"10 ms of mono s16", voice->getSourceId(), 882, true},
    };
    for (const Case& c : cases) {
        // An empty push has no bytes to hand over, so it gets a null pointer. In the other cases
        // nothing is freed here, whatever the answer is, because the plugin owns the block after
        // the call.
        uint8_t* bytes = c.length > 0 ? MallocPcm(size_t(c.length)) : nullptr;
        const int32_t ret = plugin.AddAudioBuffer(c.id, bytes, c.length);
        if (c.accepted) {
            EXPECT_EQ(ret, 0) << c.name;
        } else {
            EXPECT_EQ(ret, Plugin::kErrBadArgument) << c.name;
        }
    }
    EXPECT_TRUE(log.Contains("AddAudioBufer but not found source sourceId:99 bufLenth:882"));
    EXPECT_EQ(plugin.StopRecord(true), 0);
}

// Recording without a recorded audio source makes the plugin add a virtual one, so that the part
// still has audio. Being heard does not count; only the output flag of a source does.
TEST(RecorderMultiSourcePluginTest, SilentSourceOnlyWithoutARecordedAudioSource) {
    testkit::TempDir dir;
    struct Case {
        const char* name;
        // A factory and not a model, so that each case gets a fresh object for its own rig.
        std::function<std::shared_ptr<ms::SourceModelBase>()> model;
        bool silent;
    };
    const Case cases[] = {
        {"video only", [] { return CameraModel(); }, true},
        {"heard, not recorded", [] { return VoiceModel(false); }, true},
        {"recorded voice", [] { return VoiceModel(true); }, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto model = c.model();
        ASSERT_EQ(rig.plugin().AddSource(model.get()), 0) << c.name;
        rig.Preview();
        ASSERT_EQ(rig.Record(dir), 0) << c.name;
        auto silent = rig.plugin().GetVirtualAudioSource();
        EXPECT_EQ(silent != nullptr, c.silent) << c.name;
        if (silent) {
            // The silent source draws its id from the same counter as the others: the one added
            // model took 1 in this new rig, so 2 follows.
            EXPECT_EQ(silent->getSourceId(), 2u) << c.name;
            // Never fed: the service keeps it stopped and fills silence.
            auto record = rig.plugin().GetServices().mediaSource->FindSource(2);
            ASSERT_NE(record, nullptr) << c.name;
            EXPECT_EQ(record->getState(), int32_t(ms::kSourceStateNotRunning)) << c.name;
        }
        EXPECT_EQ(rig.plugin().StopRecord(true), 0) << c.name;
    }
}

// --- layouts ---------------------------------------------------------------------------------

TEST(RecorderMultiSourcePluginTest, IdleSyncSendsSceneAndKeepsFailedOptionsPending) {
    Rig rig;
    Plugin& plugin = rig.plugin();
    auto camera = CameraModel();
    camera->getVideoController()->setNeedRender(true);
    ASSERT_EQ(plugin.AddSource(camera.get()), 0);
    // SyncLayouts returns true as long as some change could not be delivered and stays pending,
    // and false once nothing is left to send.
    EXPECT_FALSE(plugin.SyncLayouts()) << "a scene for the new source was sent";

    // The same size changes nothing; another asks for a new scene.
    ASSERT_EQ(plugin.ResizeOutput(64, 96), 0);
    EXPECT_FALSE(plugin.SyncLayouts());
    ASSERT_EQ(plugin.ResizeOutput(64, 96), 0);
    // Starts at true so that a task that never ran fails the check below. The lambda writes to a
    // local variable that is read right after, so the task must have finished when ReceiveSyncTask
    // returns.
    bool pending = true;
    plugin.ReceiveSyncTask([&] {
        pending = plugin.GetVideoLayout()->pendingResult()->isChanged();
        return 0;
    });
    EXPECT_FALSE(pending) << "resizing to the current size touched the layout";
    ASSERT_EQ(plugin.ResizeOutput(128, 96), 0);
    // The new size reaches the encode parameters as soon as ResizeOutput returns, before the scene
    // for it is sent by the next SyncLayouts.
    EXPECT_EQ(plugin.GetEncodeParams().width, 128u);
    EXPECT_FALSE(plugin.SyncLayouts());

    // Two option updates that the render plugin cannot take: the second is still tried after the
    // first failed, and both stay pending for the next idle time.
    testkit::UmbLogCapture log;
    // Taking the render plugin down makes it refuse requests while the recorder still holds it,
    // which is the situation where an update fails but must not be lost.
    plugin.GetServices().render->CommonUninit();
    plugin.ReceiveSyncTask([&] {
        auto result = plugin.GetVideoLayout()->pendingResult();
        // The second argument is the request id that the failure log names, so 11 and 12 tell the
        // two attempts apart.
        result->addOption(std::make_shared<zerivo::nerbo::BeautyOption>(), 11);
        result->addOption(std::make_shared<zerivo::nerbo::BeautyOption>(), 12);
        return 0;
    });
    EXPECT_TRUE(plugin.SyncLayouts());
    size_t options = 0;
    plugin.ReceiveSyncTask([&] {
        options = plugin.GetVideoLayout()->pendingResult()->getOptions().size();
        return 0;
    });
    // Both options are still in the pending result, neither dropped on failure nor added twice.
    // One log line for each id proves that the loop did not stop at the first failure.
    EXPECT_EQ(options, 2u);
    EXPECT_TRUE(log.Contains("update layout option fail req.id:11"));
    EXPECT_TRUE(log.Contains("update layout option fail req.id:12"));
}

// Two kinds of change meet a running audio graph: settings of nodes that exist are applied during
// the part, while a change of the graph's shape is held back until the part has ended.
TEST(RecorderMultiSourcePluginTest, AudioChangesWhileRecordingUpdateTheEngineOrWaitForRebuild) {
    testkit::TempDir dir;
    testkit::UmbLogCapture log;
    Rig rig;
    Plugin& plugin = rig.plugin();
    auto voice = VoiceModel();
    ASSERT_EQ(plugin.AddSource(voice.get()), 0);
    rig.Preview();
    ASSERT_EQ(rig.Record(dir), 0);
    EXPECT_FALSE(plugin.SyncLayouts());

    // Fades are settings of an existing processor: the engine takes them at once, as options of
    // types 22 and 23, and drops an option whose fade is cleared.
    using Fade = zerivo::nerbo::Optional<zerivo::nerbo::AudioFade>;
    auto controller = voice->getAudioController();
    // Reads the fades from the engine's own nodes, not from the layout, so a match means the
    // change has arrived. Nodes of other kinds give null in the cast and are skipped.
    auto fadeTypes = [&] {
        std::vector<uint32_t> types;
        for (const auto& [id, node] : plugin.GetServices().audioEngine->Nodes()) {
            auto* processor = static_cast<zerivo::nerbo::AudioServiceProcessorNode*>(
                node->RTTI_DynamicCast(zerivo::nerbo::AudioServiceProcessorNode::RTTI_GetClsId()));
            if (!processor) continue;
            for (const auto& option : processor->options()) {
                if (option.mType == 22 || option.mType == 23) types.push_back(option.mType);
            }
        }
        return types;
    };
    struct Case {
        const char* name;
        Fade in, out;
        std::vector<uint32_t> types;
    };
    // The cases build on each other, as they use one source in one recording. Going from both
    // fades to fade out only must remove type 22 and keep 23, and the last case must remove that
    // one too.
    const Case cases[] = {
        {"fade in", Fade(zerivo::nerbo::AudioFade{1, 500000}), Fade(), {22}},
        {"both",
         Fade(zerivo::nerbo::AudioFade{1, 500000}),
         Fade(zerivo::nerbo::AudioFade{2, 300000}),
         {22, 23}},
        {"fade out only", Fade(), Fade(zerivo::nerbo::AudioFade{2, 300000}), {23}},
        {"cleared", Fade(), Fade(), {}},
    };
    for (const Case& c : cases) {
        log.Clear();
        controller->setFadeIn(c.in);
        controller->setFadeOut(c.out);
        ASSERT_EQ(plugin.UpdateSource(voice.get()), 0) << c.name;
        // False while still recording means the fade was delivered to the running graph and no
        // rebuild was asked for.
        EXPECT_FALSE(plugin.SyncLayouts()) << c.name;
        EXPECT_TRUE(log.Contains("markSynchronous Audio layout")) << c.name;
        EXPECT_EQ(fadeTypes(), c.types) << c.name;
    }

    // Hearing the source adds nodes: the running graph cannot take that.
    controller->setNeedRender(true);
    ASSERT_EQ(plugin.UpdateSource(voice.get()), 0);
    EXPECT_TRUE(log.Contains("needRebuildAudio:1"));
    // The audio layout stays pending here because the graph can only be rebuilt with a new part. A
    // caller that repeated the call until it returned false would not finish while the recording
    // lasts.
    EXPECT_TRUE(plugin.SyncLayouts());
    EXPECT_TRUE(log.Contains("rebuild need restart record"));
    EXPECT_EQ(plugin.StopRecord(true), 0);
    EXPECT_FALSE(plugin.SyncLayouts()) << "outside a part the audio layout waits for the next";
}

// --- tempo -----------------------------------------------------------------------------------

TEST(RecorderMultiSourcePluginTest, TempoReachesServicesLayoutAndClock) {
    single_recorder_rig::EventSink events;
    Rig rig(true, events.reportId());
    Plugin& plugin = rig.plugin();
    struct Case {
        float tempo;
        float expected;
    };
    // Zero stands for normal speed and gives 1.0, and 1.0000005 is close enough to count as no
    // change. Starting from 1.0, only the step to 2.0 and the step back to 1.0 change anything.
    const Case cases[] = {{0.0f, 1.0f}, {1.0000005f, 1.0f}, {2.0f, 2.0f}, {0.0f, 1.0f}};
    for (const Case& c : cases) {
        ASSERT_EQ(plugin.SetTempo(c.tempo), 0) << c.tempo;
        EXPECT_FLOAT_EQ(plugin.GetTempo(), c.expected) << c.tempo;
        const auto services = plugin.GetServices();
        EXPECT_FLOAT_EQ(services.timeline->GetElapsedClock()->speed(), c.expected);
        EXPECT_FLOAT_EQ(services.mediaSource->GetStats().tempo, c.expected);
        EXPECT_FLOAT_EQ(plugin.GetAudioLayout()->GetTempo(), c.expected);
    }
    // Four calls leave two reports, since a tempo equal to the current one is not reported again.
    const std::vector<std::string> reported = events.TextsOf(2010);
    EXPECT_EQ(reported, (std::vector<std::string>{"rate=2.000000", "rate=1.000000"}));
}

// --- events and messages ---------------------------------------------------------------------

TEST(RecorderMultiSourcePluginTest, SourceProgressChangesNothing) {
    // The progress of a source is not the progress of the recording: the value 500000 must not
    // show up in the total duration, and no callback may follow from it.
    Rig rig;
    Plugin& plugin = rig.plugin();
    const uint32_t state = plugin.GetState();
    EXPECT_EQ(
        PluginHelper::SendMsg(
            rig.shared(), std::make_shared<zerivo::nerbo::SourceProgressReq>(1, 1, 500000), true),
        0);
    EXPECT_EQ(plugin.GetState(), state);
    EXPECT_EQ(plugin.GetTotalDuration(), 0);
    EXPECT_TRUE(rig.callbacks().Calls().empty());
}

// Uses encode progress, sent straight to the plugin, as the event source, so the callback can be
// taken away between two events at a known point.
TEST(RecorderMultiSourcePluginTest, EventsReachOnlyALiveCallback) {
    testkit::TempDir dir;
    testkit::UmbLogCapture log;
    Rig rig;
    Plugin& plugin = rig.plugin();
    rig.Preview();
    ASSERT_EQ(rig.Record(dir), 0);
    auto progress = [&](int64_t us) {
        PluginHelper::SendMsg(
            rig.shared(), std::make_shared<zerivo::nerbo::VideoEncodeProgressMsg>(true, us), true);
    };
    progress(40000);
    EXPECT_EQ(rig.callbacks().Durations(), (std::vector<int64_t>{40000}));

    // The plugin holds the callback weakly: once the application drops it, events are dropped.
    auto weak = std::weak_ptr<single_recorder_rig::CallbackLog>(rig.callbackPtr());
    // Drops the last strong reference, the one in the Rig. The weak pointer made just before
    // proves it: if the plugin or one of its services held another, it would not have expired.
    rig.callbackPtr().reset();
    EXPECT_TRUE(weak.expired());
    progress(80000);
    EXPECT_TRUE(log.Contains("want sendEvent, but callback is nullptr type:20008005 p1:80000"));

    // Clearing the callback explicitly must behave like losing it: the event is dropped, and the
    // recording can still be stopped normally.
    plugin.SetCallback(nullptr);
    progress(120000);
    EXPECT_EQ(plugin.StopRecord(true), 0);
    EXPECT_EQ(plugin.GetState(), uint32_t(Plugin::kPreviewing));
}

// Notes the first byte of the picture and not the pixels, so nothing depends on the buffer after
// the call. A null picture gives -1, which no byte value can equal.
class PictureLog : public NativeScreenshotCallback {
  public:
    void OnPictureBack(int32_t width, int32_t height, const uint8_t* rgba, int32_t size) override {
        calls.push_back({width, height, size, rgba ? rgba[0] : -1});
    }
    struct Call {
        int32_t width, height, size, first;
    };
    std::vector<Call> calls;
};

TEST(RecorderMultiSourcePluginTest, ScreenCaptureAnswerReachesTheScreenshotCallback) {
    Rig rig;
    rig.Preview();
    auto answer = std::make_shared<zerivo::nerbo::RenderScreenCaptureRsp>();
    answer->bufferWidth = 4;
    answer->bufferHeight = 2;
    // 4 by 2 pixels of 4 bytes each are 32 bytes. The parentheses set them to zero, and the array
    // form of shared_ptr releases them with delete[].
    answer->pixels = std::shared_ptr<uint8_t[]>(new uint8_t[32]());
    answer->pixels[0] = 77;
    auto send = [&] { return PluginHelper::SendMsg(rig.shared(), answer, true); };

    // Without a screenshot callback the answer is dropped.
    auto pictures = std::make_shared<PictureLog>();
    // An answer without a listener is still handled with 0 and is not kept: after the callback is
    // set and the answer sent again, exactly one picture has arrived.
    EXPECT_EQ(send(), 0);
    rig.plugin().SetScreenshotCallback(pictures);
    EXPECT_EQ(send(), 0);
    ASSERT_EQ(pictures->calls.size(), 1u);
    EXPECT_EQ(pictures->calls[0].width, 4);
    EXPECT_EQ(pictures->calls[0].height, 2);
    EXPECT_EQ(pictures->calls[0].size, 32);
    EXPECT_EQ(pictures->calls[0].first, 77);
    // A photo of a source without preview asks for action 0; the request is posted.
    EXPECT_EQ(rig.plugin().TakePhoto(123), 0);
}

// --- texture callback ------------------------------------------------------------------------

class TextureLog : public NativeRecTextureCallback {
  public:
    // Each hook answers with a value that cannot be mistaken for its input: texture 5 becomes
    // 1005, a buffer becomes the replacement image and a buffer texture becomes 55. A caller can
    // thus tell whether the callback ran or the input was passed through.
    void OnCustomRender(int32_t, int32_t, int32_t) override {}
    int32_t OnTextureRender(int32_t textureId, int32_t, int32_t) override {
        ++textureCalls;
        return textureId + 1000;
    }
    std::shared_ptr<platform::PixelBuffer> OnBufferRender(
        const std::shared_ptr<platform::PixelBuffer>&) override {
        ++bufferCalls;
        return replacement;
    }
    int32_t OnBufferTextureRender(const std::shared_ptr<platform::PixelBuffer>&) override {
        ++bufferTextureCalls;
        return 55;
    }
    void OnDestroyRender() override { ++destroyCalls; }

    // The counters are atomic because the hooks may run on a render thread while the test thread
    // reads them.
    std::atomic<int> textureCalls{0}, bufferCalls{0}, bufferTextureCalls{0}, destroyCalls{0};
    std::shared_ptr<platform::PixelBuffer> replacement =
        platform::PixelBuffer::Create(8, 8, platform::PixelFormat::kBGRA32);
};

// The holder reads the flags of the callback when it builds the hooks, and leaves out a hook that
// is not asked for. The destroy hook needs no flag and is there for any held callback.
TEST(TextureCallbackHolderTest, FlagsChooseTheHooks) {
    struct Case {
        uint32_t flags;
        bool texture, bufferTexture, buffer;
    };
    const Case cases[] = {
        {0, false, false, false},
        {NativeRecTextureCallback::kTextureRender, true, false, false},
        {NativeRecTextureCallback::kBufferRender, false, false, true},
        {NativeRecTextureCallback::kBufferTextureRender, false, true, false},
        {2 | 4 | 8, true, true, true},
    };
    for (const Case& c : cases) {
        TextureCallbackHolder holder;
        auto callback = std::make_shared<TextureLog>();
        callback->flags = c.flags;
        ASSERT_TRUE(holder.update(callback, 9)) << c.flags;
        // The holder writes the source id into the callback itself, so the callback can tell which
        // source it serves.
        EXPECT_EQ(callback->sourceId, 9);
        const auto hooks = holder.hooks();
        EXPECT_EQ(bool(hooks.textureRenderHook), c.texture) << c.flags;
        EXPECT_EQ(bool(hooks.bufferTextureRenderHook), c.bufferTexture) << c.flags;
        EXPECT_EQ(bool(hooks.bufferRenderHook), c.buffer) << c.flags;
        EXPECT_TRUE(bool(hooks.destroyRenderHook));
        EXPECT_FALSE(bool(hooks.customRenderHook));
    }
    TextureCallbackHolder holder;
    // The first update of a new holder counts as a change even with no callback; repeating it does
    // not.
    ASSERT_TRUE(holder.update(nullptr, 3));
    EXPECT_FALSE(bool(holder.hooks().destroyRenderHook));
    EXPECT_FALSE(holder.update(nullptr, 3)) << "no callback held and none given: unchanged";
}

// A hook set is bound to the source it was fetched for and does not keep the callback alive. Each
// call checks both again, so hooks still held by a renderer become harmless pass-throughs after a
// move or a drop.
TEST(TextureCallbackHolderTest, HooksCallOnlyALiveCallbackServingTheirSource) {
    TextureCallbackHolder holder;
    auto callback = std::make_shared<TextureLog>();
    callback->flags = 2 | 4 | 8;
    ASSERT_TRUE(holder.update(callback, 1));
    EXPECT_FALSE(holder.update(callback, 1)) << "same callback and source: unchanged";
    const auto first = holder.hooks();
    auto sample = CameraSample();
    EXPECT_EQ(first.textureRenderHook(5, 64, 64), 1005u);
    EXPECT_EQ(first.bufferTextureRenderHook(sample), 55);
    EXPECT_EQ(first.bufferRenderHook(sample), callback->replacement);
    first.destroyRenderHook();
    EXPECT_EQ(callback->destroyCalls.load(), 1);

    // Moved to source 2: the hooks of source 1 give their input back.
    ASSERT_TRUE(holder.update(callback, 2));
    EXPECT_EQ(callback->sourceId, 2);
    // The hooks taken for source 1 now pass through: texture 5 stays 5 instead of 1005, the buffer
    // comes back as the sample's own image, and 0 says that no texture was made. The destroy count
    // stays at 1 as well.
    EXPECT_EQ(first.textureRenderHook(5, 64, 64), 5u);
    EXPECT_EQ(first.bufferTextureRenderHook(sample), 0);
    EXPECT_EQ(first.bufferRenderHook(sample), sample->ImageBuffer());
    first.destroyRenderHook();
    EXPECT_EQ(callback->destroyCalls.load(), 1);

    // A callback that is gone: every hook gives its input back.
    const auto second = holder.hooks();
    // This was the only strong reference, so the hooks fetched just before now find an expired
    // callback.
    callback.reset();
    EXPECT_EQ(second.textureRenderHook(6, 64, 64), 6u);
    EXPECT_EQ(second.bufferTextureRenderHook(sample), 0);
    EXPECT_EQ(second.bufferRenderHook(sample), sample->ImageBuffer());
    second.destroyRenderHook();
}

TEST(TextureCallbackHolderTest, UpdatesWhileTheRenderThreadRunsHooks) {
    TextureCallbackHolder holder;
    auto callback = std::make_shared<TextureLog>();
    callback->flags = NativeRecTextureCallback::kTextureRender;
    ASSERT_TRUE(holder.update(callback, 1));
    std::atomic<bool> stop{false};
    std::thread render([&] {
        while (!stop.load()) {
            // Hooks are fetched anew in each round, as a set kept from before would stop calling
            // the callback once the source id moves on.
            const auto hooks = holder.hooks();
            if (hooks.textureRenderHook) hooks.textureRenderHook(1, 2, 2);
        }
    });
    // The source id runs through 1, 2, 3 and back to 1, so almost every update is a real change
    // that races with the fetching and calling of hooks on the other thread.
    for (uint64_t i = 0; i < 2000; ++i) holder.update(callback, 1 + i % 3);
    stop = true;
    // The thread uses the holder and the flag by reference, so it must end before they are
    // destroyed; a std::thread destroyed without a join would also terminate the program.
    render.join();
    EXPECT_GT(callback->textureCalls.load(), 0);
}

// Follows one callback from installation over a repeated call to removal, reading the result from
// the custom render info on the source's controller.
TEST(RecorderMultiSourcePluginTest, TextureCallbackInstallsOnTheControllerOnce) {
    Rig rig;
    Plugin& plugin = rig.plugin();
    auto camera = CameraModel();
    ASSERT_EQ(plugin.AddSource(camera.get()), 0);
    auto controller = camera->getVideoController();
    auto callback = std::make_shared<TextureLog>();
    callback->flags = NativeRecTextureCallback::kTextureRender;

    plugin.SetTextureCallback(callback, controller.get());
    EXPECT_EQ(callback->sourceId, int32_t(camera->getSourceId()));
    auto info = controller->getCustomRenderInfo();
    ASSERT_TRUE(info.hasValue());
    ASSERT_TRUE(bool(info->textureCallback));
    // Calling the installed function gives 3 + 1000 = 1003, so the controller's hook really leads
    // to this callback.
    EXPECT_EQ(info->textureCallback(3, 64, 64), 1003u);
    EXPECT_FALSE(plugin.SyncLayouts());

    // The same callback and controller again: nothing is installed anew.
    controller->setCustomRenderInfo(zerivo::nerbo::Optional<zerivo::nerbo::CustomRenderInfo>());
    // The info was emptied just before, so it would be filled again if this call installed
    // anything. It stays empty because the callback and the source are the same as before.
    plugin.SetTextureCallback(callback, controller.get());
    EXPECT_FALSE(controller->getCustomRenderInfo().hasValue());

    // Removing the callback leaves an empty render info.
    plugin.SetTextureCallback(nullptr, controller.get());
    info = controller->getCustomRenderInfo();
    // The info itself is present but its function is empty. An absent info would mean that nothing
    // was set, while an empty one can carry the removal on to the renderer.
    ASSERT_TRUE(info.hasValue());
    EXPECT_FALSE(bool(info->textureCallback));
    plugin.SetTextureCallback(callback, nullptr);  // logged, nothing else
    // With a render service in place the request is accepted even though the callback has been
    // removed; after a release the same call answers kErrNoObject.
    EXPECT_EQ(plugin.ForceRenderDestroyCallback(), 0);
}

}  // namespace multi_source_plugin_test
}  // namespace
