// The project manager's whole-video edits over a temporary task folder: shader and LUT filters,
// animated filters, time effects, the MV, the paint image and the watermarks. Writes are counted by
// inotify (the project file's atomic rename is one IN_MOVED_TO; the paint copy writes "paint.png"
// in place); the file is read back by python3's strict json module and by jq.
#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoLutFilter.h"
#include "api/edit/objects/ZanfoShaderFilter.h"
#include "api/project/KTPEffectLutFilterTrack.h"
#include "api/project/KTPEffectShaderFilterTrack.h"
#include "api/project/KTPEffectTimeTrack.h"
#include "api/project/KTPManager.h"
#include "api/project/tests/support/ManagerTaskTest.h"
#include "api/project/tests/support/ProjectFileReaders.h"
#include "api/project/tests/support/TaskFolderEvents.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using project_test::FolderEvent;
using project_test::JqJson;
using project_test::JqNumbers;
using project_test::PythonJson;
using project_test::TaskFolderEvents;
using testkit::ShellQuote;

// Fixture for edits made through one KTPManager over the base fixture's task folder. A test makes
// an edit, takes the number of writes from events_, then reads the project file back with outside
// tools, so both the saved content and the number of saves are pinned. The picture in media_ is
// shared by the whole suite; the manager and the watcher are new for each test.
class ProjectManagerEffectEditsTest : public project_test::ManagerTaskTest {
  protected:
    // A small PNG for the paint and watermark images.
    static void SetUpTestSuite() {
        media_ = std::make_unique<testkit::TempDir>("zanfo_effect_edits_media");
        // One red frame is enough: the tests only read this picture or copy it, so making it once
        // per suite cannot let one test disturb another.
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=red:size=48x32 -frames:v 1 " +
                                    ShellQuote(Picture())));
    }
    static void TearDownTestSuite() { media_.reset(); }
    static std::string Picture() { return media_->File("doodle.png"); }

    void SetUp() override {
        // A fatal failure inside the base SetUp returns only from that function. Without this
        // wrapper the lines below would go on with a task folder that was never prepared.
        ASSERT_NO_FATAL_FAILURE(ManagerTaskTest::SetUp());
        // Passing false starts a project without one on disk; the reopening test passes true to
        // load the saved file.
        manager_ = KTPManager::initWithTaskPath(task_, false);
        ASSERT_TRUE(manager_);
        // The watcher starts after the manager is made, so whatever opening does to the folder is
        // not counted and the first TakeWrites covers only the test's own edits.
        events_.emplace(task_);
        ASSERT_TRUE(events_->ok());
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the watcher on the folder goes before the base
        // class takes down what it prepared.
        events_.reset();
        ManagerTaskTest::TearDown();
    }

    // A resource folder that exists.
    std::string Resource(const std::string& name) const {
        const std::string path = root_ + "/res/" + name;
        // create_directories accepts a folder that is already there, so a test can ask for the
        // same name twice, as with "mono", and get the same path.
        fs::create_directories(path);
        return path;
    }
    // The effect tracks' "Type" values, by jq and by python (which must agree).
    std::string EffectTypes() const {
        // The types come out in track order, so comparing this text also checks where a replaced
        // track lands. The comparison below is non-fatal: jq's answer is returned even when python
        // disagrees.
        const std::string jq = JqJson(ProjectFile(), "[.Timeline.EffectTracks[].Type]");
        EXPECT_EQ(jq,
                  PythonJson(ProjectFile(), "[t['Type'] for t in d['Timeline']['EffectTracks']]"));
        return jq;
    }
    std::string GlobalTypes() const {
        const std::string jq = JqJson(ProjectFile(), "[.Timeline.GlobalTracks[].Type]");
        EXPECT_EQ(jq,
                  PythonJson(ProjectFile(), "[t['Type'] for t in d['Timeline']['GlobalTracks']]"));
        return jq;
    }
    // The live list of the open project, not a copy. A test can index it or insert into it
    // directly; such a change writes nothing by itself and reaches the file with the next saved
    // edit.
    KTPTimeline::EffectTrackList& EffectTracks() {
        return manager_->project()->timeline()->internalEffectTracks();
    }

    std::shared_ptr<ZanfoShaderFilterController> Shader(const std::string& name) const {
        return ZanfoShaderFilterController::initWithModel(
            ZanfoShaderFilter::initWithPath(Resource(name)));
    }
    std::shared_ptr<ZanfoLutFilterController> Lut(const std::string& name, float intensity) const {
        auto model = ZanfoLutFilter::initWithPath(Resource(name));
        model->setIntensity(intensity);
        return ZanfoLutFilterController::initWithModel(model);
    }
    // An animated filter whose start and end times are given in that order on both pairs.
    std::shared_ptr<ZanfoEffectFilter> Animation(const std::string& name, float start,
                                                 float end) const {
        // Start may be later than end: the reverse test passes 6 and 2 to imitate swapped times.
        auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>(Resource(name));
        filter->setStartTime(start);
        filter->setEndTime(end);
        // The stream pair is the one that shows up as TimelineIn and TimelineOut: the effect id
        // test changes only this pair and expects the new values in the file.
        filter->setStreamStartTime(start);
        filter->setStreamEndTime(end);
        return filter;
    }
    // Parameter and time range are the same for each type, so time effects in these tests differ
    // only in type and id.
    static std::shared_ptr<ZanfoEffectTimeFilter> TimeFilter(int64_t type) {
        auto filter = std::make_shared<ZanfoEffectTimeFilter>();
        filter->setType(type);
        filter->setParam(2.0f);
        filter->setStartTime(1.0f);
        filter->setEndTime(3.0f);
        return filter;
    }
    // An image of 90 x 64 centred on a 360 x 640 display.
    static std::shared_ptr<ZanfoEffectImage> Image(const std::string& path) {
        auto image = ZanfoEffectImage::initWithFile(path);
        image->setDisplaySize({360, 640});
        // Saved as fractions of the display, with X and Y at the centre: X = (135 + 45) / 360 =
        // 0.5, Y = (288 + 32) / 640 = 0.5, Width = 90 / 360 = 0.25, Height = 64 / 640 = 0.1.
        image->setFrame({{135, 288}, {90, 64}});
        return image;
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    std::shared_ptr<KTPManager> manager_;
    // Optional because the watcher needs the task folder, which is ready only after the base SetUp
    // has run.
    std::optional<TaskFolderEvents> events_;
};

TEST_F(ProjectManagerEffectEditsTest, ShaderAndLutFiltersEachKeepOneTrack) {
    // A second shader filter replaces the first in one write; LUT filters keep to their own kind.
    EXPECT_TRUE(manager_->addSharderFilterController(Shader("warm")));
    // TakeWrites also resets the count, so each 1 belongs to the edit just before it. A
    // replacement that saved once for the removal and again for the add would give 2.
    EXPECT_EQ(events_->TakeWrites(), 1);
    // The general add picks the track kind from the controller's type. Mixing it with the specific
    // adds shows that both routes share the same single track per kind.
    EXPECT_TRUE(manager_->addFilterWithController(Shader("cold")));
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(EffectTypes(), R"(["filter"])");
    EXPECT_TRUE(manager_->addFilterWithController(Lut("sepia", 0.5f)));
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_TRUE(manager_->addLutFilterController(Lut("mono", 0.25f)));
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(EffectTypes(), R"(["filter","lut_filter"])");
    // 0.25, like the other intensities read back here, is exact in binary, so the float survives
    // the trip through JSON and compares equal as a double.
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.EffectTracks[1].Intensity]"),
              std::vector<double>{0.25});
    EXPECT_EQ(JqJson(ProjectFile(), ".Timeline.EffectTracks[0].Source.Path"),
              "\"" + root_ + "/res/cold\"");

    // An animated filter is a filter track but no shader filter: a shader add leaves it, and an
    // effect filter added the older way replaces the shader filter.
    ASSERT_TRUE(manager_->addAnimationFilter(Animation("sparkle", 1, 2)));
    // The old shader track at index 0 is removed and the new one appended, so the LUT track moves
    // to 0, the animated one to 1 and the new filter sits at 2. The checks below rely on these
    // positions.
    ASSERT_TRUE(manager_->depre_addFilter(Animation("vivid", 0, 5)));
    EXPECT_EQ(events_->TakeWrites(), 2);
    EXPECT_EQ(EffectTypes(), R"(["lut_filter","animation_filter","filter"])");
    ASSERT_TRUE(std::dynamic_pointer_cast<KTPEffectShaderFilterTrack>(EffectTracks()[2]));

    // A changed shader filter reaches the file through its controller.
    const std::shared_ptr<ZanfoShaderFilterController> fresh = Shader("fresh");
    // This controller was never added. The update finds the track by kind, not by controller
    // identity, and the track takes over both the controller and its path.
    manager_->updateFilterWithController(fresh);
    EXPECT_EQ(events_->TakeWrites(), 1);
    auto shader = std::dynamic_pointer_cast<KTPEffectShaderFilterTrack>(EffectTracks()[2]);
    EXPECT_EQ(shader->nativeFilterController(), fresh);
    EXPECT_EQ(shader->source()->path(), root_ + "/res/fresh");
    EXPECT_EQ(JqJson(ProjectFile(), ".Timeline.EffectTracks[2].Source.Path"),
              "\"" + root_ + "/res/fresh\"");
    // The LUT update writes even with no LUT track to update.
    const std::shared_ptr<ZanfoLutFilterController> brighter = Lut("mono", 0.75f);
    manager_->updateFilterWithController(brighter);
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.EffectTracks[0].Intensity]"),
              std::vector<double>{0.75});

    // Removing by controller kind.
    manager_->removeFilterWithController(brighter);
    EXPECT_EQ(events_->TakeWrites(), 1);
    // Only the kind of the controller matters here too, and the animated filter's track survives
    // both removals although it is also a filter.
    manager_->removeFilterWithController(fresh);
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(EffectTypes(), R"(["animation_filter"])");
    // Nothing is left for these three calls to act on. They share one count of 0, so a write by
    // one of them is enough to fail the check.
    manager_->deleteFilter();
    manager_->deleteLutFilter();
    manager_->updateFilterWithController(fresh);  // no shader track left
    EXPECT_EQ(events_->TakeWrites(), 0);
    manager_->updateLutFilterController(brighter);
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(EffectTypes(), R"(["animation_filter"])");
}

TEST_F(ProjectManagerEffectEditsTest, RefusedFiltersAndObjectsChangeNothing) {
    // An empty path and, for the LUT below, an absent one are both covered: each must be refused
    // like a missing object.
    const auto emptyShader =
        ZanfoShaderFilterController::initWithModel(ZanfoShaderFilter::initWithPath(""));
    const auto pathlessLut =
        ZanfoLutFilterController::initWithModel(ZanfoLutFilter::initWithPath(std::nullopt));
    const auto pathlessFilter = std::make_shared<ZanfoEffectFilter>();
    const auto pathlessMV = std::make_shared<ZanfoEffectMV>();
    const auto pathlessImage = std::make_shared<ZanfoEffectImage>();
    // Neither kind of filter controller.
    class OtherController : public ZanfoBaseFilterController {
      public:
        // The model is a shader filter with a path, so the refusal has to come from the
        // controller's own type and not from an unusable model.
        OtherController() : ZanfoBaseFilterController(ZanfoShaderFilter::initWithPath("/x")) {}
    };
    const auto other = std::make_shared<OtherController>();

    testkit::UmbLogCapture log;
    EXPECT_FALSE(manager_->addSharderFilterController(emptyShader));
    EXPECT_FALSE(manager_->addSharderFilterController(nullptr));
    EXPECT_FALSE(manager_->addLutFilterController(pathlessLut));
    EXPECT_FALSE(manager_->addFilterWithController(other));
    EXPECT_FALSE(manager_->addFilterWithController(nullptr));
    EXPECT_FALSE(manager_->depre_addFilter(pathlessFilter));
    EXPECT_FALSE(manager_->addAnimationFilter(pathlessFilter));
    EXPECT_FALSE(manager_->addAnimationFilter(nullptr));
    EXPECT_FALSE(manager_->addTimeFilter(nullptr));
    EXPECT_FALSE(manager_->addMV(pathlessMV));
    EXPECT_FALSE(manager_->addPaint(pathlessImage, {720, 1280}, {}));
    EXPECT_FALSE(manager_->addPaint(nullptr, {720, 1280}, {}));
    // Twelve adds are refused above but only ten of these messages are expected, because the
    // general add has a different message for a controller of neither kind, checked next.
    EXPECT_EQ(log.Count("KTPManager", "nothing added"), 10u);
    EXPECT_TRUE(log.Contains("not a LUT or shader controller", "KTPManager"));

    // Removals and updates that find nothing write nothing.
    manager_->removeFilterWithController(other);
    manager_->updateFilterWithController(other);
    manager_->deleteFilter();
    manager_->deleteLutFilter();
    // A usable filter that was never added: its id matches no track, so the update must end
    // without a save.
    manager_->updateAnimationFilter(Animation("sparkle", 0, 1));
    manager_->updateAnimationFilter(nullptr);
    manager_->deleteAnimationFilter(12345);
    manager_->deleteTimeFilter(TimeFilter(ZanfoEffectTimeFilter::kTypeRate));
    manager_->deleteTimeFilter(nullptr);
    manager_->deleteAllTimeFilters();
    manager_->deleteMV();
    manager_->disableMVAudio();
    manager_->deletePaint(Image(Picture()));
    manager_->deletePaint(nullptr);
    manager_->applyWatermark(nullptr);
    manager_->applyWatermark(pathlessImage);
    manager_->applyTailWatermark(nullptr);
    // deleteTimeFilter, deletePaint and updateAnimationFilter each got one null above and log it
    // once. The calls with a real object that matches no track must not add to these counts.
    EXPECT_EQ(log.Count("KTPManager", "no time filter; nothing removed"), 1u);
    EXPECT_EQ(log.Count("KTPManager", "no image; nothing removed"), 1u);
    EXPECT_EQ(log.Count("KTPManager", "no filter; nothing changed"), 1u);
    // Taken once for the whole test, so this covers the refused adds as well as the removals and
    // updates.
    EXPECT_EQ(events_->TakeWrites(), 0);
    // The project file first appears with a saved edit, so its absence shows that neither opening
    // the manager nor the calls above wrote it.
    EXPECT_FALSE(fs::exists(ProjectFile()));
    EXPECT_TRUE(EffectTracks().empty());
    EXPECT_TRUE(manager_->project()->timeline()->internalGlobalTracks().empty());
}

TEST_F(ProjectManagerEffectEditsTest, AnimatedFiltersAreFoundByTheirEffectId) {
    const auto first = Animation("sparkle", 1, 2);
    const auto second = Animation("snow", 2, 4);
    ASSERT_TRUE(manager_->addAnimationFilter(first));
    ASSERT_TRUE(manager_->addAnimationFilter(second));
    EXPECT_EQ(events_->TakeWrites(), 2);
    ASSERT_TRUE(manager_->animationFliterTrackWithId(second->effectVid()));
    EXPECT_EQ(manager_->animationFliterTrackWithId(second->effectVid())->nativeEffectFilter(),
              second);

    // Two tracks with one id: the last in list order is the one found, updated and removed.
    second->setEffectVid(first->effectVid());
    ASSERT_TRUE(manager_->addAnimationFilter(second));
    EXPECT_EQ(events_->TakeWrites(), 1);
    // Holding the track keeps it alive after its removal, so the later comparison against the list
    // cannot be fooled by a new object at the same address.
    const std::shared_ptr<KTPEffectAnimationFilterTrack> last =
        manager_->animationFliterTrackWithId(first->effectVid());
    EXPECT_EQ(last, EffectTracks()[2]);

    second->setStreamStartTime(0.5f);
    second->setStreamEndTime(3.25f);
    manager_->updateAnimationFilter(second);
    EXPECT_EQ(events_->TakeWrites(), 1);
    // The middle track holds the same filter object, yet its 2 and 4 stay. A track keeps the times
    // of its own add or update; they are not read again from the filter at each save.
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.EffectTracks[] | .TimelineIn, .TimelineOut]"),
              (std::vector<double>{1, 2, 2, 4, 0.5, 3.25}));

    manager_->deleteAnimationFilter(first->effectVid());
    EXPECT_EQ(events_->TakeWrites(), 1);
    ASSERT_EQ(EffectTracks().size(), 2u);
    EXPECT_NE(EffectTracks()[1], last);
    // Start times 1 and 2 show that the first and the middle track remain and that just the last
    // one with the shared id was removed.
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.EffectTracks[].TimelineIn]"),
              (std::vector<double>{1, 2}));
}

TEST_F(ProjectManagerEffectEditsTest, TimeEffectsKeepOneOfAKnownType) {
    // Speed then reverse leaves reverse alone.
    const auto speed = TimeFilter(ZanfoEffectTimeFilter::kTypeRate);
    const auto reverse = TimeFilter(ZanfoEffectTimeFilter::kTypeInvert);
    ASSERT_TRUE(manager_->addTimeFilter(speed));
    ASSERT_TRUE(manager_->addTimeFilter(reverse));
    EXPECT_EQ(events_->TakeWrites(), 2);
    EXPECT_EQ(EffectTypes(), R"(["time_effect"])");
    // 3 is the saved value of kTypeInvert, as 2 further down is that of kTypeRepeat.
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.EffectTracks[].EffectType]"),
              std::vector<double>{3});
    // Comparing python's text also pins the number's form: a type saved as a floating value would
    // print as 3.0.
    EXPECT_EQ(PythonJson(ProjectFile(), "[t['EffectType'] for t in d['Timeline']['EffectTracks']]"),
              "[3]");

    // A time track of type 0 (as an older file may hold) is not one of a known type: an add
    // leaves it; a removal takes it only by its id, after the known one.
    auto untyped = std::make_shared<KTPEffectTimeTrack>();
    // Put straight into the live list, so no write happens yet; the add below saves it along with
    // the new effect in one write.
    EffectTracks().insert(EffectTracks().begin(), untyped);
    const auto repeat = TimeFilter(ZanfoEffectTimeFilter::kTypeRepeat);
    ASSERT_TRUE(manager_->addTimeFilter(repeat));
    EXPECT_EQ(events_->TakeWrites(), 1);
    // The reverse (3) was replaced and the repeat (2) appended, while the untyped track kept its
    // place at the front.
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.EffectTracks[].EffectType]"),
              (std::vector<double>{0, 2}));

    // The speed filter's id names nothing, yet the known type goes first.
    manager_->deleteTimeFilter(speed);
    EXPECT_EQ(events_->TakeWrites(), 1);
    ASSERT_EQ(EffectTracks().size(), 1u);
    EXPECT_EQ(EffectTracks()[0], untyped);
    // No track of a known type is left now and the speed filter's id does not match the untyped
    // track, so the same call that just removed one does nothing.
    manager_->deleteTimeFilter(speed);
    EXPECT_EQ(events_->TakeWrites(), 0);
    auto named = std::make_shared<ZanfoEffectTimeFilter>();
    // The id alone is enough for the removal: this filter was never added and merely carries the
    // id of the track to remove.
    named->setEffectVid(untyped->trackId());
    manager_->deleteTimeFilter(named);
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(EffectTypes(), "[]");
}

// The position in the track list decides which filters are put back in order: those listed after
// the reverse effect are, those before it are not. The add order below is therefore part of the
// test.
TEST_F(ProjectManagerEffectEditsTest, DeletingAllTimeEffectsReordersFiltersAfterTheReverse) {
    // Under the reverse the editor swapped both filters' times to start 6, end 2.
    const auto before = Animation("sparkle", 6, 2);
    const auto after = Animation("snow", 6, 2);
    ASSERT_TRUE(manager_->addAnimationFilter(before));
    ASSERT_TRUE(manager_->addTimeFilter(TimeFilter(ZanfoEffectTimeFilter::kTypeInvert)));
    ASSERT_TRUE(manager_->addAnimationFilter(after));
    ASSERT_TRUE(manager_->addLutFilterController(Lut("mono", 1.0f)));
    // Discards the writes of the setup so that the next count covers the deletion alone.
    events_->TakeWrites();

    manager_->deleteAllTimeFilters();
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(EffectTypes(), R"(["animation_filter","animation_filter","lut_filter"])");
    // Both filters went in as 6, 2. The first stays 6, 2 and the second becomes 2, 6; the slice
    // keeps the LUT track out of the comparison.
    EXPECT_EQ(
        JqNumbers(ProjectFile(), "[.Timeline.EffectTracks[:2][] | .TimelineIn, .TimelineOut]"),
        (std::vector<double>{6, 2, 2, 6}));
    EXPECT_EQ(PythonJson(ProjectFile(),
                         "[[t['TimelineIn'], t['TimelineOut']] for t in "
                         "d['Timeline']['EffectTracks'][:2]]"),
              "[[6.0,2.0],[2.0,6.0]]");
    // The caller's filter itself is put back in order, both pairs; the one before is untouched.
    EXPECT_EQ(EffectTracks()[1], manager_->animationFliterTrackWithId(after->effectVid()));
    EXPECT_EQ((std::vector<float>{after->streamStartTime(), after->streamEndTime(),
                                  after->startTime(), after->endTime()}),
              (std::vector<float>{2, 6, 2, 6}));
    EXPECT_EQ((std::vector<float>{before->streamStartTime(), before->startTime()}),
              (std::vector<float>{6, 6}));

    // Nothing left to remove: nothing written, and a speed effect reorders nothing.
    manager_->deleteAllTimeFilters();
    EXPECT_EQ(events_->TakeWrites(), 0);
    ASSERT_TRUE(manager_->addTimeFilter(TimeFilter(ZanfoEffectTimeFilter::kTypeRate)));
    // Start 9 against end 2 is out of order on purpose: had removing the speed effect swapped the
    // times, the start would read 2 below.
    before->setStartTime(9);
    manager_->updateAnimationFilter(before);
    events_->TakeWrites();
    manager_->deleteAllTimeFilters();
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(before->startTime(), 9.0f);
    EXPECT_EQ(EffectTypes(), R"(["animation_filter","animation_filter","lut_filter"])");
}

TEST_F(ProjectManagerEffectEditsTest, OneMVWhoseStreamFollowsTheMainClipsInAudioIds) {
    for (int32_t i = 0; i < 2; ++i) {
        auto clip = std::make_shared<ZanfoClip>();
        clip->setMediaType(ZanfoClip::kVideo);
        // Only the folder is created, not the clip files; the test needs just the clips' stream
        // ids, 40 and 41.
        clip->setSrc(Resource("clip") + "/" + std::to_string(i) + ".mp4");
        clip->setDuration(2.0);
        clip->setStreamId(40 + i);
        ASSERT_TRUE(manager_->addVideoClip(clip));
    }
    const auto first = ZanfoEffect::initWithFile<ZanfoEffectMV>(Resource("party"));
    first->setAudioEffectVid(76);
    const auto second = ZanfoEffect::initWithFile<ZanfoEffectMV>(Resource("summer"));
    second->setStartTime(1.0f);
    second->setDuration(2.5f);
    second->setAudioEffectVid(77);
    events_->TakeWrites();
    ASSERT_TRUE(manager_->addMV(first));
    ASSERT_TRUE(manager_->addMV(second));
    EXPECT_EQ(events_->TakeWrites(), 2);  // each replacement in one write
    EXPECT_EQ(EffectTypes(), R"(["mv"])");
    ASSERT_TRUE(manager_->currentMVTrack());
    EXPECT_EQ(manager_->currentMVTrack()->nativeEffectMV(), second);
    // The track ends at start plus duration: 1.0 + 2.5 = 3.5. The stream id 77 shows that the
    // second MV's sound replaced the first one's 76.
    EXPECT_EQ(JqNumbers(ProjectFile(),
                        "[.Timeline.EffectTracks[0] | .AudioStreamId, .TimelineIn, "
                        ".TimelineOut]"),
              (std::vector<double>{77, 1.0, 3.5}));

    // Mask 5: the main clips' ids, then the MV's stream.
    EXPECT_EQ(manager_->audioIds(5), (std::vector<int32_t>{40, 41, 77}));

    manager_->disableMVAudio();
    EXPECT_EQ(events_->TakeWrites(), 1);
    // Muting changes the caller's own MV object as well as the saved track, since the track holds
    // that object and not a copy.
    EXPECT_EQ(second->disableAudio(), 1);
    EXPECT_EQ(JqJson(ProjectFile(), "[.Timeline.EffectTracks[].Mute]"), "[true]");
    EXPECT_EQ(PythonJson(ProjectFile(), "[t['Mute'] for t in d['Timeline']['EffectTracks']]"),
              "[true]");

    manager_->deleteMV();
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(manager_->currentMVTrack(), nullptr);
    EXPECT_EQ(EffectTypes(), "[]");
    manager_->disableMVAudio();
    EXPECT_EQ(events_->TakeWrites(), 0);
}

TEST_F(ProjectManagerEffectEditsTest, PaintIsCopiedIntoTheTaskAndUpdatedInPlace) {
    const std::string paintFile = KTPFileSystem::PaintFilePath(task_);
    auto line = std::make_shared<ZanfoICanvasLineData>();
    line->addNormalizedPoint({0.25, 0.5});
    const auto image = Image(Picture());
    ASSERT_TRUE(manager_->addPaint(image, {720, 1280}, {line}));
    // The full event list is taken instead of a write count, because the project file and the
    // paint image must be told apart by name and by kind of event.
    std::vector<FolderEvent> events = events_->Take();
    EXPECT_EQ(TaskFolderEvents::Count(events, IN_MOVED_TO, KTPFileSystem::ProjectFileName()), 1);
    EXPECT_EQ(TaskFolderEvents::Count(events, IN_CLOSE_WRITE, "paint.png"), 1);
    EXPECT_EQ(testkit::ReadFileBytes(paintFile), testkit::ReadFileBytes(Picture()));
    const std::shared_ptr<KTPGlobalPaintTrack> paint = manager_->findPaint();
    ASSERT_TRUE(paint);
    // The track points at the task's copy, not at the picture the caller passed in.
    EXPECT_EQ(paint->source()->path(), paintFile);
    EXPECT_EQ(paint->trackId(), image->effectVid());
    EXPECT_EQ(paint->editorPaint(), image);
    EXPECT_EQ(paint->outputSize(), (ZanfoSize{720, 1280}));
    // In the file the home folder is written as $HOME, while the track in memory holds the full
    // path.
    EXPECT_EQ(JqJson(ProjectFile(), ".Timeline.GlobalTracks[0].Source.Path"),
              "\"$HOME/Documents/task/paint.png\"");
    // The fractions are taken from the image's 360 x 640 display, not from the 720 x 1280 output
    // size: 90 / 360 gives 0.25, where 90 / 720 would give 0.125.
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.GlobalTracks[0] | .X, .Y, .Width, .Height]"),
              (std::vector<double>{0.5, 0.5, 0.25, 0.1}));

    // A second paint, already at the task's paint file, updates the same track and copies
    // nothing; its lines replace the old ones.
    const auto again = Image(paintFile);
    ASSERT_TRUE(manager_->addPaint(again, {1080, 1920}, {}));
    events = events_->Take();
    EXPECT_EQ(TaskFolderEvents::Count(events, IN_MOVED_TO, KTPFileSystem::ProjectFileName()), 1);
    // The mask covers both ways the image could be disturbed: being written again in place, or
    // being moved away.
    EXPECT_EQ(TaskFolderEvents::Count(events, IN_CLOSE_WRITE | IN_MOVED_FROM, "paint.png"), 0);
    EXPECT_EQ(manager_->findPaint(), paint);
    EXPECT_TRUE(paint->innerLinesData().empty());
    // The track object stays but its id becomes that of the newest image, so an id taken from an
    // earlier paint no longer finds it.
    EXPECT_EQ(paint->trackId(), again->effectVid());
    EXPECT_EQ(GlobalTypes(), R"(["paint"])");
    EXPECT_EQ(JqJson(ProjectFile(), ".Timeline.GlobalTracks[0].CanvasInfo"), "null");

    // An image file that is gone: the copy fails, is logged, and the track keeps the image's path.
    testkit::UmbLogCapture log;
    const std::string gone = root_ + "/gone.png";
    ASSERT_TRUE(manager_->addPaint(Image(gone), {720, 1280}, {line, line}));
    EXPECT_TRUE(log.Contains("copy paint file from(" + gone + ") to(" + paintFile + ") error : ",
                             "KTPManager"));
    EXPECT_EQ(paint->source()->path(), gone);
    // The failed copy leaves the earlier paint image in the task folder as it was, although the
    // track no longer points to it.
    EXPECT_EQ(testkit::ReadFileBytes(paintFile), testkit::ReadFileBytes(Picture()));
    // The rest of the edit is saved despite the failed copy: two lines were passed, so two paths
    // are in the file.
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.GlobalTracks[0].CanvasInfo.mSerPaths | length]"),
              std::vector<double>{2});

    // Removal by the image's id: another id keeps it.
    events_->TakeWrites();
    // This is the first image, whose id the track gave up when the second paint was added.
    manager_->deletePaint(image);
    EXPECT_EQ(events_->TakeWrites(), 0);
    auto current = std::make_shared<ZanfoEffectImage>();
    // An image without a path is enough here, because the removal looks only at the id.
    current->setEffectVid(paint->trackId());
    manager_->deletePaint(current);
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(manager_->findPaint(), nullptr);
    EXPECT_EQ(GlobalTypes(), "[]");
}

TEST_F(ProjectManagerEffectEditsTest, WatermarksAreReplacedAndTheirRemovalIsSaved) {
    const auto mark = Image(Picture());
    manager_->applyWatermark(mark);
    EXPECT_EQ(events_->TakeWrites(), 1);
    auto tail = Image(Picture());
    tail->setStartTime(10.0);
    tail->setEndTime(12.5);
    manager_->applyTailWatermark(tail);
    EXPECT_EQ(events_->TakeWrites(), 1);
    // A second watermark replaces the first and leaves the tail.
    const auto next = Image(Picture());
    // A corner frame with other fractions than the first mark: centre 90 / 360 and 160 / 640, both
    // 0.25; size 180 / 360 and 320 / 640, both 0.5.
    next->setFrame({{0, 0}, {180, 320}});
    manager_->applyWatermark(next);
    EXPECT_EQ(events_->TakeWrites(), 1);
    // The new watermark is appended after the old one is removed, so the tail now comes first; the
    // numbers below follow that order.
    EXPECT_EQ(GlobalTypes(), R"(["tail_watermark","watermark"])");
    EXPECT_EQ(manager_->project()->timeline()->watermark()->editorWatermark(), next);
    EXPECT_EQ(manager_->project()->timeline()->watermark()->outputSize(), (ZanfoSize{360, 640}));
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.GlobalTracks[] | .X, .Y, .Width, .Height]"),
              (std::vector<double>{0.5, 0.5, 0.25, 0.1, 0.25, 0.25, 0.5, 0.5}));
    // The tail's times give 12.5 - 10.0 = 2.5.
    EXPECT_EQ(JqNumbers(ProjectFile(), "[.Timeline.GlobalTracks[0].Duration]"),
              std::vector<double>{2.5});

    // A display without area: reported, and the file holds no NaN.
    testkit::UmbLogCapture log;
    const auto flat = Image(Picture());
    flat->setDisplaySize({0, 0});
    manager_->applyTailWatermark(flat);
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_TRUE(log.Contains("Set Output Size First..."));
    // Fractions of a zero display cannot be computed, so zeros are stored. The replaced tail is
    // now last in the list, and python's strict reader would reject a NaN in the file.
    EXPECT_EQ(
        PythonJson(ProjectFile(), "[[t['X'], t['Width']] for t in d['Timeline']['GlobalTracks']]"),
        "[[0.25,0.5],[0.0,0.0]]");

    // Taking a watermark away is saved; with none left nothing is written.
    manager_->applyWatermark(nullptr);
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(GlobalTypes(), R"(["tail_watermark"])");
    manager_->applyWatermark(nullptr);
    EXPECT_EQ(events_->TakeWrites(), 0);
    manager_->applyTailWatermark(std::make_shared<ZanfoEffectImage>());  // no path: removal only
    EXPECT_EQ(events_->TakeWrites(), 1);
    EXPECT_EQ(GlobalTypes(), "[]");
}

TEST_F(ProjectManagerEffectEditsTest, EveryKindReopensFromTheFile) {
    // One of each kind, so no add replaces another, and the order of the adds becomes the track
    // order checked after reopening.
    ASSERT_TRUE(manager_->addSharderFilterController(Shader("warm")));
    ASSERT_TRUE(manager_->addLutFilterController(Lut("mono", 0.5f)));
    ASSERT_TRUE(manager_->addAnimationFilter(Animation("sparkle", 1, 2)));
    ASSERT_TRUE(manager_->addTimeFilter(TimeFilter(ZanfoEffectTimeFilter::kTypeRepeat)));
    ASSERT_TRUE(manager_->addMV(ZanfoEffect::initWithFile<ZanfoEffectMV>(Resource("party"))));
    ASSERT_TRUE(manager_->addPaint(Image(Picture()), {720, 1280}, {}));
    manager_->applyWatermark(Image(Picture()));
    manager_->applyTailWatermark(Image(Picture()));
    const std::string saved = testkit::ReadFileText(ProjectFile());

    // The first manager stays open on the same folder but makes no more edits, so it cannot
    // overwrite what the reopened one saves.
    std::shared_ptr<KTPManager> reopened = KTPManager::initWithTaskPath(task_, true);
    ASSERT_TRUE(reopened);
    const KTPTimeline::EffectTrackList& tracks =
        reopened->project()->timeline()->internalEffectTracks();
    ASSERT_EQ(tracks.size(), 5u);
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPEffectShaderFilterTrack>(tracks[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPEffectLutFilterTrack>(tracks[1]));
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPEffectAnimationFilterTrack>(tracks[2]));
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPEffectTimeTrack>(tracks[3]));
    // Compares pointers: the lookup must return the very track in the loaded list, not an equal
    // copy.
    EXPECT_EQ(reopened->currentMVTrack(), tracks[4]);
    ASSERT_TRUE(reopened->findPaint());
    // Loading turns the saved $HOME form back into the full path.
    EXPECT_EQ(reopened->findPaint()->source()->path(), KTPFileSystem::PaintFilePath(task_));
    EXPECT_TRUE(reopened->project()->timeline()->watermark());
    EXPECT_TRUE(reopened->project()->timeline()->tailWatermark());

    // The reopened project edits as the first: a shader filter replaces the loaded one.
    ASSERT_TRUE(reopened->addSharderFilterController(Shader("cold")));
    // The loaded shader track at index 0 was removed and the new one appended, the same order a
    // manager that never reloaded gives.
    EXPECT_EQ(EffectTypes(), R"(["lut_filter","animation_filter","time_effect","mv","filter"])");
    EXPECT_NE(testkit::ReadFileText(ProjectFile()), saved);
}

}  // namespace
}  // namespace zanfo
