// MultiRecorderService's object: the nine components Init makes (order, plugin types, links,
// event addresses, clocks following the timeline), the play and pause orders, UnInit in every
// state (finishing or dropping a part, releasing what a failed Init or part end left), the
// settings that survive UnInit, the refusal of each request outside its states with its log
// line, and Release of the facade while recording. The timeline runs on a stepped clock, so
// nothing here depends on the machine's speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioProcessPlugin.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/core/plugin/PluginLinkInfo.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/recorder/AudioAECConfig.h"
#include "engine/recorder/MultiAudioSourcePlugin.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/NativeRecorder.h"
#include "engine/recorder/RecorderAudioSourceModel.h"
#include "engine/recorder/RecorderMessages.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace multi_recorder_service_test {

using namespace zerivo::nerbo;
using single_recorder_rig::CallbackLog;
using single_recorder_rig::EventSink;

constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 320;
constexpr int32_t kAnyState = 0x11111;
// The timeline is linked to nothing: its name is not found through the links.
constexpr const char* kTimelineName = "timeline_plugin_7";

// A MultiRecorderService brought up as the facade does it (clock, common init, prepare, play,
// Init), its timeline reading a clock that only the test moves.
class Rig {
  public:
    explicit Rig(int64_t reportId = -1, bool init = true)
        : core_(std::make_shared<zerivo::MicroCoreHandler>()),
          callbacks_(std::make_shared<CallbackLog>()),
          clock_(std::make_shared<Clock>()) {
        service_ = std::make_shared<MultiRecorderService>(core_.get(), kRecorderServiceType,
                                                          [this] { return nowNs_.load(); });
        service_->SetClock(clock_);
        EXPECT_EQ(service_->CommonInit(), 0);
        EXPECT_EQ(PluginHelper::Prepare(service_, true), 0);
        EXPECT_EQ(PluginHelper::Play(service_, true), 0);
        EXPECT_EQ(service_->SetRecordCallback(callbacks_), 0);
        if (init) EXPECT_EQ(Init(reportId), 0);
    }
    ~Rig() { Release(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    int32_t Init(int64_t reportId = -1) {
        RecorderPrepareReq req;
        req.reportId = reportId;
        return service_->Init(req);
    }
    MultiRecorderService& service() { return *service_; }
    zerivo::MicroCoreHandler& core() { return *core_; }
    CallbackLog& callbacks() { return *callbacks_; }
    // The clock the service was given (it follows the timeline's played time).
    Clock& serviceClock() { return *clock_; }

    // Size, frame rate, one full-frame capture layer, preview: state 256.
    void Preview() {
        EXPECT_EQ(service_->SetVideoSize({kWidth, kHeight}), 0);
        EXPECT_EQ(service_->SetEncodeParam({8, 30}), 0);
        MsgCreateLayout full;
        full.x = 0.5f;
        full.y = 0.5f;
        full.width = 1.0f;
        full.height = 1.0f;
        full.flag = true;
        EXPECT_EQ(service_->AddCaptureLayout(full), 0);
        EXPECT_EQ(service_->StartPreview(), 0);
    }
    // Moves the timeline's clock on and waits until the components have taken the new time.
    void Advance(int64_t us) {
        nowNs_.fetch_add(us * 1000);
        service_->FlushMedia();
    }
    // The components in the micro core, by plugin id, as the links name them.
    std::map<int32_t, std::shared_ptr<TesqoPlugin>> LinkedComponents() {
        std::map<int32_t, std::shared_ptr<TesqoPlugin>> out;
        for (const auto& link : core_->GetLinks()) {
            for (const auto& end : {link->source(), link->destination()}) {
                if (auto plugin = std::dynamic_pointer_cast<TesqoPlugin>(end)) {
                    out[plugin->id()] = plugin;
                }
            }
        }
        return out;
    }
    // Takes the service down as the facade does (stop, unprepare, flush, UnInit, CommonUninit).
    void Release() {
        if (released_) return;
        released_ = true;
        PluginHelper::Stop(service_, true);
        PluginHelper::UnPrepare(service_, true);
        service_->GetTaskQueue()->Flush(true, true);
        service_->UnInit();
        service_->CommonUninit();
        core_->UnInit();
    }

  private:
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<MultiRecorderService> service_;
    std::shared_ptr<CallbackLog> callbacks_;
    std::shared_ptr<Clock> clock_;
    std::atomic<int64_t> nowNs_{1'000'000'000};
    bool released_ = false;
};

// What follows `prefix` in the service's messages that contain it, in order.
std::vector<std::string> NamesAfter(const testkit::UmbLogCapture& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : log.Lines()) {
        const size_t at = line.body.find(prefix);
        if (line.tag != "RecorderService" || at == std::string::npos) continue;
        std::string rest = line.body.substr(at + prefix.size());
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
        out.push_back(rest);
    }
    return out;
}

// --- components ------------------------------------------------------------------------------

TEST(MultiRecorderComponentsTest, InitMakesNineComponentsLinksSevenPairsAndTakesState16) {
    testkit::UmbLogCapture log;
    Rig rig(-1, false);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStateCreated);
    EXPECT_EQ(rig.service().GetAudioProcessPlugin(), nullptr);
    log.Clear();
    ASSERT_EQ(rig.Init(), 0);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePrepared);
    EXPECT_TRUE(log.Contains("RecorderPrepareReq reportId -1", "RecorderService"));
    EXPECT_TRUE(log.Contains("build rec graph", "RecorderService"));

    auto components = rig.LinkedComponents();
    const std::shared_ptr<AudioProcessPlugin> process = rig.service().GetAudioProcessPlugin();
    ASSERT_NE(process, nullptr);
    const int32_t ap = process->id();
    // Plugin types of the linked components: multi audio source, audio process, frame cache,
    // audio encoder, video capture, video render, video encoder, muxer.
    std::vector<int32_t> ids;
    for (const auto& [id, plugin] : components) ids.push_back(id);
    std::vector<int32_t> expected = {8, ap, 9, 5, 16, 10, 3, 1};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    ASSERT_EQ(components.size(), 8u);
    EXPECT_EQ(components[8], rig.service().GetMultiAudioSourcePlugin());

    // Created and prepared in this order, the timeline (linked to nothing) first.
    const std::vector<std::string> prepared = NamesAfter(log, "send prepare msg to ");
    std::vector<std::string> names = {kTimelineName};
    for (int32_t id : {8, ap, 9, 5, 16, 10, 3, 1}) names.push_back(components[id]->name());
    EXPECT_EQ(prepared, names);

    // The seven links, in the order made.
    std::vector<std::pair<int32_t, int32_t>> links;
    for (const auto& link : rig.core().GetLinks()) {
        links.emplace_back(link->source()->id(), link->destination()->id());
    }
    const std::vector<std::pair<int32_t, int32_t>> expectedLinks = {
        {8, ap}, {ap, 9}, {9, 5}, {5, 1}, {16, 10}, {10, 3}, {3, 1}};
    EXPECT_EQ(links, expectedLinks);

    // Events of the frame cache, the capture and the render plugin reach the service; the two
    // encoders have no clock of their own.
    for (const auto& [id, plugin] : components) {
        SCOPED_TRACE(plugin->name());
        const bool events = id == 9 || id == 16 || id == 10;
        EXPECT_EQ(plugin->event_addr(), events ? rig.service().id() : 0);
        EXPECT_EQ(plugin->GetClock() == nullptr, id == 5 || id == 3);
    }
    // A second Init would make a second graph over the same ids: refused, the first one kept.
    EXPECT_EQ(rig.Init(), kRecorderErrWrongState);
    EXPECT_EQ(rig.service().GetAudioProcessPlugin(), process);
}

TEST(MultiRecorderComponentsTest, TimelinePlaysLastPausesFirstAndDrivesFourClocks) {
    testkit::TempDir dir;
    Rig rig;
    rig.Preview();
    auto components = rig.LinkedComponents();
    const int32_t ap = rig.service().GetAudioProcessPlugin()->id();
    auto nameOf = [&](std::initializer_list<int32_t> order, bool timelineFirst) {
        std::vector<std::string> out;
        if (timelineFirst) out.push_back(kTimelineName);
        for (int32_t id : order) out.push_back(components[id]->name());
        if (!timelineFirst) out.push_back(kTimelineName);
        return out;
    };

    testkit::UmbLogCapture log;
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, 10'000'000}), 0);
    EXPECT_EQ(NamesAfter(log, "send play msg to "), nameOf({8, ap, 9, 5, 16, 3, 10, 1}, false));

    // Recording time comes from the timeline alone: the multi audio source, the frame cache, the
    // audio process and the service follow it; capture, render and muxer keep their own time.
    const int64_t step = 432'109;
    rig.Advance(step);
    EXPECT_EQ(rig.serviceClock().GetReferencePlayedtime(), step);
    for (int32_t id : {8, 9, ap}) {
        SCOPED_TRACE(components[id]->name());
        EXPECT_EQ(components[id]->GetClock()->GetReferencePlayedtime(), step);
    }
    for (int32_t id : {16, 10, 1}) {
        SCOPED_TRACE(components[id]->name());
        EXPECT_NE(components[id]->GetClock()->GetReferencePlayedtime(), step);
    }

    // The video encoder is paused once, by the cycle, before the components; the timeline first.
    log.Clear();
    ASSERT_EQ(rig.service().Cancel(), 0);
    std::vector<std::string> paused = {components[3]->name()};
    for (const std::string& name : nameOf({8, ap, 9, 5, 16, 10, 1}, true)) paused.push_back(name);
    EXPECT_EQ(NamesAfter(log, "send pause msg to "), paused);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStatePreview);
}

// --- UnInit ----------------------------------------------------------------------------------

TEST(MultiRecorderUnInitTest, ReleasesInOrderKeepsSettingsAndMayBeRepeated) {
    testkit::UmbLogCapture log;
    Rig rig;
    auto components = rig.LinkedComponents();
    const int32_t ap = rig.service().GetAudioProcessPlugin()->id();
    for (const auto& [key, value] : std::vector<std::pair<int32_t, int32_t>>{
             {0, 1}, {1, 640}, {2, 480}, {5, 3}, {6, 60}, {7, 2000}, {8, 24}, {10, 90}, {11, 20}}) {
        ASSERT_EQ(rig.service().SetEncodeParam({key, value}), 0) << key;
    }
    log.Clear();
    ASSERT_EQ(rig.service().UnInit(), 0);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStateCreated);
    EXPECT_TRUE(log.Contains("RecorderReleaseReq", "RecorderService"));
    std::vector<std::string> order;
    for (int32_t id : {8, ap, 9, 5, 16, 10, 3, 1}) order.push_back(components[id]->name());
    order.push_back(kTimelineName);
    EXPECT_EQ(NamesAfter(log, "send unprepare msg to "), order);
    // Each component left the micro core, and with it every link.
    EXPECT_TRUE(rig.core().GetLinks().empty());
    EXPECT_EQ(rig.service().GetAudioProcessPlugin(), nullptr);
    EXPECT_EQ(rig.service().GetMultiAudioSourcePlugin(), nullptr);

    // Nothing is left to release: a second UnInit answers 0 and logs nothing.
    log.Clear();
    EXPECT_EQ(rig.service().UnInit(), 0);
    EXPECT_FALSE(log.Contains("RecorderReleaseReq"));

    // Bitrate and constant rate factor start again from 0; the other settings stay.
    ASSERT_EQ(rig.Init(), 0);
    const RecorderEncodeSettings s = rig.service().GetEncodeSettings();
    EXPECT_EQ(s.codecType, 3);
    EXPECT_EQ(s.videoWidth, 640);
    EXPECT_EQ(s.videoHeight, 480);
    EXPECT_EQ(s.quality, 3);
    EXPECT_EQ(s.gop, 60);
    EXPECT_EQ(s.fps, 24);
    EXPECT_EQ(s.rotation, 90);
    EXPECT_EQ(s.audioBitrate, 64);
    EXPECT_EQ(s.bitrate, 0);
    EXPECT_EQ(s.crf, 0);
    EXPECT_EQ(rig.LinkedComponents().size(), 8u);
}

TEST(MultiRecorderUnInitTest, WhileStoppingFinishesThePartFirst) {
    testkit::TempDir dir;
    EventSink events;
    Rig rig(events.reportId());
    rig.Preview();
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, 10'000'000}), 0);
    rig.Advance(200'000);
    // Stop and UnInit in one task of the service queue: the frame cache's report of the finished
    // part cannot come between them.
    int32_t unInit = -1;
    rig.service().ReceiveSyncTask([&] {
        EXPECT_EQ(rig.service().Stop(), 0);
        EXPECT_EQ(rig.service().GetState(), RecorderService::kStateStopping);
        unInit = rig.service().UnInit();
        return 0;
    });
    EXPECT_EQ(unInit, 0);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStateCreated);
    const std::vector<std::string> calls = rig.callbacks().Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].rfind("duration:", 0), 0u) << calls[calls.size() - 2];
    EXPECT_EQ(calls.back().rfind("exit:", 0), 0u) << calls.back();
    EXPECT_EQ(events.TextsOf(2005).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(part));
}

TEST(MultiRecorderUnInitTest, WhileRecordingDropsThePart) {
    testkit::TempDir dir;
    Rig rig;
    rig.Preview();
    const std::string part = dir.File("part.mp4");
    ASSERT_EQ(rig.service().Start({part, -1}), 0);
    rig.Advance(200'000);
    rig.callbacks().Clear();
    EXPECT_EQ(rig.service().UnInit(), 0);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStateCreated);
    EXPECT_EQ(rig.callbacks().Calls(), (std::vector<std::string>{"duration:0", "exit:0,0"}));
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_TRUE(rig.core().GetLinks().empty());
}

// A part whose end fails (the frame cache no longer answers) is still released: every component
// is taken down and the code is reported; a later UnInit finds nothing.
TEST(MultiRecorderUnInitTest, AFailedPartEndStillReleasesEverything) {
    testkit::TempDir dir;
    testkit::UmbLogCapture log;
    Rig rig;
    rig.Preview();
    auto components = rig.LinkedComponents();
    ASSERT_EQ(rig.service().Start({dir.File("part.mp4"), 10'000'000}), 0);
    rig.Advance(100'000);
    rig.service().ReceiveSyncTask([&] {
        EXPECT_EQ(rig.service().Stop(), 0);
        components[9]->GetTaskQueue()->Stop();
        return 0;
    });
    ASSERT_EQ(rig.service().GetState(), RecorderService::kStateStopping);
    log.Clear();
    const int32_t ret = rig.service().UnInit();
    EXPECT_NE(ret, 0);
    EXPECT_TRUE(log.Contains("OnTaskDone failed", "RecorderService")) << log.Tail(10);
    // Nine unprepare lines (the frame cache's one says it failed).
    EXPECT_EQ(NamesAfter(log, "send unprepare msg to ").size(), 9u);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStateCreated);
    EXPECT_TRUE(rig.core().GetLinks().empty());
    EXPECT_EQ(rig.service().GetAudioProcessPlugin(), nullptr);
    EXPECT_EQ(rig.service().UnInit(), 0);
}

// A graph that cannot be linked is no graph: Init answers the micro core's code, and UnInit
// releases the components it had made.
TEST(MultiRecorderUnInitTest, InitFailsWithTheLinkCodeAndUnInitReleasesWhatItMade) {
    testkit::UmbLogCapture log;
    Rig rig(-1, false);
    // A link between plugins with the ids of the audio encoder (5) and the muxer (1) exists.
    auto encoder = std::make_shared<TesqoPlugin>(&rig.core(), 5, "stand_in_5", "s5", 2);
    auto muxer = std::make_shared<TesqoPlugin>(&rig.core(), 1, "stand_in_1", "s1", 2);
    ASSERT_EQ(rig.core().LinkSourceDest(encoder, muxer, nullptr), 0);
    EXPECT_EQ(rig.Init(), -1);
    EXPECT_EQ(rig.service().GetState(), RecorderService::kStateCreated);
    EXPECT_TRUE(log.Contains("link ", "RecorderService")) << log.Tail(5);
    EXPECT_EQ(NamesAfter(log, "send prepare msg to ").size(), 9u);
    ASSERT_EQ(rig.core().UnLinkSourceDest(encoder, muxer, nullptr), 0);

    log.Clear();
    EXPECT_EQ(rig.service().UnInit(), 0);
    EXPECT_EQ(NamesAfter(log, "send unprepare msg to ").size(), 9u);
    EXPECT_TRUE(rig.core().GetLinks().empty());
    // Released, the service can be prepared again.
    EXPECT_EQ(rig.Init(), 0);
    EXPECT_EQ(rig.core().GetLinks().size(), 7u);
}

// --- states ----------------------------------------------------------------------------------

struct Request {
    const char* name;  // the request name of its refusal line
    int32_t mask;
    bool changesState;    // accepted, it moves the service on: not called then
    bool message;         // a component message: the handler table answers 0 whatever happens
    int32_t acceptedRet;  // the answer when accepted (kUnchecked: only no refusal line)
    std::function<int32_t(MultiRecorderService&)> call;
};

constexpr int32_t kUnchecked = 1;

std::vector<Request> Requests(const std::string& part) {
    static const AudioAECConfig aec{1, 2, true};
    using S = MultiRecorderService;
    return {
        {"RecorderStartReq", 0x100, true, false, kUnchecked,
         [part](S& s) {
             return s.Start({part, -1});
         }},
        {"RecorderStopReq", 0x1000, true, false, kUnchecked, [](S& s) { return s.Stop(); }},
        {"RecorderCancelReq", 0x1000, true, false, kUnchecked, [](S& s) { return s.Cancel(); }},
        {"RecorderSetEncodeParamReq", 0x110, false, false, 0,
         [](S& s) {
             return s.SetEncodeParam({6, 30});
         }},
        {"RecorderVideoSizeReq", 0x111, false, false, 0,
         [](S& s) {
             return s.SetVideoSize({kWidth, kHeight});
         }},
        {"RecorderAudioSeekReq", 0x110, false, false, 0, [](S& s) { return s.SetAudioSeek({0}); }},
        {"RecorderTempoReq", 0x110, false, false, 0,
         [](S& s) {
             RecorderTempoReq tempo(1.0f);
             return s.SetVideoTempo(tempo);
         }},
        {"RecorderStartPreviewReq", 0x110, true, false, kUnchecked,
         [](S& s) { return s.StartPreview(); }},
        {"RecorderSetDisplayReq", 0x110, true, false, kUnchecked,
         [](S& s) { return s.SetDisplay({}); }},
        {"RecorderSetDisplaySizeReq", 0x110, false, false, 0,
         [](S& s) {
             return s.SetDisplaySize({kWidth, kHeight});
         }},
        {"RecorderSetCaptureSurfaceReq", 0x110, true, false, kUnchecked,
         [](S& s) {
             RecorderSetCaptureSurfaceReq surface(nullptr, kWidth, kHeight, 0);
             return s.SetCaptureSurface(surface);
         }},
        {"RecorderCreateTextureReq", 0x10, false, false, kUnchecked,
         [](S& s) { return s.CreateTexture(); }},
        {"RecorderTakePhotoReq", 0x100, false, false, kUnchecked,
         [](S& s) { return s.TakePhoto({}); }},
        {"RecorderAddAudioSourceReq", 0x110, false, false, kRecorderErrBadArgument,
         [](S& s) {
             return s.AddAudioSource({false, nullptr});
         }},
        {"RecorderRemoveAudioSourceReq", 0x110, false, false, kRecorderErrBadArgument,
         [](S& s) { return s.RemoveAudioSource({77}); }},
        {"RecorderConfigAECReq", 0x110, false, false, kRecorderErrBadArgument,
         [](S& s) { return s.ConfigAec({&aec}); }},
        {"RecorderUpdateAudioSourceReq", 0x1110, false, false, kRecorderErrBadArgument,
         [](S& s) { return s.UpdateAudioSource({nullptr}); }},
        {"MsgSetBackgroundColor", 0x110, false, false, 0,
         [](S& s) {
             return s.SetBackgroundColor({-1, 0x204060});
         }},
        {"MsgSetBackgroundBuffer", 0x110, false, false, kRecorderErrBadArgument,
         [](S& s) { return s.SetBackgroundBuffer({}); }},
        {"SetBackgroundDisplayMode", 0x110, false, false, kUnchecked,
         [](S& s) {
             return s.SetBackgroundDisplayMode({-1, 1});
         }},
        {"ClearBackground", 0x110, false, false, kUnchecked,
         [](S& s) { return s.ClearBackground({-1}); }},
        {"RecorderTaskDoneReq", 0x10000, true, true, 0,
         [](S& s) { return s.SendMsg(std::make_shared<RecorderTaskDoneReq>(), true); }},
        {"FrameProgressReq", 0x11000, false, true, 0,
         [](S& s) { return s.SendMsg(std::make_shared<FrameProgressReq>(1), true); }},
        {"FrameProgressReq", 0x11000, false, true, 0,
         [](S& s) { return s.SendMsg(std::make_shared<FrameCacheProgressReq>(1), true); }},
        // No state test: this service has neither mute nor background music.
        {"RecorderQuietAudioReq", kAnyState, false, false, 0, [](S& s) { return s.Mute(true); }},
        {"RecorderBgMusicReq", kAnyState, false, false, 0,
         [](S& s) {
             return s.AddBackgroundMusic({"/no/music.mp3", 0, 0, 1});
         }},
    };
}

// Brings a fresh service into `state` and runs `body` there. Stopping lasts only until the frame
// cache's report of the finished part is handled on the service queue, so that state is entered
// and examined inside one task of that queue.
void InState(Rig& rig, int32_t state, const std::string& part, const std::function<void()>& body) {
    if (state != RecorderService::kStateCreated && state != RecorderService::kStatePrepared) {
        rig.Preview();
    }
    if (state == RecorderService::kStateRecording || state == RecorderService::kStateStopping) {
        ASSERT_EQ(rig.service().Start({part, 10'000'000}), 0);
        rig.Advance(100'000);
    }
    if (state != RecorderService::kStateStopping) return body();
    rig.service().ReceiveSyncTask([&] {
        EXPECT_EQ(rig.service().Stop(), 0);
        body();
        return 0;
    });
}

TEST(MultiRecorderStateTest, EachRequestIsRefusedOutsideItsStatesWithItsLine) {
    testkit::TempDir dir;
    const std::string part = dir.File("part.mp4");
    for (const int32_t state : {0x1, 0x10, 0x100, 0x1000, 0x10000}) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        Rig rig(-1, state != RecorderService::kStateCreated);
        InState(rig, state, part, [&] {
            ASSERT_EQ(rig.service().GetState(), state);
            for (const Request& r : Requests(part)) {
                SCOPED_TRACE(r.name);
                const bool accepted = (state & r.mask) != 0;
                if (accepted && r.changesState) continue;
                testkit::UmbLogCapture log;
                const int32_t ret = r.call(rig.service());
                const std::string line = std::string(r.name) + " failed ,invalid state " +
                                         std::to_string(state) + " request state " +
                                         std::to_string(r.mask);
                if (accepted) {
                    if (r.acceptedRet != kUnchecked) EXPECT_EQ(ret, r.acceptedRet);
                    EXPECT_FALSE(log.Contains("failed ,invalid state")) << log.Tail(3);
                } else {
                    EXPECT_EQ(ret, r.message ? 0 : kRecorderErrWrongState);
                    EXPECT_EQ(log.Count("RecorderService", line), 1u) << log.Tail(3);
                }
                EXPECT_EQ(rig.service().GetState(), state);
            }
        });
    }
}

// --- facade ----------------------------------------------------------------------------------

// NativeRecorder in mode 1 reaches this service; releasing it while recording drops the part and
// leaves no thread behind. The first round warms the GL driver up: its threads stay for the
// process, so the threads are compared between the ends of two rounds.
TEST(MultiRecorderFacadeTest, ReleaseWhileRecording) {
    testkit::TempDir dir;
    std::vector<std::string> idle;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const std::string part = dir.File("part" + std::to_string(round) + ".mp4");
        {
            NativeRecorder recorder;
            std::atomic<int64_t> nowNs{5'000'000'000};
            recorder.SetTimelineClock([&nowNs] { return nowNs.load(); });
            ASSERT_EQ(recorder.Prepare(-1, 1), 0);
            auto callbacks = std::make_shared<CallbackLog>();
            ASSERT_EQ(recorder.SetCallback(callbacks), 0);
            recorder.SetRecVideoSize(kWidth, kHeight);
            float full[4] = {0.5f, 0.5f, 1.0f, 1.0f};
            ASSERT_EQ(recorder.AddCaptureLayout(0, full, true, 0), 0);
            ASSERT_EQ(recorder.StartPreview(), 0);
            // This service neither mutes nor mixes background music; both calls change nothing.
            recorder.QuietAudioStream(true);
            EXPECT_EQ(recorder.AddBgMusic("/no/music.mp3", 0, 1'000'000, 1'000'000), 0);
            ASSERT_EQ(recorder.Start(part.c_str(), -1), 0);
            nowNs.fetch_add(300'000'000);
            ASSERT_EQ(recorder.FlushMedia(), 0);
            recorder.Release();
            EXPECT_EQ(recorder.Stop(), kNativeRecorderNoService);
            EXPECT_EQ(callbacks->Calls().back(), "exit:0,0");
        }
        EXPECT_FALSE(std::filesystem::exists(part));
        auto threads = testkit::ThreadNames();
        std::sort(threads.begin(), threads.end());
        if (round == 0) {
            idle = threads;
        } else {
            EXPECT_TRUE(std::includes(idle.begin(), idle.end(), threads.begin(), threads.end()))
                << testing::PrintToString(threads);
        }
    }
}

// Any mode but 0 makes this service; the audio sources answer in mode 1 only, and a model without
// changes is not handed to the service at all.
TEST(MultiRecorderFacadeTest, ModesAndTheUnchangedModelGate) {
    testkit::UmbLogCapture log;
    for (const int32_t mode : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        NativeRecorder recorder;
        ASSERT_EQ(recorder.Prepare(-1, mode), 0);
        EXPECT_EQ(recorder.StartPreview(), 0);
        RecorderAudioBufferSource model(2, 48000, 1);
        if (mode != 1) {
            EXPECT_EQ(recorder.AddAudioSource(&model, false), kRecorderErrNotSupported);
            EXPECT_EQ(recorder.UpdateAudioSource(&model), kRecorderErrNotSupported);
            continue;
        }
        ASSERT_EQ(recorder.AddAudioSource(&model, false), 0);
        EXPECT_EQ(model.getAudioId(), 1);
        log.Clear();
        EXPECT_EQ(recorder.UpdateAudioSource(&model), 0);
        EXPECT_FALSE(log.Contains("RecorderUpdateAudioSourceReq")) << log.Tail(3);
        model.setMixWeight(0.5f);
        EXPECT_EQ(recorder.UpdateAudioSource(&model), 0);
        EXPECT_TRUE(log.Contains("RecorderUpdateAudioSourceReq", "RecorderService"));
        EXPECT_FALSE(model.hasModify());
        EXPECT_EQ(recorder.UpdateAudioSource(nullptr), kRecorderErrBadArgument);
    }
}

}  // namespace multi_recorder_service_test
