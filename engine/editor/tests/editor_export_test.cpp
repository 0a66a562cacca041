// Export of a two-clip edit through the editor service's tasks: A from 1 s for 5 s, then B from
// 2 s for 5 s with a 1 s fade. The file is checked with ffprobe and against ffmpeg's own trim
// and xfade of the clips; the events are checked for order and count.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/plugin/MicroCoreHandler.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/editor/EditorNotifyMsg.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/tests/support/EditorEventLog.h"
#include "engine/editor/tests/support/EditorServiceLife.h"
#include "engine/editor/tests/support/ExportAudioChecks.h"
#include "engine/editor/tests/support/ExportProbe.h"
#include "engine/editor/tests/support/TwoClipSources.h"
#include "engine/media/codec/VirtualCompressionSession.h"
#include "engine/media/encode/VideoEncoderPlugin.h"
#include "engine/media/encode/VideoEncoderPluginMsgs.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace editor_test {
namespace {

using namespace zerivo::nerbo;

// Frames are compared by their index: the hardware path keeps times in whole milliseconds
// (33 ms, 66 ms, 100 ms), which ffmpeg's time-based pairing would match to the frame before.
// The times themselves are checked on their own.
const std::string kByIndex = "[0:v]settb=1/30,setpts=N[o];[1:v]settb=1/30,setpts=N[r];[o][r]";

class EditorExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>();
        ASSERT_TRUE(editor_test::MakeTwoClipSources(*dir_));
        // ffmpeg's lossless rendering of the same edit.
        ASSERT_TRUE(testkit::Ffmpeg(
            "-i " + testkit::ShellQuote(dir_->File("a.mp4")) + " -i " +
            testkit::ShellQuote(dir_->File("b.mp4")) +
            " -filter_complex '[0:v]trim=1:6,setpts=PTS-STARTPTS[a];[1:v]trim=2:7,setpts=PTS-"
            "STARTPTS[b];[a][b]xfade=transition=fade:duration=1:offset=4,format=yuv420p' "
            "-an -c:v ffv1 " +
            testkit::ShellQuote(dir_->File("reference.nut"))));
    }
    static void TearDownTestSuite() {
        sourcePcm_.clear();
        dir_.reset();
    }

    void SetUp() override {
        log_.Attach(*core_);
        ASSERT_NO_FATAL_FAILURE(StartEditorService(*core_, 640, 360, service_));
    }
    void TearDown() override { StopEditorService(*service_, *core_); }

    void AddEdit() {
        AddVideoArgs a{dir_->File("a.mp4"), 1'000'000, 5'000'000, {}, 640, 360};
        AddVideoArgs b{dir_->File("b.mp4"), 2'000'000, 5'000'000, {}, 640, 360};
        b.transition.type = 4;
        b.transition.overlapDuration = 1'000'000;
        ASSERT_EQ(service_->RunTask("AddVideo", a), 1);
        ASSERT_EQ(service_->RunTask("AddVideo", b), 2);
        ASSERT_EQ(service_->TotalDuration(), 9'000'000);
    }

    // A fresh service for the next case of a table.
    void Restart() {
        TearDown();
        log_.Clear();
        core_ = std::make_shared<zerivo::MicroCoreHandler>();
        SetUp();
    }

    // 640x360 at 30 fps, 4 Mbit/s, 48 kHz mono through the tasks; waits for the end when asked.
    void ExportAndWait(const std::string& out, int32_t codec, bool wait) {
        EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, codec};
        ASSERT_EQ(service_->RunTask("SetVideoEncodeParam", params), 0);
        ASSERT_EQ(service_->RunTask("SetOutputPath", out), 0);
        ASSERT_EQ(service_->RunTask("SetMode", int32_t(2)), 0);
        // The export graph in force is kept.
        ASSERT_EQ(service_->RunTask("SetMode", int32_t(2)), 0);
        ASSERT_EQ(service_->RunTask("Prepare"), 0);
        ASSERT_EQ(service_->RunTask("Play"), 0);
        if (wait) {
            ASSERT_TRUE(WaitForEnd());
        }
    }

    bool WaitForEnd() {
        const bool ended = log_.WaitForEndOrError(std::chrono::seconds(90));
        EXPECT_TRUE(ended) << "progress events " << log_.Count(kEditorEventProgress) << " last "
                           << (log_.Events().empty() ? -1 : log_.Events().back().param1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ended;
    }

    // One end after increasing progress; H.264 of `profile` and AAC LC 48 kHz mono; exactly 270
    // frames over 9 s that decode cleanly and match ffmpeg's rendering at 35 dB or more. The
    // per-frame figures of that match go to `stats`; the answer is the file's audio as Pcm()
    // gives it.
    std::vector<int16_t> CheckExport(const std::string& out, const std::string& profile,
                                     const std::string& stats) {
        for (const EditorEventRecord& e : log_.Events()) {
            if (e.event == kEditorEventError) ADD_FAILURE() << "error event " << e.param1;
        }
        EXPECT_EQ(log_.Count(kEditorEventEnd), 1u);
        const auto events = log_.Events();
        int64_t last = -1;
        for (const EditorEventRecord& e : events) {
            if (e.event != kEditorEventProgress) continue;
            EXPECT_GE(e.param1, last);
            last = e.param1;
        }
        if (events.empty() || log_.Count(kEditorEventEnd) != 1u) return {};
        EXPECT_EQ(events.back().event, kEditorEventEnd);

        const ProbedExport probed = ProbeExport(out);
        EXPECT_EQ(probed.video.codecName, "h264");
        EXPECT_EQ(probed.video.profile, profile);
        EXPECT_EQ(probed.video.readFrames, "270");
        EXPECT_EQ(probed.audio.codecName, "aac");
        EXPECT_EQ(probed.audio.profile, "LC");
        EXPECT_EQ(probed.audio.sampleRate, "48000");
        EXPECT_EQ(probed.audio.channels, "1");
        // 4 Mbit/s and 64 kbit/s for 9 s, with room for the rate control: packets carry only
        // their access units.
        EXPECT_LT(testkit::ReadFileBytes(out).size(), 7'000'000u);
        // The file ends at the edit's end: the last picture lasts one frame (not to the end of
        // the last AAC frame), the audio is cut there (to the millisecond of the video's time
        // scale).
        EXPECT_NEAR(probed.duration, 9.0, 0.0015);
        EXPECT_NEAR(probed.video.duration, 9.0, 0.0015);
        EXPECT_NEAR(probed.audio.duration, 9.0, 0.0015);
        // Each frame at its own time, to a tenth of a millisecond: none lost, none repeated, none
        // moved (times in whole milliseconds put two frames in three a third of one early, which
        // a player or a comparison by time shows as a repeated picture).
        for (size_t n = 0; n < probed.videoPtsTimes.size(); ++n) {
            EXPECT_NEAR(probed.videoPtsTimes[n], double(n) / 30.0, 0.0001) << "frame " << n;
        }
        EXPECT_EQ(probed.videoPtsTimes.size(), 270u);

        // One ffmpeg run decodes the whole file: its video against ffmpeg's rendering, its audio
        // (opened a second time, as Pcm() opens it) to samples. Messages carry their level, so
        // that a decode error shows among the figures.
        const std::string pcm = out + ".pcm";
        const auto run = testkit::RunCommand(
            "ffmpeg -nostdin -nostats -y -loglevel level+info -i " + testkit::ShellQuote(out) +
                " -i " + testkit::ShellQuote(dir_->File("reference.nut")) + " -ss 0.000000 -i " +
                testkit::ShellQuote(out) + " -lavfi '" + kByIndex + "psnr=stats_file=" + stats +
                "' -f null - -map 2:a -f s16le -ac 1 -ar 48000 " + testkit::ShellQuote(pcm),
            true);
        std::istringstream messages(run.output);
        for (std::string line; std::getline(messages, line);) {
            for (const char* level : {"[error]", "[fatal]", "[panic]"}) {
                if (line.find(level) != std::string::npos) ADD_FAILURE() << line;
            }
        }
        std::smatch match;
        const std::regex average("PSNR y:[0-9.inf]+ u:[0-9.inf]+ v:[0-9.inf]+ average:([0-9.]+)");
        EXPECT_TRUE(std::regex_search(run.output, match, average)) << run.output;
        if (!match.empty()) EXPECT_GE(std::atof(match[1].str().c_str()), 35.0) << match[0];
        if (const char* keep = std::getenv("ZANFO_KEEP_EXPORT")) {
            testkit::RunCommand("cp " + testkit::ShellQuote(out) + " " + testkit::ShellQuote(keep));
        }
        const std::vector<uint8_t> raw = testkit::ReadFileBytes(pcm);
        std::vector<int16_t> samples(raw.size() / 2);
        std::memcpy(samples.data(), raw.data(), samples.size() * 2);
        return samples;
    }

    // A clip's audio from `startS` on (Pcm()), decoded once for the suite.
    static const std::vector<int16_t>& SourcePcm(const char* name, double startS) {
        const std::string key = std::string(name) + "@" + std::to_string(startS);
        auto it = sourcePcm_.find(key);
        if (it == sourcePcm_.end())
            it = sourcePcm_.emplace(key, Pcm(dir_->File(name), startS)).first;
        return it->second;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    static inline std::map<std::string, std::vector<int16_t>> sourcePcm_;
    std::shared_ptr<zerivo::MicroCoreHandler> core_ = std::make_shared<zerivo::MicroCoreHandler>();
    std::shared_ptr<EditorService> service_;
    EditorEventLog log_;
};
std::unique_ptr<testkit::TempDir> EditorExportTest::dir_;

// One export path: the codec type handed to the service and the H.264 profile it gives.
struct ExportPath {
    const char* name;
    int32_t codec;
    const char* profile;
};
// Codec type 3 keeps the hardware path off (OpenH264); 1 takes the hardware encoder first, here
// the libx264 stand-in.
const ExportPath kPaths[] = {{"software", 3, "Constrained Baseline"}, {"hardware", 1, "Main"}};

TEST_F(EditorExportTest, TwoClipsWithFadeMatchFfmpeg) {
    for (const ExportPath& path : kPaths) {
        SCOPED_TRACE(path.name);
        Restart();
        AddEdit();
        const std::string out = dir_->File(std::string("out_") + path.name + ".mp4");
        testkit::UmbLogCapture capture(umb_logger::kLevelInfo);
        ExportAndWait(out, path.codec, true);
        // The export's end and the application's stop after it are told no fault: nothing is
        // stopped or released twice.
        ASSERT_EQ(service_->RunTask("Stop"), 0);
        std::string faults;
        for (const auto& line : capture.Lines())
            if (line.level >= umb_logger::kLevelError ||
                line.body.find("UnInit failed") != std::string::npos)
                faults += line.body + "\n";
        EXPECT_EQ(faults, "");
        const auto audio =
            CheckExport(out, path.profile, dir_->File(std::string("psnr_") + path.name + ".log"));

        // Audio outside the overlap keeps the level of its source span, window by window. The
        // window right after the overlap holds the hard cut of A, spread by the AAC coding.
        const auto& a = SourcePcm("a.mp4", 1.0);
        const auto& b = SourcePcm("b.mp4", 2.0);
        constexpr size_t kWindow = 24000;
        for (size_t w = 0; w < 18; ++w) {
            if (w == 8 || w == 9 || w == 10) continue;
            SCOPED_TRACE("window at " + std::to_string(double(w) / 2) + " s");
            const double source =
                w < 8 ? RmsDb(a, w * kWindow, kWindow) : RmsDb(b, (w - 8) * kWindow, kWindow);
            EXPECT_NEAR(RmsDb(audio, w * kWindow, kWindow), source, 0.5);
        }
    }
}

// An encoder that stalls now and then fills its input queue: the service pauses the render
// plugin on the queue's full state and plays it again when the queue has room. No frame is lost
// or made twice: every frame matches its own frame of ffmpeg's rendering.
TEST_F(EditorExportTest, SlowedEncoderPausesAndResumesTheRenderPlugin) {
    for (const ExportPath& path : kPaths) {
        SCOPED_TRACE(path.name);
        Restart();
        // The hooks outlive this scope (the fixture's TearDown still stops the service): what
        // they write is shared with them.
        struct Seen {
            std::mutex mutex;
            std::vector<uint32_t> renderSteps;
            std::weak_ptr<TesqoPlugin> encoder;
        };
        auto seen = std::make_shared<Seen>();
        EditorServiceHooks hooks;
        hooks.beforeControl = [seen](uint32_t id, uint32_t step) {
            std::lock_guard<std::mutex> lock(seen->mutex);
            if (id == uint32_t(kRenderPluginId)) seen->renderSteps.push_back(step);
            return 0;
        };
        hooks.videoEncoderReady = [seen](const std::shared_ptr<TesqoPlugin>& plugin) {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->encoder = plugin;
        };
        service_->SetHooks(hooks);
        AddEdit();
        const std::string out = dir_->File(std::string("slow_") + path.name + ".mp4");
        ExportAndWait(out, path.codec, false);
        std::shared_ptr<TesqoPlugin> encoder;
        {
            std::lock_guard<std::mutex> lock(seen->mutex);
            encoder = seen->encoder.lock();
        }
        ASSERT_TRUE(encoder);
        // Stalls of 400 ms every 600 ms on the encoder's queue while the export runs. The first
        // lasts until more frames wait than the encoder's pause threshold (15), however slowly
        // the render makes them, so that the queue fills at least once on any machine.
        std::atomic<bool> done{false};
        std::thread staller([&] {
            const auto queue = encoder->GetTaskQueue();
            queue->PostTask(avbase::CoreTask::create(
                avbase::Location("stall", "editor_export_test"), "stall until full",
                avbase::kTaskTypeCommand, [queue] {
                    testkit::WaitUntilCount(
                        [&] { return size_t(std::max(queue->GetDataTaskCount(), 0)); }, 16);
                }));
            while (!done.load()) {
                queue->PostTask(avbase::CoreTask::create(
                    avbase::Location("stall", "editor_export_test"), "stall",
                    avbase::kTaskTypeCommand,
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }));
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
            }
        });
        const bool ended = WaitForEnd();
        done.store(true);
        staller.join();
        ASSERT_TRUE(ended);
        const std::string stats = dir_->File(std::string("slow_psnr_") + path.name + ".log");
        CheckExport(out, path.profile, stats);
        {
            std::lock_guard<std::mutex> lock(seen->mutex);
            const auto& renderSteps = seen->renderSteps;
            // prepare, play, then a pause and a play from the encoder's states. The pause may
            // stay unanswered when the render had already drawn its last frame (a slow machine
            // renders slower than the stalls fill the queue); an earlier one must have been
            // answered, or the export could not have ended.
            ASSERT_GE(renderSteps.size(), 3u);
            EXPECT_EQ(renderSteps[0], kStepPrepare);
            EXPECT_EQ(renderSteps[1], kStepPlay);
            EXPECT_EQ(renderSteps[2], kStepPause);
            if (renderSteps.size() > 3) EXPECT_EQ(renderSteps[3], kStepPlay);
        }
        // Frame by frame against ffmpeg's rendering: a lost or repeated frame shifts every
        // later frame by one.
        const std::string lines = testkit::ReadFileText(stats);
        std::regex frame("n:([0-9]+) .*psnr_avg:([0-9.inf]+)");
        size_t frames = 0;
        for (auto it = std::sregex_iterator(lines.begin(), lines.end(), frame);
             it != std::sregex_iterator(); ++it, ++frames) {
            const std::string value = (*it)[2].str();
            if (value != "inf") {
                EXPECT_GE(std::atof(value.c_str()), 28.0) << "frame " << (*it)[1];
            }
        }
        EXPECT_EQ(frames, 270u);
    }
}

// The encoder's state codes while the export is prepared: a full queue pauses the render
// plugin, a resume waits for the export's own play, a frame dropped for its time stamp and a
// switch of encoder are only logged, and another failure is one error event.
TEST_F(EditorExportTest, EncoderStateCodes) {
    // Shared with the hook, which outlives this scope; written on the service's queue while
    // this thread waits in RunTask.
    auto record = std::make_shared<std::vector<std::pair<uint32_t, uint32_t>>>();
    auto& steps = *record;
    EditorServiceHooks hooks;
    hooks.beforeControl = [record](uint32_t id, uint32_t step) {
        record->emplace_back(id, step);
        return 0;
    };
    service_->SetHooks(hooks);
    AddEdit();
    EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, 3};
    ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, dir_->File("codes.mp4")));
    struct Case {
        int32_t code;
        bool renderPaused;
        size_t errors;
    };
    const Case cases[] = {
        {kVideoEncPluginPtsNotIncreasing, false, 0}, {kVideoEncStatePaused, true, 0},
        {kVideoEncStateResumed, false, 0},           {kVideoEncStateCreated, false, 0},
        {kVideoEncStateImplSwitch, false, 0},        {kVideoEncPluginBusy, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        steps.clear();
        ASSERT_EQ(service_->OwnCore()->SendMsg(
                      service_->id(), std::make_shared<VideoEncoderPluginStateRsp>(c.code)),
                  0);
        // A task after the message runs once the message was handled.
        ASSERT_EQ(service_->RunTask("CacheSize", int32_t(157286400)), 0);
        EXPECT_EQ(steps.size(), c.renderPaused ? 1u : 0u);
        if (c.renderPaused && !steps.empty()) {
            EXPECT_EQ(steps[0], std::make_pair(uint32_t(kRenderPluginId), kStepPause));
        }
        EXPECT_EQ(log_.Count(kEditorEventError), c.errors);
    }
    ASSERT_FALSE(log_.Events().empty());
    EXPECT_EQ(log_.Events().back().param1, kVideoEncPluginBusy);
}

// A full queue reported before the export plays keeps the render plugin waiting at play; the
// queue's room then plays it.
TEST_F(EditorExportTest, FullEncoderQueueHoldsTheRenderPluginAcrossPlay) {
    auto record = std::make_shared<std::vector<uint32_t>>();  // the render plugin's steps
    EditorServiceHooks hooks;
    hooks.beforeControl = [record](uint32_t id, uint32_t step) {
        if (id == uint32_t(kRenderPluginId)) record->push_back(step);
        return 0;
    };
    service_->SetHooks(hooks);
    AddEdit();
    EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, 3};
    ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, dir_->File("held.mp4")));
    const auto send = [&](int32_t code) {
        ASSERT_EQ(service_->OwnCore()->SendMsg(service_->id(),
                                               std::make_shared<VideoEncoderPluginStateRsp>(code)),
                  0);
        // A task after the message runs once the message was handled.
        ASSERT_EQ(service_->RunTask("CacheSize", int32_t(157286400)), 0);
    };
    send(kVideoEncStatePaused);
    ASSERT_EQ(service_->RunTask("Play"), 0);
    EXPECT_EQ(*record, (std::vector<uint32_t>{kStepPrepare, kStepPause}));
    send(kVideoEncStateResumed);
    EXPECT_EQ(*record, (std::vector<uint32_t>{kStepPrepare, kStepPause, kStepPlay}));
}

// With an MV and a bitrate below 1000 b/s, the export's play gives the video encoder twice the
// quality default for the output size, and 1.2 times that as its maximum; a bitrate of its own,
// or no MV, sends nothing.
TEST_F(EditorExportTest, MvExportDoublesTheQualityBitrate) {
    // The template: A's picture screened over the edit, B's audio as its music.
    const std::string mv = dir_->File("mv");
    ASSERT_TRUE(testkit::RunCommand("mkdir -p " + testkit::ShellQuote(mv)).ok());
    const std::string config = R"({"music":"music.m4a","effects":[
        {"eid":1,"video":"clip.mp4"},{"eid":3,"video":"main"},
        {"eid":2,"src":"1,3","filterName":"Screen"}]})";
    ASSERT_TRUE(testkit::WriteFileBytes(mv + "/config.json",
                                        std::vector<uint8_t>(config.begin(), config.end())));
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(dir_->File("a.mp4")) +
                                " -t 3 -an -c:v copy " + testkit::ShellQuote(mv + "/clip.mp4")));
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(dir_->File("b.mp4")) +
                                " -t 3 -vn -c:a copy " + testkit::ShellQuote(mv + "/music.m4a")));
    struct Case {
        const char* what;
        bool withMv;
        int32_t bitrate;
        const char* line;  // empty: no new rate
    };
    // Quality 1 at 640x360: 3.0 x 500 kbit/s.
    const Case cases[] = {
        {"MV, quality bitrate", true, 500, "avgBitRate(3000), maxBitRate(3600)"},
        {"MV, a bitrate of its own", true, 4'000'000, ""},
        {"no MV", false, 500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        AddEdit();
        if (c.withMv) {
            ASSERT_EQ(service_->RunTask("ApplyMV", mv), 0);
        }
        testkit::UmbLogCapture capture;
        EncodeParams params{30.0, 30, c.bitrate, 23, 640, 360, 48000, 1, 1, 3};
        ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, dir_->File("mv_out.mp4")));
        ASSERT_EQ(service_->RunTask("Play"), 0);
        if (*c.line != 0) {
            EXPECT_TRUE(testkit::WaitUntil([&] { return capture.Contains(c.line); },
                                           std::chrono::seconds(10)));
        } else {
            // The first case shows its line well within this time.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_FALSE(capture.Contains("VideoEncoderPluginUpdateConfigMsg"));
        }
        service_->RunTask("Stop");
    }
}

TEST_F(EditorExportTest, BadClipsAreRefusedAtPrepare) {
    const std::string a = dir_->File("a.mp4");
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i sine=f=440:d=5 -c:a aac " +
                                testkit::ShellQuote(dir_->File("audio_only.m4a"))));
    const auto bytes = testkit::ReadFileBytes(a);
    ASSERT_GT(bytes.size(), 1000u);
    ASSERT_TRUE(
        testkit::WriteFileBytes(dir_->File("truncated.mp4"), bytes.data(), bytes.size() / 2));
    std::vector<uint8_t> corrupt(bytes.size(), 0x5a);
    ASSERT_TRUE(testkit::WriteFileBytes(dir_->File("corrupt.mp4"), corrupt));
    const char* names[] = {"missing.mp4", "truncated.mp4", "corrupt.mp4", "audio_only.m4a"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Restart();
        AddVideoArgs args{dir_->File(name), 0, 2'000'000, {}, 640, 360};
        ASSERT_EQ(service_->RunTask("AddVideo", args), 1);
        EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, 3};
        ASSERT_EQ(service_->RunTask("SetVideoEncodeParam", params), 0);
        const std::string out = dir_->File(std::string("bad_") + name + ".mp4");
        ASSERT_EQ(service_->RunTask("SetOutputPath", out), 0);
        ASSERT_EQ(service_->RunTask("SetMode", int32_t(2)), 0);
        // Refused at prepare with the opening's code; nothing is played.
        EXPECT_NE(service_->RunTask("Prepare"), 0);
        EXPECT_EQ(service_->State(), 1u);
        EXPECT_NE(service_->RunTask("Play"), 0);
        EXPECT_EQ(log_.Count(kEditorEventEnd), 0u);
    }
}

// Takes the hardware path away on the encoder's own queue once it has taken `at` pictures: a data
// task that queues itself again behind the frames that came meanwhile until then. The count it
// fired at goes to `firedAt`.
void FailHardwareAt(const std::shared_ptr<VideoEncoderPlugin>& encoder, uint64_t at,
                    bool unavailable, const std::shared_ptr<std::atomic<int64_t>>& firedAt) {
    encoder->GetTaskQueue()->PostTask(avbase::CoreTask::create(
        avbase::Location("FailHardwareAt", "editor_export_test"), "fail hardware",
        avbase::kTaskTypeData, [encoder, at, unavailable, firedAt] {
            if (encoder->TakenCount() < at) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                FailHardwareAt(encoder, at, unavailable, firedAt);
                return;
            }
            if (unavailable) VirtualCompressionSession::SetAvailable(false);
            VirtualCompressionSession::InvalidateAllSessions();
            firedAt->store(int64_t(encoder->TakenCount()));
        }));
}

// The hardware path goes in the middle of an export, made unavailable (the software encoder takes
// over) or only invalidated (a new session takes over): the export still ends with its end event
// and no error, and its file has all 270 pictures, each at its time, decoding cleanly to ffmpeg's
// rendering, with exactly one key frame where the new encoder began.
TEST_F(EditorExportTest, HardwarePathLostMidExportStillEnds) {
    struct Restore {
        ~Restore() { VirtualCompressionSession::SetAvailable(true); }
    } restore;
    for (const bool unavailable : {true, false}) {
        SCOPED_TRACE(unavailable ? "unavailable" : "invalidated");
        Restart();
        auto encoder = std::make_shared<std::weak_ptr<TesqoPlugin>>();
        EditorServiceHooks hooks;
        hooks.videoEncoderReady = [encoder](const std::shared_ptr<TesqoPlugin>& plugin) {
            *encoder = plugin;
        };
        service_->SetHooks(hooks);
        AddEdit();
        const std::string out = dir_->File(unavailable ? "lost_hw_sw.mp4" : "lost_hw_hw.mp4");
        // A key frame every 4 s (120 pictures): the one of the switch stands alone.
        EncodeParams params{30.0, 120, 4'000'000, 23, 640, 360, 48000, 1, 1, 1};
        ASSERT_NO_FATAL_FAILURE(PrepareExport(*service_, params, out));
        auto plugin = std::dynamic_pointer_cast<VideoEncoderPlugin>(encoder->lock());
        ASSERT_TRUE(plugin);
        ASSERT_TRUE(plugin->IsHardwareEncoder());
        auto firedAt = std::make_shared<std::atomic<int64_t>>(-1);
        constexpr uint64_t kAt = 135;
        FailHardwareAt(plugin, kAt, unavailable, firedAt);
        plugin.reset();
        ASSERT_EQ(service_->RunTask("Play"), 0);
        ASSERT_TRUE(WaitForEnd());
        CheckExport(out, "Main",
                    dir_->File(unavailable ? "lost_hw_sw_psnr.log" : "lost_hw_hw_psnr.log"));
        const int64_t at = firedAt->load();
        ASSERT_GE(at, int64_t(kAt));
        ASSERT_LT(at, 200);
        auto probe = testkit::FfprobeJson("-select_streams v:0 -show_packets", out);
        ASSERT_TRUE(probe.IsObject() && probe.HasMember("packets"));
        std::vector<int64_t> keys;
        int64_t index = 0;
        for (const auto& p : probe["packets"].GetArray()) {
            if (std::string(p["flags"].GetString()).find('K') != std::string::npos)
                keys.push_back(index);
            ++index;
        }
        // 0 and 120 by the interval; then the new encoder's first picture: the one the encoder
        // met the lost session with, or the one before if the session still held it.
        ASSERT_GE(keys.size(), 3u);
        EXPECT_EQ(keys[0], 0);
        EXPECT_EQ(keys[1], 120);
        EXPECT_TRUE(keys[2] == at || keys[2] == at - 1) << keys[2] << " at " << at;
        if (keys.size() > 3) EXPECT_GE(keys[3], keys[2] + 60);
        VirtualCompressionSession::SetAvailable(true);
    }
}

TEST_F(EditorExportTest, OutputFailures) {
    AddEdit();
    EncodeParams params{30.0, 30, 4'000'000, 23, 640, 360, 48000, 1, 1, 3};
    ASSERT_EQ(service_->RunTask("SetVideoEncodeParam", params), 0);
    // Without an output path the switch fails and leaves mode and plugins as they were; the
    // next switch builds the graph.
    EXPECT_EQ(service_->RunTask("SetMode", int32_t(2)), kEditorExportGraphFailed);
    EXPECT_EQ(service_->Mode(), 0);
    EXPECT_EQ(service_->PluginRecords().size(), 4u);
    // Nothing would drive a play: prepare answers the wrong state, not 0 with no end to come.
    EXPECT_EQ(service_->RunTask("Prepare"), kEditorWrongState);
    EXPECT_EQ(service_->State(), 1u);
    // An existing FIFO as the output is refused without being opened, and stays a FIFO.
    const std::string fifo = dir_->File("out_fifo.mp4");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(service_->RunTask("SetOutputPath", fifo), 0);
    EXPECT_EQ(service_->RunTask("SetMode", int32_t(2)), kEditorExportGraphFailed);
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // A file that cannot be opened (its folder is a file): the same, and nothing is left over.
    const std::string blocked = dir_->File("a.mp4") + "/out.mp4";
    ASSERT_EQ(service_->RunTask("SetOutputPath", blocked), 0);
    EXPECT_EQ(service_->RunTask("SetMode", int32_t(2)), kEditorExportGraphFailed);
    EXPECT_EQ(service_->Mode(), 0);
    EXPECT_EQ(service_->PluginRecords().size(), 4u);
    ASSERT_EQ(service_->RunTask("SetOutputPath", dir_->File("second.mp4")), 0);
    EXPECT_EQ(service_->RunTask("SetMode", int32_t(2)), 0);
    EXPECT_EQ(service_->Mode(), 2);
    EXPECT_EQ(service_->PluginRecords().size(), 7u);
    EXPECT_EQ(log_.Count(kEditorEventEnd), 0u);
}

}  // namespace
}  // namespace editor_test
