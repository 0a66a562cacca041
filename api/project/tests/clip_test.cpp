// Media clip records on ffmpeg-made media (sizes, durations against ffprobe), the length limit
// and media replacement tables, the dictionary form of clips and tracks, and the audio project
// file.
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoActionNotifications.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoRotateAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/project/ZanfoAudioProjectClient.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoTrack.h"
#include "platform/DataRoot.h"
#include "platform/NotificationCenter.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

using testkit::ShellQuote;

// The media every case reads, made once: a 5 s 1280x720 video shown a quarter turn, 4 s and 10 s
// plain videos, a 3.3 s GIF and a 640x480 PNG and JPEG.
class ClipMedia : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, when no fixture object exists yet, so what it
    // makes has to live in a static member.
    static void SetUpTestSuite() {
        // Must come first: File() goes through dir_, and the commands below are built with it.
        dir_ = new testkit::TempDir("zanfo_clip");
        const auto video = [](const std::string& name, int seconds) {
            return "-f lavfi -i testsrc=size=320x240:rate=25 -t " + std::to_string(seconds) +
                   " -c:v libx264 -pix_fmt yuv420p " + ShellQuote(File(name));
        };
        // rotated.mp4 is made from plain.mp4, so the two share one inner list with plain.mp4
        // first. The copy keeps the 1280x720 frames as they are and only marks them as turned by
        // 90 degrees.
        ASSERT_TRUE(testkit::FfmpegChains({
            {"-f lavfi -i testsrc=size=1280x720:rate=25 -t 5 -c:v libx264 -preset ultrafast "
             "-pix_fmt yuv420p " +
                 ShellQuote(File("plain.mp4")),
             "-i " + ShellQuote(File("plain.mp4")) + " -c copy -metadata:s:v:0 rotate=90 " +
                 ShellQuote(File("rotated.mp4"))},
            {video("four.mp4", 4)},
            {video("ten.mp4", 10)},
            {"-f lavfi -i testsrc=size=64x48:rate=10 -t 3.3 " + ShellQuote(File("anim.gif"))},
            {"-f lavfi -i testsrc=size=640x480 -frames:v 1 " + ShellQuote(File("still.png"))},
            {"-f lavfi -i testsrc=size=640x480 -frames:v 1 " + ShellQuote(File("still.jpg"))},
        }));
    }
    // Runs after the last test of the suite, so paths from File() hold good for each test but not
    // beyond.
    static void TearDownTestSuite() { delete dir_; }
    static std::string File(const std::string& name) { return dir_->File(name); }

    // The reference length, taken from ffprobe rather than from the code under test. It is -1 when
    // the probe yields no format section, which no real length comes near.
    static double ProbedDuration(const std::string& name) {
        const rapidjson::Document probe = testkit::FfprobeJson("-show_format", File(name));
        if (!probe.IsObject() || !probe.HasMember("format")) return -1;
        // ffprobe writes the duration into its JSON as a string, hence the conversion.
        return std::stod(probe["format"]["duration"].GetString());
    }

    // Shared by the suite's tests, which read the media but write nothing there.
    static testkit::TempDir* dir_;
};
testkit::TempDir* ClipMedia::dir_ = nullptr;

TEST_F(ClipMedia, MediaFactsMatchTheFiles) {
    std::shared_ptr<ZanfoClip> rotated = ZanfoClip::initWithVideoPath(File("rotated.mp4"), 0.5);
    // The stored frames are 1280x720; the quarter turn swaps the sides, so the clip reports the
    // size as shown.
    EXPECT_EQ(rotated->mediaWidth(), 720);
    EXPECT_EQ(rotated->mediaHeight(), 1280);
    EXPECT_NEAR(rotated->totalDuration(), ProbedDuration("rotated.mp4"), 0.001);
    // A clip made from a video starts out covering the whole file.
    EXPECT_EQ(rotated->duration(), rotated->totalDuration());
    EXPECT_EQ(rotated->fadeDuration(), 0.5);

    std::shared_ptr<ZanfoClip> plain = ZanfoClip::initWithVideoPath(File("plain.mp4"), 0);
    EXPECT_EQ(plain->mediaWidth(), 1280);
    EXPECT_EQ(plain->mediaHeight(), 720);

    std::shared_ptr<ZanfoClip> gif = ZanfoClip::initWithGifPath(File("anim.gif"));
    EXPECT_EQ(gif->mediaType(), ZanfoClip::kGif);
    // This is 3.3 rounded to float and widened to double again, so a GIF's length passes through a
    // float. Computing it in double would give 3.3 and fail this exact check.
    EXPECT_EQ(gif->totalDuration(), 3.299999952316284);
    EXPECT_EQ(gif->duration(), gif->totalDuration());

    for (const char* name : {"still.png", "still.jpg"}) {
        // A still image has no length of its own: totalDuration stays 0 and the 3 passed here
        // becomes the clip's duration.
        std::shared_ptr<ZanfoClip> image = ZanfoClip::initWithImagePath(File(name), 3, 1);
        EXPECT_EQ(image->mediaWidth(), 640) << name;
        EXPECT_EQ(image->mediaHeight(), 480) << name;
        EXPECT_EQ(image->totalDuration(), 0) << name;
        image->setStartTime(100);  // not limited without a length
        EXPECT_EQ(image->duration(), 3) << name;
    }

    // A missing file: length 0, sizes kept, nothing limited.
    plain->setSrc(File("missing.mp4"));
    EXPECT_EQ(plain->totalDuration(), 0);
    EXPECT_EQ(plain->mediaWidth(), 1280);
}

TEST(ZanfoClipTest, DefaultsAndMixWeight) {
    ZanfoClip clip;
    EXPECT_EQ(clip.audioMixWeight(), 100);
    EXPECT_EQ(clip.brightnessValue(), 0.5f);
    EXPECT_EQ(clip.contrastValue(), 0.25f);
    EXPECT_EQ(clip.saturationValue(), 0.5f);
    EXPECT_EQ(clip.sharpnessValue(), 0.0f);
    EXPECT_EQ(clip.vignetteValue(), 0.0f);
    // A negative weight becomes 50, neither 0 nor the default of 100. The dictionary then carries
    // the 50, so the -1 does not reach a saved project.
    clip.setAudioMixWeight(-1);
    EXPECT_EQ(clip.audioMixWeight(), 50);
    EXPECT_EQ(clip.toDictionary()->pemrik_longValueForKey("audioMixWeight"), 50);
}

TEST(ZanfoClipTest, LimitDurationTable) {
    // The start is held to the total length first, then the duration to what is left after it: 4
    // and 8 of 10 give 4 and 10 - 4 = 6, while 12 and 3 give 10 and 0.
    struct Case {
        double start, duration;
        double wantStart, wantDuration;
    };
    // totalDuration 10; start is set before duration.
    const Case cases[] = {
        {4, 8, 4, 6},   {12, 3, 10, 0}, {0, 10, 0, 10},
        {10, 1, 10, 0}, {2, 3, 2, 3},   {9.5, 1, 9.5, 0.5},
    };
    for (const Case& c : cases) {
        ZanfoClip clip;
        // Has to be set before the other two, since a total length of 0 means there is no limit.
        clip.setTotalDuration(10);
        clip.setStartTime(c.start);
        clip.setDuration(c.duration);
        EXPECT_EQ(clip.startTime(), c.wantStart) << c.start << " " << c.duration;
        EXPECT_EQ(clip.duration(), c.wantDuration) << c.start << " " << c.duration;
    }
    // Setting the current value does not apply the limit.
    ZanfoClip clip;
    // Accepted in full because the total length is still 0. Setting that to 10 afterwards does not
    // shorten the duration either.
    clip.setDuration(20);
    clip.setTotalDuration(10);
    clip.setDuration(20);
    EXPECT_EQ(clip.duration(), 20);
    // A new value does run the limit: 19 is cut to 10 - 0 = 10.
    clip.setDuration(19);
    EXPECT_EQ(clip.duration(), 10);
}

TEST_F(ClipMedia, ReplacePathTable) {
    // One attempt to swap the media of a clip that starts at 1 and lasts 5. wantStart remains 1
    // where the swap is refused, and also for an image.
    struct Case {
        const char* file;
        int64_t type;
        double start;
        bool replaced;
        double wantStart;
    };
    // A video or GIF is taken when its length minus the start still covers the 5 seconds: from 5
    // in a 10 second file exactly 5 are left, from 6 only 4. Type 2 is the number kAudioPart is
    // stored as.
    const Case cases[] = {
        {"four.mp4", ZanfoClip::kVideo, 0, false, 1},     // shorter than the clip's 5 s
        {"ten.mp4", ZanfoClip::kVideo, 6, false, 1},      // 10 - 6 < 5
        {"ten.mp4", ZanfoClip::kVideo, -2, true, 0},      // start taken as 0
        {"ten.mp4", ZanfoClip::kVideo, 5, true, 5},       // exactly fits
        {"rotated.mp4", ZanfoClip::kVideo, 0, true, 0},   // 5 s fits
        {"anim.gif", ZanfoClip::kGif, 0, false, 1},       // 3.3 s < 5 s
        {"still.png", ZanfoClip::kImage, 3, true, 1},     // keeps start and duration
        {"missing.mp4", ZanfoClip::kVideo, 0, false, 1},  // no file
        {"ten.mp4", 2, 0, false, 1},                      // not a replaceable type
    };
    for (const Case& c : cases) {
        // A fresh clip for each case, so an accepted swap cannot influence the next one.
        ZanfoClip clip;
        clip.setSrc(File("ten.mp4"));
        clip.setStartTime(1);
        clip.setDuration(5);
        // Taken before the call, to show later that a refusal changed nothing that is written out.
        const std::shared_ptr<KTPDictionary> before = clip.toDictionary();
        EXPECT_EQ(clip.replacePath(File(c.file), c.type, c.start), c.replaced) << c.file;
        EXPECT_EQ(clip.startTime(), c.wantStart) << c.file;
        // Holds for accepted and refused swaps alike: the duration is never trimmed to make new
        // media fit.
        EXPECT_EQ(clip.duration(), 5) << c.file;
        if (!c.replaced) {
            // The identity members can stay in this comparison because both dictionaries come from
            // the same clip object.
            EXPECT_TRUE(KTPValue(before) == KTPValue(clip.toDictionary())) << c.file;
            continue;
        }
        EXPECT_EQ(clip.src(), File(c.file));
        EXPECT_EQ(clip.mediaType(), c.type);
        if (c.type == ZanfoClip::kVideo) {
            EXPECT_NEAR(clip.totalDuration(), ProbedDuration(c.file), 0.001);
            // c.file is a char pointer, so one side has to be a std::string for == to compare the
            // text. The rotated file shows its turned width of 720.
            EXPECT_EQ(clip.mediaWidth(), c.file == std::string("rotated.mp4") ? 720 : 320);
        } else {
            // An image brings its own size but no length, so the total length of the earlier ten
            // second video remains.
            EXPECT_NEAR(clip.totalDuration(), ProbedDuration("ten.mp4"), 0.001);
            EXPECT_EQ(clip.mediaWidth(), 640);
            EXPECT_EQ(clip.mediaHeight(), 480);
        }
    }
    // A GIF that is long enough: its sizes are cleared.
    ZanfoClip clip;
    clip.setSrc(File("plain.mp4"));
    // At 3 seconds the clip fits into the 3.3 second GIF, which the 5 second clips of the table
    // did not.
    clip.setDuration(3);
    EXPECT_TRUE(clip.replacePath(File("anim.gif"), ZanfoClip::kGif, 0));
    // The clip had a width of 1280 from plain.mp4; the swap must not leave that behind as if it
    // were the GIF's.
    EXPECT_EQ(clip.mediaWidth(), 0);
    EXPECT_EQ(clip.totalDuration(), 3.299999952316284);
}

// Reads text as a clip through the reflective reader.
std::shared_ptr<ZanfoClip> ClipFromJSON(const std::string& text) {
    std::optional<KTPValue> value = KTPJSONParse(text);
    // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one. The null check after it handles text that does not parse.
    EXPECT_TRUE(value && value->dictionary()) << text;
    if (!value) return nullptr;
    return ZanfoJSONModel::initWithDictionary<ZanfoClip>(value->dictionary().get());
}

TEST(ZanfoClipTest, DictionaryRoundTrip) {
    // Mixes good values with ones the reader has to cope with: a weight below 0, an unknown key,
    // identity members that are not settable data, and action entries that cannot be used.
    std::shared_ptr<ZanfoClip> clip = ClipFromJSON(R"({
        "mediaType": 1, "src": "/nowhere/a.png", "mediaWidth": 64, "mediaHeight": 48,
        "startTime": 1.5, "duration": 2.25, "fadeDuration": 0.5, "displayMode": 2,
        "rotation": 90, "brightnessValue": 0.75, "horizontalFlip": true, "streamId": 7,
        "audioMixWeight": -3, "denoiseWeight": 4, "audioRecordStartTime": 8.5,
        "hash": 1, "description": "x", "unknown": [1],
        "transitionEffect": {"type": 2, "duration": 1.0},
        "actions": [{"type": "move", "duration": 1.0}, {"type": "alpha"}, {"type": "custom"},
                    {"type": "rotateRepeat"}, 3],
        "audioEffects": [{"type": 3, "weight": 40}, {"type": 1, "weight": 7}],
        "fadeIn": {"shape": 2, "duration": 0.5}})");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->src(), "/nowhere/a.png");
    EXPECT_EQ(clip->mediaWidth(), 64);
    EXPECT_EQ(clip->duration(), 2.25);
    EXPECT_EQ(clip->audioMixWeight(), 50);
    EXPECT_TRUE(clip->horizontalFlip());
    // Of the five entries only move and rotateRepeat come through, in their order. The bare alpha,
    // the custom one and the number 3 are passed over without failing the clip.
    ASSERT_EQ(clip->allActions().size(), 2u);
    EXPECT_TRUE(dynamic_cast<ZanfoMoveAction*>(clip->allActions()[0].get()));
    EXPECT_EQ(clip->allActions()[0]->duration(), 1.0f);
    EXPECT_TRUE(dynamic_cast<ZanfoRotateRepeatAction*>(clip->allActions()[1].get()));
    ASSERT_EQ(clip->audioEffects().size(), 2u);
    EXPECT_EQ(clip->audioEffects()[0]->weight(), 40);
    ASSERT_TRUE(clip->fadeIn());
    EXPECT_EQ(clip->fadeIn()->shape(), 2u);
    // The text has a fadeIn but no fadeOut, and the absent one stays null instead of becoming a
    // default object.
    EXPECT_FALSE(clip->fadeOut());
    ASSERT_TRUE(clip->transitionEffect());
    EXPECT_EQ(clip->transitionEffect()->kind(), ZanfoTransitionKind::kCircle);

    // Written, parsed as strict JSON and read again: the same dictionary but for the identity
    // members.
    const std::optional<std::string> text = KTPJSONString(KTPValue(clip->toDictionary()), true);
    ASSERT_TRUE(text);
    std::shared_ptr<ZanfoClip> again = ClipFromJSON(*text);
    ASSERT_TRUE(again);
    std::shared_ptr<KTPDictionary> first = clip->toDictionary();
    std::shared_ptr<KTPDictionary> second = again->toDictionary();
    for (const char* identity : {"hash", "description", "debugDescription"}) {
        // The clip writes these members itself. Checking that they are there keeps the removal
        // below from quietly doing nothing if one is renamed.
        EXPECT_TRUE(first->find(identity)) << identity;
        // They differ from one object to another, so two clips with equal content compare equal
        // only without them.
        first->remove(identity);
        second->remove(identity);
    }
    EXPECT_TRUE(KTPValue(first) == KTPValue(second)) << *text;
}

TEST(ZanfoClipTest, TransitionKinds) {
    // type is the number expected both on the clip and in the dictionary it writes.
    struct Case {
        const char* json;
        std::optional<int32_t> type;  // nothing: no transition
    };
    // An empty object still makes a transition, of type 0, while null or no key makes none. 5 is
    // kept, the out of range 9 and -1 both become 4, and a number given as a string is read as
    // that number.
    const Case cases[] = {
        {R"({})", std::nullopt},
        {R"({"transitionEffect": null})", std::nullopt},
        {R"({"transitionEffect": {}})", 0},
        {R"({"transitionEffect": {"type": 5}})", 5},
        {R"({"transitionEffect": {"type": 9}})", 4},
        {R"({"transitionEffect": {"type": -1}})", 4},
        {R"({"transitionEffect": {"type": "3"}})", 3},
    };
    for (const Case& c : cases) {
        std::shared_ptr<ZanfoClip> clip = ClipFromJSON(c.json);
        ASSERT_TRUE(clip);
        std::shared_ptr<KTPDictionary> written = clip->toDictionary();
        if (!c.type) {
            EXPECT_FALSE(clip->transitionEffect()) << c.json;
            // No transition means no key at all, not a null entry.
            EXPECT_FALSE(written->find("transitionEffect")) << c.json;
            continue;
        }
        ASSERT_TRUE(clip->transitionEffect()) << c.json;
        EXPECT_EQ(static_cast<int32_t>(clip->transitionEffect()->kind()), *c.type) << c.json;
        EXPECT_EQ(written->pemrik_dictionaryValueForKey("transitionEffect")
                      ->pemrik_intValueForKey("type"),
                  *c.type)
            << c.json;
    }
}

// The clip holds the caller's transition and writes its form; a custom transition read back has
// its package folder moved from an earlier installation's data container into the current one.
TEST(ZanfoClipTest, CustomTransitionFollowsTheContainer) {
    testkit::TempDir dir("zanfo_clip_transition");
    // The new path is compared as text further down, so symbolic links in the temporary
    // directory's path are resolved first.
    const std::string containers =
        std::filesystem::canonical(dir.path()).string() + "/Containers/Data/Application";
    // The data root is shared by the whole process and has to be in place before the clip is read,
    // since reading is what moves the path.
    platform::SetDataRoot(containers + "/NEW");
    // The folder is never created; the move from OLD to NEW works on the path text alone and keeps
    // the rest, Documents/wave.
    std::shared_ptr<ZanfoTransitionEffect> custom =
        ZanfoTransitionEffect::initWithPath(containers + "/OLD/Documents/wave");
    custom->setParamString(R"({"speed":2})");
    ZanfoClip clip;
    clip.setTransitionEffect(custom);
    EXPECT_EQ(clip.transitionEffect(), custom);

    std::shared_ptr<KTPDictionary> written = clip.toDictionary();
    std::shared_ptr<ZanfoClip> again = ZanfoJSONModel::initWithDictionary<ZanfoClip>(written.get());
    // Put back before the first ASSERT: a failed one leaves the test at once, and later tests
    // would run with this root.
    platform::SetDataRoot("");
    ASSERT_TRUE(again && again->transitionEffect());
    EXPECT_EQ(again->transitionEffect()->kind(), ZanfoTransitionKind::kCustom);
    EXPECT_EQ(again->transitionEffect()->path(), containers + "/NEW/Documents/wave");
    EXPECT_EQ(again->transitionEffect()->type(), 5u);
    EXPECT_EQ(again->transitionEffect()->paramString(), R"({"speed":2})");
    // No overlap was set above, so this is the value a custom transition has by itself.
    EXPECT_EQ(again->transitionEffect()->overlapDuration(), 1.0f);
}

TEST(ZanfoClipTest, ActionsListedOnce) {
    ZanfoClip clip;
    auto action = std::make_shared<ZanfoScaleAction>();
    clip.addAction(action);
    // The same object again, which the clip ignores. ZanfoAudioProjectClient differs here and
    // lists a clip as often as it is added.
    clip.addAction(action);
    EXPECT_EQ(clip.actions().size(), 1u);
    EXPECT_EQ(clip.convertActions()->size(), 1u);
    clip.removeAction(action);
    EXPECT_TRUE(clip.actions().empty());
}

// runAction aims the action at the clip's stream, lists it once and announces it each time;
// stopAction takes it out and announces that.
TEST(ZanfoClipTest, RunAndStopActionAnnounceTheAction) {
    std::vector<std::pair<std::string, std::shared_ptr<ZanfoAction>>> posts;
    // Declared after posts and so destroyed before it, because the observers write into that
    // vector by reference.
    std::vector<platform::NotificationCenter::Token> tokens;
    for (std::string_view name : {kNotificationAddAction, kNotificationRemoveAction}) {
        tokens.push_back(platform::NotificationCenter::Default()->AddObserver(
            std::string(name), [&posts](std::string_view posted, const std::any& object) {
                // any_cast matches the exact type. An action posted as a shared_ptr to its own
                // class, not to ZanfoAction, would be recorded as null and fail the last check.
                const auto* action = std::any_cast<std::shared_ptr<ZanfoAction>>(&object);
                posts.emplace_back(std::string(posted), action ? *action : nullptr);
            }));
    }
    ZanfoClip clip;
    clip.setStreamId(42);
    auto action = std::make_shared<ZanfoScaleAction>();
    clip.runAction(action);
    clip.runAction(action);
    EXPECT_EQ(clip.actions().size(), 1u);
    // Running the action points it at the clip's stream id and marks it as a stream action, so the
    // id has to be set on the clip beforehand.
    EXPECT_EQ(action->targetID(), 42);
    EXPECT_TRUE(action->isStream());
    clip.stopAction(action);
    EXPECT_TRUE(clip.actions().empty());
    // A null action is ignored and posts nothing, so the count stays at two additions and one
    // removal.
    clip.runAction(nullptr);
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].first, kNotificationAddAction);
    EXPECT_EQ(posts[1].first, kNotificationAddAction);
    EXPECT_EQ(posts[2].first, kNotificationRemoveAction);
    for (const auto& post : posts) EXPECT_EQ(post.second, action);
}

TEST(ZanfoTrackTest, ClipListRoundTrip) {
    std::optional<KTPValue> empty = KTPJSONParse(R"({"idTrack": 3, "clipList": []})");
    ASSERT_TRUE(empty);
    auto track = ZanfoJSONModel::initWithDictionary<ZanfoTrack>(empty->dictionary().get());
    ASSERT_TRUE(track);
    EXPECT_TRUE(track->clipList().empty());

    ZanfoTrack written;
    std::shared_ptr<KTPDictionary> bare = written.toDictionary();
    // A track without clips still writes its list, as an empty array and not as a missing key.
    std::shared_ptr<KTPArray> list = bare->pemrik_arrayValueForKey("clipList");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 0u);
    EXPECT_TRUE(bare->find("idTrack") && bare->find("volume"));

    written.setIdTrack(2);
    written.setVolume(1.0f);
    for (double duration : {1.0, 2.0}) {
        auto clip = std::make_shared<ZanfoClip>();
        clip->setDuration(duration);
        // clipList() returns the track's own list by reference, so the push changes the track
        // itself.
        written.clipList().push_back(clip);
    }
    auto read = ZanfoJSONModel::initWithDictionary<ZanfoTrack>(written.toDictionary().get());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->idTrack(), 2);
    EXPECT_EQ(read->volume(), 1.0f);
    ASSERT_EQ(read->clipList().size(), 2u);
    // The second clip is still the one of 2 seconds: order survives the round trip.
    EXPECT_EQ(read->clipList()[1]->duration(), 2.0);
}

TEST(ZanfoAudioProjectClientTest, FilePassesJsonTool) {
    testkit::TempDir dir("zanfo_audio_project");
    const std::string path = dir.File("audio_project.json");
    ZanfoAudioProjectClient client;
    EXPECT_FALSE(client.saveDisk());  // no path
    client.setAudioProjectPath(path);
    ASSERT_TRUE(client.saveDisk());
    std::shared_ptr<KTPDictionary> saved = KTPJSONReadDictionaryFile(path);
    ASSERT_TRUE(saved);
    // Exactly the path and the clip list; unlike a clip's dictionary, the project file carries no
    // identity members.
    EXPECT_EQ(saved->size(), 2u);
    EXPECT_EQ(saved->pemrik_stringValueForKey("audioProjectPath"), path);
    EXPECT_EQ(saved->pemrik_arrayValueForKey("allClips")->size(), 0u);

    auto first = std::make_shared<ZanfoClip>();
    first->setMediaType(ZanfoClip::kAudioPart);
    first->setDuration(1.25);
    auto second = std::make_shared<ZanfoClip>();
    second->setAudioRecordStartTime(1.25);
    client.addClip(first);
    // Adding the same clip twice lists it twice, which makes 3 entries with the second clip.
    client.addClip(first);
    client.addClip(second);
    // Clips are matched by object, not by content, so a new default clip removes nothing.
    client.removeClip(std::make_shared<ZanfoClip>());  // not listed
    EXPECT_EQ(client.allClips().size(), 3u);
    // Takes out both entries of this clip in one call: 3 - 2 = 1.
    client.removeClip(first);
    ASSERT_EQ(client.allClips().size(), 1u);
    // Goes to the end, behind the second clip. The order checked in the saved file below depends
    // on this.
    client.addClip(first);
    ASSERT_TRUE(client.saveDisk());

    // json.tool exits with an error on text that is not valid JSON, so this is a check independent
    // of the project's own reader.
    const testkit::CommandResult tool =
        testkit::RunCommand("python3 -m json.tool " + ShellQuote(path), true);
    EXPECT_TRUE(tool.ok()) << tool.output;
    saved = KTPJSONReadDictionaryFile(path);
    ASSERT_TRUE(saved);
    std::shared_ptr<KTPArray> clips = saved->pemrik_arrayValueForKey("allClips");
    ASSERT_EQ(clips->size(), 2u);
    // The clip with the record start of 1.25 now comes first, followed by the one added again.
    EXPECT_EQ((*clips)[0].dictionary()->pemrik_doubleValueForKey("audioRecordStartTime"), 1.25);
    EXPECT_EQ((*clips)[1].dictionary()->pemrik_longValueForKey("mediaType"), 2);
}

}  // namespace
}  // namespace zanfo
