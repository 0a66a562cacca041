// Caption tracks: the corner radius against the output width, outline and shadow keys written only
// when they show, sources that name nothing, part actions among the actions, every public field
// through the record and its JSON text and back, a display width of 0, the factories, and stored
// font names resolved through fontconfig.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoActionPartParam.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCaptionStickerController.h"
#include "api/project/KTPCaptionTrack.h"
#include "api/project/tests/support/RecordJSON.h"
#include "engine/model/Caption.h"
#include "platform/text/FontCatalog.h"
#include "sdk/ZanfoSDKColor.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using Color = platform::PlatformColor;
using project_test::ParseObject;
using project_test::Text;

// CaptionTrackFrom uses this output unless told otherwise. At 720 wide, a stored corner radius of
// 0.025 comes out as 18 on the caption.
constexpr ZanfoSize kCaptionOutput{720.0, 1280.0};

// Takes the route of a saved record: the text is parsed, the KTPStickerTrack factory picks the
// class from the dictionary, and the cast gives null when it picked something other than a caption
// track.
std::shared_ptr<KTPCaptionTrack> CaptionTrackFrom(const std::string& text,
                                                  ZanfoSize output = kCaptionOutput) {
    return std::dynamic_pointer_cast<KTPCaptionTrack>(
        KTPStickerTrack::pasterTrackWithDictionary(ParseObject(text).get(), output));
}

// toSticker returns the base sticker type, so the cast turns a sticker of another kind into null.
// For a record bound to a controller this is the live caption; a record read from JSON builds its
// own.
std::shared_ptr<ZanfoCaptionSticker> CaptionOf(const std::shared_ptr<KTPCaptionTrack>& track) {
    return std::dynamic_pointer_cast<ZanfoCaptionSticker>(track->toSticker());
}

TEST(CaptionTrackTest, BareObjectAndFactories) {
    // Only the type is given, so what follows is what a record reads as when its keys are absent:
    // numbers are 0, and colours and sources are empty rather than some default colour or path.
    auto track = CaptionTrackFrom(R"({"Type":"caption"})");
    ASSERT_TRUE(track);
    EXPECT_EQ(track->type(), "caption");
    EXPECT_EQ(track->fontSize(), 0.0);
    EXPECT_EQ(track->scale(), 0.0);
    EXPECT_EQ(track->cornerRadius(), 0.0);
    EXPECT_EQ(track->outlineWidth(), 0.0);
    EXPECT_EQ(track->shadowOffset(), (ZanfoOffset{0, 0}));
    // Joined with ||, so a single colour that is present is enough to fail the check.
    EXPECT_FALSE(track->outlineColor() || track->shadowColor() || track->textColor());
    EXPECT_FALSE(track->source() || track->fontEffectSource());
    EXPECT_TRUE(track->partActions().empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<KTPCaptionTrack>(
        KTPStickerTrack::pasterTrackWithStickerType(ZanfoSticker::kCaption)));
}

TEST(CaptionTrackTest, CornerRadiusFollowsTheOutputWidth) {
    auto sticker = ZanfoCaptionSticker::init();
    // The display width is what the radius is divided by, so it has to be set before
    // updateWithSticker reads the caption.
    sticker->setDisplaySize({480, 854});
    sticker->setCornerRadius(12);
    auto track = std::make_shared<KTPCaptionTrack>();
    track->updateWithSticker(sticker);
    // The record holds the radius as a fraction of the width: 12 / 480 = 0.025.
    EXPECT_FLOAT_EQ(track->cornerRadius(), 0.025);
    for (const auto& [width, radius] : {std::pair{480.0, 12.0f}, std::pair{720.0, 18.0f}}) {
        SCOPED_TRACE(width);
        // The height stays at 1280 in both rounds, so the width alone moves the result: 0.025 *
        // 480 = 12 and 0.025 * 720 = 18.
        track->setOutputSize({width, 1280});
        EXPECT_FLOAT_EQ(CaptionOf(track)->cornerRadius(), radius);
    }
}

TEST(CaptionTrackTest, DisplayWidthZeroKeepsThePreviousRadius) {
    auto track = std::make_shared<KTPCaptionTrack>();
    // A starting value other than 0 tells a radius that was kept from one that was reset.
    track->setCornerRadius(0.05);
    auto sticker = ZanfoCaptionSticker::init();  // display (0, 0)
    testkit::UmbLogCapture log;
    // Dividing by a display width of 0 would give NaN or infinity, so the update leaves the radius
    // alone and logs that it did. The log capture has to exist before this call.
    track->updateWithSticker(sticker);
    EXPECT_EQ(track->cornerRadius(), 0.05);
    // Matches the tag and message text, so rewording the log line in KTPCaptionTrack means
    // changing it here too.
    EXPECT_EQ(log.Count("KTPCaptionTrack", "corner radius kept"), 1u);
    // The file stays strict JSON: python refuses NaN and Infinity here.
    testkit::TempDir dir;
    const std::string file = dir.path() + "/caption.json";
    ASSERT_TRUE(KTPJSONWriteFile(KTPValue(track->saveToDictionary()), file));
    // Python's json module accepts NaN and Infinity unless parse_constant steps in; here that hook
    // exits with 3, so a status of 0 means the file holds neither.
    const testkit::CommandResult python = testkit::RunCommand(
        "python3 -c 'import json,sys; "
        "d = json.load(open(sys.argv[1]), parse_constant=lambda c: sys.exit(3)); "
        "print(d[\"BackgroundCornerRadius\"])' " +
        testkit::ShellQuote(file));
    EXPECT_EQ(python.status, 0);
    // Python prints the shortest text that reads back as the same double. A radius narrowed to
    // float on the way would print as 0.05000000074505806 instead.
    EXPECT_EQ(python.output, "0.05\n");
}

TEST(CaptionTrackTest, OutlineAndShadowKeysOnlyWhenTheyShow) {
    // Colours are set in each case, so whether the keys appear depends on the numbers alone: an
    // outline needs a width above 0, a shadow an offset other than 0 on at least one axis.
    struct Case {
        double outlineWidth;
        ZanfoOffset offset;
        bool outlineKeys;
        bool shadowKeys;
    };
    // The second case has a negative width, which counts as no outline, and a purely vertical
    // offset, which still shows a shadow. The third has a purely horizontal offset.
    for (const Case& c : {Case{0, {0, 0}, false, false}, Case{-1, {0, 2}, false, true},
                          Case{2.5, {1, 0}, true, true}}) {
        SCOPED_TRACE(c.outlineWidth);
        auto track = std::make_shared<KTPCaptionTrack>();
        track->setOutlineColor(Color::RGBA(1, 1, 1, 1));
        track->setOutlineWidth(c.outlineWidth);
        track->setShadowColor(Color::RGBA(0, 0, 0, 1));
        track->setShadowOffset(c.offset);
        // The record itself still holds both colours here; it is saving that leaves keys out.
        const auto saved = track->saveToDictionary();
        EXPECT_EQ(saved->pemrik_fetchDataForKey("OutlineColor") != nullptr, c.outlineKeys);
        EXPECT_EQ(saved->pemrik_fetchDataForKey("OutlineWidth") != nullptr, c.outlineKeys);
        for (const char* key : {"ShadowColor", "ShadowOffsetH", "ShadowOffsetV"})
            EXPECT_EQ(saved->pemrik_fetchDataForKey(key) != nullptr, c.shadowKeys) << key;
        // Colours are saved as one signed 32-bit number with alpha in the top byte: opaque white
        // is 0xFFFFFFFF, which reads as -1.
        if (c.outlineKeys) EXPECT_EQ(saved->pemrik_longValueForKey("OutlineColor"), -1);
        if (c.shadowKeys) {
            // Opaque black is 0xFF000000, which as a signed 32-bit number is -16777216.
            EXPECT_EQ(saved->pemrik_longValueForKey("ShadowColor"), -16777216);
            EXPECT_EQ(saved->pemrik_floatValueForKey("ShadowOffsetH"), c.offset.horizontal);
        }
        auto loaded = CaptionTrackFrom(Text(saved));
        ASSERT_TRUE(loaded);
        // An outline colour that was set but did not show is lost by saving and loading: the first
        // two cases come back without one.
        EXPECT_EQ(loaded->outlineColor().has_value(), c.outlineKeys);
        if (c.outlineKeys) EXPECT_EQ(loaded->outlineColor(), Color::RGBA(1, 1, 1, 1));
    }
}

TEST(CaptionTrackTest, SourcesThatNameNothingAreNone) {
    testkit::TempDir dir;
    const std::string bubble = dir.path() + "/bubble";
    fs::create_directories(bubble);
    // Pasted into the JSON as they stand: an object without a path, a string (hence its own
    // quotes) and a number. None may be taken as a source or stop the track from loading.
    for (const char* source : {R"({})", R"("folder")", "7"}) {
        SCOPED_TRACE(source);
        auto track = CaptionTrackFrom(std::string(R"({"Type":"caption","Source":)") + source +
                                      R"(,"FontEffectSource":)" + source + "}");
        EXPECT_FALSE(track->source());
        EXPECT_FALSE(track->fontEffectSource());
    }
    // The resource path goes to the sticker whether it exists or not; the font effect folder
    // only when it exists.
    auto track = CaptionTrackFrom(R"({"Type":"caption","Source":{"Path":"/nowhere/bubble"},)"
                                  R"("FontEffectSource":{"Path":"/nowhere/effect"}})");
    ASSERT_TRUE(track->source());
    auto sticker = CaptionOf(track);
    EXPECT_EQ(sticker->resourePath(), "/nowhere/bubble");
    EXPECT_EQ(sticker->fontEffectTemplatePath(), "");

    // Back from a sticker: a folder that is gone gives no source, and none is saved.
    sticker->setDisplaySize(kCaptionOutput);
    // The track had a source from its JSON until now. The update replaces it with what the
    // caption's folder gives, so the old path does not linger.
    track->updateWithSticker(sticker);
    EXPECT_FALSE(track->source());
    EXPECT_FALSE(track->saveToDictionary()->pemrik_fetchDataForKey("Source"));
    // The same caption and track, now with a folder that exists, get their source back, so the
    // earlier loss came from the missing folder alone.
    sticker->setResourePath(bubble);
    track->updateWithSticker(sticker);
    ASSERT_TRUE(track->source());
    EXPECT_EQ(track->source()->path(), bubble);
    const auto resources = track->allResources();
    ASSERT_EQ(resources.size(), 2u);  // the font, the bubble folder
    for (const auto& resource : resources) EXPECT_EQ(resource->module(), 9u);
}

TEST(CaptionTrackTest, PartActionsAreTheScopeOneActions) {
    auto track = CaptionTrackFrom(
        R"({"Type":"caption","Actions":[{"Type":"alpha","Scope":0},{"Type":"alpha","Scope":1},)"
        R"({"Type":"alpha"}]})");
    // Part actions stay in the full list as well, so the third entry, which has no Scope, and the
    // Scope 0 entry bring it to 3.
    ASSERT_EQ(track->actions().size(), 3u);
    ASSERT_EQ(track->partActions().size(), 1u);
    auto sticker = CaptionOf(track);
    EXPECT_EQ(sticker->actions().size(), 3u);
    ASSERT_EQ(sticker->partActionList().size(), 1u);
    EXPECT_EQ(sticker->partActionList()[0]->action()->scope(), 1);
    // getAllActionList leaves the part actions out: 3 - 1 = 2. Code that wants every action has to
    // use actions().
    EXPECT_EQ(sticker->getAllActionList().size(), 2u);
}

TEST(CaptionTrackTest, EveryFieldThroughRecordAndJsonText) {
    testkit::TempDir dir;
    const std::string bubble = dir.path() + "/bubble";
    const std::string effect = dir.path() + "/effect";
    // Both folders must really exist: an update drops a resource folder that is gone, and a font
    // effect folder reaches the caption only when it is there.
    fs::create_directories(bubble);
    fs::create_directories(effect);

    auto sticker = ZanfoCaptionSticker::init();
    auto controller = ZanfoCaptionStickerController::initWithModel(sticker);
    sticker->setDisplaySize(kCaptionOutput);
    sticker->setResourePath(bubble);
    sticker->setFontEffectTemplatePath(effect);
    sticker->setText(std::string("Hello captions"));
    sticker->setFontName(std::string("DejaVu Serif"));
    sticker->setFontSizeRadio(0.09);
    sticker->setFaceType(3);
    sticker->setTextAlignment(2);
    sticker->setColor(Color::RGBA(1, 0.5, 0, 1));
    sticker->setBackgroundColor(Color::RGBA(0, 0, 0, 0.5));
    sticker->setOutlineColor(Color::RGBA(0, 0, 1, 1));
    sticker->setOutlineWidth(12);
    sticker->setShadowColor(Color::RGBA(0.2, 0.2, 0.2, 1));
    sticker->setShadowOffset({1.5, -2.25});
    sticker->setCornerRadius(20);
    sticker->setScale(1.3f);
    sticker->setCenter({250, 900});
    sticker->setRotation(0.3);
    sticker->setStartTime(1.25);
    sticker->setDuration(2.75);
    auto whole = std::make_shared<ZanfoAlphaAction>();
    whole->setToAlpha(1.0f);
    // One action for the whole caption and one for its parts, added through the controller, so the
    // record has to sort them into their two lists again after loading.
    controller->addFrameAnimation(whole);
    auto part = ZanfoPartAction::initWithAction(std::make_shared<ZanfoAlphaAction>());
    auto param = std::make_shared<ZanfoActionPartParam>();
    param->setPartMode(2);
    param->setPartOverlayRadio(0.5f);
    part->setPartParam(param);
    controller->addPartFrameAnimation(part);

    auto record = std::make_shared<KTPCaptionTrack>();
    // Binds the record to the controller besides copying the values, which is why toSticker then
    // returns the very same caption.
    record->updateWithController(controller);
    EXPECT_EQ(record->captionStickerController(), controller);
    EXPECT_EQ(record->toSticker(), sticker);  // bound: the live caption itself
    const std::optional<std::string> text =
        KTPJSONString(KTPValue(record->saveToDictionary()), true);
    ASSERT_TRUE(text);
    auto reread = CaptionTrackFrom(*text);
    ASSERT_TRUE(reread);
    // The description shortens the text to its first four characters, so "Hello captions" appears
    // as "Hell...".
    EXPECT_EQ(reread->description(), "CaptionTrack{T=Hell...}");
    auto back = CaptionOf(reread);
    ASSERT_TRUE(back);
    // The reread record has no controller and builds a new caption. Without this the comparisons
    // below could be comparing an object with itself.
    EXPECT_NE(back, sticker);

    // Values such as 0.09 and 0.3 have no exact binary form and are held to float precision only,
    // so both sides are narrowed before comparing.
    auto f = [](double v) { return static_cast<float>(v); };
    EXPECT_EQ(back->text(), sticker->text());
    EXPECT_EQ(back->fontName(), sticker->fontName());
    EXPECT_EQ(f(back->fontSizeRadio()), f(sticker->fontSizeRadio()));
    EXPECT_EQ(back->faceType(), 3u);
    EXPECT_EQ(back->textAlignment(), 2u);
    EXPECT_EQ(back->scale(), sticker->scale());
    EXPECT_EQ(back->resourePath(), bubble);
    EXPECT_EQ(back->fontEffectTemplatePath(), effect);
    EXPECT_EQ(back->outlineWidth(), sticker->outlineWidth());
    EXPECT_EQ(back->shadowOffset(), sticker->shadowOffset());
    // The radius went through a division and a multiplication by the width, 20 / 720 * 720, so
    // rounding in the last digits is allowed.
    EXPECT_FLOAT_EQ(back->cornerRadius(), sticker->cornerRadius());
    // Holds because CaptionTrackFrom gave the reread track kCaptionOutput, the size the first
    // caption was shown at.
    EXPECT_EQ(back->displaySize(), sticker->displaySize());
    EXPECT_FLOAT_EQ(f(back->center().x), f(sticker->center().x));
    EXPECT_FLOAT_EQ(f(back->center().y), f(sticker->center().y));
    EXPECT_EQ(f(back->rotation()), f(sticker->rotation()));
    EXPECT_EQ(f(back->startTime()), f(sticker->startTime()));
    EXPECT_EQ(f(back->duration()), f(sticker->duration()));
    // Colours by their packed value: what the file can hold.
    for (auto get : {&ZanfoCaptionSticker::color, &ZanfoCaptionSticker::backgroundColor,
                     &ZanfoCaptionSticker::outlineColor, &ZanfoCaptionSticker::shadowColor}) {
        // A channel of 0.5 is 127.5 of 255 and cannot come back exactly from a byte, so the packed
        // numbers are compared, not the colours. The list above needs the four getters to share
        // one signature.
        EXPECT_EQ(pemrik_colorToDecimal(((*back).*get)()),
                  pemrik_colorToDecimal(((*sticker).*get)()));
    }
    ASSERT_EQ(back->actions().size(), 2u);
    EXPECT_EQ(back->getAllActionList().size(), 1u);
    ASSERT_EQ(back->partActionList().size(), 1u);
    const auto backParam = back->partActionList()[0]->partParam();
    ASSERT_TRUE(backParam);
    EXPECT_EQ(backParam->partMode(), 2);
    EXPECT_EQ(backParam->partOverlayRadio(), 0.5f);

    // The record read back saves the same text.
    EXPECT_EQ(KTPJSONString(KTPValue(reread->saveToDictionary()), true), text);
}

TEST(CaptionTrackTest, StoredFontNamesResolveThroughFontconfig) {
    // A stored family that is not installed and no font at all both land on the default
    // sans-serif.
    const std::string sans = platform::text::FontCatalog::MatchFile("sans-serif");
    // An empty path here could match an equally empty result below and let the test pass without
    // any font.
    ASSERT_FALSE(sans.empty());
    // Ties the test to a machine where fontconfig's default sans-serif is DejaVu Sans.
    EXPECT_EQ(fs::path(sans).filename(), "DejaVuSans.ttf");
    for (const char* font : {R"(,"Font":{"SourceId":"Retired Grotesk"})", ""}) {
        SCOPED_TRACE(font);
        auto track = CaptionTrackFrom(std::string(R"({"Type":"caption")") + font + "}");
        auto sticker = CaptionOf(track);
        // font() is dereferenced in both rounds, so a record without a Font key must still hand
        // out a font object, just one without a source id.
        EXPECT_EQ(sticker->fontName(), track->font()->sourceId().value_or(""));
        // The stored name goes into the style unresolved, although the field is called fontPath;
        // turning it into a file is left to the catalog lookup below.
        EXPECT_EQ(sticker->shareCaption()->getFontStyle().fontPath, sticker->fontName());
        EXPECT_EQ(platform::text::FontCatalog::MatchFile(sticker->fontName()), sans);
    }
}

}  // namespace
}  // namespace zanfo
