// ZanfoThumbnailParser over the engine's thumbnail task on an ffmpeg-made clip: sizes and times as
// handed to the engine, the events its callback forwards, and its release while the engine's
// worker runs (ThreadSanitizer: no event after the release, nothing freed under the worker).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "sdk/public/media/ZanfoThumbnailParser.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using zanfo::ZanfoThumbnailParser;

// Records every event, from any thread; optional hooks run inside the picture event.
class ThumbParserRecorder : public zanfo::ZanfoThumbnailParserDelegate {
  public:
    struct Event {
        enum Kind { kPicture, kPicError, kError, kCompleted } kind;
        int32_t code = 0;
        float time = 0;
        platform::RgbaImageRef image;
    };

    void thumbnailParserOnError(const std::shared_ptr<ZanfoThumbnailParser>&,
                                int32_t code) override {
        Push({Event::kError, code, 0, nullptr});
    }
    void thumbnailParserOnPicError(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                   int32_t code, float time) override {
        Push({Event::kPicError, code, time, nullptr});
        if (onPicError) onPicError(parser);
    }
    void thumbnailParserOnGetPicture(const std::shared_ptr<ZanfoThumbnailParser>& parser,
                                     const platform::RgbaImageRef& image, float time) override {
        Push({Event::kPicture, 0, time, image});
        if (onPicture) onPicture(parser);
    }
    void thumbnailParserOnCompleted(const std::shared_ptr<ZanfoThumbnailParser>&) override {
        Push({Event::kCompleted, 0, 0, nullptr});
    }
    bool wantsPictures() const override { return pictures; }

    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t Count(Event::Kind kind) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_) n += e.kind == kind ? 1 : 0;
        return n;
    }
    bool WaitFor(Event::Kind kind, size_t n) {
        return testkit::WaitUntilCount([this, kind] { return Count(kind); }, n);
    }

    bool pictures = true;
    std::function<void(const std::shared_ptr<ZanfoThumbnailParser>&)> onPicture;
    std::function<void(const std::shared_ptr<ZanfoThumbnailParser>&)> onPicError;
    std::atomic<int> afterRelease{0};  // events seen once `released` was set
    std::atomic<bool> released{false};

  private:
    void Push(Event e) {
        if (released.load()) ++afterRelease;
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    std::mutex mutex_;
    std::vector<Event> events_;
};

class ThumbParserTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("thumbnail_parser");
        ok_ = testkit::Ffmpeg(
            "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -c:v libx264 -preset ultrafast "
            "-g 30 -bf 0 -pix_fmt yuv420p " +
            testkit::ShellQuote(Clip()));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(ok_) << "ffmpeg could not make the clip";
        recorder_ = std::make_shared<ThumbParserRecorder>();
    }

    static std::string Clip() { return dir_->File("clip.mp4"); }

    // A parser of the clip, cut to the whole picture, at 160x120.
    std::shared_ptr<ZanfoThumbnailParser> Configured() {
        auto parser = ZanfoThumbnailParser::initWithPath(Clip(), recorder_);
        parser->setCutFrame({{0, 0}, {320, 240}});
        parser->setOutputSize({160, 120});
        return parser;
    }

    static testkit::TempDir* dir_;
    static bool ok_;
    std::shared_ptr<ThumbParserRecorder> recorder_;
};

testkit::TempDir* ThumbParserTest::dir_ = nullptr;
bool ThumbParserTest::ok_ = false;

TEST_F(ThumbParserTest, OutputSizeIsTruncatedAndMadeEven) {
    testkit::UmbLogCapture log;
    auto parser = ZanfoThumbnailParser::initWithPath(Clip(), recorder_);
    EXPECT_EQ(parser->prepareResult(), 0);
    struct Case {
        platform::Size given;
        platform::Size stored;
    };
    const Case cases[] = {
        {{121.7, 67.2}, {122, 68}}, {{101, 57}, {102, 58}}, {{80, 45}, {80, 46}},
        {{0.9, 1.5}, {0, 2}},       {{NAN, 46}, {0, 0}},    {{80, INFINITY}, {0, 0}},
        {{1e20, 46}, {0, 0}},
    };
    for (const Case& c : cases) {
        parser->setOutputSize(c.given);
        EXPECT_EQ(parser->imageOutputSize(), c.stored) << c.given.width << " x " << c.given.height;
    }
    EXPECT_EQ(log.Count("ZanfoThumbnailParser", "is not a size"), 3u);
    // A frame that is no frame leaves the engine's cut as it was.
    parser->setCutFrame({{NAN, 0}, {320, 240}});
    parser->setCutFrame({{0, 0}, {3e9, 240}});
    EXPECT_EQ(log.Count("ZanfoThumbnailParser", "is not a frame"), 2u);
    parser->setImageOutputSize({121.7, 67.2});
    EXPECT_EQ(parser->imageOutputSize(), (platform::Size{121.7, 67.2}));
}

// Seconds become float microseconds; entries that are no times are skipped with a line; the
// engine answers in ascending order.
TEST_F(ThumbParserTest, TimesReachTheEngineAsMicroseconds) {
    testkit::UmbLogCapture log;
    auto parser = Configured();
    EXPECT_EQ(parser->addThumbnailTimeList({1.5, NAN, 0, 1e300, 0.5}), 3u);
    EXPECT_EQ(log.Count("ZanfoThumbnailParser", "is not a time"), 2u);
    EXPECT_EQ(parser->addThumbnailTimeList({}), 0u);
    parser->start();
    ASSERT_TRUE(recorder_->WaitFor(ThumbParserRecorder::Event::kCompleted, 1));
    parser.reset();
    const auto events = recorder_->Events();
    ASSERT_EQ(events.size(), 4u);
    const float times[] = {0, 0.5f, 1.5f};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].kind, ThumbParserRecorder::Event::kPicture) << i;
        EXPECT_EQ(events[i].time, times[i]) << i;
        ASSERT_NE(events[i].image, nullptr) << i;
        EXPECT_EQ(events[i].image->width(), 160u);
        EXPECT_EQ(events[i].image->height(), 120u);
    }
    EXPECT_EQ(events[3].kind, ThumbParserRecorder::Event::kCompleted);
}

TEST_F(ThumbParserTest, ADelegateWithoutPicturesGetsNoImages) {
    recorder_->pictures = false;
    auto parser = Configured();
    parser->addThumbnailTimeList({0.2, 1.2});
    parser->start();
    ASSERT_TRUE(recorder_->WaitFor(ThumbParserRecorder::Event::kCompleted, 1));
    parser.reset();
    EXPECT_EQ(recorder_->Count(ThumbParserRecorder::Event::kPicture), 0u);
}

// What never ended before: each reported once, with its code.
TEST_F(ThumbParserTest, UnservableTasksReportOnce) {
    {
        auto parser = ZanfoThumbnailParser::initWithPath(dir_->File("missing.mp4"), recorder_);
        EXPECT_EQ(parser->prepareResult(), zerivo::nerbo::kDemuxErrorOpen);
        parser->setOutputSize({160, 120});
        parser->addThumbnailTimeList({0.5});
        parser->start();
        parser->start();
    }
    {
        auto parser = ZanfoThumbnailParser::initWithPath(Clip(), recorder_);
        parser->setOutputSize({20000, 120});
        parser->addThumbnailTimeList({0.5});
        parser->start();
    }
    {
        // Every time refused: completed, although the worker got nothing to answer.
        auto parser = Configured();
        parser->addThumbnailTimeList({-1, -0.5});
        parser->start();
    }
    const auto events = recorder_->Events();
    using Event = ThumbParserRecorder::Event;
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, Event::kError);
    EXPECT_EQ(events[0].code, zerivo::nerbo::kDemuxErrorOpen);
    EXPECT_EQ(events[1].kind, Event::kError);
    EXPECT_EQ(events[1].code, zerivo::nerbo::kMediaUtilsInvalidSize);
    EXPECT_EQ(events[2].kind, Event::kPicError);
    EXPECT_EQ(events[2].code, zerivo::nerbo::kThumbnailsTimeOut);
    EXPECT_EQ(events[2].time, -1.0f);
    EXPECT_EQ(events[3].kind, Event::kPicError);
    EXPECT_EQ(events[4].kind, Event::kCompleted);
}

// A refusal is answered inside the hand-over; its event may hand over more times. The refused
// list then does not complete by itself: the times added inside are still to come.
TEST_F(ThumbParserTest, ARefusalEventMayAddTimes) {
    auto parser = Configured();
    recorder_->onPicError = [](const std::shared_ptr<ZanfoThumbnailParser>& self) {
        self->addThumbnailTimeList({0.5});
    };
    parser->addThumbnailTimeList({-1});
    parser->start();
    ASSERT_TRUE(recorder_->WaitFor(ThumbParserRecorder::Event::kCompleted, 1));
    parser.reset();
    const auto events = recorder_->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, ThumbParserRecorder::Event::kPicError);
    EXPECT_EQ(events[1].kind, ThumbParserRecorder::Event::kPicture);
    EXPECT_EQ(events[1].time, 0.5f);
    EXPECT_EQ(events[2].kind, ThumbParserRecorder::Event::kCompleted);
}

// The release waits for the engine's worker: the worker is held inside the engine (not in an
// event) until the release is seen waiting for it; everything it does afterwards happens before
// the release returns, and no event follows.
TEST_F(ThumbParserTest, ReleaseWhileRunningWaitsForTheWorker) {
    testkit::UmbLogCapture log;
    testkit::Gate workerHeld;
    testkit::Gate releaseWaiting;
    std::atomic<bool> holdOnce{false};
    std::atomic<bool> releasedWhenWorkerResumed{true};
    std::atomic<bool> releaseReturned{false};
    log.OnLine([&](const umb_logger::LogLine& line) {
        if (line.tag != "FileThumbnails") return;
        if (line.body.find("packet pts") != std::string::npos && !holdOnce.exchange(true)) {
            workerHeld.Open();
            releaseWaiting.Wait();
            releasedWhenWorkerResumed = releaseReturned.load();
        } else if (line.body.find("WAIT Seek Thread exit") != std::string::npos) {
            releaseWaiting.Open();
        }
    });
    auto parser = Configured();
    parser->addThumbnailTimeList({0.1, 0.4, 0.8, 1.2, 1.6, 1.9});
    parser->start();
    ASSERT_TRUE(workerHeld.Wait());
    std::thread releaser([&] {
        parser.reset();
        releaseReturned = true;
        recorder_->released = true;
    });
    releaser.join();
    log.OnLine(nullptr);
    EXPECT_TRUE(releaseWaiting.IsOpen());
    EXPECT_FALSE(releasedWhenWorkerResumed.load());
    EXPECT_EQ(recorder_->afterRelease.load(), 0);
    EXPECT_EQ(recorder_->Count(ThumbParserRecorder::Event::kCompleted), 0u);
}

// Released by its own event on the worker: the wait moves to the looper, the worker finishes the
// event on a live callback, and the task is freed.
TEST_F(ThumbParserTest, ReleasedInsideItsOwnEvent) {
    testkit::UmbLogCapture log;
    auto parser = Configured();
    testkit::Gate testLetGo;
    std::mutex mutex;
    std::shared_ptr<ZanfoThumbnailParser> owner = parser;
    recorder_->onPicture = [&](const std::shared_ptr<ZanfoThumbnailParser>&) {
        testLetGo.Wait();
        std::lock_guard<std::mutex> lock(mutex);
        owner.reset();  // the event's own reference is the last one now
    };
    // One frame answers the first three times: the worker calls the callback again after the
    // event that released the parser.
    parser->addThumbnailTimeList({0.01, 0.02, 0.03, 1.0});
    parser->start();
    parser.reset();
    testLetGo.Open();
    // Cancelled and released on the looper: one line each from the teardown's cancel and
    // release, and one from the engine task's destruction.
    ASSERT_TRUE(testkit::WaitUntil([&] { return log.Count("FileThumbnails", "cancel, 0x") >= 3; }))
        << log.Tail(20);
    EXPECT_TRUE(log.Contains("release, 0x", "FileThumbnails"));
    EXPECT_EQ(recorder_->Count(ThumbParserRecorder::Event::kPicture), 1u);
}

// Cancelled inside its own event: no deadlock (the looper waits), no picture once it has.
TEST_F(ThumbParserTest, CancelInsideAnEventDoesNotWaitOnItself) {
    testkit::UmbLogCapture log;
    auto parser = Configured();
    std::atomic<int> cancels{0};
    recorder_->onPicture = [&](const std::shared_ptr<ZanfoThumbnailParser>& self) {
        if (cancels++ == 0) self->cancel();
    };
    parser->addThumbnailTimeList({0.1, 0.6, 1.1, 1.6});
    parser->start();
    ASSERT_TRUE(testkit::WaitUntil([&] { return log.Count("FileThumbnails", "after Seek") > 0; }));
    const size_t pictures = recorder_->Count(ThumbParserRecorder::Event::kPicture);
    EXPECT_GE(pictures, 1u);
    parser.reset();
    EXPECT_EQ(recorder_->Count(ThumbParserRecorder::Event::kPicture), pictures);
}

}  // namespace
