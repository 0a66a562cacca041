// The older project's client (ZanfoProjectClient) on a temp task folder with ffmpeg-made clips: a
// new folder's files, the clip list, the cached total, the volume and list rules, what each change
// writes (a change that saves nothing leaves a removed file absent), the replay order of a file of
// every kind, and file removals that stay with the clips' own files inside the task folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/project/ZanfoProjectClient.h"
#include "api/project/tests/support/ProjectFileReaders.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using project_test::PythonJson;
using project_test::PythonPrints;
using testkit::ShellQuote;

// Records each call by name ("obj" with the object's kind and action count).
class LegacyClientRecorder : public ZanfoCommandLoaderDelegate {
  public:
    // Holds the calls in the order they arrived. The replay test compares the whole vector, so a
    // missing, extra or swapped call fails it.
    std::vector<std::string> calls;

    void commandDidLoadWithMV(const std::shared_ptr<ZanfoEffectMV>&) override { Add("mv"); }
    void commandDidLoadWithPaster(const std::shared_ptr<ZanfoEffectPaster>&) override {
        Add("paster");
    }
    void commandDidLoadWithSubtitle(const std::shared_ptr<ZanfoEffectSubtitle>&) override {
        Add("subtitle");
    }
    void commandDidLoadWithCaption(const std::shared_ptr<ZanfoEffectCaption>&) override {
        Add("caption");
    }
    void commandDidLoadWithFilter(const std::string& path) override { Add("filter:" + path); }
    void commandDidLoadWithMusic(const std::shared_ptr<ZanfoEffectMusic>&) override {
        Add("music");
    }
    void commandDidLoadWithDub(const std::shared_ptr<ZanfoEffectDub>&) override { Add("dub"); }
    void commandDidLoadWithVolume(int32_t volume, int32_t mainVolume, bool mute,
                                  int32_t denoise) override {
        // The first argument carries the file's primaryAudioVolume and the second its
        // audioMixVolume: in the replay test 90 and 70 give "volume:90,70,1,3". std::to_string
        // writes mute as 1 or 0.
        Add("volume:" + std::to_string(volume) + "," + std::to_string(mainVolume) + "," +
            std::to_string(mute) + "," + std::to_string(denoise));
    }
    void commandDidLoadWithWatermark(const std::shared_ptr<ZanfoEffectImage>&) override {
        Add("watermark");
    }
    void commandDidLoadWithTailWatermark(const std::shared_ptr<ZanfoEffectImage>&) override {
        Add("tail");
    }
    void commandDidLoadWithPaint(const std::shared_ptr<ZanfoEffectImage>&) override {
        Add("paint");
    }
    void commandDidLoadWithStaticImage(const std::shared_ptr<ZanfoEffectStaticImage>&) override {
        Add("still");
    }
    void commandDidLoadWithAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>&) override {
        Add("animation");
    }
    void commandDidLoadWithTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>&) override {
        Add("time");
    }
    void commandDidLoadWithRunningDisplayMode(
        const std::shared_ptr<ZanfoEffectRunningDisplayMode>&) override {
        Add("display");
    }
    void commandDidLoadWithBlurBackground(
        const std::shared_ptr<ZanfoEffectBlurBackground>&) override {
        Add("blur");
    }
    void commandDidLoadWithRenderBackgroundColor(uint64_t color) override {
        Add("color:" + std::to_string(color));
    }
    void commandDidLoadWithObj(const ZanfoActionProtocol& object,
                               const ActionList* actions) override {
        // A null action list is kept apart from an empty one: null gives "none", an empty list
        // gives "0". In the replay test a paster without actions gives "obj:effect:none", while a
        // clip without actions gives "obj:clip:0".
        Add(std::string("obj:") + (object.isVideoStream() ? "clip" : "effect") + ":" +
            (actions ? std::to_string(actions->size()) : "none"));
    }
    void commandDidLoadWithClip(const std::shared_ptr<ZanfoClip>& clip) override {
        // src is optional, so a clip without one is recorded as "clip:". The folder part is
        // dropped: /x/a.mp4 becomes "clip:a.mp4".
        Add("clip:" + fs::path(clip->src().value_or("")).filename().string());
    }
    void commandDidLoadWithRollCaptionList(
        const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& list) override {
        // The whole list comes in one call, so its size is recorded; an empty list still leaves
        // the entry "rolls:0".
        Add("rolls:" + std::to_string(list.size()));
    }
    void commandDidLoadWithNewCaption(const std::shared_ptr<ZanfoSticker>&) override {
        Add("sticker");
    }

  private:
    void Add(std::string call) { calls.push_back(std::move(call)); }
};

// Takes only the required operations.
class LegacyClientRequiredOnly : public LegacyClientRecorder {
  public:
    // Calls the interface's own version by its qualified name, which steps over the recorder's
    // override. No entry is added, as for a delegate that leaves this operation out.
    void commandDidLoadWithRollCaptionList(
        const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>>& list) override {
        ZanfoCommandLoaderDelegate::commandDidLoadWithRollCaptionList(list);
    }
    void commandDidLoadWithNewCaption(const std::shared_ptr<ZanfoSticker>& sticker) override {
        ZanfoCommandLoaderDelegate::commandDidLoadWithNewCaption(sticker);
    }
};

// The media folder is shared by the suite, so tests must not change the clips in it. The task
// folder belongs to the fixture object, which gtest makes anew for each test, so tests may write
// and delete there freely.
class LegacyProjectClient : public ::testing::Test {
  protected:
    // Videos of 2 s and 3 s, made once.
    static void SetUpTestSuite() {
        // Must come before the ffmpeg commands are built, because the lambda below asks media_ for
        // the output path.
        media_ = std::make_unique<testkit::TempDir>("zanfo_legacy_media");
        // Builds one ffmpeg argument line for a small test pattern at 25 frames a second, so
        // "two.mp4" has about 50 frames. The path is quoted because it becomes part of a command
        // line.
        const auto video = [](const std::string& name, int seconds) {
            return "-f lavfi -i testsrc=size=160x120:rate=25 -t " + std::to_string(seconds) +
                   " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                   ShellQuote(media_->File(name));
        };
        ASSERT_TRUE(testkit::FfmpegAll({video("two.mp4", 2), video("three.mp4", 3)}));
    }
    // Destroys the folder object here, when the suite ends, instead of leaving it to static
    // destruction at process exit.
    static void TearDownTestSuite() { media_.reset(); }
    static std::string Media(const std::string& name) { return media_->File(name); }

    // The task folder is a child of the temp folder and is not created here, so a test can watch
    // initWithPath create it. It also leaves room beside it for files that lie outside the task.
    std::string Task() const { return task_.File("task"); }
    std::string ProjectFile() const { return task_.File("task/project.json"); }
    // A copy of a media file inside the task folder.
    std::string TaskCopy(const std::string& name, const std::string& as) {
        // The video folder must already exist, or copy_file throws; tests therefore open a client
        // on Task() before they call this.
        const std::string path = task_.File("task/video/" + as);
        fs::copy_file(Media(name), path, fs::copy_options::overwrite_existing);
        return path;
    }
    // Runs the change and answers whether it wrote the file (removed first).
    template <typename Change>
    bool Saves(Change change) {
        // With the old file gone, its presence after the change can only come from a new write.
        // Removing a file that is already absent is no error, so calls can follow one another.
        // After a false answer the project file stays missing until some later change saves it.
        fs::remove(ProjectFile());
        change();
        return fs::exists(ProjectFile());
    }

    static inline std::unique_ptr<testkit::TempDir> media_;
    testkit::TempDir task_{"zanfo_legacy_client"};
};

TEST_F(LegacyProjectClient, NewFolderGetsItsFilesAndTheDefaults) {
    auto client = ZanfoProjectClient::initWithPath(Task());
    EXPECT_TRUE(fs::is_directory(Task() + "/video"));
    EXPECT_TRUE(fs::is_directory(Task() + "/photo"));
    ASSERT_TRUE(fs::is_regular_file(ProjectFile()));
    // Opening a new folder creates the project file with no content. JSON reaches it with the
    // syncToDisk call below.
    EXPECT_EQ(fs::file_size(ProjectFile()), 0u);

    EXPECT_EQ(client->videoClipCount(), 0);
    EXPECT_TRUE(client->mediaClips().empty());
    EXPECT_TRUE(client->clipsAbsolutePaths().empty());
    // -1 is the answer when there is no first clip to ask.
    EXPECT_EQ(client->firstClipVideoRotation(), -1);
    EXPECT_EQ(client->totalDuration(), 0.0);
    EXPECT_EQ(client->projectJson()->fps(), 25.0);
    // An empty file holds no JSON object, so the model reports that it read nothing and keeps its
    // defaults, such as the 25 frames a second above.
    EXPECT_FALSE(client->projectJson()->readFromDictionary());

    ASSERT_TRUE(client->syncToDisk());
    // The colour is 2^64 - 16777216, or 0xFFFFFFFFFF000000. A signed 64-bit writer would print
    // -16777216 instead. The printed forms also show that fps is stored as a real number and the
    // volume as an integer.
    EXPECT_EQ(PythonPrints(ProjectFile(),
                           "print(d['renderBackgroundColor'], d['fps'], "
                           "d['audioMixVolume'], d['trackList'])"),
              "18446744073692774400 25.0 100 []");
}

TEST_F(LegacyProjectClient, ClipListOnTheMainTrackAndTheCachedTotal) {
    auto client = ZanfoProjectClient::initWithPath(Task());
    client->addVideoWithPath(Media("two.mp4"), 0.0);
    // The first clip brings the main track into being: a new project has no track, and this one
    // gets id 0 and full volume. The second clip joins the same track.
    ASSERT_EQ(client->projectJson()->trackList().size(), 1u);
    const std::shared_ptr<ZanfoTrack> track = client->projectJson()->trackList()[0];
    EXPECT_EQ(track->idTrack(), 0);
    EXPECT_EQ(track->volume(), 1.0f);
    client->addVideoWithPath(Media("three.mp4"), 0.0);
    // 2 s + 3 s. The slack of 0.05 s is a little more than one frame at 25 frames a second (0.04
    // s), since a container's duration may not be exact.
    EXPECT_NEAR(client->totalDuration(), 5.0, 0.05);

    // A clip's own duration waits for the next list change.
    client->currentClipDuration(1.0);
    // Despite its name, currentClipDuration sets a value: the last clip goes from 3 s to 1 s. The
    // clips now add up to 3 s, but totalDuration still answers the 5 s it worked out at the last
    // list change.
    EXPECT_NEAR(client->mediaClips().back()->duration(), 1.0, 1e-9);
    EXPECT_NEAR(client->totalDuration(), 5.0, 0.05);
    // The second argument is a clip index. With two clips, index 2 is out of range and gives -1,
    // while index 1 gives 0 for success. A fade does not refresh the cached total either.
    EXPECT_EQ(client->setFadeDuration(0.5, 2), -1);
    EXPECT_EQ(client->setFadeDuration(0.5, 1), 0);
    EXPECT_NEAR(client->totalDuration(), 5.0, 0.05);
    client->addMediaClip(ZanfoClip::initWithVideoPath(Media("two.mp4"), 0.0), 0);
    EXPECT_NEAR(client->totalDuration(), 5.0, 0.05);  // 2 + 2 + 1
    // The clip inserted at 0 pushes the others back by one, so the two copies of two.mp4 come
    // before three.mp4. A file may appear in the list more than once.
    EXPECT_EQ(client->clipsAbsolutePaths(),
              (std::vector<std::string>{Media("two.mp4"), Media("two.mp4"), Media("three.mp4")}));

    // An insertion outside 0..count is refused and saves nothing; so are other bad indexes.
    const auto clip = ZanfoClip::initWithVideoPath(Media("three.mp4"), 0.0);
    // With three clips, 4 is past the end even for an insertion. 1 << 40 has its low 32 bits all
    // zero, so an index narrowed to 32 bits would turn into the valid index 0 and be accepted.
    for (int64_t index : {int64_t{-1}, int64_t{4}, int64_t{1} << 40}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(Saves([&] { client->addMediaClip(clip, index); }));
        EXPECT_FALSE(Saves([&] { client->updateMediaClip(clip, index); }));
        EXPECT_FALSE(Saves([&] { client->deleteMediaClipAtIndex(index); }));
        EXPECT_FALSE(client->mediaClipAtIndex(index));
    }
    EXPECT_EQ(client->videoClipCount(), 3);
    // An index equal to the count is allowed for an insertion and appends. This is also the write
    // that brings back the project file removed in the loop above.
    EXPECT_TRUE(Saves([&] { client->addMediaClip(clip, 3); }));
    // The same object comes back, not a copy, so a caller who keeps the pointer shares the clip
    // with the project.
    EXPECT_EQ(client->mediaClipAtIndex(3), clip);
    EXPECT_EQ(PythonJson(ProjectFile(), "[len(t['clipList']) for t in d['trackList']]"), "[4]");

    // A second opening reads the same clips.
    auto reopened = ZanfoProjectClient::initWithPath(Task());
    EXPECT_EQ(reopened->clipsAbsolutePaths(), client->clipsAbsolutePaths());
}

TEST_F(LegacyProjectClient, VolumesListsAndOutputRules) {
    auto client = ZanfoProjectClient::initWithPath(Task());
    // The fraction is cut off, so 80.9 is stored as 80. Setting 80.0 afterwards gives the same
    // whole number, which counts as no change and is not saved.
    EXPECT_TRUE(Saves([&] { client->setAudioMixVolume(80.9); }));
    EXPECT_EQ(PythonPrints(ProjectFile(), "print(d['audioMixVolume'])"), "80");
    EXPECT_FALSE(Saves([&] { client->setAudioMixVolume(80.0); }));
    EXPECT_TRUE(Saves([&] { client->setPrimaryAudioVolume(0.5); }));
    // 0.5 is cut to 0, not rounded up, and as that differs from the default of 100 it is saved.
    EXPECT_EQ(client->projectJson()->primaryAudioVolume(), 0);

    auto paster = std::make_shared<ZanfoEffectSubtitle>();
    auto music = std::make_shared<ZanfoEffectMusic>();
    client->addPaster(paster);
    // Adding the same paster twice keeps one entry yet still writes the file. Music has no such
    // check, so the same object is listed twice, which gives [1,2] below.
    EXPECT_TRUE(Saves([&] { client->addPaster(paster); }));
    client->addMusic(music);
    client->addMusic(music);
    EXPECT_EQ(PythonJson(ProjectFile(), "[len(d['pasterList']), len(d['musics'])]"), "[1,2]");
    // Pasters are matched by object, not by content: a new subtitle with the same default values
    // is not found, and nothing is saved.
    EXPECT_FALSE(Saves([&] { client->removePaster(std::make_shared<ZanfoEffectSubtitle>()); }));
    client->removeMusic(music);  // every entry of that object
    EXPECT_TRUE(client->projectJson()->musics().empty());

    // clearAllEffect keeps the dubs, animation filters, captions and tracks.
    client->addDub(std::make_shared<ZanfoEffectDub>());
    client->addAnimationFilter(std::make_shared<ZanfoEffectFilter>());
    client->addTimeFilter(std::make_shared<ZanfoEffectTimeFilter>());
    client->addMusic(music);
    client->setMV(std::make_shared<ZanfoEffectMV>());
    client->addFilter(std::string("/filters/warm"));
    client->clearAllEffect();
    // One dub and one animation filter remain, the three other lists are empty, and the MV and
    // filter members are gone from the file. The volumes were 80 and 0 before the call; clearing
    // sets them to 50 and 100, which are not the 100 and 100 of a new project.
    EXPECT_EQ(PythonJson(ProjectFile(),
                         "[len(d['dubs']), len(d['animationFilters']), len(d['timeFilters']), "
                         "len(d['musics']), len(d['pasterList']), 'mv' in d, 'filterEffect' in d, "
                         "d['audioMixVolume'], d['primaryAudioVolume']]"),
              "[1,1,0,0,0,false,false,50,100]");

    // No filter is the empty text, saved once.
    EXPECT_TRUE(Saves([&] { client->addFilter(std::nullopt); }));
    // The absent filter was already stored as "", so an explicit empty text changes nothing and is
    // not saved.
    EXPECT_FALSE(Saves([&] { client->addFilter(std::string()); }));
    EXPECT_EQ(client->projectJson()->filterEffect(), "");

    // The file takes the parameters' whole frame rate.
    client->setRefreshFps(29.97);
    // 29.97 loses its fraction but is still written as a real number, 29.0.
    EXPECT_EQ(PythonPrints(ProjectFile(), "print(d['fps'])"), "29.0");
    client->setVideoSize({720.9, 1280.2});
    EXPECT_EQ(PythonJson(ProjectFile(), "[d['outputWidth'], d['outputHeight']]"), "[720,1280]");
}

TEST_F(LegacyProjectClient, ReplayFollowsTheFixedOrder) {
    // The folder and file are made before the client is opened, so that initWithPath reads this
    // text instead of starting an empty project. The pasters are listed as 1, 4, 3, 2 so that file
    // order and kind order differ.
    fs::create_directories(Task());
    ASSERT_TRUE(testkit::WriteFileText(ProjectFile(), R"({
      "pasterList": [{"pasterType": 1, "actions": [{"type": "rotateBy"}]}, {"pasterType": 4},
                     {"pasterType": 3}, {"pasterType": 2}],
      "trackList": [{"clipList": [{"src": "/x/a.mp4"}, {"src": "/x/b.mp4"}]},
                    {"idTrack": 1, "clipList": [{"src": "/x/c.mp4",
                     "actions": [{"type": "move"}, {"type": "scale"}]}]}],
      "animationFilters": [{}], "blurBackgrounds": [{}], "runningDisplayModes": [{}],
      "mv": {"path": "/mv"}, "filterEffect": "/f/warm", "musics": [{}, {}], "dubs": [{}],
      "audioMixVolume": 70, "primaryAudioVolume": 90, "mute": true, "denoiseWeight": 3,
      "paintImage": {}, "watermark": {}, "tailWatermark": {},
      "renderBackgroundColor": 4278255360, "timeFilters": [{}, {}],
      "rollCaptionList": [{"text": "a"}], "nCaptionList": [{"stickerType": 2}]})"));
    auto client = ZanfoProjectClient::initWithPath(Task());
    auto recorder = std::make_shared<LegacyClientRecorder>();
    // The client holds the delegate weakly, so the local shared_ptr must stay alive until
    // loadAllCommands has returned.
    client->setLoaderDelegate(recorder);
    client->loadAllCommands();
    // A paster's or image's own call comes before its object call, whereas a clip's object call
    // comes first. Pasters follow file order, with types 1, 4, 3 and 2 giving subtitle, still,
    // caption and paster. The clips of track 0 come before the clip of track 1.
    const std::vector<std::string> expected = {"subtitle",
                                               "obj:effect:1",
                                               "still",
                                               "obj:effect:none",
                                               "caption",
                                               "obj:effect:none",
                                               "paster",
                                               "obj:effect:none",
                                               "obj:clip:0",
                                               "clip:a.mp4",
                                               "obj:clip:0",
                                               "clip:b.mp4",
                                               "obj:clip:2",
                                               "clip:c.mp4",
                                               "animation",
                                               "blur",
                                               "display",
                                               "mv",
                                               "filter:/f/warm",
                                               "music",
                                               "music",
                                               "dub",
                                               "volume:90,70,1,3",
                                               "paint",
                                               "obj:effect:none",
                                               "watermark",
                                               "obj:effect:none",
                                               "tail",
                                               "obj:effect:none",
                                               "color:4278255360",
                                               "time",
                                               "time",
                                               "rolls:1",
                                               "sticker"};
    EXPECT_EQ(recorder->calls, expected);

    // Without the optional operations the last two calls are not seen.
    auto required = std::make_shared<LegacyClientRequiredOnly>();
    client->setLoaderDelegate(required);
    client->loadAllCommands();
    // Dropping the last two entries removes "rolls:1" and "sticker". The rest matches the first
    // replay, so replaying does not use up the project's contents.
    EXPECT_EQ(required->calls, std::vector<std::string>(expected.begin(), expected.end() - 2));

    // A delegate that is gone receives nothing; nothing fails.
    client->setLoaderDelegate(std::weak_ptr<ZanfoCommandLoaderDelegate>());
    client->loadAllCommands();

    // An empty file replays the volume, the default colour and an empty roll list only.
    ASSERT_TRUE(testkit::WriteFileText(ProjectFile(), ""));
    // A new client is needed to read the emptied file, since the first one still holds the project
    // it loaded.
    auto empty = ZanfoProjectClient::initWithPath(Task());
    auto fresh = std::make_shared<LegacyClientRecorder>();
    empty->setLoaderDelegate(fresh);
    // Stores the empty text as the filter. An empty but present filter is still replayed, which is
    // where the entry "filter:" comes from.
    empty->addFilter(std::nullopt);
    empty->loadAllCommands();
    EXPECT_EQ(fresh->calls, (std::vector<std::string>{"filter:", "volume:100,100,0,0",
                                                      "color:18446744073692774400", "rolls:0"}));
}

TEST_F(LegacyProjectClient, RemovalsStayWithTheClipsOwnFilesInsideTheTask) {
    // The client is opened first because it creates the video folder that the copies go into.
    auto client = ZanfoProjectClient::initWithPath(Task());
    const std::string own = TaskCopy("two.mp4", "own.mp4");
    const std::string second = TaskCopy("three.mp4", "second.mp4");
    // Lies in the task's video folder but is never added as a clip, so clearing the clips must
    // leave it alone.
    const std::string bystander = TaskCopy("two.mp4", "bystander.mp4");
    const std::string outside = task_.File("outside.mp4");
    fs::copy_file(Media("three.mp4"), outside);
    // A link inside the task folder to a file outside it.
    const std::string link = Task() + "/video/link.mp4";
    // The link's own path is inside the task folder and its target outside, so a check on the path
    // text alone would take it for the task's file.
    fs::create_symlink(outside, link);

    client->addVideoWithPath(own, 0.0);
    client->addVideoWithPath(outside, 0.0);
    client->addVideoWithPath(link, 0.0);
    client->addVideoWithPath(second, 0.0);
    // Index 1 is the outside file: the clip leaves the list, the file stays.
    client->deleteMediaClipAtIndex(1);
    EXPECT_TRUE(fs::exists(outside));
    client->deleteAllMediaClips();
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(bystander));
    EXPECT_TRUE(fs::exists(outside));
    // is_symlink looks at the link itself, so this shows that the link was kept as well as its
    // target.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(ProjectFile()));
    EXPECT_TRUE(client->mediaClips().empty());
    EXPECT_EQ(client->firstClipVideoRotation(), -1);
    // The main track goes together with its clips; no track with an empty clip list is left
    // behind.
    EXPECT_EQ(PythonJson(ProjectFile(), "d['trackList']"), "[]");
}

TEST_F(LegacyProjectClient, PhotosNeverReplaceAFileAndRecordedPartsAreFiles) {
    auto client = ZanfoProjectClient::initWithPath(Task());
    // One entry in the folder, named as the first photo would be.
    const std::string taken = Task() + "/photo/1.jpg";
    ASSERT_TRUE(testkit::WriteFileText(taken, "keep"));
    ZanfoTextImage image;
    image.width = 16;
    image.height = 8;
    // Four bytes for each pixel: 16 * 8 * 4 = 512 bytes.
    image.rgba.assign(16 * 8 * 4, 200);
    const std::optional<std::string> path = client->addImage(image, 2.0, 0.0);
    ASSERT_TRUE(path);
    // 1.jpg is taken, so the photo goes to the next number and the existing text stays untouched.
    EXPECT_EQ(*path, Task() + "/photo/2.jpg");
    EXPECT_EQ(testkit::ReadFileText(taken), "keep");
    ASSERT_EQ(client->videoClipCount(), 1);
    EXPECT_EQ(client->mediaClipAtIndex(0)->mediaWidth(), 16);
    // An image without pixels gives no path and adds no clip.
    EXPECT_FALSE(client->addImage(ZanfoTextImage{}, 2.0, 0.0));
    EXPECT_EQ(client->videoClipCount(), 1);

    // The returned path already names a real file in the video folder, and a clip for it is in the
    // list at once, before anything has been recorded into it.
    const std::string part = client->appendVideoClip({360.7, 640.2});
    EXPECT_EQ(fs::path(part).parent_path(), fs::path(Task() + "/video"));
    EXPECT_TRUE(fs::is_regular_file(part));
    EXPECT_EQ(client->videoClipCount(), 2);
    // Removes both the last clip and its file. The photo clip before it stays, so the count goes
    // from 2 to 1.
    client->deleteLastPart();
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(client->videoClipCount(), 1);
}

TEST_F(LegacyProjectClient, AFailedWriteIsReported) {
    auto client = ZanfoProjectClient::initWithPath(Task());
    fs::remove(ProjectFile());
    // A directory under the project file's name makes the write fail without relying on
    // permissions. The file must be removed first, as a directory cannot be created over it.
    fs::create_directory(ProjectFile());
    EXPECT_FALSE(client->syncToDisk());
    // The failed save must not remove what stands in the file's place.
    EXPECT_TRUE(fs::is_directory(ProjectFile()));
}

}  // namespace
}  // namespace zanfo
