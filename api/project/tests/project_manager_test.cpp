// The project manager over a temporary task folder: opening, the main track laid out from
// ffmpeg-made parts (durations from ffprobe), batches, refused indexes, the output size and photos.
// Writes of the project file are counted by inotify (the atomic rename is one IN_MOVED_TO); the
// file is read back by python3's json module (NaN and Infinity refused) and by jq.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClipConstructor.h"
#include "api/project/tests/support/ManagerTaskTest.h"
#include "api/project/tests/support/ProjectFileReaders.h"
#include "api/project/tests/support/TaskFolderEvents.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using project_test::ExpectNear;
using project_test::JqNumbers;
using project_test::PythonNumbers;
using project_test::TaskFolderEvents;
using testkit::ShellQuote;

// The parts live in a folder shared by the whole suite, while task_ and ProjectFile() come from
// the base class. Tests either copy a part into the task or refer to it in place, so a test that
// changed or deleted one would break those that run after it.
class ProjectManagerTest : public project_test::ManagerTaskTest {
  protected:
    // Parts of 2.0, 3.0 and 1.5 s, made once; their durations as ffprobe reads them.
    static void SetUpTestSuite() {
        // Must come before the loop, since Part() builds its paths from media_.
        media_ = std::make_unique<testkit::TempDir>("zanfo_manager_media");
        std::vector<std::string> commands;
        for (size_t i = 0; i < 3; ++i)
            commands.push_back("-f lavfi -i testsrc=size=320x240:rate=25 -t " + kSeconds[i] +
                               " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                               ShellQuote(Part(i)));
        ASSERT_TRUE(testkit::FfmpegAll(commands));
        for (size_t i = 0; i < 3; ++i) {
            // Expected layouts are computed from these measured values rather than from kSeconds,
            // because an encoded file need not last exactly the time asked for.
            const std::optional<double> seconds = project_test::ProbedSeconds(Part(i));
            ASSERT_TRUE(seconds);
            // Stays 0 when an assertion above fails, as a fatal assertion leaves this function at
            // once.
            durations_[i] = *seconds;
        }
    }
    // Part() must not be called after this, as it dereferences media_.
    static void TearDownTestSuite() { media_.reset(); }
    static std::string Part(size_t i) { return media_->File("part" + std::to_string(i) + ".mp4"); }

    // Each main clip's "TimelineIn", by jq and by python (which must agree).
    std::vector<double> Starts() const {
        // Both queries give an empty list for a project without a video track or clips: jq by the
        // "?" after ClipList[], python by slicing [:1] instead of indexing [0]. The test that
        // deletes all parts relies on this.
        return project_test::AgreedNumbers(
            ProjectFile(), "[.Timeline.VideoTracks[0].ClipList[]?.TimelineIn]",
            "c['TimelineIn'] for t in d['Timeline']['VideoTracks'][:1] "
            "for c in t['ClipList']");
    }

    // A manager whose main track holds the three parts as appended recordings.
    std::shared_ptr<KTPManager> OpenWithParts() {
        // With false nothing is loaded, so the manager starts from an empty project whatever the
        // folder holds.
        std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
        for (size_t i = 0; i < 3; ++i) {
            const std::string path = manager->createNewClipFile();
            // The copy stands in for the recorder filling the file. overwrite_existing lets it
            // succeed even where the path already exists.
            fs::copy_file(Part(i), path, fs::copy_options::overwrite_existing);
            // The fractions in the size are deliberate: the project file must store 320 by 240,
            // which the end-to-end test checks. Appending saves on its own, so building this track
            // costs three writes.
            manager->appendVideoWithPath(path, {320.9, 240.2}, durations_[i], 0);
        }
        return manager;
    }

    static inline const std::string kSeconds[3] = {"2.0", "3.0", "1.5"};
    static inline std::unique_ptr<testkit::TempDir> media_;
    // Filled by SetUpTestSuite; index i belongs to Part(i).
    static inline double durations_[3] = {};
};

TEST_F(ProjectManagerTest, OpeningNewEmptyAndUnloadableTasks) {
    {  // Without loading: the folders, and no file until the first save.
        std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
        ASSERT_TRUE(manager);
        EXPECT_TRUE(fs::is_directory(task_ + "/video"));
        EXPECT_TRUE(fs::is_directory(task_ + "/photo"));
        EXPECT_FALSE(fs::exists(ProjectFile()));
        EXPECT_EQ(manager->projectFile(), ProjectFile());
        EXPECT_TRUE(manager->videoUrls().empty());
        EXPECT_EQ(manager->videoClipCount(), 0);
    }
    {  // Loading with neither file: no manager, both lines in order.
        testkit::UmbLogCapture log;
        EXPECT_FALSE(KTPManager::initWithTaskPath(task_, true));
        const std::vector<std::string> bodies = log.Bodies();
        // Gives the position of the first line holding the text, or bodies.size() when there is
        // none. A missing text therefore ranks after all real lines.
        const auto at = [&](const std::string& text) {
            for (size_t i = 0; i < bodies.size(); ++i)
                if (bodies[i].find(text) != std::string::npos) return i;
            return bodies.size();
        };
        EXPECT_LT(at("old project.json not exist"), at("load project error!!"));
        // Needed beside the check above: were the second line missing, at() would give
        // bodies.size() for it and the order check would still pass. With one line logged, 0 < 1
        // holds there, but 1 < 1 fails here.
        EXPECT_LT(at("load project error!!"), bodies.size());
        // Both go through the SDK's shared logger.
        EXPECT_TRUE(
            log.Contains("[loadOldProject] old project.json not exist", "SDK_LINUX_GLOBAL"));
        EXPECT_TRUE(log.Contains("[initWithTaskPath] load project error!!", "SDK_LINUX_GLOBAL"));
    }
    // A project file that exists but does not load is never written over, even with an older
    // project.json beside it.
    ASSERT_TRUE(testkit::WriteFileText(KTPFileSystem::OldProjectFilePath(task_), "{}"));
    // In turn: a version other than 1, no version at all, JSON cut off in the middle, and valid
    // JSON whose root is not an object. All four must be refused in the same way.
    for (const std::string text :
         {"{\"Version\": 2, \"Timeline\": {}}", "{\"Timeline\": {}}", "{\"Version\": 1,", "[1]"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(testkit::WriteFileText(ProjectFile(), text));
        // Created after the test has written its own text, so only writes by the manager are
        // counted.
        TaskFolderEvents writes(task_);
        testkit::UmbLogCapture log;
        EXPECT_FALSE(KTPManager::initWithTaskPath(task_, true));
        EXPECT_TRUE(log.Contains("load project error!!"));
        EXPECT_EQ(testkit::ReadFileText(ProjectFile()), text);
        // An untouched "{}" shows that a bad newer file does not make the manager fall back to
        // migrating the older one.
        EXPECT_EQ(testkit::ReadFileText(KTPFileSystem::OldProjectFilePath(task_)), "{}");
        EXPECT_EQ(writes.TakeWrites(), 0);
    }
    // "1" as a string is version 1.
    ASSERT_TRUE(testkit::WriteFileText(ProjectFile(), "{\"Version\": \"1\"}"));
    // This file has neither a timeline nor a configuration, so both are optional and only the
    // version is required.
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, true);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->videoClipCount(), 0);
}

TEST_F(ProjectManagerTest, PartsLandEndToEndAndDeletingTheMiddleClosesTheGap) {
    // The folder has to exist before it can be watched, and here the watch starts before the
    // manager that would otherwise create it.
    fs::create_directories(task_);
    TaskFolderEvents writes(task_);
    ASSERT_TRUE(writes.ok());
    std::shared_ptr<KTPManager> manager = OpenWithParts();
    // One write per appended part; createNewClipFile adds none. TakeWrites also resets the count,
    // so later checks see only what happened since.
    EXPECT_EQ(writes.TakeWrites(), 3);
    const double d0 = durations_[0], d1 = durations_[1], d2 = durations_[2];
    // The tolerance is a little more than one frame at 25 frames a second (0.04 s). These checks
    // tie the measured durations to the requested ones, so a wrong probe cannot quietly shift the
    // expectations below.
    EXPECT_NEAR(d0, 2.0, 0.05);
    EXPECT_NEAR(d1, 3.0, 0.05);
    EXPECT_NEAR(d2, 1.5, 0.05);
    // A clip starts where the one before it ends: with exact lengths of 2.0, 3.0 and 1.5 s that is
    // 0, 2 and 5.
    ExpectNear(Starts(), {0.0, d0, d0 + d1});
    EXPECT_NEAR(manager->totalDuration(), d0 + d1 + d2, 1e-5);

    // Part files are numbered from 1 in recording order; sizes are truncated.
    const std::vector<std::string> urls = manager->clipsAbsolutePaths();
    // Fatal, because the loop below and later checks index into urls.
    ASSERT_EQ(urls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fs::path(urls[i]).parent_path(), fs::path(task_ + "/video"));
        // rfind with position 0 can match only at the start, so this is a prefix test: "1_" for
        // the first part, "2_" for the second.
        EXPECT_EQ(fs::path(urls[i]).filename().string().rfind(std::to_string(i + 1) + "_", 0), 0u)
            << urls[i];
    }
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.VideoTracks[0].ClipList[] | .Width, .Height]"),
              (std::vector<double>{320, 240, 320, 240, 320, 240}));

    // Removes the clip and its file together, in one write. The third part then moves up from
    // about 5 s to about 2 s.
    manager->deletePartAtIndex(1);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_FALSE(fs::exists(urls[1]));
    ExpectNear(Starts(), {0.0, d0});

    // The file reopens to the same layout, with the records' paths.
    manager.reset();
    // The first manager is gone by now, so what this one knows comes from the disk.
    std::shared_ptr<KTPManager> reopened = KTPManager::initWithTaskPath(task_, true);
    ASSERT_TRUE(reopened);
    // The remaining files keep their names, so the numbers go 1, 3 and are not closed up like the
    // timeline.
    EXPECT_EQ(reopened->videoUrls(), (std::vector<std::string>{urls[0], urls[2]}));
    EXPECT_NEAR(reopened->totalDuration(), d0 + d2, 1e-5);
    EXPECT_EQ(writes.TakeWrites(), 0);

    // deleteVideoClipAtIndex keeps the file; deleteAllPart empties "video".
    reopened->deleteVideoClipAtIndex(0);
    EXPECT_TRUE(fs::exists(urls[0]));
    // A nested folder with a file in it shows that emptying "video" is recursive and goes by what
    // is on the disk, not by the clip list.
    fs::create_directories(task_ + "/video/nested");
    ASSERT_TRUE(testkit::WriteFileText(task_ + "/video/nested/x.bin", "x"));
    // Drops the writes counted so far, leaving the next count to deleteAllPart alone.
    writes.TakeWrites();
    reopened->deleteAllPart();
    EXPECT_EQ(writes.TakeWrites(), 1);
    // The folder itself has to survive, as is_empty throws on a path that does not exist.
    EXPECT_TRUE(fs::is_empty(task_ + "/video"));
    EXPECT_EQ(reopened->videoClipCount(), 0);
    EXPECT_EQ(Starts(), std::vector<double>{});
}

TEST_F(ProjectManagerTest, PartFromOutsideTheTaskIsNeverRemoved) {
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
    // A link inside the task leading outside does not make the file the task's.
    fs::create_directories(task_ + "/video");
    // Makes the second path look as if it were under the task's "video" folder although it
    // resolves to the shared media. A check on the path text alone would take it for the task's
    // own file and delete a part other tests need.
    fs::create_symlink(media_->path(), task_ + "/video/outside");
    manager->appendVideoWithPath(Part(0), {320, 240}, durations_[0], 90);
    manager->appendVideoWithPath(task_ + "/video/outside/part1.mp4", {320, 240}, durations_[1], 0);
    EXPECT_EQ(manager->firstClipVideoRotation(), 90);
    // Takes the linked clip first; the next call takes the one appended by its direct path.
    manager->deleteLastPart();
    manager->deleteLastPart();
    EXPECT_TRUE(fs::exists(Part(0)));
    EXPECT_TRUE(fs::exists(Part(1)));
    EXPECT_EQ(manager->videoClipCount(), 0);
    manager->deleteLastPart();  // none left: nothing happens
    // With no clips the rotation is 0 again, not the 90 of the clip that used to be first.
    EXPECT_EQ(manager->firstClipVideoRotation(), 0);
}

TEST_F(ProjectManagerTest, BatchesWriteOnceAtTheOutermostCommit) {
    fs::create_directories(task_);
    TaskFolderEvents writes(task_);
    auto manager = KTPManager::initWithTaskPath(task_, false);
    ZanfoClipConstructor clips(manager);

    std::vector<std::shared_ptr<ZanfoClip>> records;
    // No duration is passed: the record takes it from the media, as the start times checked below
    // show.
    for (size_t i = 0; i < 3; ++i) records.push_back(ZanfoClip::initWithVideoPath(Part(i), 0));
    clips.setMediaClips(records);
    EXPECT_EQ(writes.TakeWrites(), 1);
    // Comparing shared pointers compares identity, so equal copies of the records would fail here.
    EXPECT_EQ(clips.mediaClips(), records);  // the caller's records themselves
    ExpectNear(Starts(), {0.0, durations_[0], durations_[0] + durations_[1]});

    // Replacing the whole list again leaves exactly the new one.
    clips.setMediaClips({records[2], records[0]});
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(clips.mediaClips(),
              (std::vector<std::shared_ptr<ZanfoClip>>{records[2], records[0]}));

    // Two nested batches. The track goes from [2, 0] to [2, 1, 0] by the insert at 1, then to [1,
    // 0] by the deletion at 0.
    manager->beginUpdate();
    manager->beginUpdate();
    clips.addMediaClip(records[1], 1);
    clips.deleteMediaClipAtIndex(0);
    // Within a batch save() writes nothing and answers false, so a false result does not by itself
    // mean a disk error.
    EXPECT_FALSE(manager->save());
    // Brings the depth from 2 to 1. Only the commit that reaches 0 writes.
    manager->commitUpdate();
    EXPECT_EQ(writes.TakeWrites(), 0);
    EXPECT_EQ(manager->updateCount(), 1);
    manager->saveWithoutChange();  // writes inside a batch
    EXPECT_EQ(writes.TakeWrites(), 1);
    manager->commitUpdate();
    EXPECT_EQ(writes.TakeWrites(), 1);
    // Record 1 now leads, so record 0 starts after about 3 s.
    ExpectNear(Starts(), {0.0, durations_[1]});

    // An unmatched commit stays at 0 and writes.
    manager->commitUpdate();
    EXPECT_EQ(manager->updateCount(), 0);
    EXPECT_EQ(writes.TakeWrites(), 1);

    // updateMediaClip swaps one record in one write; syncClips takes in a changed record.
    clips.updateMediaClip(records[2], 1);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(clips.mediaClipAtIndex(1), records[2]);
    // Changing a record does not reach the track by itself; syncClips carries it over. The second
    // clip then moves from about 3 s to 1 s.
    records[1]->setDuration(1.0);
    manager->syncClips();
    EXPECT_EQ(writes.TakeWrites(), 1);
    ExpectNear(Starts(), {0.0, 1.0});
}

TEST_F(ProjectManagerTest, RefusedEditsChangeNothing) {
    fs::create_directories(task_);
    auto manager = OpenWithParts();
    ZanfoClipConstructor clips(manager);
    TaskFolderEvents writes(task_);
    // Kept to compare the file's full text at the end, which would also reveal a rewrite with
    // different content.
    const std::string before = testkit::ReadFileText(ProjectFile());
    const std::shared_ptr<ZanfoClip> record = ZanfoClip::initWithVideoPath(Part(0), 0);
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    testkit::UmbLogCapture log;
    // For three clips, 4 is the first index too large even for an insert, as 3 still appends. The
    // two extremes catch index arithmetic that would overflow or a narrowing to fewer bits that
    // would turn them into valid indexes.
    for (const int64_t index : {int64_t{-1}, int64_t{4}, kMin, kMax}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(manager->addVideoClip(record, index));
        clips.addMediaClip(record, index);
        manager->deleteVideoClipAtIndex(index);
        manager->deletePartAtIndex(index);
        clips.updateMediaClip(record, index);
        EXPECT_EQ(clips.mediaClipAtIndex(index), nullptr);
    }
    // Tried apart from the loop because 3 is out of range only for a deletion; the inserts there
    // would have accepted it.
    manager->deleteVideoClipAtIndex(3);
    // Eight is four indexes times the two insert calls, addVideoClip and addMediaClip.
    EXPECT_EQ(log.Count("KTPManager", "outside 0..3"), 8u);
    // The transition into clip index + 1: none after the last clip, nor past INT32_MAX.
    for (const int32_t index : {2, std::numeric_limits<int32_t>::max(), -2})
        EXPECT_FALSE(manager->removeTransitionAtIndex(index)) << index;
    EXPECT_FALSE(manager->addVideoClip(nullptr));
    const std::shared_ptr<ZanfoClip> endless = ZanfoClip::initWithVideoPath(Part(0), 0);
    // A duration that is not a number would spread into the start of the clips after it and could
    // not be written as JSON, so the clip has to be turned away before it joins the track.
    endless->setDuration(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(manager->addVideoClip(endless));
    manager->appendVideoWithPath(Part(1), {320, 240}, std::nan(""), 0);
    // Covers all the calls since the watch was set up: they are refused before saving, not undone
    // by a second write.
    EXPECT_EQ(writes.TakeWrites(), 0);
    EXPECT_EQ(testkit::ReadFileText(ProjectFile()), before);
    EXPECT_EQ(manager->videoClipCount(), 3);
}

TEST_F(ProjectManagerTest, DeletingTheFirstClipDropsTheTransitionIntoTheSecond) {
    fs::create_directories(task_);
    auto manager = KTPManager::initWithTaskPath(task_, false);
    std::vector<std::shared_ptr<ZanfoClip>> records;
    for (size_t i = 0; i < 3; ++i) {
        records.push_back(ZanfoClip::initWithVideoPath(Part(i), 0));
        // The first clip has nothing before it to overlap with, so it gets no transition.
        if (i == 0) continue;
        auto fade = std::make_shared<ZanfoTransitionEffectFade>();
        // One half is exact in single precision, so it adds no rounding error to the expected
        // starts.
        fade->setOverlapDuration(0.5f);
        records.back()->setTransitionEffect(fade);
    }
    ZanfoClipConstructor(manager).setMediaClips(records);
    const double d0 = durations_[0], d1 = durations_[1];
    // Overlaps add up along the track: a transition pulls its own clip and those after it 0.5 s
    // earlier. With lengths of 2 and 3 s the starts are 0, 1.5 and 4.
    ExpectNear(Starts(), {0.0, d0 - 0.5, d0 + d1 - 1.0});
    // Gives one number per clip, the count of its effects of type "transition". The "?" lets a
    // clip without an Effects list count as 0.
    const std::string transitions =
        "[.Timeline.VideoTracks[0].ClipList[] | [.Effects[]? | select(.Type == \"transition\")] "
        "| length]";
    EXPECT_EQ(JqNumbers(ProjectFile(), transitions), (std::vector<double>{0, 1, 1}));

    TaskFolderEvents writes(task_);
    manager->deleteVideoClipAtIndex(0);
    EXPECT_EQ(writes.TakeWrites(), 1);
    // The transition is taken off the caller's record too, not just out of the file; otherwise a
    // later sync of that record could bring it back.
    EXPECT_EQ(records[1]->transitionEffect(), nullptr);
    EXPECT_NE(records[2]->transitionEffect(), nullptr);
    EXPECT_EQ(JqNumbers(ProjectFile(), transitions), (std::vector<double>{0, 1}));
    // The clip now in front keeps its full length, and the remaining overlap puts the other at
    // about 3 - 0.5 = 2.5 s.
    ExpectNear(Starts(), {0.0, d1 - 0.5});
}

TEST_F(ProjectManagerTest, OutputSizeIsTruncatedAndNeverZeroOrNotANumber) {
    fs::create_directories(task_);
    auto manager = KTPManager::initWithTaskPath(task_, false);
    TaskFolderEvents writes(task_);
    const std::string size = "[.Config.OutputWidth, .Config.OutputHeight]";
    const std::string pySize = "[d['Config']['OutputWidth'], d['Config']['OutputHeight']]";
    // The cases run on one manager, so their order matters: stored is what the file holds after
    // the call, and a refused size must leave the values of the last accepted one.
    struct Case {
        ZanfoSize size;
        int writes;
        std::vector<double> stored;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // The first case has to write, since opening without loading makes no project file for the
    // readers to read. A height of 0.5 is refused because it truncates to 0, and 4e9 because it
    // does not fit a 32-bit integer.
    const Case cases[] = {
        {{720.6, 1280}, 1, {720, 1280}},
        {{720.6, 1280}, 1, {720, 1280}},  // 720 differs from 720.6: written again
        {{720, 1280}, 0, {720, 1280}},
        {{0, 1280}, 0, {720, 1280}},
        {{720, 0.5}, 0, {720, 1280}},
        {{-720, 1280}, 0, {720, 1280}},
        {{kNaN, 1280}, 0, {720, 1280}},
        {{720, INFINITY}, 0, {720, 1280}},
        {{4e9, 1280}, 0, {720, 1280}},
        {{1080, 1920.9}, 1, {1080, 1920}},
    };
    testkit::UmbLogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
        manager->updateVideoSize(c.size);
        EXPECT_EQ(writes.TakeWrites(), c.writes);
        EXPECT_EQ(JqNumbers(ProjectFile(), size), c.stored);
        EXPECT_EQ(PythonNumbers(ProjectFile(), pySize), c.stored);
    }
    // The six refused sizes. The plain 720 by 1280 case also writes nothing, but because it
    // changes nothing, so it is not logged as unusable.
    EXPECT_EQ(log.Count("KTPManager", "updateVideoSize: unusable size"), 6u);
}

TEST_F(ProjectManagerTest, PhotosAreNumberedAndNeverReplaceAFile) {
    fs::create_directories(task_);
    auto manager = KTPManager::initWithTaskPath(task_, false);
    ZanfoClipConstructor clips(manager);
    TaskFolderEvents writes(task_);
    // Four bytes per pixel, so 64 by 48 needs 12288. The values step by 7 and wrap at 256, which
    // gives the encoder a picture that is not flat.
    const auto picture = [](size_t width, size_t height) {
        ZanfoTextImage image{width, height, std::vector<uint8_t>(width * height * 4)};
        for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = uint8_t(i * 7);
        return image;
    };
    const auto probedSize = [](const std::string& path) {
        const rapidjson::Document probe = testkit::FfprobeJson("-show_streams", path);
        // Without probe output an empty list comes back, so the comparison fails with a message
        // instead of the lookup failing on a missing member.
        if (!probe.IsObject() || !probe.HasMember("streams")) return std::vector<int>{};
        const auto& stream = probe["streams"][0];
        return std::vector<int>{stream["width"].GetInt(), stream["height"].GetInt()};
    };
    const std::optional<std::string> first = clips.addImage(picture(64, 48), 3.0, 0);
    const std::optional<std::string> second = clips.addImage(picture(30, 50), 2.0, 0);
    // Fatal, as both results are dereferenced below.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, manager->photoDir() + "/0.jpg");
    EXPECT_EQ(*second, manager->photoDir() + "/1.jpg");
    EXPECT_EQ(probedSize(*first), (std::vector<int>{64, 48}));
    EXPECT_EQ(probedSize(*second), (std::vector<int>{30, 50}));
    EXPECT_EQ(writes.TakeWrites(), 2);
    // The first photo's 3.0 s becomes its length on the track, so the second starts there.
    ExpectNear(Starts(), {0.0, 3.0});
    EXPECT_EQ(clips.mediaClipAtIndex(1)->mediaType(), ZanfoClip::kImage);

    // With 0.jpg gone the folder counts one entry, yet 1.jpg is kept and the photo is 2.jpg.
    const std::string kept = testkit::ReadFileText(*second);
    fs::remove(*first);
    const std::optional<std::string> third = clips.addImage(picture(16, 16), 1.0, 0);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, manager->photoDir() + "/2.jpg");
    // Compares the bytes, since a replaced photo would still exist under the same name.
    EXPECT_EQ(testkit::ReadFileText(*second), kept);

    // A picture without enough pixels adds nothing.
    testkit::UmbLogCapture log;
    ZanfoTextImage torn = picture(16, 16);
    // 16 by 16 needs 1024 bytes. With 100, an encoder trusting width and height would read past
    // the end.
    torn.rgba.resize(100);
    EXPECT_FALSE(clips.addImage(torn, 1.0, 0));
    EXPECT_FALSE(clips.addImage(ZanfoTextImage{}, 1.0, 0));
    EXPECT_EQ(log.Count("ZanfoIClipConstructor", "nothing added"), 2u);
    // Still the three added before. The clip whose 0.jpg was removed stays, as the list does not
    // follow the disk.
    EXPECT_EQ(clips.mediaClips().size(), 3u);
    writes.TakeWrites();
    EXPECT_EQ(writes.TakeWrites(), 0);
}

TEST_F(ProjectManagerTest, FailedWritesAreAnsweredAndTheCopyGoesToTheDestination) {
    auto manager = OpenWithParts();
    const std::string destination = root_ + "/home/Documents/copy";
    // For saveTo an empty result means success, the opposite sense of save(), which answers true.
    EXPECT_EQ(manager->saveTo(destination), std::nullopt);
    // The copied project file is the same text, with nothing in it adjusted to the new folder.
    EXPECT_EQ(testkit::ReadFileText(KTPFileSystem::ProjectFilePath(destination)),
              testkit::ReadFileText(ProjectFile()));
    EXPECT_TRUE(fs::exists(destination + "/video/" +
                           fs::path(manager->videoUrls()[0]).filename().string()));

    // A folder in the project file's place makes every write fail.
    fs::remove(ProjectFile());
    // A rename cannot put a file in the place of a directory, and the entry inside also keeps the
    // directory from being removed as an empty one.
    fs::create_directories(ProjectFile() + "/blocked");
    EXPECT_FALSE(manager->save());
    EXPECT_FALSE(manager->saveWithoutChange());
    const std::optional<ZanfoError> error = manager->saveTo(destination);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -1);
    // The failed saves must not have cleared away what stood in their place.
    EXPECT_TRUE(fs::is_directory(ProjectFile() + "/blocked"));
}

TEST_F(ProjectManagerTest, LookupsOfTheMainTrack) {
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
    // An empty track answers null for an id and 0 for the duration, with no need to check for
    // clips first.
    EXPECT_EQ(manager->mainVideoTrackClipWithId(0), nullptr);
    EXPECT_EQ(manager->totalDuration(), 0.0);
    std::vector<std::shared_ptr<ZanfoClip>> records;
    for (size_t i = 0; i < 3; ++i) {
        records.push_back(ZanfoClip::initWithVideoPath(Part(i), 0));
        // Ids well away from the indexes 0 to 2 make a lookup by position fail here. They are set
        // before the records join the track.
        records.back()->setStreamId(static_cast<int32_t>(70 + i));
    }
    ZanfoClipConstructor(manager).setMediaClips(records);
    for (size_t i = 0; i < 3; ++i) {
        std::shared_ptr<KTPVideoTrackClip> clip =
            manager->mainVideoTrackClipWithId(static_cast<int32_t>(70 + i));
        ASSERT_TRUE(clip);
        // The track clip refers to the caller's own record, not to a copy of it.
        EXPECT_EQ(clip->nativeClip(), records[i]);
    }
    // One past the last id in use, so a lookup that settled for the nearest id would be caught.
    EXPECT_EQ(manager->mainVideoTrackClipWithId(73), nullptr);
}

}  // namespace
}  // namespace zanfo
