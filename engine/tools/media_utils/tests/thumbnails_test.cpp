// Thumbnails through the ob_thumbnails_* functions on ffmpeg-made clips, compared with ffmpeg's
// own pictures of the same times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "engine/tools/media_utils/ThumbnailsApi.h"
#include "engine/tools/media_utils/tests/support/MediaClips.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using media_utils_test::FfmpegRgba;
using testkit::ShellQuote;
using namespace zerivo::nerbo;

// One callback flattened into a record, so that order and content can be checked together. Fields
// that a kind does not carry stay 0 or empty.
struct Event {
    enum Kind { kPicture, kPicError, kError, kCompleted } kind;
    int64_t time = 0;
    int32_t code = 0;
    int32_t size = 0;
    std::vector<uint8_t> rgba;
};

// Stores callbacks in the order they arrive. They can come from the extractor's worker while the
// test thread reads, so each access to the list takes the mutex.
class Recorder : public FileThumbnailsCallback {
  public:
    void OnPicError(int32_t code, int64_t time, int32_t) override {
        Push({Event::kPicError, time, code, 0, {}});
    }
    void OnGetPicture(const uint8_t* rgba, int64_t time, int32_t w, int32_t h,
                      int32_t size) override {
        EXPECT_EQ(size, w * h * 4);
        // The pixels are copied, so the record does not depend on the buffer after the callback
        // returns.
        Push({Event::kPicture, time, 0, size, std::vector<uint8_t>(rgba, rgba + size)});
    }
    void OnError(int32_t code) override { Push({Event::kError, 0, code, 0, {}}); }
    void OnCompleted() override { Push({Event::kCompleted, 0, 0, 0, {}}); }

    // Returns a copy, so a test can index it without the lock while further events are appended.
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }
    size_t Completions() {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_) n += e.kind == Event::kCompleted;
        return n;
    }
    bool WaitCompletions(size_t n) {
        // n counts completions since the recorder was made, not since the last wait: a second
        // batch is awaited with 2. The mutex is held only inside each poll, since holding it
        // throughout would block Push and the count could never grow.
        return testkit::WaitUntilCount([this] { return Completions(); }, n);
    }

  private:
    void Push(Event e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    std::mutex mutex_;
    std::vector<Event> events_;
};

// A prepared and started extractor of `file` at the destination size with the given cut.
struct Session {
    // The order is prepare, cut, size, start, and times are added only afterwards. The default cut
    // of -1 by -1 from the origin takes the whole picture. The result of prepare is kept for the
    // test to check, because gtest's fatal assertions cannot be used in a constructor.
    Session(const std::string& file, int32_t w, int32_t h, bool cut = true, int32_t cx = 0,
            int32_t cy = 0, int32_t cw = -1, int32_t ch = -1) {
        handle = ob_thumbnails_creat();
        prepared = ob_thumbnails_prepare(handle, file.c_str(), &recorder);
        if (cut) ob_thumbnails_set_cut_size(handle, 0, cx, cy, cw, ch);
        ob_thumbnails_set_dst_size(handle, w, h);
        ob_thumbnails_start(handle);
    }
    // The destructor body runs before the members are destroyed, so the extractor is released
    // while the recorder it calls still exists.
    ~Session() { ob_thumbnails_release(handle); }
    void Add(std::vector<int64_t> times) {
        EXPECT_EQ(ob_thumbnails_add_TimeList(handle, times.data(), int32_t(times.size())), 0);
    }
    int64_t handle = 0;
    int64_t prepared = -1;
    Recorder recorder;
};

// PSNR of the pictures' luma (BT.601 weights of R, G, B). The thumbnails scale in 4:2:0 and
// convert afterwards, while ffmpeg's scale filter to rgba scales the chroma for each output row:
// on the test pattern's saturated edges at these sizes the chroma alone keeps RGB near 25 dB,
// and ffmpeg's own bilinear 4:2:0 scale followed by conversion is as far (24.6 dB) from its
// default. The luma shows whether the picture is the same.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // An empty reference, as a failed ffmpeg run returns, scores 0 and fails the threshold instead
    // of being read out of bounds.
    if (a.size() != b.size() || a.empty()) return 0;
    auto luma = [](const std::vector<uint8_t>& rgba) {
        std::vector<uint8_t> y(rgba.size() / 4);
        for (size_t i = 0; i < y.size(); ++i) {
            const uint8_t* p = &rgba[i * 4];
            // The weights add up to 1000 and the 500 rounds to nearest. White gives (255,000 +
            // 500) / 1000 = 255, so the result fits a byte, and pure red gives 76.
            y[i] = uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
        }
        return y;
    };
    const auto ya = luma(a);
    const auto yb = luma(b);
    return testkit::Psnr(ya.data(), yb.data(), ya.size());
}

std::string Seconds(int64_t us) {
    // to_string prints six decimals, enough for whole microseconds: 1,500,000 becomes "1.500000".
    return std::to_string(us / 1e6);
}

TEST(Thumbnails, RotatedClipInAscendingOrderOncePerTimeMatchingFfmpeg) {
    const std::string& clip = media_utils_test::RotatedClip();
    Session s(clip, 90, 160);
    ASSERT_EQ(s.prepared, 0);
    // The times go in descending and with a duplicate, yet two pictures in ascending order and a
    // single completion are expected.
    s.Add({2'000'000, 1'000'000, 1'000'000});
    ASSERT_TRUE(s.recorder.WaitCompletions(1));
    const auto events = s.recorder.Events();
    ASSERT_EQ(events.size(), 3u);
    ASSERT_EQ(events[0].kind, Event::kPicture);
    ASSERT_EQ(events[1].kind, Event::kPicture);
    EXPECT_EQ(events[0].time, 1'000'000);
    EXPECT_EQ(events[1].time, 2'000'000);
    EXPECT_EQ(events[2].kind, Event::kCompleted);
    for (int i = 0; i < 2; ++i) {
        // 90 * 160 pixels at 4 bytes each.
        EXPECT_EQ(events[i].size, 57'600);
        // ffmpeg applies the display matrix by default, so its filter sees an upright 360x640
        // picture, and 90:160 keeps that shape.
        const auto ref = FfmpegRgba("-ss " + Seconds(events[i].time) + " -i " + ShellQuote(clip) +
                                    " -vf scale=90:160");
        EXPECT_GE(Psnr(events[i].rgba, ref), 35.0) << "at " << events[i].time;
    }
}

TEST(Thumbnails, CutIsInStoredPixelsBeforeTheTurn) {
    const std::string& clip = media_utils_test::RotatedClip();
    // The cut starts at (100, 40) and is 320x180 in the stored 640x360 frame. After the turn it is
    // 180x320, and the target is exactly half of that.
    Session s(clip, 90, 160, true, 100, 40, 320, 180);
    ASSERT_EQ(s.prepared, 0);
    s.Add({3'000'000});
    ASSERT_TRUE(s.recorder.WaitCompletions(1));
    const auto events = s.recorder.Events();
    ASSERT_EQ(events[0].kind, Event::kPicture);
    // Automatic rotation is switched off so that crop works on stored pixels, and the turn then
    // follows explicitly. The other order would cut a different area.
    const auto ref = FfmpegRgba("-noautorotate -ss 3 -i " + ShellQuote(clip) +
                                " -vf crop=320:180:100:40,transpose=clock,scale=90:160");
    EXPECT_GE(Psnr(events[0].rgba, ref), 35.0);
}

TEST(Thumbnails, TimePastTheEndGivesTheLastFrame) {
    const std::string& clip = media_utils_test::PlainClip();
    double rate = 0;
    const auto packets = media_utils_test::ProbePackets(clip, "v:0", &rate);
    ASSERT_FALSE(packets.empty());
    int64_t last = 0;
    // Packets come in file order, which is decoding order, so the largest pts is searched for
    // instead of taking the last entry.
    for (const auto& p : packets) last = std::max(last, p.pts);
    Session s(clip, 160, 120);
    s.Add({60'000'000});
    ASSERT_TRUE(s.recorder.WaitCompletions(1));
    const auto events = s.recorder.Events();
    ASSERT_EQ(events[0].kind, Event::kPicture);
    // select passes only frames at or after the last pts, which leaves the final one. Its comma is
    // escaped because a bare comma separates filters in the graph.
    const auto ref =
        FfmpegRgba("-i " + ShellQuote(clip) + " -vf " +
                   ShellQuote("select=gte(pts\\," + std::to_string(last) + "),scale=160:120"));
    EXPECT_GE(Psnr(events[0].rgba, ref), 35.0);
}

TEST(Thumbnails, WithoutCutEveryRequestFailsWithConvertSetup) {
    Session s(media_utils_test::PlainClip(), 160, 120, false);
    // Each request fails on its own and keeps its own time, and the batch still ends with a
    // completion, which makes three events.
    s.Add({500'000, 4'000'000});
    ASSERT_TRUE(s.recorder.WaitCompletions(1));
    const auto events = s.recorder.Events();
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].kind, Event::kPicError);
        EXPECT_EQ(events[i].code, kThumbnailsConvertSetup);
    }
    EXPECT_EQ(events[0].time, 500'000);
    EXPECT_EQ(events[1].time, 4'000'000);
}

TEST(Thumbnails, BatchesCompleteEachAndCancelStopsEveryCallback) {
    Session s(media_utils_test::PlainClip(), 32, 24);
    s.Add({9'000'000, 100'000});
    ASSERT_TRUE(s.recorder.WaitCompletions(1));
    s.Add({5'000'000});
    ASSERT_TRUE(s.recorder.WaitCompletions(2));
    const auto events = s.recorder.Events();
    // The first batch fills entries 0 to 2 with two pictures and a completion, so the second
    // batch's picture is entry 3 and its completion entry 4.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3].time, 5'000'000);
    EXPECT_EQ(events[3].kind, Event::kPicture);

    // The worker waits for requests now: cancel ends it, and nothing more arrives.
    ob_thumbnails_cancel(s.handle);
    // Taken right after cancel, so the test relies on no callback still being under way when
    // cancel returns. The Add that follows still expects 0: times are accepted although nothing
    // will process them.
    const size_t count = s.recorder.Count();
    s.Add({1'000'000, 2'000'000});
    ob_thumbnails_start(s.handle);  // started once: no second worker
    // Releasing before the final comparison leaves no worker that could add an event later. The
    // session's destructor then releases the same handle again, which has to be harmless.
    ob_thumbnails_release(s.handle);
    EXPECT_EQ(s.recorder.Count(), count);
}

TEST(Thumbnails, AMillionTimesCollapseAndOddRequestsGetCodes) {
    Session s(media_utils_test::PlainClip(), 16, 12);
    std::vector<int64_t> times(1'000'000);
    // The values run from 0 to 9,990,000 in steps of 10,000, all inside the 10 s clip, and each
    // occurs 1000 times.
    for (size_t i = 0; i < times.size(); ++i) times[i] = int64_t(i % 1000) * 10'000;
    s.Add(times);
    ASSERT_TRUE(s.recorder.WaitCompletions(1));
    EXPECT_EQ(s.recorder.Count(), 1001u);  // 1000 distinct times and the completion

    EXPECT_EQ(ob_thumbnails_add_TimeList(s.handle, nullptr, 3), kMediaUtilsNullPath);
    const int64_t negative = -5;
    ob_thumbnails_add_TimeList(s.handle, &negative, 1);
    // There is no wait before this read, so the error for a negative time has to be delivered
    // before the add call returns.
    const auto events = s.recorder.Events();
    EXPECT_EQ(events.back().kind, Event::kPicError);
    EXPECT_EQ(events.back().code, kThumbnailsTimeOut);
    EXPECT_EQ(events.back().time, -5);
}

TEST(Thumbnails, BadInputsAnswerCodesWithALogLine) {
    testkit::TempDir dir;
    const std::string garbage = dir.File("garbage.mp4");
    testkit::WriteFileText(garbage, std::string(4096, 'x'));
    const std::string truncated = dir.File("truncated.mp4");
    const auto bytes = testkit::ReadFileBytes(media_utils_test::PlainClip());
    // Only the first third of the bytes is written, so the file breaks off in the middle of its
    // data.
    testkit::WriteFileBytes(truncated, bytes.data(), bytes.size() / 3);
    const std::string fifo = dir.File("fifo.mp4");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // Prepare has to refuse it without hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string audio_only = media_utils_test::DubAudio();

    struct Case {
        std::string path;
        // The accepted results. Garbage may fail at either of two steps, so it lists two codes,
        // while the other inputs must give exactly one.
        std::vector<int64_t> codes;
    } cases[] = {
        {garbage, {-10002003, -10002004}},      {dir.path(), {-10002003}},
        {dir.File("missing.mp4"), {-10002003}}, {fifo, {-10002003}},
        {audio_only, {kThumbnailsDecoder}},
    };
    for (const auto& c : cases) {
        testkit::UmbLogCapture log;
        Recorder recorder;
        const int64_t h = ob_thumbnails_creat();
        const int64_t rc = ob_thumbnails_prepare(h, c.path.c_str(), &recorder);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), rc), c.codes.end())
            << c.path << " -> " << rc;
        EXPECT_FALSE(log.Lines().empty()) << c.path;
        // The handle needs its release even when prepare failed, and it comes before the recorder
        // goes out of scope.
        ob_thumbnails_release(h);
    }
    // A truncated file opens or not; either way no crash, and requests end.
    {
        Session s(truncated, 16, 12);
        if (s.prepared == 0) {
            s.Add({1'000'000, 9'000'000});
            // One event of any kind is enough, since it is open whether the times in a cut file
            // give pictures or errors.
            EXPECT_TRUE(testkit::WaitUntil([&] { return s.recorder.Count() >= 1; }));
        }
    }
    EXPECT_EQ(ob_thumbnails_prepare(ob_thumbnails_creat(), nullptr, nullptr), kMediaUtilsNullPath);
}

TEST(Thumbnails, SizesOutsideTheRangeAreRefusedAndNothingStarts) {
    // Zero and negative sizes, one just above 16384, and one so large that 90 * 2^30 * 4 bytes is
    // far beyond a 32-bit size.
    const std::initializer_list<std::pair<int32_t, int32_t>> sizes = {
        {0, 90}, {160, 0}, {-4, 90}, {16385, 90}, {90, 1 << 30}};
    for (auto [w, h] : sizes) {
        // The capture has to exist before the session, because the message is logged by the calls
        // in the session's constructor.
        testkit::UmbLogCapture log;
        Session s(media_utils_test::PlainClip(), w, h);
        EXPECT_TRUE(log.Contains("Invalid dst width")) << w << "x" << h;
        s.Add({1'000'000});
        EXPECT_EQ(s.recorder.Count(), 0u);
    }
}

// The two clips differ in frame size and rotation, so a picture still taken from the first file
// would not match the reference.
TEST(Thumbnails, ASecondPrepareReplacesTheFirstFile) {
    Recorder recorder;
    const int64_t h = ob_thumbnails_creat();
    ASSERT_EQ(ob_thumbnails_prepare(h, media_utils_test::RotatedClip().c_str(), &recorder), 0);
    ASSERT_EQ(ob_thumbnails_prepare(h, media_utils_test::PlainClip().c_str(), &recorder), 0);
    ob_thumbnails_set_cut_size(h, 0, 0, 0, -1, -1);
    ob_thumbnails_set_dst_size(h, 160, 120);
    ob_thumbnails_start(h);
    const int64_t t = 2'000'000;
    ob_thumbnails_add_TimeList(h, &t, 1);
    ASSERT_TRUE(recorder.WaitCompletions(1));
    const auto ref =
        FfmpegRgba("-ss 2 -i " + ShellQuote(media_utils_test::PlainClip()) + " -vf scale=160:120");
    EXPECT_GE(Psnr(recorder.Events()[0].rgba, ref), 35.0);
    ob_thumbnails_release(h);
}

// The application may drop its extractor from the completion callback itself.
TEST(Thumbnails, ReleaseFromItsOwnCallbackReturns) {
    // Releases the extractor while it is still inside the callback. Release therefore cannot wait
    // for that callback to finish, or neither would ever return.
    class Releasing : public Recorder {
      public:
        void OnCompleted() override {
            ob_thumbnails_release(handle);
            // Recorded only after the release, so the waiting test wakes once the handle is
            // already gone and its check for -1 cannot run too early.
            Recorder::OnCompleted();
        }
        int64_t handle = 0;
    } recorder;
    recorder.handle = ob_thumbnails_creat();
    ASSERT_EQ(
        ob_thumbnails_prepare(recorder.handle, media_utils_test::PlainClip().c_str(), &recorder),
        0);
    ob_thumbnails_set_cut_size(recorder.handle, 0, 0, 0, -1, -1);
    ob_thumbnails_set_dst_size(recorder.handle, 16, 12);
    ob_thumbnails_start(recorder.handle);
    const int64_t t = 1'000'000;
    ob_thumbnails_add_TimeList(recorder.handle, &t, 1);
    ASSERT_TRUE(recorder.WaitCompletions(1));
    EXPECT_EQ(ob_thumbnails_add_TimeList(recorder.handle, &t, 1), -1);  // released
}

TEST(Thumbnails, ZeroStaleAndUnknownHandlesDoNothing) {
    const int64_t released = ob_thumbnails_creat();
    ob_thumbnails_release(released);
    // Zero, a handle already released, and a value assumed never to have been issued. Calls with a
    // result must answer -1, and the void ones only have to return without any callback.
    for (int64_t h : {int64_t{0}, released, int64_t{1} << 50}) {
        Recorder recorder;
        const int64_t t = 0;
        EXPECT_EQ(ob_thumbnails_prepare(h, media_utils_test::PlainClip().c_str(), &recorder), -1);
        EXPECT_EQ(ob_thumbnails_add_TimeList(h, &t, 1), -1);
        ob_thumbnails_set_dst_size(h, 16, 16);
        ob_thumbnails_start(h);
        ob_thumbnails_cancel(h);
        ob_thumbnails_release(h);
        EXPECT_EQ(recorder.Count(), 0u);
    }
}

}  // namespace
