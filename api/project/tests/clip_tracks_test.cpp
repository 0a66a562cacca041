// The clip tracks: duration from the clip ends, the saved form of an empty track, the output size
// reaching clips (and their actions) without being saved, resources in order with removal by
// identity, "ClipList" read element by element, fresh track ids, and each kind through JSON text
// and back byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPAudioTrack.h"
#include "api/project/KTPPipVideoTrack.h"
#include "api/project/KTPPipVideoTrackClip.h"
#include "api/project/KTPTranslateAction.h"
#include "api/project/KTPVideoTrack.h"
#include "api/project/KTPVideoTrackClip.h"
#include "api/project/tests/support/RecordJSON.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using project_test::ParseObject;
using project_test::Text;

// Width and height differ on purpose: a swapped pair would change the pixel positions checked
// below, where the centre has to come out as 360 by 640.
constexpr ZanfoSize kClipTracksOutput = {720.0, 1280.0};

// A failed write yields a fixed marker that is not JSON, so it stands out in a failure message
// instead of looking like an empty result.
std::string ClipTracksPretty(const std::shared_ptr<KTPDictionary>& dictionary) {
    return KTPJSONString(KTPValue(dictionary), true).value_or("(unwritable)");
}

// One kind of clip track, loaded the way the timeline loads it.
struct ClipTrackKind {
    // More than a label for failure messages: ClipTrackIsAudio compares it with "audio", and that
    // picks the fixture and the log tag. Renaming the audio entry would silently give it the video
    // clips.
    const char* name;
    // The dictionary is only lent for the call. The video loaders also pass kClipTracksOutput,
    // while the audio loader takes no size.
    std::function<std::shared_ptr<KTPTrack>(const KTPDictionary*)> load;
};

const std::vector<ClipTrackKind>& ClipTrackKinds() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid in
    // every loop over the kinds.
    static const std::vector<ClipTrackKind> kinds = {
        {"main",
         [](const KTPDictionary* d) -> std::shared_ptr<KTPTrack> {
             return KTPVideoTrack::VideoTrackWithDictionary(d, kClipTracksOutput);
         }},
        {"pip",
         [](const KTPDictionary* d) -> std::shared_ptr<KTPTrack> {
             return KTPPipVideoTrack::VideoTrackWithDictionary(d, kClipTracksOutput);
         }},
        {"audio",
         [](const KTPDictionary* d) -> std::shared_ptr<KTPTrack> {
             return KTPAudioTrack::initWithDictionary(d);
         }},
    };
    return kinds;
}

// Null when the text does not parse to an object, hence the null checks in the tests. The parsed
// dictionary is released on return, so a loaded track has to hold by itself whatever it needs
// later.
std::shared_ptr<KTPTrack> ClipTrackFromText(const ClipTrackKind& kind, const std::string& json) {
    std::shared_ptr<KTPDictionary> d = ParseObject(json);
    return d ? kind.load(d.get()) : nullptr;
}

double ClipTrackDuration(const KTPTrack& track) {
    // The pointer cast gives null for a track that is not video, which leads to the audio branch.
    // There the reference cast throws std::bad_cast for any third kind, so a new kind needs its
    // own branch here and in ClipTrackEnds.
    if (auto* video = dynamic_cast<const KTPBaseVideoTrack*>(&track)) return video->duration();
    return dynamic_cast<const KTPAudioTrack&>(track).duration();
}

// The timelineOut of each clip, in list order.
std::vector<double> ClipTrackEnds(const KTPTrack& track) {
    // The ends are not sorted, so comparing the result with an expected vector checks the order of
    // the clips as well as their number.
    std::vector<double> ends;
    if (auto* video = dynamic_cast<const KTPBaseVideoTrack*>(&track)) {
        for (const auto& clip : video->internalClipList()) ends.push_back(clip->timelineOut());
    } else {
        for (const auto& clip : dynamic_cast<const KTPAudioTrack&>(track).internalClipList())
            ends.push_back(clip->timelineOut());
    }
    return ends;
}

// Two video clips, the second with a custom transition, an audio effect, an effect and an action
// of unknown kind, and a move.
constexpr const char* kVideoClipsJSON = R"([
    {"Type": 0, "Source": {"Path": "/m/clips/a.mp4", "SourceId": "a1"}, "In": 0.1, "Out": 3.1,
     "Duration": 10, "TimelineIn": 0, "TimelineOut": 3, "Width": 1920, "Height": 1080,
     "MixWeight": 70, "Scale": 0.8, "X": 0.25, "Y": 0.75, "Alpha": 0.5,
     "Border": {"Color": -65536, "Width": 0.05, "CornerRadius": 0.1},
     "Actions": [{"Type": "translate", "FromX": 0, "FromY": 0, "ToX": 1, "ToY": 1}]},
    {"Type": 1, "Source": {"Path": "/m/clips/b.png"}, "TimelineIn": 2.5, "TimelineOut": 7.5,
     "Effects": [{"Type": "transition", "TransitionType": 5, "OverlapDuration": 0.5,
                  "CustomSource": {"Path": "/m/transitions/wave"}, "ParamString": "{\"k\": 1}"},
                 {"Type": "audio_effect", "EffectType": 3, "EffectParam": 40},
                 {"Type": "sparkle", "Level": [1, 2]}],
     "Actions": [{"Type": "alpha", "From": 0.0, "To": 1.0}, {"Type": "spin", "Turns": 3}]}
])";

// A music and a dub with a fade.
constexpr const char* kAudioClipsJSON = R"([
    {"Type": 0, "Source": {"Path": "/m/music/song.mp3"}, "In": 1.5, "Out": 6.5, "TimelineIn": 0,
     "TimelineOut": 5, "MixWeight": 80},
    {"Type": 1, "Source": {"Path": "/m/dubs/voice.m4a"}, "In": 0, "Out": 2, "TimelineIn": 1,
     "TimelineOut": 3, "Effects": [{"Type": "audio_fade", "FadeIn": true, "Duration": 0.5}]}
])";

// The text is spliced in unescaped and need not be an array. ClipListIsReadElementByElement relies
// on this to pass null, a string or an object as the list.
std::string ClipTrackJSON(const std::string& clips) {
    return R"({"ClipList": )" + clips + "}";
}

bool ClipTrackIsAudio(const ClipTrackKind& kind) {
    // Wrapping the name in a std::string compares characters; comparing two const char* values
    // would compare addresses.
    return std::string(kind.name) == "audio";
}

// The tag of the kind's log lines.
std::string ClipTrackLogTag(const ClipTrackKind& kind) {
    // Main and pip share one tag, because their list warnings are logged under the name of the
    // common video base.
    return ClipTrackIsAudio(kind) ? "KTPAudioTrack" : "KTPBaseVideoTrack";
}

std::string ClipTrackFixture(const ClipTrackKind& kind) {
    // Both fixtures hold two clips, a count that LoadingReplacesTheClips depends on for each kind.
    return ClipTrackJSON(ClipTrackIsAudio(kind) ? kAudioClipsJSON : kVideoClipsJSON);
}

TEST(ClipTracksTest, DurationIsTheLatestClipEnd) {
    for (const ClipTrackKind& kind : ClipTrackKinds()) {
        // The latest end belongs to the middle clip, so taking the first (3), the last (5) or the
        // sum (15.5) would fail. All these numbers are exact in binary, which allows plain
        // equality.
        std::shared_ptr<KTPTrack> track = ClipTrackFromText(
            kind, ClipTrackJSON(R"([{"TimelineOut": 3.0}, {"TimelineIn": 2, "TimelineOut": 7.5},
                                    {"TimelineOut": 5.0}])"));
        ASSERT_NE(track, nullptr) << kind.name;
        EXPECT_EQ(ClipTrackDuration(*track), 7.5) << kind.name;
        // The input has no "Duration" of its own, so the saved number can only come from the
        // clips.
        EXPECT_EQ(track->saveToDictionary()->pemrik_floatValueForKey("Duration"), 7.5) << kind.name;

        // Empty, the saved track holds exactly these two keys; no id is saved.
        std::shared_ptr<KTPTrack> empty = ClipTrackFromText(kind, "{}");
        EXPECT_EQ(ClipTrackDuration(*empty), 0.0) << kind.name;
        // Comparing the whole text also pins the key order and the fractional form: a duration
        // written as 0 instead of 0.0 would fail.
        EXPECT_EQ(Text(empty->saveToDictionary()), R"({"ClipList":[],"Duration":0.0})")
            << kind.name;
    }
    // Tracks made empty in code save the same.
    EXPECT_EQ(Text(KTPVideoTrack().saveToDictionary()), R"({"ClipList":[],"Duration":0.0})");
    EXPECT_EQ(Text(KTPAudioTrack().saveToDictionary()), R"({"ClipList":[],"Duration":0.0})");
}

TEST(ClipTracksTest, ClipsKnowTheOutputSizeThatIsNeverSaved) {
    // Both tracks load from this one dictionary, and it is compared with a fresh parse further
    // down, so a loader that wrote the size into it would be caught.
    std::shared_ptr<KTPDictionary> input = ParseObject(ClipTrackJSON(kVideoClipsJSON));
    ASSERT_NE(input, nullptr);
    std::shared_ptr<KTPVideoTrack> main =
        KTPVideoTrack::VideoTrackWithDictionary(input.get(), kClipTracksOutput);
    std::shared_ptr<KTPPipVideoTrack> pip =
        KTPPipVideoTrack::VideoTrackWithDictionary(input.get(), kClipTracksOutput);
    // The casts give both list elements the same pointer type, which the braced list needs before
    // the loop can deduce its type.
    for (const KTPBaseVideoTrack* track : {static_cast<KTPBaseVideoTrack*>(main.get()),
                                           static_cast<KTPBaseVideoTrack*>(pip.get())}) {
        ASSERT_EQ(track->internalClipList().size(), 2u) << track->description();
        for (const auto& clip : track->internalClipList())
            EXPECT_EQ(clip->outputSize(), kClipTracksOutput) << track->description();
        // The move of the first clip places its positions in output pixels.
        auto move = std::dynamic_pointer_cast<KTPTranslateAction>(
            track->internalClipList()[0]->internalActions().at(0));
        // The cast gives null if the first action loaded as another class, so this stops the test
        // before the pointer is used.
        ASSERT_NE(move, nullptr);
        // The stored positions are centred, with Y pointing up. X becomes (1 + X) / 2 * 720 and Y
        // becomes (1 - Y) / 2 * 1280, so (0, 0) gives (360, 640) and (1, 1) gives (720, 0).
        EXPECT_EQ(move->from(), (ZanfoPoint{360.0, 640.0}));
        EXPECT_EQ(move->to(), (ZanfoPoint{720.0, 0.0}));
        // Neither the track nor any clip writes the size back.
        const std::string saved = ClipTracksPretty(track->saveToDictionary());
        EXPECT_EQ(saved.find("OutputWidth"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("OutputHeight"), std::string::npos) << saved;
    }
    const KTPBaseVideoTrackClip& mainClip = *main->clipList()[0];
    const KTPBaseVideoTrackClip& pipClip = *pip->clipList()[0];
    // Applied to a reference to a polymorphic object, typeid reports the class of the object
    // itself. The same JSON therefore has to give a different clip class on each track.
    EXPECT_EQ(typeid(mainClip), typeid(KTPVideoTrackClip));
    EXPECT_EQ(typeid(pipClip), typeid(KTPPipVideoTrackClip));
    // The caller's dictionary and its clips are left as they were.
    EXPECT_EQ(Text(input), Text(ParseObject(ClipTrackJSON(kVideoClipsJSON))));

    // Loaded without the factory, the clips know no size.
    std::shared_ptr<KTPVideoTrack> bare = KTPVideoTrack::initWithDictionary(input.get());
    ASSERT_EQ(bare->clipList().size(), 2u);
    // The clips still load from the same input; only the size is missing, so it stays at zero
    // instead of taking some default.
    EXPECT_EQ(bare->clipList()[0]->outputSize(), (ZanfoSize{0.0, 0.0}));
}

TEST(ClipTracksTest, ResourcesComeClipByClipWithTheirTransitions) {
    std::shared_ptr<KTPDictionary> input = ParseObject(ClipTrackJSON(kVideoClipsJSON));
    struct Case {
        std::shared_ptr<KTPBaseVideoTrack> track;
        // Expected both as the track's own module and as the module of each clip resource: 2 for
        // main, 3 for pip.
        uint64_t clipModule;
    };
    for (const Case& c :
         {Case{KTPVideoTrack::VideoTrackWithDictionary(input.get(), kClipTracksOutput), 2},
          Case{KTPPipVideoTrack::VideoTrackWithDictionary(input.get(), kClipTracksOutput), 3}}) {
        KTPBaseVideoTrack& track = *c.track;
        EXPECT_EQ(track.resourceModule(), c.clipModule);
        // A copy, not a reference: it keeps the clips alive and serves as the baseline after the
        // removals below shrink the track's list.
        const KTPBaseVideoTrack::ClipList clips = track.internalClipList();
        std::vector<std::shared_ptr<KTPResourceModel>> resources = track.allResources();
        // Two clips plus the custom transition of the second one. The audio effect and the effect
        // of unknown kind add no resource.
        ASSERT_EQ(resources.size(), 3u) << track.description();
        EXPECT_EQ(resources[0]->module(), c.clipModule);
        EXPECT_EQ(resources[1]->module(), c.clipModule);
        EXPECT_EQ(resources[2]->module(), KTPResourceModel::kResourceModuleCustomTransition);
        // The node is compared by address, so the resource must point at the very clip in the
        // list, not at an equal copy. Removal depends on this identity.
        EXPECT_EQ(resources[0]->ktpNode().get(), static_cast<void*>(clips[0].get()));
        EXPECT_EQ(resources[1]->ktpNode().get(), static_cast<void*>(clips[1].get()));
        EXPECT_EQ(resources[0]->source(), clips[0]->source());
        EXPECT_EQ(resources[2]->source()->path(), "/m/transitions/wave");

        // A node of no clip changes nothing; the transition leaves its clip in place; a clip goes.
        KTPResourceModel stranger(c.clipModule, std::make_shared<int>(1), nullptr);
        EXPECT_FALSE(track.removeNodeWithResource(stranger));
        // The result is true although the clip list stays the same: what goes is the transition
        // inside the second clip, and the resources drop from 3 to 2.
        EXPECT_TRUE(track.removeNodeWithResource(*resources[2]));
        EXPECT_EQ(track.internalClipList(), clips);
        EXPECT_EQ(track.allResources().size(), 2u);
        EXPECT_TRUE(track.removeNodeWithResource(*resources[0]));
        // The resource object is still held by the vector, but its clip has left the track, so a
        // repeated removal finds nothing and returns false.
        EXPECT_FALSE(track.removeNodeWithResource(*resources[0]));
        ASSERT_EQ(track.internalClipList().size(), 1u);
        EXPECT_EQ(track.internalClipList()[0], clips[1]);
    }

    // Audio: a music is module 4, a dub 5; a clip's own effects are not searched.
    std::shared_ptr<KTPAudioTrack> audio =
        KTPAudioTrack::initWithDictionary(ParseObject(ClipTrackJSON(kAudioClipsJSON)).get());
    const KTPAudioTrack::ClipList clips = audio->clipList();
    std::vector<std::shared_ptr<KTPResourceModel>> resources = audio->allResources();
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0]->module(), KTPResourceModel::kResourceModuleAudioClip);
    EXPECT_EQ(resources[1]->module(), KTPResourceModel::kResourceModuleAudioClipType1);
    EXPECT_EQ(resources[1]->ktpNode().get(), static_cast<void*>(clips[1].get()));
    EXPECT_EQ(resources[1]->source()->path(), "/m/dubs/voice.m4a");
    // The node is the fade inside the dub. On a video track the transition inside a clip was found
    // and removed; here the same kind of request must return false and leave the effect in place.
    KTPResourceModel fade(KTPResourceModel::kResourceModuleAudioClip,
                          std::shared_ptr<void>(clips[1]->internalEffects().at(0)), nullptr);
    EXPECT_FALSE(audio->removeNodeWithResource(fade));
    EXPECT_EQ(clips[1]->internalEffects().size(), 1u);
    EXPECT_TRUE(audio->removeNodeWithResource(*resources[1]));
    EXPECT_EQ(audio->internalClipList(), KTPAudioTrack::ClipList{clips[0]});
}

TEST(ClipTracksTest, ClipListIsReadElementByElement) {
    struct Case {
        std::string clipList;
        std::vector<double> ends;
        // One warning for each skipped element, or a single one when the value is not an array at
        // all.
        size_t warnings;
    };
    // In the first row 7 elements hold 2 objects, so 5 are skipped with a warning each and the
    // ends stay in order as 2 and 4. An explicit null is warned about once, unlike a missing key.
    const std::vector<Case> cases = {
        {R"([7, {"TimelineOut": 2}, "clip", null, [], {"TimelineOut": 4}, true])", {2.0, 4.0}, 5},
        {R"([{"TimelineOut": 1}])", {1.0}, 0},
        {R"([])", {}, 0},
        {R"({"TimelineOut": 1})", {}, 1},
        {R"("clips")", {}, 1},
        {R"(null)", {}, 1},
    };
    for (const ClipTrackKind& kind : ClipTrackKinds()) {
        const std::string tag = ClipTrackLogTag(kind);
        for (const Case& c : cases) {
            // Made before the load and anew for each row, so the count covers the messages of that
            // row only.
            testkit::UmbLogCapture log;
            std::shared_ptr<KTPTrack> track = ClipTrackFromText(kind, ClipTrackJSON(c.clipList));
            ASSERT_NE(track, nullptr);
            EXPECT_EQ(ClipTrackEnds(*track), c.ends) << kind.name << " " << c.clipList;
            EXPECT_EQ(log.Count(tag, "ClipList"), c.warnings) << kind.name << " " << c.clipList;
        }
        // No "ClipList" at all is an empty track, quietly.
        testkit::UmbLogCapture log;
        EXPECT_TRUE(ClipTrackEnds(*ClipTrackFromText(kind, "{}")).empty());
        EXPECT_EQ(log.Count(tag, "ClipList"), 0u) << kind.name;
    }
}

TEST(ClipTracksTest, LoadingReplacesTheClips) {
    for (const ClipTrackKind& kind : ClipTrackKinds()) {
        std::shared_ptr<KTPTrack> track = ClipTrackFromText(kind, ClipTrackFixture(kind));
        ASSERT_EQ(ClipTrackEnds(*track).size(), 2u) << kind.name;
        // The fixture left two clips, so a load that appended would end with three.
        track->loadFromDictionary(ParseObject(R"({"ClipList": [{"TimelineOut": 9}]})").get());
        EXPECT_EQ(ClipTrackEnds(*track), std::vector<double>{9.0}) << kind.name;
        track->loadFromDictionary(nullptr);
        // A null dictionary empties the track; it is not ignored.
        EXPECT_TRUE(ClipTrackEnds(*track).empty()) << kind.name;
    }
}

TEST(ClipTracksTest, EachLoadGivesFreshTrackIds) {
    std::shared_ptr<KTPDictionary> input = ParseObject(ClipTrackJSON(kVideoClipsJSON));
    std::shared_ptr<KTPVideoTrack> first =
        KTPVideoTrack::VideoTrackWithDictionary(input.get(), kClipTracksOutput);
    std::shared_ptr<KTPVideoTrack> second =
        KTPVideoTrack::VideoTrackWithDictionary(input.get(), kClipTracksOutput);
    // The audio tracks load the video fixture too, since only their ids matter here.
    std::shared_ptr<KTPAudioTrack> audioFirst = KTPAudioTrack::initWithDictionary(input.get());
    std::shared_ptr<KTPAudioTrack> audioSecond = KTPAudioTrack::initWithDictionary(input.get());
    EXPECT_GT(first->trackId(), 131072);
    // Both tracks come from the same input, so an id derived from the content would be equal. The
    // media ids of the clips are held to the same rule below.
    EXPECT_NE(first->trackId(), second->trackId());
    EXPECT_NE(audioFirst->trackId(), audioSecond->trackId());
    EXPECT_NE(first->clipList()[0]->mediaId(), second->clipList()[0]->mediaId());
    EXPECT_EQ(first->description(),
              "VideoTrack{ID=" + std::to_string(first->trackId()) + ", Clips=2}");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves out the changing id.
    EXPECT_EQ(KTPPipVideoTrack().description().rfind("PipVideoTrack{ID=", 0), 0u);
    EXPECT_EQ(audioFirst->description().rfind("AudioTrack{ID=", 0), 0u);
    // The engine's id replaces the generated one.
    first->updateTrackId(7);
    // The value 7 lies below the bound checked for generated ids, so an id from outside is taken
    // as given.
    EXPECT_EQ(first->trackId(), 7);
}

TEST(ClipTracksTest, AudioClipListIsASnapshotVideoClipListIsLive) {
    std::shared_ptr<KTPAudioTrack> audio =
        KTPAudioTrack::initWithDictionary(ParseObject(ClipTrackJSON(kAudioClipsJSON)).get());
    // Held by value, so it keeps 2 clips after the track loses one, while a new call sees 1.
    const KTPAudioTrack::ClipList taken = audio->clipList();
    audio->internalClipList().pop_back();
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(audio->clipList().size(), 1u);

    std::shared_ptr<KTPVideoTrack> main = KTPVideoTrack::VideoTrackWithDictionary(
        ParseObject(ClipTrackJSON(kVideoClipsJSON)).get(), kClipTracksOutput);
    // Had clipList returned a copy, this reference would have kept that copy alive with 2 clips.
    // Seeing 1 proves it is the track's own list, valid only as long as the track.
    const KTPBaseVideoTrack::ClipList& live = main->clipList();
    main->internalClipList().pop_back();
    EXPECT_EQ(live.size(), 1u);
}

TEST(ClipTracksTest, TheBaseTrackHasNoClipClass) {
    // The capture has to exist before the load, because the message is logged while the clips are
    // being read.
    testkit::UmbLogCapture log;
    std::shared_ptr<KTPBaseVideoTrack> base =
        KTPBaseVideoTrack::initWithDictionary(ParseObject(ClipTrackJSON(kVideoClipsJSON)).get());
    EXPECT_TRUE(log.Contains("子类必须实现", "KTPBaseVideoTrack"));
    // The input has two clips, yet the base can make none of them: the load still returns a track,
    // only without clips.
    EXPECT_TRUE(base->internalClipList().empty());
    EXPECT_EQ(base->resourceModule(), KTPResourceModel::kResourceModuleMainTrackClip);
}

TEST(ClipTracksTest, EveryKindThroughJSONTextByteForByte) {
    for (const ClipTrackKind& kind : ClipTrackKinds()) {
        std::shared_ptr<KTPTrack> track = ClipTrackFromText(kind, ClipTrackFixture(kind));
        ASSERT_NE(track, nullptr) << kind.name;
        // The comparison starts from the first save, not from the fixture, because saving adds
        // keys such as the track's "Duration" and lays the text out anew.
        const std::string first = ClipTracksPretty(track->saveToDictionary());
        std::shared_ptr<KTPTrack> again = ClipTrackFromText(kind, first);
        ASSERT_NE(again, nullptr) << kind.name;
        EXPECT_EQ(ClipTracksPretty(again->saveToDictionary()), first) << kind.name;
        // Two equal texts could both have lost a clip, so the ends are also compared with those of
        // the track loaded from the fixture.
        EXPECT_EQ(ClipTrackEnds(*again), ClipTrackEnds(*track)) << kind.name;
        // What no factory knows went through too.
        if (!ClipTrackIsAudio(kind)) {
            // Had the first load dropped the unknown effect or action, both saves would still
            // agree, so their names are looked for in the first text.
            EXPECT_NE(first.find("\"sparkle\""), std::string::npos) << kind.name;
            EXPECT_NE(first.find("\"spin\""), std::string::npos) << kind.name;
        }
    }
}

}  // namespace
}  // namespace zanfo
