// Picture-in-picture clip records: what they take from the editor's clip and hand to a new one
// (type, pixel sizes, centre in pixels, border, audio, actions), the border and size rules, which
// public objects they hold, and every kind through a project file's text and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/project/KTPPipVideoTrackClip.h"
#include "api/project/tests/support/RecordJSON.h"
#include "engine/media/container/MediaAsset.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using platform::PlatformColor;
using project_test::ParseObject;
using project_test::Text;

// Builds a record the way a project load does, from JSON text through a dictionary. The check is
// EXPECT because ASSERT needs a void function, so a malformed literal is only reported here and a
// null pointer still goes on to initWithDictionary.
std::shared_ptr<KTPPipVideoTrackClip> PipRecordFromText(const std::string& text) {
    std::shared_ptr<KTPDictionary> stored = ParseObject(text);
    EXPECT_TRUE(stored) << text;
    return KTPPipVideoTrackClip::initWithDictionary(stored.get());
}

// Wraps a new clip of the given media type in a controller. Resolution and length are handed over
// in ZanfoPipClipSource rather than measured, so a test can pick values no real file has, such as
// a width of 1919.9.
std::shared_ptr<ZanfoPipClipController> PipRecordController(uint64_t type, ZanfoSize resolution,
                                                            double length = 10.0) {
    return ZanfoPipClipController::initWithClip(
        ZanfoPipClip::initWithClipType(type, "/m/pip", ZanfoPipClipSource{resolution, length}));
}

// The width is a fraction, not pixels. The corner radius is left as the border object makes it.
std::shared_ptr<ZanfoPureColorBorderInfo> PipRecordBorder(const PlatformColor& color,
                                                          double normalizedWidth) {
    auto border = std::make_shared<ZanfoPureColorBorderInfo>();
    border->setColor(color);
    border->setNormalizedWidth(normalizedWidth);
    return border;
}

// Fills a clip with values that differ from one another where they could be mixed up, takes a
// record from it, then checks the record's numbers, the identity of the objects it holds, the size
// fallback, the type mapping and a null update.
TEST(PipVideoTrackClipRecord, FromTheEditorsClip) {
    // The width has a fraction so that truncation, giving 1919, can be told from rounding, which
    // would give 1920.
    std::shared_ptr<ZanfoPipClipController> controller =
        PipRecordController(ZanfoPipClip::kVideo, {1919.9, 1080.0});
    std::shared_ptr<ZanfoPipClip> clip = controller->clip();
    // The centre below is in pixels of this display size: 180 / 720 = 0.25 and 640 / 1280 = 0.5,
    // the pair normalizedCenter() has to return.
    clip->setDisplaySize({720.0, 1280.0});
    clip->setCenter({180.0, 640.0});
    clip->setScale(0.5);
    clip->setAlpha(0.75);
    clip->setRotation(0.5);
    // The clip starts at 2.0 on the timeline and plays its source from 1.0 to 4.5, which is 3.5 s,
    // so the record's timelineOut() must be 2.0 + 3.5 = 5.5.
    clip->setStartTime(2.0);
    clip->setClipStartTime(1.0);
    clip->setClipEndTime(4.5);
    clip->updateStreamId(99);
    // A negative volume must not reach the record as it is: mixWeight() is expected to be 50
    // further down.
    clip->audio()->setVolume(-5);
    clip->audio()->setDenoiseWeight(20);
    auto voice = std::make_shared<ZanfoAudioEffect>();
    voice->setType(2);
    clip->audio()->setEffect(voice);
    // Only the fade-out is set, so a record that mixed up the two directions would fail both the
    // fade-in and the fade-out check.
    clip->audio()->setFadeOut(std::make_shared<ZanfoAudioFade>());
    auto fade = std::make_shared<ZanfoAlphaAction>();
    ASSERT_EQ(clip->addFrameAnimation(fade), 0);

    std::shared_ptr<KTPPipVideoTrackClip> record =
        KTPPipVideoTrackClip::initWithPipClipController(controller);
    EXPECT_EQ(record->editorClipController(), controller);
    EXPECT_EQ(record->mediaId(), 99);
    EXPECT_EQ(record->type(), KTPBaseVideoTrackClip::kClipTypeVideo);
    EXPECT_EQ(record->source()->path(), "/m/pip");
    // Pixel sizes truncate toward zero.
    EXPECT_EQ(record->clipWidth(), 1919);
    EXPECT_EQ(record->clipHeight(), 1080);
    EXPECT_EQ(record->clipDuration(), 10.0);
    EXPECT_EQ(record->clipIn(), 1.0);
    EXPECT_EQ(record->clipOut(), 4.5);
    EXPECT_EQ(record->timelineIn(), 2.0);
    // Derived from the other times rather than set by the test: timeline start plus trimmed
    // length.
    EXPECT_EQ(record->timelineOut(), 5.5);
    EXPECT_EQ(record->normalizedCenter(), (ZanfoPoint{0.25, 0.5}));
    EXPECT_EQ(record->scale(), 0.5);
    EXPECT_EQ(record->alpha(), 0.75);
    EXPECT_EQ(record->outputRotation(), 0.5);
    EXPECT_EQ(record->mixWeight(), 50);
    EXPECT_EQ(record->denoiseWeight(), 20);
    // The clip's own audio objects are held; its actions themselves.
    ASSERT_TRUE(record->audioEffect());
    // Comparing shared pointers compares addresses, so an equal copy of the effect would fail
    // here. Edits made through either side must reach the same object.
    EXPECT_EQ(record->audioEffect()->editorEffect(), clip->audio()->effect());
    EXPECT_FALSE(record->fadeInEffect());
    ASSERT_TRUE(record->fadeOutEffect());
    EXPECT_EQ(record->fadeOutEffect()->editorEffect(), clip->audio()->fadeOut());
    ASSERT_EQ(record->internalActions().size(), 1u);
    EXPECT_EQ(record->internalActions()[0]->nativeAction(), fade);

    // While the controller is held, its clip is the public clip; its size is the fallback.
    EXPECT_EQ(record->toNativeClip(), clip);
    // Zero and a negative number both count as no size of its own, so one of each is tried. With
    // both unset the record answers with the size of the clip its controller holds.
    record->setWidth(0.0);
    record->setHeight(-1.0);
    EXPECT_EQ(record->normalizedSize(), clip->normalizedSize());
    EXPECT_EQ(record->width(), clip->normalizedSize().width);

    // Media types other than an image are videos.
    struct Case {
        uint64_t publicType;
        int64_t recordType;
    };
    // Each pair is the public media type and the record type expected for it. Type 1 stays 1 and
    // gets an image source; 0, 2 and 3 all become 0 with a video source.
    for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{3, 0}, Case{2, 0}}) {
        std::shared_ptr<KTPPipVideoTrackClip> typed =
            KTPPipVideoTrackClip::initWithPipClipController(
                PipRecordController(c.publicType, {64, 64}));
        EXPECT_EQ(typed->type(), c.recordType) << c.publicType;
        EXPECT_EQ(typed->source()->type(),
                  c.recordType == 1 ? KTPSource::kTypeImage : KTPSource::kTypeVideo);
    }

    // The capture has to exist before the call whose message it checks. Updating from a null
    // controller is logged and leaves the controller already held in place.
    testkit::UmbLogCapture log;
    record->updateWithPipClipController(nullptr);
    EXPECT_EQ(record->editorClipController(), controller);
    EXPECT_TRUE(log.Contains("no controller", "KTPPipVideoTrackClip"));
}

// The opposite direction: a record read from text, with no controller, has to build a public clip
// from its own numbers. Two clips are made from the same record to show that nothing is cached
// between calls.
TEST(PipVideoTrackClipRecord, ToANewClip) {
    std::shared_ptr<KTPPipVideoTrackClip> record = PipRecordFromText(R"({
        "OutputWidth": 720, "OutputHeight": 1280, "Type": 2, "X": 0.25, "Y": 0.5,
        "Scale": 1.0, "Alpha": 0.5, "OutputRotation": 0.25, "TimelineIn": 3.0, "In": 0, "Out": 0,
        "MixWeight": 70, "Border": {"Color": -65536, "Width": 0.05},
        "Actions": [{"Type": "alpha", "From": 0.0, "To": 1.0}, {"Type": "spin"}]})");
    // Set before the clips are made, because toNativeClip passes this id on as the clip's stream
    // id and as the target of its actions.
    record->setMediaId(131500);
    std::shared_ptr<ZanfoPipClip> first = record->toNativeClip();
    std::shared_ptr<ZanfoPipClip> second = record->toNativeClip();
    // A new clip on every call without a controller.
    EXPECT_NE(first, second);
    // Making a clip does not give the record a controller. If it did, the second call would have
    // returned the controller's clip instead of a new one.
    EXPECT_FALSE(record->editorClipController());

    // A GIF record makes a video clip.
    EXPECT_EQ(first->mediaType(), ZanfoPipClip::kVideo);
    EXPECT_EQ(first->displaySize(), (ZanfoSize{720.0, 1280.0}));
    // The stored fractions are turned back into pixels of the output size: 0.25 * 720 = 180 and
    // 0.5 * 1280 = 640.
    EXPECT_EQ(first->center(), (ZanfoPoint{180.0, 640.0}));
    EXPECT_EQ(first->startTime(), 3.0);
    EXPECT_EQ(first->streamId(), 131500);
    EXPECT_EQ(first->alpha(), 0.5);
    EXPECT_EQ(first->rotation(), 0.25);
    ASSERT_TRUE(first->border());
    // The file stores colours as signed 32-bit ARGB. As unsigned bits -65536 is 0xFFFF0000, which
    // is full alpha, full red, no green and no blue.
    EXPECT_EQ(first->border()->colorARGBHex(), 0xFFFF0000u);
    // 0.05 has no exact binary form and may have passed through single precision on the way, so
    // both sides are compared as floats.
    EXPECT_EQ(static_cast<float>(first->border()->normalizedWidth()), 0.05f);
    // The file is missing: the clip keeps its path only, and so has no audio settings.
    EXPECT_FALSE(first->audio());
    // Actions kept as read have no public object; the others are aimed at the stream.
    ASSERT_EQ(first->getAllActionList().size(), 1u);
    // The one action left is the alpha one. "spin" was kept by the record but yields no public
    // action, so the list has one entry for two stored ones.
    EXPECT_EQ(first->getAllActionList()[0]->targetID(), 131500);
    EXPECT_TRUE(first->getAllActionList()[0]->isStream());

    // Loaded without a controller: no size to fall back on.
    EXPECT_EQ(record->normalizedSize(), ZanfoSize{});
}

// First how a stored "Border" is read and saved again, value by value, then how an update from a
// clip treats a border the record already holds.
TEST(PipVideoTrackClipRecord, BorderRules) {
    testkit::UmbLogCapture log;
    struct Case {
        const char* json;
        // Whether the record holds a border after reading, and so whether it saves a "Border" key
        // again.
        bool border;
        // Whether that border has a colour. Looked at only when there is a border.
        bool colour;
    };
    // A JSON object makes a border even when it is empty or its colour has the wrong type; the
    // colour is then just absent. A number, an array, even one with a valid border inside, and
    // null make none.
    const Case cases[] = {
        {R"({"Border": {"Color": -65536, "Width": 0.1}})", true, true},
        {R"({"Border": {}})", true, false},
        {R"({"Border": {"Color": "red"}})", true, false},
        {R"({})", false, false},
        {R"({"Border": 5})", false, false},
        {R"({"Border": [{"Color": -65536}]})", false, false},
        {R"({"Border": null})", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::shared_ptr<KTPPipVideoTrackClip> record = PipRecordFromText(c.json);
        // ASSERT rather than EXPECT, since the lines below dereference the border when the case
        // expects one.
        ASSERT_EQ(static_cast<bool>(record->borderInfo()), c.border);
        std::shared_ptr<KTPDictionary> saved = record->saveToDictionary();
        EXPECT_EQ(static_cast<bool>(saved->find("Border")), c.border);
        if (!c.border) continue;
        // The colour is an optional, so a missing colour differs from black or transparent. That
        // difference must survive saving, which is why the saved border lacks "Color" instead of
        // carrying a default.
        EXPECT_EQ(record->borderInfo()->color().has_value(), c.colour);
        EXPECT_EQ(static_cast<bool>(saved->pemrik_dictionaryValueForKey("Border")->find("Color")),
                  c.colour);
    }
    // One message each for 5, the array and null. The record with no "Border" key at all is
    // ordinary and is not logged.
    EXPECT_EQ(log.Count("KTPPipVideoTrackClip", "no object"), 3u);

    // A clip without a border leaves the held one; a clip with one replaces it.
    std::shared_ptr<ZanfoPipClipController> controller =
        PipRecordController(ZanfoPipClip::kImage, {640, 480});
    std::shared_ptr<KTPPipVideoTrackClip> record =
        PipRecordFromText(R"({"Border": {"Width": 0.1}})");
    // Holding the old border here also keeps it alive, so a later border cannot reuse its address
    // and the comparisons below really tell old from new.
    const std::shared_ptr<KTPClipBorderInfo> loaded = record->borderInfo();
    // The controller's clip has no border yet, so this update must keep the loaded one instead of
    // clearing it.
    record->updateWithPipClipController(controller);
    EXPECT_EQ(record->borderInfo(), loaded);
    controller->clip()->setBorder(PipRecordBorder(PlatformColor::RGBA(1, 0, 0, 1), 0.02));
    record->updateWithPipClipController(controller);
    ASSERT_NE(record->borderInfo(), loaded);
    // Opaque red, given as RGBA fractions, is saved as the signed ARGB number -65536, the same
    // form the first case of the table reads.
    EXPECT_EQ(
        record->saveToDictionary()->pemrik_dictionaryValueForKey("Border")->pemrik_longValueForKey(
            "Color"),
        -65536);
    // An image has no audio settings: no weights, no audio effects.
    EXPECT_EQ(record->mixWeight(), 0);
    EXPECT_EQ(record->audioEffect(), nullptr);
}

// Pins the exact set of keys a record writes, and how a few awkward input values come back.
TEST(PipVideoTrackClipRecord, SavedKeys) {
    // The input is awkward on purpose: "ClassType" names another kind and must be saved as "pip",
    // "Scale" is a string and must read as 0.5, and "DisplayMode" is not among the keys written
    // back.
    std::shared_ptr<KTPPipVideoTrackClip> record = PipRecordFromText(R"({"ClassType": "main",
        "Scale": "0.5", "X": 0.1, "Y": 0.2, "OutputRotation": 3.14159, "DisplayMode": 1})");
    record->setWidth(0.5);
    record->setHeight(0.25);
    std::shared_ptr<KTPDictionary> saved = record->saveToDictionary();
    // Comparing whole sets makes an extra key fail just as a missing one does. "Border" is not
    // expected, because this record holds none, and neither are the output sizes.
    std::set<std::string> keys;
    for (const auto& [key, value] : saved->entries()) keys.insert(key);
    const std::set<std::string> expected = {"ClassType",
                                            "Type",
                                            "Source",
                                            "In",
                                            "Out",
                                            "Duration",
                                            "TimelineIn",
                                            "TimelineOut",
                                            "Width",
                                            "Height",
                                            "Rotation",
                                            "BrightnessValue",
                                            "ContrastValue",
                                            "VignetteValue",
                                            "SaturationValue",
                                            "SharpnessValue",
                                            "HorizontalFlip",
                                            "MixWeight",
                                            "DenoiseWeight",
                                            "Effects",
                                            "Actions",
                                            "Scale",
                                            "Alpha",
                                            "X",
                                            "Y",
                                            "OutputRotation"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(saved->pemrik_stringValueForKey("ClassType"), "pip");
    EXPECT_EQ(KTPPipVideoTrackClip::ClipClassType(), "pip");
    // Missing keys read as 0: a clip without "Alpha" is transparent.
    EXPECT_EQ(record->scale(), 0.5);
    EXPECT_EQ(record->alpha(), 0.0);
    EXPECT_EQ(*saved->find("OutputRotation"), KTPValue::Float(3.14159));
    EXPECT_EQ(*saved->find("X"), KTPValue::Float(0.1));
}

// Every picture-in-picture kind from the editor's clip through a project file's text and back, on
// real media under the data root.
class PipClipFiles : public ::testing::Test {
  protected:
    // Makes the media once for the whole suite. ffmpeg writes a two-second 320x240 video and a
    // single 640x480 picture into the Documents folder of a temporary data root.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("zanfo_pip_clip");
        // canonical() resolves symbolic links, so the root given to SetDataRoot and the paths
        // built by File() share one link-free prefix. It needs an existing path, so the TempDir
        // has to come first.
        root_ = std::filesystem::canonical(dir_->path()).string();
        std::filesystem::create_directories(root_ + "/Documents");
        ASSERT_TRUE(testkit::FfmpegAll({
            "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast "
            "-pix_fmt yuv420p " +
                testkit::ShellQuote(File("pip.mp4")),
            "-f lavfi -i testsrc=size=640x480 -frames:v 1 " + testkit::ShellQuote(File("pip.png")),
        }));
    }
    // Destroys the temporary folder at the end of the suite rather than during static destruction
    // at exit.
    static void TearDownTestSuite() { dir_.reset(); }
    // The data root is set outside the fixture's own state, so it is put in place for each test
    // and emptied again in TearDown, where later tests cannot inherit it.
    void SetUp() override { platform::SetDataRoot(root_); }
    void TearDown() override { platform::SetDataRoot(""); }
    static std::string File(const std::string& name) { return root_ + "/Documents/" + name; }

    static std::unique_ptr<testkit::TempDir> dir_;
    static std::string root_;
};
std::unique_ptr<testkit::TempDir> PipClipFiles::dir_;
std::string PipClipFiles::root_;

// Here a is the original and b the clip rebuilt from text. A failed ASSERT leaves only this
// helper, not the test that called it. Stream ids are not compared with each other, since b has
// its own.
void ExpectSamePipClip(const ZanfoPipClip& a, const ZanfoPipClip& b) {
    // For values that may be doubles in the editor's clip but single precision in the file: 0.6
    // read back as a float differs from the double 0.6, yet both are equal once cast.
    const auto same = [](double x, double y) {
        return static_cast<float>(x) == static_cast<float>(y);
    };
    EXPECT_EQ(b.mediaType(), a.mediaType());
    EXPECT_EQ(b.clipPath(), a.clipPath());
    EXPECT_EQ(b.clipResolution(), a.clipResolution());
    EXPECT_EQ(b.clipOriginDuration(), a.clipOriginDuration());
    EXPECT_PRED2(same, b.clipStartTime(), a.clipStartTime());
    EXPECT_PRED2(same, b.clipEndTime(), a.clipEndTime());
    EXPECT_PRED2(same, b.startTime(), a.startTime());
    EXPECT_PRED2(same, b.scale(), a.scale());
    EXPECT_PRED2(same, b.alpha(), a.alpha());
    EXPECT_PRED2(same, b.rotation(), a.rotation());
    EXPECT_PRED2(same, b.normalizedCenter().x, a.normalizedCenter().x);
    EXPECT_PRED2(same, b.normalizedCenter().y, a.normalizedCenter().y);
    // The size follows from the scale, which is stored in single precision.
    EXPECT_NEAR(b.size().width, a.size().width, 1e-6 * a.size().width);
    // The tolerance is relative, one millionth of the size, well above the rounding error of a
    // float, which is about 6e-8 of the value.
    EXPECT_NEAR(b.size().height, a.size().height, 1e-6 * a.size().height);
    EXPECT_EQ(b.displaySize(), a.displaySize());
    EXPECT_EQ(b.horizontalFlip(), a.horizontalFlip());
    // Both clips have a border or neither has. This must stop the helper, because the block below
    // dereferences both.
    ASSERT_EQ(static_cast<bool>(b.border()), static_cast<bool>(a.border()));
    if (a.border()) {
        EXPECT_EQ(b.border()->colorARGBHex(), a.border()->colorARGBHex());
        EXPECT_PRED2(same, b.border()->normalizedWidth(), a.border()->normalizedWidth());
        EXPECT_PRED2(same, b.border()->normalizedCornerRadius(),
                     a.border()->normalizedCornerRadius());
        EXPECT_PRED2(same, b.border()->width(), a.border()->width());
    }
    const ZanfoClipAugmentationInfo& x = *a.augmentation();
    const ZanfoClipAugmentationInfo& y = *b.augmentation();
    EXPECT_EQ(y.brightnessValue(), x.brightnessValue());
    EXPECT_EQ(y.contrastValue(), x.contrastValue());
    EXPECT_EQ(y.saturationValue(), x.saturationValue());
    EXPECT_EQ(y.sharpnessValue(), x.sharpnessValue());
    EXPECT_EQ(y.vignetteValue(), x.vignetteValue());
    // For the picture both sides are null, for the video neither is.
    ASSERT_EQ(static_cast<bool>(b.audio()), static_cast<bool>(a.audio()));
    if (a.audio()) {
        const ZanfoClipAudioInfo& p = *a.audio();
        const ZanfoClipAudioInfo& q = *b.audio();
        EXPECT_EQ(q.volume(), p.volume());
        EXPECT_EQ(q.denoiseWeight(), p.denoiseWeight());
        ASSERT_EQ(static_cast<bool>(q.effect()), static_cast<bool>(p.effect()));
        if (p.effect()) {
            EXPECT_EQ(q.effect()->type(), p.effect()->type());
            EXPECT_EQ(q.effect()->weight(), p.effect()->weight());
        }
        // Each pair holds the original's fade first and the rebuilt one second, so f is from a and
        // g from b. When both are absent the pair is skipped.
        for (const auto& [f, g] :
             {std::pair{p.fadeIn(), q.fadeIn()}, std::pair{p.fadeOut(), q.fadeOut()}}) {
            ASSERT_EQ(static_cast<bool>(g), static_cast<bool>(f));
            if (!f) continue;
            EXPECT_EQ(g->shape(), f->shape());
            EXPECT_EQ(g->duration(), f->duration());
        }
    }
    const auto actionsA = a.getAllActionList();
    const auto actionsB = b.getAllActionList();
    // Stops before the loop, which indexes both lists by the length of the first.
    ASSERT_EQ(actionsB.size(), actionsA.size());
    for (size_t i = 0; i < actionsA.size(); ++i) {
        EXPECT_EQ(actionsB[i]->animationType(), actionsA[i]->animationType());
        EXPECT_EQ(actionsB[i]->startTime(), actionsA[i]->startTime());
        EXPECT_EQ(actionsB[i]->duration(), actionsA[i]->duration());
        EXPECT_TRUE(actionsB[i]->isStream());
        // Actions must be aimed at the rebuilt clip's own stream; the original's id would point
        // them at the wrong clip.
        EXPECT_EQ(actionsB[i]->targetID(), b.streamId());
    }
}

// Takes a fully dressed video clip and a plain image clip through record, text and record again,
// compares the clips, then saves the loaded record once more and compares the texts.
TEST_F(PipClipFiles, EveryKindThroughTheFileText) {
    // Size and length are read from the file itself, so the source given to the original is what
    // the media really reports and not the nominal 320x240 and 2 s.
    const zerivo::nerbo::MediaAsset asset(File("pip.mp4"));
    ASSERT_TRUE(asset.isReadable());
    std::shared_ptr<ZanfoPipClip> video = ZanfoPipClip::initWithClipType(
        ZanfoPipClip::kVideo, File("pip.mp4"),
        ZanfoPipClipSource{{static_cast<double>(asset.zanfoNaturalSize().width),
                            static_cast<double>(asset.zanfoNaturalSize().height)},
                           asset.zanfoDuration()});
    video->setDisplaySize({720.0, 1280.0});
    video->setScale(0.6);
    video->setCenter({200.0, 300.0});
    video->setRotation(-0.7);
    video->setAlpha(0.8);
    video->setStartTime(1.25);
    // The trim lies inside the two-second video, 0.2 to 1.9, and differs from the timeline start
    // of 1.25, so swapped times would show.
    video->setClipStartTime(0.2);
    video->setClipEndTime(1.9);
    video->setHorizontalFlip(true);
    video->setBorder(PipRecordBorder(PlatformColor::RGBA(0.2, 0.4, 0.6, 1.0), 0.03));
    video->augmentation()->setBrightnessValue(0.6f);
    video->augmentation()->setContrastValue(0.1f);
    video->augmentation()->setSaturationValue(0.9f);
    video->augmentation()->setSharpnessValue(0.3f);
    video->augmentation()->setVignetteValue(0.7f);
    video->audio()->setVolume(120);
    video->audio()->setDenoiseWeight(15);
    auto voice = std::make_shared<ZanfoAudioEffect>();
    voice->setType(4);
    voice->setWeight(60);
    video->audio()->setEffect(voice);
    auto fadeIn = std::make_shared<ZanfoAudioFade>();
    fadeIn->setShape(1);
    fadeIn->setDuration(0.4f);
    video->audio()->setFadeIn(fadeIn);
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    // An action record keeps its end, not its length: times a float sum keeps exactly.
    alpha->setStartTime(0.25f);
    // The end is 0.25 + 0.75 = 1.0 and the length comes back as 1.0 - 0.25. All of these are exact
    // in binary, which lets the helper compare times with plain equality.
    alpha->setDuration(0.75f);
    video->addFrameAnimation(alpha);
    auto scale = std::make_shared<ZanfoScaleAction>();
    scale->setDuration(0.5f);
    video->addFrameAnimation(scale);

    std::shared_ptr<ZanfoPipClip> image = ZanfoPipClip::initWithClipType(
        ZanfoPipClip::kImage, File("pip.png"), ZanfoPipClipSource{{640.0, 480.0}, 0.0});
    image->setDisplaySize({1080.0, 1920.0});
    image->setScale(0.25);
    image->setCenter({540.0, 480.0});
    // The source length is given as 0.0, so this end time is what makes the picture last 7.5 s.
    image->setClipEndTime(7.5);

    for (const std::shared_ptr<ZanfoPipClip>& original : {video, image}) {
        SCOPED_TRACE(original->clipPath());
        std::shared_ptr<KTPPipVideoTrackClip> record =
            KTPPipVideoTrackClip::initWithPipClipController(
                ZanfoPipClipController::initWithClip(original));
        const std::string text = Text(record->saveToDictionary());
        // The path is saved relative to the data root with a $HOME prefix. The search text stops
        // at "pip." so that it fits both the video and the picture.
        EXPECT_NE(text.find("\"$HOME/Documents/pip."), std::string::npos) << text;
        // The track hands the output size to each clip it loads.
        std::shared_ptr<KTPDictionary> stored = ParseObject(text);
        // Added by hand, since a record does not save the output size, and without it the loaded
        // clip could not turn fractions into pixels.
        stored->pemrik_setFloat(original->displaySize().width, "OutputWidth");
        stored->pemrik_setFloat(original->displaySize().height, "OutputHeight");
        std::shared_ptr<KTPPipVideoTrackClip> loaded =
            KTPPipVideoTrackClip::initWithDictionary(stored.get());
        std::shared_ptr<ZanfoPipClip> back = loaded->toNativeClip();
        ExpectSamePipClip(*original, *back);
        EXPECT_EQ(back->streamId(), loaded->mediaId());
        // Saved again, the file says the same, but that a loaded image lasts as long as it
        // stands on the timeline, where the editor's clip gave its source length.
        std::shared_ptr<KTPDictionary> again = loaded->saveToDictionary();
        EXPECT_FALSE(again->find("OutputWidth"));
        // The two keys put in above are taken out again, or the texts could not match.
        stored->remove("OutputWidth");
        stored->remove("OutputHeight");
        if (original->mediaType() == ZanfoPipClip::kImage) {
            // The first save wrote 2147483648, the second 7.5, the picture's time on the timeline.
            // With both checked, "Duration" is removed from each side so the rest can be compared.
            EXPECT_EQ(stored->pemrik_floatValueForKey("Duration"), 2147483648.0);
            EXPECT_EQ(again->pemrik_floatValueForKey("Duration"), 7.5);
            stored->remove("Duration");
            again->remove("Duration");
        }
        EXPECT_EQ(Text(again), Text(stored));
    }
}

}  // namespace
}  // namespace zanfo
