// Opening a task folder that holds only the older project.json: the migration through the
// project manager (a hand-written project of ffmpeg-made media against a golden file, compared by
// python3 at single precision), its conversions, what a project.json that reads as nothing
// leaves, and the order of the manager's edits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/project/KTPFileSystem.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoEditorProjectMigration.h"
#include "api/project/tests/support/ManagerTaskTest.h"
#include "api/project/tests/support/ProjectFileReaders.h"
#include "api/project/tests/support/TaskFolderEvents.h"
#include "sdk/ZanfoSDKColor.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;

// The search resumes after the inserted value, so a value that contains the token is not expanded
// again. The token must not be empty: an empty one matches at any position and the loop would not
// end.
std::string MigrationReplaced(std::string text, const std::string& token,
                              const std::string& value) {
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// Each test puts an older project.json into the task folder and then opens it through the manager.
// A case that needs a fresh migration must start without a newer project file, because that one
// would be loaded instead.
class ProjectMigrationTest : public project_test::ManagerTaskTest {
  protected:
    void SetUp() override {
        // Comes first, since the paths below are built from the root_ and task_ of the base class.
        ManagerTaskTest::SetUp();
        media_ = root_ + "/home/Documents/media";
        fs::create_directories(media_);
        // Made by hand because the videos and project.json are put in place before any manager
        // exists to create the folders.
        fs::create_directories(task_ + "/video");
    }

    // The media the fixture names: three clips, pictures, an animated package, music and a dub.
    static void MakeMedia(const std::string& task, const std::string& media) {
        // ffmpeg does not create missing folders. The filter, anim and mv folders stay empty here;
        // the project refers to them by path.
        fs::create_directories(media + "/pkg");
        fs::create_directories(media + "/filter");
        fs::create_directories(media + "/anim");
        fs::create_directories(media + "/mv");
        // Ends in "-t " so that the caller adds the length and the output path: clip + "2 " gives
        // a two-second file.
        const std::string clip =
            "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -c:v libx264 "
            "-pix_fmt yuv420p -c:a aac -shortest -t ";
        // A failed assertion leaves only this helper, not the test that called it, so a test may
        // go on without its media and fail again further down.
        ASSERT_TRUE(testkit::FfmpegAll({
            clip + "2 " + testkit::ShellQuote(task + "/video/1.mp4"),
            clip + "2 " + testkit::ShellQuote(task + "/video/2.mp4"),
            clip + "1 " + testkit::ShellQuote(task + "/video/3.mp4"),
            "-f lavfi -i color=c=red:s=200x100 -frames:v 1 " +
                testkit::ShellQuote(media + "/sticker.png"),
            "-f lavfi -i color=c=white:s=180x80 -frames:v 1 " +
                testkit::ShellQuote(media + "/watermark.png"),
            "-f lavfi -i color=c=black@0.5:s=720x1280 -frames:v 1 " +
                testkit::ShellQuote(media + "/paint.png"),
            "-f lavfi -i testsrc2=size=16x16:rate=4 -frames:v 3 -start_number 0 " +
                testkit::ShellQuote(media + "/pkg/p%d.png"),
            "-f lavfi -i sine=frequency=330:sample_rate=44100 -t 3 -c:a aac " +
                testkit::ShellQuote(media + "/music.m4a"),
            "-f lavfi -i sine=frequency=550:sample_rate=44100 -t 2 " +
                testkit::ShellQuote(media + "/dub.wav"),
        }));
        // The three frames refer to p0.png, p1.png and p2.png made above. Their times 0, 0.5 and
        // 1.25 are also where the three sections begin, and the last section ends at 2.0, the
        // value of "du"; keep them in step when changing one.
        ASSERT_TRUE(testkit::WriteFileText(
            media + "/pkg/config.json",
            R"({"type":0,"x":200,"y":300,"w":120,"h":80,"du":2.0,"n":"p","extendSection":1,)"
            R"("frameArry":[{"time":0,"pic":0},{"time":0.5,"pic":1},{"time":1.25,"pic":2}],)"
            R"("timeArry":[{"beginTime":0,"endTime":0.5},{"beginTime":0.5,"endTime":1.25,)"
            R"("shrink":1},{"beginTime":1.25,"endTime":2.0}]})"));
    }

    // Writes project.json into the task folder, the fixture's @TASK@ and @MEDIA@ replaced.
    void WriteLegacy(const std::string& text) const {
        // Texts without the markers are written as they are, so this also serves for broken input.
        ASSERT_TRUE(testkit::WriteFileText(
            KTPFileSystem::OldProjectFilePath(task_),
            MigrationReplaced(MigrationReplaced(text, "@TASK@", task_), "@MEDIA@", media_)));
    }

    // Points into the source tree rather than a build folder, so that updating the golden file
    // changes the checked-in one.
    static std::string Fixture(const std::string& name) {
        return testkit::SourceDir() + "/api/project/tests/data/" + name;
    }

    std::string OldFile() const { return KTPFileSystem::OldProjectFilePath(task_); }
    // Where a successful migration leaves the older file; a failed one must not create it.
    std::string BackupFile() const { return KTPFileSystem::OldProjectBackupFilePath(task_); }

    std::string media_;
};

TEST_F(ProjectMigrationTest, HandWrittenProjectOpensIntoTheGoldenFileWrittenOnce) {
    MakeMedia(task_, media_);
    WriteLegacy(testkit::ReadFileText(Fixture("legacy_project.json")));
    // Read back after the markers are replaced, since the backup has to match what was really in
    // the folder and not the fixture.
    const std::string legacyText = testkit::ReadFileText(OldFile());

    // Set up after the media and project.json are in place, so only the open itself is counted.
    project_test::TaskFolderEvents events(task_);
    ASSERT_TRUE(events.ok());
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, true);
    ASSERT_TRUE(manager);
    // The migration makes many edits but saves once, so no half-migrated project is ever in the
    // file.
    EXPECT_EQ(events.TakeWrites(), 1);

    // The older file is gone under its old name and its text, unchanged, is in the backup; a
    // second open therefore cannot migrate it again.
    EXPECT_FALSE(fs::exists(OldFile()));
    EXPECT_EQ(testkit::ReadFileText(BackupFile()), legacyText);
    const testkit::CommandResult compared = testkit::RunCommand(
        "/usr/bin/python3 " + testkit::ShellQuote(Fixture("project_migration_compare.py")) + " " +
            testkit::ShellQuote(ProjectFile()) + " " +
            testkit::ShellQuote(Fixture("project_migration_golden.json")) + " " +
            testkit::ShellQuote(root_) +
            // Rewrites the golden file from this run instead, to be reviewed by hand.
            (std::getenv("ZANFO_UPDATE_GOLDEN") ? " --update" : ""),
        true);
    // Prints what the script said, which is where the differing values are to be found.
    EXPECT_TRUE(compared.ok()) << compared.output;

    // The next open loads the new file: nothing written, the backup untouched.
    const std::string written = testkit::ReadFileText(ProjectFile());
    // Released first, so the second manager has only the disk to go by.
    manager.reset();
    std::shared_ptr<KTPManager> again = KTPManager::initWithTaskPath(task_, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(events.TakeWrites(), 0);
    EXPECT_EQ(testkit::ReadFileText(ProjectFile()), written);
    // Counts the clips of the main track, not the three videos in the folder.
    EXPECT_EQ(again->videoClipCount(), 2);
    EXPECT_TRUE(fs::exists(BackupFile()));

    // Removing a task has to take its backup along, or older project data would outlive the task.
    KTPFileSystem::RemoveTaskPath(task_);
    EXPECT_FALSE(fs::exists(BackupFile()));
}

TEST_F(ProjectMigrationTest, FrameRateAndBackgroundColourConvert) {
    struct Case {
        // Number texts, pasted into the JSON as they stand. That keeps all digits of values that a
        // double would round or a signed 64-bit integer could not hold.
        const char* fps;
        const char* color;
        int32_t wantFps;
        int64_t wantColor;  // pemrik_colorToDecimal of the configuration's colour
    };
    // Rates are cut, not rounded: 59.999 gives 59. Of the colour only the low 32 bits count, read
    // as a signed number: 4278255360 is 0xFF00FF00 and becomes -16711936. The third value is 2^64
    // - 16777216, whose low half is 0xFF000000, and the last one carries other bits above
    // 0xFF0000FF that must be dropped.
    const Case cases[] = {
        {"29.97", "4278255360", 29, static_cast<int32_t>(0xFF00FF00u)},  // opaque green
        {"59.999", "0", 59, 0},                                          // transparent black
        {"24", "18446744073692774400", 24, -16777216},                   // sign-widened black
        {"30.5", "1311768469145911551", 30, static_cast<int32_t>(0xFF0000FFu)},  // high bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("fps ") + c.fps + ", colour " + c.color);
        // Without this the project file of the case before would still be there, and the open
        // would load it instead of migrating.
        KTPFileSystem::RemoveTaskPath(task_);
        fs::create_directories(task_);
        WriteLegacy(std::string(R"({"outputWidth": 720, "outputHeight": 1280, "fps": )") + c.fps +
                    R"(, "renderBackgroundColor": )" + c.color + "}");
        std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, true);
        ASSERT_TRUE(manager);
        const std::shared_ptr<KTPConfig>& config = manager->project()->config();
        EXPECT_EQ(config->FPS(), c.wantFps);
        EXPECT_EQ(static_cast<int64_t>(pemrik_colorToDecimal(config->backgroundColor())),
                  c.wantColor);
        // Compares JSON text, so a rate stored as 29.0 would fail against "29". The file must hold
        // an integer.
        EXPECT_EQ(project_test::PythonJson(ProjectFile(), "d['Config']['FPS']"),
                  std::to_string(c.wantFps));
    }
}

TEST_F(ProjectMigrationTest, PaintOfNoDisplaySizeTakesTheOutputSize) {
    ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=black:s=64x64 -frames:v 1 " +
                                testkit::ShellQuote(media_ + "/paint.png")));
    struct Case {
        const char* display;
        ZanfoSize want;
    };
    // The output size steps in only when both sides are 0. With one side given, the pair is taken
    // as it is, zero included: "{720, 0}" stays 720 by 0 and does not become 720 by 1280.
    const Case cases[] = {
        {"{0, 0}", {720.0, 1280.0}},
        {"{720, 0}", {720.0, 0.0}},
        {"{0, 640}", {0.0, 640.0}},
        {"{360, 640}", {360.0, 640.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        KTPFileSystem::RemoveTaskPath(task_);
        fs::create_directories(task_);
        // The picture's own 64 by 64 matches none of the expected sizes, so taking the wrong pair
        // of numbers shows up. displaySize is a string in braces, unlike the plain numbers beside
        // it.
        WriteLegacy(std::string(R"({"outputWidth": 720, "outputHeight": 1280, "paintImage": )") +
                    R"({"uri": "@MEDIA@/paint.png", "width": 64, "height": 64, "xCoord": 32, )" +
                    R"("yCoord": 32, "startTime": 0.0, "endTime": 2.0, "displaySize": ")" +
                    c.display + R"("}})");
        std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, true);
        ASSERT_TRUE(manager);
        std::shared_ptr<KTPGlobalPaintTrack> paint = manager->findPaint();
        // Fatal, because the size is read through this pointer.
        ASSERT_TRUE(paint);
        EXPECT_EQ(paint->outputSize().width, c.want.width);
        EXPECT_EQ(paint->outputSize().height, c.want.height);
    }
}

TEST_F(ProjectMigrationTest, MissingTargetStreamAddsNothingAndIsLogged) {
    testkit::UmbLogCapture log;
    // Stream 101 is the only one in the project; 999 and 998 lead nowhere. No media is made for
    // this test, so the clip's file is missing too, and that must not stop the migration either.
    WriteLegacy(R"({"outputWidth": 720, "outputHeight": 1280, "trackList": [{"idTrack": 0,
        "volume": 1.0, "clipList": [{"mediaType": 0, "src": "@TASK@/video/gone.mp4",
        "startTime": 0.0, "duration": 2.0, "streamId": 101}]}],
        "blurBackgrounds": [{"targetStreamId": 999, "streamEndTime": 1.0, "blurRadius": 20.0},
                            {"targetStreamId": 101, "streamEndTime": 1.0, "blurRadius": 30.0}],
        "runningDisplayModes": [{"targetStreamId": 998, "streamEndTime": 1.0, "mode": 2}]})");
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, true);
    // An effect without a target is left out and the rest of the project still opens.
    ASSERT_TRUE(manager);
    // One line for the blur background aimed at 999 and one for the display mode aimed at 998.
    EXPECT_EQ(
        log.Count("ZanfoEditorProjectMigration", ZanfoEditorProjectMigration::kMissingStreamError),
        2u);
    // Only the blur background aimed at the clip that exists reaches it.
    EXPECT_EQ(
        project_test::PythonJson(ProjectFile(),
                                 "[(e['Type'], e.get('BlurRadius')) for e in "
                                 "d['Timeline']['VideoTracks'][0]['ClipList'][0]['Effects']]"),
        R"([["blur_background",30.0]])");
}

TEST_F(ProjectMigrationTest, OlderFileThatReadsAsNothingStaysAndTheOpenFails) {
    {  // Without project.json the migration answers false and makes none.
        // Opened without loading, as loading an empty folder gives no manager to run the migration
        // on.
        std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
        ASSERT_TRUE(manager);
        EXPECT_FALSE(
            ZanfoEditorProjectMigration::initWithMgr(*manager)->migrateWithFilePath(task_));
        EXPECT_FALSE(fs::exists(OldFile()));
    }
    // Broken JSON and valid JSON that is not an object are treated alike: both read as nothing.
    const char* texts[] = {"", "not json", "[1, 2]", "null", "{\"fps\": 30", "\"text\""};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        testkit::UmbLogCapture log;
        // No clean-up is needed between the texts: a failed open leaves just the older file, which
        // this overwrites.
        WriteLegacy(text);
        // No empty project is offered in place of the unreadable one, since saving it would make
        // the next open pass over the older file.
        EXPECT_FALSE(KTPManager::initWithTaskPath(task_, true));
        EXPECT_EQ(testkit::ReadFileText(OldFile()), text);
        EXPECT_FALSE(fs::exists(ProjectFile()));
        // The older file is moved to the backup only after a successful migration, so it is still
        // in place for another try.
        EXPECT_FALSE(fs::exists(BackupFile()));
        EXPECT_TRUE(log.Contains("reads as nothing"));
        EXPECT_TRUE(log.Contains("load project error!!"));
    }
}

TEST_F(ProjectMigrationTest, MigrationStartsFromANewProjectAndAFailureKeepsTheOldOne) {
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
    ASSERT_TRUE(manager);
    // What a load of a newer file leaves behind: only its version.
    manager->project()->setVersion(7);
    // Holding the old project keeps it alive, so the new one cannot be given the same address and
    // the pointer comparisons below can be relied on.
    const std::shared_ptr<ZanfoEditorProject> before = manager->project();

    WriteLegacy("[]");
    EXPECT_FALSE(manager->loadOldProject());
    // After a failure the manager has its former project object back, not an equal or emptied one.
    EXPECT_EQ(manager->project(), before);
    // The batch opened for the migration must be closed on failure too; a count left above 0 would
    // hold back all later saves.
    EXPECT_EQ(manager->updateCount(), 0);

    WriteLegacy(R"({"outputWidth": 540, "outputHeight": 960})");
    ASSERT_TRUE(fs::exists(OldFile()));
    // A backup from an earlier run must not block the migration. It is replaced, as the last check
    // of this test shows.
    ASSERT_TRUE(testkit::WriteFileText(BackupFile(), "an older backup"));
    project_test::TaskFolderEvents events(task_);
    EXPECT_TRUE(manager->loadOldProject());
    EXPECT_EQ(events.TakeWrites(), 1);
    EXPECT_NE(manager->project(), before);
    // The 7 set above does not carry over, since the migration fills a new project instead of the
    // one at hand.
    EXPECT_EQ(manager->project()->version(), 1);
    EXPECT_EQ(manager->updateCount(), 0);
    EXPECT_EQ(project_test::PythonJson(ProjectFile(), "[d['Version'], d['Config']['OutputWidth']]"),
              "[1,540]");
    EXPECT_EQ(testkit::ReadFileText(BackupFile()), R"({"outputWidth": 540, "outputHeight": 960})");
}

// The manager's edits come in the client's replay order, which the track lists keep: pasters
// before the roll captions before the newer captions; animated filters, MV, filter, then time
// effects.
TEST_F(ProjectMigrationTest, ManagerReceivesTheReplayInTheClientsOrder) {
    // The keys stand in a different order from the one expected: the filter comes first in the
    // file but third in the result, and the newer captions precede both the roll captions and the
    // pasters. Code that followed the order of the file would fail. None of the named media
    // exists, as only the order is checked.
    WriteLegacy(R"({"outputWidth": 720, "outputHeight": 1280, "filterEffect": "@MEDIA@/filter",
        "timeFilters": [{"type": 2, "startTime": 0.0, "endTime": 1.0}],
        "nCaptionList": [{"stickerType": 2, "text": "newer", "displaySize": "{720, 1280}"}],
        "rollCaptionList": [{"text": "roll", "startTime": "0.000000", "endTime": "1.000000"}],
        "mv": {"path": "@MEDIA@/mv", "startTime": 0.0, "duration": 2.0},
        "animationFilters": [{"uri": "@MEDIA@/anim", "startTime": 0.0, "endTime": 1.0}],
        "pasterList": [
            {"pasterType": 3, "text": "bubble", "displaySize": "{720, 1280}", "endTime": 1.0},
            {"pasterType": 1, "text": "subtitle", "displaySize": "{720, 1280}", "endTime": 1.0}]})");
    project_test::TaskFolderEvents events(task_);
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, true);
    ASSERT_TRUE(manager);
    EXPECT_EQ(events.TakeWrites(), 1);
    // Within pasterList the order of the file does hold: type 3 is listed before type 1 and stays
    // ahead of it, so the pasters are not sorted by type.
    EXPECT_EQ(project_test::PythonJson(ProjectFile(),
                                       "[t['Type'] for t in d['Timeline']['PasterTracks']]"),
              R"(["bubble_caption","subtitle","roll_captions","caption"])");
    // The time effect comes last although timeFilters is the second effect key in the file.
    EXPECT_EQ(project_test::PythonJson(ProjectFile(),
                                       "[t['Type'] for t in d['Timeline']['EffectTracks']]"),
              R"(["animation_filter","mv","filter","time_effect"])");
}

}  // namespace
}  // namespace zanfo
