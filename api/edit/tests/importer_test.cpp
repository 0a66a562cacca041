// The importer: output sizes corrected with their console lines and written into the project file
// (jq), sizes that cannot be corrected refused, its own task folder for an empty path, its
// reporter (module "import"), event 9001 for a video clip against ffprobe and stat, 9002 for a
// picture, 9003 after the configuration is written, and the video parameters in the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoImporter.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/ZanfoClip.h"
#include "testing/TestKit.h"

namespace importer_test {
namespace {

using namespace zanfo;
using namespace editor_api_test;
using testkit::ShellQuote;

// Drives ZanfoImporter directly and checks it from outside: its console text on stderr, the
// project file read back with jq, and the events caught by a recording reporter. The suite makes
// one clip and one still with ffmpeg and shares them, while each test gets its own temporary
// folder and, through the factory set in SetUp, its own reporters. Expected media numbers come
// from ffprobe and stat on the same clip, not from the importer. The two lines here are searched
// for in the console text, so they must stay byte for byte what the importer prints.
constexpr const char* kEvenLine = "参数非法:输出分辨率必须是偶数，参数已修正。";
constexpr const char* kLargeLine = "参数非法:输出分辨率超过40K，参数已修正。";

class ImporterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        UseHostDrainedMainQueue();
        media_ = std::make_unique<testkit::TempDir>("importer_media");
        ASSERT_TRUE(MakeClip(media_->File("a.mp4"), {640, 360, 2, 440}));
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i testsrc2=s=160x90 -frames:v 1 " +
                                    ShellQuote(media_->File("still.jpg"))));
    }
    static void TearDownTestSuite() { media_.reset(); }
    void SetUp() override {
        // The factory makes a new recorder on each call, so reporter_ is the one for the importer
        // made last. The lambda holds this fixture's address and must not outlive the test.
        ZanfoImporter::SetReporterFactoryForTesting([this](const TesqoEventReporterConfigUGC&) {
            reporter_ = std::make_shared<RecordingReporter>();
            return reporter_;
        });
    }
    void TearDown() override {
        // Clearing the factory comes before the fixture is destroyed; an importer made later would
        // otherwise call into a dead object.
        ZanfoImporter::SetReporterFactoryForTesting(nullptr);
        Drain();
    }

    static std::string Jq(const std::string& task, const std::string& filter) {
        // With -c jq prints an array on one line, so results compare as plain text such as
        // [24,2000000]. The filter is quoted because its brackets, pipes and spaces mean something
        // to the shell.
        std::string out = testkit::RunCommand("jq -c " + ShellQuote(filter) + " " +
                                              ShellQuote(KTPFileSystem::ProjectFilePath(task)))
                              .output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    static std::string Probe(const std::string& entries, const std::string& file) {
        // The nw=1:nk=1 options drop the section wrapper and the key name and leave the bare
        // value. Ask for one entry at a time: two would come back as two lines.
        std::string out =
            testkit::RunCommand("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                                " -of default=nw=1:nk=1 " + ShellQuote(file))
                .output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // A pointer, so the folder is made when the suite starts and removed when it ends, not with
    // the program's statics.
    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir dir_{"importer"};
    std::shared_ptr<RecordingReporter> reporter_;
};

TEST_F(ImporterTest, OutputSizesAreCorrectedWithTheirConsoleLines) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ZanfoSize given;
        bool made;
        int width = 0, height = 0;
        bool evenLine = false, largeLine = false;
    };
    // Fractions are cut first, so 720.9 becomes 720 without a console line, while the whole number
    // 721 is lowered to 720 with one. 40961 x 40962 is both odd and too large and prints both
    // lines. 1 x 1 prints the even line, but nothing is left after lowering it, so it is refused.
    // 1e300 is refused outright instead of being brought down to 40960.
    const std::vector<Case> cases = {
        {{720, 1280}, true, 720, 1280},
        {{721, 1281}, true, 720, 1280, true},
        {{720.9, 1280.5}, true, 720, 1280},
        {{50000, 1080}, true, 40960, 1080, false, true},
        {{40961, 40962}, true, 40960, 40960, true, true},
        {{40960, 2}, true, 40960, 2},
        {{nan, 1280}, false},
        {{720, std::numeric_limits<double>::infinity()}, false},
        {{-720, 1280}, false},
        {{1, 1}, false, 0, 0, true},
        {{0, 0}, false},
        {{1e300, 1e300}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.given.width) + " x " + std::to_string(c.given.height));
        const std::string task = dir_.File("size" + std::to_string(n++));
        // The capture spans only the call and is closed before the checks, so an ASSERT that
        // leaves the test cannot leave stderr redirected.
        testing::internal::CaptureStderr();
        auto importer = ZanfoImporter::initWithPath(task, c.given);
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(console.find(kEvenLine) != std::string::npos, c.evenLine) << console;
        EXPECT_EQ(console.find(kLargeLine) != std::string::npos, c.largeLine) << console;
        ASSERT_EQ(importer != nullptr, c.made);
        if (!importer) continue;
        EXPECT_EQ(importer->taskPath(), task);
        EXPECT_EQ(Jq(task, "[.Config.OutputWidth, .Config.OutputHeight]"),
                  "[" + std::to_string(c.width) + "," + std::to_string(c.height) + "]");
    }
}

TEST_F(ImporterTest, AnEmptyPathMakesItsOwnFolder) {
    auto importer = ZanfoImporter::initWithPath("", {640, 360});
    ASSERT_TRUE(importer);
    EXPECT_FALSE(importer->taskPath().empty());
    EXPECT_TRUE(
        std::filesystem::is_regular_file(KTPFileSystem::ProjectFilePath(importer->taskPath())));
    auto other = ZanfoImporter::initWithPath("", {640, 360});
    ASSERT_TRUE(other);
    // Two importers with empty paths must not share a folder, or the second would write over the
    // first one's project file.
    EXPECT_NE(other->taskPath(), importer->taskPath());
    // The importer chose these folders itself, so the test removes them instead of relying on
    // dir_.
    for (const auto& i : {importer, other}) std::filesystem::remove_all(i->taskPath());
}

TEST_F(ImporterTest, ClipsAndConfigurationAreReported) {
    const std::string task = dir_.File("task");
    auto importer = ZanfoImporter::initWithPath(task, {640, 360});
    ASSERT_TRUE(importer);
    ASSERT_TRUE(reporter_);
    EXPECT_EQ(importer->mirdleEvent(), reporter_);
    EXPECT_EQ(reporter_->module, "import");
    // Events are filed under the project's id as their session, so the reporter must be made with
    // the id the project really has.
    EXPECT_EQ(reporter_->session, *importer->projectManager()->project()->projectId());

    const std::string clip = media_->File("a.mp4");
    auto video = ZanfoClip::initWithVideoPath(clip, 0.5, 1.25, 0.0);
    video->setFadeDuration(0.25);
    importer->addMediaClip(video);
    importer->addMediaClip(ZanfoClip::initWithImagePath(media_->File("still.jpg"), 1.0, 0.0), 1);
    ASSERT_EQ(importer->mediaClips().size(), 2u);

    const auto videos = reporter_->Events(ZanfoImporter::kEventVideoClip);
    ASSERT_EQ(videos.size(), 1u);
    const auto& e = videos[0];
    // The keys are compared as a list, so their order counts as well as their names.
    EXPECT_EQ(e.keys,
              (std::vector<std::string>{"width", "height", "duration", "bitrate", "size", "fps",
                                        "videoDuration", "audioDuration", "fadeDuration", "path",
                                        "startTime", "endTime", "_interface"}));
    EXPECT_EQ(e.params.at("_interface"), "[ZanfoImporter addMediaClip:]");
    EXPECT_EQ(e.params.at("width"), Probe("stream=width", clip));
    EXPECT_EQ(e.params.at("height"), Probe("stream=height", clip));
    // Times are whole microseconds in text: 1.25 s gives 1250000, and the end is start plus
    // duration, 0.5 + 1.25 = 1.75 s, or 1750000.
    EXPECT_EQ(e.params.at("duration"), "1250000");
    EXPECT_EQ(e.params.at("fadeDuration"), "250000");
    EXPECT_EQ(e.params.at("startTime"), "500000");
    EXPECT_EQ(e.params.at("endTime"), "1750000");
    EXPECT_EQ(e.params.at("path"), clip);
    struct stat info {};
    ASSERT_EQ(::stat(clip.c_str(), &info), 0);
    EXPECT_EQ(e.params.at("size"), std::to_string(info.st_size));
    // This is the video stream's own rate, not that of the whole file, which also carries audio.
    EXPECT_EQ(e.params.at("bitrate"), Probe("stream=bit_rate", clip));
    // ffprobe's rate is a fraction ("30/1").
    const std::string rate = Probe("stream=avg_frame_rate", clip);
    const size_t slash = rate.find('/');
    ASSERT_NE(slash, std::string::npos);
    EXPECT_NEAR(std::stod(e.params.at("fps")),
                std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1)), 1e-6);
    // The reported length is where the stream ends, its start time plus its duration, and may
    // differ from the clip's 1.25 s. One microsecond is allowed for rounding.
    const double videoEnd =
        std::stod(Probe("stream=start_time", clip)) + std::stod(Probe("stream=duration", clip));
    EXPECT_NEAR(std::stod(e.params.at("videoDuration")), videoEnd * 1e6, 1.0);
    std::string audio = testkit::RunCommand(
                            "ffprobe -v error -select_streams a:0 -show_entries "
                            "stream=start_time,duration -of csv=p=0 " +
                            ShellQuote(clip))
                            .output;
    const size_t comma = audio.find(',');
    ASSERT_NE(comma, std::string::npos) << audio;
    // The two fields are only added, so their order in the CSV line does not matter, and stod
    // stops at the trailing newline.
    const double audioEnd = std::stod(audio.substr(0, comma)) + std::stod(audio.substr(comma + 1));
    EXPECT_NEAR(std::stod(e.params.at("audioDuration")), audioEnd * 1e6, 1.0);

    const auto others = reporter_->Events(ZanfoImporter::kEventOtherClip);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].keys, std::vector<std::string>{"_interface"});
    EXPECT_EQ(others[0].params.at("_interface"), "[ZanfoImporter addMediaClip:]");

    // The parameters reach the file with the configuration, then 9003.
    ZanfoVideoParam param;
    param.setFps(24);
    param.setBitrate(2'000'000);
    importer->setVideoParam(param);
    // Setting the parameters alone must send nothing; the event belongs to the written
    // configuration.
    EXPECT_TRUE(reporter_->Events(ZanfoImporter::kEventConfigure).empty());
    ASSERT_TRUE(importer->generateProjectConfigure());
    const auto configured = reporter_->Events(ZanfoImporter::kEventConfigure);
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_EQ(configured[0].params.at("_interface"), "-[ZanfoImporter generateProjectConfigure]");
    EXPECT_EQ(Jq(task, "[.Config.FPS, .Config.Bitrate]"), "[24,2000000]");
    EXPECT_EQ(Jq(task, "[.Timeline.VideoTracks[0].ClipList | length]"), "[2]");

    // A clip without a file reports zeros rather than failing.
    auto missing = ZanfoClip::initWithVideoPath(media_->File("missing.mp4"), 0.0, 1.0, 0.0);
    // The event is still sent for a file that cannot be read, with "0" in the fields checked
    // below.
    importer->reportAddClip(missing);
    const auto all = reporter_->Events(ZanfoImporter::kEventVideoClip);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].params.at("size"), "0");
    EXPECT_EQ(all[1].params.at("bitrate"), "0");
    importer->reportAddClip(nullptr);
    // A null clip sends no event, so the count stays at the two from a.mp4 and the missing file.
    EXPECT_EQ(reporter_->Events(ZanfoImporter::kEventVideoClip).size(), 2u);
}

TEST_F(ImporterTest, ARefusedWriteSendsNoConfigurationEvent) {
    const std::string task = dir_.File("readonly");
    auto importer = ZanfoImporter::initWithPath(task, {640, 360});
    ASSERT_TRUE(importer);
    // The project file's place is taken by a folder: the write fails.
    const std::string file = KTPFileSystem::ProjectFilePath(task);
    // The file has to go first, since create_directory cannot make a folder where a regular file
    // stands. A folder in that place stops the write even for root, which read-only permissions
    // would not.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_FALSE(importer->generateProjectConfigure());
    EXPECT_TRUE(reporter_->Events(ZanfoImporter::kEventConfigure).empty());
}

}  // namespace
}  // namespace importer_test
