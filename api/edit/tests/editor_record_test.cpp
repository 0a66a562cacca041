// The editor's recording twins over task folders of their own: an editor without a native editor
// (recording happens then, as when the engine accepted an edit) whose main track holds two 1 s
// clips of an ffmpeg-made part. Each twin's record is read back from the saved project file by a
// new project manager on the folder. Writes of the project file are counted by inotify (a save is
// one atomic rename, one IN_MOVED_TO).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/edit/objects/ZanfoLutFilter.h"
#include "api/edit/objects/ZanfoLutFilterController.h"
#include "api/edit/objects/ZanfoPipClipController.h"
#include "api/edit/objects/ZanfoStickerController.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "api/project/KTPAudioEffect.h"
#include "api/project/KTPAudioFadeEffect.h"
#include "api/project/KTPBlurBackgroundEffect.h"
#include "api/project/KTPEffectLutFilterTrack.h"
#include "api/project/KTPEffectMVTrack.h"
#include "api/project/KTPEffectTimeTrack.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPGlobalPaintTrack.h"
#include "api/project/KTPRunningDisplayEffect.h"
#include "api/project/KTPStickerBaseTrack.h"
#include "api/project/KTPTimeline.h"
#include "engine/core/task/MainQueue.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using testkit::ShellQuote;
using Ids = std::vector<int32_t>;
using editor_api_test::ProjectWrites;

// The main clips' stream ids in every task.
constexpr int32_t kFirstStream = 500;
constexpr int32_t kSecondStream = 501;

// The call of a twin on an editor, and what it needs that the project holds.
using TwinCall = std::function<void(ZanfoEditor&)>;

// One row of a case table that RunCases works through. The arrange function runs once on a fresh
// editor, but the call it answers runs twice, first while the replay count is 1 and then with it
// back at 0. A call must therefore be repeatable: what it captures has to survive the first run
// unchanged, or the second run would test something else.
struct TwinCase {
    // Used as the trace label in failure output, so two rows may share a name; nothing is looked
    // up by it.
    const char* twin;
    // Prepares the task's project (not counted) and answers the call.
    std::function<TwinCall(ZanfoEditor&)> arrange;
    // Counts the second run alone; the first run, under replay, must give 0 whatever stands here.
    int writes;  // saves of the call
    // The records, read back from the saved file.
    std::function<void(KTPManager& reopened)> check;
};

// The media are made once for the suite and held in a static member, while the task folders live
// under a temporary folder of the single test. Tests read the media and write just below root_, so
// they can't disturb one another through files. Stream and effect ids are fixed numbers, chosen so
// that a call and its check can name the same object.
class EditorRecordTest : public ::testing::Test {
  protected:
    // A 1 s part, a 1 s tone, a 48x32 picture and an animated package of two frames.
    static void SetUpTestSuite() {
        // The folder object has to exist before any of the path helpers below is used, because
        // they dereference media_.
        media_ = std::make_unique<testkit::TempDir>("zanfo_editor_record_media");
        // ffmpeg does not create missing folders for an image sequence, so the package folder must
        // be there before the command that writes the frames into it.
        fs::create_directories(Package());
        // The last command starts numbering at 0 and stops after two frames, which gives p0.png
        // and p1.png. The configuration written next refers to the same numbers as pic 0 and pic
        // 1, so the frame count, the start number and that text must change together.
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p " +
                ShellQuote(Part()),
            "-f lavfi -i sine=frequency=440:duration=1 -c:a aac " + ShellQuote(Tone()),
            "-f lavfi -i color=c=red:s=48x32 -frames:v 1 " + ShellQuote(Picture()),
            "-f lavfi -i testsrc2=size=16x16:rate=4 -frames:v 2 -start_number 0 " +
                ShellQuote(Package() + "/p%d.png"),
        }));
        // Two pictures share a duration of 1.0 s: picture 0 from 0 to 0.5 and picture 1 from 0.5
        // to 1.0. The folder that holds this file and the frames is what the animated paster and
        // the MV are given as their path.
        ASSERT_TRUE(testkit::WriteFileText(
            Package() + "/config.json",
            R"({"type":0,"x":200,"y":300,"w":120,"h":80,"du":1.0,"n":"p","extendSection":1,)"
            R"("frameArry":[{"time":0,"pic":0},{"time":0.5,"pic":1}],)"
            R"("timeArry":[{"beginTime":0,"endTime":0.5},{"beginTime":0.5,"endTime":1.0}]})"));
    }
    // Ends the folder object's life at a known point instead of at static destruction. The path
    // helpers must not be called after this.
    static void TearDownTestSuite() { media_.reset(); }
    // These helpers build paths from media_ and check nothing, so they are valid between
    // SetUpTestSuite and TearDownTestSuite. The result does not tell whether the file exists.
    static std::string Part() { return media_->File("part.mp4"); }
    static std::string Tone() { return media_->File("tone.m4a"); }
    static std::string Picture() { return media_->File("picture.png"); }
    static std::string Package() { return media_->File("package"); }

    void SetUp() override {
        // The queue is reached through static functions and so is shared by the tests of the
        // process. It is reset first and given its mode afterwards; the other way round the reset
        // would come after the choice of mode.
        avbase::MainQueue::ResetForTesting();
        ASSERT_TRUE(avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained));
        // Resolves symbolic links and dot parts, so paths built from root_ are already in their
        // final form when checks compare them as text. canonical needs an existing path, which
        // holds because tmp_ is constructed before SetUp runs.
        root_ = fs::canonical(tmp_.path()).string();
        // The task folders that NewTask names lie in Documents below this root, so the two paths
        // have to be changed together.
        platform::SetDataRoot(root_ + "/home");
    }
    // The data root is not a member of the fixture and would otherwise go on naming this test's
    // temporary folder once the test is over.
    void TearDown() override { platform::SetDataRoot(""); }

    // A new task folder's path (not made).
    std::string NewTask() { return root_ + "/home/Documents/task" + std::to_string(++tasks_); }

    // An editor on a new task folder whose main track holds two 1 s clips of the part, streams
    // 500 and 501, saved.
    std::shared_ptr<ZanfoEditor> OpenEditor(const std::string& task) const {
        // The folder need not exist yet: NewTask answers a bare path, and opening the editor on it
        // is what starts the project.
        std::shared_ptr<ZanfoEditor> editor = ZanfoEditor::initWithPath(task, nullptr);
        // An ASSERT macro returns without a value and can't be used in a function that returns
        // one. The failure is therefore noted here and null is answered, and the callers in the
        // tests assert on that.
        EXPECT_TRUE(editor);
        if (!editor) return nullptr;
        // Handle 0 means that no native editor is there. The recording tests rest on this, since
        // an edit is then recorded without asking an engine first.
        EXPECT_EQ(editor->editorHandle(), 0);
        std::vector<std::shared_ptr<ZanfoClip>> clips;
        for (const int32_t stream : {kFirstStream, kSecondStream}) {
            clips.push_back(ZanfoClip::initWithVideoPath(Part(), 0.0));
            // A fixed id replaces whatever id the new clip has, before the clip reaches the
            // project. Lookups by 500 and 501 in the live project work because of this step.
            clips.back()->setStreamId(stream);
        }
        editor->getClipConstructor()->setMediaClips(clips);
        return editor;
    }

    // The cases one after the other, each on an editor of its own: the call while replay runs
    // must neither write nor change the project; the call after it writes as the case says, and
    // the reopened project holds what the case checks.
    void RunCases(const std::vector<TwinCase>& cases) {
        // A new folder and a new editor for each row keep one twin's record out of the next row's
        // check. A failed ASSERT in this loop ends the whole table, whereas one inside a row's
        // check leaves just that lambda and the next row still runs.
        for (const TwinCase& c : cases) {
            SCOPED_TRACE(c.twin);
            const std::string task = NewTask();
            std::shared_ptr<ZanfoEditor> editor = OpenEditor(task);
            ASSERT_TRUE(editor);
            // Runs before the baseline is read and before the counting starts. What it records is
            // thus part of the expected bytes and its saves are not counted.
            const TwinCall call = c.arrange(*editor);
            const std::string file = KTPFileSystem::ProjectFilePath(task);
            const std::string before = testkit::ReadFileText(file);
            // Guards the comparison further down: two failed reads would otherwise look like an
            // unchanged project.
            ASSERT_FALSE(before.empty());
            ProjectWrites writes(task);
            // Without a working watch the count of 0 expected under replay would prove nothing.
            ASSERT_TRUE(writes.ok());

            // A count above 0 marks replay as running. The twin has to return early here, and the
            // count goes back to 0 before anything is measured, so the second run sees a normal
            // editor.
            editor->setLoadingCommandRefCount(1);
            call(*editor);
            editor->setLoadingCommandRefCount(0);
            EXPECT_EQ(writes.Take(), 0) << "a write while replay ran";
            // Written again without a change, the project in memory gives the same bytes.
            ASSERT_TRUE(editor->projectManager()->saveWithoutChange());
            // The missing write checked above does not rule out a change held in memory. Saving
            // the project from memory and comparing bytes reveals one, which the next real save
            // would have carried to disk.
            EXPECT_EQ(testkit::ReadFileText(file), before) << "changed while replay ran";
            // Throws away the write that saveWithoutChange has just caused. Left in the counter,
            // it would make a row that expects 1 read 2.
            writes.Take();

            // The same function object as before, with the same captured objects, now outside
            // replay.
            call(*editor);
            EXPECT_EQ(writes.Take(), c.writes);
            // A second manager reads the folder while the editor is still open, so the check sees
            // what reached the file and not the editor's memory.
            std::shared_ptr<KTPManager> reopened = KTPManager::initWithTaskPath(task, true);
            ASSERT_TRUE(reopened);
            c.check(*reopened);
        }
    }

    // Finds a clip of a live editor by stream id. It does not serve for a reopened project, whose
    // clips have other ids; MainClip goes by position there.
    static std::shared_ptr<KTPVideoTrackClip> Clip(const ZanfoEditor& editor, int32_t stream) {
        return editor.projectManager()->mainVideoTrackClipWithId(stream);
    }
    // Main clip i of a reopened project (stream ids are drawn afresh on loading).
    static std::shared_ptr<KTPVideoTrackClip> MainClip(const KTPManager& manager, size_t i) {
        // Answers null when there is no main track, when i is past the last clip or when the entry
        // is of another class. Checks assert on the result before they use it.
        std::shared_ptr<KTPVideoTrack> main = manager.project()->timeline()->mainVideoTrack();
        if (!main || i >= main->internalClipList().size()) return nullptr;
        return std::dynamic_pointer_cast<KTPVideoTrackClip>(main->internalClipList()[i]);
    }
    // The tracks of a project by kind, in order: "effects:<types> audio:<clips of each track>
    // stickers:<types> globals:<types> pip:<clips of each track>".
    static std::string Tracks(const KTPManager& manager) {
        // A comma follows each entry, including the last, and an empty kind leaves just its label.
        // Two music tracks with one clip each give "audio:1,1,", none give "audio:". The checks
        // compare the whole text, so a stray track of another kind fails them as well.
        const KTPTimeline& timeline = *manager.project()->timeline();
        std::string text = "effects:";
        for (const auto& track : timeline.internalEffectTracks()) text += track->type() + ",";
        text += " audio:";
        for (const auto& track : timeline.internalAudioTracks())
            text += std::to_string(track->internalClipList().size()) + ",";
        text += " stickers:";
        for (const auto& track : timeline.internalStickerTracks()) text += track->type() + ",";
        text += " globals:";
        for (const auto& track : timeline.internalGlobalTracks()) text += track->type() + ",";
        text += " pip:";
        for (const auto& track : timeline.pipVideoTracks())
            text += std::to_string(track->internalClipList().size()) + ",";
        return text;
    }
    // The first effect track of the kind.
    template <typename T>
    static std::shared_ptr<T> EffectTrack(const KTPManager& manager) {
        // Takes the first match in track order and null when there is none. With two tracks of one
        // kind the later one would go unnoticed, which is why counts are checked through Tracks.
        for (const auto& track : manager.project()->timeline()->internalEffectTracks())
            if (auto found = std::dynamic_pointer_cast<T>(track)) return found;
        return nullptr;
    }
    // Answers the first clip of audio track i, or null for a missing or empty track. The tests add
    // each music clip to a track of its own, so i is also the order of adding: 0 for stream 80 and
    // 1 for stream 81.
    static std::shared_ptr<KTPAudioTrackClip> AudioClip(const KTPManager& manager, size_t i) {
        const auto& tracks = manager.project()->timeline()->internalAudioTracks();
        if (i >= tracks.size() || tracks[i]->internalClipList().empty()) return nullptr;
        return tracks[i]->internalClipList()[0];
    }

    // Objects the twins take.
    static std::shared_ptr<ZanfoEffectMusic> Music(int32_t vid) {
        // Each object plays the same tone, so clips differ by vid alone. That number is the stream
        // id by which the audio twins find the clip later.
        auto music = std::make_shared<ZanfoEffectMusic>();
        music->setPath(Tone());
        music->setDuration(1.0);
        music->setEffectVid(vid);
        return music;
    }
    // Describes a fade from 0 to 1 that starts at 0.25 s and lasts 0.5 s. The action id is the key
    // for deletion: another object with the same id and target stands for the same action. With
    // stream set, target is the stream id of a clip.
    static std::shared_ptr<ZanfoAlphaAction> Fade(int32_t actionId, int32_t target, bool stream) {
        auto action = std::make_shared<ZanfoAlphaAction>();
        action->setActionID(actionId);
        action->setTargetID(target);
        action->setIsStream(stream);
        action->setStartTime(0.25f);
        action->setDuration(0.5f);
        action->setFromAlpha(0.0f);
        action->setToAlpha(1.0f);
        return action;
    }
    // Covers 0.25 s to 0.75 s, inside the first clip. The rate goes in as the filter's parameter
    // and is read back from the time track as timeParam.
    static std::shared_ptr<ZanfoEffectTimeFilter> Speed(float rate) {
        auto filter = std::make_shared<ZanfoEffectTimeFilter>();
        filter->setType(ZanfoEffectTimeFilter::kTypeRate);
        filter->setParam(rate);
        filter->setStartTime(0.25f);
        filter->setEndTime(0.75f);
        return filter;
    }
    // Answers an empty folder that serves as the resource path of a filter. Recording needs a path
    // and no engine opens it in these tests. Asking twice for one name is fine, since
    // create_directories accepts a folder that is already there.
    std::string Resource(const std::string& name) const {
        const std::string path = root_ + "/res/" + name;
        fs::create_directories(path);
        return path;
    }
    // Timeline times and stream times are set alike. A case that moves the filter has to change
    // both, as the update case does with 0.25.
    std::shared_ptr<ZanfoEffectFilter> Sparkle(int32_t vid) const {
        auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>(Resource("sparkle"));
        filter->setEffectVid(vid);
        filter->setStartTime(0.0f);
        filter->setEndTime(1.0f);
        filter->setStreamStartTime(0.0f);
        filter->setStreamEndTime(1.0f);
        return filter;
    }
    // The twins take the controller, while the values sit in its model. A case can therefore
    // change the intensity through lut->model() after the controller has been recorded.
    std::shared_ptr<ZanfoLutFilterController> Lut(float intensity) const {
        auto model = ZanfoLutFilter::initWithPath(Resource("sepia"));
        model->setIntensity(intensity);
        return ZanfoLutFilterController::initWithModel(model);
    }
    std::shared_ptr<ZanfoEffectMV> MV() const {
        auto mv = std::make_shared<ZanfoEffectMV>();
        mv->setPath(Package());
        mv->setAudioEffectVid(90);
        return mv;
    }
    // The target stream must be that of the clip handed to the twin along with the effect. A
    // mismatch, such as an effect for 501 with clip 500, is refused and logged.
    static std::shared_ptr<ZanfoEffectBlurBackground> Blur(int32_t vid, int32_t stream) {
        auto blur = std::make_shared<ZanfoEffectBlurBackground>();
        blur->setEffectVid(vid);
        blur->setTargetStreamId(stream);
        blur->setStreamStartTime(0.0f);
        blur->setStreamEndTime(1.0f);
        blur->setBlurRadius(8.0f);
        return blur;
    }
    // Bound to its clip by stream id in the same way as the blur. Deletion uses the pair of stream
    // id and effect id, so an id needs to be unique on its stream only.
    static std::shared_ptr<ZanfoEffectRunningDisplayMode> Running(int32_t vid, int32_t stream) {
        auto running = std::make_shared<ZanfoEffectRunningDisplayMode>();
        running->setEffectVid(vid);
        running->setTargetStreamId(stream);
        running->setStreamStartTime(0.0f);
        running->setStreamEndTime(1.0f);
        running->setMode(2);
        return running;
    }
    static std::shared_ptr<ZanfoImageSticker> Sticker() {
        // The centre (360, 320) on a 720 x 1280 display is recorded as fractions: 360 / 720 = 0.5
        // across and 320 / 1280 = 0.25 down. The two differ, so a check also notices swapped axes.
        std::shared_ptr<ZanfoImageSticker> sticker =
            ZanfoImageSticker::initWithImagePath(Picture());
        sticker->setDisplaySize({720, 1280});
        sticker->setCenter({360, 320});
        sticker->setSize({180, 128});
        sticker->setStartTime(0.0);
        sticker->setDuration(1.0);
        return sticker;
    }
    // Places an older paster with that originVid in the middle of a 720 x 1280 display.
    static void Place(ZanfoEffectPasterBase& paster, int32_t id) {
        // The id decides which sticker track the paster stands for. Two pasters placed with the
        // same id compete for one track, which the subtitle case relies on.
        paster.refreshOriginVid(id);
        paster.setDisplaySize({720, 1280});
        paster.setPosition({360, 640});
        paster.setSize({144, 128});
        paster.setStartTime(0.0);
        paster.setEndTime(1.0);
    }
    static std::shared_ptr<ZanfoEffectImage> Image() {
        // The frame is given by its origin and size: 135 + 90 / 2 = 180 and 288 + 64 / 2 = 320,
        // the middle of the 360 x 640 display.
        std::shared_ptr<ZanfoEffectImage> image = ZanfoEffectImage::initWithFile(Picture());
        image->setDisplaySize({360, 640});
        image->setFrame({{135, 288}, {90, 64}});
        return image;
    }
    // Source size and length repeat those of the generated part, 160 x 120 and 1 s. Stream 600
    // keeps the clip apart from main clips 500 and 501 and from music 80 and 81. The start is a
    // parameter so that a case can insert the clip at one time and move it to another.
    static std::shared_ptr<ZanfoPipClipController> Pip(double start) {
        std::shared_ptr<ZanfoPipClip> clip = ZanfoPipClip::initWithClipType(
            ZanfoPipClip::kVideo, Part(), ZanfoPipClipSource{{160, 120}, 1.0});
        clip->setDisplaySize({720, 1280});
        clip->setStartTime(start);
        clip->updateStreamId(600);
        return ZanfoPipClipController::initWithClip(clip);
    }

    // A pointer rather than a plain object, because the folder has to be made and removed by the
    // suite's hooks. It is null outside them.
    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir tmp_{"zanfo_editor_record"};
    std::string root_;
    int tasks_ = 0;
};

// A case whose call needs nothing prepared.
std::function<TwinCall(ZanfoEditor&)> Just(TwinCall call) {
    // The editor is ignored and a copy of the stored call is answered; the stored one stays
    // intact.
    return [call = std::move(call)](ZanfoEditor&) { return call; };
}

// Covers edits that land in the project's configuration or on a main clip. Where one clip is
// edited, the check looks at its neighbour too in several rows, since a record on the wrong clip
// would still give the right number of writes.
TEST_F(EditorRecordTest, ConfigurationTransitionsClipPropertiesAndActions) {
    RunCases({
        {"proj_setBgColor", Just([](ZanfoEditor& e) {
             e.proj_setBgColor(platform::PlatformColor::RGBA(1.0, 0.0, 0.0, 1.0));
         }),
         1,
         [](KTPManager& m) {
             const auto& color = m.project()->config()->backgroundColor();
             ASSERT_TRUE(color);
             // The components are read by position, red first and opacity last, so their number is
             // asserted before the indexing.
             ASSERT_EQ(color->components().size(), 4u);
             EXPECT_NEAR(color->components()[0], 1.0, 1e-6);
             EXPECT_NEAR(color->components()[1], 0.0, 1e-6);
             EXPECT_NEAR(color->components()[3], 1.0, 1e-6);
         }},
        {"proj_setMute", Just([](ZanfoEditor& e) { e.proj_setMute(true); }), 1,
         [](KTPManager& m) { EXPECT_TRUE(m.project()->config()->mute()); }},
        // Volume 0 mutes; another volume unmutes.
        {"proj_setVolume 0", Just([](ZanfoEditor& e) { e.proj_setVolume(0); }), 1,
         [](KTPManager& m) {
             EXPECT_EQ(m.project()->config()->volume(), 0);
             EXPECT_TRUE(m.project()->config()->mute());
         }},
        {"proj_setVolume 40",
         [](ZanfoEditor& e) {
             // Muting first is what makes the unmuting visible: from a fresh project the flag
             // would be false anyway. The save this causes comes before the counting and does not
             // appear in the row's 1.
             e.proj_setMute(true);
             return [](ZanfoEditor& e) { e.proj_setVolume(40); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(m.project()->config()->volume(), 40);
             EXPECT_FALSE(m.project()->config()->mute());
         }},
        // From the default 1 (fit).
        {"proj_setDisplayMode", Just([](ZanfoEditor& e) { e.proj_setDisplayMode(0); }), 1,
         [](KTPManager& m) { EXPECT_EQ(m.project()->config()->displayMode(), 0); }},
        {"proj_applyTransition", Just([](ZanfoEditor& e) {
             // The effect is built inside the call, so the run under replay and the run after it
             // use separate objects. The expectation of true holds for both runs, because the twin
             // also answers true while it skips the work.
             auto fade = std::make_shared<ZanfoTransitionEffectFade>();
             fade->setOverlapDuration(0.5f);
             EXPECT_TRUE(e.proj_applyTransition(fade, Clip(e, kSecondStream)));
         }),
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 1));
             auto fade = std::dynamic_pointer_cast<KTPTransitionFadeEffect>(
                 MainClip(m, 1)->transitionEffect());
             ASSERT_TRUE(fade);
             // The first clip ends at about 1.0 s, so an overlap of 0.5 s puts the second clip's
             // start near 0.5. The tolerance on the start is wide because the clip's length comes
             // from the media file and not from the test.
             EXPECT_FLOAT_EQ(fade->overlapDuration(), 0.5f);
             // The second clip starts inside the first by the overlap.
             EXPECT_NEAR(MainClip(m, 1)->timelineIn(), 0.5, 0.05);
         }},
        {"proj_removeTransitionAtIndex",
         [](ZanfoEditor& e) {
             auto fade = std::make_shared<ZanfoTransitionEffectFade>();
             fade->setOverlapDuration(0.5f);
             // The starting state is set through the project manager and not through the adding
             // twin, so a fault in that twin does not decide this row. Other rows for deleting and
             // updating do the same.
             e.projectManager()->applyTransition(fade, Clip(e, kSecondStream));
             // Index 0 names the joint after main clip 0, although the effect itself is kept on
             // the clip behind it, clip 1.
             return [](ZanfoEditor& e) { EXPECT_TRUE(e.proj_removeTransitionAtIndex(0)); };
         },
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 1));
             EXPECT_FALSE(MainClip(m, 1)->transitionEffect());
             // Without the overlap the second clip starts exactly where the first ends. Both
             // values come from the same project, so a tight tolerance is enough here.
             EXPECT_NEAR(MainClip(m, 1)->timelineIn(), MainClip(m, 0)->timelineOut(), 1e-6);
         }},
        {"proj_updateAugmentation",
         Just([](ZanfoEditor& e) { e.proj_updateAugmentation(2, 0.25f, Clip(e, kFirstStream)); }),
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 0));
             // Kind 2 is read back as the saturation. The other clip must keep its default of 0.5,
             // which differs from the 0.25 that was set.
             EXPECT_FLOAT_EQ(MainClip(m, 0)->saturationValue(), 0.25f);
             EXPECT_FLOAT_EQ(MainClip(m, 1)->saturationValue(), 0.5f);  // the default
         }},
        {"proj_updateHorizontalFlip",
         Just([](ZanfoEditor& e) { e.proj_updateHorizontalFlip(true, Clip(e, kSecondStream)); }), 1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 1));
             EXPECT_FALSE(MainClip(m, 0)->horizontalFlip());
             EXPECT_TRUE(MainClip(m, 1)->horizontalFlip());
         }},
        {"proj_addAction",
         Just([](ZanfoEditor& e) { e.proj_addAction(Fade(7, kSecondStream, true)); }), 1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 1));
             // The action names its target by stream id alone, so this shows that 501 led to the
             // second clip.
             EXPECT_TRUE(MainClip(m, 0)->internalActions().empty());
             ASSERT_EQ(MainClip(m, 1)->internalActions().size(), 1u);
             EXPECT_EQ(MainClip(m, 1)->internalActions()[0]->type(), "alpha");
         }},
        {"proj_deleteAction",
         [](ZanfoEditor& e) {
             // Two actions with ids 7 and 8 sit on one clip. Deleting the first must leave exactly
             // one behind, so a twin that cleared the whole list would fail.
             auto action = Fade(7, kFirstStream, true);
             e.projectManager()->addAction(action);
             e.projectManager()->addAction(Fade(8, kFirstStream, true));
             return [action](ZanfoEditor& e) { e.proj_deleteAction(action); };
         },
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 0));
             EXPECT_EQ(MainClip(m, 0)->internalActions().size(), 1u);
         }},
    });
}

// Rows that delete compare the text of all track kinds with an empty project, so a track that is
// left over or turned into another kind is noticed. Rows that update read one value from the
// track, which must differ from the value recorded before.
TEST_F(EditorRecordTest, Effects) {
    RunCases({
        {"proj_addTimeFilter", Just([](ZanfoEditor& e) { e.proj_addTimeFilter(Speed(2.0f)); }), 1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects:time_effect, audio: stickers: globals: pip:");
             ASSERT_TRUE(EffectTrack<KTPEffectTimeTrack>(m));
             EXPECT_FLOAT_EQ(EffectTrack<KTPEffectTimeTrack>(m)->timeParam(), 2.0f);
         }},
        {"proj_deleteTimeFilter",
         [](ZanfoEditor& e) {
             // One object is used for adding and for deleting, so it is kept in the call's
             // capture.
             auto filter = Speed(2.0f);
             e.projectManager()->addTimeFilter(filter);
             return [filter](ZanfoEditor& e) { e.proj_deleteTimeFilter(filter); };
         },
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
        {"proj_deleteAllTimeFilters",
         [](ZanfoEditor& e) {
             e.projectManager()->addTimeFilter(Speed(0.5f));
             return [](ZanfoEditor& e) { e.proj_deleteAllTimeFilters(); };
         },
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
        {"proj_addAnimationFilter",
         [this](ZanfoEditor&) {
             // The filter is built once, when the row is arranged, and the call keeps it. The
             // fixture pointer is needed for Sparkle alone and is not captured by the call.
             return [filter = Sparkle(41)](ZanfoEditor& e) { e.proj_addAnimationFilter(filter); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects:animation_filter, audio: stickers: globals: pip:");
         }},
        {"proj_updateAnimationFilter",
         [this](ZanfoEditor& e) {
             auto filter = Sparkle(41);
             e.projectManager()->addAnimationFilter(filter);
             // Changes the caller's object after it was recorded with a start of 0. The bytes
             // compared under replay then also show that the record holds its own values: if the
             // project still read from this object, the file written again would already say 0.25.
             filter->setStartTime(0.25f);
             filter->setStreamStartTime(0.25f);
             return [filter](ZanfoEditor& e) { e.proj_updateAnimationFilter(filter); };
         },
         1,
         [](KTPManager& m) {
             auto track = EffectTrack<KTPEffectAnimationFilterTrack>(m);
             ASSERT_TRUE(track);
             EXPECT_NEAR(track->timelineIn(), 0.25, 1e-6);
         }},
        {"proj_deleteAnimationFilter",
         [this](ZanfoEditor& e) {
             e.projectManager()->addAnimationFilter(Sparkle(41));
             return [](ZanfoEditor& e) { e.proj_deleteAnimationFilter(41); };
         },
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
        {"proj_addBlurBackground", Just([](ZanfoEditor& e) {
             // Effect and clip both name stream 501; the twin refuses a pair that disagrees.
             e.proj_addBlurBackground(Blur(31, kSecondStream), Clip(e, kSecondStream));
         }),
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 1));
             EXPECT_TRUE(MainClip(m, 0)->blurBackgroundEffects().empty());
             ASSERT_EQ(MainClip(m, 1)->blurBackgroundEffects().size(), 1u);
             EXPECT_FLOAT_EQ(MainClip(m, 1)->blurBackgroundEffects()[0]->blurRadius(), 8.0f);
         }},
        {"proj_deleteBlurBackground",
         [](ZanfoEditor& e) {
             e.projectManager()->addBlurBackground(Blur(31, kFirstStream), Clip(e, kFirstStream));
             // Stream id and effect id are both needed to find the effect: the first picks the
             // clip, the second the entry in its list.
             return [](ZanfoEditor& e) { e.proj_deleteBlurBackground(kFirstStream, 31); };
         },
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 0));
             EXPECT_TRUE(MainClip(m, 0)->blurBackgroundEffects().empty());
         }},
        {"proj_addRunningDisplayMode", Just([](ZanfoEditor& e) {
             e.proj_addRunningDisplayMode(Running(32, kFirstStream), Clip(e, kFirstStream));
         }),
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 0));
             ASSERT_EQ(MainClip(m, 0)->runningDisplayEffects().size(), 1u);
             EXPECT_EQ(MainClip(m, 0)->runningDisplayEffects()[0]->mode(), 2);
         }},
        {"proj_deleteRunningDisplayMode",
         [](ZanfoEditor& e) {
             e.projectManager()->addRunningDisplayMode(Running(32, kFirstStream),
                                                       Clip(e, kFirstStream));
             return [](ZanfoEditor& e) { e.proj_deleteRunningDisplayMode(kFirstStream, 32); };
         },
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 0));
             EXPECT_TRUE(MainClip(m, 0)->runningDisplayEffects().empty());
         }},
        // The MV replaces the one before in one write.
        {"proj_addMV",
         [this](ZanfoEditor& e) {
             e.projectManager()->addMV(MV());
             // A second MV object, separate from the one arranged above. The expected text has a
             // single mv entry, so appending instead of replacing would fail.
             return [mv = MV()](ZanfoEditor& e) { e.proj_addMV(mv); };
         },
         1,
         [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects:mv, audio: stickers: globals: pip:"); }},
        {"proj_deleteMV",
         [this](ZanfoEditor& e) {
             e.projectManager()->addMV(MV());
             return [](ZanfoEditor& e) { e.proj_deleteMV(); };
         },
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
        {"proj_disableMVAudio",
         [this](ZanfoEditor& e) {
             e.projectManager()->addMV(MV());
             return [](ZanfoEditor& e) { e.proj_disableMVAudio(); };
         },
         1,
         [](KTPManager& m) {
             // The track has to be still there: switching off the MV's audio mutes the track and
             // does not remove it.
             ASSERT_TRUE(EffectTrack<KTPEffectMVTrack>(m));
             EXPECT_TRUE(EffectTrack<KTPEffectMVTrack>(m)->mute());
         }},
        {"proj_addFilterWithController",
         [this](ZanfoEditor&) {
             return [lut = Lut(0.5f)](ZanfoEditor& e) { e.proj_addFilterWithController(lut); };
         },
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(EffectTrack<KTPEffectLutFilterTrack>(m));
             EXPECT_FLOAT_EQ(EffectTrack<KTPEffectLutFilterTrack>(m)->intensity(), 0.5f);
         }},
        {"proj_removeFilterWithController",
         [this](ZanfoEditor& e) {
             auto lut = Lut(0.5f);
             e.projectManager()->addFilterWithController(lut);
             return [lut](ZanfoEditor& e) { e.proj_removeFilterWithController(lut); };
         },
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
        {"proj_updateFilterWithController",
         [this](ZanfoEditor& e) {
             auto lut = Lut(0.5f);
             e.projectManager()->addFilterWithController(lut);
             // The recorded intensity stays 0.5 until the update twin runs, as in the row for the
             // animated filter. The value 0.75 in the file can therefore come only from the call
             // under test.
             lut->model()->setIntensity(0.75f);
             return [lut](ZanfoEditor& e) { e.proj_updateFilterWithController(lut); };
         },
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(EffectTrack<KTPEffectLutFilterTrack>(m));
             EXPECT_FLOAT_EQ(EffectTrack<KTPEffectLutFilterTrack>(m)->intensity(), 0.75f);
         }},
    });
}

// The audio twins take stream ids that may belong to a main clip or to a music clip, and several
// rows mix the two in one call. The checks then read both the sources that were named and those
// that were not, because the latter must keep their defaults.
TEST_F(EditorRecordTest, Audio) {
    // Music of streams 80 and 81 in tracks of their own.
    const auto withMusic = [](TwinCall call) {
        return [call = std::move(call)](ZanfoEditor& e) {
            // The order matters to the checks: 80 becomes audio track 0 and 81 track 1. In the
            // reopened project the clips are found by these positions.
            e.projectManager()->addAudioClip(Music(80));
            e.projectManager()->addAudioClip(Music(81));
            return call;
        };
    };
    RunCases({
        {"proj_addAudioClip", Just([](ZanfoEditor& e) { e.proj_addAudioClip(Music(80)); }), 1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio:1, stickers: globals: pip:");
             ASSERT_TRUE(AudioClip(m, 0));
             EXPECT_EQ(AudioClip(m, 0)->source()->path(), Tone());
         }},
        {"proj_deleteAudioClipWithId",
         withMusic([](ZanfoEditor& e) { e.proj_deleteAudioClipWithId(81); }), 1,
         [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio:1, stickers: globals: pip:"); }},
        // Two tracks go in one write.
        {"proj_deleteAudioClipWithIds", withMusic([](ZanfoEditor& e) {
             e.proj_deleteAudioClipWithIds({80, 81});
         }),
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
        {"proj_setAudioWeight", withMusic([](ZanfoEditor& e) {
             // One call reaches a main clip and a music clip. The second main clip and stream 80
             // are left out and must stay at the default weight of 100.
             e.proj_setAudioWeight(30, {kFirstStream, 81});
         }),
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 1) && AudioClip(m, 1));
             EXPECT_EQ(MainClip(m, 0)->mixWeight(), 30);
             EXPECT_EQ(MainClip(m, 1)->mixWeight(), 100);
             EXPECT_EQ(AudioClip(m, 0)->mixWeight(), 100);
             EXPECT_EQ(AudioClip(m, 1)->mixWeight(), 30);
         }},
        {"proj_setAudioDenoise", withMusic([](ZanfoEditor& e) {
             // The choice is crossed against the weight row: here it is the second main clip and
             // the first music clip that change, and the other two stay at 0.
             e.proj_setAudioDenoise(12, {kSecondStream, 80});
         }),
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 1) && AudioClip(m, 1));
             EXPECT_EQ(MainClip(m, 0)->denoiseWeight(), 0);
             EXPECT_EQ(MainClip(m, 1)->denoiseWeight(), 12);
             EXPECT_EQ(AudioClip(m, 0)->denoiseWeight(), 12);
             EXPECT_EQ(AudioClip(m, 1)->denoiseWeight(), 0);
         }},
        {"proj_setAudioEffect", withMusic([](ZanfoEditor& e) { e.proj_setAudioEffect(3, 40, 80); }),
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(AudioClip(m, 0) && AudioClip(m, 0)->audioEffect());
             EXPECT_EQ(AudioClip(m, 0)->audioEffect()->effectType(), 3);
             EXPECT_EQ(AudioClip(m, 0)->audioEffect()->effectParam(), 40);
             EXPECT_FALSE(AudioClip(m, 1)->audioEffect());
         }},
        // A second voice effect replaces the first.
        {"proj_addAudioEffect",
         [](ZanfoEditor& e) {
             e.projectManager()->addAudioClip(Music(80));
             // Only stream 80 has an effect beforehand, of the default type. The twin thus has to
             // replace on one source and add on the other within one call and one write.
             e.projectManager()->addAudioEffect(std::make_shared<ZanfoAudioEffect>(), {80});
             return [](ZanfoEditor& e) { e.proj_addAudioEffect(5, 10, {kFirstStream, 80}); };
         },
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 0) && AudioClip(m, 0));
             for (const auto& effect :
                  {MainClip(m, 0)->audioEffect(), AudioClip(m, 0)->audioEffect()}) {
                 ASSERT_TRUE(effect);
                 EXPECT_EQ(effect->effectType(), 5);
                 EXPECT_EQ(effect->effectParam(), 10);
             }
             // The getter answers a single effect even if the list held two, so the length of the
             // list is what shows that the old one is gone.
             EXPECT_EQ(AudioClip(m, 0)->internalEffects().size(), 1u);
         }},
        {"proj_deleteAudioEffect",
         [](ZanfoEditor& e) {
             auto effect = std::make_shared<ZanfoAudioEffect>();
             // The type is set to 3 because the deletion names the type along with the streams.
             effect->setType(3);
             e.projectManager()->addAudioEffect(effect, {kFirstStream});
             return [](ZanfoEditor& e) { e.proj_deleteAudioEffect(3, {kFirstStream}); };
         },
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 0));
             EXPECT_FALSE(MainClip(m, 0)->audioEffect());
         }},
        {"proj_setAudioFadeInShape",
         withMusic([](ZanfoEditor& e) { e.proj_setAudioFadeInShape(1, 0.5f, false, {81}); }), 1,
         [](KTPManager& m) {
             ASSERT_TRUE(AudioClip(m, 1));
             // The flag false in the call selects the fade-out, so the fade-in must be absent
             // while the other side has shape 1 and 0.5 s.
             EXPECT_FALSE(AudioClip(m, 1)->fadeInEffect());
             ASSERT_TRUE(AudioClip(m, 1)->fadeOutEffect());
             EXPECT_EQ(AudioClip(m, 1)->fadeOutEffect()->shapeType(), 1u);
             EXPECT_NEAR(AudioClip(m, 1)->fadeOutEffect()->duration(), 0.5, 1e-6);
         }},
        {"proj_deleteAudioFade",
         [](ZanfoEditor& e) {
             auto fade = std::make_shared<ZanfoAudioFade>();
             fade->setDuration(0.5f);
             // Both ends get a fade, so that deleting with the flag true can be seen to take the
             // fade-in and leave the fade-out.
             e.projectManager()->setAudioFade(fade, true, {kFirstStream});
             e.projectManager()->setAudioFade(fade, false, {kFirstStream});
             return [](ZanfoEditor& e) { e.proj_deleteAudioFade(true, {kFirstStream}); };
         },
         1,
         [](KTPManager& m) {
             ASSERT_TRUE(MainClip(m, 0));
             EXPECT_FALSE(MainClip(m, 0)->fadeInEffect());
             EXPECT_TRUE(MainClip(m, 0)->fadeOutEffect());
         }},
    });
}

// Most of these twins make or remove a track, so the type names in the track text tell which kind
// was recorded. Objects that have an id set it before they are handed over, since later edits find
// the track by it.
TEST_F(EditorRecordTest, StickersPaintWatermarksAndPipClips) {
    RunCases({
        {"proj_addStickerWithController",
         [](ZanfoEditor&) {
             return [controller = std::make_shared<ZanfoStickerController>(Sticker())](
                        ZanfoEditor& e) { e.proj_addStickerWithController(controller); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio: stickers:photo, globals: pip:");
         }},
        {"proj_addSticker",
         [](ZanfoEditor&) {
             return [sticker = Sticker()](ZanfoEditor& e) { e.proj_addSticker(sticker); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio: stickers:photo, globals: pip:");
             auto track = std::dynamic_pointer_cast<KTPStickerBaseTrack>(
                 m.project()->timeline()->internalStickerTracks().at(0));
             ASSERT_TRUE(track);
             // From the centre (360, 320) on 720 x 1280, which is 0.5 and 0.25 of the display.
             EXPECT_FLOAT_EQ(track->centerX(), 0.5f);
             EXPECT_FLOAT_EQ(track->centerY(), 0.25f);
         }},
        {"proj_updateSticker",
         [](ZanfoEditor& e) {
             auto sticker = Sticker();
             e.projectManager()->addSticker(sticker);
             // The new centre swaps the fractions: 180 / 720 = 0.25 and 640 / 1280 = 0.5. Neither
             // equals the old value on its axis, so a sticker that was not updated fails both
             // checks.
             sticker->setCenter({180, 640});
             return [sticker](ZanfoEditor& e) { e.proj_updateSticker(sticker); };
         },
         1,
         [](KTPManager& m) {
             auto track = std::dynamic_pointer_cast<KTPStickerBaseTrack>(
                 m.project()->timeline()->internalStickerTracks().at(0));
             ASSERT_TRUE(track);
             EXPECT_FLOAT_EQ(track->centerX(), 0.25f);
             EXPECT_FLOAT_EQ(track->centerY(), 0.5f);
         }},
        {"proj_removeSticker",
         [](ZanfoEditor& e) {
             auto sticker = Sticker();
             e.projectManager()->addSticker(sticker);
             // The call keeps the id alone, not the sticker; removal needs nothing else.
             return [id = sticker->stickerId()](ZanfoEditor& e) { e.proj_removeSticker(id); };
         },
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
        {"proj_addStaticImage",
         [](ZanfoEditor&) {
             auto image = ZanfoEffect::initWithFile<ZanfoEffectStaticImage>(Picture());
             Place(*image, 701);
             return [image](ZanfoEditor& e) { e.proj_addStaticImage(image); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio: stickers:photo, globals: pip:");
         }},
        {"proj_addGif",
         [](ZanfoEditor&) {
             std::shared_ptr<ZanfoEffectPaster> paster = ZanfoEffectPaster::initWithFile(Package());
             EXPECT_TRUE(paster);
             // The package may fail to load, and this lambda has to answer a call in any case, so
             // it can't use an ASSERT. The failure is noted, the placing is skipped and the row
             // goes on with a null paster, which the twin turns down.
             if (paster) Place(*paster, 702);
             return [paster](ZanfoEditor& e) { e.proj_addGif(paster); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio: stickers:gif, globals: pip:");
         }},
        // A subtitle replaces the sticker of its id.
        {"proj_addSubtitle",
         [](ZanfoEditor& e) {
             auto image = ZanfoEffect::initWithFile<ZanfoEffectStaticImage>(Picture());
             // The image takes id 703 and is recorded as a photo. The subtitle below gets the same
             // id, so the expected text holds a subtitle and no photo; with another id both would
             // be listed.
             Place(*image, 703);
             e.projectManager()->addImagePaster(image);
             auto subtitle = std::make_shared<ZanfoEffectSubtitle>();
             Place(*subtitle, 703);
             subtitle->setText("Hello");
             return [subtitle](ZanfoEditor& e) { e.proj_addSubtitle(subtitle); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio: stickers:subtitle, globals: pip:");
         }},
        {"proj_addBubbleCaption",
         [](ZanfoEditor&) {
             auto caption = std::make_shared<ZanfoEffectCaption>();
             Place(*caption, 704);
             caption->setText("Bubble");
             return [caption](ZanfoEditor& e) { e.proj_addBubbleCaption(caption); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio: stickers:bubble_caption, globals: pip:");
         }},
        // The paint image is copied into the task folder.
        {"proj_addPaint",
         [](ZanfoEditor&) {
             return [image = Image()](ZanfoEditor& e) {
                 // One empty line object is passed, so the check can count it in the reopened
                 // project without depending on drawing data.
                 e.proj_addPaint(image, {720, 1280}, {std::make_shared<ZanfoICanvasLineData>()});
             };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals:paint, pip:");
             std::shared_ptr<KTPGlobalPaintTrack> paint = m.findPaint();
             ASSERT_TRUE(paint);
             EXPECT_EQ(paint->linesData().size(), 1u);
             // The record must name the copy and not the source picture, otherwise the project
             // would break when the source is moved. The byte comparison after it shows that the
             // copy is complete.
             EXPECT_EQ(paint->source()->path(), KTPFileSystem::PaintFilePath(m.taskPath()));
             EXPECT_EQ(testkit::ReadFileBytes(KTPFileSystem::PaintFilePath(m.taskPath())),
                       testkit::ReadFileBytes(Picture()));
         }},
        {"proj_deletePaint",
         [](ZanfoEditor& e) {
             auto image = Image();
             // Deletion finds the paint track by this id. A paint with another id, such as 52, is
             // logged as missing and leaves the track alone.
             image->setEffectVid(51);
             e.projectManager()->addPaint(image, {720, 1280}, {});
             return [image](ZanfoEditor& e) { e.proj_deletePaint(image); };
         },
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
        {"proj_applyWatermark",
         [](ZanfoEditor& e) {
             // An earlier watermark from a different object is in place. One watermark entry in
             // the result shows that the new one took its place.
             e.projectManager()->applyWatermark(Image());
             return [image = Image()](ZanfoEditor& e) { e.proj_applyWatermark(image); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals:watermark, pip:");
         }},
        // No image only removes the current one.
        {"proj_applyWatermark none",
         [](ZanfoEditor& e) {
             e.projectManager()->applyWatermark(Image());
             return [](ZanfoEditor& e) { e.proj_applyWatermark(nullptr); };
         },
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
        {"proj_applyTailWatermark",
         [](ZanfoEditor&) {
             return [image = Image()](ZanfoEditor& e) { e.proj_applyTailWatermark(image); };
         },
         1,
         [](KTPManager& m) {
             EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals:tail_watermark, pip:");
         }},
        {"proj_updatePipClip",
         [](ZanfoEditor& e) {
             auto controller = Pip(0.0);
             e.projectManager()->insertPipClip(controller, 0);
             // The clip was recorded with a start of 0.0, and the controller's clip is then moved
             // to 0.5. The project takes over the new start when the twin is called with the
             // controller.
             controller->clip()->setStartTime(0.5);
             return [controller](ZanfoEditor& e) { e.proj_updatePipClip(controller); };
         },
         1,
         [](KTPManager& m) {
             // Asserted and not just expected, because the next lines index the first track and
             // its first clip without a check of their own.
             ASSERT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:1,");
             EXPECT_NEAR(
                 m.project()->timeline()->pipVideoTracks()[0]->internalClipList()[0]->timelineIn(),
                 0.5, 1e-6);
         }},
        {"proj_removePipClip",
         [](ZanfoEditor& e) {
             auto controller = Pip(0.0);
             e.projectManager()->insertPipClip(controller, 0);
             return [controller](ZanfoEditor& e) { e.proj_removePipClip(controller); };
         },
         1, [](KTPManager& m) { EXPECT_EQ(Tracks(m), "effects: audio: stickers: globals: pip:"); }},
    });
}

// While replay runs, a twin is passed over and answers true before it looks at its arguments, so
// callers do not take the skipped record for a failure.
TEST_F(EditorRecordTest, TwinsAnsweringABoolAnswerYesWhileReplayRuns) {
    // Even where they would answer NO: no clip, no transition to remove.
    std::shared_ptr<ZanfoEditor> editor = OpenEditor(NewTask());
    ASSERT_TRUE(editor);
    // A count of 2 instead of the 1 used elsewhere: replay is held as a counter, and a value other
    // than 1 has to work as well.
    editor->setLoadingCommandRefCount(2);
    EXPECT_TRUE(editor->proj_applyTransition(nullptr, nullptr));
    EXPECT_TRUE(editor->proj_removeTransitionAtIndex(5));
    editor->setLoadingCommandRefCount(0);
    // The same arguments with the count at 0 now reach the real checks. This shows that the true
    // above came from replay and not from the input.
    EXPECT_FALSE(editor->proj_applyTransition(nullptr, nullptr));
    EXPECT_FALSE(editor->proj_removeTransitionAtIndex(5));
}

TEST_F(EditorRecordTest, MainClipActionsOutliveTheClipReReadingItsRecord) {
    // A transition makes the clip take its values again from its record: a recorded action must
    // stay, a deleted one (here through another object of the same engine id) must not return.
    const std::string task = NewTask();
    std::shared_ptr<ZanfoEditor> editor = OpenEditor(task);
    ASSERT_TRUE(editor);
    // Opens the saved project anew at each use, so it reports what is on disk at that moment. If
    // the project or its second clip can't be read it answers 99, a number that no check here
    // expects, so a failed read can't pass for an empty list.
    const auto actionsOfSecondClip = [&task] {
        std::shared_ptr<KTPManager> reopened = KTPManager::initWithTaskPath(task, true);
        return reopened && MainClip(*reopened, 1) ? MainClip(*reopened, 1)->internalActions().size()
                                                  : size_t{99};
    };
    auto fade = std::make_shared<ZanfoTransitionEffectFade>();
    fade->setOverlapDuration(0.5f);

    // The action comes first and the transition after it, because the transition is what makes the
    // clip read its record again. In the opposite order the recorded action would not be put to
    // the test.
    editor->proj_addAction(Fade(7, kSecondStream, true));
    ASSERT_TRUE(editor->proj_applyTransition(fade, Clip(*editor, kSecondStream)));
    EXPECT_EQ(actionsOfSecondClip(), 1u);
    // The file and the live clip are checked apart: either could lose the action while the other
    // still has it.
    EXPECT_EQ(Clip(*editor, kSecondStream)->editorClip()->allActions().size(), 1u);

    // A new object with id 7, so the deletion has to match by id and not by pointer.
    editor->proj_deleteAction(Fade(7, kSecondStream, true));
    EXPECT_EQ(actionsOfSecondClip(), 0u);
    // Removing the transition makes the clip read its record once more. An action that had been
    // deleted from memory but left in the record would come back at this step.
    ASSERT_TRUE(editor->proj_removeTransitionAtIndex(0));
    EXPECT_EQ(actionsOfSecondClip(), 0u);
    EXPECT_TRUE(Clip(*editor, kSecondStream)->editorClip()->allActions().empty());
}

// A setter that is given the value already in the project must not save. The values in the table
// differ from the initial ones (not muted, volume 100, display mode 1), so the first call of a
// pair writes and the second does not.
TEST_F(EditorRecordTest, UnchangedConfigurationValuesWriteNothing) {
    const struct {
        const char* twin;
        TwinCall call;
    } cases[] = {
        {"proj_setMute", [](ZanfoEditor& e) { e.proj_setMute(true); }},
        {"proj_setVolume", [](ZanfoEditor& e) { e.proj_setVolume(0); }},
        {"proj_setDisplayMode", [](ZanfoEditor& e) { e.proj_setDisplayMode(2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.twin);
        const std::string task = NewTask();
        std::shared_ptr<ZanfoEditor> editor = OpenEditor(task);
        ASSERT_TRUE(editor);
        ProjectWrites writes(task);
        c.call(*editor);
        c.call(*editor);
        // One write for two equal calls. A count of 2 would mean that the comparison with the
        // current value is missing, and 0 that the first call recorded nothing.
        EXPECT_EQ(writes.Take(), 1);
    }
    // The volume and its mute flag are one value: muting by hand and then setting volume 0
    // changes the volume only.
    const std::string task = NewTask();
    std::shared_ptr<ZanfoEditor> editor = OpenEditor(task);
    ASSERT_TRUE(editor);
    ProjectWrites writes(task);
    editor->proj_setVolume(100);  // the initial volume
    EXPECT_EQ(writes.Take(), 0);
    // Of the three calls, this one writes the flag, the next writes the volume while the flag is
    // already set, and the last finds nothing to change: 1 + 1 + 0 = 2.
    editor->proj_setMute(true);
    editor->proj_setVolume(0);
    editor->proj_setMute(true);
    EXPECT_EQ(writes.Take(), 2);
}

// A batch object holds back saving for as long as it lives, and the save happens when the
// outermost one is destroyed. The edits still change the project in memory at once, which later
// edits in the batch need: the weight below applies to clips that have not been saved yet.
TEST_F(EditorRecordTest, ABatchSavesOnceAndNothingWhileReplayRuns) {
    const std::string task = NewTask();
    std::shared_ptr<ZanfoEditor> editor = OpenEditor(task);
    ASSERT_TRUE(editor);
    ProjectWrites writes(task);
    {
        ZanfoEditor::RecordBatch batch(*editor);
        editor->proj_addAudioClip(Music(80));
        editor->proj_addAudioClip(Music(81));
        {
            // A nested batch, as happens when a function that batches calls another one. Its end
            // must not save, since the outer batch is still open.
            ZanfoEditor::RecordBatch inner(*editor);
            editor->proj_setAudioWeight(20, {80, 81});
            editor->proj_setMute(true);
        }
        EXPECT_EQ(writes.Take(), 0) << "an inner batch wrote";
        editor->proj_setDisplayMode(0);
        EXPECT_EQ(writes.Take(), 0);
    }
    // Five edits, two of them in the inner batch, come to one save. The braces matter: the count
    // is taken after the outer batch has been destroyed.
    EXPECT_EQ(writes.Take(), 1);
    std::shared_ptr<KTPManager> reopened = KTPManager::initWithTaskPath(task, true);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(Tracks(*reopened), "effects: audio:1,1, stickers: globals: pip:");
    ASSERT_TRUE(AudioClip(*reopened, 1));
    EXPECT_EQ(AudioClip(*reopened, 1)->mixWeight(), 20);
    EXPECT_TRUE(reopened->project()->config()->mute());
    EXPECT_EQ(reopened->project()->config()->displayMode(), 0);

    // Removing all music: one write for two tracks, and none at all while replay runs (neither
    // the deletions nor the batch's end).
    editor->setLoadingCommandRefCount(1);
    // Skipped because the count is 1, so both music clips stay in the project for the real
    // deletion further down.
    editor->proj_deleteAudioClipWithIds({80, 81});
    {
        // The edit inside is skipped, which leaves the batch with nothing to save when it ends.
        ZanfoEditor::RecordBatch batch(*editor);
        editor->proj_setMute(false);
    }
    editor->setLoadingCommandRefCount(0);
    EXPECT_EQ(writes.Take(), 0);
    // The clips must still be there for this to write. Had the call under replay removed them from
    // memory, no stream would match now and the count of 1 would fail.
    editor->proj_deleteAudioClipWithIds({80, 81});
    EXPECT_EQ(writes.Take(), 1);
    EXPECT_TRUE(editor->projectManager()->audioIds(KTPManager::kAudioIdsAudioClips).empty());
}

// Shows how impl_editThenRecord joins an engine call and a record. With handle 0 the engine call
// is left out, the record runs and the answer is 0. With a handle the engine call runs first; a
// negative answer stops there, and 0 or more lets the record run. The engine's answer is passed on
// in both cases.
TEST_F(EditorRecordTest, AnEditIsRecordedAfterTheEngineAcceptedItOrWithoutAnEngine) {
    // Without an engine the engine call is not made and the edit is recorded.
    std::string task = NewTask();
    std::shared_ptr<ZanfoEditor> editor = OpenEditor(task);
    ASSERT_TRUE(editor);
    // An optional, so that the counter can be put on the second task's folder later in the test;
    // emplace ends the old one and builds the new one in its place.
    std::optional<ProjectWrites> writes;
    writes.emplace(task);
    int engineCalls = 0;
    // Would refuse the edit if it were asked. The counter shows that it is not called at all,
    // which the answer 0 alone would leave open.
    const auto refusing = [&engineCalls](int64_t) {
        ++engineCalls;
        return -3;
    };
    EXPECT_EQ(editor->impl_editThenRecord(refusing, [&] { editor->proj_setMute(true); }), 0);
    EXPECT_EQ(engineCalls, 0);
    EXPECT_EQ(writes->Take(), 1);
    // An empty engine call or record is allowed.
    EXPECT_EQ(editor->impl_editThenRecord(nullptr, nullptr), 0);
    std::shared_ptr<KTPManager> reopened = KTPManager::initWithTaskPath(task, true);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->project()->config()->mute());

    // With a native editor (made for export: nothing is prepared), a refusal leaves the project
    // as it was, and an accepted change (an id is 0 or more) is recorded.
    task = NewTask();
    // A first editor lays down the clips and a video size of 160 x 120. The editor under test then
    // opens the same folder, so it starts from a stored project.
    OpenEditor(task)->projectManager()->updateVideoSize({160, 120});
    editor = ZanfoEditor::initWithPath(task, nullptr);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->startEditForExport(), 0);
    // The rest of the test depends on a real handle; with 0 the refusing call would be passed over
    // and the edit recorded.
    ASSERT_NE(editor->editorHandle(), 0);
    // Placed after the opening and the start of the native editor, so any save made by those is
    // not counted.
    writes.emplace(task);
    int64_t handle = 0;
    const auto record = [&editor] { editor->proj_setMute(true); };
    // The engine call answers -3, which comes back unchanged, and the record is not run. It keeps
    // the handle it was given so that it can be compared with the editor's own.
    EXPECT_EQ(editor->impl_editThenRecord(
                  [&handle](int64_t native) {
                      handle = native;
                      return -3;
                  },
                  record),
              -3);
    EXPECT_EQ(handle, editor->editorHandle());
    EXPECT_EQ(writes->Take(), 0);
    EXPECT_FALSE(editor->projectManager()->project()->config()->mute());
    // The value 12 stands for an id of something new. It counts as success and reaches the caller
    // as it is, so callers can use the id after the record has been made.
    EXPECT_EQ(editor->impl_editThenRecord([](int64_t) { return 12; }, record), 12);
    EXPECT_EQ(writes->Take(), 1);
    EXPECT_TRUE(editor->projectManager()->project()->config()->mute());
}

// One editor serves all rows, which works because no row may change it. The arguments are wrong in
// one respect at a time, and the log text tells which check stopped the call.
TEST_F(EditorRecordTest, BadInputChangesAndWritesNothingAndIsLogged) {
    const std::string task = NewTask();
    std::shared_ptr<ZanfoEditor> editor = OpenEditor(task);
    ASSERT_TRUE(editor);
    // Something of each kind the twins look up, so that ids and objects that miss miss them.
    KTPManager& manager = *editor->projectManager();
    manager.addAudioClip(Music(80));
    manager.addAction(Fade(7, kFirstStream, true));
    manager.addAnimationFilter(Sparkle(41));
    manager.addBlurBackground(Blur(31, kFirstStream), Clip(*editor, kFirstStream));
    // Blur 31 and running display mode 32 are on the same clip. The rows below ask for blur 32 and
    // display mode 31 there, so a lookup that mixed up the two kinds would find something and
    // fail.
    manager.addRunningDisplayMode(Running(32, kFirstStream), Clip(*editor, kFirstStream));
    auto sticker = Sticker();
    manager.addSticker(sticker);
    auto paint = Image();
    paint->setEffectVid(51);
    manager.addPaint(paint, {720, 1280}, {});
    manager.insertPipClip(Pip(0.0), 0);
    const std::string file = KTPFileSystem::ProjectFilePath(task);
    // Read after the last preparation, as the bytes that must still be there when the table is
    // done.
    const std::string before = testkit::ReadFileText(file);
    ProjectWrites writes(task);

    // Sets the id and hands the same image back, so a row can build a paint with an id of its own
    // in one expression.
    const auto other = [](std::shared_ptr<ZanfoEffectImage> image, int32_t vid) {
        image->setEffectVid(vid);
        return image;
    };
    // Id and times are in order, so the missing path is the one reason for the twin to refuse.
    auto pathless = Sparkle(42);
    pathless->setPath(std::nullopt);
    auto silent = Music(82);
    silent->setPath("");
    // A complete filter that was never added. Its id 99 differs from the recorded 41, so the
    // update has no track to reach.
    auto badFilter = Sparkle(99);
    // The logged text is the part of the message that follows the twin's name in brackets. Several
    // rows may name one twin, one for each reason to refuse.
    const struct {
        const char* twin;
        TwinCall call;
        const char* logged;
    } cases[] = {
        {"proj_applyTransition",
         [](ZanfoEditor& e) {
             EXPECT_FALSE(
                 e.proj_applyTransition(std::make_shared<ZanfoTransitionEffectFade>(), nullptr));
         },
         "no clip"},
        {"proj_removeTransitionAtIndex",
         [](ZanfoEditor& e) { EXPECT_FALSE(e.proj_removeTransitionAtIndex(-1)); },
         "no main clip after index -1"},
        {"proj_updateAugmentation",
         [](ZanfoEditor& e) { e.proj_updateAugmentation(0, 1.0f, nullptr); }, "no clip"},
        {"proj_updateAugmentation",
         [](ZanfoEditor& e) { e.proj_updateAugmentation(7, 1.0f, Clip(e, kFirstStream)); },
         "kind is not 0..4"},
        {"proj_updateAugmentation",
         [](ZanfoEditor& e) {
             // NaN compares false with everything, so a plain range check could let it through;
             // the message shows that it is caught as not finite.
             e.proj_updateAugmentation(0, std::numeric_limits<float>::quiet_NaN(),
                                       Clip(e, kFirstStream));
         },
         "value is not finite"},
        {"proj_updateHorizontalFlip",
         [](ZanfoEditor& e) { e.proj_updateHorizontalFlip(true, nullptr); }, "no clip"},
        {"proj_addAction", [](ZanfoEditor& e) { e.proj_addAction(nullptr); }, "no action"},
        {"proj_addAction", [](ZanfoEditor& e) { e.proj_addAction(Fade(-1, kFirstStream, true)); },
         "the action has no engine id"},
        {"proj_deleteAction", [](ZanfoEditor& e) { e.proj_deleteAction(nullptr); }, "no action"},
        {"proj_deleteAction",
         [](ZanfoEditor& e) { e.proj_deleteAction(Fade(8, kFirstStream, true)); },
         "no record of action 8"},
        {"proj_deleteAction", [](ZanfoEditor& e) { e.proj_deleteAction(Fade(7, 12345, false)); },
         "no record of action 7 on target 12345"},
        {"proj_addTimeFilter", [](ZanfoEditor& e) { e.proj_addTimeFilter(nullptr); },
         "no time filter"},
        {"proj_deleteTimeFilter", [](ZanfoEditor& e) { e.proj_deleteTimeFilter(Speed(2.0f)); },
         "no time effect track"},
        {"proj_addAnimationFilter",
         [pathless](ZanfoEditor& e) { e.proj_addAnimationFilter(pathless); },
         "the filter has no path"},
        {"proj_updateAnimationFilter",
         [badFilter](ZanfoEditor& e) { e.proj_updateAnimationFilter(badFilter); },
         "no animated filter track 99"},
        {"proj_deleteAnimationFilter", [](ZanfoEditor& e) { e.proj_deleteAnimationFilter(99); },
         "no animated filter track 99"},
        {"proj_addBlurBackground",
         [](ZanfoEditor& e) { e.proj_addBlurBackground(nullptr, Clip(e, kFirstStream)); },
         "no effect"},
        {"proj_addBlurBackground",
         [](ZanfoEditor& e) {
             e.proj_addBlurBackground(Blur(33, kSecondStream), Clip(e, kFirstStream));
         },
         "the effect targets stream 501, the clip is stream 500"},
        {"proj_deleteBlurBackground",
         [](ZanfoEditor& e) { e.proj_deleteBlurBackground(kSecondStream, 31); },
         "no blur background 31 on stream 501"},
        {"proj_deleteBlurBackground",
         [](ZanfoEditor& e) { e.proj_deleteBlurBackground(kFirstStream, 32); },
         "no blur background 32 on stream 500"},
        {"proj_addRunningDisplayMode",
         [](ZanfoEditor& e) { e.proj_addRunningDisplayMode(Running(34, kFirstStream), nullptr); },
         "no clip"},
        {"proj_deleteRunningDisplayMode",
         [](ZanfoEditor& e) { e.proj_deleteRunningDisplayMode(kFirstStream, 31); },
         "no running display mode 31 on stream 500"},
        {"proj_addMV", [](ZanfoEditor& e) { e.proj_addMV(std::make_shared<ZanfoEffectMV>()); },
         "the MV has no path"},
        {"proj_addFilterWithController",
         [](ZanfoEditor& e) { e.proj_addFilterWithController(nullptr); }, "no filter controller"},
        {"proj_removeFilterWithController",
         [](ZanfoEditor& e) { e.proj_removeFilterWithController(nullptr); },
         "no filter controller"},
        {"proj_updateFilterWithController",
         [](ZanfoEditor& e) { e.proj_updateFilterWithController(nullptr); },
         "no filter controller"},
        {"proj_addAudioClip", [silent](ZanfoEditor& e) { e.proj_addAudioClip(silent); },
         "the audio has no path"},
        {"proj_deleteAudioClipWithId", [](ZanfoEditor& e) { e.proj_deleteAudioClipWithId(81); },
         "no audio clip of stream 81"},
        {"proj_deleteAudioClipWithIds",
         [](ZanfoEditor& e) {
             // Neither id is in the project, so nothing is deleted and nothing is written. The row
             // looks for the message about -1, the second id, which shows that the twin goes on
             // after the first miss.
             e.proj_deleteAudioClipWithIds({81, -1});
         },
         "no audio clip of stream -1"},
        {"proj_setAudioWeight", [](ZanfoEditor& e) { e.proj_setAudioWeight(10, {}); },
         "no stream ids"},
        {"proj_setAudioDenoise", [](ZanfoEditor& e) { e.proj_setAudioDenoise(10, {}); },
         "no stream ids"},
        {"proj_addAudioEffect", [](ZanfoEditor& e) { e.proj_addAudioEffect(3, 10, {}); },
         "no stream ids"},
        {"proj_deleteAudioEffect", [](ZanfoEditor& e) { e.proj_deleteAudioEffect(3, {}); },
         "no stream ids"},
        {"proj_setAudioFadeInShape",
         [](ZanfoEditor& e) {
             // Stream 80 exists, so the duration is the reason for refusal. Infinity and, in the
             // next row, a negative length are both turned down.
             e.proj_setAudioFadeInShape(1, std::numeric_limits<float>::infinity(), true, {80});
         },
         "fade duration inf"},
        {"proj_setAudioFadeInShape",
         [](ZanfoEditor& e) { e.proj_setAudioFadeInShape(1, -1.0f, true, {80}); },
         "fade duration -1"},
        {"proj_deleteAudioFade", [](ZanfoEditor& e) { e.proj_deleteAudioFade(true, {}); },
         "no stream ids"},
        {"proj_addStickerWithController",
         [](ZanfoEditor& e) { e.proj_addStickerWithController(nullptr); }, "no sticker controller"},
        {"proj_addSticker", [](ZanfoEditor& e) { e.proj_addSticker(nullptr); }, "no sticker"},
        {"proj_updateSticker", [](ZanfoEditor& e) { e.proj_updateSticker(nullptr); }, "no sticker"},
        {"proj_removeSticker",
         [id = sticker->stickerId()](ZanfoEditor& e) { e.proj_removeSticker(id + 1); },
         "no sticker track"},
        {"proj_addStaticImage", [](ZanfoEditor& e) { e.proj_addStaticImage(nullptr); },
         "no image paster"},
        {"proj_addGif", [](ZanfoEditor& e) { e.proj_addGif(nullptr); }, "no animated paster"},
        {"proj_addSubtitle", [](ZanfoEditor& e) { e.proj_addSubtitle(nullptr); },
         "no subtitle paster"},
        {"proj_addBubbleCaption", [](ZanfoEditor& e) { e.proj_addBubbleCaption(nullptr); },
         "no bubble caption paster"},
        {"proj_addPaint",
         [](ZanfoEditor& e) {
             e.proj_addPaint(nullptr, {720, 1280}, {});
         },
         "no paint"},
        {"proj_deletePaint", [other](ZanfoEditor& e) { e.proj_deletePaint(other(Image(), 52)); },
         "no paint track 52"},
        {"proj_updatePipClip", [](ZanfoEditor& e) { e.proj_updatePipClip(Pip(0.0)); },
         "the project holds no clip of the controller"},
        {"proj_removePipClip", [](ZanfoEditor& e) { e.proj_removePipClip(nullptr); },
         "no controller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.twin) + ": " + c.logged);
        // A new capture for each row, so that a message from an earlier row can't satisfy this
        // one. Several rows expect the same text, such as the one for missing stream ids.
        testkit::UmbLogCapture log;
        c.call(*editor);
        EXPECT_TRUE(log.Contains("[" + std::string(c.twin) + "] " + c.logged, "SDK_LINUX_GLOBAL"))
            << log.Tail(3);
        // Taken inside the loop and not once at the end, so that a write is reported under the
        // name of the twin that made it.
        EXPECT_EQ(writes.Take(), 0);
    }
    // Written again without a change, the project in memory gives the same bytes.
    ASSERT_TRUE(editor->projectManager()->saveWithoutChange());
    EXPECT_EQ(testkit::ReadFileText(file), before);
}

// One unknown id in a list must not stop the known ones. This separates a partial match, which is
// recorded, from the complete miss of the test before, which writes nothing.
TEST_F(EditorRecordTest, IdsThatPartlyMatchChangeWhatTheyMatch) {
    // The stream ids that reach a source are recorded; the others are skipped, and logged where
    // the twin deletes by them.
    const std::string task = NewTask();
    std::shared_ptr<ZanfoEditor> editor = OpenEditor(task);
    ASSERT_TRUE(editor);
    editor->projectManager()->addAudioClip(Music(80));
    ProjectWrites writes(task);
    testkit::UmbLogCapture log;
    // 12345 reaches nothing and stream 500 gets weight 7, which makes the first of the two writes.
    // The unknown id stands first, so giving up at a miss would leave the clip as it was.
    editor->proj_setAudioWeight(7, {12345, kFirstStream});
    // Logs the miss for 12345 and still deletes stream 80, which makes the second write.
    editor->proj_deleteAudioClipWithIds({12345, 80});
    // A sticker without a track (its track comes with its controller) is not recorded.
    editor->proj_updateSticker(Sticker());
    EXPECT_EQ(writes.Take(), 2);
    EXPECT_TRUE(log.Contains("[proj_deleteAudioClipWithIds] no audio clip of stream 12345"));
    // The sticker is valid, so the twin passes it on and the project manager finds that it has no
    // track. The message therefore carries the manager's tag and not the twin's name in brackets.
    EXPECT_TRUE(log.Contains("updateSticker: no track of sticker", "KTPManager"));
    std::shared_ptr<KTPManager> reopened = KTPManager::initWithTaskPath(task, true);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(Tracks(*reopened), "effects: audio: stickers: globals: pip:");
    ASSERT_TRUE(MainClip(*reopened, 0));
    // The weight was saved by the first write and must still be there after the deletion's save,
    // which wrote the project file again.
    EXPECT_EQ(MainClip(*reopened, 0)->mixWeight(), 7);
}

}  // namespace
}  // namespace zanfo
