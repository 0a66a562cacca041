// The picture-in-picture clip: source facts at creation, the source fitted into the display and
// scaled, the centre across display changes, capped clip times, the clip's own border copy, source
// replacement, the pixel truncation of the resolution, and the controller.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "api/edit/objects/ZanfoPipClipController.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

// Exercises the picture-in-picture clip through its setters and getters, with source size and
// duration passed in as literals. A clip comes either from initWithClipType or from a small
// recording subclass, which is used where the announced bits and their order matter. The order of
// calls matters in most tests: a display size has to be known before fitted sizes, fractions and
// pixel border widths can be derived. Several tests therefore check a value before and after
// setDisplaySize. Log captures are created ahead of the calls whose messages they check.
constexpr ZanfoPipClipSource kFullHdVideo{{1920.0, 1080.0}, 10.0};

// A video clip that records the bits it announces.
class RecordingClip : public ZanfoPipClip {
  public:
    // The bits vector is already constructed when this body runs, so an announcement made from
    // setClipPath would be recorded like a later one.
    RecordingClip() { setClipPath("/media/a.mp4", kFullHdVideo); }
    std::vector<uint64_t> bits;

  protected:
    // Keeps the type bits in call order and drops the old and new values, so a test can compare
    // the whole sequence, including what was not announced.
    void notifyChangeType(uint64_t type, const ZanfoRenderValue&,
                          const ZanfoRenderValue&) override {
        bits.push_back(type);
    }
};

TEST(PipClip, SourceFactsAtCreation) {
    const auto video =
        ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, "/m/v.mp4", kFullHdVideo);
    EXPECT_EQ(video->renderMode(), 2u);
    // 63 sets all six resizing bits, the mask under which the render model scales both size and
    // position with the display.
    EXPECT_EQ(video->autoresizingMask(), 63u);
    EXPECT_EQ(video->clipPath(), "/m/v.mp4");
    EXPECT_EQ(video->clipResolution(), (ZanfoSize{1920.0, 1080.0}));
    EXPECT_EQ(video->clipOriginDuration(), 10.0);
    EXPECT_EQ(video->clipStartTime(), 0.0);
    EXPECT_EQ(video->clipEndTime(), 10.0);
    EXPECT_EQ(video->duration(), 10.0);
    EXPECT_EQ(video->scale(), 1.0);
    EXPECT_EQ(video->alpha(), 1.0);
    EXPECT_TRUE(video->audio());
    EXPECT_TRUE(video->augmentation());
    EXPECT_FALSE(video->border());

    // An image lasts 3 s and can be stretched to any length.
    const auto image = ZanfoPipClip::initWithClipType(ZanfoPipClip::kImage, "/m/i.png",
                                                      ZanfoPipClipSource{{640, 480}, 99});
    // The 99 s passed in is ignored for an image. The origin duration is the largest int32 value
    // instead, so an end time of 3600 s stays below the cap.
    EXPECT_EQ(image->clipOriginDuration(), 2147483647.0);
    EXPECT_EQ(image->duration(), 3.0);
    EXPECT_FALSE(image->audio());
    image->setClipEndTime(3600.0);
    EXPECT_EQ(image->duration(), 3600.0);
    // Duration and mirroring of the render model are not the clip's.
    image->setDuration(5.0);
    image->setIsMirror(true);
    EXPECT_EQ(image->duration(), 3600.0);
    EXPECT_FALSE(image->isMirror());

    // No file: the path only; the size is then a plain size.
    const auto missing =
        ZanfoPipClip::initWithClipType(ZanfoPipClip::kVideo, "/m/none.mp4", std::nullopt);
    EXPECT_EQ(missing->clipPath(), "/m/none.mp4");
    EXPECT_EQ(missing->clipResolution(), ZanfoSize{});
    EXPECT_EQ(missing->duration(), 0.0);
    // Audio settings are made at creation only for a video whose source facts are known; this clip
    // is a video but has none.
    EXPECT_FALSE(missing->audio());
    missing->setDisplaySize({720.0, 1280.0});
    // Without a resolution there is no shape to fit, so 100 x 50 is stored unchanged and the scale
    // is not derived from it.
    missing->setSize({100.0, 50.0});
    EXPECT_EQ(missing->size(), (ZanfoSize{100.0, 50.0}));
    EXPECT_EQ(missing->scale(), 1.0);

    // The path is set once; bad facts read as 0.
    testkit::UmbLogCapture log;
    // A clip created without a file already has its path, so this call is refused even though it
    // brings valid facts.
    missing->setClipPath("/m/other.mp4", kFullHdVideo);
    EXPECT_EQ(missing->clipPath(), "/m/none.mp4");
    EXPECT_TRUE(log.Contains("只适合初始化时调用", "ZanfoPipClip"));
    // Width -1, height NaN and duration -4 are each replaced by 0 and each logged, which gives the
    // three messages counted below.
    const auto bad = ZanfoPipClip::initWithClipType(
        ZanfoPipClip::kVideo, "/m/bad.mp4",
        ZanfoPipClipSource{{-1.0, std::numeric_limits<double>::quiet_NaN()}, -4.0});
    EXPECT_EQ(bad->clipResolution(), ZanfoSize{});
    EXPECT_EQ(bad->clipEndTime(), 0.0);
    EXPECT_EQ(log.Count("ZanfoPipClip", "read as 0"), 3u);
}

TEST(PipClip, FittedSizeAndScale) {
    const auto clip = ZanfoPipClip::initWithClipType(0, "/m/v.mp4", kFullHdVideo);
    EXPECT_EQ(clip->originSize(), ZanfoSize{}) << "no display yet";
    // The smaller of the two ratios wins: 720 / 1920 = 0.375 against 1280 / 1080 = 1.185, so the
    // fitted size is 720 x 405.
    clip->setDisplaySize({720.0, 1280.0});
    EXPECT_EQ(clip->originSize(), (ZanfoSize{720.0, 405.0}));
    EXPECT_EQ(clip->size(), (ZanfoSize{720.0, 405.0}));
    // A requested size becomes a scale rather than being stored: 360 / 720 = 0.5. The height
    // follows the source shape, 405 * 0.5 = 202.5, so the requested 360 is not kept.
    clip->setSize({360.0, 360.0});
    EXPECT_EQ(clip->scale(), 0.5);
    EXPECT_EQ(clip->size(), (ZanfoSize{360.0, 202.5}));
    EXPECT_DOUBLE_EQ(clip->normalizedSize().width, 0.5);

    // A display of another shape where the fitted size stands: the normalised size still follows.
    clip->setScale(1.0);
    // The width ratio 0.375 is still the smaller one (1000 / 1080 = 0.926), so the pixels stay
    // while the height fraction moves from 405 / 1280 to 405 / 1000.
    clip->setDisplaySize({720.0, 1000.0});
    EXPECT_EQ(clip->size(), (ZanfoSize{720.0, 405.0}));
    EXPECT_DOUBLE_EQ(clip->normalizedSize().height, 0.405);
    // A wide display fits by height.
    clip->setDisplaySize({1000.0, 270.0});
    EXPECT_EQ(clip->size(), (ZanfoSize{480.0, 270.0}));
}

TEST(PipClip, CentreAcrossDisplays) {
    // A stored clip placed on a 720x1280 output: the centre in pixels and its fractions.
    const auto stored = ZanfoPipClip::initWithClipType(0, "/m/v.mp4", kFullHdVideo);
    stored->setDisplaySize({720.0, 1280.0});
    stored->setCenter({0.25 * 720.0, 0.5 * 1280.0});
    EXPECT_EQ(stored->center(), (ZanfoPoint{180.0, 640.0}));
    EXPECT_EQ(stored->normalizedCenter(), (ZanfoPoint{0.25, 0.5}));

    // A centre set before any display is kept by the first display, then stays relative.
    const auto clip = ZanfoPipClip::initWithClipType(0, "/m/v.mp4", kFullHdVideo);
    clip->setCenter({360.0, 640.0});
    EXPECT_EQ(clip->normalizedCenter(), ZanfoPoint{});
    // The first display derives the fractions from the stored pixels: 360 / 720 and 640 / 1280 are
    // both 0.5.
    clip->setDisplaySize({720.0, 1280.0});
    EXPECT_EQ(clip->center(), (ZanfoPoint{360.0, 640.0}));
    EXPECT_EQ(clip->normalizedCenter(), (ZanfoPoint{0.5, 0.5}));
    // From the second display on, the fractions lead: 0.5 * 1080 = 540 and 0.5 * 1920 = 960.
    clip->setDisplaySize({1080.0, 1920.0});
    EXPECT_EQ(clip->center(), (ZanfoPoint{540.0, 960.0}));
    EXPECT_EQ(clip->normalizedCenter(), (ZanfoPoint{0.5, 0.5}));
}

TEST(PipClip, ClipTimesAreCappedAndReportedOnce) {
    RecordingClip clip;
    // Moves the end below the 10 s cap first. Otherwise the capped 12 would equal the stored value
    // and announce nothing.
    clip.setClipEndTime(8.0);
    clip.bits.clear();
    clip.setClipEndTime(12.0);
    EXPECT_EQ(clip.clipEndTime(), 10.0);
    // Capped to 10 again, which is already stored, so no second bit follows. The next clip-time
    // bit comes from the start time.
    clip.setClipEndTime(12.0);
    clip.setClipStartTime(1.0);
    EXPECT_EQ(clip.duration(), 9.0);
    // 1.0 is the alpha the clip starts with, and 0 below is its starting z position; neither call
    // announces a bit. The stream id does change, yet it adds none to the expected list either.
    clip.setAlpha(1.0);
    clip.setAlpha(0.4);
    clip.setHorizontalFlip(true);
    clip.updateZPosition(0);
    clip.updateZPosition(3);
    clip.updateStreamId(77);
    EXPECT_EQ(clip.streamId(), 77);
    EXPECT_EQ(clip.bits, (std::vector<uint64_t>{
                             ZanfoPipClipChangeTypeClipTime, ZanfoPipClipChangeTypeClipTime,
                             ZanfoPipClipChangeTypeAlpha, ZanfoPipClipChangeTypeHorizontalFlip,
                             ZanfoPipClipChangeTypeZPosition}));

    // setScale changes the size through the render model (its size bits follow the scale bit).
    clip.setDisplaySize({720.0, 1280.0});
    clip.bits.clear();
    clip.setScale(2.0);
    EXPECT_EQ(clip.bits,
              (std::vector<uint64_t>{ZanfoPipClipChangeTypeScale, ZanfoRenderModelChangeTypeSize,
                                     ZanfoRenderModelChangeTypeNormalizedSize}));
}

TEST(PipClip, BorderIsTheClipsOwnCopy) {
    RecordingClip clip;
    auto border = std::make_shared<ZanfoPureColorBorderInfo>();
    border->setColor(platform::PlatformColor::RGBA(1.0, 0.0, 0.0, 1.0));
    border->setNormalizedWidth(0.01);
    clip.setBorder(border);
    ASSERT_TRUE(clip.border());
    EXPECT_NE(clip.border(), border);
    EXPECT_EQ(clip.border()->width(), 0.0) << "no display yet";
    // An equal border changes nothing.
    clip.setBorder(border->copy());
    // The list was never cleared, so this also shows that constructing the clip announced nothing.
    EXPECT_EQ(clip.bits, (std::vector<uint64_t>{ZanfoPipClipChangeTypeBorder}));

    clip.setDisplaySize({720.0, 1280.0});
    // The factor is the display width: 0.01 * 720 = 7.2.
    EXPECT_DOUBLE_EQ(clip.border()->width(), 7.2);
    EXPECT_EQ(border->displaySize(), ZanfoSize{}) << "the caller's border is left alone";
    // A border set on a shown clip takes its display size.
    auto wide = std::make_shared<ZanfoPureColorBorderInfo>();
    wide->setNormalizedWidth(0.1);
    clip.setBorder(wide);
    EXPECT_DOUBLE_EQ(clip.border()->width(), 72.0);
    clip.setBorder(nullptr);
    EXPECT_FALSE(clip.border());
}

TEST(PipClip, ReplacingTheSourceKeepsTheLength) {
    testkit::UmbLogCapture log;
    const auto clip = ZanfoPipClip::initWithClipType(0, "/m/v.mp4", kFullHdVideo);
    clip->setDisplaySize({720.0, 1280.0});
    clip->setClipStartTime(2.0);
    clip->setClipEndTime(6.0);
    // The clip now plays from 2 to 6, a length of 4 s. A 3.9 s source cannot cover that, so the
    // replacement is refused and the old source stays.
    EXPECT_FALSE(clip->replaceClipType(0, "/m/short.mp4", ZanfoPipClipSource{{640, 480}, 3.9}));
    EXPECT_FALSE(clip->replaceClipType(0, "/m/gone.mp4", std::nullopt));
    EXPECT_EQ(clip->clipPath(), "/m/v.mp4");

    // Exactly 4 s is enough. The range is moved to the start of the new source, 0 to 4 instead of
    // 2 to 6, and the size is fitted anew: 500 * 1.44 = 720 on both sides.
    ASSERT_TRUE(clip->replaceClipType(0, "/m/square.mp4", ZanfoPipClipSource{{500, 500}, 4.0}));
    EXPECT_EQ(clip->clipPath(), "/m/square.mp4");
    EXPECT_EQ(clip->clipStartTime(), 0.0);
    EXPECT_EQ(clip->clipEndTime(), 4.0);
    EXPECT_EQ(clip->clipOriginDuration(), 4.0);
    EXPECT_EQ(clip->size(), (ZanfoSize{720.0, 720.0}));

    // An image is accepted despite its duration of 0, and the clip keeps its 4 s instead of taking
    // the 3 s of a newly created image clip.
    ASSERT_TRUE(clip->replaceClipType(1, "/m/i.png", ZanfoPipClipSource{{100, 200}, 0.0}));
    EXPECT_EQ(clip->mediaType(), 1u);
    EXPECT_EQ(clip->clipOriginDuration(), 2147483647.0);
    EXPECT_EQ(clip->duration(), 4.0);
    EXPECT_TRUE(clip->audio()) << "a replacement neither makes nor drops the audio settings";
}

TEST(PipClip, CopiesKeepTheSourceAndOwnTheirParts) {
    const auto clip = ZanfoPipClip::initWithClipType(0, "/m/v.mp4", kFullHdVideo);
    clip->setDisplaySize({720.0, 1280.0});
    clip->setScale(0.5);
    clip->setCenter({100.0, 200.0});
    clip->setClipStartTime(1.0);
    clip->setClipEndTime(4.0);
    clip->setStartTime(7.0);
    clip->setAlpha(0.3);
    clip->setHorizontalFlip(true);
    clip->updateStreamId(9);
    clip->updateZPosition(2);
    auto border = std::make_shared<ZanfoPureColorBorderInfo>();
    border->setWidth(6.0);
    clip->setBorder(border);
    clip->augmentation()->setSharpnessValue(0.7f);
    clip->audio()->setVolume(80);

    // The cast gives null if copy() builds only a plain render model, so the assertion below also
    // checks the type of the copy.
    const auto copy = std::dynamic_pointer_cast<ZanfoPipClip>(clip->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->clipPath(), "/m/v.mp4");
    EXPECT_EQ(copy->clipResolution(), clip->clipResolution());
    EXPECT_EQ(copy->clipOriginDuration(), 10.0);
    EXPECT_EQ(copy->size(), (ZanfoSize{360.0, 202.5}));
    EXPECT_EQ(copy->center(), (ZanfoPoint{100.0, 200.0}));
    EXPECT_EQ(copy->normalizedCenter(), clip->normalizedCenter());
    EXPECT_EQ(copy->duration(), 3.0);
    // The start time of the render model is separate from the clip start time: 7 is kept here,
    // while the duration above comes from 4 - 1 = 3.
    EXPECT_EQ(copy->startTime(), 7.0);
    EXPECT_EQ(copy->alpha(), 0.3);
    EXPECT_TRUE(copy->horizontalFlip());
    EXPECT_EQ(copy->streamId(), 9);
    EXPECT_EQ(copy->zPosition(), 2);
    ASSERT_TRUE(copy->border());
    // Different pointers with equal values: a later change to the copy's border cannot reach the
    // original's.
    EXPECT_NE(copy->border(), clip->border());
    EXPECT_TRUE(copy->border()->isEqual(*clip->border()));
    EXPECT_NE(copy->augmentation(), clip->augmentation());
    EXPECT_EQ(copy->augmentation()->sharpnessValue(), 0.7f);
    EXPECT_EQ(copy->audio()->volume(), 80);

    // A clip without a file copies as one.
    const auto missing = ZanfoPipClip::initWithClipType(0, "/m/none.mp4", std::nullopt);
    const auto missingCopy = std::dynamic_pointer_cast<ZanfoPipClip>(missing->copy());
    EXPECT_FALSE(missingCopy->audio());
    EXPECT_EQ(missingCopy->clipResolution(), ZanfoSize{});
}

TEST(PipClip, PixelLengthsTruncate) {
    struct Case {
        double length;
        int32_t pixels;
    };
    // Fractions are cut, not rounded. Converting NaN or a value beyond int32 to an integer is
    // undefined in C++, so such lengths need a defined answer: 0 for NaN and the int32 maximum for
    // 1e12.
    const Case cases[] = {{1919.9, 1919},
                          {1080.0, 1080},
                          {-0.5, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {1e12, std::numeric_limits<int32_t>::max()}};
    for (const Case& c : cases) EXPECT_EQ(ZanfoPipClipPixelLength(c.length), c.pixels) << c.length;
    const auto clip =
        ZanfoPipClip::initWithClipType(0, "/m/v.mp4", ZanfoPipClipSource{{1919.9, 1080.0}, 1.0});
    EXPECT_EQ(ZanfoPipClipPixelLength(clip->clipResolution().width), 1919);
}

TEST(PipClip, ControllerAnswersItsClip) {
    testkit::UmbLogCapture log;
    const auto clip = ZanfoPipClip::initWithClipType(0, "/m/v.mp4", kFullHdVideo);
    const auto controller = ZanfoPipClipController::initWithClip(clip);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->clip(), clip);
    // Both getters answer the same object, so edits made through either one reach the clip passed
    // in.
    EXPECT_EQ(controller->model(), clip);
    // A null clip yields no controller at all, so callers must check the result before using it.
    EXPECT_EQ(ZanfoPipClipController::initWithClip(nullptr), nullptr);
    EXPECT_TRUE(log.Contains("no clip", "ZanfoPipClipController"));
}

}  // namespace
}  // namespace zanfo
