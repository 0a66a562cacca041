// ZanfoCrop on ffmpeg-made clips: the packet-copied cut against `ffmpeg -ss -to -c copy`, the
// transcode against ffprobe and ffmpeg's scale and pad, what is handed to the transcoder, the
// refusals (codes, log lines, events, an untouched source), one end per crop (complete, error or
// cancel), progress, and the events 8002 to 8004. The main queue is drained by the test thread.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/StatManager.h"
#include "engine/core/task/MainQueue.h"
#include "engine/media/codec/AppStateNotificationHandler.h"
#include "engine/tools/transcode/TranscodeErrors.h"
#include "sdk/native/NativeEventReporting.h"
#include "sdk/public/ZanfoVideoSDKInfo.h"
#include "sdk/public/media/ZanfoCrop.h"
#include "telemetry/event_report/TesqoEventReport.h"
#include "telemetry/event_report/TesqoEventReportRegistry.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using avbase::MainQueue;
using zanfo::ZanfoCrop;

// Every event the crop's report object (and the transcoder through its id) sends: id and args.
class CropStatRecorder : public umb_stat::StatManager {
  public:
    bool Init(const umb_stat::StatManagerConfig&) override { return true; }
    // Keeps only the event id and the "args" parameter; an event without that parameter is stored
    // with an empty string. The returned number is the count so far, so the first event gets 1 and
    // no send returns 0.
    uint64_t SendStat(uint32_t id, std::map<std::string, std::string> params,
                      umb_stat::StatPriority, std::vector<uint32_t>,
                      std::vector<umb_stat::CustomParam>, std::string*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.emplace_back(id, params.count("args") ? params["args"] : std::string());
        return sent_.size();
    }
    // Returns a copy taken under the lock, so a test can walk the events while further ones are
    // being added.
    std::vector<std::pair<uint32_t, std::string>> Sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, std::string>> sent_;
};

// What the delegate was told, in order, with where it ran.
class CropDelegateRecord : public zanfo::ZanfoCropDelegate,
                           public zanfo::ZanfoCropProgressDelegate,
                           public zanfo::ZanfoCropCancelDelegate {
  public:
    void cropTaskOnComplete() override { Note("complete"); }
    void cropOnError(int32_t code) override {
        // The code is stored apart from the call name, so calls holds just "error" and errors
        // holds the number that came with it, both in order of arrival.
        errors.push_back(code);
        Note("error");
    }
    void cropTaskOnProgress(float value) override {
        progress.push_back(value);
        Note("progress");
    }
    void cropTaskOnCancel() override { Note("cancel"); }

    // Complete, error and cancel calls.
    std::vector<std::string> Ends() const {
        // Progress calls are left out because their number depends on the run, while the ends can
        // be compared with an exact list such as {"cancel"}. An empty result means that no end has
        // come yet.
        std::vector<std::string> out;
        for (const auto& call : calls) {
            if (call != "progress") out.push_back(call);
        }
        return out;
    }

    // These are plain vectors without a lock: the callbacks are expected on the main queue, which
    // the test thread itself drains. A callback that arrives anywhere else is counted in offQueue.
    std::vector<std::string> calls;
    std::vector<float> progress;
    std::vector<int32_t> errors;
    int offQueue = 0;

  private:
    void Note(const char* call) {
        // Asked inside the callback, because only there does IsCurrent tell where the delegate was
        // called.
        offQueue += MainQueue::IsCurrent() ? 0 : 1;
        calls.push_back(call);
    }
};

// A delegate with only the required calls.
class CropRequiredOnly : public zanfo::ZanfoCropDelegate {
  public:
    void cropTaskOnComplete() override { ++completes; }
    void cropOnError(int32_t) override { ++errors; }
    int completes = 0;
    int errors = 0;
};

// "k=v&k2=v2" as a map.
std::map<std::string, std::string> CropArgs(const std::string& text) {
    // A pair is split at its first '=', so a value may itself contain '='. A piece without '=' is
    // dropped and a repeated key keeps its last value. For example, "op=/a&sz=3" gives op as "/a"
    // and sz as "3", and an empty text gives an empty map.
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
        // Steps over the '&'. After the last pair end equals the text's size, so start passes it
        // and the loop stops.
        start = end + 1;
    }
    return out;
}

// The transcoder's dump of what it was handed ("InitPty:k=v&..."), as a map.
std::map<std::string, std::string> CropHandedOver(const testkit::UmbLogCapture& log) {
    // The first line with the marker wins, so a capture should cover a single startCrop. Without
    // such a line the map comes back empty, and the callers' at() then throws and fails the test.
    for (const std::string& body : log.Bodies()) {
        const size_t at = body.find("InitPty:");
        if (at == std::string::npos) continue;
        // Skips the eight characters of "InitPty:", then keeps what stands before the first ';'.
        // If there is no ';', find returns npos and the whole rest is kept.
        std::string text = body.substr(at + 8);
        text = text.substr(0, text.find(';'));
        return CropArgs(text);
    }
    return {};
}

// The source clips are made once for the suite and shared by its tests, so a test must not write
// to them. The main queue mode, the recorder and the stats folder are set up anew for each test.
// Crops made through NewCrop are held in crops_ until TearDown or until a test clears it.
class ZanfoCropTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Path and Q read dir_, so the folder has to exist before the commands below are put
        // together.
        dir_ = new testkit::TempDir("zanfo_crop");
        const std::string tone = " -f lavfi -i sine=frequency=440:sample_rate=44100 ";
        const std::string h264 = " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac ";
        // Commands within one inner list depend on each other in order: fast.mp4 is made from
        // cut.mp4. The "-g 30" at 30 frames a second gives cut.mp4 a key frame each second, which
        // the copy test relies on for its duration tolerance.
        ok_ = testkit::FfmpegChains({
            {"-f lavfi -i testsrc2=size=320x240:rate=30" + tone + "-t 8 -g 30" + h264 +
                 Q("cut.mp4"),
             "-i " + Q("cut.mp4") + " -c copy -movflags +faststart " + Q("fast.mp4")},
            {"-f lavfi -i testsrc2=size=1080x1920:rate=30" + tone + "-t 2" + h264 +
             Q("portrait.mp4")},
            {"-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 1" + h264 + Q("wide.mp4")},
            {"-f lavfi -i testsrc2=size=1280x720:rate=25" + tone + "-t 2" + h264 + Q("hd.mp4")},
            {"-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v mjpeg " + Q("mjpeg.mov")},
            {"-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 2 -c:a aac " + Q("tone.m4a")},
        });
        if (ok_) {
            // Cut short: the header promises more than the file holds.
            const auto bytes = testkit::ReadFileBytes(Path("fast.mp4"));
            // Keeps the first 60 percent of the bytes. The faststart flag has put the index at the
            // front of fast.mp4, so the shortened file still opens with its full length of 8 s,
            // but the media data of its later part is gone.
            ok_ = testkit::WriteFileBytes(
                Path("broken.mp4"),
                std::vector<uint8_t>(bytes.begin(),
                                     bytes.begin() + static_cast<long>(bytes.size() * 6 / 10)));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so missing clips give this
        // one message instead of a row of misleading failures.
        ASSERT_TRUE(ok_) << "ffmpeg could not make the clips";
        MainQueue::ResetForTesting();
        // In this mode queued tasks wait for RunPending, so a test decides when delegate calls
        // arrive and can look at the crop's state between startCrop and the first callback.
        ASSERT_TRUE(MainQueue::SetMode(MainQueue::Mode::kHostDrained));
        zerivo::nerbo::SetupNativeEventReporting(stats_.path());
        // Each request gets the same recorder, so the events of all crops in one test end up in
        // one list. The lambda holds this, which is why TearDown takes the factory away before the
        // fixture is destroyed.
        umb_stat::SetStatManagerImplFactory(
            [this]() -> std::shared_ptr<umb_stat::StatManager> { return recorder_; });
    }
    void TearDown() override {
        // The order matters: crops are released first, then the tasks they left on the queue run,
        // then the report objects are waited for. Only after that are the factory and the queue
        // reset, since a late report could still ask for them.
        crops_.clear();
        MainQueue::RunPending();
        EXPECT_TRUE(avbase::mirdle::TesqoEventReportRegistry::Get().WaitForReleases(30000));
        umb_stat::SetStatManagerImplFactory(nullptr);
        MainQueue::ResetForTesting();
    }

    static std::string Path(const std::string& name) { return dir_->File(name); }
    static std::string Q(const std::string& name) { return testkit::ShellQuote(Path(name)); }

    // A crop of `input` into `output` over [start, end) s, reporting to `record`.
    std::shared_ptr<ZanfoCrop> NewCrop(const std::shared_ptr<zanfo::ZanfoCropDelegate>& record,
                                       const std::string& input, const std::string& output,
                                       float start, float end) {
        auto crop = ZanfoCrop::initWithDelegate(record);
        crop->setInputPath(Path(input));
        crop->setOutputPath(Path(output));
        crop->setStartTime(start);
        crop->setEndTime(end);
        // The second reference keeps the crop alive after the test's own pointer goes out of
        // scope. A test that wants to see a release has to clear crops_ as well.
        crops_.push_back(crop);
        return crop;
    }

    // Drains the main queue until the delegate has been told an end, then a little further (any
    // second end would come from tasks already queued).
    static bool DrainUntilEnd(const CropDelegateRecord& record) {
        // The predicate does the draining itself: without RunPending inside it no callback could
        // arrive and the wait would run its full 240 seconds. The result is false when no end came
        // in that time.
        const bool ended = testkit::WaitUntil(
            [&] {
                MainQueue::RunPending();
                return !record.Ends().empty();
            },
            std::chrono::seconds(240));
        MainQueue::RunPending();
        return ended;
    }

    // The events sent so far (queued ones flushed).
    std::vector<std::pair<uint32_t, std::string>> Events(const ZanfoCrop& crop) {
        // The crop only selects whose queued events are flushed; the list returned holds the
        // events of every crop in this test. The lookup may find no report object, and then the
        // events recorded so far are returned without a flush.
        if (auto report = avbase::mirdle::TesqoEventReport::FindEventReport(crop.eventReportId())) {
            report->FlushQueuedEvents();
        }
        return recorder_->Sent();
    }
    std::vector<std::string> EventsOf(const ZanfoCrop& crop, uint32_t id) {
        std::vector<std::string> out;
        // Filters by event id alone, not by crop. A test with several crops has to compare counts
        // before and after a step, as the path choice test does.
        for (const auto& [event, args] : Events(crop)) {
            if (event == id) out.push_back(args);
        }
        return out;
    }

    // A raw pointer shared by the suite: created in SetUpTestSuite and deleted in
    // TearDownTestSuite, so Path and Q may be used only between the two.
    static testkit::TempDir* dir_;
    // Stays false unless every clip command and the write of broken.mp4 succeeded; SetUp checks it
    // before each test.
    static bool ok_;
    testkit::TempDir stats_{"zanfo_crop_stats"};
    std::shared_ptr<CropStatRecorder> recorder_ = std::make_shared<CropStatRecorder>();
    std::vector<std::shared_ptr<ZanfoCrop>> crops_;
};

testkit::TempDir* ZanfoCropTest::dir_ = nullptr;
bool ZanfoCropTest::ok_ = false;

// ffprobe's streams of a file.
rapidjson::Document CropProbe(const std::string& file) {
    return testkit::FfprobeJson("-show_streams -show_format", file);
}

// Hashes packets as they are stored, without decoding, so equal texts mean the same packets with
// the same timing. A failed command gives an empty string, so a caller must check that the
// reference is not empty, or two failures would count as a match.
std::string CropFrameMd5(const std::string& file) {
    const auto result = testkit::RunCommand(testkit::FfmpegCommand(
        "-i " + testkit::ShellQuote(file) + " -map 0 -c copy -f framemd5 -"));
    return result.ok() ? result.output : std::string();
}

// sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the digest
// alone. A failed run can give other text, hence the length check where the first digest is taken.
std::string CropSha256(const std::string& file) {
    return testkit::RunCommand("sha256sum " + testkit::ShellQuote(file)).output.substr(0, 64);
}

TEST_F(ZanfoCropTest, DefaultsVersionAndTheSmallRules) {
    auto crop = ZanfoCrop::init();
    EXPECT_TRUE(crop->inputPath().empty());
    EXPECT_TRUE(crop->outputPath().empty());
    EXPECT_EQ(crop->outputSize(), platform::Size{});
    EXPECT_EQ(crop->startTime(), 0.0f);
    EXPECT_EQ(crop->endTime(), 0.0f);
    EXPECT_EQ(crop->cropMode(), 0);
    EXPECT_EQ(crop->rect(), platform::Rect{});
    EXPECT_TRUE(crop->excludeClips().empty());
    EXPECT_EQ(crop->videoQuality(), 2);
    EXPECT_EQ(crop->fps(), 25);
    EXPECT_EQ(crop->gop(), 5);
    EXPECT_EQ(crop->encodeMode(), 1);
    EXPECT_EQ(crop->bitrate(), 0);
    EXPECT_FALSE(crop->fillBackgroundColor());
    EXPECT_FALSE(crop->shouldOptimize());
    EXPECT_TRUE(crop->useHW());
    EXPECT_EQ(crop->fadeDuration(), 0);
    EXPECT_FALSE(crop->isCutting());
    // init() takes no delegate, unlike initWithDelegate, which the other tests use through
    // NewCrop.
    EXPECT_EQ(crop->delegate(), nullptr);
    EXPECT_EQ(ZanfoCrop::version(), zanfo::ZanfoVideoSDKInfo::version());
    EXPECT_FALSE(ZanfoCrop::version().empty());

    // Output sizes are made even; a change is logged.
    struct SizeCase {
        platform::Size given;
        platform::Size stored;
        bool logged;
    };
    const SizeCase sizes[] = {
        {{721, 481}, {720, 480}, true},
        {{720, 480}, {720, 480}, false},
        {{1081.7, 2}, {1080, 2}, true},
        {{0, 0}, {0, 0}, false},
    };
    // Odd sides go down to the next even number, 721 to 720 and 481 to 480, and a fraction is
    // dropped on the way, 1081.7 to 1080. The log is captured anew for each case so that a line
    // from the case before is not counted.
    for (const SizeCase& c : sizes) {
        testkit::UmbLogCapture log;
        crop->setOutputSize(c.given);
        EXPECT_EQ(crop->outputSize(), c.stored) << c.given.width << "x" << c.given.height;
        EXPECT_EQ(log.Count("ZanfoCrop",
                            "invalid parameter: crop output resolution must be even; "
                            "it has been corrected"),
                  c.logged ? 1u : 0u);
    }
    // Red sits in the highest of the three bytes: 255 * 65536 = 16711680. Blue sits in the lowest,
    // and the next check shows that alpha scales the channel: 255 * 0.5 = 127.5, rounded to 128.
    EXPECT_EQ(ZanfoCrop::colorRGB(platform::PlatformColor::RGBA(1, 0, 0, 1)), 16711680);
    EXPECT_EQ(ZanfoCrop::colorRGB(platform::PlatformColor::RGBA(0, 0, 1, 0.5)), 128);
    for (const char* name : {"h264", "mpeg4", "3gp", "h263", "hevc"})
        EXPECT_TRUE(ZanfoCrop::isSupportedVideoCodec(name)) << name;
    // "H264" is refused while "h264" is accepted, so the comparison is case-sensitive. "unknow" is
    // the name the crop logs for a track it cannot name, and it must not pass as a codec.
    for (const char* name : {"mjpeg", "png", "gif", "unknow", "H264"})
        EXPECT_FALSE(ZanfoCrop::isSupportedVideoCodec(name)) << name;
    for (const char* name : {"aac", "mp3", "amr", "pcm"})
        EXPECT_TRUE(ZanfoCrop::isSupportedAudioCodec(name)) << name;
    EXPECT_FALSE(ZanfoCrop::isSupportedAudioCodec("ac3"));
}

// startCrop is never called here. The event is sent for the request itself, while the delegate
// hears of a cancel only if a crop was running.
TEST_F(ZanfoCropTest, CancelOnAnIdleCropSendsOneEventAndCallsNothing) {
    auto record = std::make_shared<CropDelegateRecord>();
    auto crop = NewCrop(record, "cut.mp4", "idle.mp4", 0, 1);
    crop->cancel();
    MainQueue::RunPending();
    EXPECT_EQ(EventsOf(*crop, zanfo::kZanfoCropEventCancel).size(), 1u);
    EXPECT_TRUE(record->calls.empty());
}

// The path choice and what the transcoder is handed, read back from its dump.
TEST_F(ZanfoCropTest, PathChoiceAndTheRectangleHandedOver) {
    struct Case {
        const char* name;
        bool optimize;
        platform::Rect rect;
        platform::Size size;
        int32_t fps;
        bool passthrough;
    };
    // The source is 1280x720 at 25 frames a second. An empty rectangle or size stands for "not
    // set". A copy needs permission through shouldOptimize and also a size and rectangle that
    // leave the picture as it is; a different frame rate alone does not prevent it.
    const Case cases[] = {
        {"nothing changed", true, {}, {}, 25, true},
        {"fps alone is ignored", true, {}, {}, 30, true},
        {"whole picture, same size", true, {{0, 0}, {1280, 720}}, {1280, 720}, 25, true},
        {"not allowed", false, {}, {1280, 720}, 25, false},
        {"a new size", true, {}, {540, 960}, 25, false},
        {"a rectangle", true, {{100, 50}, {2000, 2000}}, {640, 360}, 25, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No delegate is given, so this also shows that a crop can start and be cancelled with
        // nobody to tell. Each case writes to its own output name, so the runs cannot meet in one
        // file.
        auto crop = NewCrop(nullptr, "hd.mp4", "choice" + std::to_string(n++) + ".mp4", 0, 1);
        crop->setShouldOptimize(c.optimize);
        crop->setRect(c.rect);
        crop->setOutputSize(c.size);
        crop->setFps(c.fps);
        ASSERT_EQ(crop->startCrop(), 0);
        EXPECT_EQ(crop->shouldPassthrough(), c.passthrough);
        crop->cancel();
    }

    // (100, 50, 2000, 2000) on 1280x720 is cut to (100, 50, 1180, 670); the encoder settings go
    // over as they are, the bit rate in kilobits.
    auto record = std::make_shared<CropDelegateRecord>();
    auto crop = NewCrop(record, "hd.mp4", "rect.mp4", 0.5f, 1.5f);
    crop->setCropMode(1);
    crop->setRect({{100, 50}, {2000, 2000}});
    crop->setOutputSize({540, 960});
    crop->setBitrate(2500000);
    crop->setFps(30);
    crop->setGop(7);
    crop->setFillBackgroundColor(platform::PlatformColor::RGBA(1, 0, 0, 1));
    crop->setExcludeClips({zanfo::ZanfoCropExcludeClip::initWithStart(0.75f, 1.0f)});
    // The capture is opened before startCrop and at info level, because the dump is written while
    // startCrop runs and is read from it right after.
    testkit::UmbLogCapture log(umb_logger::kLevelInfo);
    ASSERT_EQ(crop->startCrop(), 0);
    EXPECT_TRUE(crop->isCutting());
    EXPECT_EQ(crop->videoCleanApertureRect(), (platform::Rect{{0, 0}, {1280, 720}}));
    EXPECT_EQ(crop->realRect(), (platform::Rect{{100, 50}, {1180, 670}}));
    const auto handed = CropHandedOver(log);
    EXPECT_EQ(handed.at("crop_x"), "100");
    EXPECT_EQ(handed.at("crop_y"), "50");
    EXPECT_EQ(handed.at("crop_width"), "1180");
    EXPECT_EQ(handed.at("crop_height"), "670");
    EXPECT_EQ(handed.at("cropMode"), "1");
    EXPECT_EQ(handed.at("output_width"), "540");
    // Times are handed over in microseconds: 0.5 s becomes 500000 and 1.5 s becomes 1500000. Both
    // values are exact in a float, so the text can be compared as it is.
    EXPECT_EQ(handed.at("startT"), "500000");
    EXPECT_EQ(handed.at("endT"), "1500000");
    EXPECT_EQ(handed.at("EncBps"), "2500");
    EXPECT_EQ(handed.at("EncFps"), "30");
    EXPECT_EQ(handed.at("EncGop"), "7");
    EXPECT_EQ(handed.at("needv"), "1");
    EXPECT_EQ(handed.at("needa"), "1");
    // encodeMode 1 (the default) keeps to the software encoder: the transcoder's choice 1.
    EXPECT_EQ(handed.at("useHWEncoder"), "1");
    // Cancel: one 8002, and the stop reaches the delegate as the one end.
    const size_t cancels = EventsOf(*crop, zanfo::kZanfoCropEventCancel).size();
    crop->cancel();
    ASSERT_TRUE(DrainUntilEnd(*record));
    EXPECT_EQ(record->Ends(), std::vector<std::string>{"cancel"});
    EXPECT_FALSE(crop->isCutting());
    // The crops in the loop above were cancelled too and share this recorder, so the check is on
    // the increase by one and not on a total of one.
    EXPECT_EQ(EventsOf(*crop, zanfo::kZanfoCropEventCancel).size(), cancels + 1);
    EXPECT_TRUE(EventsOf(*crop, zanfo::kZanfoCropEventError).empty());
    EXPECT_EQ(record->offQueue, 0);
}

TEST_F(ZanfoCropTest, PassthroughCutCopiesFfmpegsPacketsAndReportsTheOutput) {
    auto record = std::make_shared<CropDelegateRecord>();
    // The range is inside the 8 s source and starts at a second where cut.mp4 has a key frame.
    auto crop = NewCrop(record, "cut.mp4", "cut_out.mp4", 2, 7);
    crop->setShouldOptimize(true);
    crop->setFps(30);  // no effect on a copy
    // An old file at the output is replaced.
    ASSERT_TRUE(testkit::WriteFileText(Path("cut_out.mp4"), "old"));
    ASSERT_EQ(crop->startCrop(), 0);
    EXPECT_TRUE(crop->isCutting());
    ASSERT_TRUE(DrainUntilEnd(*record));
    EXPECT_EQ(record->Ends(), std::vector<std::string>{"complete"});
    // Also shows that no progress call comes after the completion.
    EXPECT_EQ(record->calls.back(), "complete");
    EXPECT_EQ(record->offQueue, 0);
    EXPECT_FALSE(crop->isCutting());
    // Equal neighbours are allowed; only a step back fails. With fewer than two progress calls
    // there is nothing to compare and the loop does not run.
    for (size_t i = 1; i < record->progress.size(); ++i) {
        EXPECT_GE(record->progress[i], record->progress[i - 1]) << i;
    }
    for (float p : record->progress) EXPECT_TRUE(p >= 0 && p <= 1) << p;

    // The reference is cut from the same source over the same range, so a packet that is missing,
    // extra or shifted in time changes the list compared below.
    ASSERT_TRUE(testkit::Ffmpeg("-ss 2 -to 7 -i " + Q("cut.mp4") + " -c copy " + Q("cut_ref.mp4")));
    const std::string expected = CropFrameMd5(Path("cut_ref.mp4"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(CropFrameMd5(Path("cut_out.mp4")), expected);
    const auto src = CropProbe(Path("cut.mp4"));
    const auto out = CropProbe(Path("cut_out.mp4"));
    ASSERT_TRUE(src.IsObject() && out.IsObject());
    // Stream 0 is the video and stream 1 the audio in both files. The profile and the codec tag
    // are compared as well as the name, since a copy must keep the way the stream is described.
    for (rapidjson::SizeType i = 0; i < 2; ++i) {
        for (const char* key : {"codec_name", "profile", "codec_tag_string"}) {
            EXPECT_STREQ(out["streams"][i][key].GetString(), src["streams"][i][key].GetString());
        }
    }
    EXPECT_EQ(out["streams"][0]["width"].GetInt(), 320);
    const double duration = std::stod(out["format"]["duration"].GetString());
    EXPECT_NEAR(duration, 5.0, 1.0 + 0.05);  // 5 s +- one group of pictures

    // Event 8004: what ffprobe and stat say of the output.
    std::vector<std::string> finish;
    // The drain above waits for the delegate only, not for the event, so the event is polled for
    // and finish is filled again on each try.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        finish = EventsOf(*crop, zanfo::kZanfoCropEventFinish);
        return !finish.empty();
    }));
    ASSERT_EQ(finish.size(), 1u);
    const auto args = CropArgs(finish[0]);
    SCOPED_TRACE(finish[0]);
    // All twelve keys are read below, so a key added to the event fails here until it gets a check
    // of its own.
    EXPECT_EQ(args.size(), 12u);
    struct stat st {};
    ASSERT_EQ(stat(Path("cut_out.mp4").c_str(), &st), 0);
    EXPECT_EQ(args.at("sz"), std::to_string(st.st_size));
    EXPECT_EQ(args.at("op"), Path("cut_out.mp4"));
    EXPECT_EQ(args.at("wd"), "320");
    EXPECT_EQ(args.at("ht"), "240");
    EXPECT_EQ(args.at("cc"), "h264");
    EXPECT_EQ(args.at("fm"), "mp4");
    // The event gives microseconds while ffprobe prints seconds with six decimals, so 5.000000
    // stands for 5000000. The tolerance of 2 absorbs rounding on either side.
    EXPECT_NEAR(std::stod(args.at("dr")), duration * 1e6, 2);
    const auto& v = out["streams"][0];
    const auto& a = out["streams"][1];
    // A track's end: its start plus its duration.
    const auto end = [](const rapidjson::Value& stream) {
        // A track that starts at 0.5 s and lasts 5 s ends at 5500000 microseconds. The event's vdr
        // and adr are compared with this end and not with the bare duration, so a late start
        // counts.
        return (std::stod(stream["start_time"].GetString()) +
                std::stod(stream["duration"].GetString())) *
               1e6;
    };
    EXPECT_NEAR(std::stod(args.at("vdr")), end(v), 2);
    EXPECT_NEAR(std::stod(args.at("adr")), end(a), 2);
    EXPECT_NEAR(std::stod(args.at("fps")), 30.0, 0.01);
    EXPECT_NEAR(std::stod(args.at("br")), std::stod(v["bit_rate"].GetString()),
                std::stod(v["bit_rate"].GetString()) * 0.01);
    // ffprobe has no counterpart for this value, so it only has to be positive.
    const double tc = std::stod(args.at("tc"));
    EXPECT_GT(tc, 0);
    EXPECT_TRUE(EventsOf(*crop, zanfo::kZanfoCropEventError).empty());
}

TEST_F(ZanfoCropTest, TranscodePortraitToHalfSizeMeetsItsSettings) {
    auto record = std::make_shared<CropDelegateRecord>();
    // 1080x1920 and 540x960 have the same proportions, so the whole picture is scaled and no bars
    // are needed.
    auto crop = NewCrop(record, "portrait.mp4", "half.mp4", 0, 2);
    crop->setShouldOptimize(true);  // the new size still asks for a transcode
    crop->setOutputSize({540, 960});
    crop->setFps(25);
    crop->setGop(5);
    crop->setBitrate(2500000);
    ASSERT_EQ(crop->startCrop(), 0);
    EXPECT_FALSE(crop->shouldPassthrough());
    ASSERT_TRUE(DrainUntilEnd(*record));
    ASSERT_EQ(record->Ends(), std::vector<std::string>{"complete"});
    for (size_t i = 1; i < record->progress.size(); ++i) {
        EXPECT_GE(record->progress[i], record->progress[i - 1]) << i;
    }

    // One probe returns both the stream's fields and the flags of each video packet, which the key
    // frame check below walks through.
    const auto probe = testkit::FfprobeJson(
        "-select_streams v:0 -show_entries "
        "stream=width,height,avg_frame_rate,bit_rate:packet=flags",
        Path("half.mp4"));
    ASSERT_TRUE(probe.IsObject());
    const auto& v = probe["streams"][0];
    EXPECT_EQ(v["width"].GetInt(), 540);
    EXPECT_EQ(v["height"].GetInt(), 960);
    // The source runs at 30 frames a second, so this exact fraction shows that frames were dropped
    // to meet the requested rate.
    EXPECT_STREQ(v["avg_frame_rate"].GetString(), "25/1");
    const double bitrate = std::stod(v["bit_rate"].GetString());
    // Twenty percent either way accepts 2.0 to 3.0 megabits a second; an encoder's rate control
    // does not hit the target exactly on a clip of 2 s.
    EXPECT_NEAR(bitrate, 2500000, 2500000 * 0.2);
    RecordProperty("bit_rate", std::to_string(bitrate));
    // The encoder turns a GOP in frames into a key-frame interval in whole seconds,
    // (gop + fps - 2) / fps: 5 frames at 25 fps give 1 s, a key frame every 25 frames.
    const auto& packets = probe["packets"];
    // 2 s at 25 frames a second are 50 packets. The lower bound leaves room at the ends of the
    // clip but still covers the second key frame, at packet 25.
    ASSERT_GE(packets.Size(), 45u);
    // The division must come first and drop its remainder: 28 / 25 is 1, times 25 is 25.
    // Multiplying first would give 28.
    const rapidjson::SizeType interval = (5 + 25 - 2) / 25 * 25;
    for (rapidjson::SizeType i = 0; i < packets.Size(); ++i) {
        // ffprobe writes the key flag as the first character, hence the comparison with position
        // 0. The check works both ways: packets 0 and 25 must be key frames and those between must
        // not be.
        const bool key = std::string(packets[i]["flags"].GetString()).find('K') == 0;
        EXPECT_EQ(key, i % interval == 0) << "packet " << i;
    }
}

TEST_F(ZanfoCropTest, TranscodeFillsAWidePictureLikeFfmpegsScaleAndPad) {
    auto record = std::make_shared<CropDelegateRecord>();
    auto crop = NewCrop(record, "wide.mp4", "filled.mp4", 0, 1);
    // Scaled to a width of 540, the 1920x1080 picture is 303.75 high, which ffmpeg's -2 turns into
    // the even 304. That leaves (960 - 304) / 2 = 328 rows above and below. No fill colour is set,
    // so the bars are compared with the black that pad uses by default.
    crop->setOutputSize({540, 960});
    crop->setBitrate(4000000);
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(DrainUntilEnd(*record));
    ASSERT_EQ(record->Ends(), std::vector<std::string>{"complete"});
    ASSERT_TRUE(testkit::Ffmpeg("-i " + Q("filled.mp4") + " -pix_fmt yuv420p -f rawvideo " +
                                Q("filled.yuv")));
    ASSERT_TRUE(testkit::Ffmpeg("-i " + Q("wide.mp4") +
                                " -vf 'scale=540:-2,pad=540:960:(ow-iw)/2:(oh-ih)/2' "
                                "-pix_fmt yuv420p -f rawvideo " +
                                Q("filled_ref.yuv")));
    const auto mine = testkit::ReadFileBytes(Path("filled.yuv"));
    const auto ref = testkit::ReadFileBytes(Path("filled_ref.yuv"));
    // In yuv420p each pixel takes one and a half bytes: 540 * 960 * 3 / 2 = 777600 bytes a frame.
    // The division below also drops an incomplete last frame.
    const size_t frame = 540 * 960 * 3 / 2;
    const size_t frames = std::min(mine.size(), ref.size()) / frame;
    // The source has 25 frames. Without a lower bound an almost empty output would pass, as the
    // loop compares only frames present in both files.
    ASSERT_GE(frames, 20u);
    double lowest = 999;
    for (size_t i = 0; i < frames; ++i) {
        // Frames are matched by index, so a dropped or repeated frame pairs different pictures and
        // lowers the value. One figure covers the brightness and both colour planes, bars
        // included.
        const double psnr = testkit::Psnr(mine.data() + i * frame, ref.data() + i * frame, frame);
        EXPECT_GE(psnr, 32.0) << "frame " << i;
        lowest = std::min(lowest, psnr);
    }
    RecordProperty("lowest_psnr_db", std::to_string(lowest));
}

TEST_F(ZanfoCropTest, AudioOnlySourceTranscodesWithoutVideo) {
    auto record = std::make_shared<CropDelegateRecord>();
    auto crop = NewCrop(record, "tone.m4a", "tone_out.mp4", 0.5f, 1.5f);
    crop->setShouldOptimize(true);  // a copy needs video
    testkit::UmbLogCapture log(umb_logger::kLevelInfo);
    ASSERT_EQ(crop->startCrop(), 0);
    EXPECT_FALSE(crop->hasVideoTrack());
    EXPECT_TRUE(crop->hasAudioTrack());
    EXPECT_EQ(CropHandedOver(log).at("needv"), "0");
    ASSERT_TRUE(DrainUntilEnd(*record));
    ASSERT_EQ(record->Ends(), std::vector<std::string>{"complete"});
    const auto probe = CropProbe(Path("tone_out.mp4"));
    ASSERT_TRUE(probe.IsObject());
    // Exactly one stream: the output must not carry an empty video track.
    ASSERT_EQ(probe["streams"].Size(), 1u);
    EXPECT_STREQ(probe["streams"][0]["codec_type"].GetString(), "audio");
}

TEST_F(ZanfoCropTest, UnsupportedVideoCodecIsRefusedWithItsEvent) {
    auto record = std::make_shared<CropDelegateRecord>();
    // This source has no audio track, which is why the log line checked below names the audio
    // format "unknow".
    auto crop = NewCrop(record, "mjpeg.mov", "mjpeg_out.mp4", 0, 0.5f);
    testkit::UmbLogCapture log;
    EXPECT_EQ(crop->startCrop(), -20004001);
    EXPECT_TRUE(log.Contains("video fmt:mjpeg , not support", "ZanfoCrop"));
    EXPECT_TRUE(log.Contains("~~~~~videoFmt:mjpeg  audioFme:unknow", "ZanfoCrop"));
    const auto errors = EventsOf(*crop, zanfo::kZanfoCropEventError);
    // Unlike the refusals in the next test, an unsupported codec also sends an error event. The
    // caller learns of it from the return value, and the delegate is still not called.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(CropArgs(errors[0]).at("ec"), "-20004001");
    MainQueue::RunPending();
    EXPECT_TRUE(record->calls.empty());
    EXPECT_FALSE(crop->isCutting());
}

// Every refusal: its code and log line, no delegate call, no event, and a source untouched.
TEST_F(ZanfoCropTest, RefusalsLeaveTheSourceAndTheDelegateAlone) {
    // Both links lead to the source under another name, so comparing path strings would miss them.
    // Opening such an output for writing would overwrite the input.
    ASSERT_EQ(link(Path("hd.mp4").c_str(), Path("hd_hard.mp4").c_str()), 0);
    ASSERT_EQ(symlink(Path("hd.mp4").c_str(), Path("hd_soft.mp4").c_str()), 0);
    ASSERT_EQ(mkdir(Path("folder.mp4").c_str(), 0700), 0);
    ASSERT_TRUE(testkit::WriteFileText(Path("empty.mp4"), ""));
    // Taken before any crop starts; each case compares the source with this digest again, so
    // damage shows up at the case that did it.
    const std::string before = CropSha256(Path("hd.mp4"));
    ASSERT_EQ(before.size(), 64u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(ZanfoCrop&)> set;
        int32_t code;
        const char* log;
    };
    // Each entry changes a setup that is otherwise valid, so the expected code can be put down to
    // that one change. The log text is only a part of the full line.
    const Case cases[] = {
        {"no input", [](ZanfoCrop& c) { c.setInputPath(""); }, -20003004,
         "input path not set or file does not exist"},
        {"missing input", [](ZanfoCrop& c) { c.setInputPath(Path("absent.mp4")); }, -20003004,
         "input path not set or file does not exist"},
        {"empty input", [](ZanfoCrop& c) { c.setInputPath(Path("empty.mp4")); }, -20003004,
         "input path not set or file does not exist"},
        {"folder input", [](ZanfoCrop& c) { c.setInputPath(Path("folder.mp4")); }, -20003004,
         "input path not set or file does not exist"},
        {"no output", [](ZanfoCrop& c) { c.setOutputPath(""); }, -20010004, "output path not set"},
        {"same path", [](ZanfoCrop& c) { c.setOutputPath(Path("hd.mp4")); }, -20010004,
         "input and output are the same file"},
        {"hard link", [](ZanfoCrop& c) { c.setOutputPath(Path("hd_hard.mp4")); }, -20010004,
         "input and output are the same file"},
        {"symlink", [](ZanfoCrop& c) { c.setOutputPath(Path("hd_soft.mp4")); }, -20010004,
         "input and output are the same file"},
        {"symlink copy path",
         [](ZanfoCrop& c) {
             c.setShouldOptimize(true);
             c.setOutputPath(Path("hd_soft.mp4"));
         },
         -20010004, "input and output are the same file"},
        {"end unset", [](ZanfoCrop& c) { c.setEndTime(0); }, -20003010, "time range"},
        {"start after end", [](ZanfoCrop& c) { c.setStartTime(1.5f); }, -20003010, "time range"},
        {"negative start", [](ZanfoCrop& c) { c.setStartTime(-1); }, -20003010, "time range"},
        {"end past the source", [](ZanfoCrop& c) { c.setEndTime(2.5f); }, -20003010, "time range"},
        {"NaN end", [=](ZanfoCrop& c) { c.setEndTime(fnan); }, -20003010, "time range"},
        {"infinite end", [](ZanfoCrop& c) { c.setEndTime(std::numeric_limits<float>::infinity()); },
         -20003010, "time range"},
        {"NaN exclude clip",
         [=](ZanfoCrop& c) {
             c.setExcludeClips({zanfo::ZanfoCropExcludeClip{fnan, 1}});
         },
         -20003010, "exclude clip 0"},
        {"NaN size",
         [=](ZanfoCrop& c) {
             c.setOutputSize({nan, 960});
         },
         -20003009, "output size"},
        {"infinite size",
         [=](ZanfoCrop& c) {
             c.setOutputSize({540, inf});
         },
         -20003009, "output size"},
        {"side over 16384",
         [](ZanfoCrop& c) {
             // 16386 is the first even number above the limit of 16384. An odd value would be
             // corrected when it is set and would not test the limit as cleanly.
             c.setOutputSize({16386, 960});
         },
         -20003009, "output size"},
        {"negative size",
         [](ZanfoCrop& c) {
             c.setOutputSize({-2, 960});
         },
         -20003009, "output size"},
        {"NaN rectangle",
         [=](ZanfoCrop& c) {
             c.setRect({{nan, 0}, {100, 100}});
         },
         -20010002, "rectangle"},
        {"rectangle over 16384",
         [](ZanfoCrop& c) {
             c.setRect({{0, 0}, {20000, 100}});
         },
         -20010002, "rectangle"},
        {"infinite rectangle",
         [=](ZanfoCrop& c) {
             c.setRect({{0, 0}, {inf, 100}});
         },
         -20010002, "rectangle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<CropDelegateRecord>();
        // The range 0.5 to 1.0 s lies inside the 2 s source, so the time cases fail only through
        // the value they set.
        auto crop = NewCrop(record, "hd.mp4", "refused.mp4", 0.5f, 1.0f);
        crop->setOutputSize({540, 960});
        // Applied after the valid settings so that it overrides them, and before the capture is
        // opened, so lines logged by the setters themselves are not part of what is checked.
        c.set(*crop);
        testkit::UmbLogCapture log;
        EXPECT_EQ(crop->startCrop(), c.code);
        EXPECT_TRUE(log.Contains(c.log, "ZanfoCrop")) << c.log;
        EXPECT_FALSE(crop->isCutting());
        // Past the delay of an error hop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        // Used as a pump and not as a wait for a result: the queue is run again and again until 30
        // ms are over, so that a delayed delegate call would still be caught.
        testkit::WaitUntil([&] {
            MainQueue::RunPending();
            return std::chrono::steady_clock::now() >= until;
        });
        EXPECT_TRUE(record->calls.empty());
        EXPECT_TRUE(EventsOf(*crop, zanfo::kZanfoCropEventError).empty());
        EXPECT_EQ(CropSha256(Path("hd.mp4")), before);
    }
    // No refused start may leave a file behind, not even an empty one.
    EXPECT_NE(access(Path("refused.mp4").c_str(), F_OK), 0);
}

TEST_F(ZanfoCropTest, AnEngineErrorEndsTheCropOnceAsAnError) {
    auto record = std::make_shared<CropDelegateRecord>();
    // The header still promises 8 s, so an end at 7.5 s passes the range check, and the missing
    // data is met only once the transcode is running. That is why startCrop returns 0 and the
    // error comes through the delegate.
    auto crop = NewCrop(record, "broken.mp4", "broken_out.mp4", 0, 7.5f);
    // This is the source's own size, but shouldOptimize is off by default, so the crop transcodes
    // anyway.
    crop->setOutputSize({320, 240});
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(DrainUntilEnd(*record));
    // The stop after the error brings no cancel; nothing more comes.
    std::this_thread::yield();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    testkit::WaitUntil([&] {
        MainQueue::RunPending();
        return std::chrono::steady_clock::now() >= until;
    });
    EXPECT_EQ(record->Ends(), std::vector<std::string>{"error"});
    ASSERT_EQ(record->errors.size(), 1u);
    EXPECT_LT(record->errors[0], 0);
    EXPECT_FALSE(crop->isCutting());
    // The engine's own code, as its event 8005 gave it, and the crop's event 8003 with it.
    const auto engine = EventsOf(*crop, Ob::kTranscodeEventError);
    ASSERT_EQ(engine.size(), 1u);
    // The engine's event carries the bare number as its whole args text, while the crop's event
    // carries it under the key "ec". Both must match the code given to the delegate.
    EXPECT_EQ(engine[0], std::to_string(record->errors[0]));
    const auto errors = EventsOf(*crop, zanfo::kZanfoCropEventError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(CropArgs(errors[0]).at("ec"), std::to_string(record->errors[0]));
    EXPECT_TRUE(EventsOf(*crop, zanfo::kZanfoCropEventFinish).empty());
}

TEST_F(ZanfoCropTest, AFailedCopyIsReportedOnce) {
    auto record = std::make_shared<CropDelegateRecord>();
    // The folder does not exist. startCrop accepts the path all the same, and the failure arrives
    // later through the delegate, with one event carrying the same code.
    auto crop = NewCrop(record, "cut.mp4", "no/such/folder/out.mp4", 1, 2);
    crop->setShouldOptimize(true);
    ASSERT_EQ(crop->startCrop(), 0);
    ASSERT_TRUE(DrainUntilEnd(*record));
    EXPECT_EQ(record->Ends(), std::vector<std::string>{"error"});
    ASSERT_EQ(record->errors.size(), 1u);
    EXPECT_LT(record->errors[0], 0);
    const auto errors = EventsOf(*crop, zanfo::kZanfoCropEventError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(CropArgs(errors[0]).at("ec"), std::to_string(record->errors[0]));
}

TEST_F(ZanfoCropTest, CancelledCopyEndsOnceAndResignActiveCancels) {
    // The copy may finish before its cancel is seen: either way one end, and one 8002.
    auto record = std::make_shared<CropDelegateRecord>();
    // Takes the whole 8 s clip, so the copy has as much work as this source allows when the cancel
    // arrives.
    auto crop = NewCrop(record, "cut.mp4", "cancelled.mp4", 0, 8);
    crop->setShouldOptimize(true);
    crop->addNotification();
    // Were the second call to register again, one notification would cancel twice and the count of
    // cancel events below would be 2.
    crop->addNotification();  // once only
    ASSERT_EQ(crop->startCrop(), 0);
    zerivo::nerbo::AppStateNotificationHandler::GetInstance().PostNotification(
        zerivo::nerbo::AppNotification::kWillResignActive);
    ASSERT_TRUE(DrainUntilEnd(*record));
    ASSERT_EQ(record->Ends().size(), 1u);
    EXPECT_TRUE(record->Ends()[0] == "cancel" || record->Ends()[0] == "complete");
    EXPECT_EQ(EventsOf(*crop, zanfo::kZanfoCropEventCancel).size(), 1u);
    // A cancelled copy must not leave a partial file. After a completion the file is rightly
    // there, so it is checked only in this case.
    if (record->Ends()[0] == "cancel") {
        EXPECT_NE(access(Path("cancelled.mp4").c_str(), F_OK), 0);
    }
    // Removed: a notification no longer cancels.
    crop->removeNotification();
    auto& handler = zerivo::nerbo::AppStateNotificationHandler::GetInstance();
    // The crop has ended by now, but cancelling an idle crop sends an event too. A count that
    // stays at 1 therefore shows that the crop was no longer listening.
    handler.PostNotification(zerivo::nerbo::AppNotification::kWillResignActive);
    MainQueue::RunPending();
    EXPECT_EQ(EventsOf(*crop, zanfo::kZanfoCropEventCancel).size(), 1u);
    // The handler is a single instance that outlives this test, so the matching notification is
    // posted before leaving.
    handler.PostNotification(zerivo::nerbo::AppNotification::kDidBecomeActive);
}

TEST_F(ZanfoCropTest, ADelegateWithoutTheOptionalCallsAndARelease) {
    // Progress and cancel are asked for; a delegate without them gets neither.
    auto required = std::make_shared<CropRequiredOnly>();
    auto crop = NewCrop(required, "hd.mp4", "required.mp4", 0, 1);
    crop->setOutputSize({320, 180});
    ASSERT_EQ(crop->startCrop(), 0);
    crop->cancel();
    EXPECT_FALSE(crop->isCutting());
    MainQueue::RunPending();
    // The sum also shows that a cancel is not passed on as a completion or an error to a delegate
    // that has no cancel call.
    EXPECT_EQ(required->completes + required->errors, 0);

    // Released while transcoding: the transcoder is waited for, and nothing reaches the delegate.
    auto record = std::make_shared<CropDelegateRecord>();
    auto running = NewCrop(record, "hd.mp4", "released.mp4", 0, 2);
    running->setOutputSize({320, 180});
    ASSERT_EQ(running->startCrop(), 0);
    // The fixture and the local pointers each hold a reference, so all of them have to go before
    // the crop is destroyed. It was not cancelled, so the release itself has to stop the running
    // transcode.
    crops_.clear();
    crop.reset();
    running.reset();
    // Run after the release, because tasks queued before it are still there and must find neither
    // the crop nor its delegate to call. The record is held by the test, so it can still be read.
    MainQueue::RunPending();
    EXPECT_TRUE(record->calls.empty());
}

}  // namespace
