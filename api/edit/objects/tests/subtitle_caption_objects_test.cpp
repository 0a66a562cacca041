// The subtitle and bubble caption pasters and the pasters' dictionary forms: a caption package
// read from its folder (text box, text times, pictures kept inside the folder), the dictionaries
// through JSON text and back, a display without area, the effect factory, and the default font.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectFactory.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "platform/DataRoot.h"
#include "platform/text/FontCatalog.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using platform::PlatformColor;

// Exercises the paster classes from both of their sources: a package folder on disk and a saved
// dictionary. Package tests write a config.json into a temporary folder and load it directly or
// through the effect factory. Dictionary tests set an object up, pass its toDictionary() result
// through JSON text, check the stored numbers, then restore a new object and compare it with the
// first. Failure paths are checked by what comes back together with what was logged. The factory
// test also changes the data root, which is shared state outside the test, and sets it again at
// its end.
void SubtitleCaptionWrite(const std::string& path, const std::string& text) {
    // An ofstream does not create folders, so a nested path such as "caption/config.json" needs
    // its parent made first.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// The dictionary written as compact JSON text and parsed back, as a project file holds it.
std::shared_ptr<KTPDictionary> SubtitleCaptionThroughText(const std::shared_ptr<KTPDictionary>& d) {
    const std::optional<std::string> text = KTPJSONString(KTPValue(d), false);
    // The failure is recorded here and null is returned, so the ASSERT_TRUE in the calling test
    // stops it instead of an empty optional being dereferenced.
    EXPECT_TRUE(text.has_value());
    if (!text) return nullptr;
    // JSON has no literal for NaN or infinity. The search covers the whole text, keys and strings
    // included, so a fixture whose caption or path contains "nan" or "inf" would fail here too.
    EXPECT_EQ(text->find("nan"), std::string::npos) << *text;
    EXPECT_EQ(text->find("inf"), std::string::npos) << *text;
    std::optional<KTPValue> value = KTPJSONParse(*text);
    return value ? value->dictionary() : nullptr;
}

// The numbers are chosen so that each derived value differs from its source: the text box is given
// by its centre, the text times as begin and end within "du", and the colour in steps of 255. The
// second time section runs from 1 to 3 and is the one named by "extendSection".
constexpr const char* kSubtitleCaptionPackage =
    R"({"pText": "Hi there", "tFont": "Bubbly", "fontId": 7, "x": 200, "y": 150, "w": 400,
        "h": 300, "a": 0, "du": 3, "tBegin": 0.5, "tEnd": 2.5, "tLeft": 100, "tTop": 50,
        "tWidth": 80, "tHeight": 40, "tR": 255, "tG": 0, "tB": 51, "n": "b",
        "frameArry": [{"time": 0, "pic": 0}, {"time": 1, "pic": 1}],
        "timeArry": [{"beginTime": 0, "endTime": 1}, {"beginTime": 1, "endTime": 3}],
        "extendSection": 1})";

TEST(SubtitleCaptionObjectsTest, CaptionPackageReadsTextBoxTimesAndColour) {
    testkit::TempDir dir("caption_package");
    const std::string folder = dir.File("bubble");
    SubtitleCaptionWrite(folder + "/config.json", kSubtitleCaptionPackage);

    const std::shared_ptr<ZanfoEffectCaption> caption = ZanfoEffectCaption::initWithFile(folder);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->path(), folder);
    EXPECT_EQ(caption->icon(), folder + "/icon.png");
    // The name comes from the last part of the folder path; the config's "n", which is "b", is
    // only the stem of the picture names.
    EXPECT_EQ(caption->name(), "bubble");
    EXPECT_EQ(caption->text(), "Hi there");
    // The package's font is kept under its own accessors, while fontName() still gives the
    // default.
    EXPECT_EQ(caption->captionFontName(), "Bubbly");
    EXPECT_EQ(caption->captionFontId(), 7);
    EXPECT_EQ(caption->fontName(), ZanfoEffectSubtitle::kDefaultFontName);
    // The origin is the centre less half the size: 100 - 80 / 2 = 60 and 50 - 40 / 2 = 30.
    EXPECT_EQ(caption->textFrame(), (ZanfoRect{{60, 30}, {80, 40}}));
    EXPECT_EQ(caption->textCenter(), (ZanfoPoint{100, 50}));
    EXPECT_EQ(caption->textSize(), (ZanfoSize{80, 40}));
    EXPECT_DOUBLE_EQ(caption->originDuration(), 3.0);
    // The text shows from 0.5 to 2.5, so it lasts 2.0. The two relative times are gaps to the ends
    // of the caption: 0.5 after its start, and 3 - 2.5 = 0.5 before its end.
    EXPECT_DOUBLE_EQ(caption->originTextDuration(), 2.0);
    EXPECT_DOUBLE_EQ(caption->textRelativeToBeginTime(), 0.5);
    EXPECT_DOUBLE_EQ(caption->textRelativeToEndTime(), 0.5);
    // Channels are divided by 255, so the stored 51 becomes 0.2; the package gives no alpha for
    // the text and it comes out opaque.
    EXPECT_EQ(caption->textColor(), PlatformColor::RGBA(1.0, 0.0, 0.2, 1.0));
    EXPECT_EQ(caption->size(), (ZanfoSize{400, 300}));
    EXPECT_EQ(caption->position(), (ZanfoPoint{200, 150}));
    ASSERT_EQ(caption->frameItems().size(), 2u);
    // A picture path is the folder, then "n", then the frame's "pic" number and ".png".
    EXPECT_EQ(caption->frameItems()[1].picPath, folder + "/b1.png");
    // Section 1 stretches: only section 0 counts.
    EXPECT_DOUBLE_EQ(caption->minDuration(), 1.0);
    ASSERT_TRUE(caption->effectSubtitle());
    // The caption owns an inner subtitle with an effect id of its own, and the two ids must stay
    // distinct.
    EXPECT_EQ(caption->getEffectSubtitleId(), caption->effectSubtitle()->effectVid());
    EXPECT_NE(caption->getEffectSubtitleId(), caption->effectVid());
}

// Each bad package must be refused both by the caption class and by the factory, with something
// logged. The "outside" case is valid JSON, but its "n" would put the picture one level above the
// package folder.
TEST(SubtitleCaptionObjectsTest, CaptionPackagesThatDoNotReadGiveNothing) {
    testkit::TempDir dir("caption_refused");
    struct Case {
        const char* name;
        const char* config;  // nullptr: no config.json
    } cases[] = {
        {"missing", nullptr},
        {"not_json", "{pText"},
        {"array", "[1, 2]"},
        {"outside", R"({"pText": "x", "n": "../b", "frameArry": [{"time": 0, "pic": 0}]})"},
    };
    for (const Case& c : cases) {
        const std::string folder = dir.File(c.name);
        // The folder is made for the "missing" case as well, so what fails there is the absent
        // config.json and not an absent folder.
        fs::create_directories(folder);
        if (c.config) SubtitleCaptionWrite(folder + "/config.json", c.config);
        // A new capture for each case keeps lines logged by an earlier one from satisfying the
        // check below. Both calls share it, so it shows that at least one of them logged.
        testkit::UmbLogCapture log;
        EXPECT_FALSE(ZanfoEffectCaption::initWithFile(folder)) << c.name;
        EXPECT_FALSE(ZanfoEffectFactory::createEffect(folder)) << c.name;
        EXPECT_FALSE(log.Lines().empty()) << c.name;
    }
}

// The text box is stored scaled and the frame as fractions of the display, so the test checks the
// raw stored numbers first and then that the restore undoes both conversions.
TEST(SubtitleCaptionObjectsTest, CaptionDictionaryScalesTheTextBoxAndReadsBack) {
    ZanfoEffectCaption caption;
    caption.setPath("/pkg/bubble");
    caption.setText("Hello");
    caption.setFontName("");
    caption.setDisplaySize({720, 1280});
    caption.setFrame({{180, 480}, {360, 320}});
    caption.setTextFrame({{72, 144}, {360, 90}});
    caption.setTextColor(PlatformColor::RGBA(1, 1, 1, 1));
    caption.setTextStrokeColor(PlatformColor::RGBA(1, 0, 0, 1));
    caption.setMirror(true);
    caption.setStartTime(1.5);
    caption.setEndTime(4.25);
    caption.setTextRelativeToBeginTime(0.5);
    caption.setOriginDuration(3.0);
    // The action goes straight into the caption's own list through the reference that actions()
    // returns. It has to come back as the same class, which is why the restored one is cast before
    // its value is read.
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setToAlpha(0.5f);
    caption.actions().push_back(alpha);

    const std::shared_ptr<KTPDictionary> d = SubtitleCaptionThroughText(caption.toDictionary());
    ASSERT_TRUE(d);
    // The exact count pins the stored form: a key added to or dropped from toDictionary() has to
    // be reflected here.
    EXPECT_EQ(d->size(), 28u);
    EXPECT_EQ(d->pemrik_intValueForKey("pasterType"), 3);
    EXPECT_EQ(d->pemrik_stringValueForKey("fontName"), ZanfoEffectSubtitle::kDefaultFontName);
    // All four text numbers shrink by the same 8/9 on both axes: 72 to 64, 144 to 128, 360 to 320
    // and 90 to 80.
    EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("textOffsetX"), 64.0);
    EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("textOffsetY"), 128.0);
    EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("textWidth"), 320.0);
    EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("textHeight"), 80.0);
    // The stored coordinate is the centre of the frame over the display width: (180 + 360 / 2) /
    // 720 = 0.5. The height is 320 / 1280 = 0.25.
    EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("xCoord"), 0.5);
    EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("height"), 0.25);
    EXPECT_EQ(d->pemrik_stringValueForKey("displaySize"), "{720, 1280}");
    // Never set: the clear colour, packed as 0.
    EXPECT_EQ(d->pemrik_fetchDataForKey("textLabelColor")->uint64Value(), 0u);
    // Opaque white sets all 64 bits. Neither a signed 64-bit integer nor a double can hold that
    // number exactly, so the JSON text has to carry it as an unsigned integer.
    EXPECT_EQ(d->pemrik_fetchDataForKey("textColor")->uint64Value(), 18446744073709551615u);

    const std::shared_ptr<ZanfoEffectCaption> back = ZanfoEffectCaption::initWithRestore(d.get());
    // A restored caption is a new object with its own id; the id of the saved one is not reused.
    EXPECT_NE(back->vid(), caption.vid());
    EXPECT_EQ(back->path(), "/pkg/bubble");
    EXPECT_EQ(back->text(), "Hello");
    // Scaling back must reach the original box, for example 64 * 9 / 8 = 72.
    EXPECT_EQ(back->textFrame(), caption.textFrame());
    EXPECT_EQ(back->textSize(), caption.textSize());
    EXPECT_EQ(back->textCenter(), caption.textCenter());
    EXPECT_EQ(back->size(), caption.size());
    EXPECT_EQ(back->position(), caption.position());
    EXPECT_EQ(back->displaySize(), caption.displaySize());
    EXPECT_TRUE(back->mirror());
    EXPECT_EQ(back->textStrokeColor(), PlatformColor::RGBA(1, 0, 0, 1));
    EXPECT_EQ(back->textLabelColor(), PlatformColor::RGBA(0, 0, 0, 0));
    EXPECT_DOUBLE_EQ(back->startTime(), 1.5);
    EXPECT_DOUBLE_EQ(back->endTime(), 4.25);
    EXPECT_DOUBLE_EQ(back->textRelativeToBeginTime(), 0.5);
    EXPECT_DOUBLE_EQ(back->originDuration(), 3.0);
    ASSERT_EQ(back->actions().size(), 1u);
    ASSERT_TRUE(std::dynamic_pointer_cast<ZanfoAlphaAction>(back->actions()[0]));
    EXPECT_FLOAT_EQ(std::dynamic_pointer_cast<ZanfoAlphaAction>(back->actions()[0])->toAlpha(),
                    0.5f);
    ASSERT_TRUE(back->effectSubtitle());
}

// The caption's display has no width and the subtitle's has no height, so a plain division would
// give infinity or NaN, which JSON cannot hold. A side that is not zero is still used as normal.
TEST(SubtitleCaptionObjectsTest, DisplayWithoutAreaWritesZerosNeverNaN) {
    ZanfoEffectCaption caption;
    caption.setDisplaySize({0, 1280});
    caption.setFrame({{10, 20}, {30, 40}});
    caption.setTextFrame({{1, 2}, {3, 4}});
    ZanfoEffectSubtitle subtitle;
    subtitle.setDisplaySize({720, 0});
    subtitle.setFrame({{10, 20}, {30, 40}});

    testkit::UmbLogCapture log;
    const auto c = SubtitleCaptionThroughText(caption.toDictionary());
    const auto s = SubtitleCaptionThroughText(subtitle.toDictionary());
    ASSERT_TRUE(c && s);
    for (const char* key :
         {"textWidth", "textHeight", "textOffsetX", "textOffsetY", "width", "xCoord"})
        EXPECT_EQ(c->pemrik_doubleValueForKey(key), 0.0) << key;
    // Only the width is zero, so the vertical centre is still stored: (20 + 40 / 2) / 1280. The
    // subtitle below is the reverse case, with (10 + 30 / 2) / 720 across and 0 down.
    EXPECT_DOUBLE_EQ(c->pemrik_doubleValueForKey("yCoord"), 40.0 / 1280.0);
    EXPECT_EQ(s->pemrik_doubleValueForKey("yCoord"), 0.0);
    EXPECT_DOUBLE_EQ(s->pemrik_doubleValueForKey("xCoord"), 25.0 / 720.0);
    EXPECT_TRUE(log.Contains("has no area"));

    // Numbers that overflow on the way out are written as 0 too.
    ZanfoEffectCaption tiny;
    // Both sides are above zero here, yet 1e10 / 1e-300 would be 1e310, beyond the double limit of
    // about 1.8e308. The infinite start time reaches the same rule without any scaling.
    tiny.setDisplaySize({1e-300, 1e-300});
    tiny.setTextFrame({{1e10, 0}, {1e10, 1}});
    tiny.setStartTime(std::numeric_limits<double>::infinity());
    const auto t = SubtitleCaptionThroughText(tiny.toDictionary());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pemrik_doubleValueForKey("textOffsetX"), 0.0);
    EXPECT_EQ(t->pemrik_doubleValueForKey("startTime"), 0.0);
    EXPECT_TRUE(log.Contains("is not finite"));
}

// After the round trip, the same dictionary is altered in place to try null, missing and wrongly
// typed values. Those steps must stay last, since the earlier checks need it as written.
TEST(SubtitleCaptionObjectsTest, SubtitleDictionaryKeepsTextFontColoursAndStroke) {
    ZanfoEffectSubtitle subtitle;
    EXPECT_EQ(subtitle.fontName(), ZanfoEffectSubtitle::kDefaultFontName);
    EXPECT_EQ(subtitle.textColor(), PlatformColor::RGBA(1, 1, 1, 1));
    EXPECT_FALSE(subtitle.isStroke());
    EXPECT_FALSE(subtitle.hasTextLabel());
    // One character lies outside ASCII and one beyond the 16-bit range, so both the writer and the
    // parser have to keep the UTF-8 text intact.
    subtitle.setText("Caf\u00e9 \U0001F600");
    subtitle.setFontName("Helvetica");
    subtitle.setTextColor(PlatformColor::RGBA(1, 1, 1, 1));
    subtitle.setStrokeColor(PlatformColor::RGBA(0, 0, 1, 1));
    subtitle.setIsStroke(true);
    subtitle.setHasTextLabel(true);
    subtitle.setMirror(true);
    subtitle.setRotate(0.3);
    subtitle.setStartTime(0.1);
    subtitle.setEndTime(2.0);
    subtitle.setDisplaySize({720, 1280});
    subtitle.setOutputSize({1080, 1920});
    subtitle.setFrame({{270, 480}, {180, 320}});

    const auto d = SubtitleCaptionThroughText(subtitle.toDictionary());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 21u);
    EXPECT_EQ(d->pemrik_intValueForKey("pasterType"), 1);
    // With no path set the key is still present and holds null, so it counts towards the 21.
    EXPECT_TRUE(d->pemrik_fetchDataForKey("uri")->isNull());
    EXPECT_EQ(d->pemrik_fetchDataForKey("textColor")->uint64Value(), 18446744073709551615u);
    EXPECT_EQ(d->pemrik_fetchDataForKey("textLabelColor")->uint64Value(), 0u);
    EXPECT_EQ(d->pemrik_stringValueForKey("outputSize"), "{1080, 1920}");
    // Written as held, an integer as older files hold it.
    EXPECT_EQ(d->pemrik_fetchDataForKey("mirror")->kind(), KTPValue::Kind::kInt);
    EXPECT_EQ(d->pemrik_intValueForKey("mirror"), 1);

    const auto back = ZanfoEffectSubtitle::initWithRestore(d.get());
    EXPECT_EQ(back->text(), subtitle.text());
    // Stored names stay as written; fontconfig resolves them when drawn.
    EXPECT_EQ(back->fontName(), "Helvetica");
    EXPECT_EQ(back->textColor(), PlatformColor::RGBA(1, 1, 1, 1));
    EXPECT_EQ(back->strokeColor(), PlatformColor::RGBA(0, 0, 1, 1));
    EXPECT_EQ(back->textLabelColor(), PlatformColor::RGBA(0, 0, 0, 0));
    EXPECT_TRUE(back->isStroke());
    // 0.3 and 0.1 have no exact binary form, so they are compared at float precision; the end time
    // 2.0 is exact and can be compared as a double.
    EXPECT_FLOAT_EQ(static_cast<float>(back->rotate()), 0.3f);
    EXPECT_FLOAT_EQ(static_cast<float>(back->startTime()), 0.1f);
    EXPECT_DOUBLE_EQ(back->endTime(), 2.0);
    EXPECT_EQ(back->frame(), subtitle.frame());
    EXPECT_EQ(back->displaySize(), subtitle.displaySize());
    EXPECT_TRUE(back->mirror());
    // Not part of the form.
    EXPECT_FALSE(back->hasTextLabel());
    // The output size is written, as checked above, but the restore does not take it up.
    EXPECT_EQ(back->outputSize(), (ZanfoSize{0, 0}));
    EXPECT_FALSE(back->path());

    // A null name restores as none; a missing one, or one of the wrong kind, as the default.
    d->pemrik_setObject(KTPValue(), "fontName");
    EXPECT_FALSE(ZanfoEffectSubtitle::initWithRestore(d.get())->fontName());
    d->pemrik_setObject(KTPValue::Int(5), "fontName");
    d->remove("textColor");
    // The stored stroke was blue, so the white expected below can only come from the default and
    // not from the earlier value.
    d->pemrik_setObject(KTPValue("red"), "textStrokeColor");
    const auto defaults = ZanfoEffectSubtitle::initWithRestore(d.get());
    EXPECT_EQ(defaults->fontName(), ZanfoEffectSubtitle::kDefaultFontName);
    EXPECT_EQ(defaults->textColor(), PlatformColor::RGBA(1, 1, 1, 1));
    EXPECT_EQ(defaults->strokeColor(), PlatformColor::RGBA(1, 1, 1, 1));
}

// This depends on the machine: fontconfig must have DejaVu Sans installed and choose it for
// "sans-serif", or the test fails with the code unchanged.
TEST(SubtitleCaptionObjectsTest, DefaultAndStoredFontsResolveThroughFontconfig) {
    const std::string fallback = platform::text::FontCatalog::MatchFile("sans-serif");
    const std::string byDefault =
        platform::text::FontCatalog::MatchFile(ZanfoEffectSubtitle::kDefaultFontName);
    EXPECT_EQ(fs::path(byDefault).filename(), "DejaVuSans.ttf");
    EXPECT_EQ(byDefault, fallback);
    // A platform typeface named by an older project is still a usable font here.
    EXPECT_TRUE(fs::is_regular_file(platform::text::FontCatalog::MatchFile("Helvetica")));
}

TEST(SubtitleCaptionObjectsTest, PasterAndStaticImageDictionariesReadBack) {
    ZanfoEffectPaster paster;
    ZanfoEffectStaticImage image;
    // Both kinds get identical settings through their shared base, so the two dictionaries can be
    // checked against one set of numbers and differ in "pasterType".
    for (ZanfoEffectPasterBase* p : {static_cast<ZanfoEffectPasterBase*>(&paster),
                                     static_cast<ZanfoEffectPasterBase*>(&image)}) {
        p->setPath("/pkg/p");
        p->setDisplaySize({720, 1280});
        p->setPosition({360, 640});
        p->setSize({180, 320});
        p->setRotate(1.25);
        p->setMirror(true);
        p->setStartTime(2.0);
        p->setEndTime(5.0);
    }
    const auto dp = SubtitleCaptionThroughText(paster.toDictionary());
    const auto di = SubtitleCaptionThroughText(image.toDictionary());
    ASSERT_TRUE(dp && di);
    for (const auto& d : {dp, di}) {
        EXPECT_EQ(d->size(), 19u);
        // setPosition gives the centre, so 360 / 720 is stored directly, without the half size
        // that setFrame calls for.
        EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("xCoord"), 0.5);
        EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("yCoord"), 0.5);
        EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("width"), 0.25);
        EXPECT_DOUBLE_EQ(d->pemrik_doubleValueForKey("height"), 0.25);
        // Kinds without text still write the key, as null.
        EXPECT_TRUE(d->pemrik_fetchDataForKey("text")->isNull());
    }
    EXPECT_EQ(dp->pemrik_intValueForKey("pasterType"), 2);
    EXPECT_EQ(di->pemrik_intValueForKey("pasterType"), 4);

    const auto backPaster = ZanfoEffectPaster::initWithRestore(dp.get());
    const auto backImage = ZanfoEffectStaticImage::initWithRestore(di.get());
    EXPECT_EQ(backPaster->type(), 2);
    EXPECT_NE(backPaster->vid(), paster.vid());
    for (const ZanfoEffectPasterBase* back :
         {static_cast<const ZanfoEffectPasterBase*>(backPaster.get()),
          static_cast<const ZanfoEffectPasterBase*>(backImage.get())}) {
        EXPECT_EQ(back->path(), "/pkg/p");
        EXPECT_EQ(back->position(), (ZanfoPoint{360, 640}));
        EXPECT_EQ(back->size(), (ZanfoSize{180, 320}));
        EXPECT_FLOAT_EQ(static_cast<float>(back->rotate()), 1.25f);
        EXPECT_TRUE(back->mirror());
        EXPECT_DOUBLE_EQ(back->endTime(), 5.0);
    }
}

// No kind is passed to the factory, so the class has to follow from the folder's contents.
TEST(SubtitleCaptionObjectsTest, FactoryPicksTheKindByThePackage) {
    testkit::TempDir dir("effect_factory");
    // Needed for the relative folder further down, which is looked up under this root.
    platform::SetDataRoot(dir.path());
    SubtitleCaptionWrite(dir.File("caption/config.json"), kSubtitleCaptionPackage);
    SubtitleCaptionWrite(dir.File("paster/config.json"),
                         R"({"type": 1, "x": 10, "y": 20, "w": 4, "h": 6, "n": "p"})");

    EXPECT_TRUE(
        std::dynamic_pointer_cast<ZanfoEffectSubtitle>(ZanfoEffectFactory::createEffect("")));
    // With no folder at all the factory gives a subtitle.
    EXPECT_TRUE(std::dynamic_pointer_cast<ZanfoEffectSubtitle>(
        ZanfoEffectFactory::createEffect(std::nullopt)));
    const auto caption = std::dynamic_pointer_cast<ZanfoEffectCaption>(
        ZanfoEffectFactory::createEffect(dir.File("caption")));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), "Hi there");
    const auto paster = std::dynamic_pointer_cast<ZanfoEffectPaster>(
        ZanfoEffectFactory::createEffect(dir.File("paster")));
    ASSERT_TRUE(paster);
    EXPECT_EQ(paster->path(), dir.File("paster"));
    // The type is the one in the package's config, 1; the paster restored from a dictionary in the
    // test above reads 2.
    EXPECT_EQ(paster->type(), 1);
    // A relative folder is taken under the home folder.
    const auto relative =
        std::dynamic_pointer_cast<ZanfoEffectPaster>(ZanfoEffectFactory::createEffect("paster"));
    ASSERT_TRUE(relative);
    // Compared as paths and not as strings, so a doubled separator would make no difference.
    EXPECT_EQ(fs::path(*relative->path()), fs::path(dir.path()) / "paster");
    // The root outlives this test, so it must not go on naming the temporary folder when other
    // tests run.
    platform::SetDataRoot("");
}

}  // namespace
}  // namespace zanfo
