// Thumbnail requests of ZanfoNativeParser on ffmpeg-made clips: sizes, times, pictures against
// ffmpeg's, delivery on the main queue (drained by the test thread alone), and the one completion
// of every request, failed ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/task/MainQueue.h"
#include "engine/media/container/FFmpegDemuxer.h"
#include "engine/tools/media_utils/MediaUtilsErrors.h"
#include "platform/gl/OffscreenView.h"
#include "sdk/public/media/ZanfoNativeParser.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace {

using avbase::MainQueue;
using zanfo::ZanfoNativeParser;

// What a request's blocks received, all on the main queue.
struct NpThumbResult {
    std::vector<float> pictureTimes;
    std::vector<platform::RgbaImageRef> pictures;
    int completions = 0;
    int32_t code = 0;
    std::vector<platform::RgbaImageRef> images;
    int offQueue = 0;   // blocks that ran outside a main-queue task
    int offThread = 0;  // blocks that ran on another thread than the test's
};

class NpThumbTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("native_parser_thumbnails");
        ok_ = testkit::FfmpegAll({
            "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=2 -f lavfi -i "
            "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -g 30 -bf 0 "
            "-pix_fmt yuv420p -c:a aac -shortest " +
                testkit::ShellQuote(Hd()),
            "-f lavfi -i sine=frequency=1000:duration=1 -c:a aac " +
                testkit::ShellQuote(AudioOnly()),
        });
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(ok_) << "ffmpeg could not make the clips";
        MainQueue::ResetForTesting();
        ASSERT_TRUE(MainQueue::SetMode(MainQueue::Mode::kHostDrained));
        platform::SetMainScreenNativeScale(2.0);
    }
    void TearDown() override {
        MainQueue::ResetForTesting();
        platform::SetMainScreenNativeScale(1.0);
    }

    // A UTF-8 name with a blank.
    static std::string Hd() { return dir_->File("高清 clip.mp4"); }
    static std::string AudioOnly() { return dir_->File("audio.m4a"); }

    // Blocks that record into `result`, checking where they run.
    static zanfo::ZanfoThumbnailPictureBlock PictureInto(NpThumbResult& result) {
        const std::thread::id test = std::this_thread::get_id();
        return [&result, test](const platform::RgbaImageRef& image, float time) {
            result.offQueue += MainQueue::IsCurrent() ? 0 : 1;
            result.offThread += std::this_thread::get_id() == test ? 0 : 1;
            result.pictureTimes.push_back(time);
            result.pictures.push_back(image);
        };
    }
    static zanfo::ZanfoThumbnailCompleteBlock CompleteInto(NpThumbResult& result) {
        const std::thread::id test = std::this_thread::get_id();
        return [&result, test](int32_t code, std::vector<platform::RgbaImageRef> images) {
            result.offQueue += MainQueue::IsCurrent() ? 0 : 1;
            result.offThread += std::this_thread::get_id() == test ? 0 : 1;
            ++result.completions;
            result.code = code;
            result.images = std::move(images);
        };
    }
    // Drains the main queue on this thread until the request completed.
    static bool DrainUntilComplete(const NpThumbResult& result) {
        return testkit::WaitUntil([&] {
            MainQueue::RunPending();
            return result.completions > 0;
        });
    }
    // Ends the parser (its tasks are waited for), then runs what is left on the main queue.
    static void ReleaseAndDrain(std::shared_ptr<ZanfoNativeParser>& parser) {
        parser.reset();
        MainQueue::RunPending();
    }

    static testkit::TempDir* dir_;
    static bool ok_;
};

testkit::TempDir* NpThumbTest::dir_ = nullptr;
bool NpThumbTest::ok_ = false;

// PSNR of the pictures' luma (BT.601 weights of R, G and B). The thumbnails scale in 4:2:0 and
// convert afterwards, while ffmpeg scales to RGBA with chroma for every pixel: at 80x46 that
// chroma alone holds RGB near 28 dB, as far as ffmpeg's own 4:2:0 area scale is from its RGBA one.
// The luma shows whether the picture is the same (and that a 24-fold reduction does not alias).
double NpThumbLumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    auto luma = [](const std::vector<uint8_t>& rgba) {
        std::vector<uint8_t> y(rgba.size() / 4);
        for (size_t i = 0; i < y.size(); ++i) {
            const uint8_t* p = &rgba[i * 4];
            y[i] = static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
        }
        return y;
    };
    const auto ya = luma(a);
    const auto yb = luma(b);
    return testkit::Psnr(ya.data(), yb.data(), ya.size());
}

// ffmpeg's picture at `seconds`, scaled to 80x46 RGBA; a time at or past the last frame takes the
// last frame (ffmpeg seeks past the end to nothing).
std::vector<uint8_t> NpThumbFfmpegPicture(const std::string& file, double seconds,
                                          double lastFrame) {
    testkit::TempDir dir("np_thumb_ref");
    const std::string out = dir.File("ref.rgba");
    const double at = std::min(seconds, lastFrame);
    if (!testkit::Ffmpeg("-ss " + std::to_string(at) + " -i " + testkit::ShellQuote(file) +
                         " -frames:v 1 -vf scale=80:46 -pix_fmt rgba -f rawvideo " +
                         testkit::ShellQuote(out))) {
        return {};
    }
    return testkit::ReadFileBytes(out);
}

TEST_F(NpThumbTest, StepListOnTheMainQueueMatchesFfmpeg) {
    auto parser = ZanfoNativeParser::initWithPath(Hd());
    ASSERT_EQ(parser->getVideoDuration(), 2.0);
    NpThumbResult result;
    parser->loadThumbnailListWithDuration(0.5f, 40, PictureInto(result), CompleteInto(result));
    ASSERT_TRUE(DrainUntilComplete(result));
    EXPECT_TRUE(parser->parserOptionList().empty());
    ReleaseAndDrain(parser);

    EXPECT_EQ(result.completions, 1);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.offQueue, 0);
    EXPECT_EQ(result.offThread, 0);
    EXPECT_EQ(result.pictureTimes, (std::vector<float>{0, 0.5f, 1, 1.5f, 2}));
    EXPECT_EQ(result.images, result.pictures) << "the completion carries the pictures in order";

    const auto probe = testkit::FfprobeJson("-select_streams v:0 -show_packets", Hd());
    ASSERT_TRUE(probe.IsObject() && probe.HasMember("packets"));
    double lastFrame = 0;
    for (const auto& packet : probe["packets"].GetArray()) {
        lastFrame = std::max(lastFrame, std::atof(packet["pts_time"].GetString()));
    }
    ASSERT_GT(lastFrame, 1.9);
    for (size_t i = 0; i < result.images.size(); ++i) {
        const auto& image = result.images[i];
        ASSERT_NE(image, nullptr);
        // 40 points at scale 2 on 1920x1080: 80 x 45, made even.
        EXPECT_EQ(image->width(), 80u);
        EXPECT_EQ(image->height(), 46u);
        const auto reference = NpThumbFfmpegPicture(Hd(), result.pictureTimes[i], lastFrame);
        EXPECT_GE(NpThumbLumaPsnr(image->pixels(), reference), 30.0)
            << "at " << result.pictureTimes[i] << " s";
    }
}

TEST_F(NpThumbTest, PictureErrorThenCompletionCarriesCodeAndPictures) {
    auto parser = ZanfoNativeParser::initWithPath(Hd());
    NpThumbResult result;
    // -1 s is refused by the engine (-20007005); the other two arrive.
    parser->loadThumbnailWithTimeList({1.0, -1.0, 0.5}, 40, PictureInto(result),
                                      CompleteInto(result));
    ASSERT_TRUE(DrainUntilComplete(result));
    ReleaseAndDrain(parser);
    EXPECT_EQ(result.completions, 1);
    EXPECT_EQ(result.code, zerivo::nerbo::kThumbnailsTimeOut);
    EXPECT_EQ(result.pictureTimes, (std::vector<float>{0.5f, 1.0f}));
    EXPECT_EQ(result.images.size(), 2u);
    EXPECT_EQ(result.offQueue + result.offThread, 0);
}

// The engine's own error mid-request: a file cut short whose index still lists every frame.
// The picture before the cut arrives; the reader then runs dry, and the completion carries the
// code and that picture.
TEST_F(NpThumbTest, EngineErrorCompletesWithCodeAndPictures) {
    const std::string whole = dir_->File("faststart.mp4");
    ASSERT_TRUE(testkit::Ffmpeg(
        "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -c:v libx264 -preset ultrafast "
        "-g 30 -bf 0 -pix_fmt yuv420p -movflags +faststart " +
        testkit::ShellQuote(whole)));
    auto bytes = testkit::ReadFileBytes(whole);
    bytes.resize(bytes.size() * 4 / 5);
    const std::string cut = dir_->File("cut.mp4");
    ASSERT_TRUE(testkit::WriteFileBytes(cut, bytes));

    testkit::UmbLogCapture log;
    auto parser = ZanfoNativeParser::initWithPath(cut);
    NpThumbResult result;
    parser->loadThumbnailWithTimeList({0.2, 1.9}, 40, PictureInto(result), CompleteInto(result));
    ASSERT_TRUE(DrainUntilComplete(result));
    ReleaseAndDrain(parser);
    EXPECT_EQ(result.completions, 1);
    EXPECT_EQ(result.code, zerivo::nerbo::kThumbnailsNoPacket);
    EXPECT_EQ(result.pictureTimes, std::vector<float>{0.2f}) << log.Tail(60);
    EXPECT_EQ(result.images.size(), 1u);
}

// Requests that used to end never (or loop): each completes once, with a code, no picture and an
// error line.
TEST_F(NpThumbTest, FailedRequestsCompleteOnceWithACode) {
    const std::string folder = dir_->path();
    const std::string missing = dir_->File("missing.mp4");
    const std::string empty = dir_->File("empty.mp4");
    ASSERT_TRUE(testkit::WriteFileBytes(empty, std::vector<uint8_t>{}));
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct Case {
        const char* name;
        std::string path;
        std::vector<double> times;  // empty: a step request
        float step;
        int32_t width;
        int32_t code;
        const char* line;  // text of the error line
    };
    const Case cases[] = {
        {"missing file", missing, {0.5}, 0, 40, zerivo::nerbo::kDemuxErrorOpen, "not prepared"},
        {"folder", folder, {0.5}, 0, 40, zerivo::nerbo::kDemuxErrorOpen, "not prepared"},
        {"empty file", empty, {0.5}, 0, 40, zerivo::nerbo::kDemuxErrorOpen, "not prepared"},
        {"audio only",
         AudioOnly(),
         {0.5},
         0,
         40,
         zerivo::nerbo::kThumbnailsDecoder,
         "not prepared"},
        {"width 0", Hd(), {0.5}, 0, 0, zerivo::nerbo::kMediaUtilsInvalidSize, "output size"},
        {"negative width",
         Hd(),
         {0.5},
         0,
         -40,
         zerivo::nerbo::kMediaUtilsInvalidSize,
         "output size"},
        {"width over the largest side",
         Hd(),
         {0.5},
         0,
         9000,
         zerivo::nerbo::kMediaUtilsInvalidSize,
         "output size"},
        {"step 0", Hd(), {}, 0.0f, 40, zerivo::nerbo::kThumbnailsTimeOut, "no usable time list"},
        {"negative step",
         Hd(),
         {},
         -1.0f,
         40,
         zerivo::nerbo::kThumbnailsTimeOut,
         "no usable time list"},
        {"NaN step",
         Hd(),
         {},
         std::nanf(""),
         40,
         zerivo::nerbo::kThumbnailsTimeOut,
         "no usable time list"},
        {"times that are no numbers",
         Hd(),
         {nan, inf, -inf, 1e300},
         0,
         40,
         zerivo::nerbo::kThumbnailsTimeOut,
         "holds no time"},
        {"only refused times",
         Hd(),
         {-1.0, -2.0},
         0,
         40,
         zerivo::nerbo::kThumbnailsTimeOut,
         "was refused"},
    };
    for (const Case& c : cases) {
        testkit::UmbLogCapture log;
        auto parser = ZanfoNativeParser::initWithPath(c.path);
        NpThumbResult result;
        if (c.times.empty()) {
            parser->loadThumbnailListWithDuration(c.step, c.width, PictureInto(result),
                                                  CompleteInto(result));
        } else {
            parser->loadThumbnailWithTimeList(c.times, c.width, PictureInto(result),
                                              CompleteInto(result));
        }
        ASSERT_TRUE(DrainUntilComplete(result)) << c.name;
        // Whatever the tasks still send comes before their end; none of it completes again.
        ReleaseAndDrain(parser);
        EXPECT_EQ(result.completions, 1) << c.name;
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_TRUE(result.images.empty()) << c.name;
        EXPECT_TRUE(result.pictures.empty()) << c.name;
        EXPECT_EQ(result.offQueue + result.offThread, 0) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name << "\n" << log.Tail(10);
    }
}

// An error ends the request at once; a completion of the same task that follows is ignored, and
// so is a later picture.
TEST_F(NpThumbTest, ErrorCompletesOnceAndLaterEventsAreIgnored) {
    auto parser = ZanfoNativeParser::initWithPath(Hd());
    NpThumbResult result;
    std::shared_ptr<zanfo::ZanfoThumbnailParser> task;
    MainQueue::Async(AVBASE_FROM_HERE, [&] {
        // Width 0: the task reports -20003009 as it is started and never runs.
        parser->loadThumbnailWithTimeList({0.5}, 0, PictureInto(result), CompleteInto(result));
        ASSERT_EQ(parser->parserOptionList().size(), 1u);
        task = parser->parserOptionList()[0]->parser();
        parser->thumbnailParserOnCompleted(task);
        parser->thumbnailParserOnGetPicture(task, nullptr, 0.5f);
    });
    ASSERT_TRUE(DrainUntilComplete(result));
    MainQueue::RunPending();
    EXPECT_EQ(result.completions, 1);
    EXPECT_EQ(result.code, zerivo::nerbo::kMediaUtilsInvalidSize);
    EXPECT_TRUE(parser->parserOptionList().empty());
    task.reset();
    ReleaseAndDrain(parser);
    EXPECT_EQ(result.completions, 1);
    EXPECT_TRUE(result.pictures.empty());
}

// Several requests at once on one parser: each block gets its own pictures.
TEST_F(NpThumbTest, ConcurrentRequestsKeepTheirOwnPictures) {
    auto parser = ZanfoNativeParser::initWithPath(Hd());
    NpThumbResult first;
    NpThumbResult second;
    parser->loadThumbnailWithTimeList({0.0, 1.0}, 20, CompleteInto(first));
    parser->loadThumbnailWithTimeList({0.5}, 40, CompleteInto(second));
    ASSERT_TRUE(testkit::WaitUntil([&] {
        MainQueue::RunPending();
        return first.completions > 0 && second.completions > 0;
    }));
    ReleaseAndDrain(parser);
    EXPECT_EQ(first.completions, 1);
    EXPECT_EQ(second.completions, 1);
    ASSERT_EQ(first.images.size(), 2u);
    ASSERT_EQ(second.images.size(), 1u);
    EXPECT_EQ(first.images[0]->width(), 40u);
    EXPECT_EQ(first.images[0]->height(), 22u);  // 22.5 truncated
    EXPECT_EQ(second.images[0]->width(), 80u);
}

// Released with requests running (here by its own picture block): the tasks are waited for and
// no block runs afterwards.
TEST_F(NpThumbTest, ReleasingTheParserEndsItsRequests) {
    auto parser = ZanfoNativeParser::initWithPath(Hd());
    NpThumbResult result;
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) times.push_back(i * 0.05);
    auto record = PictureInto(result);
    parser->loadThumbnailWithTimeList(
        times, 40,
        [&](const platform::RgbaImageRef& image, float time) {
            record(image, time);
            parser.reset();
        },
        CompleteInto(result));
    ASSERT_TRUE(testkit::WaitUntil([&] {
        MainQueue::RunPending();
        return parser == nullptr;
    }));
    MainQueue::RunPending();
    EXPECT_EQ(result.completions, 0);
    EXPECT_EQ(result.pictures.size(), 1u);
}

}  // namespace
