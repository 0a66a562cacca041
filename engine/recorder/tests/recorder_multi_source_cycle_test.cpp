// The recording cycle of RecorderMultiSourcePlugin in a micro core of its own, brought up as the
// bridge does it (clock, common init, prepare, play): the encode keys, the operations by state,
// seeking next to the end of the last part, a part file that cannot be made, cancelling, a stop
// whose audio never arrives, and a teardown in the middle of a part. Encoder progress is posted
// to the plugin the way the encoders post it, so that stop times do not depend on how fast the
// machine records.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioEngineService.h"
#include "engine/core/plugin/Clock.h"
#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/plugin/PluginHelper.h"
#include "engine/media/encode/AudioEncoderPluginMsgs.h"
#include "engine/media/encode/BitrateByQuality.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "engine/model/media_source/VideoLayoutInfo.h"
#include "engine/model/media_source/VideoSource.h"
#include "engine/model/media_source/VideoSourceModel.h"
#include "engine/recorder/MultiSourceEncodeParams.h"
#include "engine/recorder/RecorderMultiSourcePlugin.h"
#include "engine/recorder/tests/support/RecordingProbe.h"
#include "engine/recorder/tests/support/single_recorder_rig.h"
#include "platform/CaptureClock.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {
namespace multi_source_cycle_test {

using zerivo::nerbo::PluginHelper;
using zerivo::nerbo::RecorderMultiSourceOptions;
using zerivo::nerbo::RecorderMultiSourcePlugin;
using zerivo::nerbo::multi_source::EncodeParams;
using State = RecorderMultiSourcePlugin::State;

constexpr int32_t kWrongState = RecorderMultiSourcePlugin::kErrWrongState;
constexpr int64_t kHourUs = 3600LL * 1000 * 1000;

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

size_t ThreadCount() {
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// Polls `done` until it holds or `limit` has passed; the limit only bounds a hung test.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A folder in which no file can be made, also for root (permission bits do not stop root).
std::string UnwritableFolder(const testkit::TempDir& dir) {
    const std::string folder = dir.File("read_only");
    ::mkdir(folder.c_str(), 0555);
    ::chmod(folder.c_str(), 0555);
    const std::string probe = folder + "/probe";
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) return folder;
    ::close(fd);
    ::unlink(probe.c_str());
    return "/proc/self/fdinfo";
}

// The plugin brought up as the bridge does it, with the callback log installed.
class CycleRig {
  public:
    explicit CycleRig(int64_t reportId = -1, RecorderMultiSourceOptions options = {},
                      bool prepare = true)
        : core_(std::make_shared<zerivo::MicroCoreHandler>()),
          callbacks_(std::make_shared<single_recorder_rig::CallbackLog>()) {
        plugin_ =
            std::make_shared<RecorderMultiSourcePlugin>(core_.get(), reportId, std::move(options));
        plugin_->SetClock(std::make_shared<zerivo::nerbo::Clock>());
        EXPECT_EQ(plugin_->CommonInit(), 0);
        plugin_->SetCallback(callbacks_);
        if (prepare) {
            EXPECT_EQ(PluginHelper::Prepare(plugin_, true), 0);
            EXPECT_EQ(PluginHelper::Play(plugin_, true), 0);
        }
    }
    ~CycleRig() { Release(); }
    CycleRig(const CycleRig&) = delete;
    CycleRig& operator=(const CycleRig&) = delete;

    void Release() {
        if (released_) return;
        released_ = true;
        PluginHelper::Stop(plugin_, true);
        PluginHelper::UnPrepare(plugin_, true);
        plugin_->CommonUninit();
        core_->UnInit();
    }

    // Output size and preview: state 4.
    void Preview() {
        EXPECT_EQ(plugin_->SetEncodeParam(1, 176), 0);
        EXPECT_EQ(plugin_->SetEncodeParam(2, 320), 0);
        EXPECT_EQ(plugin_->StartPreview(), 0);
    }

    // Posts encoder input progress as the encoders do.
    void VideoProgress(int64_t us) {
        PluginHelper::SendMsg(
            plugin_, std::make_shared<zerivo::nerbo::VideoEncodeProgressMsg>(true, us), true);
    }
    void AudioProgress(int64_t us) {
        PluginHelper::SendMsg(
            plugin_, std::make_shared<zerivo::nerbo::AudioEncodeProgressMsg>(true, us), true);
    }

    RecorderMultiSourcePlugin& plugin() { return *plugin_; }
    single_recorder_rig::CallbackLog& callbacks() { return *callbacks_; }

  private:
    std::shared_ptr<zerivo::MicroCoreHandler> core_;
    std::shared_ptr<single_recorder_rig::CallbackLog> callbacks_;
    std::shared_ptr<RecorderMultiSourcePlugin> plugin_;
    bool released_ = false;
};

// --- encode parameters -----------------------------------------------------------------------

TEST(MultiSourceEncodeParamsTest, KeysStoreTheirFieldAndNothingElse) {
    struct Case {
        int32_t key;
        int32_t value;
        EncodeParams::KeyResult result;
        std::function<void(EncodeParams&)> expect;  // applied to the defaults
    } cases[] = {
        {0, 0, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.codecId = 0; }},
        {0, 1, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.codecId = 3; }},
        {0, 2, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.codecId = 2; }},
        {0, 3, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.codecId = 4; }},
        {0, 4, EncodeParams::KeyResult::kUnknownCodec, [](EncodeParams&) {}},
        {0, -1, EncodeParams::KeyResult::kUnknownCodec, [](EncodeParams&) {}},
        {1, 720, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.width = 720; }},
        {2, 1280, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.height = 1280; }},
        {5, 0x10005, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.quality = 5; }},
        {6, 60, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.gop = 60; }},
        {7, 2000, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.bitrate = 2000; }},
        {8, 25, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.fps = 25; }},
        {10, 90, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.rotate = 90; }},
        {11, 30, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.crf = 30; }},
        {19, 128, EncodeParams::KeyResult::kApplied, [](EncodeParams& p) { p.audioBitrate = 128; }},
    };
    for (int32_t key : {3, 4, 9, 12, 13, 14, 15, 16, 17, 18, 20, -1, -100}) {
        EncodeParams params;
        SCOPED_TRACE("unknown key " + std::to_string(key));
        EXPECT_EQ(params.Apply(key, 7), EncodeParams::KeyResult::kUnknownKey);
        EXPECT_TRUE(params == EncodeParams{});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " value " + std::to_string(c.value));
        EncodeParams params;
        EncodeParams expected;
        c.expect(expected);
        EXPECT_EQ(params.Apply(c.key, c.value), c.result);
        EXPECT_TRUE(params == expected);
    }
}

TEST(MultiSourceEncodeParamsTest, EncoderSettingsFollowQualityCrfAndBitrate) {
    struct Case {
        uint16_t quality;
        uint32_t crf;
        uint32_t bitrate;
        uint32_t wantCrf;
        uint32_t wantAverage;  // 0: from the quality
    } cases[] = {
        {0, 23, 0, 16, 0}, {0, 0, 0, 16, 0},  {5, 0, 0, 36, 0},        {6, 0, 0, 22, 0},
        {7, 0, 0, 22, 0},  {7, 30, 0, 30, 0}, {1, 30, 2000, 30, 2000}, {1, 1, 4001, 1, 4001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + " crf " + std::to_string(c.crf) +
                     " bitrate " + std::to_string(c.bitrate));
        EncodeParams params;
        params.width = 720;
        params.height = 1280;
        params.quality = c.quality;
        params.crf = c.crf;
        params.bitrate = c.bitrate;
        params.codecId = 3;
        const auto config = zerivo::nerbo::multi_source::MakeMultiSourceVideoConfig(params, 77);
        const uint32_t average =
            c.wantAverage != 0
                ? c.wantAverage
                : static_cast<uint32_t>(zerivo::nerbo::CalcBitrateByQuality(c.quality, 720, 1280));
        EXPECT_EQ(config.mCrf, c.wantCrf);
        EXPECT_EQ(config.mAvgBitRate, average);
        EXPECT_EQ(config.mMaxBitRate, static_cast<uint32_t>(average * 1.2));
        EXPECT_EQ(config.mDstWidth, 720u);
        EXPECT_EQ(config.mDstHeight, 1280u);
        EXPECT_EQ(config.mFps, 30u);
        EXPECT_EQ(config.mGopSize, 250u);
        EXPECT_EQ(config.mThreads, 0u);
        EXPECT_EQ(config.mEncoderFeature, 0x110u);
        EXPECT_EQ(config.mStreamType, 1u);
        EXPECT_EQ(config.mStrategyType, 3u);
        EXPECT_EQ(config.eventReportId, 77);
    }
    EncodeParams params;
    params.bitrate = 2000;
    const auto config = zerivo::nerbo::multi_source::MakeMultiSourceVideoConfig(params, -1);
    EXPECT_EQ(config.mAvgBitRate, 2000u);
    EXPECT_EQ(config.mMaxBitRate, 2400u);
}

// --- the plugin ------------------------------------------------------------------------------

TEST(MultiSourceCycleTest, EncodeKeysReachThePluginsParameters) {
    CycleRig rig;
    const EncodeParams defaults = rig.plugin().GetEncodeParams();
    EXPECT_EQ(defaults.gop, 250u);
    EXPECT_EQ(defaults.audioBitrate, 64u);
    EXPECT_EQ(defaults.fps, 30u);
    EXPECT_EQ(defaults.quality, 1u);
    const std::pair<int32_t, int32_t> keys[] = {{0, 1},    {1, 720}, {2, 1280}, {5, 3},   {6, 60},
                                                {7, 2000}, {8, 25},  {10, 90},  {11, 28}, {19, 96},
                                                {0, 9},    {3, 5},   {20, 5},   {-1, 5}};
    for (const auto& [key, value] : keys) EXPECT_EQ(rig.plugin().SetEncodeParam(key, value), 0);
    const EncodeParams p = rig.plugin().GetEncodeParams();
    EXPECT_EQ(p.codecId, 3u);  // the refused codec value 9 left it alone
    EXPECT_EQ(p.width, 720u);
    EXPECT_EQ(p.height, 1280u);
    EXPECT_EQ(p.quality, 3u);
    EXPECT_EQ(p.gop, 60u);
    EXPECT_EQ(p.bitrate, 2000u);
    EXPECT_EQ(p.fps, 25u);
    EXPECT_EQ(p.rotate, 90u);
    EXPECT_EQ(p.crf, 28u);
    EXPECT_EQ(p.audioBitrate, 96u);
}

TEST(MultiSourceCycleTest, OperationsAnswerByState) {
    testkit::TempDir dir("multi_source_cycle");
    {
        CycleRig fresh(-1, {}, false);
        EXPECT_EQ(fresh.plugin().GetState(), State::kCreated);
        EXPECT_EQ(fresh.plugin().StartPreview(), kWrongState);
        EXPECT_EQ(fresh.plugin().SetEncodeParam(1, 720), kWrongState);
        EXPECT_EQ(fresh.plugin().Seek(0), kWrongState);
        EXPECT_EQ(fresh.plugin().StartRecord(dir.File("a.mp4"), -1), kWrongState);
        EXPECT_EQ(fresh.plugin().StopRecord(true), kWrongState);
        fresh.plugin().CancelRecord();
        EXPECT_EQ(fresh.plugin().GetState(), State::kCreated);
    }
    CycleRig rig;
    auto& p = rig.plugin();
    EXPECT_EQ(p.GetState(), State::kPrepared);
    // Prepared: no part can start before the preview.
    EXPECT_EQ(p.StartRecord(dir.File("a.mp4"), -1), kWrongState);
    EXPECT_EQ(p.StopRecord(false), kWrongState);
    EXPECT_EQ(p.StopRecord(true), kWrongState);
    EXPECT_FALSE(Exists(dir.File("a.mp4")));
    rig.Preview();
    EXPECT_EQ(p.GetState(), State::kPreviewing);
    EXPECT_EQ(p.StartPreview(), 0);
    EXPECT_EQ(p.StopRecord(false), kWrongState);
    p.CancelRecord();
    EXPECT_EQ(p.GetState(), State::kPreviewing);
    // A part without a path or size is refused before anything is made.
    EXPECT_EQ(p.StartRecord("", -1), RecorderMultiSourcePlugin::kErrBadArgument);
    EXPECT_EQ(p.GetState(), State::kPreviewing);

    ASSERT_EQ(p.StartRecord(dir.File("a.mp4"), -1), 0);
    EXPECT_EQ(p.GetState(), State::kRecording);
    EXPECT_TRUE(Exists(dir.File("a.mp4")));
    struct Refused {
        const char* name;
        std::function<int32_t()> call;
    } whileRecording[] = {
        {"StartPreview", [&] { return p.StartPreview(); }},
        {"SetEncodeParam", [&] { return p.SetEncodeParam(1, 360); }},
        {"Seek", [&] { return p.Seek(0); }},
        {"StartRecord", [&] { return p.StartRecord(dir.File("b.mp4"), -1); }},
    };
    for (const auto& r : whileRecording) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(), kWrongState);
        EXPECT_EQ(p.GetState(), State::kRecording);
    }
    // A stop time an hour away keeps the part in 16 until the force.
    rig.VideoProgress(kHourUs);
    ASSERT_EQ(p.StopRecord(false), 0);
    EXPECT_EQ(p.GetState(), State::kStopping);
    EXPECT_EQ(p.StopRecord(false), kWrongState);
    EXPECT_EQ(p.StartRecord(dir.File("b.mp4"), -1), kWrongState);
    p.CancelRecord();
    EXPECT_EQ(p.GetState(), State::kStopping);
    EXPECT_EQ(p.StopRecord(true), 0);
    EXPECT_EQ(p.GetState(), State::kPreviewing);
    EXPECT_EQ(rig.callbacks().Exits().size(), 1u);
    EXPECT_FALSE(Exists(dir.File("b.mp4")));
}

TEST(MultiSourceCycleTest, SeekNextToTheEndOfTheLastPartLandsOnIt) {
    CycleRig rig;
    rig.Preview();
    // The last part ended at 0 here; 999 µs either side is the end of that part.
    const std::pair<int64_t, int64_t> seeks[] = {
        {999, 0}, {-999, 0}, {1000, 1000}, {500, 0}, {2000000, 2000000}, {1, 0}, {0, 0}};
    for (const auto& [time, landed] : seeks) {
        SCOPED_TRACE("seek " + std::to_string(time));
        EXPECT_EQ(rig.plugin().Seek(time), 0);
        EXPECT_EQ(rig.plugin().GetTotalDuration(), landed);
    }
    // Before the start of the recording: refused, nothing moves.
    EXPECT_EQ(rig.plugin().Seek(-1000), RecorderMultiSourcePlugin::kErrBadArgument);
    EXPECT_EQ(rig.plugin().GetTotalDuration(), 0);
}

TEST(MultiSourceCycleTest, PartFileThatCannotBeMadeLeavesNothingBehind) {
    testkit::TempDir dir("multi_source_cycle");
    const std::string path = UnwritableFolder(dir) + "/part.mp4";
    CycleRig rig;
    rig.Preview();
    testkit::UmbLogCapture log;
    const size_t threads = ThreadCount();
    const int32_t ret = rig.plugin().StartRecord(path, -1);
    EXPECT_LT(ret, 0);
    EXPECT_NE(ret, kWrongState);
    EXPECT_EQ(rig.plugin().GetState(), State::kPreviewing);
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(
        log.Contains("Failed with code(" + std::to_string(ret) + "); initMuxer(outputPath)"));
    // Undone in reverse: encoders, audio engine, then the silent source.
    std::vector<std::string> undone;
    for (const auto& body : log.Bodies()) {
        const auto at = body.find("StartRecord undo step:");
        if (at != std::string::npos) undone.push_back(body.substr(at + 22));
    }
    const std::vector<std::string> order = {"videoEncoder ", "audioEncoder ", "audioEngine ",
                                            "silentSource "};
    EXPECT_EQ(undone, order);
    EXPECT_TRUE(rig.plugin().GetServices().audioEngine->Sources().empty());
    EXPECT_EQ(rig.plugin().GetVirtualAudioSource(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before";
    // Everything was undone: the next part starts.
    const std::string next = dir.File("next.mp4");
    ASSERT_EQ(rig.plugin().StartRecord(next, -1), 0);
    rig.plugin().CancelRecord();
}

TEST(MultiSourceCycleTest, CancelRemovesThePartsFileAndReportsNothingRecorded) {
    testkit::TempDir dir("multi_source_cycle");
    single_recorder_rig::EventSink events;
    CycleRig rig(events.reportId());
    rig.Preview();
    const std::string path = dir.File("cancelled.mp4");
    ASSERT_EQ(rig.plugin().StartRecord(path, -1), 0);
    ASSERT_TRUE(Exists(path));
    rig.VideoProgress(400000);
    rig.plugin().CancelRecord();
    EXPECT_EQ(rig.plugin().GetState(), State::kPreviewing);
    EXPECT_FALSE(Exists(path));
    const auto calls = rig.callbacks().Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "duration:0");
    EXPECT_EQ(calls.back(), "exit:0,0");
    EXPECT_EQ(rig.plugin().GetTotalDuration(), 0);
    const auto starts = events.TextsOf(2001);
    const auto cancels = events.TextsOf(2013);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(starts[0], "output_path=" + path + "&" + cancels[0]);
    EXPECT_EQ(events.TextsOf(2002).size(), 1u);
}

TEST(MultiSourceCycleTest, StopWhoseAudioNeverArrivesEndsAfterTheBoundedWait) {
    testkit::TempDir dir("multi_source_cycle");
    RecorderMultiSourceOptions options;
    options.stopAudioWaitMs = 50;
    CycleRig rig(-1, options);
    rig.Preview();
    const std::string path = dir.File("stalled.mp4");
    ASSERT_EQ(rig.plugin().StartRecord(path, -1), 0);
    testkit::UmbLogCapture log;
    // The video is an hour ahead of any audio the part can get.
    rig.VideoProgress(kHourUs);
    ASSERT_EQ(rig.plugin().StopRecord(false), 0);
    ASSERT_TRUE(WaitUntil([&] { return !rig.callbacks().Exits().empty(); })) << log.Tail(20);
    EXPECT_EQ(rig.plugin().GetState(), State::kPreviewing);
    EXPECT_TRUE(log.Contains("stop wait for audio ran out"));
    EXPECT_TRUE(Exists(path));  // a forced end keeps the part
    const auto exits = rig.callbacks().Exits();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].first, exits[0].second);
}

TEST(MultiSourceCycleTest, StopEndsWhenTheAudioReachesTheStopTime) {
    testkit::TempDir dir("multi_source_cycle");
    RecorderMultiSourceOptions options;
    options.stopAudioWaitMs = 600000;  // never the reason here
    single_recorder_rig::EventSink events;
    CycleRig rig(events.reportId(), options);
    rig.Preview();
    ASSERT_EQ(rig.plugin().StartRecord(dir.File("part.mp4"), 15000000), 0);
    rig.AudioProgress(10000);  // before any picture: no duration to show
    EXPECT_TRUE(rig.callbacks().Durations().empty());
    rig.VideoProgress(kHourUs);
    ASSERT_EQ(rig.plugin().StopRecord(false), 0);
    // The stop time is the part's maximum: audio short of it keeps the part waiting.
    rig.AudioProgress(14999999);
    EXPECT_EQ(rig.plugin().GetState(), State::kStopping);
    EXPECT_TRUE(rig.callbacks().Exits().empty());
    rig.AudioProgress(15000000);
    EXPECT_EQ(rig.plugin().GetState(), State::kPreviewing);
    EXPECT_EQ(rig.callbacks().Exits().size(), 1u);
    // While recording, OnDuration showed the video capped at the maximum.
    const auto durations = rig.callbacks().Durations();
    EXPECT_NE(std::find(durations.begin(), durations.end(), 15000000), durations.end());
    for (int64_t d : durations) {
        EXPECT_LE(d, 15000000);
        EXPECT_GE(d, 0);
    }
    // The stop told the encoder type first; the end came with the part's duration.
    const auto calls = rig.callbacks().Calls();
    const auto info = std::find(calls.begin(), calls.end(), "info");
    ASSERT_NE(info, calls.end());
    EXPECT_EQ(calls.back().rfind("exit:", 0), 0u);
    EXPECT_LT(info - calls.begin(), static_cast<std::ptrdiff_t>(calls.size()) - 1);
    const auto stops = events.TextsOf(2003);
    const auto starts = events.TextsOf(2001);
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].find("&" + stops[0]), std::string::npos);
    EXPECT_EQ(events.TextsOf(2005).size(), 1u);
    EXPECT_TRUE(events.TextsOf(2013).empty());
}

// The audio may already be further into the part than the video when the stop comes (the
// render path lags, the muxer cannot take written audio back): the part then ends at the audio's
// time, within the maximum, and waits until both streams have reached it.
TEST(MultiSourceCycleTest, StopEndsWhereBothStreamsHaveArrived) {
    struct StopCase {
        const char* name;
        int64_t maxUs;
        int64_t videoUs, audioUs;                     // progress when the stop comes
        std::vector<std::pair<bool, int64_t>> later;  // (video?, progress) still short of the end
        std::pair<bool, int64_t> last;                // the progress that ends the part
    };
    const std::vector<StopCase> cases = {
        {"audio behind", -1, 2000000, 1900000, {{false, 1990000}}, {false, 2000000}},
        {"audio ahead", -1, 2000000, 2700000, {{true, 2500000}, {true, 2660000}}, {true, 2670000}},
        {"audio ahead past the maximum",
         2300000,
         2000000,
         2700000,
         {{true, 2200000}},
         {true, 2270000}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir("multi_source_cycle");
        RecorderMultiSourceOptions options;
        options.stopAudioWaitMs = 600000;  // never the reason here
        CycleRig rig(-1, options);
        rig.Preview();
        ASSERT_EQ(rig.plugin().StartRecord(dir.File("part.mp4"), c.maxUs), 0);
        rig.VideoProgress(c.videoUs);
        rig.AudioProgress(c.audioUs);
        ASSERT_EQ(rig.plugin().StopRecord(false), 0);
        auto progress = [&rig](const std::pair<bool, int64_t>& p) {
            if (p.first) {
                rig.VideoProgress(p.second);
            } else {
                rig.AudioProgress(p.second);
            }
        };
        for (const auto& p : c.later) {
            progress(p);
            EXPECT_EQ(rig.plugin().GetState(), State::kStopping) << p.second;
        }
        EXPECT_TRUE(rig.callbacks().Exits().empty());
        progress(c.last);
        EXPECT_EQ(rig.plugin().GetState(), State::kPreviewing);
        EXPECT_EQ(rig.callbacks().Exits().size(), 1u);
    }
}

TEST(MultiSourceCycleTest, TeardownEndsThePartWithItsCallbacks) {
    struct Case {
        const char* name;
        bool stopFirst;  // teardown in 16 (finished) instead of 8 (cancelled)
    } cases[] = {{"recording", false}, {"stopping", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir("multi_source_cycle");
        RecorderMultiSourceOptions options;
        options.stopAudioWaitMs = 600000;
        CycleRig rig(-1, options);
        rig.Preview();
        const std::string path = dir.File("part.mp4");
        ASSERT_EQ(rig.plugin().StartRecord(path, -1), 0);
        rig.VideoProgress(kHourUs);
        if (c.stopFirst) {
            ASSERT_EQ(rig.plugin().StopRecord(false), 0);
            ASSERT_EQ(rig.plugin().GetState(), State::kStopping);
        }
        rig.Release();
        const auto exits = rig.callbacks().Exits();
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].first, exits[0].second);
        if (c.stopFirst) {
            EXPECT_TRUE(Exists(path));
        } else {
            EXPECT_EQ(exits[0].first, 0);
            EXPECT_FALSE(Exists(path));
        }
    }
}

// One pushed camera source, full frame, and the silent source under it, recorded for one second
// of a stepped timeline; then a second part torn down while it waits for its audio.
class PartRecording {
  public:
    static constexpr uint32_t kWidth = 176;
    static constexpr uint32_t kHeight = 320;
    static constexpr int64_t kFrameUs = 33333;

    explicit PartRecording(int32_t stopAudioWaitMs)
        : clock_(1000000000), rig_(-1, Options(clock_, stopAudioWaitMs)) {
        auto& p = rig_.plugin();
        EXPECT_EQ(p.SetEncodeParam(1, kWidth), 0);
        EXPECT_EQ(p.SetEncodeParam(2, kHeight), 0);
        EXPECT_EQ(p.ResizeOutput(kWidth, kHeight), 0);
        camera_ = std::make_unique<zerivo::nerbo::media_source::VideoSourceModel>(
            zerivo::nerbo::media_source::VideoSource::CreateWithInfo(kWidth, kHeight), false);
        if (auto controller = camera_->getVideoController()) {
            zerivo::nerbo::media_source::VideoLayoutInfo layout;
            layout.size = {1.0f, 1.0f};
            layout.center = {0.5f, 0.5f};
            layout.displayWidth = kWidth;
            layout.displayHeight = kHeight;
            controller->setLayoutInfo(layout);
            controller->setNeedOutput(true);
        }
        EXPECT_EQ(p.AddSource(camera_.get()), 0);
        EXPECT_EQ(p.StartPreview(), 0);
    }

    // Steps the timeline by `us` in 10 ms steps, pushing the camera frames that fall due.
    void Feed(int64_t us) {
        for (int64_t done = 0; done < us; done += 10000) {
            clock_.Advance(10000);
            while (nextFrameUs_ <= clock_.NowUs()) {
                PushFrame(nextFrameUs_);
                nextFrameUs_ += kFrameUs;
            }
            // The timeline reads the clock every 10 ms of real time: one step per reading.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Waits until the video encoder has taken the pictures up to `us` of the part (its input
    // progress, which OnDuration reports while recording).
    bool WaitForVideo(int64_t us) {
        return WaitUntil([&] {
            const auto d = rig_.callbacks().Durations();
            return !d.empty() && *std::max_element(d.begin(), d.end()) >= us;
        });
    }
    // Steps until the plugin reported `exits` part ends; false when the bound ran out.
    bool FeedUntilExits(size_t exits) {
        // A part's end waits for both encoders; under a race detector that takes long.
        return WaitUntil(
            [&] {
                Feed(10000);
                return rig_.callbacks().Exits().size() >= exits;
            },
            std::chrono::seconds(120));
    }
    void StartCamera() { nextFrameUs_ = clock_.NowUs(); }

    CycleRig& rig() { return rig_; }

  private:
    static RecorderMultiSourceOptions Options(const platform::SteppedCaptureClock& clock,
                                              int32_t stopAudioWaitMs) {
        RecorderMultiSourceOptions options;
        options.timelineNowNs = [&clock] { return clock.NowUs() * 1000; };
        options.stopAudioWaitMs = stopAudioWaitMs;
        return options;
    }

    void PushFrame(int64_t pts) {
        auto image =
            platform::PixelBuffer::Create(kWidth, kHeight, platform::PixelFormat::kNV12VideoRange);
        image->Lock(0);
        for (size_t plane = 0; plane < image->PlaneCount(); ++plane) {
            std::memset(image->BaseAddressOfPlane(plane), plane == 0 ? 90 : 128,
                        image->BytesPerRowOfPlane(plane) * image->HeightOfPlane(plane));
        }
        image->Unlock(0);
        platform::SampleTimingInfo timing;
        timing.presentationTimeStamp = platform::MediaTime::FromMicroseconds(pts);
        auto sample = platform::SampleBuffer::CreateForImageBuffer(std::move(image), timing);
        rig_.plugin().AddVideoBuffer(camera_->getSourceId(), static_cast<void*>(sample.get()));
    }

    platform::SteppedCaptureClock clock_;
    CycleRig rig_;
    std::unique_ptr<zerivo::nerbo::media_source::VideoSourceModel> camera_;
    int64_t nextFrameUs_ = 0;
};

TEST(MultiSourceCycleTest, PushedSourceRecordsAPartAndTeardownFinishesTheNext) {
    testkit::TempDir dir("multi_source_cycle");
    PartRecording recording(600000);
    auto& p = recording.rig().plugin();
    const std::string first = dir.File("first.mp4");
    ASSERT_EQ(p.StartRecord(first, -1), 0);
    recording.StartCamera();
    recording.Feed(1000000);
    ASSERT_TRUE(recording.WaitForVideo(1000000 - 2 * PartRecording::kFrameUs));
    ASSERT_EQ(p.StopRecord(false), 0);
    // While recording every video progress was reported; the last one is the stop time.
    const auto reported = recording.rig().callbacks().Durations();
    ASSERT_FALSE(reported.empty());
    const int64_t stopAt = *std::max_element(reported.begin(), reported.end());
    ASSERT_TRUE(recording.FeedUntilExits(1));
    EXPECT_EQ(p.GetState(), State::kPreviewing);

    const auto facts = recording_probe::ProbeRecording(first);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.width, int(PartRecording::kWidth));
    EXPECT_EQ(facts.height, int(PartRecording::kHeight));
    EXPECT_NEAR(double(facts.frames), 30.0, 2.0);
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_EQ(recording_probe::DecodeErrors(first), "");
    // The part's duration is what the muxer wrote: the longer stream.
    const auto exits = recording.rig().callbacks().Exits();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].first, exits[0].second);
    EXPECT_NEAR(double(exits[0].first) / 1e6, std::max(facts.videoDurationS, facts.audioDurationS),
                0.034);
    EXPECT_EQ(p.GetTotalDuration(), exits[0].first);
    // Frames pushed while the stop waited for the audio are not in the part: it ends at the stop
    // time in both streams, or where the audio already was when the stop came (ahead of the
    // shown video by less than the pipeline's delay; the audio encoder may also have handed over
    // one AAC frame past it).
    constexpr double kAacFrameS = 1024.0 / 44100.0;
    constexpr double kAudioLeadS = 0.1;
    EXPECT_LE(facts.videoDurationS, double(stopAt) / 1e6 + kAudioLeadS);
    EXPECT_GE(double(exits[0].first) / 1e6, double(stopAt) / 1e6 - kAacFrameS - 0.001);
    EXPECT_LE(double(exits[0].first) / 1e6, double(stopAt) / 1e6 + kAudioLeadS + kAacFrameS);
    EXPECT_NEAR(facts.audioDurationS, facts.videoDurationS, kAacFrameS + 0.001);

    // Seeks next to the end of that part land on it.
    const int64_t end = exits[0].first;
    const std::pair<int64_t, int64_t> seeks[] = {{end + 999, end},
                                                 {end - 999, end},
                                                 {end + 1000, end + 1000},
                                                 {end - 1000, end - 1000},
                                                 {end, end}};
    for (const auto& [time, landed] : seeks) {
        SCOPED_TRACE("seek " + std::to_string(time - end) + " from the end");
        EXPECT_EQ(p.Seek(time), 0);
        EXPECT_EQ(p.GetTotalDuration(), landed);
    }
    ASSERT_EQ(p.Seek(end), 0);

    // A second part that waits for audio an hour away is finished by the teardown, with the
    // duration its file holds.
    const std::string second = dir.File("second.mp4");
    ASSERT_EQ(p.StartRecord(second, -1), 0);
    recording.StartCamera();
    recording.Feed(500000);
    recording.rig().VideoProgress(kHourUs);
    ASSERT_EQ(p.StopRecord(false), 0);
    ASSERT_EQ(p.GetState(), State::kStopping);
    recording.rig().Release();
    const auto all = recording.rig().callbacks().Exits();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(p.StitchPart({}, dir.File("none.mp4")), RecorderMultiSourcePlugin::kErrBadArgument);
    EXPECT_FALSE(Exists(dir.File("none.mp4")));
    const std::string joined = dir.File("joined.mp4");
    ASSERT_EQ(p.StitchPart({first, second}, joined), 0);
    const auto joinedFacts = recording_probe::ProbeRecording(joined);
    ASSERT_TRUE(joinedFacts.ok);
    // Each part may end one AAC frame past its last picture; the joined file keeps the pictures.
    EXPECT_NEAR(joinedFacts.formatDurationS, double(all[0].first + all[1].first) / 1e6,
                2 * 1024.0 / 44100.0 + 0.034);
    const auto secondFacts = recording_probe::ProbeRecording(second);
    ASSERT_TRUE(secondFacts.ok);
    EXPECT_GT(all[1].first, 0);
    EXPECT_EQ(all[1].first, all[1].second);
    EXPECT_NEAR(double(all[1].first) / 1e6,
                std::max(secondFacts.videoDurationS, secondFacts.audioDurationS), 0.034);
}

}  // namespace multi_source_cycle_test
}  // namespace
