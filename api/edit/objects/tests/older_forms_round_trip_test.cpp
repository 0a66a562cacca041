// The older project file's dictionary forms of every effect, paster, image, sticker, caption and
// roll-caption kind, through an outside reader: each object with values other than its defaults
// is written, turned into JSON text, read and written again by a strict python3 (no NaN or
// Infinity), restored, and compared field by field (in single precision where the form reads so).
// Then the forms' keys alone restore as written, and missing keys or keys of the wrong kind give
// each class's defaults.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/KTPJSON.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoEffectBlurBackground.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectDub.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/objects/ZanfoEffectMV.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectRunningDisplayMode.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "api/edit/objects/ZanfoEffectTimeFilter.h"
#include "api/edit/objects/ZanfoGifSticker.h"
#include "api/edit/objects/ZanfoMoveAction.h"
#include "api/edit/objects/ZanfoRollCaptionItemStyle.h"
#include "platform/DataRoot.h"
#include "sdk/ZanfoSDKColor.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using platform::PlatformColor;

// Reads the file strictly (a NaN or Infinity constant fails) and writes it back as plain JSON.
constexpr const char* kOlderFormsPython =
    "import json, sys\n"
    "def refuse(name):\n"
    "    raise ValueError('non-finite number ' + name)\n"
    "with open(sys.argv[1], encoding='utf-8') as f:\n"
    "    data = json.loads(f.read(), parse_constant=refuse)\n"
    "with open(sys.argv[2], 'w', encoding='utf-8') as f:\n"
    "    json.dump(data, f, allow_nan=False)\n";

using OlderForms = std::map<std::string, std::shared_ptr<KTPDictionary>>;

// Every form through JSON text and python3 in one file; what python wrote, read back.
OlderForms OlderFormsThroughPython(const OlderForms& forms) {
    // Packs the named forms into one dictionary, so python runs once for the whole lot, and
    // unpacks what it wrote under the same names. Failures in here are non-fatal and lead to an
    // empty map or null forms, so callers must check the result before using it.
    testkit::TempDir dir("zanfo_older_forms");
    auto all = std::make_shared<KTPDictionary>();
    for (const auto& [name, form] : forms) all->set(name, KTPValue(form));
    const std::string in = dir.File("in.json"), out = dir.File("out.json");
    const std::string script = dir.File("strict.py");
    EXPECT_TRUE(KTPJSONWriteFile(KTPValue(all), in, false));
    EXPECT_TRUE(testkit::WriteFileText(script, kOlderFormsPython));
    // Paths are quoted because the command goes through a shell.
    const testkit::CommandResult run =
        testkit::RunCommand("/usr/bin/python3 " + testkit::ShellQuote(script) + " " +
                                testkit::ShellQuote(in) + " " + testkit::ShellQuote(out),
                            true);
    // Python's own message is printed on failure, which names a refused NaN or Infinity.
    EXPECT_TRUE(run.ok()) << run.output;
    OlderForms back;
    const std::shared_ptr<KTPDictionary> read = KTPJSONReadDictionaryFile(out);
    // Without a readable output file the map is empty; the size check in the caller then stops the
    // test.
    if (!read) return back;
    // An entry that is no dictionary would come back null, which callers check before
    // dereferencing.
    for (const auto& [name, value] : read->entries()) back[name] = value.dictionary();
    return back;
}

// Turns a whole form, nested ones included, into one string, so two forms can be compared at once
// and a mismatch prints both.
std::string OlderFormsText(const std::shared_ptr<KTPDictionary>& form) {
    return KTPJSONString(KTPValue(form), false).value_or("(unwritable)");
}

// Colours are compared in the packed integer the forms store, so rounding of a channel when it is
// packed does not count as a difference.
uint64_t OlderFormsPacked(const std::optional<PlatformColor>& color) {
    return pemrik_colorToDecimal(color);
}

// Two kinds, so that a lost, doubled or reordered action shows. New objects are made on each call,
// and no two effects share an action.
std::vector<std::shared_ptr<ZanfoAction>> OlderFormsActions() {
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setFromAlpha(0.25f);
    alpha->setToAlpha(0.75f);
    auto move = std::make_shared<ZanfoMoveAction>();
    move->setFromePoint({0.25, 0.5});
    move->setToPoint({0.75, 0.125});
    return {alpha, move};
}

// The actions' written forms, as text.
std::vector<std::string> OlderFormsActionTexts(const std::vector<std::shared_ptr<ZanfoAction>>& a) {
    // Restored actions are new objects, so comparing pointers would fail; their written forms are
    // compared in order instead.
    std::vector<std::string> texts;
    for (const auto& action : a) texts.push_back(OlderFormsText(action->toDictionary()));
    return texts;
}

// One voice effect with values that the music and MV checks below look for literally: type 3,
// weight 45.
std::vector<std::shared_ptr<ZanfoAudioEffect>> OlderFormsVoices() {
    auto pitch = std::make_shared<ZanfoAudioEffect>();
    pitch->setType(3);
    pitch->setWeight(45);
    return {pitch};
}

// Shape and duration differ between most fade-ins and fade-outs below, so swapping the two ends
// would be noticed.
std::shared_ptr<ZanfoAudioFade> OlderFormsFade(uint64_t shape, float seconds) {
    auto fade = std::make_shared<ZanfoAudioFade>();
    fade->setShape(shape);
    fade->setDuration(seconds);
    return fade;
}

// A template folder an animated sticker reads, made in `parent`.
std::string OlderFormsGifTemplate(const std::string& parent) {
    // The folder has to exist before its config.json can be written. The path returned is what a
    // sticker stores as its template directory.
    const std::string folder = parent + "/gif";
    std::filesystem::create_directories(folder);
    // The x and y here become the sticker's centre when a form has none; the container test at the
    // end relies on 320 and 160.
    EXPECT_TRUE(testkit::WriteFileText(
        folder + "/config.json",
        R"({"n":"a","x":320,"y":160,"w":160,"h":80,"du":2,)"
        R"("frameArry":[{"time":0,"pic":1}],"timeArry":[{"beginTime":0,"endTime":2}]})"));
    return folder;
}

// A template, because music, dub and MV offer these getters under the same names. It covers what
// the three have in common; stream times and voice effects are checked by the caller.
template <typename Audio>
void OlderFormsExpectSameAudio(const Audio& back, const Audio& made) {
    EXPECT_EQ(back.path(), made.path());
    EXPECT_EQ(back.icon(), made.icon());
    EXPECT_EQ(back.name(), made.name());
    EXPECT_EQ(back.startTime(), made.startTime());
    EXPECT_EQ(back.duration(), made.duration());
    EXPECT_EQ(back.audioMixWeight(), made.audioMixWeight());
    EXPECT_EQ(back.audioDenoiseWeight(), made.audioDenoiseWeight());
    EXPECT_EQ(back.denoise(), made.denoise());
    // Guards the dereferences below for the restored object. `made` is not checked, so it must
    // have both fades set. A failure leaves this helper but not the test that called it.
    ASSERT_TRUE(back.fadeIn() && back.fadeOut());
    EXPECT_EQ(back.fadeIn()->shape(), made.fadeIn()->shape());
    EXPECT_EQ(back.fadeIn()->duration(), made.fadeIn()->duration());
    EXPECT_EQ(back.fadeOut()->duration(), made.fadeOut()->duration());
}

// Three stages that depend on each other: build the objects, send all their forms through python
// in one go, then restore each kind and compare it with its source. The sources stay unchanged in
// between, since they are the expected values.
TEST(OlderFormsRoundTrip, EveryKindComesBackThroughStrictPython) {
    // Holds the animated sticker's template, which is read twice, when the sticker is made and
    // again when it is restored, so the folder has to last to the end of the test.
    testkit::TempDir dir("zanfo_older_forms_gif");
    // Values other than the defaults; dyadic fractions, so the single-precision readers and the
    // fractions of the display keep them exactly.
    ZanfoEffectFilter filter;
    filter.setPath("/res/filters/glow");
    filter.setStartTime(0.5f);
    filter.setEndTime(8.25f);
    filter.setStreamStartTime(1.5f);
    filter.setStreamEndTime(6.75f);
    // JSON inside a JSON string: its quotes have to be escaped on the way out and come back as
    // plain text, not as a parsed array.
    filter.setParamString(R"([{"name":"k","value":0.5}])");

    ZanfoEffectTimeFilter timeFilter;
    // The kind, its parameter and the flag all differ from what an empty form would give, so a key
    // that is dropped cannot pass as a match.
    timeFilter.setType(ZanfoEffectTimeFilter::kTypeRepeat);
    timeFilter.setParam(2.5f);
    timeFilter.setStartTime(0.25f);
    timeFilter.setEndTime(3.5f);
    timeFilter.setOriginDuration(true);

    ZanfoEffectBlurBackground blur;
    blur.setStreamStartTime(0.5f);
    blur.setStreamEndTime(2.5f);
    // A positive identifier here and a negative one for the display mode below, so the sign is
    // covered too.
    blur.setTargetStreamId(42);
    blur.setBlurRadius(7.5f);

    ZanfoEffectRunningDisplayMode display;
    display.setStreamStartTime(1.25f);
    display.setStreamEndTime(4.5f);
    display.setMode(1);
    display.setTargetStreamId(-7);

    auto music = ZanfoEffect::initWithFile<ZanfoEffectMusic>("/music/song.m4a");
    music->setStartTime(2.5);
    // 30.1, 1.1 and 12.3 have no exact binary form. The later checks for equality therefore hold
    // only if the text carries enough digits in both directions.
    music->setDuration(30.1);
    music->setStreamStartTime(1.1);
    music->setStreamDuration(12.3);
    music->setAudioMixWeight(80);
    music->setAudioDenoiseWeight(30);
    music->setDenoise(true);
    // Music holds its voice effects in a plain list, whereas an MV's may be absent, which is why
    // the two are checked differently below.
    music->setAudioEffects(OlderFormsVoices());
    music->setFadeIn(OlderFormsFade(2, 1.5f));
    music->setFadeOut(OlderFormsFade(1, 0.25f));

    // Denoising is left alone here, so the dub also shows that an untouched value survives the
    // trip.
    auto dub = ZanfoEffect::initWithFile<ZanfoEffectDub>("/dub/take1.wav");
    dub->setStartTime(3.0);
    dub->setDuration(10.0);
    dub->setStreamStartTime(0.7);
    dub->setStreamDuration(9.5);
    dub->setAudioMixWeight(60);
    dub->setFadeIn(OlderFormsFade(0, 0.5f));
    dub->setFadeOut(OlderFormsFade(3, 2.0f));

    auto mv = ZanfoEffect::initWithFile<ZanfoEffectMV>("/mv/summer");
    // Quarters and halves, exact in single precision, so the MV's times can be compared for
    // equality.
    mv->setStartTime(1.5f);
    mv->setDuration(14.25f);
    mv->setAudioEffectVid(9);
    mv->setDisableAudio(1);
    mv->setAudioMixWeight(70);
    mv->setAudioDenoiseWeight(20);
    mv->setDenoise(true);
    mv->setAudioEffects(OlderFormsVoices());
    mv->setFadeIn(OlderFormsFade(1, 0.75f));
    mv->setFadeOut(OlderFormsFade(2, 1.25f));

    auto image = ZanfoEffectImage::initWithFile("/img/mark.png");
    image->setDisplaySize({720, 1280});
    // The form stores the centre, not the origin: 40.5 + 200 / 2 = 140.5 and 60.25 + 100.5 / 2 =
    // 110.5. Half of each side is exact in binary, so the frame can be worked back without
    // rounding.
    image->setFrame({{40.5, 60.25}, {200, 100.5}});
    image->setStartTime(0.5);
    image->setEndTime(9.75);
    image->setActions(OlderFormsActions());

    ZanfoEffectSubtitle subtitle;
    // One character within and one beyond the 16-bit range. Python's json.dump writes both as
    // escapes by default, the second as a surrogate pair, so our reader has to join the pair into
    // one character again.
    subtitle.setText(std::string("Caf\u00e9 \U0001F600"));
    subtitle.setFontName(std::string("DejaVu Serif"));
    // The three colours use different channels, so that a swapped channel, or one colour read in
    // place of another, gives a different packed value.
    subtitle.setTextColor(PlatformColor::RGBA(0.2, 0, 1, 1));
    subtitle.setStrokeColor(PlatformColor::RGBA(1, 0, 0, 1));
    subtitle.setTextLabelColor(PlatformColor::RGBA(0, 1, 0, 0.2));
    subtitle.setIsStroke(true);
    subtitle.setMirror(true);
    subtitle.setRotate(0.75);
    subtitle.setStartTime(0.25);
    subtitle.setEndTime(2.5);
    // Sides chosen so that the frame's fractions are exact: 160 / 1280 and 320 / 2560 are both
    // 0.125.
    subtitle.setDisplaySize({1280, 2560});
    subtitle.setFrame({{240, 480}, {160, 320}});
    subtitle.setActions(OlderFormsActions());

    // The animated paster and the still picture share the form but for "pasterType" and the
    // precision of the geometry.
    ZanfoEffectPaster paster;
    ZanfoEffectStaticImage still;
    // Both get identical values through the base class, which lets the check below measure both
    // restored objects against `paster` alone.
    for (ZanfoEffectPasterBase* p : {static_cast<ZanfoEffectPasterBase*>(&paster),
                                     static_cast<ZanfoEffectPasterBase*>(&still)}) {
        p->setPath("/pasters/cat");
        p->setMirror(true);
        p->setRotate(-1.25);
        p->setStartTime(1.5);
        p->setEndTime(4.75);
        p->setDisplaySize({1280, 2560});
        // Stored as fractions of the display: the centre is 240 + 80 = 320, and 320 / 1280 = 0.25;
        // downwards 640 / 2560 = 0.25 as well. The image effect above differs, as it stores
        // display units.
        p->setFrame({{240, 480}, {160, 320}});
        p->setActions(OlderFormsActions());
    }

    ZanfoEffectCaption caption;
    caption.setPath("/captions/bubble");
    caption.setText(std::string("Hello"));
    caption.setFontName(std::string("DejaVu Sans Mono"));
    // White text, a blue stroke and a translucent red label: three distinct values for three
    // neighbouring keys.
    caption.setTextColor(PlatformColor::RGBA(1, 1, 1, 1));
    caption.setTextStrokeColor(PlatformColor::RGBA(0, 0, 1, 1));
    caption.setTextLabelColor(PlatformColor::RGBA(1, 0, 0, 0.2));
    caption.setMirror(true);
    caption.setRotate(0.5);
    caption.setStartTime(2);
    caption.setEndTime(5.5);
    caption.setDisplaySize({1280, 2560});  // s = 0.5
    caption.setFrame({{240, 480}, {160, 320}});
    // A factor of 0.5 is exact in binary, so the text box comes back equal to the last digit.
    caption.setTextFrame({{72, 144}, {360, 90}});
    // The five text times are all different, so none of them can be read from another's key
    // unnoticed.
    caption.setTextRelativeToBeginTime(0.5);
    caption.setTextRelativeToEndTime(0.25);
    caption.setOriginDuration(3);
    caption.setOriginTextBeginTime(0.5);
    caption.setOriginTextDuration(2.25);
    caption.setActions(OlderFormsActions());

    std::shared_ptr<ZanfoGifSticker> gif =
        ZanfoGifSticker::initWithTemplateDirectory(OlderFormsGifTemplate(dir.path()));
    // Making a sticker from a template can fail and give null, for instance without a folder to
    // read; going on would dereference it.
    ASSERT_NE(gif, nullptr);
    gif->setDisplaySize({720, 1280});
    gif->setStartTime(1.5);
    gif->setDuration(2.75);
    gif->setRotation(0.5);
    gif->setIsMirror(true);
    gif->setCenter({100.5, 300.25});
    gif->setSize({80, 40.5});
    // addFrameAnimation answers 0 when it takes the action. Anything else stops the test, because
    // the sticker would then have fewer actions than the comparison assumes.
    for (const auto& action : OlderFormsActions()) ASSERT_EQ(gif->addFrameAnimation(action), 0);

    std::shared_ptr<ZanfoCaptionSticker> sticker = ZanfoCaptionSticker::init();
    sticker->setText(std::string("Hi there"));
    sticker->setFontName(std::string("DejaVu Serif"));
    // An eighth, exact in binary, so it can be compared for equality later.
    sticker->setFontSizeRadio(0.125);
    sticker->setFaceType(2);
    sticker->setTextAlignment(2);
    sticker->setDisplaySize({720, 1280});
    sticker->setCenter({180, 320});
    sticker->setScale(1.25f);
    sticker->setRotation(0.25);
    sticker->setStartTime(1.5);
    sticker->setDuration(3.0);
    sticker->setColor(PlatformColor::RGBA(1, 1, 1, 1));
    // Outline, shadow and background each get their own colour, and the outline is translucent, so
    // alpha is covered as well.
    sticker->setOutlineColor(PlatformColor::RGBA(1, 0, 0, 0.2));
    sticker->setOutlineWidth(6);
    sticker->setShadowColor(PlatformColor::RGBA(0, 0, 1, 1));
    // One positive and one negative offset, to catch a lost sign or swapped axes.
    sticker->setShadowOffset({1.5, -2});
    sticker->setBackgroundColor(PlatformColor::RGBA(0, 1, 0, 1));
    sticker->setCornerRadius(36);
    for (const auto& action : OlderFormsActions()) ASSERT_EQ(sticker->addFrameAnimation(action), 0);

    std::shared_ptr<ZanfoRollCaptionItemStyle> roll =
        ZanfoRollCaptionItemStyle::initWithText(std::string("Line"), 1.5);
    // The text colour is not set on this item, so its default takes part in the comparison too.
    roll->setEndTime(3.25);
    roll->setStrokeColor(PlatformColor::RGBA(0, 0, 1, 1));
    roll->setFontName(std::string("DejaVu Sans"));

    // Written before anything is restored, and kept unchanged: it is both python's input and the
    // reference for the second writing at the end.
    const OlderForms written = {
        {"filter", filter.toDictionary()},
        {"timeFilter", timeFilter.toDictionary()},
        {"blur", blur.toDictionary()},
        {"display", display.toDictionary()},
        {"music", music->toDictionary()},
        {"dub", dub->toDictionary()},
        {"mv", mv->toDictionary()},
        {"image", image->toDictionary()},
        {"subtitle", subtitle.toDictionary()},
        {"paster", paster.toDictionary()},
        {"still", still.toDictionary()},
        {"caption", caption.toDictionary()},
        {"gif", gif->toDictionary()},
        {"sticker", sticker->toDictionary()},
        {"roll", roll->toDictionary()},
    };
    testkit::UmbLogCapture log;
    OlderForms read = OlderFormsThroughPython(written);
    // Stops here if python failed, since the map is then empty and the lookups below would add
    // null forms.
    ASSERT_EQ(read.size(), written.size());
    for (const auto& [name, form] : read) ASSERT_NE(form, nullptr) << name;
    // White packs to a number with all 64 bits set. A double holds 53 bits exactly and would turn
    // it into 2 to the 64th, so this fails if any reader on the way treats the integer as a
    // floating-point number.
    EXPECT_EQ(read["sticker"]->pemrik_fetchDataForKey("color")->uint64Value(),
              18446744073709551615ull);

    {
        SCOPED_TRACE("filter");
        // Both factories have to read the full form alike. That does not hold for every class: the
        // image effect's initWithDictionary takes only frame and path.
        for (auto restore :
             {&ZanfoEffectFilter::initWithRestore, &ZanfoEffectFilter::initWithDictionary}) {
            auto back = restore(read["filter"].get());
            EXPECT_EQ(back->path(), filter.path());
            EXPECT_EQ(back->startTime(), filter.startTime());
            EXPECT_EQ(back->endTime(), filter.endTime());
            EXPECT_EQ(back->streamStartTime(), filter.streamStartTime());
            EXPECT_EQ(back->streamEndTime(), filter.streamEndTime());
            EXPECT_EQ(back->paramString(), filter.paramString());
        }
    }
    {
        SCOPED_TRACE("time filter");
        // Here, too, the two factories are interchangeable, so one set of expectations serves
        // both.
        for (auto restore : {&ZanfoEffectTimeFilter::initWithRestore,
                             &ZanfoEffectTimeFilter::initWithDictionary}) {
            auto back = restore(read["timeFilter"].get());
            EXPECT_EQ(back->type(), timeFilter.type());
            EXPECT_EQ(back->param(), timeFilter.param());
            EXPECT_EQ(back->startTime(), timeFilter.startTime());
            EXPECT_EQ(back->endTime(), timeFilter.endTime());
            EXPECT_TRUE(back->originDuration());
        }
    }
    {
        SCOPED_TRACE("blur background and display mode");
        auto b = ZanfoEffectBlurBackground::initWithRestore(read["blur"].get());
        EXPECT_EQ(b->streamStartTime(), blur.streamStartTime());
        EXPECT_EQ(b->streamEndTime(), blur.streamEndTime());
        EXPECT_EQ(b->targetStreamId(), blur.targetStreamId());
        EXPECT_EQ(b->blurRadius(), blur.blurRadius());
        auto d = ZanfoEffectRunningDisplayMode::initWithRestore(read["display"].get());
        EXPECT_EQ(d->streamStartTime(), display.streamStartTime());
        EXPECT_EQ(d->streamEndTime(), display.streamEndTime());
        EXPECT_EQ(d->mode(), display.mode());
        // Written as -7, so an identifier read as unsigned would not match.
        EXPECT_EQ(d->targetStreamId(), display.targetStreamId());
    }
    {
        SCOPED_TRACE("music, dub and MV");
        auto m = ZanfoEffectMusic::initWithDictionary(read["music"].get());
        ASSERT_NE(m, nullptr);
        // The helper can only end itself on a fatal failure; the checks after it still run.
        OlderFormsExpectSameAudio(*m, *music);
        EXPECT_EQ(m->streamStartTime(), music->streamStartTime());
        EXPECT_EQ(m->streamDuration(), music->streamDuration());
        // Fatal, as the first element is read on the next line.
        ASSERT_EQ(m->audioEffects().size(), 1u);
        EXPECT_EQ(m->audioEffects()[0]->type(), 3);
        EXPECT_EQ(m->audioEffects()[0]->weight(), 45);
        auto d = ZanfoEffectDub::initWithDictionary(read["dub"].get());
        ASSERT_NE(d, nullptr);
        OlderFormsExpectSameAudio(*d, *dub);
        EXPECT_EQ(d->streamStartTime(), dub->streamStartTime());
        EXPECT_EQ(d->streamDuration(), dub->streamDuration());
        auto v = ZanfoEffectMV::initWithDictionary(read["mv"].get());
        ASSERT_NE(v, nullptr);
        OlderFormsExpectSameAudio(*v, *mv);
        EXPECT_EQ(v->audioEffectVid(), mv->audioEffectVid());
        EXPECT_EQ(v->disableAudio(), mv->disableAudio());
        // Presence is tested before the size, because the MV's list may be absent and is
        // dereferenced here.
        ASSERT_TRUE(v->audioEffects() && v->audioEffects()->size() == 1u);
        EXPECT_EQ((*v->audioEffects())[0]->weight(), 45);
    }
    {
        SCOPED_TRACE("image");
        auto back = ZanfoEffectImage::initWithRestore(read["image"].get());
        EXPECT_EQ(back->path(), image->path());
        EXPECT_EQ(back->displaySize(), image->displaySize());
        EXPECT_EQ(back->frame(), image->frame());
        // Centre and size are compared beside the frame, as the form stores those and the frame is
        // worked out from them.
        EXPECT_EQ(back->position(), image->position());
        EXPECT_EQ(back->size(), image->size());
        EXPECT_EQ(back->startTime(), image->startTime());
        EXPECT_EQ(back->endTime(), image->endTime());
        // The source lists its actions through allActions, the restored object through actions;
        // order counts in the comparison.
        EXPECT_EQ(OlderFormsActionTexts(back->actions()),
                  OlderFormsActionTexts(*image->allActions()));
    }
    {
        SCOPED_TRACE("subtitle");
        auto back = ZanfoEffectSubtitle::initWithRestore(read["subtitle"].get());
        EXPECT_EQ(back->text(), subtitle.text());
        EXPECT_EQ(back->fontName(), subtitle.fontName());
        // Packed, since that is the precision the form keeps.
        EXPECT_EQ(OlderFormsPacked(back->textColor()), OlderFormsPacked(subtitle.textColor()));
        EXPECT_EQ(OlderFormsPacked(back->strokeColor()), OlderFormsPacked(subtitle.strokeColor()));
        EXPECT_EQ(OlderFormsPacked(back->textLabelColor()),
                  OlderFormsPacked(subtitle.textLabelColor()));
        EXPECT_TRUE(back->isStroke());
        EXPECT_TRUE(back->mirror());
        EXPECT_EQ(back->rotate(), subtitle.rotate());
        EXPECT_EQ(back->startTime(), subtitle.startTime());
        EXPECT_EQ(back->endTime(), subtitle.endTime());
        EXPECT_EQ(back->displaySize(), subtitle.displaySize());
        EXPECT_EQ(back->frame(), subtitle.frame());
        EXPECT_EQ(OlderFormsActionTexts(back->actions()),
                  OlderFormsActionTexts(*subtitle.allActions()));
    }
    {
        SCOPED_TRACE("paster and still picture");
        // Held by their base class so that one loop can check both kinds.
        std::shared_ptr<ZanfoEffectPasterBase> backs[] = {
            ZanfoEffectPaster::initWithRestore(read["paster"].get()),
            ZanfoEffectStaticImage::initWithRestore(read["still"].get())};
        for (const auto& back : backs) {
            // Expected values come from `paster` for both objects, which is right only as long as
            // the loop above gives the still picture the same ones.
            EXPECT_EQ(back->path(), paster.path());
            EXPECT_TRUE(back->mirror());
            EXPECT_EQ(back->rotate(), paster.rotate());
            EXPECT_EQ(back->startTime(), paster.startTime());
            EXPECT_EQ(back->endTime(), paster.endTime());
            EXPECT_EQ(back->displaySize(), paster.displaySize());
            EXPECT_EQ(back->position(), paster.position());
            EXPECT_EQ(back->size(), paster.size());
            EXPECT_EQ(OlderFormsActionTexts(back->actions()),
                      OlderFormsActionTexts(*paster.allActions()));
        }
        // The cast relies on the animated paster being the first entry. The type tells it apart
        // from the still picture, whose form is otherwise so alike.
        EXPECT_EQ(std::static_pointer_cast<ZanfoEffectPaster>(backs[0])->type(), 2);
    }
    {
        SCOPED_TRACE("bubble caption");
        auto back = ZanfoEffectCaption::initWithRestore(read["caption"].get());
        EXPECT_EQ(back->path(), caption.path());
        EXPECT_EQ(back->text(), caption.text());
        EXPECT_EQ(back->fontName(), caption.fontName());
        EXPECT_EQ(OlderFormsPacked(back->textColor()), OlderFormsPacked(caption.textColor()));
        EXPECT_EQ(OlderFormsPacked(back->textStrokeColor()),
                  OlderFormsPacked(caption.textStrokeColor()));
        EXPECT_EQ(OlderFormsPacked(back->textLabelColor()),
                  OlderFormsPacked(caption.textLabelColor()));
        EXPECT_TRUE(back->mirror());
        EXPECT_EQ(back->rotate(), caption.rotate());
        EXPECT_EQ(back->startTime(), caption.startTime());
        EXPECT_EQ(back->endTime(), caption.endTime());
        EXPECT_EQ(back->displaySize(), caption.displaySize());
        EXPECT_EQ(back->frame(), caption.frame());
        // The text box is stored separately from the caption's frame, so one could be restored
        // wrongly while the other is right.
        EXPECT_EQ(back->textFrame(), caption.textFrame());
        EXPECT_EQ(back->textSize(), caption.textSize());
        EXPECT_EQ(back->textRelativeToBeginTime(), caption.textRelativeToBeginTime());
        EXPECT_EQ(back->textRelativeToEndTime(), caption.textRelativeToEndTime());
        EXPECT_EQ(back->originDuration(), caption.originDuration());
        EXPECT_EQ(back->originTextBeginTime(), caption.originTextBeginTime());
        EXPECT_EQ(back->originTextDuration(), caption.originTextDuration());
        EXPECT_EQ(OlderFormsActionTexts(back->actions()),
                  OlderFormsActionTexts(*caption.allActions()));
    }
    {
        SCOPED_TRACE("animated sticker");
        // Reads the template folder again and gives null without it; the values set on the sticker
        // must then win over the template's own.
        auto back = ZanfoGifSticker::initWithRestore(read["gif"].get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->templateDirectory(), gif->templateDirectory());
        EXPECT_EQ(back->displaySize(), gif->displaySize());
        EXPECT_EQ(back->startTime(), gif->startTime());
        EXPECT_EQ(back->duration(), gif->duration());
        EXPECT_EQ(back->rotation(), gif->rotation());
        EXPECT_TRUE(back->isMirror());
        EXPECT_EQ(back->center(), gif->center());
        // The size was changed from the template's 160 x 80 to 80 x 40.5, so a match shows it came
        // from the form.
        EXPECT_EQ(back->size(), gif->size());
        EXPECT_EQ(OlderFormsActionTexts(back->actions()), OlderFormsActionTexts(gif->actions()));
    }
    {
        SCOPED_TRACE("caption sticker");
        auto back = ZanfoCaptionSticker::initWithRestore(read["sticker"].get());
        EXPECT_EQ(back->text(), sticker->text());
        EXPECT_EQ(back->fontName(), sticker->fontName());
        EXPECT_EQ(back->fontSizeRadio(), sticker->fontSizeRadio());
        EXPECT_EQ(back->faceType(), sticker->faceType());
        EXPECT_EQ(back->textAlignment(), sticker->textAlignment());
        EXPECT_EQ(back->scale(), sticker->scale());
        EXPECT_EQ(back->rotation(), sticker->rotation());
        EXPECT_EQ(back->startTime(), sticker->startTime());
        EXPECT_EQ(back->duration(), sticker->duration());
        EXPECT_EQ(back->displaySize(), sticker->displaySize());
        EXPECT_EQ(back->center(), sticker->center());
        // These colours are compared as colours, not packed, so the translucent outline has to
        // come back equal as well.
        EXPECT_EQ(back->color(), sticker->color());
        EXPECT_EQ(back->outlineColor(), sticker->outlineColor());
        EXPECT_EQ(back->outlineWidth(), sticker->outlineWidth());
        EXPECT_EQ(back->shadowColor(), sticker->shadowColor());
        EXPECT_EQ(back->shadowOffset(), sticker->shadowOffset());
        EXPECT_EQ(back->backgroundColor(), sticker->backgroundColor());
        // Equal within a few units in the last place, which leaves room for rounding in how the
        // radius is stored.
        EXPECT_FLOAT_EQ(back->cornerRadius(), sticker->cornerRadius());
        EXPECT_EQ(OlderFormsActionTexts(back->actions()),
                  OlderFormsActionTexts(sticker->actions()));
    }
    {
        SCOPED_TRACE("roll caption");
        // This class restores through itemWithDict but takes the same kind of dictionary as the
        // others.
        auto back = ZanfoRollCaptionItemStyle::itemWithDict(read["roll"].get());
        EXPECT_EQ(back->text(), roll->text());
        EXPECT_EQ(back->startTime(), roll->startTime());
        EXPECT_EQ(back->endTime(), roll->endTime());
        EXPECT_EQ(OlderFormsPacked(back->textColor()), OlderFormsPacked(roll->textColor()));
        EXPECT_EQ(OlderFormsPacked(back->strokeColor()), OlderFormsPacked(roll->strokeColor()));
        EXPECT_EQ(back->fontName(), roll->fontName());
    }

    // Written again, every restored form is the form python read.
    const std::map<std::string, std::shared_ptr<KTPDictionary>> again = {
        {"image", ZanfoEffectImage::initWithRestore(read["image"].get())->toDictionary()},
        {"subtitle", ZanfoEffectSubtitle::initWithRestore(read["subtitle"].get())->toDictionary()},
        {"paster", ZanfoEffectPaster::initWithRestore(read["paster"].get())->toDictionary()},
        {"caption", ZanfoEffectCaption::initWithRestore(read["caption"].get())->toDictionary()},
        {"gif", ZanfoGifSticker::initWithRestore(read["gif"].get())->toDictionary()},
        {"timeFilter",
         ZanfoEffectTimeFilter::initWithRestore(read["timeFilter"].get())->toDictionary()},
        {"dub", ZanfoEffectDub::initWithDictionary(read["dub"].get())->toDictionary()},
    };
    // Compared with what was written first, not with python's copy. A key lost in restoring, or a
    // default written in its place, shows up here even if no getter above covers it.
    for (const auto& [name, form] : again)
        EXPECT_EQ(OlderFormsText(form), OlderFormsText(written.at(name))) << name;
}

// The image effect's nine keys alone, as an older file holds them, restore as written; the form
// also carries its actions now.
TEST(OlderFormsRoundTrip, ImageEffectFormKeysAndActions) {
    // Written by hand rather than by toDictionary, so it fixes the key names: renaming one in the
    // writer and the reader together would still pass the round trip but fail here.
    std::optional<KTPValue> parsed = KTPJSONParse(
        R"({"uri":"/w/mark.png","width":200,"height":100,"xCoord":140.5,"yCoord":110.25,)"
        R"("displaySize":"{720, 1280}","startTime":0.5,"endTime":9.75,)"
        R"("actions":[{"type":"alpha","fromAlpha":0,"toAlpha":1},{"type":"nothing"}]})");
    // Both the parse and the kind of the result are needed before the pointer is used.
    ASSERT_TRUE(parsed && parsed->dictionary());
    auto image = ZanfoEffectImage::initWithRestore(parsed->dictionary().get());
    EXPECT_EQ(image->path(), "/w/mark.png");
    // Origin from the centre and size: 140.5 - 200 / 2 = 40.5 and 110.25 - 100 / 2 = 60.25.
    EXPECT_EQ(image->frame(), (ZanfoRect{{40.5, 60.25}, {200, 100}}));
    EXPECT_EQ(image->position(), (ZanfoPoint{140.5, 110.25}));
    // The size is stored as one string in braces, not as two numbers.
    EXPECT_EQ(image->displaySize(), (ZanfoSize{720, 1280}));
    EXPECT_EQ(image->startTime(), 0.5);
    EXPECT_EQ(image->endTime(), 9.75);
    // Two actions are stored, but the one of type "nothing" matches no kind and is left out
    // without affecting its neighbour.
    ASSERT_EQ(image->actions().size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<ZanfoAlphaAction>(image->actions()[0]), nullptr);

    std::shared_ptr<KTPDictionary> written = image->toDictionary();
    std::vector<std::string> keys;
    for (const auto& [key, value] : written->entries()) keys.push_back(key);
    // The list is in alphabetical order, as the entries are expected to come, and it is exact: a
    // key added to the form has to be added here.
    EXPECT_EQ(keys, (std::vector<std::string>{"actions", "displaySize", "endTime", "height",
                                              "startTime", "uri", "width", "xCoord", "yCoord"}));
    // The centre again, in display units and not as a fraction.
    EXPECT_EQ(written->pemrik_doubleValueForKey("xCoord"), 140.5);
    // A null form gives a usable object without actions, not a null pointer.
    EXPECT_TRUE(ZanfoEffectImage::initWithRestore(nullptr)->actions().empty());
    // initWithDictionary: frame and path only.
    auto plain = ZanfoEffectImage::initWithDictionary(parsed->dictionary().get());
    // The same dictionary as above, yet its times and display size are left out: 0.5 in the form,
    // 0 in the object.
    EXPECT_EQ(plain->frame(), image->frame());
    EXPECT_EQ(plain->startTime(), 0.0);
    EXPECT_EQ(plain->displaySize(), (ZanfoSize{0, 0}));
}

// Missing keys and keys of the wrong kind give each class's defaults, never 0 in their place.
TEST(OlderFormsRoundTrip, MissingAndWrongKindKeysGiveTheDefaults) {
    testkit::UmbLogCapture log;
    // Holds an array under keys that should carry a number or a colour, so a reader that checks
    // only for the key's presence would go wrong.
    KTPDictionary wrong;
    for (const char* key : {"param", "blurRadius", "endTime", "streamEndTime", "audioMixWeight",
                            "duration", "scale", "fontSizeRadio", "color", "textColor"})
        wrong.set(key, KTPValue(std::make_shared<KTPArray>()));
    const KTPDictionary empty;
    const KTPDictionary* const cases[] = {&empty, &wrong};
    // One set of expectations for both dictionaries: a value of the wrong kind has to count
    // exactly like a missing one.
    for (const KTPDictionary* d : cases) {
        // The address tells the two passes apart, as the dictionaries have no name of their own.
        SCOPED_TRACE(d == &empty ? "missing" : "wrong kind");
        EXPECT_EQ(ZanfoEffectTimeFilter::initWithRestore(d)->param(), 1.0f);
        EXPECT_EQ(ZanfoEffectBlurBackground::initWithRestore(d)->blurRadius(), 15.0f);
        for (auto restore :
             {&ZanfoEffectFilter::initWithRestore, &ZanfoEffectFilter::initWithDictionary}) {
            // A 0 here would put the filter's end at the very start of the timeline, so the
            // default has to be the end marker.
            EXPECT_EQ(restore(d)->endTime(), ZanfoEffectFilter::kEndOfTimeline);
            EXPECT_EQ(restore(d)->streamEndTime(), ZanfoEffectFilter::kEndOfTimeline);
        }
        auto music = ZanfoEffectMusic::initWithDictionary(d);
        // Full weight is the default for music, dub and MV alike; a 0 would restore them without
        // sound.
        EXPECT_EQ(music->audioMixWeight(), 100);
        EXPECT_EQ(music->duration(), 360000.0);
        EXPECT_EQ(ZanfoEffectDub::initWithDictionary(d)->audioMixWeight(), 100);
        auto mv = ZanfoEffectMV::initWithDictionary(d);
        EXPECT_EQ(mv->audioMixWeight(), 100);
        // The MV's open end is a named constant, while music has its own figure above; the two are
        // checked separately.
        EXPECT_EQ(mv->duration(), ZanfoEffectMV::kEndOfTimeline);
        auto sticker = ZanfoCaptionSticker::initWithRestore(d);
        // A factor of 1 leaves the sticker at its size, where 0 would make it vanish.
        EXPECT_EQ(sticker->scale(), 1.0f);
        // 0.07 has no exact binary form, so a tiny rounding difference is allowed.
        EXPECT_FLOAT_EQ(sticker->fontSizeRadio(), 0.07);
        EXPECT_EQ(sticker->color(), PlatformColor::RGBA(1, 1, 1, 1));
        auto subtitle = ZanfoEffectSubtitle::initWithRestore(d);
        EXPECT_EQ(subtitle->textColor(), PlatformColor::RGBA(1, 1, 1, 1));
        // The font name is in neither dictionary, so both passes take the default for a missing
        // key.
        EXPECT_EQ(subtitle->fontName(), ZanfoEffectSubtitle::kDefaultFontName);
        // Bubble captions fall back on the subtitle's font constant, so changing it changes both
        // classes.
        EXPECT_EQ(ZanfoEffectCaption::initWithRestore(d)->fontName(),
                  ZanfoEffectSubtitle::kDefaultFontName);
    }
}

// A display with a side of 0 writes 0 in place of every fraction and text box value, with a log
// line; python reads the forms strictly.
TEST(OlderFormsRoundTrip, DisplayWithoutAreaWritesZerosPythonReads) {
    // Dividing by a side of 0 would give infinity or NaN, which JSON cannot hold and the strict
    // script refuses. Passing through python shows that neither gets into the file.
    testkit::UmbLogCapture log;
    ZanfoEffectPaster paster;
    // Width 0 with a valid height: only the horizontal fraction is lost here.
    paster.setDisplaySize({0, 1280});
    paster.setFrame({{10, 20}, {30, 40}});
    ZanfoEffectCaption caption;
    // The other way round, with a text box, whose values also depend on the display.
    caption.setDisplaySize({720, 0});
    caption.setFrame({{10, 20}, {30, 40}});
    caption.setTextFrame({{1, 2}, {3, 4}});
    OlderForms read = OlderFormsThroughPython(
        {{"paster", paster.toDictionary()}, {"caption", caption.toDictionary()}});
    // If python had refused the file, both lookups would give null and the test would end here.
    ASSERT_TRUE(read["paster"] && read["caption"]);
    EXPECT_EQ(read["paster"]->pemrik_doubleValueForKey("xCoord"), 0.0);
    // The height is valid, so this fraction is still worked out: centre 20 + 40 / 2 = 40, over
    // 1280.
    EXPECT_EQ(read["paster"]->pemrik_doubleValueForKey("yCoord"), 40.0 / 1280.0);
    // The two text keys are horizontal and the width is a valid 720, but they are 0 all the same:
    // the text box needs both sides.
    for (const char* key : {"yCoord", "height", "textWidth", "textOffsetX"})
        EXPECT_EQ(read["caption"]->pemrik_doubleValueForKey(key), 0.0) << key;
    EXPECT_TRUE(log.Contains("has no area"));
}

// Stored paths of an earlier installation's container come back under the current one, the old
// container's whole component replaced whatever its length; other paths stay as stored.
TEST(OlderFormsRoundTrip, StoredPathsMoveIntoTheCurrentContainerByWholeComponents) {
    // Builds a container layout in a temporary folder, makes one container current, and restores
    // forms whose paths point into others. The result has to depend on whole path components, not
    // on matching text or equal lengths.
    testkit::TempDir dir("zanfo_older_forms_home");
    // Made canonical first, because a temporary folder may be reached through a symbolic link and
    // the paths are compared as text.
    const std::string all =
        std::filesystem::canonical(dir.path()).string() + "/Containers/Data/Application";
    const std::string home = all + "/NEW";
    std::filesystem::create_directories(home + "/Documents");
    // Applies to the whole process, not just to this test, and must be in force before any form
    // with a stored path is restored.
    platform::SetDataRoot(home);
    // The animated sticker's template lives in the current container.
    const std::string gifFolder = OlderFormsGifTemplate(home + "/Documents");

    const struct {
        // For a current container NEW, .../Application/O/Documents/bubble becomes
        // .../Application/NEW/Documents/bubble: one component is exchanged and the rest is kept.
        std::string stored, want;
    } cases[] = {
        // A longer and a shorter container name than the current one.
        {all + "/OLD-CONTAINER-ID/Documents/bubble", home + "/Documents/bubble"},
        {all + "/O/Documents/bubble", home + "/Documents/bubble"},
        {home + "/Documents/bubble", home + "/Documents/bubble"},
        // Not a container path: unchanged, also when it shares the text of the folder.
        {all + "X/OLD/Documents/bubble", all + "X/OLD/Documents/bubble"},
        {"/opt/res/bubble", "/opt/res/bubble"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // A new dictionary for each case, filled step by step, so one object can serve classes
        // that look under different keys.
        KTPDictionary d;
        d.set("resourePath", KTPValue(c.stored));
        d.set("fontEffectTemplatePath", KTPValue(c.stored + "/font"));
        auto sticker = ZanfoCaptionSticker::initWithRestore(&d);
        // No "bubble" folder is created anywhere, so moving a path must not depend on the target
        // being there.
        EXPECT_EQ(sticker->resourePath(), c.want);
        EXPECT_EQ(sticker->fontEffectTemplatePath(), c.want + "/font");
        // From here on the classes that keep their path under "uri"; the audio kinds below use
        // "path".
        d.set("uri", KTPValue(c.stored));
        EXPECT_EQ(ZanfoEffectFilter::initWithRestore(&d)->path(), c.want);
        EXPECT_EQ(ZanfoEffectPaster::initWithRestore(&d)->path(), c.want);
        EXPECT_EQ(ZanfoEffectCaption::initWithRestore(&d)->path(), c.want);
        EXPECT_EQ(ZanfoEffectImage::initWithRestore(&d)->path(), c.want);
        d.set("path", KTPValue(c.stored));
        EXPECT_EQ(ZanfoEffectMusic::initWithDictionary(&d)->path(), c.want);
        EXPECT_EQ(ZanfoEffectMV::initWithDictionary(&d)->path(), c.want);
    }
    KTPDictionary gif;
    gif.set("templateDirectory", KTPValue(all + "/AN-OLDER-ID/Documents/gif"));
    // Has to run while the data root still points to NEW, as the template is looked up under the
    // moved path.
    std::shared_ptr<ZanfoGifSticker> sticker = ZanfoGifSticker::initWithRestore(&gif);
    // Comes before the fatal check, which would leave the test early and skip this call.
    platform::SetDataRoot("");
    ASSERT_NE(sticker, nullptr);
    // Under the old identifier there is no such folder, so the sticker can only have been loaded
    // from the moved path.
    EXPECT_EQ(sticker->templateDirectory(), gifFolder);
    // The template's own values stand for the keys the form lacks.
    EXPECT_EQ(sticker->center(), (ZanfoPoint{320, 160}));
    // The template's config.json names no display size, so 640 x 640 has to come about without it.
    EXPECT_EQ(sticker->displaySize(), (ZanfoSize{640, 640}));
    gif.set("templateDirectory", KTPValue(all + "/AN-OLDER-ID/Documents/none"));
    // A template folder that cannot be found gives null. The other classes above keep their path
    // even when nothing is there.
    EXPECT_EQ(ZanfoGifSticker::initWithRestore(&gif), nullptr);
}

}  // namespace
}  // namespace zanfo
