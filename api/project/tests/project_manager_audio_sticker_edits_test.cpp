// The project manager's audio, sticker and caption edits over a temporary task folder: main clips
// of an ffmpeg-made part, music of an ffmpeg-made tone, an MV track, stickers of an ffmpeg-made
// picture and animated package. Writes of the project file are counted by inotify (one atomic
// rename is one IN_MOVED_TO); the file is read back by jq and by python3's json module (NaN and
// Infinity refused), which must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoCaptionStickerController.h"
#include "api/edit/objects/ZanfoEffectMV.h"
#include "api/edit/objects/ZanfoImageSticker.h"
#include "api/edit/objects/ZanfoStickerController.h"
#include "api/project/KTPCaptionTrack.h"
#include "api/project/KTPEffectMVTrack.h"
#include "api/project/KTPGifStickerTrack.h"
#include "api/project/KTPImageStickerTrack.h"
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
using project_test::JqRaw;
using project_test::PythonPrints;
using project_test::TaskFolderEvents;
using testkit::ShellQuote;
using AudioStickerIds = std::vector<int32_t>;

// A sticker of a kind no sticker track stands for.
class AudioStickerStrangeSticker : public ZanfoSticker {
  public:
    // Kind 3 lies just past the range 0..2 that the manager accepts.
    AudioStickerStrangeSticker() : ZanfoSticker(3, "/nowhere") {}
};

// Each sound source of the file as "<mix>/<denoise>/<voices and fades>": main clips, then audio
// clips, then MV tracks, space-separated; once in jq and once in python.
const char* const kAudioStickerSourcesJq =
    R"jq(def src: "\(.MixWeight)/\(.DenoiseWeight)/" + )jq"
    R"jq(([.Effects[] | select(.Type == "audio_effect") | "v\(.EffectType):\(.EffectParam)"] + )jq"
    R"jq([.Effects[] | select(.Type == "audio_fade") | )jq"
    R"jq((if .FadeIn then "in" else "out" end) + "\(.Duration)"] | join(","));)jq"
    R"jq([(.Timeline.VideoTracks[0].ClipList[]?), (.Timeline.AudioTracks[].ClipList[]), )jq"
    R"jq((.Timeline.EffectTracks[] | select(.Type == "mv"))] | map(src) | join(" "))jq";
// Has to print the same characters as the jq program. Voices come before fades, so a clip can read
// "30/12/v5:10,in1.5,out2.5". The slice [:1] copes with a project without video tracks, as the "?"
// does in jq.
const char* const kAudioStickerSourcesPython =
    "def src(s):\n"
    "    v = ['v%d:%d' % (e['EffectType'], e['EffectParam']) for e in s['Effects']\n"
    "         if e['Type'] == 'audio_effect']\n"
    "    f = [('in' if e['FadeIn'] else 'out') + repr(e['Duration']) for e in s['Effects']\n"
    "         if e['Type'] == 'audio_fade']\n"
    "    return '%d/%d/' % (s['MixWeight'], s['DenoiseWeight']) + ','.join(v + f)\n"
    "t = d['Timeline']\n"
    "print(' '.join(src(s) for s in [c for v in t['VideoTracks'][:1] for c in v['ClipList']]\n"
    "               + [c for a in t['AudioTracks'] for c in a['ClipList']]\n"
    "               + [e for e in t['EffectTracks'] if e['Type'] == 'mv']))\n";

// The weight shows up as the number after the colon in Sources(), so type 3 with weight 40 reads
// "v3:40".
std::shared_ptr<ZanfoAudioEffect> AudioStickerVoice(int64_t type, int32_t weight) {
    auto voice = std::make_shared<ZanfoAudioEffect>();
    voice->setType(type);
    voice->setWeight(weight);
    return voice;
}

// The tests pass lengths such as 0.5 and 1.5, which are exact in binary and so print alike from jq
// and from Python.
std::shared_ptr<ZanfoAudioFade> AudioStickerFade(float seconds) {
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setShape(1);
    fade->setDuration(seconds);
    return fade;
}

// The start goes in with the text and the end is set afterwards; both are points in time, not a
// start and a length.
std::shared_ptr<ZanfoRollCaptionItemStyle> AudioStickerLine(const std::string& text, double start,
                                                            double end) {
    std::shared_ptr<ZanfoRollCaptionItemStyle> line =
        ZanfoRollCaptionItemStyle::initWithText(text, start);
    line->setEndTime(end);
    return line;
}

// Media is shared by the suite, while each test starts with a task folder of its own from the base
// class. Ids are chosen by the tests (70s for main clips, 80s for music, 90 for the MV) so that a
// list of ids shows at once where each came from.
class ProjectManagerAudioStickerEditsTest : public project_test::ManagerTaskTest {
  protected:
    // A 1 s part, a 2 s tone, a 64x48 picture and an animated package of three frames.
    static void SetUpTestSuite() {
        // Has to come first: Package() and Picture() both dereference media_.
        media_ = std::make_unique<testkit::TempDir>("zanfo_audio_sticker_media");
        fs::create_directories(Package());
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p " +
                ShellQuote(media_->File("part.mp4")),
            "-f lavfi -i sine=frequency=440:duration=2 -c:a aac " +
                ShellQuote(media_->File("tone.m4a")),
            "-f lavfi -i color=c=red:s=64x48 -frames:v 1 " + ShellQuote(Picture()),
            "-f lavfi -i testsrc2=size=16x16:rate=4 -frames:v 3 -start_number 0 " +
                ShellQuote(Package() + "/p%d.png"),
        }));
        // The three frames show pictures 0, 1 and 2, which ffmpeg wrote as p0.png to p2.png; "n"
        // gives the name prefix. Their spans of 0 to 0.5, 0.5 to 1.25 and 1.25 to 2.0 fill the
        // length "du" without a gap.
        ASSERT_TRUE(testkit::WriteFileText(
            Package() + "/config.json",
            R"({"type":0,"x":200,"y":300,"w":120,"h":80,"du":2.0,"n":"p","extendSection":1,)"
            R"("frameArry":[{"time":0,"pic":0},{"time":0.5,"pic":1},{"time":1.25,"pic":2}],)"
            R"("timeArry":[{"beginTime":0,"endTime":0.5},{"beginTime":0.5,"endTime":1.25},)"
            R"({"beginTime":1.25,"endTime":2.0}]})"));
    }
    static void TearDownTestSuite() { media_.reset(); }
    static std::string Picture() { return media_->File("sticker.png"); }
    static std::string Package() { return media_->File("package"); }

    // Stops if the base set-up failed. The folder is made here because an inotify watch needs an
    // existing directory, and some tests start watching before any manager exists.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ManagerTaskTest::SetUp());
        fs::create_directories(task_);
    }

    // The sources of the file, as jq and python (which must agree) read them.
    std::string Sources() const {
        // Reads the file, not the manager, so it shows what was really written. A disagreement
        // between the two readers is reported, and the jq text is returned either way.
        const std::string jq = JqRaw(ProjectFile(), kAudioStickerSourcesJq);
        EXPECT_EQ(jq, PythonPrints(ProjectFile(), kAudioStickerSourcesPython));
        return jq;
    }
    // The "Type" of every sticker track, in order, by jq and python.
    std::string StickerTypes() const {
        const std::string jq =
            JqRaw(ProjectFile(), "[.Timeline.PasterTracks[].Type] | join(\" \")");
        EXPECT_EQ(jq, PythonPrints(ProjectFile(),
                                   "print(' '.join(t['Type'] for t in "
                                   "d['Timeline']['PasterTracks']))"));
        return jq;
    }

    // The id given here is the one audioIds() lists and the edits take, so callers pick distinct
    // ones.
    static std::shared_ptr<ZanfoEffectMusic> Music(int32_t vid) {
        auto music = std::make_shared<ZanfoEffectMusic>();
        music->setPath(media_->File("tone.m4a"));
        music->setDuration(2.0);
        music->setEffectVid(vid);
        return music;
    }

    // Main clips of streams 70 and 71, music of streams 80 and 81 and an MV whose audio is stream
    // 90, written once.
    std::shared_ptr<KTPManager> OpenWithSources() {
        // The flag is false for a new project and true, in the tests below, to load the one
        // already in the folder.
        std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
        // Between here and commitUpdate() the additions are held back, so the main clips, both
        // pieces of music and the MV reach the file in a single write.
        manager->beginUpdate();
        std::vector<std::shared_ptr<ZanfoClip>> records;
        for (const int32_t stream : {70, 71}) {
            records.push_back(ZanfoClip::initWithVideoPath(media_->File("part.mp4"), 0));
            // The stream id is set before the clips are handed over; it is the number by which the
            // tests later look up each main clip.
            records.back()->setStreamId(stream);
        }
        ZanfoClipConstructor(manager).setMediaClips(records);
        manager->addAudioClip(Music(80));
        manager->addAudioClip(Music(81));
        auto mv = std::make_shared<ZanfoEffectMV>();
        mv->setPath(Package());
        mv->setAudioEffectVid(90);
        // The MV track is pushed straight into the timeline's list, past the manager's own
        // methods, so only the commit below gets it written.
        manager->project()->timeline()->internalEffectTracks().push_back(
            KTPEffectMVTrack::initWithEffctMV(mv));
        manager->commitUpdate();
        return manager;
    }

    // Declared inline, so the class needs no separate definition for it.
    static inline std::unique_ptr<testkit::TempDir> media_;
};

// One project goes through effects, weights, fades and calls without effect, in that order, each
// step building on the last. After each edit the write count, the public objects and the file are
// checked, as any of the three could lag behind.
TEST_F(ProjectManagerAudioStickerEditsTest, AudioEditsKeepRecordsAndPublicObjectsInStep) {
    // Created before the project is opened, so that its first write is counted too.
    TaskFolderEvents writes(task_);
    ASSERT_TRUE(writes.ok());
    std::shared_ptr<KTPManager> manager = OpenWithSources();
    EXPECT_EQ(writes.TakeWrites(), 1);
    // The argument is a set of flags, combined by OR. Ids come in a fixed order, main clips, then
    // music, then MV, as the call with 7, which asks for all three kinds, shows.
    EXPECT_EQ(manager->audioIds(KTPManager::kAudioIdsMainClips | KTPManager::kAudioIdsMVTracks),
              (AudioStickerIds{70, 71, 90}));
    EXPECT_EQ(manager->audioIds(0), AudioStickerIds{});
    EXPECT_EQ(manager->audioIds(KTPManager::kAudioIdsAudioClips), (AudioStickerIds{80, 81}));
    EXPECT_EQ(manager->audioIds(7), (AudioStickerIds{70, 71, 80, 81, 90}));

    std::shared_ptr<KTPVideoTrackClip> clip = manager->mainVideoTrackClipWithId(70);
    std::shared_ptr<KTPAudioTrackClip> music = manager->audioTrackClipWithId(80);
    std::shared_ptr<KTPEffectMVTrack> mv = std::dynamic_pointer_cast<KTPEffectMVTrack>(
        manager->project()->timeline()->internalEffectTracks().at(0));
    ASSERT_TRUE(clip && music && mv);
    // The public objects are fetched once, before any edit. The later checks on them therefore
    // prove that edits reach objects already handed out, not just ones built afterwards.
    const std::shared_ptr<ZanfoClip> record = clip->nativeClip();
    const std::shared_ptr<ZanfoEffectMusic> tune = music->nativeAudio();
    const std::shared_ptr<ZanfoEffectMV> package = mv->nativeEffectMV();
    using Voices = std::vector<std::shared_ptr<ZanfoAudioEffect>>;

    // Three ids, one write, one shared record whose public object is the caller's effect.
    const auto echo = AudioStickerVoice(3, 40);
    manager->addAudioEffect(echo, {70, 80, 90});
    EXPECT_EQ(writes.TakeWrites(), 1);
    ASSERT_TRUE(clip->audioEffect());
    // All three hold one and the same effect record, so changing it in place would change every
    // holder.
    EXPECT_EQ(clip->audioEffect(), music->audioEffect());
    EXPECT_EQ(clip->audioEffect(), mv->audioEffect());
    EXPECT_EQ(clip->audioEffect()->editorEffect(), echo);
    EXPECT_EQ(record->audioEffects(), Voices{echo});
    EXPECT_EQ(tune->audioEffects(), Voices{echo});
    EXPECT_EQ(package->audioEffects(), Voices{echo});
    // In order these are clips 70 and 71, music 80 and 81, and the MV. Those not named in the call
    // keep "100/0/" with nothing after it.
    EXPECT_EQ(Sources(), "100/0/v3:40 100/0/ 100/0/v3:40 100/0/ 100/0/v3:40");

    // A second effect replaces the first wherever it reaches.
    const auto robot = AudioStickerVoice(5, 10);
    manager->addAudioEffect(robot, {70, 71});
    EXPECT_EQ(writes.TakeWrites(), 1);
    // The vector holds only the new effect, so the old one was removed, not added to. Streams 80
    // and 90 still show v3:40 although they shared the record with 70, so 70 got a new record.
    EXPECT_EQ(record->audioEffects(), Voices{robot});
    EXPECT_EQ(Sources(), "100/0/v5:10 100/0/v5:10 100/0/v3:40 100/0/ 100/0/v3:40");

    // Deleting by type: clip 70's voice is of type 5 and stays.
    manager->deleteAudioEffect(3, {70, 80});
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(record->audioEffects(), Voices{robot});
    // Music 80 had type 3 and loses it. The MV has the same type but was not named, so it keeps
    // its voice in the line below.
    EXPECT_EQ(tune->audioEffects(), Voices{});
    EXPECT_EQ(Sources(), "100/0/v5:10 100/0/v5:10 100/0/ 100/0/ 100/0/v3:40");

    // Weights reach the record and the public object alike, the main clip's record included,
    // so re-reading the records keeps them.
    manager->setAudioWeight(30, {70, 80, 90});
    EXPECT_EQ(writes.TakeWrites(), 1);
    // The ids differ from those of the weight call on purpose: 80 gets only the weight, 81 only
    // the denoise, and 70 and 90 both, which gives four different results to tell apart.
    manager->setAudioDenoise(12, {70, 81, 90});
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(record->audioMixWeight(), 30);
    EXPECT_EQ(record->denoiseWeight(), 12);
    EXPECT_EQ(tune->audioMixWeight(), 30);
    EXPECT_EQ(manager->audioTrackClipWithId(81)->nativeAudio()->audioDenoiseWeight(), 12);
    EXPECT_EQ(package->audioMixWeight(), 30);
    EXPECT_EQ(package->audioDenoiseWeight(), 12);
    // Stream 70 reads 30/12, 71 is untouched at 100/0, 80 reads 30/0, 81 reads 100/12 and 90 reads
    // 30/12. Their voices are unaffected by either call.
    const std::string weighed = "30/12/v5:10 100/0/v5:10 30/0/ 100/12/ 30/12/v3:40";
    EXPECT_EQ(Sources(), weighed);
    // Re-reads the records from the public objects. Had a weight been stored in the record alone,
    // this is where it would be lost.
    manager->syncClips();
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(Sources(), weighed);

    // A fade set twice leaves one of its direction; the public fade is the caller's.
    const auto softIn = AudioStickerFade(0.5f), slowIn = AudioStickerFade(1.5f);
    const auto slowOut = AudioStickerFade(2.5f);
    manager->setAudioFade(softIn, true, {70, 80});
    manager->setAudioFade(slowIn, true, {70, 80});
    manager->setAudioFade(slowOut, false, {70});
    // No update is open, so each of the three calls writes by itself, including the one whose fade
    // is replaced at once.
    EXPECT_EQ(writes.TakeWrites(), 3);
    EXPECT_EQ(record->fadeIn(), slowIn);
    EXPECT_EQ(record->fadeOut(), slowOut);
    EXPECT_EQ(tune->fadeIn(), slowIn);
    // As with effects, the ids of one call share one fade record.
    EXPECT_EQ(clip->fadeInEffect(), music->fadeInEffect());
    EXPECT_EQ(Sources(), "30/12/v5:10,in1.5,out2.5 100/0/v5:10 30/0/in1.5 100/12/ 30/12/v3:40");
    // Only the fade-in of 70 goes. The MV has no fade, which does not stop the write because 70
    // did change, and music 80 keeps in1.5 because it was not named.
    manager->deleteAudioFade(true, {70, 90});
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(record->fadeIn(), nullptr);
    EXPECT_EQ(record->fadeOut(), slowOut);
    EXPECT_EQ(Sources(), "30/12/v5:10,out2.5 100/0/v5:10 30/0/in1.5 100/12/ 30/12/v3:40");

    // No object, no ids, or ids that reach nothing: nothing changes, nothing is written.
    const std::string before = testkit::ReadFileText(ProjectFile());
    // Started here so that messages from the edits above are not counted.
    testkit::UmbLogCapture log;
    manager->addAudioEffect(nullptr, {70});
    manager->addAudioEffect(echo, {});
    manager->addAudioEffect(echo, {999});
    manager->deleteAudioEffect(5, {});
    // Clip 70 does hold an effect of type 5, so only the ids keep this call from deleting it.
    manager->deleteAudioEffect(5, {999, -1});
    manager->setAudioWeight(1, {});
    manager->setAudioWeight(1, {999});
    manager->setAudioDenoise(1, {999});
    manager->setAudioFade(nullptr, true, {70});
    manager->setAudioFade(softIn, true, {});
    manager->setAudioFade(softIn, true, {999});
    manager->deleteAudioFade(false, {999});
    EXPECT_EQ(writes.TakeWrites(), 0);
    EXPECT_EQ(testkit::ReadFileText(ProjectFile()), before);
    EXPECT_EQ(record->audioEffects(), Voices{robot});
    // Twelve calls, eight messages. The number fits the two null objects and the six calls whose
    // ids match nothing, with the four empty id lists passing silently.
    EXPECT_EQ(log.Count("KTPManager", "nothing changed"), 8u);
}

// After loading, the public objects no longer come from the caller but are built from the records.
// An edit must still replace the loaded effect and fade in both places, not add beside them.
TEST_F(ProjectManagerAudioStickerEditsTest, EditsOfAReopenedProjectReplaceTheLoadedEffects) {
    {
        // The inner scope ends the first manager's life before the project is opened again, so the
        // second one can know only what the file says.
        std::shared_ptr<KTPManager> manager = OpenWithSources();
        manager->addAudioEffect(AudioStickerVoice(3, 40), {70, 80, 90});
        manager->setAudioFade(AudioStickerFade(0.5f), true, {70, 90});
    }
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, true);
    ASSERT_TRUE(manager);
    // Identifiers are handed out afresh on loading, but for the MV's stored stream.
    const AudioStickerIds main = manager->audioIds(KTPManager::kAudioIdsMainClips);
    ASSERT_EQ(main.size(), 2u);
    // The tests must therefore name the clip by main[0] from here on. The MV needs no such lookup,
    // since its 90 is stored.
    EXPECT_NE(main[0], 70);
    EXPECT_EQ(manager->audioIds(KTPManager::kAudioIdsMVTracks), AudioStickerIds{90});

    // The public objects are built from the loaded records, and the loaded effects leave both.
    TaskFolderEvents writes(task_);
    const auto robot = AudioStickerVoice(5, 10);
    const auto fade = AudioStickerFade(1.5f);
    manager->addAudioEffect(robot, {main[0], 90});
    manager->setAudioFade(fade, true, {main[0], 90});
    // Watching began after loading, so these are just the two edits.
    EXPECT_EQ(writes.TakeWrites(), 2);
    const std::shared_ptr<ZanfoClip> record =
        manager->mainVideoTrackClipWithId(main[0])->nativeClip();
    EXPECT_EQ(record->audioEffects(), std::vector<std::shared_ptr<ZanfoAudioEffect>>{robot});
    EXPECT_EQ(record->fadeIn(), fade);
    auto mv = std::dynamic_pointer_cast<KTPEffectMVTrack>(
        manager->project()->timeline()->internalEffectTracks().at(0));
    ASSERT_TRUE(mv);
    EXPECT_EQ(mv->nativeEffectMV()->audioEffects(),
              std::vector<std::shared_ptr<ZanfoAudioEffect>>{robot});
    // The first clip and the MV carry the new voice and the new fade alone; the loaded v3:40 and
    // in0.5 are gone from them. Music 80 was not named and keeps its loaded voice.
    EXPECT_EQ(Sources(), "100/0/v5:10,in1.5 100/0/ 100/0/v3:40 100/0/ 100/0/v5:10,in1.5");
}

// Adding music makes a new track each time, and deleting it takes the track away once it is empty.
// The last part builds a track of two clips to show that it is only the empty one that goes.
TEST_F(ProjectManagerAudioStickerEditsTest, EveryMusicHasATrackOfItsOwn) {
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
    TaskFolderEvents writes(task_);
    // Prints the number of clips of each audio track, so "1 1" means two tracks of one clip while
    // "2" means one track of two.
    const std::string lengths = "[.Timeline.AudioTracks[].ClipList | length] | join(\" \")";
    const std::string pyLengths =
        "print(' '.join(str(len(a['ClipList'])) for a in d['Timeline']['AudioTracks']))";

    const auto first = Music(80), second = Music(81);
    ASSERT_TRUE(manager->addAudioClip(first));
    ASSERT_TRUE(manager->addAudioClip(second));
    EXPECT_EQ(writes.TakeWrites(), 2);
    EXPECT_EQ(JqRaw(ProjectFile(), lengths), "1 1");
    // The record hands back the caller's own music object, compared by address. An id nobody holds
    // gives null.
    EXPECT_EQ(manager->audioTrackClipWithId(81)->nativeAudio(), second);
    EXPECT_EQ(manager->audioTrackClipWithId(82), nullptr);

    // No music or no path: refused.
    testkit::UmbLogCapture log;
    auto silent = Music(82);
    // The path is an optional string: no value at all and, further down, an empty one are refused
    // alike.
    silent->setPath(std::nullopt);
    EXPECT_FALSE(manager->addAudioClip(nullptr));
    EXPECT_FALSE(manager->addAudioClip(silent));
    silent->setPath("");
    EXPECT_FALSE(manager->addAudioClip(silent));
    EXPECT_EQ(log.Count("KTPManager", "nothing added"), 3u);
    EXPECT_EQ(writes.TakeWrites(), 0);

    manager->deleteAudioClipWithId(80);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(JqRaw(ProjectFile(), lengths), "1");
    // An id that matches nothing still writes.
    manager->deleteAudioClipWithId(12345);
    EXPECT_EQ(writes.TakeWrites(), 1);

    // A track of two clips loses the one clip and stays.
    manager->project()->timeline()->internalAudioTracks().at(0)->internalClipList().push_back(
        KTPAudioTrackClip::initWithAudio(Music(83)));
    // Pushing into the internal list bypasses the manager, so nothing would be written without
    // this call.
    manager->save();
    EXPECT_EQ(JqRaw(ProjectFile(), lengths), "2");
    // Empties the count, so the save above is not taken for a write of the deletion below.
    writes.TakeWrites();
    manager->deleteAudioClipWithId(81);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(JqRaw(ProjectFile(), lengths), "1");
    EXPECT_EQ(PythonPrints(ProjectFile(), pyLengths), "1");
    // The clip that was deleted is 81; 83, pushed in by hand, is found by its id like any other.
    EXPECT_EQ(manager->audioIds(KTPManager::kAudioIdsAudioClips), AudioStickerIds{83});
}

// Stickers are matched to tracks by id. The test adds, moves and removes them, and in between
// makes sure that each refused call leaves the tracks and the file exactly as they were.
TEST_F(ProjectManagerAudioStickerEditsTest, OneTrackPerStickerAndUnknownKindsChangeNothing) {
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
    TaskFolderEvents writes(task_);
    std::shared_ptr<ZanfoImageSticker> image = ZanfoImageSticker::initWithImagePath(Picture());
    ASSERT_TRUE(image);
    // Pixels of this display size are saved as fractions: centre 360 / 720 = 0.5 and 320 / 1280 =
    // 0.25, size 180 / 720 = 0.25 and 128 / 1280 = 0.1. The times are saved as start and end, so
    // 1.0 with a length of 2.0 becomes 1 and 3.
    image->setDisplaySize({720, 1280});
    image->setCenter({360, 320});
    image->setSize({180, 128});
    image->setStartTime(1.0);
    image->setDuration(2.0);
    const std::shared_ptr<KTPStickerBaseTrack> track = manager->addSticker(image);
    ASSERT_TRUE(std::dynamic_pointer_cast<KTPImageStickerTrack>(track));
    EXPECT_EQ(manager->findStickerWithId(image->stickerId()), track);
    const std::string place =
        "[.Timeline.PasterTracks[0] | .X, .Y, .Width, .Height, .TimelineIn, .TimelineOut] | "
        "map(tostring) | join(\" \")";
    EXPECT_EQ(JqRaw(ProjectFile(), place), "0.5 0.25 0.25 0.1 1 3");

    // The same sticker again: the same track, moved.
    image->setCenter({180, 640});
    EXPECT_EQ(manager->addSticker(image), track);
    // Adding a known sticker and updating it lead to the same result. Both write, which with the
    // first addition makes the three writes counted next.
    EXPECT_EQ(manager->updateSticker(image), track);
    EXPECT_EQ(writes.TakeWrites(), 3);
    EXPECT_EQ(StickerTypes(), "photo");
    // Only the centre has changed, to 180 / 720 = 0.25 and 640 / 1280 = 0.5; size and times are as
    // before.
    EXPECT_EQ(JqRaw(ProjectFile(), place), "0.25 0.5 0.25 0.1 1 3");

    // A caption through its controller: the track keeps the controller.
    std::shared_ptr<ZanfoCaptionSticker> caption = ZanfoCaptionSticker::init();
    caption->setDisplaySize({720, 1280});
    caption->setText("Hello there");
    auto controller = ZanfoCaptionStickerController::initWithModel(caption);
    const std::shared_ptr<KTPStickerBaseTrack> captionTrack =
        manager->addStickerWithController(controller);
    ASSERT_TRUE(std::dynamic_pointer_cast<KTPCaptionTrack>(captionTrack));
    // Compared by address: the track has to keep the caller's controller, not make one of its own
    // around the same caption.
    EXPECT_EQ(captionTrack->controller(), controller);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(StickerTypes(), "photo caption");
    EXPECT_EQ(JqRaw(ProjectFile(), ".Timeline.PasterTracks[1].Text"), "Hello there");

    // A kind other than 0..2 (alone, or with the id of a held track), no sticker, no controller
    // or a controller of no sticker: no track, nothing written.
    const std::string before = testkit::ReadFileText(ProjectFile());
    testkit::UmbLogCapture log;
    auto strange = std::make_shared<AudioStickerStrangeSticker>();
    EXPECT_FALSE(manager->addSticker(strange));
    // Now the unknown kind carries the id of the image already held, so the refusal has to come
    // before the held track is updated or replaced.
    strange->refreshStickerId(image->stickerId());
    EXPECT_FALSE(manager->addSticker(strange));
    EXPECT_FALSE(
        manager->addStickerWithController(std::make_shared<ZanfoStickerController>(strange)));
    // The inner method refuses the kind as well, so the check does not depend on which way a
    // sticker comes in.
    EXPECT_FALSE(manager->_addSticker(strange));
    EXPECT_EQ(log.Count("KTPManager", "not 0..2; nothing added"), 4u);
    EXPECT_FALSE(manager->addSticker(nullptr));
    EXPECT_FALSE(manager->addStickerWithController(nullptr));
    // This controller is valid, but its model is no sticker.
    EXPECT_FALSE(manager->addStickerWithController(
        std::make_shared<ZanfoRenderBaseController>(std::make_shared<ZanfoRenderModel>())));
    // A new caption was never added, so there is no track to update, and updating does not add
    // one.
    EXPECT_FALSE(manager->updateSticker(ZanfoCaptionSticker::init()));
    EXPECT_FALSE(manager->removeSticker(-5));
    EXPECT_EQ(writes.TakeWrites(), 0);
    EXPECT_EQ(testkit::ReadFileText(ProjectFile()), before);
    // The track held under the shared id is still the same object after all the refusals.
    EXPECT_EQ(manager->findStickerWithId(image->stickerId()), track);

    EXPECT_EQ(manager->removeSticker(image->stickerId()), track);
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(StickerTypes(), "caption");
    // The track is gone, so a second removal returns null and, unlike audio deletion, writes
    // nothing.
    EXPECT_FALSE(manager->removeSticker(image->stickerId()));
    EXPECT_EQ(writes.TakeWrites(), 0);
}

// The older paster classes go in through methods of their own but end up in the same list of
// sticker tracks, under one set of ids. The second half reuses ids across kinds to show which
// track gives way.
TEST_F(ProjectManagerAudioStickerEditsTest, OlderPastersBecomeStickerAndCaptionTracks) {
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
    TaskFolderEvents writes(task_);
    // Gives any older paster an id and the same place. The id becomes the sticker id of its track,
    // so passing an id used before is how the test sets up a replacement.
    const auto place = [](ZanfoEffectPasterBase& paster, int32_t id) {
        paster.refreshOriginVid(id);
        paster.setDisplaySize({720, 1280});
        paster.setPosition({360, 640});
        paster.setSize({144, 128});
        paster.setStartTime(0.5);
        paster.setEndTime(2.5);
    };
    auto picture = ZanfoEffect::initWithFile<ZanfoEffectStaticImage>(Picture());
    place(*picture, 501);
    auto animated = ZanfoEffectPaster::initWithFile(Package());
    ASSERT_TRUE(animated);
    place(*animated, 502);

    auto imageTrack =
        std::dynamic_pointer_cast<KTPImageStickerTrack>(manager->addImagePaster(picture));
    auto gifTrack = std::dynamic_pointer_cast<KTPGifStickerTrack>(manager->addGifPaster(animated));
    ASSERT_TRUE(imageTrack && gifTrack);
    EXPECT_EQ(writes.TakeWrites(), 2);
    EXPECT_EQ(imageTrack->stickerId(), 501);
    // The track keeps the caller's older object itself, and so does the animated one below.
    EXPECT_EQ(imageTrack->oldImage(), picture);
    EXPECT_EQ(gifTrack->stickerId(), 502);
    EXPECT_EQ(gifTrack->oldPaster(), animated);
    EXPECT_EQ(StickerTypes(), "photo gif");
    EXPECT_EQ(JqRaw(ProjectFile(), "[.Timeline.PasterTracks[].ApiVersion] | join(\" \")"), "-1 -1");

    // Without a paster or its file nothing is added.
    EXPECT_FALSE(manager->addImagePaster(nullptr));
    // An image made without a file has nothing to show and is refused like a null one.
    EXPECT_FALSE(manager->addImagePaster(std::make_shared<ZanfoEffectStaticImage>()));
    EXPECT_FALSE(manager->addGifPaster(nullptr));
    EXPECT_FALSE(manager->addSubtitle(nullptr));
    EXPECT_FALSE(manager->addBubbleCaption(nullptr));
    EXPECT_EQ(writes.TakeWrites(), 0);

    // A subtitle with the animated sticker's id replaces that track at the end of the list; the
    // same subtitle again updates its track in place.
    auto subtitle = std::make_shared<ZanfoEffectSubtitle>();
    // This is the id of the animated sticker, whose track is of another kind and so cannot be
    // updated into a subtitle.
    place(*subtitle, 502);
    subtitle->setText("Hello");
    const std::shared_ptr<KTPSubtitleTrack> subtitleTrack = manager->addSubtitle(subtitle);
    ASSERT_TRUE(subtitleTrack);
    EXPECT_EQ(StickerTypes(), "photo subtitle");
    subtitle->setText("Bye");
    // Same id and same kind now, so the track object stays and only its text changes, which the
    // file confirms with "Bye".
    EXPECT_EQ(manager->addSubtitle(subtitle), subtitleTrack);
    // One write for the replacement, which both removes a track and adds one, and one for the
    // update.
    EXPECT_EQ(writes.TakeWrites(), 2);
    EXPECT_EQ(StickerTypes(), "photo subtitle");
    EXPECT_EQ(JqRaw(ProjectFile(), ".Timeline.PasterTracks[1].Text"), "Bye");

    // A bubble caption replaces the subtitle of its id, and a subtitle the picture of its id.
    auto bubble = std::make_shared<ZanfoEffectCaption>();
    place(*bubble, 502);
    bubble->setText("Bubble");
    const std::shared_ptr<KTPBubbleCaptionTrack> bubbleTrack = manager->addBubbleCaption(bubble);
    ASSERT_TRUE(bubbleTrack);
    EXPECT_EQ(manager->addBubbleCaption(bubble), bubbleTrack);
    auto second = std::make_shared<ZanfoEffectSubtitle>();
    place(*second, 501);
    ASSERT_TRUE(manager->addSubtitle(second));
    // The caption, the same caption again and the second subtitle write once each.
    EXPECT_EQ(writes.TakeWrites(), 3);
    // The new track goes to the end each time. After the bubble the list was "photo
    // bubble_caption"; the subtitle then took the photo's id, so the photo left the front and the
    // subtitle was appended.
    EXPECT_EQ(StickerTypes(), "bubble_caption subtitle");
    EXPECT_EQ(manager->findStickerWithId(502), bubbleTrack);
}

// A project has its roll captions in one track, which each new list replaces as a whole. The test
// follows that track through two lists, a reload, removal and the loss of its only font.
TEST_F(ProjectManagerAudioStickerEditsTest, RollCaptionsAreReplacedWholeInOneWrite) {
    std::shared_ptr<KTPManager> manager = KTPManager::initWithTaskPath(task_, false);
    std::shared_ptr<ZanfoImageSticker> image = ZanfoImageSticker::initWithImagePath(Picture());
    ASSERT_TRUE(image);
    // This photo is a bystander: it must outlive each change to the roll captions below.
    manager->addSticker(image);
    TaskFolderEvents writes(task_);
    const std::string times =
        "[.Timeline.PasterTracks[] | select(.Type == \"roll_captions\") | .Items[] | "
        ".TimelineIn, .TimelineOut] | map(tostring) | join(\" \")";
    // The format %g drops a trailing ".0", so 1.0 prints as "1", just as jq writes it.
    const std::string pyTimes =
        "print(' '.join('%g' % x for t in d['Timeline']['PasterTracks'] "
        "if t['Type'] == 'roll_captions' for i in t['Items'] "
        "for x in (i['TimelineIn'], i['TimelineOut'])))";

    // A line of 1..3 s is saved as 1 and 3.
    manager->updateRollCaptionList({AudioStickerLine("one", 1.0, 3.0)});
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(StickerTypes(), "photo roll_captions");
    EXPECT_EQ(JqRaw(ProjectFile(), times), "1 3");
    EXPECT_EQ(PythonPrints(ProjectFile(), pyTimes), "1 3");

    // New lines replace the track in one write, the very styles handed back.
    const std::vector<std::shared_ptr<ZanfoRollCaptionItemStyle>> lines = {
        AudioStickerLine("two", 2.5, 4.0), AudioStickerLine("three", 5.0, 6.0)};
    manager->updateRollCaptionList(lines);
    // Dropping the old track and adding the new one must not show as two writes, or a reader could
    // meet a file without captions in between.
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(StickerTypes(), "photo roll_captions");
    EXPECT_EQ(JqRaw(ProjectFile(), times), "2.5 4 5 6");
    EXPECT_EQ(PythonPrints(ProjectFile(), pyTimes), "2.5 4 5 6");
    auto roll = std::dynamic_pointer_cast<KTPRollCaptionTrack>(
        manager->project()->timeline()->internalStickerTracks().back());
    ASSERT_TRUE(roll);
    // Compares two vectors of shared pointers, so the track must hold the very same style objects
    // in the same order.
    EXPECT_EQ(roll->editorItems(), lines);

    // Reopened, an item of 2.5..4 s gives a style of 2.5..4 s.
    manager = KTPManager::initWithTaskPath(task_, true);
    ASSERT_TRUE(manager);
    roll = std::dynamic_pointer_cast<KTPRollCaptionTrack>(
        manager->project()->timeline()->internalStickerTracks().back());
    ASSERT_TRUE(roll);
    // The size is checked with ASSERT because the first item is read right after it.
    ASSERT_EQ(roll->editorItems().size(), 2u);
    EXPECT_EQ(roll->editorItems()[0]->text(), "two");
    EXPECT_DOUBLE_EQ(roll->editorItems()[0]->startTime(), 2.5);
    EXPECT_DOUBLE_EQ(roll->editorItems()[0]->endTime(), 4.0);

    // The removed tracks are returned, here the single one fetched after the reload. With none
    // left, the second call returns an empty list and writes nothing.
    EXPECT_EQ(manager->removeAllRollCaptions(),
              std::vector<std::shared_ptr<KTPRollCaptionTrack>>{roll});
    // The same watcher has run since before the reload, so this single write also shows that
    // opening the project wrote nothing.
    EXPECT_EQ(writes.TakeWrites(), 1);
    EXPECT_EQ(StickerTypes(), "photo");
    EXPECT_TRUE(manager->removeAllRollCaptions().empty());
    EXPECT_EQ(writes.TakeWrites(), 0);

    // Removing the resource of the only line drops the whole track.
    manager->updateRollCaptionList({AudioStickerLine("only", 0.0, 1.0)});
    roll = std::dynamic_pointer_cast<KTPRollCaptionTrack>(
        manager->project()->timeline()->internalStickerTracks().back());
    ASSERT_TRUE(roll);
    const std::vector<std::shared_ptr<KTPResourceModel>> resources = roll->allResources();
    // One line uses one font, so the track lists one resource, and taking it away leaves the track
    // without a line.
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0]->module(), KTPResourceModel::kResourceModuleRollCaptionFont);
    EXPECT_TRUE(manager->project()->timeline()->removeNodeWithResource(*resources[0]));
    manager->save();
    // One write from the new caption list and one from save(). Removing the node acts on the
    // timeline alone and does not write by itself.
    EXPECT_EQ(writes.TakeWrites(), 2);
    EXPECT_EQ(StickerTypes(), "photo");
}

}  // namespace
}  // namespace zanfo
