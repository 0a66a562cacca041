// The transcoder's states and calls in and out of order, its SetParam keys, Init's checks and
// refusals (an output it cannot write, a codec without decoder), cancel versus end, a decoder that
// stays busy, errors reported once (with event 8005), event 8001's facts, calls from inside its
// callbacks, and Release while it runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/media/decode/video/VideoDecoder.h"
#include "engine/media/decode/video/VideoDecoderErrors.h"
#include "engine/media/decode/video/VideoDecoderFactory.h"
#include "engine/tools/transcode/IMediaFilter.h"
#include "engine/tools/transcode/Transcode2.h"
#include "engine/tools/transcode/TranscodeConfig.h"
#include "engine/tools/transcode/TranscodeErrors.h"
#include "engine/tools/transcode/TranscodeFactory.h"
#include "engine/tools/transcode/tests/support/TranscodeClips.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using transcode_test::RecordingCallback;

bool LifecycleExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A small input's property: video 160x120 and audio.
Ob::TranscodeProperty LifecycleProperty(const std::string& output, Ob::ITranscodeCallback* cb) {
    Ob::TranscodeProperty p = transcode_test::MakeProperty(transcode_test::PlainClip(), output, cb);
    p.output_width = 160;
    p.output_height = 120;
    return p;
}

// A transcoder brought to `state` on the plain clip.
std::unique_ptr<Ob::Transcode2> LifecycleReach(int32_t state, RecordingCallback* cb,
                                               const std::string& output) {
    auto t = std::make_unique<Ob::Transcode2>();
    if (state == 0) return t;
    const Ob::TranscodeProperty p = LifecycleProperty(output, cb);
    EXPECT_EQ(t->Init(&p), 0);
    if (state >= 2) {
        EXPECT_EQ(t->Start(), 0);
    }
    if (state == 2) t->Pause();
    EXPECT_EQ(t->GetState(), state);
    return t;
}

TEST(TranscodeLifecycle, StateTable) {
    struct Case {
        int32_t from;
        const char* op;
        int32_t result;  // for the operations with one
        int32_t to;
        const char* log;  // a line the call writes, or null
    };
    const Case cases[] = {
        {0, "Start", -1, 0, "wrong state 0, not init or pause"},
        {0, "Pause", 0, 0, "wrong state 0, not running"},
        {0, "Stop", 0, 0, "wrong state 0, not running or pause"},
        {0, "Uninit", 0, 0, "wrong state 0, not inited."},
        {0, "SetParam", 0, 0, "SetParam. key 5, value 3."},
        {1, "Init", -4, 1, "wrong state 1, Init func need uninit."},
        {1, "Start", 0, 3, nullptr},
        {1, "Pause", 0, 1, "wrong state 1, not running"},
        {1, "Stop", 0, 1, "wrong state 1, not running or pause"},
        {1, "Uninit", 0, 0, nullptr},
        {1, "SetParam", -4, 1, "wrong state 1, not uninited"},
        {2, "Init", -4, 2, "wrong state 2, Init func need uninit."},
        {2, "Start", 0, 3, nullptr},
        {2, "Pause", 0, 2, "already pause. ignore func call"},
        {2, "Stop", 0, 1, nullptr},
        {2, "Uninit", 0, 0, nullptr},
        {2, "SetParam", -4, 2, "wrong state 2, not uninited"},
        {3, "Init", -4, 3, "wrong state 3, Init func need uninit."},
        {3, "Start", 0, 3, "already running. ignore func call"},
        {3, "Pause", 0, 2, nullptr},
        {3, "Stop", 0, 1, nullptr},
        {3, "Uninit", 0, 0, nullptr},
        {3, "SetParam", -4, 3, "wrong state 3, not uninited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + c.op);
        RecordingCallback cb;
        const std::string output = transcode_test::NewPath("state.mp4");
        auto t = LifecycleReach(c.from, &cb, output);
        testkit::UmbLogCapture log;
        const std::string op = c.op;
        int32_t result = 0;
        if (op == "Init") {
            const Ob::TranscodeProperty p = LifecycleProperty(output, &cb);
            result = t->Init(&p);
        } else if (op == "Start") {
            result = t->Start();
        } else if (op == "Pause") {
            t->Pause();
        } else if (op == "Stop") {
            t->Stop();
        } else if (op == "Uninit") {
            t->Uninit();
        } else {
            result = t->SetParam(Ob::kTranscodeKeyQuality, 3);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(t->GetState(), c.to);
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log, "transcode2")) << c.log;
        }
        // A run that was stopped or released has ended with on_exit.
        if (c.from >= 2 && (op == "Stop" || op == "Uninit")) {
            EXPECT_EQ(cb.Exits(), 1);
        }
    }
}

TEST(TranscodeLifecycle, SetParamKeys) {
    struct Case {
        int32_t key;
        int32_t value;
        size_t index;  // the index that changes, or 99 for none
        int32_t stored;
        const char* log;
    };
    const Case cases[] = {
        {0, 1, Ob::kEncChoice, 1, nullptr},
        {1, 720, 99, 0, "not support. using Init param instead."},
        {2, 1280, 99, 0, "not support. using Init param instead."},
        {3, 7, Ob::kEncFormat, 7, nullptr},
        {4, 3, Ob::kEncFeature, 3, nullptr},
        {5, 2, Ob::kEncQuality, 2, nullptr},
        {6, 30, Ob::kEncGop, 30, nullptr},
        {6, 0, Ob::kEncGop, 1,
         "SetParam. OB_VIDEO_GOP_SIZE, value 0 invalid. using default value 1"},
        {7, 0, Ob::kEncBps, 0, nullptr},
        {8, 30, Ob::kEncFps, 30, nullptr},
        {8, 0, Ob::kEncFps, 25, "SetParam. OB_VIDEO_FPS, value 0 invalid. using default value 25"},
        {9, 5, 9, 5, nullptr},
        {10, 6, 10, 6, nullptr},
        {11, 0, Ob::kEncCrf, 0, nullptr},
        {12, 1, Ob::kEncColorSpace, 1, nullptr},
        {13, 2, Ob::kEncColorRange, 2, nullptr},
        {1000, 2, Ob::kEncBitrateMode, 2, "unknown key 1000, value 2"},
        {17, 9, 99, 0, "unknown key 17, value 9"},
        {-3, 9, 99, 0, "unknown key -3, value 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + "=" + std::to_string(c.value));
        Ob::Transcode2 t;
        const Ob::VideoEncodeParam before = t.GetEncodeParam();
        testkit::UmbLogCapture log;
        EXPECT_EQ(t.SetParam(c.key, c.value), 0);
        Ob::VideoEncodeParam expected = before;
        if (c.index != 99) expected[c.index] = c.stored;
        EXPECT_EQ(t.GetEncodeParam().values, expected.values);
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log, "transcode2")) << c.log;
        }
    }
}

TEST(TranscodeLifecycle, InitRefusesBadPropertiesAndPathsWithoutWriting) {
    testkit::TempDir dir("transcode_init");
    const std::string text = dir.File("notes.txt");
    ASSERT_TRUE(testkit::WriteFileText(text, "not a media file\n"));
    const std::string input = dir.File("input.mp4");
    ASSERT_TRUE(testkit::RunCommand("cp " + testkit::ShellQuote(transcode_test::PlainClip()) + " " +
                                    testkit::ShellQuote(input))
                    .ok());
    const std::string link = dir.File("link.mp4");
    ASSERT_EQ(::symlink(input.c_str(), link.c_str()), 0);
    const std::string hard = dir.File("hard.mp4");
    ASSERT_EQ(::link(input.c_str(), hard.c_str()), 0);
    const auto original = testkit::ReadFileBytes(input);
    const std::string out = dir.File("out.mp4");

    struct Case {
        const char* name;
        std::function<void(Ob::TranscodeProperty*)> edit;
        int32_t result;
    };
    const Case cases[] = {
        {"no input", [](Ob::TranscodeProperty* p) { p->inputPath = nullptr; }, -20003003},
        {"no output", [](Ob::TranscodeProperty* p) { p->outputPath = nullptr; }, -20003003},
        {"nothing wanted", [](Ob::TranscodeProperty* p) { p->needv = p->needa = false; },
         -20010004},
        {"negative crop x",
         [](Ob::TranscodeProperty* p) {
             p->cropMode = 1;
             p->crop_x = -1;
             p->crop_width = p->crop_height = 10;
         },
         -20010002},
        {"empty crop",
         [](Ob::TranscodeProperty* p) {
             p->cropMode = 1;
             p->crop_width = 0;
             p->crop_height = 10;
         },
         -20010002},
        {"no output size", [](Ob::TranscodeProperty* p) { p->output_width = 0; }, -20003009},
        {"output is the input", [&](Ob::TranscodeProperty* p) { p->outputPath = input.c_str(); },
         -20003003},
        {"output links to the input",
         [&](Ob::TranscodeProperty* p) { p->outputPath = link.c_str(); }, -20003003},
        {"output is a hard link", [&](Ob::TranscodeProperty* p) { p->outputPath = hard.c_str(); },
         -20003003},
        {"text input", [&](Ob::TranscodeProperty* p) { p->inputPath = text.c_str(); }, -20003010},
        {"missing input", [&](Ob::TranscodeProperty* p) { p->inputPath = "/nonexistent/in.mp4"; },
         -20003010},
        {"folder input", [&](Ob::TranscodeProperty* p) { p->inputPath = dir.path().c_str(); },
         -20003010},
        {"start at the end", [](Ob::TranscodeProperty* p) { p->startT = 4000000; }, -20003010},
        {"start past the end",
         [](Ob::TranscodeProperty* p) {
             p->startT = 9000000;
             p->endT = 12000000;
         },
         -20003010},
        {"bad encoder choice", [](Ob::TranscodeProperty*) {}, -10003001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ob::Transcode2 t;
        if (std::string(c.name) == "bad encoder choice") t.SetParam(Ob::kTranscodeKeyEncoder, 4);
        Ob::TranscodeProperty p = transcode_test::MakeProperty(input, out, nullptr);
        p.output_width = 160;
        p.output_height = 120;
        c.edit(&p);
        EXPECT_EQ(t.Init(&p), c.result);
        EXPECT_EQ(t.GetState(), 0);
        EXPECT_FALSE(LifecycleExists(out));
        EXPECT_EQ(t.Start(), -1);
    }
    EXPECT_EQ(Ob::Transcode2().Init(nullptr), -1);
    EXPECT_EQ(testkit::ReadFileBytes(input), original);
}

TEST(TranscodeLifecycle, WindowAndDuration) {
    struct Case {
        int64_t start, end, duration;
    };
    const Case cases[] = {
        {2000000, 5000000, 3000000},
        {0, 0, 10000000},              // 0: to the end of the input
        {7000000, 60000000, 3000000},  // cut to the input
    };
    for (const Case& c : cases) {
        Ob::Transcode2 t;
        EXPECT_EQ(t.GetDuration(), 0);  // -1 - -1 before Init
        const std::string output = transcode_test::NewPath("window.mp4");
        Ob::TranscodeProperty p =
            transcode_test::MakeProperty(transcode_test::TurnedClip(), output, nullptr);
        p.startT = c.start;
        p.endT = c.end;
        p.output_width = 64;
        p.output_height = 64;
        ASSERT_EQ(t.Init(&p), 0);
        EXPECT_NEAR(static_cast<double>(t.GetDuration()), static_cast<double>(c.duration), 50000.0);
        t.Uninit();
        EXPECT_EQ(t.GetState(), 0);
    }
}

// The white list is a setting, empty by default: nothing is granted until a device name and its
// list are set; a granted double codec still transcodes with the first pair.
TEST(TranscodeLifecycle, WhiteListGrantsNothingByDefault) {
    Ob::TranscodeConfig::Reset();
    EXPECT_FALSE(Ob::TranscodeConfig::IsFeatureInWhiteList(Ob::kTranscodeFeatureDoubleCodec));
    EXPECT_FALSE(Ob::TranscodeConfig::IsFeatureInWhiteList(Ob::kTranscodeFeatureReserved));
    Ob::TranscodeConfig::SetDeviceName("bench-board");
    EXPECT_FALSE(Ob::TranscodeConfig::IsFeatureInWhiteList(Ob::kTranscodeFeatureDoubleCodec));
    Ob::TranscodeConfig::SetWhiteList(Ob::kTranscodeFeatureDoubleCodec, {"other", "bench-board"});
    EXPECT_TRUE(Ob::TranscodeConfig::IsFeatureInWhiteList(Ob::kTranscodeFeatureDoubleCodec));
    EXPECT_FALSE(Ob::TranscodeConfig::IsFeatureInWhiteList(Ob::kTranscodeFeatureReserved));
    EXPECT_FALSE(Ob::TranscodeConfig::IsFeatureInWhiteList(7));

    testkit::UmbLogCapture log;
    RecordingCallback cb;
    const std::string output = transcode_test::NewPath("double.mp4");
    Ob::Transcode2 t;
    const Ob::TranscodeProperty p = LifecycleProperty(output, &cb);
    ASSERT_EQ(t.Init(&p), 0);
    EXPECT_TRUE(log.Contains("transcode uses a second decoder and encoder", "transcode2"));
    ASSERT_EQ(t.Start(), 0);
    ASSERT_TRUE(cb.Wait());
    EXPECT_TRUE(cb.Errors().empty());
    Ob::TranscodeConfig::Reset();
    EXPECT_FALSE(Ob::TranscodeConfig::IsFeatureInWhiteList(Ob::kTranscodeFeatureDoubleCodec));
}

// Stop or Release from inside a callback would join the thread it runs on: refused, logged.
class ReentrantCallback : public RecordingCallback {
  public:
    Ob::ITranscodeV2* target = nullptr;
    std::atomic<int> tried{0};
    void on_progress(int32_t percent) override {
        RecordingCallback::on_progress(percent);
        if (tried.fetch_add(1) == 0) {
            target->Stop();
            target->Uninit();
            Ob::TranscodeFactory::Release(target);
        }
    }
};

TEST(TranscodeLifecycle, StopUninitAndReleaseInsideACallbackAreRefused) {
    testkit::UmbLogCapture log;
    ReentrantCallback cb;
    const std::string output = transcode_test::NewPath("reentrant.mp4");
    Ob::ITranscodeV2* t = Ob::TranscodeFactory::CreateV2();
    cb.target = t;
    const Ob::TranscodeProperty p = LifecycleProperty(output, &cb);
    ASSERT_EQ(t->Init(&p), 0);
    ASSERT_EQ(t->Start(), 0);
    ASSERT_TRUE(cb.Wait());
    EXPECT_EQ(log.Count("transcode2", "called from a transcode callback: refused"), 3u);
    EXPECT_TRUE(cb.Errors().empty());
    EXPECT_EQ(cb.Progress().back(), 100);
    EXPECT_TRUE(LifecycleExists(output));
    Ob::TranscodeFactory::Release(t);
}

// on_exit of a cancelled run finds the half file already gone; a run that ended keeps it.
class ExitProbe : public RecordingCallback {
  public:
    std::string output;
    std::atomic<bool> existed_at_exit{false};
    std::atomic<bool> progressed{false};
    void on_progress(int32_t percent) override {
        RecordingCallback::on_progress(percent);
        progressed.store(true);
    }
    void on_exit() override {
        existed_at_exit.store(LifecycleExists(output));
        RecordingCallback::on_exit();
    }
};

TEST(TranscodeLifecycle, CancelRemovesTheUnfinishedFileAndAStopAfterTheEndKeepsIt) {
    {
        ExitProbe cb;
        cb.output = transcode_test::NewPath("cancel.mp4");
        Ob::Transcode2 t;
        const Ob::TranscodeProperty p = LifecycleProperty(cb.output, &cb);
        ASSERT_EQ(t.Init(&p), 0);
        ASSERT_EQ(t.Start(), 0);
        ASSERT_TRUE(
            testkit::WaitUntil([&] { return cb.progressed.load(); }, std::chrono::seconds(120)));
        t.Stop();
        EXPECT_EQ(cb.Exits(), 1);  // on_exit came before Stop returned
        EXPECT_FALSE(cb.existed_at_exit.load());
        EXPECT_FALSE(LifecycleExists(cb.output));
    }
    {
        ExitProbe cb;
        cb.output = transcode_test::NewPath("ended.mp4");
        Ob::Transcode2 t;
        const Ob::TranscodeProperty p = LifecycleProperty(cb.output, &cb);
        ASSERT_EQ(t.Init(&p), 0);
        ASSERT_EQ(t.Start(), 0);
        ASSERT_TRUE(cb.Wait());
        t.Stop();
        EXPECT_TRUE(cb.existed_at_exit.load());
        EXPECT_EQ(cb.Exits(), 1);
        const auto streams = transcode_test::ProbeStreams(cb.output);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].frames, 100);  // 4 s at 25 pictures a second
    }
}

TEST(TranscodeLifecycle, ReleaseWhileRunningStopsAndEndsOnce) {
    for (int pause = 0; pause < 2; ++pause) {
        RecordingCallback cb;
        const std::string output = transcode_test::NewPath("released.mp4");
        Ob::ITranscodeV2* t = Ob::TranscodeFactory::CreateV2();
        const Ob::TranscodeProperty p = LifecycleProperty(output, &cb);
        ASSERT_EQ(t->Init(&p), 0);
        ASSERT_EQ(t->Start(), 0);
        if (pause) t->Pause();
        Ob::TranscodeFactory::Release(t);
        EXPECT_EQ(cb.Exits(), 1);
    }
    Ob::TranscodeFactory::Release(nullptr);
}

// The entries of a folder and everything below it ("name/" for a folder), sorted.
std::vector<std::string> LifecycleTree(const std::string& folder, const std::string& prefix = "") {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const std::string path = folder + "/" + name;
        ::lstat(path.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            names.push_back(prefix + name + "/");
            for (const std::string& below : LifecycleTree(path, prefix + name + "/"))
                names.push_back(below);
        } else {
            names.push_back(prefix + name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// File access of the calling thread as an unprivileged user, so that permission bits hold for
// a root test run too (the file-system id is per thread). No effect for other users.
class LifecycleUnprivileged {
  public:
    LifecycleUnprivileged() : switched_(::geteuid() == 0) {
        if (switched_) ::setfsuid(65534);
    }
    ~LifecycleUnprivileged() {
        if (switched_) ::setfsuid(0);
    }
    LifecycleUnprivileged(const LifecycleUnprivileged&) = delete;
    LifecycleUnprivileged& operator=(const LifecycleUnprivileged&) = delete;

  private:
    const bool switched_;
};

// An output the muxer cannot open fails Init with the muxer's code, leaves state 0 and nothing
// behind: no file, no folder made on the way, and what the path held before stays as it was. A
// video stream whose codec has no decoder fails Init with -20010003 before anything is written.
TEST(TranscodeLifecycle, InitFailsWithTheComponentsCodeAndLeavesNothingBehind) {
    testkit::TempDir dir("transcode_unwritable");
    // Readable by the unprivileged user: the input and the folders around it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string input = dir.File("input.mp4");
    ASSERT_TRUE(testkit::RunCommand("cp " + testkit::ShellQuote(transcode_test::PlainClip()) + " " +
                                    testkit::ShellQuote(input))
                    .ok());
    ASSERT_EQ(::chmod(input.c_str(), 0644), 0);
    const std::string mpeg2 = dir.File("mpeg2.mp4");
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i "
                        "sine=duration=1 -c:v mpeg2video -c:a aac " +
                        testkit::ShellQuote(mpeg2)));
    const std::string locked = dir.File("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    const std::string notes = dir.File("notes.txt");
    ASSERT_TRUE(testkit::WriteFileText(notes, "a file, not a folder\n"));
    const std::string folder = dir.File("taken");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string fifo = dir.File("pipe.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string long_name = dir.File("new/sub/" + std::string(300, 'n') + ".mp4");

    struct Case {
        const char* name;
        std::string input;
        std::string output;
        bool unprivileged;
        int32_t result;
        const char* log;
    };
    const Case cases[] = {
        {"folder without write permission", input, locked + "/out.mp4", true, -10001014,
         "muxer init for"},
        {"new folder in a folder without write permission", input, locked + "/new/out.mp4", true,
         -1, "muxer init for"},
        {"path under a regular file", input, notes + "/out.mp4", false, -10001014,
         "muxer init for"},
        {"path two folders under a regular file", input, notes + "/sub/out.mp4", false, -1,
         "muxer init for"},
        {"output is a folder", input, folder, false, -10001014, "muxer init for"},
        {"output is a FIFO", input, fifo, false, -10001014, "muxer init for"},
        {"folders made, then a name too long", input, long_name, false, -10001014,
         "removed the folder"},
        {"codec without decoder", mpeg2, dir.File("mpeg2_out.mp4"), false, -20010003,
         "create videodec failed."},
    };
    const std::vector<std::string> before = LifecycleTree(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCallback cb;
        Ob::Transcode2 t;
        Ob::TranscodeProperty p = transcode_test::MakeProperty(c.input, c.output, &cb);
        p.output_width = 160;
        p.output_height = 120;
        testkit::UmbLogCapture log;
        int32_t result = 0;
        {
            std::unique_ptr<LifecycleUnprivileged> user;
            if (c.unprivileged) user = std::make_unique<LifecycleUnprivileged>();
            result = t.Init(&p);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(t.GetState(), 0);
        EXPECT_TRUE(log.Contains(c.log, "transcode2")) << c.log;
        EXPECT_EQ(t.Start(), -1);
        EXPECT_EQ(LifecycleTree(dir.path()), before);
        EXPECT_EQ(cb.Ends(), "");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(testkit::ReadFileText(notes), "a file, not a folder\n");
}

// A stepped clock for the retry timeout: while the gated decoder refuses, every look moves it on
// by `step` ms; other waits (an audio filter's) take no time on it.
class LifecycleSteppedClock {
  public:
    explicit LifecycleSteppedClock(int64_t step) : step_(step) {}
    int64_t Look() {
        const int64_t step = stepping.load() ? step_ : 0;
        return now_.fetch_add(step) + step;
    }
    int64_t Now() const { return now_.load(); }
    std::atomic<bool> stepping{false};

  private:
    const int64_t step_;
    std::atomic<int64_t> now_{0};
};

// A real decoder behind a gate: while the gate says so, a packet is answered "try again" and stays
// with the transcoder.
class LifecycleGatedDecoder : public zerivo::nerbo::VideoDecoder {
  public:
    struct Counts {
        std::atomic<int64_t> taken{0};
        std::atomic<int64_t> refused{0};
        std::atomic<int64_t> first_refusal_at{-1};  // the clock's time
    };
    using Gate = std::function<bool(int64_t taken)>;

    LifecycleGatedDecoder(std::unique_ptr<zerivo::nerbo::VideoDecoder> inner, Gate gate,
                          Counts* counts, LifecycleSteppedClock* clock)
        : inner_(std::move(inner)), gate_(std::move(gate)), counts_(counts), clock_(clock) {}

    uint32_t GetDecoderType() const override { return inner_->GetDecoderType(); }
    int32_t Init(const zerivo::nerbo::VideoDecodeConfig& config) override {
        return inner_->Init(config);
    }
    int32_t Decode(const zerivo::nerbo::VideoPacket* packet) override {
        const bool refuse = gate_(counts_->taken.load());
        clock_->stepping.store(refuse);
        if (refuse) {
            int64_t none = -1;
            counts_->first_refusal_at.compare_exchange_strong(none, clock_->Now());
            counts_->refused.fetch_add(1);
            return zerivo::nerbo::kVdecTryAgain;
        }
        counts_->taken.fetch_add(1);
        return inner_->Decode(packet);
    }
    int32_t flushCache(bool keep) override { return inner_->flushCache(keep); }
    void clearCache() override { inner_->clearCache(); }
    void Uninit() override { inner_->Uninit(); }

  private:
    std::unique_ptr<zerivo::nerbo::VideoDecoder> inner_;
    Gate gate_;
    Counts* counts_;
    LifecycleSteppedClock* clock_;
};

// Makes gated decoders over the factory's decoders.
Ob::Transcode2::VideoDecoderMaker LifecycleGatedMaker(LifecycleGatedDecoder::Gate gate,
                                                      LifecycleGatedDecoder::Counts* counts,
                                                      LifecycleSteppedClock* clock) {
    return [gate, counts, clock](const zerivo::nerbo::VideoDecodeConfig& config,
                                 zerivo::nerbo::VideoDecoderCallback* callback)
               -> std::unique_ptr<zerivo::nerbo::VideoDecoder> {
        auto inner = zerivo::nerbo::CreateVideoDecoder(config, callback);
        if (!inner) return nullptr;
        return std::make_unique<LifecycleGatedDecoder>(std::move(inner), gate, counts, clock);
    };
}

// Records the retry clock's time of the first error, and stops the clock's steps there: the
// waits that follow (the audio's) are not the refusing decoder's.
class LifecycleClockedCallback : public RecordingCallback {
  public:
    explicit LifecycleClockedCallback(LifecycleSteppedClock* clock) : clock_(clock) {}
    void on_error(int32_t code) override {
        int64_t none = -1;
        error_at.compare_exchange_strong(none, clock_->Now());
        clock_->stepping.store(false);
        RecordingCallback::on_error(code);
    }
    std::atomic<int64_t> error_at{-1};

  private:
    LifecycleSteppedClock* clock_;
};

// A decoder busy while the video filter has a picture waiting: the demux thread waits for the
// filter to take it and offers the packet again. Each look at the retry clock while the decoder
// refuses counts a second, so a wait that was not woken by the filter (only re-checked once a
// second) would reach the timeout.
TEST(TranscodeLifecycle, BusyDecoderIsOfferedAgainWhenTheFilterTakesAPicture) {
    LifecycleSteppedClock clock(1000);
    LifecycleGatedDecoder::Counts counts;
    RecordingCallback cb;
    const std::string output = transcode_test::NewPath("busy.mp4");
    Ob::Transcode2 t;
    t.SetRetryClock([&clock] { return clock.Look(); });
    t.SetVideoDecoderMaker(LifecycleGatedMaker(
        [&t](int64_t) {
            Ob::IMediaFilter* filter = t.GetVideoFilter();
            return filter && filter->Count() > 0;
        },
        &counts, &clock));
    const Ob::TranscodeProperty p = LifecycleProperty(output, &cb);
    ASSERT_EQ(t.Init(&p), 0);
    ASSERT_EQ(t.Start(), 0);
    ASSERT_TRUE(cb.Wait());
    EXPECT_EQ(cb.Ends(), "X");
    EXPECT_GT(counts.refused.load(), 0);
    const auto streams = transcode_test::ProbeStreams(output);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].frames, 100);
}

// A decoder that stays busy: after 10 s by the retry clock (stepped, no real wait) the video
// ends with what it has, -20010005 is reported once, the audio goes on to its end, and the run
// ends with one on_exit and a file that decodes.
TEST(TranscodeLifecycle, DecoderThatStaysBusyEndsTheVideoAfterTheRetryTimeout) {
    LifecycleSteppedClock clock(6000);
    LifecycleGatedDecoder::Counts counts;
    LifecycleClockedCallback cb(&clock);
    const std::string output = transcode_test::NewPath("stuck.mp4");
    Ob::Transcode2 t;
    t.SetRetryClock([&clock] { return clock.Look(); });
    t.SetVideoDecoderMaker(
        LifecycleGatedMaker([](int64_t taken) { return taken >= 30; }, &counts, &clock));
    testkit::UmbLogCapture log;
    const Ob::TranscodeProperty p = LifecycleProperty(output, &cb);
    ASSERT_EQ(t.Init(&p), 0);
    ASSERT_EQ(t.Start(), 0);
    ASSERT_TRUE(cb.Wait());
    EXPECT_EQ(cb.Ends(), "EX");
    EXPECT_EQ(cb.Errors(), std::vector<int32_t>{Ob::kTranscodeRetryTimeout});
    EXPECT_EQ(log.Count("transcode2", "retry timeout"), 1u);
    EXPECT_EQ(counts.taken.load(), 30);
    ASSERT_GE(counts.first_refusal_at.load(), 0);
    const int64_t waited = cb.error_at.load() - counts.first_refusal_at.load();
    // Ended by the stepped clock (the real one would leave it unmoved): the decoder had refused
    // for at least the timeout by it.
    EXPECT_GE(waited, Ob::Transcode2::kRetryTimeoutMs);

    const auto streams = transcode_test::ProbeStreams(output);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_GT(streams[0].frames, 0);
    EXPECT_LE(streams[0].frames, 30);
    EXPECT_GT(streams[1].duration, 3.9);  // the audio to the end of the 4 s clip
    EXPECT_EQ(testkit::RunCommand(testkit::FfmpegCommand(
                                      "-v error -i " + testkit::ShellQuote(output) + " -f null -"),
                                  true)
                  .output,
              "");
}

// The factory's software decoder presented as one that delivers on a thread of its own: after
// its first packet it says it still delivers, and the second time the demux thread asks (its
// look right before it waits) a helper thread ends that delivery and tells the transcoder, as a
// hardware decoder's thread does when it goes idle without a picture.
class LifecycleIdleDecoder : public zerivo::nerbo::VideoDecoder {
  public:
    LifecycleIdleDecoder(std::unique_ptr<zerivo::nerbo::VideoDecoder> inner,
                         zerivo::nerbo::VideoDecoderCallback* callback, std::atomic<int64_t>* asked)
        : inner_(std::move(inner)), callback_(callback), asked_(asked) {}
    ~LifecycleIdleDecoder() override { JoinHelper(); }

    uint32_t GetDecoderType() const override { return zerivo::nerbo::kVideoDecoderTypeHardware; }
    int32_t Init(const zerivo::nerbo::VideoDecodeConfig& config) override {
        return inner_->Init(config);
    }
    int32_t Decode(const zerivo::nerbo::VideoPacket* packet) override {
        const int32_t result = inner_->Decode(packet);
        if (decoded_++ == 0) delivering_.store(true);
        return result;
    }
    int32_t flushCache(bool keep) override { return inner_->flushCache(keep); }
    void clearCache() override { inner_->clearCache(); }
    void Uninit() override {
        JoinHelper();
        inner_->Uninit();
    }
    bool IsDelivering() override {
        if (!delivering_.load()) return false;
        if (asked_->fetch_add(1) + 1 == 2) {
            helper_ = std::thread([this] {
                delivering_.store(false);
                callback_->OnDeliveryIdle();
            });
        }
        return true;
    }

  private:
    void JoinHelper() {
        if (helper_.joinable()) helper_.join();
    }

    std::unique_ptr<zerivo::nerbo::VideoDecoder> inner_;
    zerivo::nerbo::VideoDecoderCallback* callback_;
    int64_t decoded_ = 0;  // demux thread
    std::atomic<bool> delivering_{false};
    std::atomic<int64_t>* asked_;  // times IsDelivering answered true
    std::thread helper_;
};

// A decoder's thread that goes idle without delivering anything is told apart by its signal
// alone: the demux thread, waiting for it with its re-check an hour away, the retry clock
// standing still and nothing else under way (no audio, no picture decoded yet), offers the next
// packet once the transcoder hears that the thread went idle.
TEST(TranscodeLifecycle, DemuxThreadWaitingForADeliveryWakesWhenTheDecoderGoesIdle) {
    RecordingCallback cb;
    std::atomic<int64_t> asked{0};
    const std::string output = transcode_test::NewPath("idle_signal.mp4");
    Ob::Transcode2 t;
    t.SetRetryClock([] { return int64_t{0}; });
    t.SetBusyRecheck(std::chrono::hours(1));
    t.SetVideoDecoderMaker([&asked](const zerivo::nerbo::VideoDecodeConfig& config,
                                    zerivo::nerbo::VideoDecoderCallback* callback)
                               -> std::unique_ptr<zerivo::nerbo::VideoDecoder> {
        zerivo::nerbo::VideoDecodeConfig software = config;
        software.mCodecType = zerivo::nerbo::kVideoCodecTypeFFmpeg;
        auto inner = zerivo::nerbo::CreateVideoDecoder(software, callback);
        if (!inner) return nullptr;
        return std::make_unique<LifecycleIdleDecoder>(std::move(inner), callback, &asked);
    });
    Ob::TranscodeProperty p = LifecycleProperty(output, &cb);
    p.needa = false;
    ASSERT_EQ(t.Init(&p), 0);
    ASSERT_EQ(t.Start(), 0);
    ASSERT_TRUE(cb.Wait(60)) << "the demux thread slept through the idle signal";
    EXPECT_EQ(cb.Ends(), "X");
    EXPECT_EQ(asked.load(), 2);
    const auto streams = transcode_test::ProbeStreams(output);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].frames, 100);
}

// The factory's decoder, counting the times it answered that its own thread still delivers.
class LifecycleWatchedDecoder : public zerivo::nerbo::VideoDecoder {
  public:
    LifecycleWatchedDecoder(std::unique_ptr<zerivo::nerbo::VideoDecoder> inner,
                            std::atomic<int64_t>* delivering)
        : inner_(std::move(inner)), delivering_(delivering) {}

    uint32_t GetDecoderType() const override { return inner_->GetDecoderType(); }
    int32_t Init(const zerivo::nerbo::VideoDecodeConfig& config) override {
        return inner_->Init(config);
    }
    int32_t Decode(const zerivo::nerbo::VideoPacket* packet) override {
        return inner_->Decode(packet);
    }
    int32_t flushCache(bool keep) override { return inner_->flushCache(keep); }
    void clearCache() override { inner_->clearCache(); }
    void Uninit() override { inner_->Uninit(); }
    void SetAsyncDecode(bool async) override { inner_->SetAsyncDecode(async); }
    bool IsDelivering() override {
        const bool delivering = inner_->IsDelivering();
        if (delivering) delivering_->fetch_add(1);
        return delivering;
    }

  private:
    std::unique_ptr<zerivo::nerbo::VideoDecoder> inner_;
    std::atomic<int64_t>* delivering_;
};

// The hardware decoder delivers on its session's thread; the demux thread offers it the next
// packet once that thread says it went idle, also after pictures that lead to nothing: those
// before the window, in the excluded clip, and discarded packets' dropped samples. Only signals
// end the demux thread's waits here (its re-check is an hour away and the retry clock stands
// still), so an idle state that was not told would hang the run.
TEST(TranscodeLifecycle, HardwareDecoderIsOfferedTheNextPacketWhenItsThreadGoesIdle) {
    std::atomic<int64_t> delivering{0};
    RecordingCallback cb;
    const std::string output = transcode_test::NewPath("idle.mp4");
    Ob::Transcode2 t;
    t.SetRetryClock([] { return int64_t{0}; });
    t.SetBusyRecheck(std::chrono::hours(1));
    t.SetVideoDecoderMaker([&delivering](const zerivo::nerbo::VideoDecodeConfig& config,
                                         zerivo::nerbo::VideoDecoderCallback* callback)
                               -> std::unique_ptr<zerivo::nerbo::VideoDecoder> {
        auto inner = zerivo::nerbo::CreateVideoDecoder(config, callback);
        if (!inner) return nullptr;
        EXPECT_EQ(inner->GetDecoderType(), zerivo::nerbo::kVideoDecoderTypeHardware);
        return std::make_unique<LifecycleWatchedDecoder>(std::move(inner), &delivering);
    });
    Ob::TranscodeProperty p = LifecycleProperty(output, &cb);
    p.useHWDecoder = true;
    p.startT = 1000000;
    p.endT = 3500000;
    p.excludeClips = {{2000000, 2600000}};
    ASSERT_EQ(t.Init(&p), 0);
    ASSERT_EQ(t.Start(), 0);
    ASSERT_TRUE(cb.Wait(120));
    EXPECT_EQ(cb.Ends(), "X");
    EXPECT_GT(delivering.load(), 0);

    // The 25 fps pictures of the window less the clip (its ends included).
    int64_t kept = 0;
    for (int64_t t_us = 0; t_us < 4000000; t_us += 40000) {
        if (t_us >= p.startT && t_us < p.endT && !(t_us >= 2000000 && t_us <= 2600000)) ++kept;
    }
    const auto streams = transcode_test::ProbeStreams(output);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].frames, kept);
}

// Every statistics event that reaches a report object.
class LifecycleStatRecorder : public umb_stat::StatManager {
  public:
    bool Init(const umb_stat::StatManagerConfig&) override { return true; }
    uint64_t SendStat(uint32_t id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.emplace_back(id, params);
        return sent_.size();
    }
    std::vector<std::pair<uint32_t, std::map<std::string, std::string>>> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(sent_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, std::map<std::string, std::string>>> sent_;
};

class TranscodeEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        umb_stat::SetStatManagerImplFactory([this]() -> std::shared_ptr<umb_stat::StatManager> {
            recorder_ = std::make_shared<LifecycleStatRecorder>();
            return recorder_;
        });
        report_ = avbase::mirdle::TesqoEventReport::CreateEventReport({});
        report_->SetCacheDir(dir_.File("stat"));
        ASSERT_TRUE(recorder_);
    }
    void TearDown() override {
        avbase::mirdle::TesqoEventReport::Release(report_);
        umb_stat::SetStatManagerImplFactory(nullptr);
    }
    std::vector<std::pair<uint32_t, std::map<std::string, std::string>>> Sent() {
        report_->FlushQueuedEvents();
        return recorder_->Take();
    }

    testkit::TempDir dir_{"transcode_events"};
    std::shared_ptr<LifecycleStatRecorder> recorder_;
    avbase::mirdle::TesqoEventReport* report_ = nullptr;
};

// The value of `key` in the first part of an event text that begins with `section`.
std::string EventValue(const std::string& text, const std::string& section,
                       const std::string& key) {
    const size_t at = text.find(section);
    if (at == std::string::npos) return "";
    const std::string pair = key + "=";
    size_t k = text.find(pair, at + section.size());
    if (k == std::string::npos) return "";
    k += pair.size();
    return text.substr(k, text.find_first_of("&;", k) - k);
}

TEST_F(TranscodeEvents, InitEventCarriesTheInputsFactsAndErrorsAreReportedOnce) {
    RecordingCallback cb;
    Ob::Transcode2 t;
    const std::string output = transcode_test::NewPath("events.mp4");
    Ob::TranscodeProperty p =
        transcode_test::MakeProperty(transcode_test::TurnedClip(), output, &cb);
    p.reportId = report_->GetId();
    p.startT = 1000000;
    p.endT = 3000000;
    p.output_width = 90;
    p.output_height = 160;
    Sent();
    ASSERT_EQ(t.Init(&p), 0);
    const auto init = Sent();
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].first, 8001u);
    std::string text;
    for (const auto& [key, value] : init[0].second) text += key + "=" + value + "&";
    SCOPED_TRACE(text);

    const auto streams = transcode_test::ProbeStreams(transcode_test::TurnedClip());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(EventValue(text, "video:", "width"), std::to_string(streams[0].width));
    EXPECT_EQ(EventValue(text, "video:", "height"), std::to_string(streams[0].height));
    EXPECT_EQ(EventValue(text, "video:", "codecId"), "1");
    EXPECT_EQ(EventValue(text, "video:", "rotate"), "270");  // ffprobe's 90 counter-clockwise
    EXPECT_EQ(streams[0].rotation, 90);
    EXPECT_NEAR(std::stod(EventValue(text, "video:", "duration")) / 1e6, streams[0].duration, 0.05);
    EXPECT_EQ(EventValue(text, "audio:", "sampleRate"), std::to_string(streams[1].sample_rate));
    EXPECT_EQ(EventValue(text, "audio:", "channel"), std::to_string(streams[1].channels));
    EXPECT_EQ(EventValue(text, "audio:", "codecId"), "1001");
    EXPECT_NE(text.find("find 2 streams."), std::string::npos);
    EXPECT_EQ(EventValue(text, "imp:", "mActualStartTime"), "1000000");
    EXPECT_EQ(EventValue(text, "imp:", "mActualEndTime"), "3000000");
    EXPECT_EQ(EventValue(text, "InitPty:", "output_width"), "90");

    // Two errors: one on_error, one event 8005 with the first code.
    t.ReportErrorAndStop(-7);
    t.ReportErrorAndStop(-8);
    EXPECT_EQ(cb.Errors(), std::vector<int32_t>{-7});
    auto errors = Sent();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 8005u);
    std::string error_text;
    for (const auto& [key, value] : errors[0].second) error_text += value;
    EXPECT_NE(error_text.find("-7"), std::string::npos) << error_text;

    // After Uninit and a new Init the next error is reported again.
    t.Uninit();
    ASSERT_EQ(t.Init(&p), 0);
    Sent();
    t.ReportErrorAndStop(-9);
    EXPECT_EQ(cb.Errors(), (std::vector<int32_t>{-7, -9}));
    EXPECT_EQ(Sent().size(), 1u);
}

}  // namespace
