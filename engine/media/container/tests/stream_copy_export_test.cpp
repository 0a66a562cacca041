// The range stream copy against `ffmpeg -ss S -to E -i in -c copy`: the same packets (framemd5 of
// both outputs), the faststart layout, the display matrix, progress, cancel, and every failure
// ending once with a code and without touching the input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include "engine/media/container/StreamCopyExport.h"
#include "engine/media/container/tests/support/TestMedia.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using zerivo::nerbo::StreamCopyExport;
using zerivo::nerbo::StreamCopyOptions;
using zerivo::nerbo::StreamCopyResult;
using zerivo::nerbo::StreamCopyStatus;

// Completions of one export, and the progress values seen while it ran.
struct CopyRun {
    // The callback may run on the exporter's own thread while the test reads, so both sides take
    // this lock to reach results.
    std::mutex mutex;
    std::vector<StreamCopyResult> results;
    testkit::Gate done;

    // The returned callback holds a plain pointer to this CopyRun, so the run has to stay alive
    // until the last call has returned. A repeated completion is recorded as another entry instead
    // of replacing the first, which lets tests check that exactly one arrived.
    StreamCopyExport::Completion Completion() {
        return [this](const StreamCopyResult& result) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                results.push_back(result);
            }
            // Opened after the result is stored and the lock released, so a thread that gets past
            // the gate finds the result in place.
            done.Open();
        };
    }
    // Hands out a copy made under the lock; a late second completion cannot then grow the vector
    // while the caller looks at it.
    std::vector<StreamCopyResult> Results() {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
};

// The clips are made once for the suite and shared by its tests, so a test must write to names of
// its own and leave the source clips as they are. The HEVC chain has two commands in a fixed
// order, because turned.mp4 is remuxed from the hevc.mp4 that the first one writes.
class StreamCopyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("stream_copy");
        // A shared prefix of 8 s at 30 frames per second, which is 240 frames. It ends in a space
        // because the codec options are appended straight to it.
        const std::string av =
            "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -t 8 -pix_fmt yuv420p ";
        // The outcome is kept rather than asserted here, so that SetUp can stop each test with a
        // readable reason before its body runs.
        ok_ = testkit::FfmpegChains({
            // Groups of 30 with B-frames, and AAC with its priming.
            {av + "-c:v libx264 -preset ultrafast -g 30 -bf 3 -c:a aac " + Q("bf.mp4")},
            // Irregular groups (scene cuts), no B-frames.
            {av + "-c:v libx264 -preset ultrafast -g 45 -keyint_min 7 -bf 0 -c:a aac " +
             Q("gop.mp4")},
            {"-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine -t 4 -pix_fmt yuv420p "
             "-c:v libx265 -x265-params log-level=none:keyint=10:bframes=2 -tag:v hvc1 -c:a aac " +
                 Q("hevc.mp4"),
             "-i " + Q("hevc.mp4") + " -c copy -metadata:s:v:0 rotate=90 " + Q("turned.mp4")},
            {"-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 5 -c:a aac " + Q("tone.m4a")},
        });
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_) << "ffmpeg could not make the clips"; }

    static std::string Path(const std::string& name) { return dir_->File(name); }
    // For names that go into a command line; calls into the exporter take the unquoted Path
    // instead.
    static std::string Q(const std::string& name) { return testkit::ShellQuote(Path(name)); }

    // Runs an export to its end; the one result (a test failure when there is not exactly one).
    static StreamCopyResult Export(const StreamCopyOptions& options) {
        // Declared before the exporter so that it is destroyed after it. If the wait below times
        // out, the exporter's destructor may still deliver the completion into this object.
        CopyRun run;
        StreamCopyExport exporter(options);
        EXPECT_EQ(exporter.Start(run.Completion()), 0);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. For the same reason an empty list falls back to a default result below.
        EXPECT_TRUE(run.done.Wait(std::chrono::seconds(60)));
        const auto results = run.Results();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? StreamCopyResult{} : results.front();
    }

    // Takes both ends in seconds and stores a start and a length in microseconds: 2.5 to 4.1 gives
    // startUs 2500000 and durationUs 1600000. Rounding keeps a product that lands just under a
    // whole number from losing a microsecond. Nothing is clamped, so equal ends give a length of 0
    // and a negative start passes through for the failure cases.
    static StreamCopyOptions Options(const std::string& input, const std::string& output,
                                     double start, double end) {
        StreamCopyOptions o;
        o.input = Path(input);
        o.output = Path(output);
        o.startUs = std::llround(start * 1e6);
        o.durationUs = std::llround(end * 1e6) - o.startUs;
        return o;
    }

    // Every packet of every stream as ffmpeg lists it: time base, times, size and hash.
    static std::string FrameMd5(const std::string& path) {
        // -map 0 takes all streams instead of one of each kind, and -c copy makes the hashes cover
        // the stored packets, not decoded pictures or samples.
        const auto result = testkit::RunCommand(testkit::FfmpegCommand(
            "-i " + testkit::ShellQuote(path) + " -map 0 -c copy -f framemd5 -"));
        EXPECT_TRUE(result.ok()) << path;
        return result.output;
    }

    static testkit::TempDir* dir_;
    static bool ok_;
};

testkit::TempDir* StreamCopyTest::dir_ = nullptr;
bool StreamCopyTest::ok_ = false;

// How many descriptors of this process are open on `path`.
int CopyOpenCount(const std::string& path) {
    // The links under /proc/self/fd name resolved paths, so the path is resolved in the same way
    // before comparing.
    const std::filesystem::path target = std::filesystem::weakly_canonical(path);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor can be closed by another thread between the listing and this read. The
        // overload with an error code then returns an empty path, which does not match, instead of
        // throwing.
        if (std::filesystem::read_symlink(entry.path(), error) == target) ++count;
    }
    return count;
}

// Six decimals give ffmpeg the same microsecond that Options computes: 1.17 becomes "1.170000"
// here and 1170000 there.
std::string CopyArgText(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", value);
    return text;
}

TEST_F(StreamCopyTest, PacketsEqualFfmpegsRangeCopy) {
    struct Case {
        const char* input;
        double start;
        double end;
    };
    const Case cases[] = {
        {"bf.mp4", 2, 7},         // starts on a key frame (1 s groups)
        {"bf.mp4", 2.5, 4.1},     // inside groups at both ends
        {"bf.mp4", 0, 1.5},       // from the start, through the priming
        {"bf.mp4", 6.4, 30},      // past the end of the file
        {"gop.mp4", 1.17, 5.93},  // irregular groups
        {"hevc.mp4", 0.9, 3.3},   // HEVC with its hvc1 tag
        {"turned.mp4", 1, 2.5},   // display matrix
        {"tone.m4a", 0.51, 3.2},  // audio only
    };
    // Numbers the output pairs, because several cases cut the same input and would otherwise share
    // file names.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + CopyArgText(c.start) + "-" + CopyArgText(c.end));
        const std::string mine = "mine" + std::to_string(n) + ".mp4";
        const std::string ref = "ref" + std::to_string(n) + ".mp4";
        ++n;
        // Both times stand before -i, which makes them input options: -to is then a position in
        // the source, like the end given to Options, and not a length counted from the cut.
        ASSERT_TRUE(testkit::Ffmpeg("-ss " + CopyArgText(c.start) + " -to " + CopyArgText(c.end) +
                                    " -i " + Q(c.input) + " -c copy " + Q(ref)));
        const StreamCopyResult result = Export(Options(c.input, mine, c.start, c.end));
        ASSERT_EQ(result.status, StreamCopyStatus::kCompleted) << result.message;
        EXPECT_EQ(result.code, 0);
        const std::string expected = FrameMd5(Path(ref));
        // Without this, two listings that both failed would be equal as empty strings.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(FrameMd5(Path(mine)), expected);
        // Optimised for network use: the index before the media data.
        const auto boxes = container_test::TopLevelBoxes(Path(mine));
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        // Both boxes must be found before their order means anything: with mdat absent its
        // iterator is end(), and moov < mdat would still hold.
        EXPECT_TRUE(moov != boxes.end() && mdat != boxes.end() && moov < mdat);
    }
}

TEST_F(StreamCopyTest, KeepsTheSourcesParametersAndDisplayMatrix) {
    ASSERT_EQ(Export(Options("turned.mp4", "turned_cut.mp4", 0.5, 2)).status,
              StreamCopyStatus::kCompleted);
    const std::string entries =
        "-show_entries stream=codec_name,codec_tag_string,width,height,sample_rate,channels:"
        "stream_side_data=rotation";
    const auto src = testkit::FfprobeJson(entries, Path("turned.mp4"));
    const auto out = testkit::FfprobeJson(entries, Path("turned_cut.mp4"));
    ASSERT_TRUE(src.IsObject() && out.IsObject());
    const auto& s = src["streams"];
    const auto& o = out["streams"];
    // Ends the test on a differing stream count, before the loop indexes both arrays with the same
    // i.
    ASSERT_EQ(o.Size(), s.Size());
    for (rapidjson::SizeType i = 0; i < s.Size(); ++i) {
        for (const char* key : {"codec_name", "codec_tag_string"}) {
            EXPECT_STREQ(o[i][key].GetString(), s[i][key].GetString()) << key;
        }
    }
    // The coded size stays 176x144, not swapped, because the turn is carried by the side data
    // alone.
    EXPECT_EQ(o[0]["width"].GetInt(), 176);
    EXPECT_EQ(o[0]["height"].GetInt(), 144);
    ASSERT_TRUE(o[0].HasMember("side_data_list"));
    EXPECT_EQ(o[0]["side_data_list"][0]["rotation"].GetInt(),
              s[0]["side_data_list"][0]["rotation"].GetInt());
    EXPECT_EQ(o[1]["sample_rate"], s[1]["sample_rate"]);
}

TEST_F(StreamCopyTest, ProgressNeverFallsAndEndsAtOne) {
    StreamCopyExport exporter(Options("bf.mp4", "progress.mp4", 0, 8));
    EXPECT_EQ(exporter.progress(), 0.0);
    EXPECT_EQ(exporter.status(), StreamCopyStatus::kWaiting);
    CopyRun run;
    ASSERT_EQ(exporter.Start(run.Completion()), 0);
    std::vector<double> seen;
    while (!run.done.IsOpen()) seen.push_back(exporter.progress());
    // One more sample after the gate opens. It brings the end value into the comparison and keeps
    // seen from being empty when the export finishes before the first poll.
    seen.push_back(exporter.progress());
    ASSERT_TRUE(run.done.Wait());
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_GE(seen[i], seen[i - 1]) << i;
    EXPECT_GE(seen.front(), 0.0);
    EXPECT_EQ(exporter.progress(), 1.0);
    EXPECT_EQ(exporter.status(), StreamCopyStatus::kCompleted);
    EXPECT_EQ(exporter.result().status, StreamCopyStatus::kCompleted);
    // An exporter runs once: a second Start is refused with a code, and the refusal must not reach
    // the completion, so the count below stays at one.
    EXPECT_EQ(exporter.Start(run.Completion()), zerivo::nerbo::kStreamCopyErrorStarted);
    EXPECT_EQ(run.Results().size(), 1u);
}

TEST_F(StreamCopyTest, CancelEndsOnceCancelledAndLeavesNoOutput) {
    // Before Start: ends at once.
    {
        StreamCopyExport exporter(Options("bf.mp4", "cancel_early.mp4", 0, 8));
        exporter.Cancel();
        CopyRun run;
        // Start still succeeds after an early Cancel; the cancellation is reported through the
        // completion like any other end.
        ASSERT_EQ(exporter.Start(run.Completion()), 0);
        ASSERT_TRUE(run.done.Wait());
        ASSERT_EQ(run.Results().size(), 1u);
        EXPECT_EQ(run.Results()[0].status, StreamCopyStatus::kCancelled);
        EXPECT_NE(access(Path("cancel_early.mp4").c_str(), F_OK), 0);
    }
    // While it reads its input (a FIFO fed by the test): the cancel is seen once the header has
    // been read and the output begun, and the begun output is removed.
    const std::string fifo = Path("slow.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(
        testkit::Ffmpeg("-i " + Q("bf.mp4") + " -c copy -movflags +faststart " + Q("fast.mp4")));
    // Opened for reading and writing, so that neither side's open waits for the other.
    const int feed = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(feed, 0);
    StreamCopyOptions o = Options("bf.mp4", "cancel_late.mp4", 1, 5);
    // Replaces the path that Options built, since fifo is already a full path.
    o.input = fifo;
    CopyRun run;
    StreamCopyExport exporter(o);
    ASSERT_EQ(exporter.Start(run.Completion()), 0);
    // Two descriptors are the test's own feed and the exporter's input, so from here the export is
    // known to have opened the FIFO.
    ASSERT_TRUE(testkit::WaitUntil([&] { return CopyOpenCount(fifo) == 2; }));
    exporter.Cancel();
    exporter.Cancel();
    // Nothing has been written to the FIFO yet, so the export is still waiting for its header and
    // cannot have ended.
    EXPECT_FALSE(run.done.IsOpen());
    const std::vector<uint8_t> bytes = testkit::ReadFileBytes(Path("fast.mp4"));
    size_t fed = 0;
    while (fed < bytes.size() && !run.done.IsOpen()) {
        // feed is non-blocking, so a full pipe gives EAGAIN and the loop can look at the gate
        // again. It is also open for reading, so writing after the exporter has closed its side
        // raises no SIGPIPE. A write may take part of the bytes, hence the running offset.
        const ssize_t n = write(feed, bytes.data() + fed, bytes.size() - fed);
        if (n > 0) fed += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) break;
        if (n < 0) std::this_thread::yield();
    }
    // Closes the test's writing end, so a reader that has drained the FIFO gets end of file
    // instead of waiting for more.
    close(feed);
    ASSERT_TRUE(run.done.Wait(std::chrono::seconds(60)));
    ASSERT_EQ(run.Results().size(), 1u);
    EXPECT_EQ(run.Results()[0].status, StreamCopyStatus::kCancelled);
    EXPECT_EQ(exporter.status(), StreamCopyStatus::kCancelled);
    EXPECT_NE(access(Path("cancel_late.mp4").c_str(), F_OK), 0);
}

TEST_F(StreamCopyTest, FailuresEndOnceWithACodeAndTouchNoInput) {
    // Two other names for gop.mp4 that a comparison of path text would not recognise. The hard
    // link is used as an output and the symlink as an input, so both sides are covered.
    ASSERT_EQ(link(Path("gop.mp4").c_str(), Path("hard.mp4").c_str()), 0);
    ASSERT_EQ(symlink(Path("gop.mp4").c_str(), Path("soft.mp4").c_str()), 0);
    ASSERT_TRUE(testkit::WriteFileText(Path("text.mp4"), "not a media file"));
    const std::vector<uint8_t> source = testkit::ReadFileBytes(Path("gop.mp4"));
    struct Case {
        const char* name;
        StreamCopyOptions options;
        int32_t code;
    };
    // tone.m4a holds just an audio stream, so switching audio off leaves no stream to copy.
    StreamCopyOptions no_audio = Options("tone.m4a", "none.mp4", 0, 1);
    no_audio.copyAudio = false;
    // The -1 to 2 case has a valid length of 3000000 microseconds, so its negative start alone
    // must cause the range error; 2 to 2 tests a zero length with a valid start.
    const Case cases[] = {
        {"hard link", Options("gop.mp4", "hard.mp4", 1, 2),
         zerivo::nerbo::kStreamCopyErrorSameFile},
        {"symlink", Options("soft.mp4", "gop.mp4", 1, 2), zerivo::nerbo::kStreamCopyErrorSameFile},
        {"same path", Options("gop.mp4", "gop.mp4", 1, 2), zerivo::nerbo::kStreamCopyErrorSameFile},
        {"missing", Options("absent.mp4", "out_missing.mp4", 1, 2), AVERROR(ENOENT)},
        {"not media", Options("text.mp4", "out_text.mp4", 1, 2), AVERROR_INVALIDDATA},
        {"no folder", Options("gop.mp4", "no/such/dir.mp4", 1, 2), AVERROR(ENOENT)},
        {"empty range", Options("gop.mp4", "out_empty.mp4", 2, 2),
         zerivo::nerbo::kStreamCopyErrorRange},
        {"negative start", Options("gop.mp4", "out_neg.mp4", -1, 2),
         zerivo::nerbo::kStreamCopyErrorRange},
        {"nothing to copy", no_audio, zerivo::nerbo::kStreamCopyErrorNoStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a message logged by an earlier case cannot satisfy this
        // one's check.
        testkit::UmbLogCapture log;
        const StreamCopyResult result = Export(c.options);
        EXPECT_EQ(result.status, StreamCopyStatus::kFailed);
        EXPECT_EQ(result.code, c.code);
        EXPECT_FALSE(result.message.empty());
        EXPECT_TRUE(log.Contains(result.message, "StreamCopyExport"));
        // Compared after every case, because gop.mp4 is also the output in some of them and
        // opening it for writing would already have emptied it.
        EXPECT_EQ(testkit::ReadFileBytes(Path("gop.mp4")), source);
    }
    EXPECT_NE(access(Path("out_text.mp4").c_str(), F_OK), 0);
    EXPECT_NE(access(Path("out_empty.mp4").c_str(), F_OK), 0);
}

TEST_F(StreamCopyTest, ReleasedFromItsCompletionOrWhileRunning) {
    // Destroyed inside its own completion: the thread is not joined on itself.
    auto exporter = std::make_shared<std::unique_ptr<StreamCopyExport>>(
        std::make_unique<StreamCopyExport>(Options("gop.mp4", "self.mp4", 0, 2)));
    testkit::Gate released;
    ASSERT_EQ((*exporter)->Start([exporter, &released](const StreamCopyResult&) {
        exporter->reset();
        released.Open();
    }),
              0);
    // Also keeps released in scope until the callback, which refers to it, has opened it.
    ASSERT_TRUE(released.Wait());
    // Destroyed while running: cancels and waits; the completion has run when it returns.
    std::atomic<int> completions{0};
    {
        StreamCopyExport running(Options("bf.mp4", "dropped.mp4", 0, 8));
        ASSERT_EQ(running.Start([&](const StreamCopyResult&) { ++completions; }), 0);
    }
    // A count of 0 would mean the destructor returned before the completion ran, and 2 that it ran
    // twice. Whether the copy finished or was cancelled depends on timing and is not checked.
    EXPECT_EQ(completions.load(), 1);
}

}  // namespace
