// Sticker tracks: the tag factory and the sticker-kind factory, placement against the output size
// into and out of public stickers, image tracks over an ffmpeg-made PNG (a new sticker per call,
// the bound controller's own after updateWithController), animated tracks over missing and
// hostile templates, actions kept element by element, and the saved form (checked with jq).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/project/KTPGifStickerTrack.h"
#include "api/project/KTPImageStickerTrack.h"
#include "api/project/tests/support/RecordJSON.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using project_test::ParseObject;
using project_test::Text;

// Gives simple numbers for the placement checks: 72 is 0.1 of the width and 128 is 0.1 of the
// height.
constexpr ZanfoSize kStickerOutput{720.0, 1280.0};

// Every test gets a data root of its own with a 400x300 PNG below Documents. Tests that need an
// animated template write its folder themselves.
class StickerTracksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The canonical form is needed because paths are compared as strings and, in the saved
        // form, the part up to the data root is replaced.
        root_ = fs::canonical(dir_.path()).string();
        platform::SetDataRoot(root_);
        fs::create_directories(root_ + "/Documents");
        png_ = root_ + "/Documents/cat.png";
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=blue:s=400x300 -frames:v 1 " +
                                    testkit::ShellQuote(png_)));
    }
    void TearDown() override { platform::SetDataRoot(""); }

    // A photo track read at 720 x 1280 over the PNG with the given members added.
    std::shared_ptr<KTPImageStickerTrack> PhotoTrack(const std::string& extra = "") {
        // The text of extra goes in after the closed Source object, so it must begin with a comma,
        // as in ,"Actions":[...]. With the default it adds no members.
        const auto stored = ParseObject(
            R"({"Type":"photo","X":0.5,"Y":0.25,"Width":0.5,"Height":0.25,"TimelineIn":1.0,)"
            R"("TimelineOut":4.0,"Rotation":0.5,"Mirror":true,"Source":{"Path":")" +
            png_ + "\"}" + extra + "}");
        // The cast gives null both when the factory makes nothing and when it makes another kind,
        // so callers assert the result before using it.
        return std::dynamic_pointer_cast<KTPImageStickerTrack>(
            KTPStickerTrack::pasterTrackWithDictionary(stored.get(), kStickerOutput));
    }

    testkit::TempDir dir_;
    std::string root_;
    std::string png_;
};

TEST_F(StickerTracksTest, TagFactoryBuildsEveryKindAndDropsOthers) {
    for (const char* tag :
         {"photo", "gif", "caption", "roll_captions", "subtitle", "bubble_caption"}) {
        SCOPED_TRACE(tag);
        // The tag is the only member, so each kind also has to cope with every other member
        // missing.
        const auto stored = ParseObject(std::string(R"({"Type":")") + tag + "\"}");
        auto track = KTPStickerTrack::pasterTrackWithDictionary(stored.get(), kStickerOutput);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->type(), tag);
        // Roll captions hold items, not one placed sticker.
        EXPECT_EQ(std::dynamic_pointer_cast<KTPStickerBaseTrack>(track) != nullptr,
                  std::string(tag) != "roll_captions");
    }
    testkit::UmbLogCapture log;
    // An unknown tag, a tag that is not a string, no tag beside another member, and no members at
    // all. Each is dropped with one log entry, hence the count of 4.
    for (const char* text : {R"({"Type":"video"})", R"({"Type":7})", R"({"X":1})", "{}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(KTPStickerTrack::pasterTrackWithDictionary(ParseObject(text).get(), {}));
    }
    EXPECT_EQ(log.Count("KTPStickerTrack", "dropped"), 4u);
    // Placed after the count, so the test fixes only the null result for a null dictionary and not
    // whether it is logged.
    EXPECT_FALSE(KTPStickerTrack::pasterTrackWithDictionary(nullptr, {}));

    // The other factory goes by number: 0 gives an image track, 1 an animated one, 2 some track,
    // and 3 is outside the range and gives null.
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPImageStickerTrack>(
        KTPStickerTrack::pasterTrackWithStickerType(0)));
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPGifStickerTrack>(
        KTPStickerTrack::pasterTrackWithStickerType(1)));
    EXPECT_TRUE(KTPStickerTrack::pasterTrackWithStickerType(2));
    EXPECT_FALSE(KTPStickerTrack::pasterTrackWithStickerType(3));
}

TEST_F(StickerTracksTest, PlacementIntoAPublicSticker) {
    auto track = PhotoTrack();
    ASSERT_TRUE(track);
    EXPECT_EQ(track->outputSize(), kStickerOutput);

    auto sticker = track->toSticker();
    ASSERT_TRUE(std::dynamic_pointer_cast<ZanfoImageSticker>(sticker));
    EXPECT_EQ(sticker->displaySize(), kStickerOutput);
    EXPECT_EQ(sticker->center(), (ZanfoPoint{360.0, 320.0}));
    // Width and height are fractions of their own sides, 0.5 * 720 = 360 and 0.25 * 1280 = 320, so
    // the 400x300 shape of the picture plays no part.
    EXPECT_EQ(sticker->size(), (ZanfoSize{360.0, 320.0}));
    EXPECT_EQ(sticker->normalizedCenter(), (ZanfoPoint{0.5, 0.25}));
    // Compared in single precision, with the tolerance of EXPECT_FLOAT_EQ, where the times below
    // are compared as doubles.
    EXPECT_FLOAT_EQ(static_cast<float>(sticker->rotation()), 0.5f);
    EXPECT_TRUE(sticker->isMirror());
    EXPECT_DOUBLE_EQ(sticker->startTime(), 1.0);
    EXPECT_DOUBLE_EQ(sticker->duration(), 3.0);

    // stickerId 0 leaves the sticker's own id; a positive one is given to it.
    auto fresh = ZanfoImageSticker::initWithPath(png_, {});
    // Remembered before the fill, since the fill with stickerId 0 must leave exactly this value in
    // place.
    const int32_t ownId = fresh->stickerId();
    track->fillStickerBaseInfo(*fresh);
    EXPECT_EQ(fresh->stickerId(), ownId);
    track->setStickerId(7);
    track->fillStickerBaseInfo(*fresh);
    EXPECT_EQ(fresh->stickerId(), 7);
}

TEST_F(StickerTracksTest, PlacementOutOfAPublicSticker) {
    // The size is passed in, so the test does not need a picture at this path and creates none.
    auto sticker = ZanfoImageSticker::initWithPath("/a/b/c.png", {100.0, 100.0});
    sticker->setDisplaySize(kStickerOutput);
    // As fractions of the display these are 180 / 720 = 0.25 and 960 / 1280 = 0.75; the size below
    // gives 72 / 720 = 0.1 and 128 / 1280 = 0.1.
    sticker->setCenter({180.0, 960.0});
    sticker->setSize({72.0, 128.0});
    sticker->setStartTime(2.0);
    sticker->setDuration(3.5);
    sticker->setNodeId(55);
    sticker->setApiVersion(2);
    auto action = std::make_shared<ZanfoAlphaAction>();
    sticker->addFrameAnimation(action);

    KTPImageStickerTrack track;
    track.updateWithSticker(sticker);
    EXPECT_EQ(track.stickerId(), sticker->stickerId());
    EXPECT_EQ(track.trackId(), 55);
    EXPECT_EQ(track.apiVersion(), 2);
    EXPECT_DOUBLE_EQ(track.timelineIn(), 2.0);
    // The track keeps an end, not a duration: 2.0 + 3.5 = 5.5. Filling a sticker further down
    // turns it back, 5.5 - 2.0 = 3.5.
    EXPECT_DOUBLE_EQ(track.timelineOut(), 5.5);
    EXPECT_FLOAT_EQ(track.centerX(), 0.25f);
    EXPECT_FLOAT_EQ(track.centerY(), 0.75f);
    EXPECT_FLOAT_EQ(track.width(), 0.1f);
    EXPECT_FLOAT_EQ(track.height(), 0.1f);
    EXPECT_EQ(track.source()->path(), "/a/b/c.png");
    EXPECT_EQ(track.description(), "ImageStickerTrack{S=c.png}");
    ASSERT_EQ(track.actions().size(), 1u);
    // The track wraps the action but keeps the same object, which is why the target id set through
    // the track can be read from the local action below.
    EXPECT_EQ(track.actions()[0]->nativeAction(), action);

    auto back = ZanfoImageSticker::initWithPath("/a/b/c.png", {});
    track.fillStickerBaseInfo(*back);
    EXPECT_DOUBLE_EQ(back->duration(), 3.5);
    EXPECT_EQ(back->actions(), (std::vector<std::shared_ptr<ZanfoAction>>{action}));

    // updateTrackId moves the actions' target with the track.
    track.updateTrackId(7);
    EXPECT_EQ(track.trackId(), 7);
    EXPECT_EQ(action->targetID(), 7);

    // A display side of 0 keeps the previous fractions and never writes NaN.
    auto flat = ZanfoImageSticker::initWithPath("/a/b/d.png", {10.0, 10.0});
    // Only the height is 0, yet the horizontal fractions are kept as well: centerX stays 0.25 and
    // does not become 5 / 720. One bad side stops the whole update of the placement.
    flat->setDisplaySize({720.0, 0.0});
    flat->setCenter({5.0, 5.0});
    testkit::UmbLogCapture log;
    track.updateWithSticker(flat);
    EXPECT_TRUE(log.Contains("fractions kept", "KTPStickerBaseTrack"));
    EXPECT_FLOAT_EQ(track.centerX(), 0.25f);
    EXPECT_FLOAT_EQ(track.width(), 0.1f);
    const std::string text = Text(track.saveToDictionary());
    // JSON has no way to write a number that is not finite, so such a value would make the saved
    // project unreadable. Both spellings are searched for.
    EXPECT_EQ(text.find("NaN"), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
}

TEST_F(StickerTracksTest, ImageTrackBuildsNewStickersUntilBound) {
    auto track = PhotoTrack();
    ASSERT_TRUE(track);
    // The expected size is measured by ffprobe, a separate reader, so the check does not depend on
    // the code under test. The members are tested first, because rapidjson asserts on a missing
    // one.
    const rapidjson::Document probe = testkit::FfprobeJson("-show_streams", png_);
    ASSERT_TRUE(probe.IsObject() && probe.HasMember("streams"));
    const ZanfoSize probed{static_cast<double>(probe["streams"][0]["width"].GetInt()),
                           static_cast<double>(probe["streams"][0]["height"].GetInt())};

    auto first = std::dynamic_pointer_cast<ZanfoImageSticker>(track->toSticker());
    auto second = std::dynamic_pointer_cast<ZanfoImageSticker>(track->toSticker());
    ASSERT_TRUE(first && second);
    // Unbound, each call builds a sticker of its own, so changing one does not touch another or
    // the track.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->originSize(), probed);
    EXPECT_EQ(first->imagePath(), png_);
    EXPECT_FALSE(track->controller());

    auto controller = ZanfoImageStickerController::initWithImage(first);
    // Set before binding, because updateWithController takes its values from the live sticker at
    // that moment; the track id 12 below comes from here.
    first->setNodeId(12);
    first->setRotation(1.25);
    track->updateWithController(controller);
    EXPECT_EQ(track->imageStickerController(), controller);
    EXPECT_EQ(track->trackId(), 12);
    // From here on the track and the sticker disagree, 0.0 against 1.25. toSticker() must return
    // the live sticker without filling it from the track.
    track->setRotation(0.0f);
    EXPECT_EQ(track->toSticker(), first);
    EXPECT_EQ(track->toSticker(), first);
    EXPECT_DOUBLE_EQ(first->rotation(), 1.25);  // the live sticker is not written

    const auto resources = track->allResources();
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0]->module(), KTPResourceModel::kResourceModuleSticker);
    EXPECT_EQ(resources[0]->source(), track->source());
    EXPECT_TRUE(track->removeNodeWithResource(*resources[0]));
    // A fresh track over the same PNG has its own source object and no controller, and it does not
    // accept the resource of the first one.
    EXPECT_FALSE(PhotoTrack()->removeNodeWithResource(*resources[0]));

    // A file that went away gives none, also while bound.
    fs::remove(png_);
    EXPECT_FALSE(track->toSticker());
}

TEST_F(StickerTracksTest, GifTrackWithoutAReadableTemplateGivesNone) {
    struct Case {
        const char* name;
        std::string config;  // empty: no config.json
    };
    // In turn: no file, valid JSON whose top level is an array, a frame name that climbs out of
    // the folder, and a name of 50 * 2^20 = 52,428,800 letters. All must end in the same logged
    // refusal.
    const std::vector<Case> cases = {
        {"noconfig", ""},
        {"array", "[1,2]"},
        {"escape", R"({"n":"../../x","frameArry":[{"time":0,"pic":1}],"timeArry":[]})"},
        {"huge", "{\"n\":\"" + std::string(50u << 20, 'a') + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root_ + "/Documents/" + c.name;
        fs::create_directories(folder);
        if (!c.config.empty())
            ASSERT_TRUE(testkit::WriteFileText(folder + "/config.json", c.config));
        const auto stored = ParseObject(R"({"Type":"gif","Source":{"Path":")" + folder + "\"}}");
        auto track = KTPStickerTrack::pasterTrackWithDictionary(stored.get(), kStickerOutput);
        auto gif = std::dynamic_pointer_cast<KTPGifStickerTrack>(track);
        ASSERT_TRUE(gif);
        // Shows that the folder itself is found, so the null sticker below is due to the template
        // and not to a missing source.
        EXPECT_TRUE(gif->source()->isLocal());
        testkit::UmbLogCapture log;
        EXPECT_FALSE(gif->toSticker());
        EXPECT_TRUE(log.Contains("does not read", "ZanfoGifSticker"));
    }

    // The smallest template used here that reads. Its frame picture is never written, so making
    // the sticker needs only config.json.
    const std::string good = root_ + "/Documents/good";
    fs::create_directories(good);
    ASSERT_TRUE(testkit::WriteFileText(
        good + "/config.json",
        R"({"n":"p","w":64,"h":64,"frameArry":[{"time":0,"pic":1}],"timeArry":[]})"));
    KTPGifStickerTrack track;
    track.source()->setPath(good);
    track.setOutputSize(kStickerOutput);
    track.setWidth(0.5f);
    auto sticker = std::dynamic_pointer_cast<ZanfoGifSticker>(track.toSticker());
    ASSERT_TRUE(sticker);
    EXPECT_EQ(sticker->displaySize(), kStickerOutput);
    // The track's fraction wins over the template's width of 64: 0.5 * 720 = 360.
    EXPECT_DOUBLE_EQ(sticker->size().width, 360.0);
    EXPECT_EQ(track.source()->type(), KTPSource::kTypeGif);
    EXPECT_EQ(track.description(), "GifStickerTrack{S=good}");
}

TEST_F(StickerTracksTest, ActionsAreKeptElementByElement) {
    // The capture must be in place before the track is read, since the bad element is logged
    // during reading.
    testkit::UmbLogCapture log;
    auto track = PhotoTrack(R"(,"Actions":[{"Type":"alpha","From":0.0,"To":1.0},3,)"
                            R"({"Type":"sparkle","Level":2}])");
    ASSERT_TRUE(track);
    // Of three elements two remain: the number 3 is logged and skipped, while the unknown
    // "sparkle" is kept as a raw action. Positions therefore shift, and "sparkle" moves from index
    // 2 to 1.
    ASSERT_EQ(track->actions().size(), 2u);
    EXPECT_EQ(track->actions()[0]->type(), "alpha");
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPRawAction>(track->actions()[1]));
    EXPECT_TRUE(log.Contains("no object"));

    track->updateTrackId(31);
    ASSERT_TRUE(track->actions()[0]->editorAction());
    EXPECT_EQ(track->actions()[0]->editorAction()->targetID(), 31);

    const auto saved = track->saveToDictionary();
    const auto actions = saved->pemrik_arrayValueForKey("Actions");
    ASSERT_TRUE(actions);
    ASSERT_EQ(actions->size(), 2u);
    EXPECT_EQ((*actions)[1].dictionary()->pemrik_stringValueForKey("Type"), "sparkle");

    // Saving, reading and saving again has to give the same text, so anything that the second
    // reading dropped or changed would show.
    auto reread = KTPStickerTrack::pasterTrackWithDictionary(saved.get(), kStickerOutput);
    ASSERT_TRUE(reread);
    EXPECT_EQ(Text(reread->saveToDictionary()), Text(saved));
}

TEST_F(StickerTracksTest, SavedFormThroughJq) {
    // Saved without any setter called, to fix what a new track writes: empty source members, an
    // empty action list and the type "photo".
    KTPImageStickerTrack untouched;
    KTPImageStickerTrack track;
    auto sticker = ZanfoImageSticker::initWithImagePath(png_);
    sticker->setDisplaySize(kStickerOutput);
    sticker->setCenter({360.0, 320.0});
    sticker->setStartTime(0.1);
    sticker->setDuration(12.3456789);
    track.updateWithSticker(sticker);

    const std::string file = root_ + "/tracks.json";
    auto list = std::make_shared<KTPArray>();
    list->pemrik_addObject(KTPValue(untouched.saveToDictionary()));
    list->pemrik_addObject(KTPValue(track.saveToDictionary()));
    ASSERT_TRUE(KTPJSONWriteFile(KTPValue(list), file));

    // The end is 0.1 + 12.3456789 = 12.4456789 and is written as 12.445679. The path below the
    // data root is stored with $HOME in its place, and the output size is not stored, so the
    // reader has to supply it.
    const testkit::CommandResult jq = testkit::RunCommand(
        "jq -c '[.[0].Source, .[0].Actions, .[1].Source.Path, .[1].X, .[1].Y, "
        "(.[1] | has(\"OutputWidth\")), .[1].TimelineOut, .[0].Type]' " +
        testkit::ShellQuote(file));
    ASSERT_EQ(jq.status, 0);
    EXPECT_EQ(jq.output, R"([{"SourceId":"","URL":""},[],"$HOME/Documents/cat.png",0.5,0.25,false,)"
                         R"(12.445679,"photo"])"
                         "\n");

    // Read back, the times are the nearest single-precision values.
    const auto text = testkit::ReadFileText(file);
    const auto parsed = KTPJSONParse(text);
    ASSERT_TRUE(parsed && parsed->array());
    auto back =
        std::dynamic_pointer_cast<KTPImageStickerTrack>(KTPStickerTrack::pasterTrackWithDictionary(
            (*parsed->array())[1].dictionary().get(), kStickerOutput));
    ASSERT_TRUE(back);
    // Exact equality against the widened float: 0.1f as a double is not 0.1, and the sum is
    // likewise rounded to single precision before the comparison.
    EXPECT_EQ(back->timelineIn(), static_cast<double>(0.1f));
    EXPECT_EQ(back->timelineOut(), static_cast<double>(static_cast<float>(0.1 + 12.3456789)));
    // $HOME is replaced by the data root again on reading, so the full path returns. The sticker
    // id is not restored and the track gets another track id, so neither can be used to find a
    // track after a reload.
    EXPECT_EQ(back->source()->path(), png_);
    EXPECT_EQ(back->stickerId(), 0);
    EXPECT_NE(back->trackId(), track.trackId());
}

}  // namespace
}  // namespace zanfo
