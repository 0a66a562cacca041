// The global track records: the factory's tags, the paint track's placement rules and lines, the
// conversions to and from the image effect (zero display sides included), the tail's duration,
// retargeting the watermark's actions, and save -> load -> save through JSON text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/project/KTPGlobalPaintTrack.h"
#include "api/project/KTPGlobalTailWatermarkTrack.h"
#include "api/project/KTPGlobalTrack.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "api/project/tests/support/RecordJSON.h"
#include "sdk/ZanfoSDKColor.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using project_test::ParseObject;
using project_test::Text;

// Exercises the three kinds of global track through their saved dictionaries: JSON text is parsed,
// the factory picks a class by the Type tag, and the loaded track is inspected, converted to or
// from an image effect, or saved again. The helpers below join these steps. Tracks keep centre and
// size as fractions, while image effects hold a frame in the units of their own display size. The
// output size gives the scale on the way back to an image; it is not saved, so a load has to be
// given it anew.
const ZanfoSize kGlobalOutput{1080, 1920};

std::shared_ptr<KTPGlobalTrack> GlobalLoad(const std::string& json,
                                           ZanfoSize output = kGlobalOutput) {
    std::shared_ptr<KTPDictionary> dictionary = ParseObject(json);
    EXPECT_NE(dictionary, nullptr) << json;
    return KTPGlobalTrack::globalTrackWithDictionary(dictionary.get(), output);
}

// The track saved, written as JSON text, read back and loaded by the factory.
std::shared_ptr<KTPGlobalTrack> GlobalThroughText(const KTPGlobalTrack& track) {
    return GlobalLoad(Text(track.saveToDictionary()), track.outputSize());
}

// The image of the worked example: display 360 x 640, centre (180, 320), size 90 x 64.
std::shared_ptr<ZanfoEffectImage> GlobalExampleImage(int32_t vid) {
    auto image = ZanfoEffectImage::initWithFile("/pictures/mark.png");
    image->setEffectVid(vid);
    image->setDisplaySize({360, 640});
    // Origin plus half the size gives the centre: 135 + 45 = 180 and 288 + 32 = 320. Divided by
    // 360 x 640 this is 0.5, 0.5 with a size of 0.25 x 0.1, the fractions the conversion tests
    // expect.
    image->setFrame({{135, 288}, {90, 64}});
    return image;
}

TEST(GlobalTracksTest, FactoryMakesTheExactKindOfTheTag) {
    const auto kindOf = [](const std::shared_ptr<KTPGlobalTrack>& track) -> std::string {
        // typeid on the dereferenced pointer names the dynamic class, so a tail track cannot pass
        // for a watermark track, as it would with a dynamic cast.
        return track ? typeid(*track).name() : "none";
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"Type": "paint"})", typeid(KTPGlobalPaintTrack).name()},
        {R"({"Type": "watermark"})", typeid(KTPGlobalWatermarkTrack).name()},
        {R"({"Type": "tail_watermark"})", typeid(KTPGlobalTailWatermarkTrack).name()},
        {R"({"Type": "Paint"})", "none"},
        {R"({"Type": "paint "})", "none"},
        {R"({"Type": 1})", "none"},
        {R"({"X": 0.5})", "none"},
    };
    for (const auto& [json, kind] : cases) EXPECT_EQ(kindOf(GlobalLoad(json)), kind) << json;
    EXPECT_EQ(KTPGlobalTrack::globalTrackWithDictionary(nullptr, kGlobalOutput), nullptr);

    auto tail = GlobalLoad(R"({"Type": "tail_watermark"})", {720, 1280});
    EXPECT_EQ(tail->outputSize(), (ZanfoSize{720, 1280}));
    EXPECT_EQ(tail->type(), "tail_watermark");
    EXPECT_EQ(KTPGlobalPaintTrack().type(), "paint");
    EXPECT_EQ(KTPGlobalWatermarkTrack().type(), "watermark");

    // Fresh identifiers on every load; never saved.
    auto again = GlobalLoad(R"({"Type": "tail_watermark"})");
    EXPECT_NE(again->trackId(), tail->trackId());
    EXPECT_EQ(tail->saveToDictionary()->find("OutputWidth"), nullptr);
}

TEST(GlobalTracksTest, PaintPlacementRulesAndWatermarkPlacementAsRead) {
    struct Case {
        std::string keys;
        ZanfoPoint paintCenter;
        ZanfoSize paintSize;
        ZanfoPoint watermarkCenter;
        ZanfoSize watermarkSize;
    };
    // For paint a missing X sets the centre to 0.5, 0.5 even though Y is given, while a null Y
    // beside a present X counts as 0. A missing or negative Height sets the whole size to 1 x 1,
    // so Width 0.3 without Height is not used. A watermark takes the numbers as read, with 0 for
    // what is absent. A number inside a string is accepted, and 0.3f is expected because the value
    // is read in single precision.
    const std::vector<Case> cases = {
        {R"("Y": 0.25, "Width": 0.5, "Height": 0.5)",
         {0.5, 0.5},
         {0.5, 0.5},
         {0, 0.25},
         {0.5, 0.5}},
        {R"("X": 0.25, "Y": 0.75, "Width": 0.3)", {0.25, 0.75}, {1, 1}, {0.25, 0.75}, {0.3f, 0}},
        {R"("X": 0.25, "Y": null, "Width": 0.5, "Height": -1)",
         {0.25, 0},
         {1, 1},
         {0.25, 0},
         {0.5, -1}},
        {R"("X": "0.125", "Y": 1, "Width": 0.5, "Height": 0.25)",
         {0.125, 1},
         {0.5, 0.25},
         {0.125, 1},
         {0.5, 0.25}},
    };
    for (const Case& c : cases) {
        auto paint = GlobalLoad(R"({"Type": "paint", )" + c.keys + "}");
        auto mark = GlobalLoad(R"({"Type": "watermark", )" + c.keys + "}");
        ASSERT_TRUE(paint && mark) << c.keys;
        EXPECT_EQ(paint->normalizedCenter(), c.paintCenter) << c.keys;
        EXPECT_EQ(paint->normalizedSize(), c.paintSize) << c.keys;
        EXPECT_EQ(mark->normalizedCenter(), c.watermarkCenter) << c.keys;
        EXPECT_EQ(mark->normalizedSize(), c.watermarkSize) << c.keys;
    }
}

TEST(GlobalTracksTest, PaintLinesAreSavedAndReadBack) {
    KTPGlobalPaintTrack paint;
    EXPECT_EQ(paint.saveToDictionary()->find("CanvasInfo"), nullptr) << "no lines, no key";

    auto red = std::make_shared<ZanfoICanvasLineData>();
    red->setLineColor(platform::PlatformColor::RGBA(1, 0, 0, 1));
    red->setNormalizedLineWidth(0.02);
    red->addNormalizedPoint({0.1, 0.2});
    red->addNormalizedPoint({0.3, 0.4});
    auto plain = std::make_shared<ZanfoICanvasLineData>();  // no colour
    plain->addNormalizedPoint({0.5, 0.6});
    paint.setInnerLinesData({red, plain});

    const std::shared_ptr<KTPDictionary> saved = paint.saveToDictionary();
    const auto canvas = saved->pemrik_dictionaryValueForKey("CanvasInfo");
    ASSERT_NE(canvas, nullptr);
    const auto paths = canvas->pemrik_dictArrayValueForKey("mSerPaths");
    ASSERT_NE(paths, nullptr);
    ASSERT_EQ(paths->size(), 2u);
    const auto first = (*paths)[0].dictionary();
    // Opaque red is 0xFFFF0000 in alpha, red, green, blue order; as a signed 32-bit number that is
    // 4294901760 - 4294967296 = -65536.
    EXPECT_EQ(first->pemrik_longValueForKey("mColor"), -65536);
    EXPECT_EQ(first->find("mColor")->kind(), KTPValue::Kind::kInt);
    // Points are written in double precision.
    EXPECT_EQ(Text(first->pemrik_dictArrayValueForKey("mPoints")->items()[0].dictionary()),
              R"({"x":0.1,"y":0.2})");
    EXPECT_EQ((*paths)[1].dictionary()->find("mColor"), nullptr);
    const auto current = canvas->pemrik_dictionaryValueForKey("mCurrentInfo");
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(KTPValue(current), (*paths)[1]);
    EXPECT_NE(current, (*paths)[1].dictionary()) << "a copy, not the same object";

    auto read = std::dynamic_pointer_cast<KTPGlobalPaintTrack>(GlobalThroughText(paint));
    ASSERT_NE(read, nullptr);
    const auto lines = read->linesData();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->lineColor(), platform::PlatformColor::RGBA(1, 0, 0, 1));
    // The width was set as the double 0.02 but comes back through single precision, so the
    // expected value is 0.02f widened to double; 0.02 itself would not compare equal.
    EXPECT_EQ(lines[0]->normalizedLineWidth(), static_cast<double>(0.02f));
    EXPECT_EQ(lines[0]->normalizedPoints(), (std::vector<ZanfoPoint>{{0.1f, 0.2f}, {0.3f, 0.4f}}));
    // The saved line has no mColor and the missing number reads as 0, which decodes to black with
    // zero alpha. An unset colour therefore does not stay unset across a save and a load.
    EXPECT_EQ(lines[1]->lineColor(), pemrik_colorWithDecimal(0)) << "transparent black";
    EXPECT_EQ(lines[1]->normalizedPoints(), (std::vector<ZanfoPoint>{{0.5f, 0.6f}}));
}

TEST(GlobalTracksTest, ElementsThatAreNoObjectsAreSkippedAlone) {
    testkit::UmbLogCapture log;
    auto paint = std::dynamic_pointer_cast<KTPGlobalPaintTrack>(GlobalLoad(R"({"Type": "paint",
        "CanvasInfo": {"mSerPaths": [
            "line", {"mWidth": 0.5, "mPoints": [{"x": 0.25, "y": 0.5}, [1, 2], {"x": 1, "y": 0}]},
            {"mColor": -16777216}]}})"));
    ASSERT_NE(paint, nullptr);
    ASSERT_EQ(paint->linesData().size(), 2u);
    EXPECT_EQ(paint->linesData()[0]->normalizedPoints(),
              (std::vector<ZanfoPoint>{{0.25, 0.5}, {1, 0}}));
    EXPECT_EQ(paint->linesData()[1]->lineColor(), platform::PlatformColor::RGBA(0, 0, 0, 1));
    // One message is for the string among the lines, the other for the array among the points. The
    // count is taken before the watermark is loaded, so its skipped string cannot add to it.
    EXPECT_EQ(log.Count("KTPGlobalPaintTrack", "no object"), 2u);

    // One string among two actions: the two load; an unknown kind stays as read.
    auto mark = std::dynamic_pointer_cast<KTPGlobalWatermarkTrack>(GlobalLoad(R"({
        "Type": "watermark", "Actions": ["fade", {"Type": "alpha", "From": 0.25, "To": 1},
        {"Type": "twirl", "Turns": 3}]})"));
    ASSERT_NE(mark, nullptr);
    ASSERT_EQ(mark->actions().size(), 2u);
    EXPECT_EQ(mark->actions()[0]->type(), "alpha");
    // The unknown kind keeps the keys it was read with, so Turns is still there after saving.
    // Otherwise loading and saving a project would lose the action.
    EXPECT_EQ(Text(mark->actions()[1]->saveToDictionary()), R"({"Turns":3,"Type":"twirl"})");
    EXPECT_TRUE(log.Contains("no object"));
}

TEST(GlobalTracksTest, ImageEffectConversionsBothWays) {
    const std::vector<std::function<std::shared_ptr<KTPGlobalTrack>()>> kinds = {
        [] { return std::make_shared<KTPGlobalPaintTrack>(); },
        [] { return std::make_shared<KTPGlobalWatermarkTrack>(); },
        [] { return std::make_shared<KTPGlobalTailWatermarkTrack>(); },
    };
    for (const auto& make : kinds) {
        std::shared_ptr<KTPGlobalTrack> track = make();
        const std::string kind = track->type();
        // Set before the conversions because toEditorPaint and toEditorWartermark scale the
        // fractions by it; the returned image then reports 1080 x 1920 as its display size.
        track->setOutputSize({1080, 1920});
        auto image = GlobalExampleImage(4242);
        std::shared_ptr<ZanfoEffectImage> held;
        std::shared_ptr<ZanfoEffectImage> back;
        if (auto paint = std::dynamic_pointer_cast<KTPGlobalPaintTrack>(track)) {
            paint->updateWithEditorPaint(image);
            held = paint->editorPaint();
            back = paint->toEditorPaint();
        } else {
            // The tail track comes through here as well: it is a kind of watermark track, so the
            // cast succeeds for both.
            auto mark = std::dynamic_pointer_cast<KTPGlobalWatermarkTrack>(track);
            mark->updateWithEditorWatermark(image);
            held = mark->editorWatermark();
            back = mark->toEditorWartermark();
        }
        EXPECT_EQ(held, image) << kind << ": the caller's object itself";
        EXPECT_EQ(track->trackId(), 4242) << kind;
        EXPECT_EQ(track->source()->path(), "/pictures/mark.png") << kind;
        EXPECT_EQ(track->source()->type(), KTPSource::kTypeImage) << kind;
        EXPECT_EQ(track->normalizedCenter(), (ZanfoPoint{0.5, 0.5})) << kind;
        EXPECT_EQ(track->normalizedSize(), (ZanfoSize{0.25, 0.1f})) << kind;

        ASSERT_NE(back, image) << kind;
        EXPECT_EQ(back->effectVid(), 4242) << kind;
        EXPECT_EQ(back->path(), "/pictures/mark.png") << kind;
        EXPECT_EQ(back->displaySize(), (ZanfoSize{1080, 1920})) << kind;
        // The centre 540, 960 less half the size gives the origin: 1080 x 0.25 = 270 and 540 - 135
        // = 405; 1920 x 0.1 = 192 and 960 - 96 = 864. The tolerance is there because 0.1 is not
        // exact in binary floating point.
        const ZanfoRect frame = back->frame();
        EXPECT_NEAR(frame.origin.x, 405, 1e-4) << kind;
        EXPECT_NEAR(frame.origin.y, 864, 1e-4) << kind;
        EXPECT_NEAR(frame.size.width, 270, 1e-4) << kind;
        EXPECT_NEAR(frame.size.height, 192, 1e-4) << kind;
        EXPECT_EQ(track->description(), (kind == "paint"       ? "Paint"
                                         : kind == "watermark" ? "Watermark"
                                                               : "TailWatermark") +
                                            std::string("{mid:4242, path=mark.png}"));
    }
}

TEST(GlobalTracksTest, AZeroDisplaySideKeepsThePreviousFractions) {
    for (const ZanfoSize display : {ZanfoSize{0, 640}, ZanfoSize{360, 0}, ZanfoSize{0, 0}}) {
        KTPGlobalWatermarkTrack mark;
        mark.setOutputSize({1080, 1920});
        // A good update comes first so that there are fractions to keep. The log is opened after
        // it and sees the second update without the first.
        mark.updateWithEditorWatermark(GlobalExampleImage(1));
        testkit::UmbLogCapture log;
        auto image = GlobalExampleImage(2);
        image->setDisplaySize(display);
        mark.updateWithEditorWatermark(image);
        // The new image is still taken: its id replaces the old one, and the placement alone is
        // held back.
        EXPECT_EQ(mark.trackId(), 2);
        EXPECT_EQ(mark.normalizedCenter(), (ZanfoPoint{0.5, 0.5}));
        EXPECT_EQ(mark.normalizedSize(), (ZanfoSize{0.25, 0.1f}));
        EXPECT_TRUE(log.Contains("previous ones stay", "KTPGlobalTrack"));
        const std::string text = Text(mark.saveToDictionary());
        // Dividing by a zero side would give an infinity or a NaN, and neither may reach the saved
        // text.
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        EXPECT_FALSE(log.Contains("non-finite")) << text;
    }

    // Before the output size is known: reported, then the conversion goes on.
    testkit::UmbLogCapture log;
    KTPGlobalPaintTrack paint;
    paint.updateWithEditorPaint(GlobalExampleImage(3));
    EXPECT_TRUE(log.Contains("Set Output Size First..."));
    EXPECT_EQ(paint.normalizedSize(), (ZanfoSize{0.25, 0.1f}));
}

TEST(GlobalTracksTest, TailDurationGivesTheImageItsRange) {
    auto tail = std::dynamic_pointer_cast<KTPGlobalTailWatermarkTrack>(
        GlobalLoad(R"({"Type": "tail_watermark", "Duration": 3, "X": 0.5, "Y": 0.5})"));
    ASSERT_NE(tail, nullptr);
    ASSERT_NE(tail->editorWatermark(), nullptr);
    // No image was handed over yet: the load itself provided this one, running from 0 to the
    // Duration of 3 and carrying the id of the track.
    EXPECT_EQ(tail->editorWatermark()->startTime(), 0.0);
    EXPECT_EQ(tail->editorWatermark()->endTime(), 3.0);
    EXPECT_EQ(tail->editorWatermark()->effectVid(), tail->trackId());

    auto image = GlobalExampleImage(9);
    image->setStartTime(1.5);
    image->setEndTime(4.0);
    tail->updateWithEditorWatermark(image);
    // Taking an image works the other way round: the length of its range, 4.0 - 1.5 = 2.5,
    // replaces the loaded 3.
    EXPECT_EQ(tail->duration(), 2.5);
    EXPECT_EQ(tail->saveToDictionary()->pemrik_floatValueForKey("Duration"), 2.5);
}

TEST(GlobalTracksTest, UpdateTrackIdRetargetsEveryActionOfTheWatermark) {
    auto image = GlobalExampleImage(11);
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    auto scale = std::make_shared<ZanfoScaleAction>();
    // -5 differs from the image's id 11 and from the later 7, so the checks can tell an untouched
    // target from one that either step has set.
    alpha->setTargetID(-5);
    scale->setTargetID(-5);
    image->addAction(alpha);
    image->addAction(scale);

    KTPGlobalWatermarkTrack mark;
    mark.setOutputSize({1080, 1920});
    mark.updateWithEditorWatermark(image);
    ASSERT_EQ(mark.actions().size(), 2u);
    EXPECT_EQ(mark.actions()[0]->nativeAction(), alpha) << "the public action itself is held";
    EXPECT_EQ(alpha->targetID(), -5) << "taking the image does not retarget";

    mark.updateTrackId(7);
    EXPECT_EQ(mark.trackId(), 7);
    // The track holds the caller's own action objects, so the new id shows through the pointers
    // kept here. An action left out would still aim at the old target.
    EXPECT_EQ(alpha->targetID(), 7);
    EXPECT_EQ(scale->targetID(), 7);

    // Back to an image: each public action once, in order, also when taken twice.
    auto back = mark.toEditorWartermark();
    ASSERT_NE(back->allActions(), nullptr);
    // The lists hold pointers, so this checks identity and order, not merely equal contents.
    EXPECT_EQ(*back->allActions(), (ZanfoEffectPasterBase::ActionList{alpha, scale}));

    // A loaded watermark retargets the public actions it builds.
    auto loaded = std::dynamic_pointer_cast<KTPGlobalWatermarkTrack>(GlobalThroughText(mark));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->actions().size(), 2u);
    loaded->updateTrackId(7);
    for (const auto& action : loaded->actions()) EXPECT_EQ(action->nativeAction()->targetID(), 7);
    EXPECT_EQ(loaded->editorWatermark()->allActions()->size(), 2u);
}

TEST(GlobalTracksTest, SaveLoadSaveIsStable) {
    // The inputs mix what loading changes with what it has to carry along: elements that are no
    // objects, an mCurrentInfo unlike the last line, the unsigned spelling of 0xFFFF0000, an
    // unknown action and an empty list.
    const std::vector<std::string> inputs = {
        R"({"Type": "paint", "Source": {"Path": "/p/doodle.png"}, "Y": 0.25, "Width": 0.3,
            "CanvasInfo": {"mSerPaths": [{"mPoints": [{"x": 0.1, "y": 0.7}]}, 5,
                                         {"mColor": 4294901760, "mWidth": 0.01}],
                           "mCurrentInfo": {"ignored": true}}})",
        R"({"Type": "watermark", "Source": {"SourceId": "s1"}, "X": 0.1, "Y": 0.9, "Width": 0.2,
            "Height": 0.05, "Actions": [{"Type": "alpha", "From": 0, "To": 1, "TimelineIn": 0.1},
                                        {"Type": "spin", "Speed": [1, 2]}, null]})",
        R"({"Type": "tail_watermark", "Duration": 2.5, "Actions": []})",
    };
    for (const std::string& input : inputs) {
        auto first = GlobalLoad(input);
        ASSERT_NE(first, nullptr) << input;
        // The comparison starts at the first save, since the input itself need not come back: its
        // elements that are no objects are dropped on load. From then on, loading and saving may
        // change nothing.
        const std::string once = Text(first->saveToDictionary());
        auto second = GlobalLoad(once);
        ASSERT_NE(second, nullptr) << once;
        EXPECT_EQ(Text(second->saveToDictionary()), once);
        EXPECT_NE(once.find("\"Source\":{"), std::string::npos) << once;
    }
    // A track that never had a source still writes one, and a held paint image survives a load.
    KTPGlobalPaintTrack paint;
    EXPECT_EQ(Text(paint.saveToDictionary()->pemrik_dictionaryValueForKey("Source")),
              R"({"SourceId":"","URL":""})");
    const auto held = paint.editorPaint();
    // Loading fills the existing track in place and must not swap the image object that a caller
    // may already hold.
    paint.loadFromDictionary(ParseObject(inputs[0]).get());
    EXPECT_EQ(paint.editorPaint(), held);
}

}  // namespace
}  // namespace zanfo
