// The picture-in-picture clip's engine record and change reports: the geometry cases (a 1920x1080
// source in a 720x1280 display), times in microseconds, the audio table (volume, denoise, fade
// kinds, voice effect; none for images and other types), border colours, in-place changes of the
// border, colour adjustments and audio heard and copied before the merged report, one merged
// report per scale change and per clone, finite values only with a display side of 0 or a value
// beyond single precision, and the objects outliving their clip.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "api/edit/objects/ZanfoPipClip.h"
#include "api/edit/objects/ZanfoPipClipController.h"
#include "api/edit/objects/ZanfoRenderModelDelegate.h"
#include "engine/model/Pip.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

using zerivo::nerbo::Pip;

// The 16:9 shape matters for the geometry case: fitted to a display 720 wide, the height is 720 *
// 1080 / 1920 = 405.
constexpr ZanfoPipClipSource kFullHd{{1920.0, 1080.0}, 10.0};

std::shared_ptr<ZanfoPipClip> Video(const ZanfoPipClipSource& source = kFullHd) {
    return ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, "/m/pip.mp4", source);
}

// Hears the merged reports of a clip and what its record held at each.
class RecordWatcher : public ZanfoRenderModelDelegate {
  public:
    // The values are copied out of the record at each report, since the record goes on changing
    // and a pointer to it would show only its latest state.
    struct Heard {
        uint64_t bits;
        float brightness;
        float alpha;
        float mixWeight;
        int32_t borderColor;
        float scale;
    };
    // The record is read inside the callback, which proves that it was brought up to date before
    // the report went out. The cast relies on the watcher being attached to nothing but
    // picture-in-picture clips, as Watch does.
    void onZanfoRenderModel(ZanfoRenderModel& model, uint64_t bits) override {
        const Pip& pip = *static_cast<ZanfoPipClip&>(model).nativePip();
        heard.push_back({bits, pip.getBrightnessValue(), pip.getAlpha(), pip.getMixWeight(),
                         pip.getBoarderColor(), pip.getScale()});
    }
    // Reports of single values are kept apart, so the size of heard counts merged reports only.
    void onZanfoRenderModel(ZanfoRenderModel&, uint64_t bit, const ZanfoRenderValue&,
                            const ZanfoRenderValue&) override {
        fine.push_back(bit);
    }
    std::vector<Heard> heard;
    std::vector<uint64_t> fine;
};

// Tests that count from zero set the display first and attach the watcher afterwards, which keeps
// the setup out of the counts.
std::shared_ptr<RecordWatcher> Watch(ZanfoPipClip& clip) {
    auto watcher = std::make_shared<RecordWatcher>();
    clip.setRenderParamDelegate(watcher);
    return watcher;
}

bool AllFinite(const Pip& pip) {
    const float values[] = {
        pip.getCenterX(),       pip.getCenterY(),         pip.getScale(),
        pip.getAlpha(),         pip.getRotationRadian(),  pip.getBoarderWidth(),
        pip.getBoarderRadius(), pip.getBrightnessValue(), pip.getMixWeight(),
        pip.getContrastValue(), pip.getSaturationValue(), pip.getDenoiseWeight()};
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

TEST(PipClipRecord, GeometryAndTimes) {
    const auto clip = Video();
    clip->setDisplaySize({720.0, 1280.0});
    // The source is fitted into the display with its shape kept: the smaller of 720/1920 = 0.375
    // and 1280/1080 is taken, giving 720x405.
    EXPECT_EQ(clip->originSize(), (ZanfoSize{720.0, 405.0}));
    // The square asked for does not match the source's shape. The factors are 360/720 = 0.5 and
    // 360/405 = 0.89; the smaller one becomes the scale, and the height follows as 405 * 0.5 =
    // 202.5.
    clip->setSize({360.0, 360.0});
    EXPECT_EQ(clip->scale(), 0.5);
    EXPECT_EQ(clip->size(), (ZanfoSize{360.0, 202.5}));
    EXPECT_DOUBLE_EQ(clip->normalizedSize().height, 202.5 / 1280.0);
    // The record holds the centre as fractions of the display: 180/720 and 320/1280 are both 0.25.
    clip->setCenter({180.0, 320.0});
    clip->setRotation(0.25);
    // The start is on the timeline, the clip times are within the source. The source part from 1.0
    // to 3.5 s lasts 2.5 s, so the clip ends on the timeline at 1.5 + 2.5 = 4.0 s.
    clip->setStartTime(1.5);
    clip->setClipStartTime(1.0);
    clip->setClipEndTime(3.5);
    clip->setAlpha(0.4);
    clip->setHorizontalFlip(true);
    clip->updateZPosition(3);
    clip->updateStreamId(12);  // not a reported change, but the record takes it

    const Pip& pip = *clip->nativePip();
    EXPECT_EQ(pip.getMediaId(), 12);
    EXPECT_EQ(pip.getFilePath(), "/m/pip.mp4");
    EXPECT_EQ(pip.getVideoWidth(), 1920);
    EXPECT_EQ(pip.getVideoHeight(), 1080);
    EXPECT_EQ(pip.getScale(), 0.5f);
    EXPECT_EQ(pip.getCenterX(), 0.25f);
    EXPECT_EQ(pip.getCenterY(), 0.25f);
    EXPECT_EQ(pip.getRotationRadian(), 0.25f);
    EXPECT_EQ(pip.getAlpha(), 0.4f);
    EXPECT_TRUE(pip.getHorizontalFlip());
    EXPECT_EQ(pip.getLayerIndex(), 3);
    EXPECT_EQ(pip.getClipStartTime(), 1'000'000);
    EXPECT_EQ(pip.getClipEndTime(), 3'500'000);
    EXPECT_EQ(pip.getDuration(), 2'500'000);
    EXPECT_EQ(pip.getTimeLineStartTime(), 1'500'000);
    EXPECT_EQ(pip.getTimeLineEndTime(), 4'000'000);
    // The colour adjustments start at their defaults.
    EXPECT_EQ(pip.getBrightnessValue(), 0.5f);
    EXPECT_EQ(pip.getContrastValue(), 0.25f);
    EXPECT_EQ(pip.getSaturationValue(), 0.5f);
}

TEST(PipClipRecord, AudioTable) {
    auto fade = [](uint64_t shape, float seconds) {
        auto f = std::make_shared<ZanfoAudioFade>();
        f->setShape(shape);
        f->setDuration(seconds);
        return f;
    };
    struct Case {
        const char* name;
        int32_t volume;
        int32_t denoise;
        std::shared_ptr<ZanfoAudioFade> in, out;
        float mix, denoiseWeight;
        // The kind sent depends on the direction as well as the shape: shape 1 gives 2 for a
        // fade-in and 3 for a fade-out, while the other shapes tried give 0 and 1. A fade that is
        // not set sends kind 0 with length 0 in both directions.
        int32_t inKind;
        int64_t inUs;
        int32_t outKind;
        int64_t outUs;
    };
    // Volume and denoise are percentages sent as value / 100. A negative volume counts as 50, so
    // -5 gives 0.5 and not silence, whereas a volume of 0 does give 0. At 150 the weight would be
    // 1.5, which the record holds as 1.0.
    const Case cases[] = {
        {"defaults", 50, 0, nullptr, nullptr, 0.5f, 0.0f, 0, 0, 0, 0},
        {"volume -5 reads as 50", -5, 30, nullptr, nullptr, 0.5f, 0.3f, 0, 0, 0, 0},
        {"loud volume is clamped by the record", 150, 100, nullptr, nullptr, 1.0f, 1.0f, 0, 0, 0,
         0},
        {"shape 0 in, shape 1 out", 80, 0, fade(0, 1.0f), fade(1, 0.5f), 0.8f, 0.0f, 0, 1'000'000,
         3, 500'000},
        {"shape 1 in, shape 0 out", 0, 0, fade(1, 0.25f), fade(0, 2.0f), 0.0f, 0.0f, 2, 250'000, 1,
         2'000'000},
        {"other shapes", 50, 0, fade(5, 1.0f), fade(9, 1.0f), 0.5f, 0.0f, 0, 1'000'000, 1,
         1'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clip for each case keeps fades and volumes from carrying over to the next.
        const auto clip = Video();
        clip->audio()->setVolume(c.volume);
        clip->audio()->setDenoiseWeight(c.denoise);
        clip->audio()->setFadeIn(c.in);
        clip->audio()->setFadeOut(c.out);
        // No sync is called in between: each setter on the audio object has already brought the
        // record up to date.
        const Pip& pip = *clip->nativePip();
        EXPECT_FLOAT_EQ(pip.getMixWeight(), c.mix);
        EXPECT_FLOAT_EQ(pip.getDenoiseWeight(), c.denoiseWeight);
        EXPECT_EQ(pip.getAudioFadeIn().shape, c.inKind);
        EXPECT_EQ(pip.getAudioFadeIn().duration, c.inUs);
        EXPECT_EQ(pip.getAudioFadeOut().shape, c.outKind);
        EXPECT_EQ(pip.getAudioFadeOut().duration, c.outUs);
    }

    // The voice effect: its type and weight / 100; none sends (0, 0).
    const auto clip = Video();
    auto effect = std::make_shared<ZanfoAudioEffect>();
    effect->setType(2);
    effect->setWeight(70);
    clip->audio()->setEffect(effect);
    EXPECT_EQ(clip->nativePip()->getAudioEffect().type, 2);
    EXPECT_FLOAT_EQ(clip->nativePip()->getAudioEffect().weight, 0.7f);
    clip->audio()->setEffect(nullptr);
    EXPECT_EQ(clip->nativePip()->getAudioEffect().type, 0);

    // An image, and a type that reads like a video, carry no audio to the engine.
    const auto image = ZanfoPipClip::initWithClipType(ZanfoPipClip::kImage, "/m/i.png",
                                                      ZanfoPipClipSource{{640.0, 480.0}, 0.0});
    // An untouched video sends 0.5 here, so the 0 shows that the audio was left out and not just
    // left at its default.
    EXPECT_EQ(image->nativePip()->getMixWeight(), 0.0f);
    const auto other = ZanfoPipClip::initWithClipType(2, "/m/o.mp4", kFullHd);
    ASSERT_TRUE(other->audio());
    // This clip does have an audio object and takes the volume, yet the record stays at 0 instead
    // of 0.9: the clip's type decides, not the presence of the object.
    other->audio()->setVolume(90);
    EXPECT_EQ(other->nativePip()->getMixWeight(), 0.0f);
}

TEST(PipClipRecord, BorderColoursAndSizes) {
    struct Case {
        platform::PlatformColor color;
        uint32_t argb;
    };
    // Channels are cut, not rounded, so 0.5 gives 127 or 0x7F, and they are packed with alpha
    // first, then red, green and blue.
    const Case cases[] = {
        {platform::PlatformColor::RGBA(1.0, 0.5, 0.0, 1.0), 0xFFFF7F00u},
        {platform::PlatformColor::Grey(0.5, 1.0), 0xFF7F7F7Fu},
        {platform::PlatformColor::RGBA(0.0, 0.0, 1.0, 0.5), 0x7F0000FFu},
    };
    for (const Case& c : cases) {
        const auto clip = Video();
        // Border width and corner radius are both related to the display's width: 10/500 = 0.02
        // and 25/500 = 0.05. The height of 800 plays no part in them.
        clip->setDisplaySize({500.0, 800.0});
        auto border = std::make_shared<ZanfoPureColorBorderInfo>();
        border->setColor(c.color);
        border->setWidth(10.0);
        border->setCornerRadius(25.0);
        clip->setBorder(border);
        // This reference is kept through the later changes of display and border, so the clip has
        // to update its record in place and not replace it.
        const Pip& pip = *clip->nativePip();
        EXPECT_EQ(static_cast<uint32_t>(pip.getBoarderColor()), c.argb);
        EXPECT_FLOAT_EQ(pip.getBoarderWidth(), 0.02f);
        EXPECT_FLOAT_EQ(pip.getBoarderRadius(), 0.05f);
        // A later display keeps the relative width: 20 pixels of 1000.
        clip->setDisplaySize({1000.0, 1600.0});
        EXPECT_DOUBLE_EQ(clip->border()->width(), 20.0);
        EXPECT_FLOAT_EQ(pip.getBoarderWidth(), 0.02f);
        // Removing the border must also clear what the record held of it, or the engine would go
        // on drawing the old one.
        clip->setBorder(nullptr);
        EXPECT_EQ(pip.getBoarderColor(), 0);
        EXPECT_EQ(pip.getBoarderWidth(), 0.0f);
    }
}

TEST(PipClipRecord, InPlaceChangesAreHeardWithACurrentRecord) {
    const auto clip = Video();
    clip->setDisplaySize({720.0, 1280.0});
    const auto watcher = Watch(*clip);

    clip->augmentation()->setBrightnessValue(0.8f);
    ASSERT_EQ(watcher->heard.size(), 1u);
    // Equality, not a bit test: a change of one adjustment must not report anything else along
    // with it.
    EXPECT_EQ(watcher->heard[0].bits, uint64_t{ZanfoPipClipChangeTypeAugmentation});
    EXPECT_EQ(watcher->heard[0].brightness, 0.8f) << "the record is copied before the report";

    clip->audio()->setVolume(20);
    ASSERT_EQ(watcher->heard.size(), 2u);
    EXPECT_EQ(watcher->heard[1].bits, uint64_t{ZanfoPipClipChangeTypeAudio});
    EXPECT_FLOAT_EQ(watcher->heard[1].mixWeight, 0.2f);

    auto border = std::make_shared<ZanfoPureColorBorderInfo>();
    border->setWidth(4.0);
    clip->setBorder(border);
    ASSERT_EQ(watcher->heard.size(), 3u);
    EXPECT_EQ(watcher->heard[2].bits, uint64_t{ZanfoPipClipChangeTypeBorder});
    // The clip's own copy is heard; the caller's object is not.
    border->setColor(platform::PlatformColor::RGBA(0, 1, 0, 1));
    EXPECT_EQ(watcher->heard.size(), 3u);
    // The setter runs on the object the clip gives out, which is its own copy, so this change is
    // reported and the record takes opaque green.
    clip->border()->setColor(platform::PlatformColor::RGBA(0, 1, 0, 1));
    ASSERT_EQ(watcher->heard.size(), 4u);
    EXPECT_EQ(static_cast<uint32_t>(watcher->heard[3].borderColor), 0xFF00FF00u);
    // A border replaced or removed is no longer heard.
    const auto oldBorder = clip->border();
    clip->setBorder(nullptr);
    oldBorder->setWidth(9.0);
    // The fifth report is the removal itself; the width set on the detached border adds none.
    EXPECT_EQ(watcher->heard.size(), 5u);

    // A display change that re-sizes the border is one report.
    auto thin = std::make_shared<ZanfoPureColorBorderInfo>();
    // The width is given as a fraction here, so it follows the display: 1080 * 0.01 = 10.8 after
    // the change below.
    thin->setNormalizedWidth(0.01);
    clip->setBorder(thin);
    // Setting the border was reported too, so the list is emptied before the display change is
    // counted.
    watcher->heard.clear();
    clip->setDisplaySize({1080.0, 1920.0});
    EXPECT_DOUBLE_EQ(clip->border()->width(), 10.8);
    ASSERT_EQ(watcher->heard.size(), 1u);
    EXPECT_TRUE(watcher->heard[0].bits & ZanfoPipClipChangeTypeBorder);
    EXPECT_TRUE(watcher->heard[0].bits & ZanfoRenderModelChangeTypeDisplaySize);
}

TEST(PipClipRecord, OneMergedReportPerScaleChangeAndPerClone) {
    const auto clip = Video();
    clip->setDisplaySize({720.0, 1280.0});
    const auto watcher = Watch(*clip);
    clip->setScale(0.5);
    ASSERT_EQ(watcher->heard.size(), 1u);
    // One call changes the scale and both sizes derived from it. The exact comparison demands all
    // three bits in the one report and no others.
    EXPECT_EQ(watcher->heard[0].bits, ZanfoPipClipChangeTypeScale | ZanfoRenderModelChangeTypeSize |
                                          ZanfoRenderModelChangeTypeNormalizedSize);
    EXPECT_EQ(watcher->heard[0].scale, 0.5f);

    // A clone merges every change, own bits included, into one report.
    const auto other = Video();
    other->setDisplaySize({720.0, 1280.0});
    // Alpha and contrast are moved away from their defaults of 1.0 and 0.25, so a clone that
    // skipped either would show in the checks below.
    other->setAlpha(0.3);
    other->augmentation()->setContrastValue(0.9f);
    watcher->heard.clear();
    clip->cloneFrom(*other);
    ASSERT_EQ(watcher->heard.size(), 1u);
    EXPECT_TRUE(watcher->heard[0].bits & ZanfoPipClipChangeTypeAugmentation);
    EXPECT_TRUE(watcher->heard[0].bits & ZanfoPipClipChangeTypeScale);
    EXPECT_FLOAT_EQ(watcher->heard[0].alpha, 0.3f);
    EXPECT_EQ(clip->nativePip()->getContrastValue(), 0.9f);
}

TEST(PipClipRecord, CancelledEditPutsTheRecordBack) {
    const auto clip = Video();
    clip->setDisplaySize({720.0, 1280.0});
    const auto controller = ZanfoPipClipController::initWithClip(clip);
    // The edit has to begin before the changes, since the state held at this point is what
    // cancelling returns to.
    controller->beginEdit();
    clip->setAlpha(0.2);
    clip->setHorizontalFlip(true);
    EXPECT_EQ(clip->nativePip()->getAlpha(), 0.2f) << "the record follows during an edit";
    controller->cancelEdit();
    // Cancelling must restore both the clip and the record it feeds; restoring the clip alone
    // would leave the engine with alpha 0.2 and the flip.
    EXPECT_EQ(clip->alpha(), 1.0);
    EXPECT_EQ(clip->nativePip()->getAlpha(), 1.0f);
    EXPECT_FALSE(clip->nativePip()->getHorizontalFlip());
}

TEST(PipClipRecord, OnlyFiniteValuesReachTheRecord) {
    testkit::UmbLogCapture log;
    struct Case {
        const char* name;
        ZanfoSize display;
    };
    const Case cases[] = {
        {"no width", {0.0, 1280.0}}, {"no height", {720.0, 0.0}}, {"no display", {0.0, 0.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clip = Video();
        // The centre is set while there is no usable display, then the size and border follow with
        // a side of 0, so each division by a display side is exercised.
        clip->setCenter({360.0, 640.0});
        clip->setDisplaySize(c.display);
        clip->setSize({100.0, 100.0});
        auto border = std::make_shared<ZanfoPureColorBorderInfo>();
        border->setWidth(10.0);
        clip->setBorder(border);
        // A full copy into the record is forced as well, so the checks do not depend on which
        // setters update it.
        clip->syncToNativePip();
        EXPECT_TRUE(AllFinite(*clip->nativePip()));
        // The same 0 is expected in the case with a width of 720 and no height: one side of 0 is
        // enough to send no border width.
        EXPECT_EQ(clip->nativePip()->getBoarderWidth(), 0.0f) << "no display width to relate to";
    }

    // A centre beyond single precision: 0, logged.
    const auto clip = Video();
    // On a 1x1 display the fraction equals the coordinate, so 1e300 arrives undiminished at the
    // conversion to float. It is replaced by 0 and the change goes through, unlike an added
    // caption, which is refused.
    clip->setDisplaySize({1.0, 1.0});
    clip->setCenter({1e300, 0.5});
    EXPECT_TRUE(AllFinite(*clip->nativePip()));
    EXPECT_EQ(clip->nativePip()->getCenterX(), 0.0f);
    EXPECT_TRUE(log.Contains("is no finite single-precision value; 0 sent", "ZanfoPipClip"))
        << log.Tail(8);
    // A fade of an infinite length: 0 microseconds, logged.
    auto fade = std::make_shared<ZanfoAudioFade>();
    // Converting an infinite value to an integer is undefined in C++, so the length has to be
    // checked before it becomes microseconds.
    fade->setDuration(std::numeric_limits<float>::infinity());
    clip->audio()->setFadeIn(fade);
    EXPECT_EQ(clip->nativePip()->getAudioFadeIn().duration, 0);
    EXPECT_TRUE(log.Contains("fade-in inf s is not finite; 0 sent", "ZanfoPipClip"));
}

TEST(PipClipRecord, ObjectsOutliveTheirClip) {
    auto clip = Video();
    const auto watcher = Watch(*clip);
    auto border = std::make_shared<ZanfoPureColorBorderInfo>();
    clip->setBorder(border);
    // These handles keep the clip's parts and its record alive once the clip is gone, so the
    // setters below run on valid objects that have no clip left to report to.
    const auto augmentation = clip->augmentation();
    const auto audio = clip->audio();
    const auto ownBorder = clip->border();
    const auto record = clip->nativePip();
    // The count is taken after the border was set, because that reported once already.
    const size_t heard = watcher->heard.size();
    clip.reset();
    augmentation->setBrightnessValue(0.1f);
    audio->setVolume(10);
    ownBorder->setWidth(3.0);
    EXPECT_EQ(watcher->heard.size(), heard);
    // The record still has the default brightness and not 0.1: with the clip gone, nothing copies
    // changes into it any more.
    EXPECT_EQ(record->getBrightnessValue(), 0.5f);
}

}  // namespace
}  // namespace zanfo
