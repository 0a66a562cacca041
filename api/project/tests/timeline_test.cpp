// The timeline: a full fixture over ffmpeg-made media through save and load (equal, a second save
// byte for byte), the output size reaching the loaders and never written, the video list by
// position, "Duration" derived from the main track only, unknown tags kept as read and
// non-object elements skipped alone, resources across every list with removal by resource, the
// position searches, and fresh ids on each load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPEffectAnimationFilterTrack.h"
#include "api/project/KTPEffectLutFilterTrack.h"
#include "api/project/KTPEffectMVTrack.h"
#include "api/project/KTPImageStickerTrack.h"
#include "api/project/KTPTimeline.h"
#include "api/project/tests/support/RecordJSON.h"
#include "api/project/tests/support/TimelineFixture.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using project_test::ParseObject;
using project_test::Text;

// Takes a new save on each call. The tests compare these strings whole, so key order and the way
// numbers are written count as much as the values.
std::string TimelinePretty(const KTPTimeline& timeline) {
    return KTPJSONString(KTPValue(timeline.saveToDictionary()), true).value_or("(unwritable)");
}

std::shared_ptr<KTPConfig> TimelineConfig(int32_t width, int32_t height) {
    auto config = std::make_shared<KTPConfig>();
    config->setOutputWidth(width);
    config->setOutputHeight(height);
    return config;
}

// A timeline sharing the configuration, loaded from the text.
std::shared_ptr<KTPTimeline> TimelineFromText(const std::string& text,
                                              const std::shared_ptr<KTPConfig>& config) {
    auto timeline = std::make_shared<KTPTimeline>();
    // Set before the load, because the loaders take the output size from this configuration while
    // they read the geometry. The timeline does not keep the configuration alive, so a caller that
    // needs it later has to hold it.
    timeline->setConfig(config);
    std::shared_ptr<KTPDictionary> d = ParseObject(text);
    EXPECT_TRUE(d) << text;
    // After a failed parse this passes null, which loads as an empty timeline; the expectation
    // above has already recorded the failure.
    timeline->loadFromDictionary(d.get());
    return timeline;
}

// The type() of each track in list order, so one comparison checks kinds, places and count
// together.
template <typename List>
std::vector<std::string> TimelineTypes(const List& tracks) {
    std::vector<std::string> types;
    for (const auto& track : tracks) types.push_back(track->type());
    return types;
}

// Adds to `lost` the path of each value of `in` that `out` does not hold at the same place:
// objects may gain keys, arrays keep their length, numbers compare in single precision and as
// numbers of any kind, other values exactly.
void TimelineKeptIn(const KTPValue& in, const KTPValue& out, const std::string& path,
                    std::vector<std::string>& lost) {
    if (in.dictionary()) {
        // push_back returns nothing, so this records the path and leaves in one statement. What
        // lies below a lost value is not listed separately.
        if (!out.dictionary()) return lost.push_back(path);
        for (const auto& [key, value] : in.dictionary()->entries()) {
            const KTPValue* kept = out.dictionary()->find(key);
            if (!kept) {
                // Reported with the key appended, for example "Timeline.AudioTracks", since there
                // is no kept value to descend into.
                lost.push_back(path + "." + key);
            } else {
                TimelineKeptIn(value, *kept, path + "." + key, lost);
            }
        }
    } else if (in.array()) {
        // A changed length counts as one loss at the array's own path. Going on would compare
        // elements that no longer belong together, or index past the shorter array.
        if (!out.array() || out.array()->size() != in.array()->size()) return lost.push_back(path);
        for (size_t i = 0; i < in.array()->size(); ++i) {
            TimelineKeptIn((*in.array())[i], (*out.array())[i],
                           path + "[" + std::to_string(i) + "]", lost);
        }
    } else if (in.isNumber()) {
        // A fixture value of 0 may come back as 0.0, and 0.1 as the float nearest to it, which
        // differs from the double 0.1. Narrowing both sides to float accepts the two.
        if (!out.isNumber() || float(in.doubleValue()) != float(out.doubleValue()))
            lost.push_back(path);
    } else if (!(in == out)) {
        lost.push_back(path);
    }
}

// One data root and one set of media for the whole suite: the fixture's ffmpeg runs are made once.
class TimelineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("zanfo_timeline");
        // Resolved, because tests compare resource paths as text and a linked temporary folder
        // could be spelled in two ways.
        root_ = fs::canonical(dir_->path()).string();
    }
    static void TearDownTestSuite() {
        // Static members would otherwise last until the program ends; resetting them here releases
        // them with the suite.
        fixture_.reset();
        dir_.reset();
    }
    void SetUp() override {
        // The data root is shared by the whole process and the fixture's "$HOME" paths resolve
        // against it. TearDown clears it, so each test has to set it again before loading
        // anything.
        platform::SetDataRoot(root_);
        config_ = TimelineConfig(720, 1280);
    }
    void TearDown() override { platform::SetDataRoot(""); }

    // Made on the first test that asks.
    const project_test::TimelineFixture& Fixture() {
        // Kept in a static member, so later tests find the media in place. The data root must be
        // set by now, which SetUp does before any test body runs.
        if (!fixture_) fixture_ = project_test::MakeTimelineFixture(root_);
        if (!fixture_) {
            // ASSERT cannot be used here because the function returns a value.
            ADD_FAILURE() << "the fixture's media could not be made";
            // An empty fixture gives the returned reference something to refer to, and keeps later
            // tests from running ffmpeg again after a failure.
            fixture_.emplace();
        }
        return *fixture_;
    }
    std::shared_ptr<KTPTimeline> FixtureTimeline() {
        return TimelineFromText(Fixture().text, config_);
    }

    static inline std::unique_ptr<testkit::TempDir> dir_;
    static inline std::string root_;
    static inline std::optional<project_test::TimelineFixture> fixture_;
    // Owned by the test object for the length of one test, because the timeline itself does not
    // keep its configuration alive.
    std::shared_ptr<KTPConfig> config_;
};

TEST_F(TimelineTest, FullFixtureSavesLoadsEqualAndSavesByteIdentical) {
    const project_test::TimelineFixture& fixture = Fixture();
    ASSERT_FALSE(fixture.text.empty());
    // Starts before the load, so the count of 0 further down covers what the loader logs.
    testkit::UmbLogCapture log;
    std::shared_ptr<KTPTimeline> first = FixtureTimeline();

    // ASSERT, since the next line goes through this pointer; a missing main track would otherwise
    // crash the test instead of failing it.
    ASSERT_TRUE(first->mainVideoTrack());
    EXPECT_EQ(first->mainVideoTrack()->clipList().size(), 3u);
    ASSERT_EQ(first->pipVideoTracks().size(), 1u);
    EXPECT_EQ(first->pipVideoTracks()[0]->clipList().size(), 1u);
    EXPECT_EQ(first->audioTracks().size(), 2u);
    EXPECT_EQ(TimelineTypes(first->stickerTracks()),
              (std::vector<std::string>{"photo", "gif", "caption", "subtitle", "bubble_caption",
                                        "roll_captions"}));
    EXPECT_EQ(TimelineTypes(first->effectTracks()),
              (std::vector<std::string>{"time_effect", "filter", "animation_filter", "lut_filter",
                                        "mv"}));
    // A raw track answers the tag it was read with, so the list of types above would also match if
    // a known kind had been kept raw. The cast tells the two apart.
    for (const auto& track : first->effectTracks())
        EXPECT_FALSE(std::dynamic_pointer_cast<KTPRawEffectTrack>(track)) << track->type();
    EXPECT_TRUE(first->paintTrack());
    EXPECT_TRUE(first->watermark());
    EXPECT_TRUE(first->tailWatermark());
    // 6.5, where the last main clip ends, and not the 99 stored in the file.
    EXPECT_EQ(first->duration(), fixture.mainTrackEnd);
    // A well-formed file keeps everything: no element was skipped or kept raw.
    EXPECT_EQ(log.Count("KTPTimeline", ""), 0u) << log.Tail(5);

    // The configuration's output size reached every loader that converts geometry.
    for (const auto& clip : first->mainVideoTrack()->clipList())
        EXPECT_EQ(clip->outputSize(), fixture.outputSize);
    EXPECT_EQ(first->pipVideoTracks()[0]->clipList()[0]->outputSize(), fixture.outputSize);
    auto photo = std::dynamic_pointer_cast<KTPImageStickerTrack>(first->stickerTracks()[0]);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->outputSize(), fixture.outputSize);
    for (const auto& track : first->globalTracks())
        EXPECT_EQ(track->outputSize(), fixture.outputSize);

    // The text of the first save is what the rest of this test is measured against: it is loaded
    // again, saved again and compared with the input.
    const std::string saved = TimelinePretty(*first);
    EXPECT_EQ(saved.find("OutputWidth"), std::string::npos);
    EXPECT_EQ(saved.find("OutputHeight"), std::string::npos);
    // Resource paths are full ones in memory but go back to their "$HOME" form on saving, so the
    // file does not depend on where the data root lies.
    EXPECT_NE(saved.find("$HOME/Documents/timeline_fixture/main/a.mp4"), std::string::npos);

    std::shared_ptr<KTPTimeline> second = TimelineFromText(saved, config_);
    // Equal values alone could still hide a change in how a number is written; the comparison of
    // the text in the next line catches that.
    EXPECT_EQ(KTPValue(second->saveToDictionary()), KTPValue(first->saveToDictionary()));
    EXPECT_EQ(TimelinePretty(*second), saved);
    EXPECT_EQ(second->duration(), first->duration());

    // Nothing of the file is lost on the way: every value of the input is in the saved text at
    // the same place (numbers in single precision), the derived "Duration" apart.
    std::shared_ptr<KTPDictionary> input = fixture.dictionary();
    // The input says 99 and the saved text 6.5, so this key would otherwise be listed as lost.
    input->remove("Duration");
    std::vector<std::string> lost;
    // One-way check: keys that saving adds are accepted, while a value that was dropped or changed
    // puts its path in the list and so in the failure message.
    TimelineKeptIn(KTPValue(input), KTPValue(ParseObject(saved)), "Timeline", lost);
    EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);
}

TEST_F(TimelineTest, DurationIsTheMainTrackEndWhateverTheFileSays) {
    struct Case {
        const char* name;
        const char* json;
        double duration;
    };
    // In the first case the ends are 5, 12.5 and 3, so the answer must be the largest
    // "TimelineOut" and not that of the last clip. The third case gives the other tracks ends from
    // 30 to 60, any of which would show if it leaked into the result of 4.
    const Case cases[] = {
        {"stored 99 next to a main track ending at 12.5",
         R"({"Duration": 99, "VideoTracks": [{"ClipList": [{"TimelineOut": 5},
             {"TimelineIn": 5, "TimelineOut": 12.5}, {"TimelineIn": 1, "TimelineOut": 3}]}]})",
         12.5},
        {"no video tracks",
         R"({"Duration": 99, "AudioTracks": [{"ClipList": [{"TimelineOut": 8}]}]})", 0.0},
        {"longer picture-in-picture, audio, sticker and effect tracks",
         R"({"VideoTracks": [{"ClipList": [{"TimelineOut": 4}]},
                             {"ClipList": [{"TimelineOut": 30}]}],
             "AudioTracks": [{"ClipList": [{"TimelineOut": 40}]}],
             "PasterTracks": [{"Type": "photo", "TimelineOut": 50}],
             "EffectTracks": [{"Type": "filter", "TimelineOut": 60}]})",
         4.0},
        {"an empty main track", R"({"Duration": 3, "VideoTracks": [{}]})", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<KTPTimeline> timeline = TimelineFromText(c.json, config_);
        EXPECT_EQ(timeline->duration(), c.duration);
        std::shared_ptr<KTPDictionary> saved = timeline->saveToDictionary();
        const KTPValue* stored = saved->find("Duration");
        ASSERT_TRUE(stored);
        // A float even for whole numbers: the duration is written as 0.0 and not as 0, as the
        // expected text at the end of this test shows.
        EXPECT_EQ(stored->kind(), KTPValue::Kind::kFloat);
        EXPECT_EQ(stored->doubleValue(), c.duration);
    }
    // An empty timeline saves the derived duration and five empty lists.
    EXPECT_EQ(Text(KTPTimeline().saveToDictionary()),
              R"({"AudioTracks":[],"Duration":0.0,"EffectTracks":[],"GlobalTracks":[],)"
              R"("PasterTracks":[],"VideoTracks":[]})");
}

TEST_F(TimelineTest, VideoTracksByPositionAndLoadingReplacesEverything) {
    std::shared_ptr<KTPTimeline> timeline =
        TimelineFromText(R"({"VideoTracks": [{"ClipList": [{"TimelineOut": 1}]}]})", config_);
    ASSERT_TRUE(timeline->mainVideoTrack());
    EXPECT_EQ(timeline->videoTracks().size(), 1u);
    EXPECT_TRUE(timeline->pipVideoTracks().empty());

    // Three objects: the first is the main track, the others picture-in-picture tracks in order.
    std::shared_ptr<KTPDictionary> three = ParseObject(
        R"({"VideoTracks": [{"ClipList": [{"TimelineOut": 1}]},
                            {"ClipList": [{"TimelineOut": 2}, {"TimelineOut": 2}]},
                            {"ClipList": [{"TimelineOut": 3}, {"TimelineOut": 3},
                                          {"TimelineOut": 3}]}],
            "GlobalTracks": [{"Type": "paint"}]})");
    // Loaded into a timeline that already holds one video track, so a loader that appended would
    // give four tracks and not three.
    timeline->loadFromDictionary(three.get());
    ASSERT_EQ(timeline->internalVideoTracks().size(), 3u);
    // videoTracks() hands out the main track alone and stays at 1, while internalVideoTracks()
    // holds all three.
    EXPECT_EQ(timeline->videoTracks().size(), 1u);
    EXPECT_EQ(timeline->mainVideoTrack(), timeline->internalVideoTracks()[0]);
    std::vector<std::shared_ptr<KTPPipVideoTrack>> pips = timeline->pipVideoTracks();
    ASSERT_EQ(pips.size(), 2u);
    // The clip counts of 2 and 3 identify the tracks, which shows that they kept the order of the
    // file.
    EXPECT_EQ(pips[0]->clipList().size(), 2u);
    EXPECT_EQ(pips[1]->clipList().size(), 3u);
    EXPECT_EQ(pips[0], timeline->internalVideoTracks()[1]);

    // A second load keeps nothing of the first.
    std::shared_ptr<KTPDictionary> other = ParseObject(R"({"AudioTracks": [{"ClipList": []}]})");
    // The new file has no "VideoTracks" or "GlobalTracks" at all, and the lists from the load
    // before must be emptied even so.
    timeline->loadFromDictionary(other.get());
    EXPECT_FALSE(timeline->mainVideoTrack());
    EXPECT_TRUE(timeline->videoTracks().empty());
    EXPECT_TRUE(timeline->pipVideoTracks().empty());
    EXPECT_EQ(timeline->audioTracks().size(), 1u);
    EXPECT_FALSE(timeline->paintTrack());
    // Null loads like an empty object: it clears the audio track of the previous load, and the
    // result saves the same text as a new timeline.
    timeline->loadFromDictionary(nullptr);
    EXPECT_EQ(Text(timeline->saveToDictionary()), Text(KTPTimeline().saveToDictionary()));
}

TEST_F(TimelineTest, UnknownTagsStayAsReadInTheirPlace) {
    struct Case {
        const char* list;
        const char* unknown;  // kept as read
        std::vector<std::string> types;
    };
    // The unknown element always stands between two known ones, so its place can be checked. A
    // missing "Type" and one that is no string, such as 7, both read as an empty type. Tags are
    // matched with their case, so "Paint" is unknown although "paint" is not.
    const Case cases[] = {
        {"EffectTracks",
         R"({"Type": "blur", "Radius": [1, 2], "Note": null})",
         {"filter", "blur", "mv"}},
        {"EffectTracks", R"({"Radius": 3})", {"filter", "", "mv"}},
        {"GlobalTracks",
         R"({"Type": "neon", "X": 0.5, "Glow": {"On": true}})",
         {"paint", "neon", "watermark"}},
        {"GlobalTracks", R"({"Type": "Paint"})", {"paint", "Paint", "watermark"}},
        {"PasterTracks",
         R"({"Type": "sparkle", "X": 0.25, "Stars": [1, "two"]})",
         {"photo", "sparkle", "gif"}},
        {"PasterTracks", R"({"Type": 7})", {"photo", "", "gif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.unknown);
        const std::string list = c.list;
        std::string elements;
        // The neighbours have to be kinds that the list under test knows, hence one pair for each
        // list.
        if (list == "EffectTracks") {
            elements = std::string(R"({"Type": "filter", "TimelineOut": 1}, )") + c.unknown +
                       R"(, {"Type": "mv", "TimelineOut": 2})";
        } else if (list == "GlobalTracks") {
            elements = std::string(R"({"Type": "paint"}, )") + c.unknown +
                       R"(, {"Type": "watermark", "X": 0.5})";
        } else {
            elements = std::string(R"({"Type": "photo", "X": 0.5}, )") + c.unknown +
                       R"(, {"Type": "gif", "X": 0.5})";
        }
        testkit::UmbLogCapture log;
        std::shared_ptr<KTPTimeline> timeline =
            TimelineFromText("{\"" + list + "\": [" + elements + "]}", config_);
        EXPECT_TRUE(log.Contains("kept as it was read")) << log.Tail(5);

        std::vector<std::string> types;
        if (list == "EffectTracks") types = TimelineTypes(timeline->effectTracks());
        if (list == "GlobalTracks") types = TimelineTypes(timeline->globalTracks());
        if (list == "PasterTracks") types = TimelineTypes(timeline->stickerTracks());
        EXPECT_EQ(types, c.types);

        std::shared_ptr<KTPDictionary> saved = timeline->saveToDictionary();
        const std::shared_ptr<KTPArray> written = saved->pemrik_arrayValueForKey(list);
        ASSERT_TRUE(written);
        // ASSERT, because the next line indexes the middle element.
        ASSERT_EQ(written->size(), 3u);
        // Both sides go through Text, so spacing and key order in the case's literal do not
        // matter, only its contents.
        EXPECT_EQ(Text((*written)[1].dictionary()), Text(ParseObject(c.unknown)));
        // Through the file and back, unchanged.
        const std::string text = TimelinePretty(*timeline);
        EXPECT_EQ(TimelinePretty(*TimelineFromText(text, config_)), text);
        // A raw track owns no file and is no paint track or watermark.
        EXPECT_EQ(timeline->paintTrack() != nullptr, list == "GlobalTracks");
        // The two known neighbours give one resource each. The raw element between them adds none,
        // not even for the tag "Paint" that differs from a known one by a single capital.
        if (list == "GlobalTracks")
            EXPECT_EQ(timeline->allResources().size(), 2u);  // paint and watermark only
    }
}

TEST_F(TimelineTest, ElementsThatAreNoObjectsAreSkippedAlone) {
    testkit::UmbLogCapture log;
    std::shared_ptr<KTPTimeline> timeline = TimelineFromText(
        R"({"VideoTracks": [7, {"ClipList": [{"TimelineOut": 2}]}, "pip", {"ClipList": []}, null],
            "AudioTracks": [{"ClipList": []}, 5, {"ClipList": []}],
            "PasterTracks": [[], {"Type": "photo"}],
            "EffectTracks": [{"Type": "time_effect"}, true],
            "GlobalTracks": [{"Type": "watermark"}, 1.5, {"Type": "tail_watermark"}]})",
        config_);
    // The first object is the main track even when something else comes before it.
    ASSERT_TRUE(timeline->mainVideoTrack());
    // Taken from the object behind the leading 7; the skipped number neither counts as a main
    // track nor shifts the time.
    EXPECT_EQ(timeline->duration(), 2.0);
    // Skipped values take up no position: of the two objects in the list the first is the main
    // track and the second, though empty, a picture-in-picture track.
    EXPECT_EQ(timeline->pipVideoTracks().size(), 1u);
    EXPECT_EQ(timeline->audioTracks().size(), 2u);
    EXPECT_EQ(TimelineTypes(timeline->stickerTracks()), (std::vector<std::string>{"photo"}));
    EXPECT_EQ(TimelineTypes(timeline->effectTracks()), (std::vector<std::string>{"time_effect"}));
    EXPECT_EQ(TimelineTypes(timeline->globalTracks()),
              (std::vector<std::string>{"watermark", "tail_watermark"}));
    // Three in the video list (7, "pip" and null) and one in each of the other four lists. The
    // empty array among the stickers counts too, as an array is no object.
    EXPECT_EQ(log.Count("KTPTimeline", "is no object; skipped"), 7u) << log.Tail(10);

    // A list that is no array loads nothing, with a line; a missing one silently.
    log.Clear();
    timeline = TimelineFromText(
        R"({"VideoTracks": {"ClipList": []}, "AudioTracks": "x", "PasterTracks": null,
            "EffectTracks": 3})",
        config_);
    EXPECT_TRUE(timeline->internalVideoTracks().empty());
    EXPECT_TRUE(timeline->audioTracks().empty());
    EXPECT_TRUE(timeline->stickerTracks().empty());
    EXPECT_TRUE(timeline->effectTracks().empty());
    // The object, the string, null and 3 make four. A null list is thus reported like one of the
    // wrong kind, while "GlobalTracks", which is absent, adds no line.
    EXPECT_EQ(log.Count("KTPTimeline", "is no array"), 4u) << log.Tail(10);
}

TEST_F(TimelineTest, NoOutputSizeNeverPutsNaNInTheFile) {
    // The text saved with a proper size is the yardstick: geometry is stored as fractions of the
    // output, so the size used for loading must not show in the file.
    const std::string withSize = TimelinePretty(*FixtureTimeline());
    // Without a configuration, with a 0 x 0 one, and with one whose configuration went away, the
    // loaders get 0 x 0 and every track keeps its stored fractions.
    std::shared_ptr<KTPTimeline> unconfigured =
        KTPTimeline::initWithDictionary(Fixture().dictionary().get());
    // This configuration lives until the end of the statement, which covers the load. At the time
    // of the save below it is gone, as is the one in the next line.
    std::shared_ptr<KTPTimeline> zero = TimelineFromText(Fixture().text, TimelineConfig(0, 0));
    // Only the height is 0 here, so a check that looked at the width alone, or for both sides
    // being 0, would let a division by zero through.
    std::shared_ptr<KTPTimeline> oneSide = TimelineFromText(Fixture().text, TimelineConfig(720, 0));
    std::shared_ptr<KTPTimeline> released = std::make_shared<KTPTimeline>();
    // The temporary pointer is the only owner, so the configuration is gone when this statement
    // ends and the load below runs without a size.
    released->setConfig(TimelineConfig(720, 1280));
    EXPECT_FALSE(released->config());
    released->loadFromDictionary(Fixture().dictionary().get());
    for (const auto& timeline : {unconfigured, zero, oneSide, released}) {
        const std::string text = TimelinePretty(*timeline);
        // JSON has no word for NaN or infinity, and a strict reader refuses a file with one. The
        // search covers the whole text, names and paths included, so a fixture text containing one
        // of these letter groups would fail here as well.
        for (const char* bad : {"nan", "NaN", "inf", "Infinity"})
            EXPECT_EQ(text.find(bad), std::string::npos) << bad;
        EXPECT_EQ(text, withSize);
    }
}

TEST_F(TimelineTest, ResourcesAcrossEveryListInOrder) {
    std::shared_ptr<KTPTimeline> timeline = FixtureTimeline();
    const std::string& m = Fixture().mediaDir;
    const KTPTimeline::ResourceList resources = timeline->allResources();
    struct Expected {
        uint64_t module;
        std::string path;
        // The object expected as the resource's node; null leaves it unchecked, as for the
        // transition package.
        const void* node;
    };
    const auto& main = timeline->mainVideoTrack()->clipList();
    const auto& effects = timeline->effectTracks();
    // The time effect at effects[0] has no entry, so the effect nodes start at index 1. Sticker
    // resources come last although the file lists them before effect and global tracks. That lets
    // the test pin down everything up to the photo and the gif and leave the number of caption
    // resources behind them open.
    const std::vector<Expected> expected = {
        {2, m + "/main/a.mp4", main[0].get()},
        {2, m + "/main/b.png", main[1].get()},
        {2, m + "/main/c.mp4", main[2].get()},
        {15, m + "/transitions/wave", nullptr},
        {3, m + "/pip/d.mp4", timeline->pipVideoTracks()[0]->clipList()[0].get()},
        {4, m + "/audio/music.m4a", timeline->audioTracks()[0]->clipList()[0].get()},
        {5, m + "/audio/voice.wav", timeline->audioTracks()[1]->clipList()[0].get()},
        {12, m + "/filters/glow", effects[1].get()},
        {14, m + "/filters/snow", effects[2].get()},
        {13, m + "/lut/warm.png", effects[3].get()},
        {11, m + "/mv/party", effects[4].get()},
        {16, m + "/global/paint.png", timeline->paintTrack().get()},
        {17, m + "/global/mark.png", timeline->watermark().get()},
        {18, m + "/global/tail.png", timeline->tailWatermark().get()},
        {10, m + "/stickers/cat.png", timeline->stickerTracks()[0].get()},
        {10, m + "/stickers/dog.gif", timeline->stickerTracks()[1].get()},
    };
    // ASSERT, as the loop below indexes resources up to the expected length; the caption resources
    // make the real list longer.
    ASSERT_GE(resources.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(resources[i]->module(), expected[i].module);
        ASSERT_TRUE(resources[i]->source());
        EXPECT_EQ(resources[i]->source()->path(), expected[i].path);
        EXPECT_TRUE(resources[i]->source()->isLocal());
        // Compares addresses: the node has to be the very clip or track object in the timeline,
        // because removal finds its target by identity.
        if (expected[i].node) EXPECT_EQ(resources[i]->ktpNode().get(), expected[i].node);
    }
    // What follows belongs to the caption kinds (fonts and packages, modules 6 to 9).
    for (size_t i = expected.size(); i < resources.size(); ++i) {
        EXPECT_GE(resources[i]->module(), KTPResourceModel::kResourceModuleRollCaptionFont);
        EXPECT_LE(resources[i]->module(), KTPResourceModel::kResourceModuleCaption);
    }
    // A time effect owns no file; an empty timeline none at all.
    EXPECT_TRUE(KTPTimeline().allResources().empty());
}

TEST_F(TimelineTest, RemovalByResource) {
    std::shared_ptr<KTPTimeline> timeline = FixtureTimeline();
    // Taken once before any removal, so a resource whose node has already left can still be looked
    // up and tried a second time.
    const KTPTimeline::ResourceList resources = timeline->allResources();
    // Finds a resource by module and by the end of its path. The module is needed too, since one
    // file may serve several kinds. A resource without a path is passed over, but each one must
    // have a source, which is read here without a check.
    auto find = [&resources](uint64_t module, const std::string& file) {
        for (const auto& resource : resources) {
            const std::optional<std::string>& path = resource->source()->path();
            if (resource->module() == module && path && path->ends_with(file)) return resource;
        }
        ADD_FAILURE() << "no resource " << file;
        // Gives the caller something to dereference once the failure is recorded; this needs a
        // list that is not empty.
        return resources.front();
    };
    auto main = timeline->mainVideoTrack();
    auto clipC = main->clipList()[2];
    // Counted beforehand, so that the check after the removal also shows that the clip's other
    // effects stayed.
    const size_t clipCEffects = clipC->internalEffects().size();

    // A custom transition goes from its clip; the clip stays.
    EXPECT_TRUE(timeline->removeNodeWithResource(*find(15, "transitions/wave")));
    EXPECT_EQ(clipC->internalEffects().size(), clipCEffects - 1);
    ASSERT_EQ(main->clipList().size(), 3u);

    // Main clips leave the main track, which stays even when empty; duration follows.
    EXPECT_TRUE(timeline->removeNodeWithResource(*find(2, "main/c.mp4")));
    EXPECT_EQ(main->clipList().size(), 2u);
    // With c gone, b is the last main clip and ends at 5. The value follows the clips at once,
    // without a save or a load in between.
    EXPECT_EQ(timeline->duration(), 5.0);
    EXPECT_TRUE(timeline->removeNodeWithResource(*find(2, "main/b.png")));
    EXPECT_TRUE(timeline->removeNodeWithResource(*find(2, "main/a.mp4")));
    // Compares pointers: the track is the same object as before, not a new empty one put in its
    // place.
    EXPECT_EQ(timeline->mainVideoTrack(), main);
    EXPECT_TRUE(main->clipList().empty());
    EXPECT_EQ(timeline->duration(), 0.0);

    // A picture-in-picture clip leaves its track; the track stays.
    EXPECT_TRUE(timeline->removeNodeWithResource(*find(3, "pip/d.mp4")));
    ASSERT_EQ(timeline->pipVideoTracks().size(), 1u);
    EXPECT_TRUE(timeline->pipVideoTracks()[0]->clipList().empty());

    EXPECT_TRUE(timeline->removeNodeWithResource(*find(5, "audio/voice.wav")));
    // The index is still valid because the emptied audio track stays in the list, as a video track
    // does.
    EXPECT_TRUE(timeline->audioTracks()[1]->clipList().empty());

    // Effect, global and sticker tracks that are the node leave their lists; the rest keep order.
    EXPECT_TRUE(timeline->removeNodeWithResource(*find(13, "lut/warm.png")));
    EXPECT_EQ(TimelineTypes(timeline->effectTracks()),
              (std::vector<std::string>{"time_effect", "filter", "animation_filter", "mv"}));
    EXPECT_TRUE(timeline->removeNodeWithResource(*find(17, "global/mark.png")));
    EXPECT_FALSE(timeline->watermark());
    EXPECT_TRUE(timeline->tailWatermark());
    EXPECT_TRUE(timeline->removeNodeWithResource(*find(10, "stickers/cat.png")));
    // The photo stood first, so the gif moves up to the front.
    EXPECT_EQ(timeline->stickerTracks().front()->type(), "gif");
    const size_t stickers = timeline->stickerTracks().size();

    // Removed once; a resource of another timeline, or of no node, removes nothing.
    const std::string before = TimelinePretty(*timeline);
    EXPECT_FALSE(timeline->removeNodeWithResource(*find(13, "lut/warm.png")));
    EXPECT_FALSE(timeline->removeNodeWithResource(*find(2, "main/a.mp4")));
    // The second timeline is loaded from the same text and has equal modules and paths but its own
    // node objects. That none of them removes anything shows that the path plays no part in the
    // match.
    for (const auto& resource : FixtureTimeline()->allResources())
        EXPECT_FALSE(timeline->removeNodeWithResource(*resource)) << resource->module();
    EXPECT_FALSE(timeline->removeNodeWithResource(KTPResourceModel(
        KTPResourceModel::kResourceModuleSticker, nullptr, std::make_shared<KTPSource>())));
    // Compared as whole text, so the refused calls above must have left every list as it was, and
    // not only the one they aimed at.
    EXPECT_EQ(TimelinePretty(*timeline), before);
    EXPECT_EQ(timeline->stickerTracks().size(), stickers);
    // Nothing was deleted on disk.
    EXPECT_TRUE(fs::exists(Fixture().mediaDir + "/main/a.mp4"));
    EXPECT_TRUE(fs::exists(Fixture().mediaDir + "/lut/warm.png"));
}

// A sticker track whose resources name its items, as a track of caption lines does.
class TimelineItemsTrack final : public KTPStickerTrack {
  public:
    std::string type() const override { return "items"; }
    // One resource for each item, all sharing one font. The node is the item and not the track, so
    // the timeline cannot find it by comparing tracks and has to pass the removal on to
    // removeNodeWithResource below.
    std::vector<std::shared_ptr<KTPResourceModel>> allResources() override {
        std::vector<std::shared_ptr<KTPResourceModel>> resources;
        for (const auto& item : items)
            resources.push_back(std::make_shared<KTPResourceModel>(6, item, font));
        return resources;
    }
    bool removeNodeWithResource(const KTPResourceModel& resource) override {
        // Matches by pointer. An item this track does not hold leaves the list alone and answers
        // false, so the search can go on in the other tracks.
        auto found = std::find(items.begin(), items.end(), resource.ktpNode());
        if (found == items.end()) return false;
        items.erase(found);
        return true;
    }
    // The numbers are not read; the two objects only serve as distinct addresses to name as nodes.
    std::vector<std::shared_ptr<void>> items = {std::make_shared<int>(1), std::make_shared<int>(2)};
    std::shared_ptr<KTPSource> font = std::make_shared<KTPSource>(KTPSource::kTypeFont);
};

TEST_F(TimelineTest, AStickerTrackOfItemsLeavesWithItsLastItem) {
    KTPTimeline timeline;
    auto items = std::make_shared<TimelineItemsTrack>();
    auto photo = std::make_shared<KTPImageStickerTrack>();
    timeline.setInternalStickerTracks({items, photo});
    const KTPTimeline::ResourceList resources = timeline.allResources();
    ASSERT_EQ(resources.size(), 3u);  // two items, then the photo

    // The first item goes and one is left, so the track keeps its place in the timeline.
    EXPECT_TRUE(timeline.removeNodeWithResource(*resources[0]));
    ASSERT_EQ(timeline.stickerTracks().size(), 2u);
    EXPECT_EQ(items->items.size(), 1u);
    // This was the last item: the track is now empty and the timeline drops it, while the photo
    // track, which holds no items, stays.
    EXPECT_TRUE(timeline.removeNodeWithResource(*resources[1]));
    EXPECT_EQ(timeline.stickerTracks(), (KTPTimeline::StickerTrackList{photo}));
    // A track that is the node itself goes at once.
    EXPECT_TRUE(timeline.removeNodeWithResource(*resources[2]));
    EXPECT_TRUE(timeline.stickerTracks().empty());
}

TEST_F(TimelineTest, SearchesByPositionAndClass) {
    // The tail watermark comes first: the exact-class search still tells it from the watermark.
    std::shared_ptr<KTPTimeline> timeline = TimelineFromText(
        R"({"GlobalTracks": [{"Type": "tail_watermark"}, {"Type": "paint"}, {"Type": "watermark"},
                             {"Type": "paint"}]})",
        config_);
    ASSERT_TRUE(timeline->watermark());
    ASSERT_TRUE(timeline->tailWatermark());
    EXPECT_EQ(timeline->watermark()->type(), "watermark");
    EXPECT_EQ(timeline->tailWatermark(), timeline->globalTracks()[0]);
    // Of the two paint tracks, at indexes 1 and 3, the first one is answered.
    EXPECT_EQ(timeline->paintTrack(), timeline->globalTracks()[1]);

    // Only a tail watermark: no watermark.
    timeline = TimelineFromText(R"({"GlobalTracks": [{"Type": "tail_watermark"}]})", config_);
    EXPECT_FALSE(timeline->watermark());
    EXPECT_FALSE(timeline->paintTrack());

    // The lists handed out are copies of the moment.
    timeline = FixtureTimeline();
    const auto audio = timeline->audioTracks();
    const auto stickers = timeline->stickerTracks();
    const auto effects = timeline->effectTracks();
    const auto globals = timeline->globalTracks();
    // The internal accessors hand out the timeline's own lists, so these calls change the timeline
    // itself, as the missing paint track at the end of this block shows. The copies taken above
    // must keep their 2, 6, 5 and 3 elements.
    timeline->internalAudioTracks().clear();
    timeline->internalStickerTracks().pop_back();
    timeline->internalEffectTracks().erase(timeline->internalEffectTracks().begin());
    timeline->internalGlobalTracks().clear();
    EXPECT_EQ(audio.size(), 2u);
    EXPECT_EQ(stickers.size(), 6u);
    EXPECT_EQ(effects.size(), 5u);
    EXPECT_EQ(globals.size(), 3u);
    EXPECT_FALSE(timeline->paintTrack());

    // A track of the wrong kind at a position is a programming error, logged.
    testkit::UmbLogCapture log;
    auto pip = std::make_shared<KTPPipVideoTrack>();
    auto main = std::make_shared<KTPVideoTrack>();
    // The kinds are swapped: the first position wants the main kind and the later ones the
    // picture-in-picture kind. Both getters then answer as if the tracks were absent, and the
    // duration falls to 0.
    timeline->setInternalVideoTracks({pip, main});
    EXPECT_FALSE(timeline->mainVideoTrack());
    EXPECT_TRUE(timeline->videoTracks().empty());
    EXPECT_TRUE(timeline->pipVideoTracks().empty());
    EXPECT_EQ(timeline->duration(), 0.0);
    // The two messages say in Chinese that the main track and the picture-in-picture track have
    // the wrong type.
    EXPECT_TRUE(log.Contains("主轨道类型错误", "KTPTimeline"));
    EXPECT_TRUE(log.Contains("画中画类型错误", "KTPTimeline"));
}

TEST_F(TimelineTest, EachLoadHandsOutFreshIds) {
    // Every track and clip id of a loaded timeline, in one list.
    auto ids = [](const KTPTimeline& timeline) {
        // Track and clip ids go into one list, so the check for duplicates also catches a track
        // and a clip that share a number.
        std::vector<int32_t> all;
        for (const auto& track : timeline.internalVideoTracks()) {
            all.push_back(track->trackId());
            for (const auto& clip : track->internalClipList()) all.push_back(clip->mediaId());
        }
        for (const auto& track : timeline.audioTracks()) {
            all.push_back(track->trackId());
            for (const auto& clip : track->internalClipList()) all.push_back(clip->mediaId());
        }
        for (const auto& track : timeline.stickerTracks()) all.push_back(track->trackId());
        for (const auto& track : timeline.effectTracks()) all.push_back(track->trackId());
        for (const auto& track : timeline.globalTracks()) all.push_back(track->trackId());
        return all;
    };
    std::shared_ptr<KTPTimeline> first = FixtureTimeline();
    const std::vector<int32_t> firstIds = ids(*first);
    // A set drops duplicates, so equal sizes mean that no id was handed out twice within one load.
    const std::set<int32_t> unique(firstIds.begin(), firstIds.end());
    EXPECT_EQ(unique.size(), firstIds.size());
    // Ids are never saved: the same file loaded again gives none of them.
    std::shared_ptr<KTPTimeline> again = TimelineFromText(TimelinePretty(*first), config_);
    // The first timeline still exists at this point, so an id found in both would name two live
    // objects at once.
    for (int32_t id : ids(*again)) EXPECT_EQ(unique.count(id), 0u) << id;
}

}  // namespace
}  // namespace zanfo
