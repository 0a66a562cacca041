// The file source and the AV-file controller over files ffmpeg makes: the track ends against
// ffprobe, the trimming of requested ranges, refused ranges and files, and the controller's native
// model, readiness, sound settings (each sent to the recorder) and preview.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/record/TesqoNativeAudioSourceController.h"
#include "api/record/TesqoNativeRecorderAVSource.h"
#include "api/record/TesqoNativeRecorderVideoSourceController.h"
#include "api/record/TesqoNativeSourceFileInfo.h"
#include "api/record/ZanfoAVFileRecordControllerImpl.h"
#include "api/record/ZanfoAudioRecordControllerImpl.h"
#include "api/record/ZanfoFileRecordSource.h"
#include "api/record/ZanfoRecordAssert.h"
#include "api/record/tests/support/FakeRecorderImpl.h"
#include "platform/view/View.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace record_file_source_test {

// Media made once for the whole suite.
class RecordFileSource : public ::testing::Test {
  protected:
    // Runs once before the first test. The result goes into made_ and is checked in SetUp. The
    // sound of av.mp4 ends 2 seconds before its picture, and the trimming cases depend on that
    // gap.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir("record_file_source");
        const std::string av = Quote("av.mp4"), audio = Quote("audio.m4a"),
                          video = Quote("video.mp4");
        made_ = testkit::FfmpegAll({
            "-f lavfi -i testsrc=size=160x120:rate=25:duration=10 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=8 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p -c:a aac -ac 2 " +
                av,
            "-f lavfi -i sine=frequency=330:sample_rate=44100:duration=10 -c:a aac " + audio,
            "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p " +
                video,
        });
        std::vector<uint8_t> garbage(4096);
        // A fixed pattern, the same in every run: 11, 48, 85 and so on, wrapping at 256. The file
        // exists and has a size, but holds no media that can be opened.
        for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
        testkit::WriteFileBytes(File("garbage.mp4"), garbage);
    }
    // The directory is held by a raw static pointer so that it ends with the suite and not at some
    // point during the program's static destruction.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, as it goes through dir_. Use this
    // plain path for API calls and Quote for ffmpeg command lines.
    static std::string File(const std::string& name) { return dir_->File(name); }
    static std::string Quote(const std::string& name) { return testkit::ShellQuote(File(name)); }

    // The end (start + duration) of the file's first stream of `type` by ffprobe; 0 without.
    static double ProbedEnd(const std::string& name, const std::string& type) {
        // The first letter of the type makes the stream selector: "video" gives v:0 and "audio"
        // gives a:0.
        const auto json = testkit::FfprobeJson(
            "-select_streams " + type.substr(0, 1) + ":0 -show_entries stream=start_time,duration",
            File(name));
        if (!json.IsObject() || !json.HasMember("streams") || json["streams"].Empty()) return 0;
        const auto& stream = json["streams"][0];
        // ffprobe writes these times as JSON strings, hence stod on GetString. A missing key
        // counts as 0.
        auto number = [&](const char* key) {
            return stream.HasMember(key) ? std::stod(stream[key].GetString()) : 0.0;
        };
        // The start is added because a track need not begin at 0: one that starts at 0.5 and lasts
        // 9.5 ends at 10.
        return number("start_time") + number("duration");
    }

    // A fatal failure in SetUp keeps the test's body from running, so missing media gives one
    // clear message per test and no chain of odd failures.
    void SetUp() override { ASSERT_TRUE(made_) << "ffmpeg could not make the media"; }

    static testkit::TempDir* dir_;
    static bool made_;
};
testkit::TempDir* RecordFileSource::dir_ = nullptr;
bool RecordFileSource::made_ = false;

TEST_F(RecordFileSource, TrackEndsEqualFfprobe) {
    // A length of 100 is longer than either track, so the source is trimmed and its duration
    // becomes the end of the longer one, the picture.
    const auto av = ZanfoFileRecordSource::initWithAVFilePath(File("av.mp4"), 0, 100);
    ASSERT_TRUE(av);
    EXPECT_NEAR(av->originVideoDuration(), ProbedEnd("av.mp4", "video"), 1e-3);
    EXPECT_NEAR(av->originAudioDuration(), ProbedEnd("av.mp4", "audio"), 1e-3);
    // Wide checks against the lengths asked of ffmpeg. They catch the case where ProbedEnd and the
    // source agree on a wrong value, such as 0 for a track that neither found.
    EXPECT_NEAR(av->originVideoDuration(), 10.0, 0.05);
    EXPECT_NEAR(av->originAudioDuration(), 8.0, 0.05);
    EXPECT_DOUBLE_EQ(av->duration(), av->originVideoDuration());
    EXPECT_EQ(av->filePath(), File("av.mp4"));
    EXPECT_EQ(av->sourceType(), 1u);

    const auto audio = ZanfoFileRecordSource::initWithAudioFilePath(File("audio.m4a"), 0, 100);
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->originAudioDuration(), ProbedEnd("audio.m4a", "audio"), 1e-3);
    // A track that the file lacks has length 0 and is not an error.
    EXPECT_EQ(audio->originVideoDuration(), 0.0);
}

TEST_F(RecordFileSource, TrimsTheRequestedRangeAgainstTheTracks) {
    // The real ends are probed, since an encoded track can end slightly off its nominal 10 seconds
    // and the lengths below are compared to 1e-9.
    const double audioEnd = ProbedEnd("audio.m4a", "audio");
    const double videoEnd = ProbedEnd("av.mp4", "video");
    // Media is a set of bits: 1 is picture, 2 is sound and 3 is both. The fields with defaults are
    // expectations for sources that are made; refused cases leave them out.
    struct Case {
        const char* name;
        const char* file;
        ZanfoRecordMediaType media;
        double start, length;
        bool made;
        ZanfoRecordMediaType media_after = 0;
        double start_after = 0;
        double length_after = 0;
        const char* controller = nullptr;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A track that ends before the start is dropped, and the length is cut to what remains. For
    // av.mp4 at 9 for 5 seconds, the sound ended at 8, so media 3 becomes 1, and the picture has
    // about 10 - 9 = 1 second left. If no track remains, there is no source. An infinite length is
    // simply cut to the track's end, while NaN is refused.
    const Case cases[] = {
        {"audio: start 4, length 20", "audio.m4a", 2, 4, 20, true, 2, 4, audioEnd - 4,
         ZanfoAudioRecordControllerImpl::kClassName},
        {"audio: start 12 past the end", "audio.m4a", 2, 12, 20, false},
        {"av: start 9, sound over, picture goes on", "av.mp4", 3, 9, 5, true, 1, 9, videoEnd - 9,
         ZanfoAVFileRecordControllerImpl::kClassName},
        {"av: inside both tracks", "av.mp4", 3, 2, 3, true, 3, 2, 3,
         ZanfoAVFileRecordControllerImpl::kClassName},
        {"av as audio only", "av.mp4", 2, 1, 2, true, 2, 1, 2,
         ZanfoAudioRecordControllerImpl::kClassName},
        {"length 0", "av.mp4", 3, 0, 0, false},
        {"negative length", "av.mp4", 3, 1, -1, false},
        {"negative start", "av.mp4", 3, -1, 2, false},
        {"start not a number", "av.mp4", 3, nan, 2, false},
        {"length not a number", "av.mp4", 3, 1, nan, false},
        {"endless length", "audio.m4a", 2, 3, inf, true, 2, 3, audioEnd - 3,
         ZanfoAudioRecordControllerImpl::kClassName},
        {"audio from a file without sound", "video.mp4", 2, 0, 3, false},
        {"no media asked", "av.mp4", 0, 0, 3, false},
        {"garbage file", "garbage.mp4", 3, 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source =
            ZanfoFileRecordSource::initWithFilePath(File(c.file), c.media, c.start, c.length);
        // Fatal on a mismatch, so the lines below never touch a null source; the refused cases
        // stop at the continue.
        ASSERT_EQ(source != nullptr, c.made);
        if (!source) continue;
        EXPECT_EQ(source->mediaType(), c.media_after);
        EXPECT_NEAR(source->startTime(), c.start_after, 1e-9);
        EXPECT_NEAR(source->duration(), c.length_after, 1e-9);
        // The controller follows from the media asked for and found: sound alone from av.mp4 gets
        // the audio controller, while the case left with picture only still gets the AV-file one.
        // STREQ compares the text, not the pointers.
        EXPECT_STREQ(source->SourceSpecifyController().name, c.controller);
        EXPECT_TRUE(source->prepare());
        // isRunning must follow start and stop at once, with no recorder attached.
        source->start();
        EXPECT_TRUE(source->isRunning());
        source->stop();
        EXPECT_FALSE(source->isRunning());
    }
}

TEST_F(RecordFileSource, MissingFileIsReportedAndGivesNoSource) {
    std::vector<std::string> reports;
    // The handler's lambda writes into reports by reference, so reports is declared first and
    // outlives it.
    ScopedRecordAssertHandler handler(
        [&](const ZanfoRecordAssertion& a) { reports.push_back(a.description); });
    EXPECT_FALSE(ZanfoFileRecordSource::initWithAVFilePath(File("none.mp4"), 0, 3));
    EXPECT_FALSE(ZanfoFileRecordSource::initWithAVFilePath("", 0, 3));
    // The directory exists on disk but still fails the check, so a path must name a file and not
    // merely something that exists.
    EXPECT_FALSE(ZanfoFileRecordSource::initWithAVFilePath(dir_->path(), 0, 3));
    // Exactly one report for each of the three calls; a second report from any of them would fail
    // the comparison.
    EXPECT_EQ(reports, std::vector<std::string>(3, "file must exist"));
}

TEST_F(RecordFileSource, AVFileControllerBuildsItsModelAndSendsEverySoundChange) {
    const auto source = ZanfoFileRecordSource::initWithAVFilePath(File("av.mp4"), 2, 3);
    ASSERT_TRUE(source);
    // The source names its controller and supplies the function that creates it, so callers need
    // not know the class. The function returns a more general pointer, and the cast confirms which
    // class was made.
    const auto made = source->SourceSpecifyController().create(source);
    const auto controller = std::dynamic_pointer_cast<ZanfoAVFileRecordControllerImpl>(made);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->avFile(), source);
    EXPECT_EQ(controller->mirdleEventSrcType(), "avfile");
    const auto model = controller->avNativeModel();
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->fileInfo());
    // The range 2 to 5 lies inside both tracks, so it reaches the native model untrimmed.
    EXPECT_DOUBLE_EQ(model->fileInfo()->startTime(), 2.0);
    EXPECT_DOUBLE_EQ(model->fileInfo()->duration(), 3.0);
    EXPECT_TRUE(controller->nativeAudioController()->needRender());
    EXPECT_EQ(controller->volume(), 50);

    auto recorder = std::make_shared<record_test::FakeRecorderImpl>();
    EXPECT_FALSE(controller->isReady());
    ASSERT_TRUE(controller->prepare(recorder));
    EXPECT_TRUE(controller->isReady()) << "a file is ready as soon as the recorder has it";
    // The id is still unset in meaning until prepare succeeds; after it, 0 would mean that the
    // recorder took no source.
    EXPECT_NE(controller->sourceId(), 0u);

    // Each sound setting reaches the recorder; a bracket sends one update.
    struct Step {
        const char* name;
        std::function<void()> set;
        std::function<bool()> check;
    };
    // The steps share one controller and run in order, each building on the state left by the one
    // before. A volume of 150 is stored as 100, so callers should read the value back instead of
    // assuming theirs was kept.
    const Step steps[] = {
        {"volume 80", [&] { controller->setVolume(80); },
         [&] { return controller->volume() == 80; }},
        {"volume 150 clamps", [&] { controller->setVolume(150); },
         [&] { return controller->volume() == 100; }},
        {"mute", [&] { controller->setIsMute(true); }, [&] { return controller->isMute(); }},
        {"no mix", [&] { controller->setIsMix(false); }, [&] { return !controller->isMix(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Read afresh before each step, so whatever prepare or an earlier step sent is not
        // counted.
        const int before = recorder->updateSourceCount();
        step.set();
        EXPECT_TRUE(step.check());
        EXPECT_EQ(recorder->updateSourceCount(), before + 1);
    }
    const int before = recorder->updateSourceCount();
    // Between beginEdit and endEdit the setters change the controller but send nothing; endEdit
    // then sends one update for all three. A missing endEdit would leave the recorder with the old
    // settings.
    controller->beginEdit();
    controller->setVolume(20);
    controller->setIsMute(false);
    controller->setIsMix(true);
    EXPECT_EQ(recorder->updateSourceCount(), before);
    controller->endEdit();
    EXPECT_EQ(recorder->updateSourceCount(), before + 1);
    EXPECT_EQ(controller->volume(), 20);
}

TEST_F(RecordFileSource, AVFilePreviewRendersIntoTheGlViewAndUpdatesAtOnce) {
    const auto source = ZanfoFileRecordSource::initWithAVFilePath(File("av.mp4"), 0, 5);
    ASSERT_TRUE(source);
    const auto controller = ZanfoAVFileRecordControllerImpl::initWithSource(source);
    ASSERT_TRUE(controller);
    auto preview = platform::View::Create(platform::Rect{{0, 0}, {320, 240}});

    // Without a recorder: the view is set up, nothing is sent, nothing breaks.
    controller->setPreview(preview);
    // setPreview creates a content view inside the preview and a GL view that takes the preview's
    // size, 320x240 here.
    ASSERT_TRUE(controller->glView());
    ASSERT_TRUE(controller->contentView());
    EXPECT_EQ(controller->contentView()->superview(), preview);
    EXPECT_EQ(controller->glView()->frame().size, (platform::Size{320, 240}));
    const auto video = controller->avNativeModel()->recorderVideoController();
    ASSERT_TRUE(video);
    // The native video controller draws straight into the GL view's layer, so the two must stay
    // the same object when the preview changes.
    EXPECT_EQ(video->layer(), controller->glView()->layer());
    EXPECT_TRUE(video->needRender());

    auto recorder = std::make_shared<record_test::FakeRecorderImpl>();
    ASSERT_TRUE(controller->prepare(recorder));
    auto other = platform::View::Create(platform::Rect{{0, 0}, {640, 360}});
    // Counted after prepare, so only the update caused by the change of preview is measured.
    const int before = recorder->updateSourceCount();
    controller->beginEdit();  // the preview's update does not wait for the bracket
    controller->setPreview(other);
    EXPECT_EQ(recorder->updateSourceCount(), before + 1);
    controller->endEdit();
    EXPECT_EQ(controller->contentView()->superview(), other);
    // The content view moves to the new preview and leaves nothing behind in the old one.
    EXPECT_TRUE(preview->subviews().empty());
    const auto glView = controller->glView();
    controller->setPreview(preview);
    // Pointer equality after a second move: the GL view is carried along and not rebuilt, which
    // keeps the layer known to the native model valid.
    EXPECT_EQ(controller->glView(), glView) << "one GL view for the controller's life";
}

// The copy is a good file when the source is made and is overwritten afterwards. The source
// therefore exists, and the failure can only come from the controller reading the file again. A
// separate directory keeps the shared av.mp4 intact for other tests.
TEST_F(RecordFileSource, AVFileControllerRefusesAFileItCannotRead) {
    testkit::TempDir dir;
    const std::string copy = dir.File("copy.mp4");
    ASSERT_TRUE(testkit::WriteFileBytes(copy, testkit::ReadFileBytes(File("av.mp4"))));
    const auto source = ZanfoFileRecordSource::initWithAVFilePath(copy, 0, 5);
    ASSERT_TRUE(source);
    ASSERT_TRUE(testkit::WriteFileBytes(copy, std::vector<uint8_t>(64, 0x5A)));
    EXPECT_FALSE(ZanfoAVFileRecordControllerImpl::initWithSource(source));
    EXPECT_FALSE(ZanfoAVFileRecordControllerImpl::initWithSource(nullptr));
}

}  // namespace record_file_source_test
}  // namespace zanfo
