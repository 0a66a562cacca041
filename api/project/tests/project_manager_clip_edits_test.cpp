// The project manager's picture-in-picture, transition, clip effect and action edits over a
// temporary task folder, with main and picture-in-picture clips cut from an ffmpeg-made video.
// Writes of the project file are counted by inotify (the atomic rename is one IN_MOVED_TO); the
// file is read back by jq and by python3's json module (NaN and Infinity refused), which must
// agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoEffectBlurBackground.h"
#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"
#include "api/edit/objects/ZanfoPipClipController.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPGlobalPaintTrack.h"
#include "api/project/KTPGlobalTailWatermarkTrack.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "api/project/KTPManager.h"
#include "api/project/KTPStickerBaseTrack.h"
#include "api/project/ZanfoClipConstructor.h"
#include "api/project/tests/support/ManagerTaskTest.h"
#include "api/project/tests/support/ProjectFileReaders.h"
#include "api/project/tests/support/TaskFolderEvents.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using project_test::AgreedNumbers;
using project_test::ExpectNear;
using project_test::TaskFolderEvents;
using testkit::ShellQuote;

// Each test follows one pattern: build a manager, start a TaskFolderEvents watcher, edit through
// the manager, then compare the number of writes, the file and the objects in memory. The video is
// shared by the whole suite and is read as a source, while the project is built anew in each test.
class ProjectManagerClipEditsTest : public project_test::ManagerTaskTest {
  protected:
    // A 3.0 s video, made once; main clips are cut from it, picture-in-picture clips show it.
    static void SetUpTestSuite() {
        // Video() dereferences media_, so the folder has to exist before the ffmpeg command is put
        // together.
        media_ = std::make_unique<testkit::TempDir>("zanfo_clip_edits_media");
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -t 3.0 -c:v libx264 "
                            "-preset ultrafast -pix_fmt yuv420p " +
                            ShellQuote(Video())));
        // The probed length is kept instead of the nominal 3.0 because Pip() passes it on as the
        // source length of its clips, and an encoded file can differ slightly from the length
        // asked for.
        const std::optional<double> seconds = project_test::ProbedSeconds(Video());
        ASSERT_TRUE(seconds);
        seconds_ = *seconds;
        // At 25 frames a second one frame lasts 0.04 s, so the tolerance of 0.05 allows the file
        // to be off by one frame but not by two.
        ASSERT_NEAR(seconds_, 3.0, 0.05);
    }
    static void TearDownTestSuite() { media_.reset(); }
    // Valid only between SetUpTestSuite and TearDownTestSuite, because outside them media_ is
    // null.
    static std::string Video() { return media_->File("clip.mp4"); }

    void SetUp() override {
        // A fatal assertion only returns from the function it stands in, so without this wrapper a
        // failed base SetUp would carry on to the next line.
        ASSERT_NO_FATAL_FAILURE(ManagerTaskTest::SetUp());
        // An inotify watch can only be added to a path that exists, so the folder has to be there
        // before a test constructs its TaskFolderEvents.
        fs::create_directories(task_);
    }

    // A manager whose main track holds clips of these lengths, cut from the video from 0; the
    // records' stream ids are 500, 501, ...
    std::shared_ptr<KTPManager> OpenWithMainClips(const std::vector<double>& lengths) {
        // The second argument is false wherever a test here starts a project, and true where a
        // saved one is read back.
        std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
        manager->updateVideoSize({720, 1280});
        std::vector<std::shared_ptr<ZanfoClip>> records;
        for (size_t i = 0; i < lengths.size(); ++i) {
            // Every record is cut from 0 of the same 3.0 s video, so a length passed in should not
            // exceed 3.0.
            records.push_back(ZanfoClip::initWithVideoPath(Video(), 0.0, lengths[i], 0.0));
            // Lengths {3.0, 0.8, 3.0, 1.0} give streams 500 to 503. The tests look main clips up
            // by these numbers, so picture-in-picture clips must use ids outside that range.
            records.back()->setStreamId(static_cast<int32_t>(500 + i));
        }
        if (!records.empty()) ZanfoClipConstructor(manager).setMediaClips(records);
        return manager;
    }

    // A controller of a picture-in-picture clip of the video starting at `start` on stream
    // `stream`.
    static std::shared_ptr<ZanfoPipClipController> Pip(double start, int32_t stream) {
        std::shared_ptr<ZanfoPipClip> clip = ZanfoPipClip::initWithClipType(
            ZanfoPipClip::kVideo, Video(), ZanfoPipClipSource{{320, 240}, seconds_});
        // The same size as the manager's video size set in OpenWithMainClips.
        clip->setDisplaySize({720, 1280});
        clip->setStartTime(start);
        // The stream given here is what the track's clip later reports as mediaId(), which is how
        // MediaIds() and the lookups recognise the clip.
        clip->updateStreamId(stream);
        return ZanfoPipClipController::initWithClip(clip);
    }

    // Each picture-in-picture track's clip starts, in order, from the file.
    std::vector<double> PipStarts(size_t track) const {
        // The index counts all video tracks in the file, and 0 is the main track, so the first
        // picture-in-picture track is 1.
        const std::string at = std::to_string(track);
        return AgreedNumbers(
            ProjectFile(), "[.Timeline.VideoTracks[" + at + "].ClipList[].TimelineIn]",
            "c['TimelineIn'] for c in d['Timeline']['VideoTracks'][" + at + "]['ClipList']");
    }
    double VideoTrackCount() const {
        const std::vector<double> count =
            AgreedNumbers(ProjectFile(), "[.Timeline.VideoTracks | length]",
                          "[len(d['Timeline']['VideoTracks'])]");
        // Anything but exactly one number becomes -1, which no expected count equals, so a failed
        // read cannot pass as a real track count.
        return count.size() == 1 ? count[0] : -1;
    }
    // Reads the order held in memory, as a counterpart to PipStarts(), which reads it from the
    // file. Clips with equal starts can only be told apart by these ids.
    static std::vector<int32_t> MediaIds(const KTPBaseVideoTrack& track) {
        std::vector<int32_t> ids;
        for (const auto& clip : track.internalClipList()) ids.push_back(clip->mediaId());
        return ids;
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    static inline double seconds_ = 0.0;
};

// Insertion keeps the track sorted by falling start time: adding 1, 5 and 3 gives {1}, then {5,
// 1}, then {5, 3, 1}.
TEST_F(ProjectManagerClipEditsTest, PipClipsRunFromTheLatestStartInTracksWithoutGaps) {
    std::shared_ptr<KTPManager> manager = OpenWithMainClips({3.0});
    // Created after the main clips are in place, so that the writes made by the setup are not
    // counted.
    TaskFolderEvents writes(task_);
    ASSERT_TRUE(writes.ok());
    const auto one = Pip(1, 101), five = Pip(5, 105), three = Pip(3, 103);
    for (const auto& controller : {one, five, three}) manager->insertPipClip(controller, 0);
    // One save per insertion. Taking the count also clears it, so each later check covers just the
    // edits made since the previous one.
    EXPECT_EQ(writes.TakeWrites(), 3);
    EXPECT_EQ(VideoTrackCount(), 2);
    ExpectNear(PipStarts(1), {5, 3, 1});

    // An equal start goes after the clips already there; a later one moves to the front.
    const auto alsoThree = Pip(3, 203);
    // The track is now 105, 103, 203, 101 with starts 5, 3, 3, 1.
    manager->insertPipClip(alsoThree, 0);
    // Changing the start on the clip alone neither saves nor reorders. updatePipClip does both, so
    // the two writes counted below are the insertion and this update, and 101 moves from the end
    // to the front.
    one->clip()->setStartTime(6);
    manager->updatePipClip(one);
    EXPECT_EQ(writes.TakeWrites(), 2);
    // pipVideoTracks() leaves out the main track, so its entry 0 is the file's VideoTracks[1].
    const std::shared_ptr<KTPPipVideoTrack> track =
        manager->project()->timeline()->pipVideoTracks()[0];
    EXPECT_EQ(MediaIds(*track), (std::vector<int32_t>{101, 105, 103, 203}));
    ExpectNear(PipStarts(1), {6, 5, 3, 3});

    // Lookups by stream and by the controller itself.
    ASSERT_TRUE(manager->pipVideoTrackClipWithId(103));
    EXPECT_EQ(manager->pipVideoTrackClipWithId(103)->editorClipController(), three);
    EXPECT_EQ(manager->pipVideoTrackClipWithId(500), nullptr);  // a main clip's stream
    int calls = 0;
    manager->runWithPipClip(five, [&](const auto& inTrack, const auto& clip) {
        ++calls;
        EXPECT_EQ(inTrack, track);
        EXPECT_EQ(clip->mediaId(), 105);
    });
    // Another controller over the same clip is not the clip's controller.
    manager->runWithPipClip(ZanfoPipClipController::initWithClip(five->clip()),
                            [&](const auto&, const auto&) { ++calls; });
    // The counter was raised by the first lookup alone, which also shows that the callback has run
    // by the time runWithPipClip returns.
    EXPECT_EQ(calls, 1);
    // Updating also finds the clip by its controller object, so a second controller over the same
    // clip matches nothing and no save follows.
    manager->updatePipClip(ZanfoPipClipController::initWithClip(five->clip()));
    EXPECT_EQ(writes.TakeWrites(), 0);

    // The order survives a reopen.
    manager.reset();
    // The first manager has been released by now, so the order checked below comes from the saved
    // file and not from a project still open.
    std::shared_ptr<KTPManager> reopened = KTPManager::initWithTaskPath(task_, true);
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->project()->timeline()->pipVideoTracks().size(), 1u);
    const auto& clips = reopened->project()->timeline()->pipVideoTracks()[0]->clipList();
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(clips[0]->timelineIn(), 6.0);
    EXPECT_EQ(clips[3]->timelineIn(), 3.0);
}

// The index counts picture-in-picture tracks from 0, so index i means video track i + 1, and an
// index past the end is brought back to the next free track.
TEST_F(ProjectManagerClipEditsTest, TrackIndexBeyondTheTracksAppendsTheNextTrack) {
    std::shared_ptr<KTPManager> manager = OpenWithMainClips({3.0});
    TaskFolderEvents writes(task_);
    struct Case {
        int32_t index;
        double videoTracks;  // after the insertion, the main track included
        size_t track;        // video track that got the clip
    };
    // The rows share one manager and depend on their order. Index 4 creates track 1, 0 reuses it,
    // 1 creates track 2, the maximum creates track 3, and 2 then reuses track 3, which leaves the
    // count at 4.
    const Case cases[] = {
        {4, 2, 1},  // on a main-only timeline: track 1, not track 5
        {0, 2, 1},
        {1, 3, 2},
        {std::numeric_limits<int32_t>::max(), 4, 3},  // index + 1 does not wrap
        {2, 4, 3},
    };
    int32_t stream = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Streams run from 301 to 305, so every insertion can be recognised by its own id.
        const auto controller = Pip(1, ++stream);
        manager->insertPipClip(controller, c.index);
        EXPECT_EQ(writes.TakeWrites(), 1);
        EXPECT_EQ(VideoTrackCount(), c.videoTracks);
        const auto& tracks = manager->project()->timeline()->internalVideoTracks();
        // Fatal on purpose, because the next line indexes the vector and would read past its end
        // if the track were missing.
        ASSERT_GT(tracks.size(), c.track);
        // All clips here start at 1, and an equal start goes behind the clips already there, so
        // the newest clip is the last one in its track.
        EXPECT_EQ(MediaIds(*tracks[c.track]).back(), stream);
    }
}

// A move takes the clip out of one track and inserts it into another, yet it must reach the file
// as a single save, so that no state with the clip missing is ever stored.
TEST_F(ProjectManagerClipEditsTest, MovingAnOnlyClipDropsItsTrackInOneWrite) {
    std::shared_ptr<KTPManager> manager = OpenWithMainClips({3.0});
    const auto first = Pip(1, 101), second = Pip(2, 102);
    manager->insertPipClip(first, 0);
    manager->insertPipClip(second, 1);
    ASSERT_EQ(VideoTrackCount(), 3);

    TaskFolderEvents writes(task_);
    // Index 0 is video track 1. The clip with start 2 lands ahead of the one with start 1, and
    // track 2, now empty, is dropped, which takes the count from 3 to 2.
    manager->movePipClip(second, 0);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(VideoTrackCount(), 2);
    ExpectNear(PipStarts(1), {2, 1});

    // Removing is saved; the last clip takes its track with it.
    manager->removePipClip(first);
    EXPECT_EQ(writes.TakeWrites(), 1);
    ExpectNear(PipStarts(1), {2});
    manager->removePipClip(second);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(VideoTrackCount(), 1);
    // The main clip is still there after both picture-in-picture clips are gone.
    EXPECT_EQ(manager->videoClipCount(), 1);

    // A controller no clip holds changes nothing.
    const std::string before = testkit::ReadFileText(ProjectFile());
    manager->removePipClip(second);
    manager->updatePipClip(second);
    manager->removePipClip(nullptr);
    EXPECT_EQ(writes.TakeWrites(), 0);
    EXPECT_EQ(testkit::ReadFileText(ProjectFile()), before);
}

TEST_F(ProjectManagerClipEditsTest, RefusedPipInsertsAndMovesChangeNothing) {
    {  // Without a main track: no track is made and nothing is written.
        // The braces end this manager's life before the next one opens the same task folder.
        std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
        testkit::UmbLogCapture log;
        manager->insertPipClip(Pip(1, 101), 0);
        manager->movePipClip(Pip(1, 102), 0);
        EXPECT_EQ(log.Count("KTPManager", "必须先添加主轨"), 2u);
        EXPECT_TRUE(manager->project()->timeline()->internalVideoTracks().empty());
        // The file does not exist at all, so opening the manager did not create it either.
        EXPECT_FALSE(fs::exists(ProjectFile()));
    }
    std::shared_ptr<KTPManager> manager = OpenWithMainClips({3.0});
    const auto placed = Pip(1, 101);
    manager->insertPipClip(placed, 0);
    const std::string before = testkit::ReadFileText(ProjectFile());
    TaskFolderEvents writes(task_);
    testkit::UmbLogCapture log;
    manager->insertPipClip(Pip(1, 102), -1);  // would be the main track
    // The smallest int32_t guards the check for negative values at the far end of the range, next
    // to the plain -1 above.
    manager->insertPipClip(Pip(1, 103), std::numeric_limits<int32_t>::min());
    manager->insertPipClip(nullptr, 0);
    manager->movePipClip(placed, -1);  // refused before the clip leaves its track
    // The three are the two insertions with a negative index and the move to -1. The null
    // controller is refused with a different message, checked next.
    EXPECT_EQ(log.Count("KTPManager", "is negative; nothing"), 3u);
    EXPECT_TRUE(log.Contains("no controller or no clip"));
    EXPECT_EQ(writes.TakeWrites(), 0);
    EXPECT_EQ(testkit::ReadFileText(ProjectFile()), before);
    // The refused move left the clip where it was, still tied to its own controller.
    EXPECT_EQ(manager->pipVideoTrackClipWithId(101)->editorClipController(), placed);
    EXPECT_EQ(manager->project()->timeline()->mainVideoTrack()->clipList().size(), 1u);
}

// Index i stands for the joint between main clips i and i + 1. The overlap may equal the shorter
// clip but not exceed it, and the answer is the second clip, the one that will carry the
// transition.
TEST_F(ProjectManagerClipEditsTest, TransitionFitsTheShorterOfItsTwoClips) {
    std::shared_ptr<KTPManager> manager = OpenWithMainClips({3.0, 0.8, 3.0, 1.0});
    const std::vector<std::shared_ptr<ZanfoClip>> records = manager->videoClips();
    const auto& clips = manager->project()->timeline()->mainVideoTrack()->clipList();
    TaskFolderEvents writes(task_);
    const std::string before = testkit::ReadFileText(ProjectFile());

    auto fade = std::make_shared<ZanfoTransitionEffectFade>();
    fade->setOverlapDuration(1.0f);
    struct Case {
        int32_t index;
        int clip;  // the clip answered, -1 for none
    };
    // Only joint 2 can take 1.0 s, since its clips last 3.0 and 1.0. Joints 0 and 1 both touch the
    // 0.8 s clip, and index 3 has no following clip. The largest int32_t would overflow if 1 were
    // added to it unchecked.
    const Case cases[] = {
        {0, -1},  // 1.0 over 3.0 / 0.8
        {1, -1},  // 0.8 / 3.0
        {2, 3},   // 3.0 / 1.0: the second clip
        {3, -1},  // the last clip
        {-1, -1},
        {std::numeric_limits<int32_t>::max(), -1},
        {std::numeric_limits<int32_t>::min(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const std::shared_ptr<KTPVideoTrackClip> answer =
            manager->clipCanApplyTransition(fade, c.index);
        if (c.clip < 0) {
            EXPECT_EQ(answer, nullptr);
        } else {
            EXPECT_EQ(answer, clips[c.clip]);
        }
    }
    auto endless = std::make_shared<ZanfoTransitionEffectFade>();
    // Every ordered comparison with NaN is false, so a test such as "longer than the clip" would
    // not catch it. Index 2 is used because it accepts a valid overlap, which leaves the value as
    // the reason for refusal.
    endless->setOverlapDuration(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(manager->clipCanApplyTransition(endless, 2), nullptr);
    EXPECT_EQ(manager->clipCanApplyTransition(nullptr, 2), nullptr);
    // Asking whether a transition fits is a pure query: it neither saves nor changes the project.
    EXPECT_EQ(writes.TakeWrites(), 0);
    EXPECT_EQ(testkit::ReadFileText(ProjectFile()), before);

    // Applying keeps the caller's transition in the record and pulls the clip back by 1 s.
    const auto target = std::dynamic_pointer_cast<KTPVideoTrackClip>(clips[3]);
    // Read before applying, because applying moves this same clip object and the old position
    // would be lost.
    const double start = target->timelineIn();
    EXPECT_TRUE(manager->applyTransition(fade, target));
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(records[3]->transitionEffect(), fade);
    ASSERT_TRUE(manager->transitionEffect(target));
    EXPECT_EQ(manager->transitionEffect(target)->editorEffect(), fade);
    const std::string mainClips = ".Timeline.VideoTracks[0].ClipList";
    const std::string pyMain = "d['Timeline']['VideoTracks'][0]['ClipList']";
    // In jq the pipe binds more loosely than the comma, so clip 3 feeds both the start time and
    // the effects query. The result is three numbers: the start, the transition type, which is 4
    // for a fade, and the overlap.
    ExpectNear(
        AgreedNumbers(ProjectFile(),
                      "[" + mainClips + "[3] | .TimelineIn, (.Effects[] | " +
                          "select(.Type == \"transition\") | .TransitionType, .OverlapDuration)]",
                      "[" + pyMain + "[3]['TimelineIn']] + [x for e in " + pyMain +
                          "[3]['Effects'] if e['Type'] == 'transition' for x in "
                          "(e['TransitionType'], e['OverlapDuration'])]"),
        {start - 1.0, 4, 1.0});

    // Refused: no clip, or an overlap that is not finite.
    testkit::UmbLogCapture log;
    EXPECT_FALSE(manager->applyTransition(fade, nullptr));
    // The clip already has a valid fade here, and the refusal must leave that one in place, as the
    // record check below confirms.
    EXPECT_FALSE(manager->applyTransition(endless, target));
    EXPECT_TRUE(log.Contains("is not finite; nothing applied"));
    EXPECT_EQ(writes.TakeWrites(), 0);
    EXPECT_EQ(records[3]->transitionEffect(), fade);

    // removeTransitionAtIndex undoes it.
    EXPECT_TRUE(manager->removeTransitionAtIndex(2));
    // Index 2 is the same joint the transition was applied to, so the effect leaves clip 3 and the
    // clip returns to exactly its earlier start.
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(manager->transitionEffect(target), nullptr);
    EXPECT_EQ(target->timelineIn(), start);
    EXPECT_EQ(manager->transitionEffect(nullptr), nullptr);

    // A fade record on its own touches no project.
    const std::shared_ptr<KTPTransitionFadeEffect> made =
        manager->fadeEffectWithOverlapDuration(0.7f);
    EXPECT_EQ(made->transitionType(), 4);
    EXPECT_EQ(made->overlapDuration(), 0.7f);
    EXPECT_EQ(writes.TakeWrites(), 0);
}

// Each change has to arrive in three places: the project's clip, the editor record it was built
// from, and the saved file.
TEST_F(ProjectManagerClipEditsTest, ColourValuesAndFlipReachTheClipItsRecordAndTheFile) {
    std::shared_ptr<KTPManager> manager = OpenWithMainClips({3.0});
    const std::shared_ptr<KTPVideoTrackClip> clip = manager->mainVideoTrackClipWithId(500);
    ASSERT_TRUE(clip);
    const std::shared_ptr<ZanfoClip> record = manager->videoClips()[0];
    TaskFolderEvents writes(task_);
    struct Value {
        uint64_t type;
        const char* key;
        float (KTPBaseVideoTrackClip::*onClip)() const;
        float (ZanfoClip::*onRecord)() const;
    };
    // The type number doubles as the position in the stored list, so the rows must stay in the
    // order 0 to 4.
    const Value values[] = {
        {0, "BrightnessValue", &KTPBaseVideoTrackClip::brightnessValue,
         &ZanfoClip::brightnessValue},
        {1, "ContrastValue", &KTPBaseVideoTrackClip::contrastValue, &ZanfoClip::contrastValue},
        {2, "SaturationValue", &KTPBaseVideoTrackClip::saturationValue,
         &ZanfoClip::saturationValue},
        {3, "SharpnessValue", &KTPBaseVideoTrackClip::sharpnessValue, &ZanfoClip::sharpnessValue},
        {4, "VignetteValue", &KTPBaseVideoTrackClip::vignetteValue, &ZanfoClip::vignetteValue},
    };
    std::string jq = "[.Timeline.VideoTracks[0].ClipList[0] | ";
    std::string python = "[d['Timeline']['VideoTracks'][0]['ClipList'][0][k] for k in (";
    for (const Value& v : values) {
        // The comma goes before every key but the first, which is the one with type 0. The Python
        // tuple below accepts a trailing comma, so it needs no such case.
        jq += std::string(v.type ? ", " : "") + "." + v.key;
        python += std::string("'") + v.key + "', ";
    }
    jq += "]";
    python += ")]";
    const auto stored = [&] { return AgreedNumbers(ProjectFile(), jq, python); };

    std::vector<double> want = stored();
    ASSERT_EQ(want.size(), 5u);
    for (const Value& v : values) {
        SCOPED_TRACE(v.key);
        // The values run from 0.125 to 0.625 in steps of 0.125. Multiples of an eighth are exact
        // in binary, so they can be compared with == after passing from float to text to double.
        const float value = 0.125f * static_cast<float>(v.type + 1);
        manager->updateAugmentation(v.type, value, clip);
        EXPECT_EQ(writes.TakeWrites(), 1);
        // A shared_ptr has no ->* operator, so the object is dereferenced first. The outer
        // parentheses are needed because a call binds more tightly than .* does.
        EXPECT_EQ(((*clip).*v.onClip)(), value);
        EXPECT_EQ(((*record).*v.onRecord)(), value);
        want[v.type] = value;
        // The whole list is compared, not just the changed entry, so a value that spilled into a
        // neighbouring field would show.
        EXPECT_EQ(stored(), want);
    }
    // Another type writes the file and changes no value.
    manager->updateAugmentation(7, 0.9f, clip);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(stored(), want);
    // Refused: no clip, a value that is not finite.
    testkit::UmbLogCapture log;
    manager->updateAugmentation(0, 0.9f, nullptr);
    // JSON has no notation for infinity, so a stored one would make the project file unreadable to
    // strict parsers.
    manager->updateAugmentation(0, std::numeric_limits<float>::infinity(), clip);
    manager->updateHorizontalFlip(true, nullptr);
    EXPECT_TRUE(log.Contains("is not finite; nothing changed"));
    EXPECT_EQ(writes.TakeWrites(), 0);
    EXPECT_EQ(stored(), want);

    const std::string flip = "[.Timeline.VideoTracks[0].ClipList[0].HorizontalFlip]";
    const std::string pyFlip = "[d['Timeline']['VideoTracks'][0]['ClipList'][0]['HorizontalFlip']]";
    // The starting state is checked first, so that the 1 read after the edit is known to come from
    // the edit.
    EXPECT_EQ(AgreedNumbers(ProjectFile(), flip, pyFlip), std::vector<double>{0});
    manager->updateHorizontalFlip(true, clip);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_TRUE(clip->horizontalFlip());
    EXPECT_TRUE(record->horizontalFlip());
    EXPECT_EQ(AgreedNumbers(ProjectFile(), flip, pyFlip), std::vector<double>{1});
}

// A blur is matched by object or by engine effect id and updated if found, otherwise appended.
// Running displays are appended without any match, even for the same object.
TEST_F(ProjectManagerClipEditsTest, OneBlurBackgroundPerEffectWhileRunningDisplaysAppend) {
    std::shared_ptr<KTPManager> manager = OpenWithMainClips({3.0});
    const std::shared_ptr<KTPVideoTrackClip> clip = manager->mainVideoTrackClipWithId(500);
    ASSERT_TRUE(clip);
    TaskFolderEvents writes(task_);
    // The effects in the file: [type number, value] pairs, 1 for a blur with its radius, 2 for
    // a running display with its mode.
    const auto effects = [&] {
        // The pairs come out as one flat list in file order, so {1, 25, 2, 3} would be a blur of
        // radius 25 followed by a running display in mode 3.
        return AgreedNumbers(
            ProjectFile(),
            "[.Timeline.VideoTracks[0].ClipList[0].Effects[] | if .Type == \"blur_background\" "
            "then 1, .BlurRadius elif .Type == \"running_display_mode\" then 2, .Mode else empty "
            "end]",
            "[x for e in d['Timeline']['VideoTracks'][0]['ClipList'][0]['Effects'] for x in "
            "((1, e['BlurRadius']) if e['Type'] == 'blur_background' else (2, e['Mode']) if "
            "e['Type'] == 'running_display_mode' else ())]");
    };

    auto blur = std::make_shared<ZanfoEffectBlurBackground>();
    blur->setStreamEndTime(2.0f);
    manager->addBlurBackground(blur, clip);
    blur->setBlurRadius(20.0f);
    manager->addBlurBackground(blur, clip);  // the same object: updated in place
    auto sameId = std::make_shared<ZanfoEffectBlurBackground>();
    sameId->setEffectVid(blur->effectVid());
    sameId->setBlurRadius(25.0f);
    manager->addBlurBackground(sameId, clip);  // the same engine effect: updated in place
    // Three calls give three saves but a single entry, whose radius is that of the last call.
    EXPECT_EQ(writes.TakeWrites(), 3);
    EXPECT_EQ(effects(), (std::vector<double>{1, 25}));

    auto other = std::make_shared<ZanfoEffectBlurBackground>();
    // Neither the same object nor the same id as the stored blur, so it becomes a second entry.
    // Its radius was not set here and shows up below as the default 15.
    manager->addBlurBackground(other, clip);
    auto running = std::make_shared<ZanfoEffectRunningDisplayMode>();
    running->setMode(3);
    manager->addRunningDisplayMode(running, clip);
    manager->addRunningDisplayMode(running, clip);
    EXPECT_EQ(writes.TakeWrites(), 3);
    EXPECT_EQ(effects(), (std::vector<double>{1, 25, 1, 15, 2, 3, 2, 3}));

    // Missing arguments and ids that match nothing write nothing.
    testkit::UmbLogCapture log;
    manager->addBlurBackground(nullptr, clip);
    manager->addBlurBackground(blur, nullptr);
    manager->addRunningDisplayMode(nullptr, clip);
    manager->addRunningDisplayMode(running, nullptr);
    // No clip has stream 501, so a valid effect id alone is not enough: the clip and the effect
    // must both match.
    manager->deleteBlurBackground(501, blur->effectVid());
    manager->deleteBlurBackground(500, running->effectVid());  // a running display's id
    manager->deleteRunningDisplayMode(500, blur->effectVid());
    EXPECT_EQ(writes.TakeWrites(), 0);
    // Only the four additions log this message.
    EXPECT_EQ(log.Count("KTPManager", "no effect or no clip; nothing added"), 4u);

    manager->deleteBlurBackground(500, blur->effectVid());
    // Both running displays were added from one object and share its id, so a deletion removes a
    // single entry per call and the other one stays.
    manager->deleteRunningDisplayMode(500, running->effectVid());  // the first of the two
    EXPECT_EQ(writes.TakeWrites(), 2);
    EXPECT_EQ(effects(), (std::vector<double>{1, 15, 2, 3}));
    ASSERT_EQ(clip->blurBackgroundEffects().size(), 1u);
    EXPECT_EQ(clip->blurBackgroundEffects()[0]->editorEffect(), other);
}

// Stream actions are looked up among the main and picture-in-picture clips, and the others among
// the sticker and global tracks. Adding and deleting treat shared ids differently, which is why
// some tracks here are given equal ids.
TEST_F(ProjectManagerClipEditsTest, ActionsFindTheirTargetsAndAreDeletedFromThem) {
    std::shared_ptr<KTPManager> manager = OpenWithMainClips({3.0});
    const auto pip = Pip(1, 601);
    manager->insertPipClip(pip, 0);
    const std::shared_ptr<KTPTimeline>& timeline = manager->project()->timeline();
    // A sticker and a watermark share id 700; a watermark and a tail watermark share 701.
    auto sticker = std::dynamic_pointer_cast<KTPStickerBaseTrack>(
        KTPStickerTrack::pasterTrackWithStickerType(0));
    ASSERT_TRUE(sticker);
    sticker->setTrackId(700);
    // The tracks are put straight into the timeline's lists, bypassing the manager, so nothing is
    // saved until the explicit save() below.
    timeline->internalStickerTracks().push_back(sticker);
    auto shadowed = std::make_shared<KTPGlobalWatermarkTrack>();
    auto watermark = std::make_shared<KTPGlobalWatermarkTrack>();
    auto tail = std::make_shared<KTPGlobalTailWatermarkTrack>();
    auto paint = std::make_shared<KTPGlobalPaintTrack>();
    shadowed->setTrackId(700);
    watermark->setTrackId(701);
    tail->setTrackId(701);
    paint->setTrackId(702);
    // This order fixes the last four positions in counts(): the watermark 700, the watermark 701,
    // the tail watermark 701 and the paint track.
    timeline->internalGlobalTracks() = {shadowed, watermark, tail, paint};
    manager->save();

    // The length of each holder's "Actions": main clip, picture-in-picture clip, sticker, then
    // the global tracks in order.
    const auto counts = [&] {
        // Seven numbers in all: two clips, one sticker and four global tracks. A global track
        // without an "Actions" key counts as 0 in both readers instead of failing the query.
        return AgreedNumbers(
            ProjectFile(),
            "[.Timeline | (.VideoTracks[].ClipList[0].Actions | length), "
            "(.PasterTracks[0].Actions | length), (.GlobalTracks[] | .Actions // [] | length)]",
            "[len(t['ClipList'][0]['Actions']) for t in d['Timeline']['VideoTracks']] + "
            "[len(d['Timeline']['PasterTracks'][0]['Actions'])] + "
            "[len(g.get('Actions', [])) for g in d['Timeline']['GlobalTracks']]");
    };
    ASSERT_EQ(counts(), (std::vector<double>{0, 0, 0, 0, 0, 0, 0}));

    // Every call makes a new object, so the deletions further down match by the action's and the
    // target's ids and not by object identity.
    const auto action = [](int32_t id, int32_t target, bool stream) {
        auto made = std::make_shared<ZanfoAlphaAction>();
        made->setActionID(id);
        made->setTargetID(target);
        made->setIsStream(stream);
        return made;
    };
    // A watermark action the shadowing sticker does not hold.
    shadowed->internalActions().push_back(KTPAction::actionWithNativeAction(action(9, 700, false)));

    TaskFolderEvents writes(task_);
    struct Case {
        std::shared_ptr<ZanfoAction> action;
        int writes;
        std::vector<double> counts;
    };
    // The counts are running totals, so the order of the rows matters. Action 6 is saved although
    // the paint track takes nothing, so a write alone does not prove that an action was stored.
    const Case added[] = {
        {action(1, 500, true), 1, {1, 0, 0, 1, 0, 0, 0}},   // the main clip
        {action(2, 601, true), 1, {1, 1, 0, 1, 0, 0, 0}},   // the picture-in-picture clip
        {action(3, 599, true), 0, {1, 1, 0, 1, 0, 0, 0}},   // no clip of that stream
        {action(4, 700, false), 1, {1, 1, 1, 1, 0, 0, 0}},  // the sticker, not the watermark
        {action(5, 701, false), 1, {1, 1, 1, 1, 1, 1, 0}},  // both watermarks
        {action(6, 702, false), 1, {1, 1, 1, 1, 1, 1, 0}},  // a doodle takes none
        {action(7, 703, false), 0, {1, 1, 1, 1, 1, 1, 0}},  // no track of that id
        {action(-1, 500, true), 0, {1, 1, 1, 1, 1, 1, 0}},  // no identifier yet
        {nullptr, 0, {1, 1, 1, 1, 1, 1, 0}},
    };
    testkit::UmbLogCapture log;
    for (const Case& c : added) {
        // The last row holds a null action, so its id cannot be read and 0 stands in for it in the
        // trace.
        SCOPED_TRACE(c.action ? c.action->actionID() : 0);
        manager->addAction(c.action);
        EXPECT_EQ(writes.TakeWrites(), c.writes);
        EXPECT_EQ(counts(), c.counts);
    }
    EXPECT_TRUE(log.Contains("涂鸦暂不支持动画"));
    // A public kind without a record.
    auto rotate = std::make_shared<ZanfoRotateAction>();
    // The id and the target are both valid, since stream 500 is the main clip, so the refusal can
    // only come from the kind of action.
    rotate->setActionID(8);
    rotate->setTargetID(500);
    rotate->setIsStream(true);
    manager->addAction(rotate);
    EXPECT_TRUE(log.Contains("Need to new a action class?"));
    EXPECT_EQ(writes.TakeWrites(), 0);

    // These rows start from {1, 1, 1, 1, 1, 1, 0} and again build on one another. Deleting action
    // 4 empties the sticker, while action 9 stays on the watermark that shares id 700 to the end.
    const Case deleted[] = {
        {action(1, 500, true), 1, {0, 1, 1, 1, 1, 1, 0}},
        {action(2, 601, true), 1, {0, 0, 1, 1, 1, 1, 0}},   // picture-in-picture clips searched
        {action(2, 601, true), 0, {0, 0, 1, 1, 1, 1, 0}},   // gone already
        {action(9, 700, false), 0, {0, 0, 1, 1, 1, 1, 0}},  // the sticker ends the search
        {action(4, 700, false), 1, {0, 0, 0, 1, 1, 1, 0}},
        {action(5, 701, false), 1, {0, 0, 0, 1, 0, 1, 0}},  // the first watermark only
        {action(5, -7, false), 0, {0, 0, 0, 1, 0, 1, 0}},
        {action(-1, 701, false), 0, {0, 0, 0, 1, 0, 1, 0}},
    };
    for (const Case& c : deleted) {
        SCOPED_TRACE(c.action->actionID());
        manager->deleteAction(c.action);
        EXPECT_EQ(writes.TakeWrites(), c.writes);
        EXPECT_EQ(counts(), c.counts);
    }
    // Kept out of the table because the loop above reads the action's id without a null check.
    manager->deleteAction(nullptr);
    EXPECT_EQ(writes.TakeWrites(), 0);
}

}  // namespace
}  // namespace zanfo
