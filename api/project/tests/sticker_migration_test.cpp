// Pasters of the older interface into stickers and back (an ffmpeg-made PNG and an animated
// package of ffmpeg-made frames), what no paster, no sticker or an unreadable package give, and
// the image and animated sticker tracks' older paster objects: built once, then held.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoScaleAction.h"
#include "api/project/KTPGifStickerTrack.h"
#include "api/project/KTPImageStickerTrack.h"
#include "api/project/ZanfoEditorProjectMigration.h"
#include "api/project/tests/support/RecordJSON.h"
#include "platform/DataRoot.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
using project_test::ParseObject;
using Migration = ZanfoEditorProjectMigration;
using MigrationActions = std::vector<std::shared_ptr<ZanfoAction>>;

// Placements below are checked against this size: a fraction of 0.5 across gives 0.5 * 720 = 360,
// and 0.25 down gives 0.25 * 1280 = 320.
constexpr ZanfoSize kMigrationOutput{720.0, 1280.0};

// A 400x300 PNG and a package folder of three 16x16 frames (p0.png .. p2.png) with its
// config.json, all made under a data root.
class StickerMigrationTest : public ::testing::Test {
  protected:
    // Resolves symbolic links in the temporary directory first, because the tests compare paths as
    // whole strings. The frames are numbered from 0 so that p0.png to p2.png match the "pic"
    // values 0 to 2 and the name "p" in config.json.
    void SetUp() override {
        root_ = fs::canonical(dir_.path()).string();
        platform::SetDataRoot(root_);
        fs::create_directories(root_ + "/Documents/pkg");
        png_ = root_ + "/Documents/cat.png";
        package_ = root_ + "/Documents/pkg";
        ASSERT_TRUE(testkit::Ffmpeg("-f lavfi -i color=c=blue:s=400x300 -frames:v 1 " +
                                    testkit::ShellQuote(png_)));
        ASSERT_TRUE(
            testkit::Ffmpeg("-f lavfi -i testsrc2=size=16x16:rate=4 -frames:v 3 -start_number 0 " +
                            testkit::ShellQuote(package_ + "/p%d.png")));
        // Three adjoining time ranges fill the 2.0 s of "du": 0 to 0.5, 0.5 to 1.25 and 1.25 to
        // 2.0. Only the middle one carries "shrink", which the minimum duration checked further
        // down relies on.
        ASSERT_TRUE(testkit::WriteFileText(
            package_ + "/config.json",
            R"({"type":0,"x":200,"y":300,"w":120,"h":80,"du":2.0,"n":"p","extendSection":1,)"
            R"("frameArry":[{"time":0,"pic":0},{"time":0.5,"pic":1},{"time":1.25,"pic":2}],)"
            R"("timeArry":[{"beginTime":0,"endTime":0.5},{"beginTime":0.5,"endTime":1.25,)"
            R"("shrink":1},{"beginTime":1.25,"endTime":2.0}]})"));
    }
    // The data root is kept outside the fixture, so it is changed here, before the members and
    // with them the temporary directory are destroyed.
    void TearDown() override { platform::SetDataRoot(""); }

    // Placement, times and two actions of a paster on `display`, lasting 2.0 .. 5.0 s.
    static void Place(ZanfoEffectPasterBase& paster, ZanfoSize display,
                      const MigrationActions& actions) {
        // The two ids differ on purpose: 88 has to arrive as the sticker's node id and 501 as its
        // sticker id, so a swap would show.
        paster.setEffectVid(88);
        paster.refreshOriginVid(501);
        paster.setDisplaySize(display);
        paster.setPosition({180.0, 320.0});
        paster.setSize({90.0, 64.0});
        paster.setRotate(0.75);
        paster.setMirror(true);
        paster.setStartTime(2.0);
        paster.setEndTime(5.0);
        for (const auto& action : actions) paster.addAction(action);
    }

    testkit::TempDir dir_;
    std::string root_;
    std::string png_;
    std::string package_;
};

TEST_F(StickerMigrationTest, StaticImageToStickerAndBack) {
    // The second pass uses a display of 0 x 0, where turning the position into fractions would
    // divide by zero. All the other values must come through both passes unchanged.
    for (const ZanfoSize display : {kMigrationOutput, ZanfoSize{}}) {
        SCOPED_TRACE(display.width);
        const MigrationActions actions = {std::make_shared<ZanfoAlphaAction>(),
                                          std::make_shared<ZanfoScaleAction>()};
        auto paster = ZanfoEffect::initWithFile<ZanfoEffectStaticImage>(png_);
        Place(*paster, display, actions);

        auto sticker = Migration::MigrateStaticImage(paster);
        ASSERT_TRUE(sticker);
        EXPECT_EQ(sticker->imagePath(), png_);
        // Comes from the PNG itself, not from the paster, whose own size was set to 90 x 64.
        EXPECT_EQ(sticker->originSize(), (ZanfoSize{400.0, 300.0}));
        EXPECT_EQ(sticker->apiVersion(), -1);
        EXPECT_EQ(sticker->stickerId(), 501);
        EXPECT_EQ(sticker->nodeId(), 88);
        EXPECT_EQ(sticker->displaySize(), display);
        EXPECT_EQ(sticker->center(), (ZanfoPoint{180.0, 320.0}));
        EXPECT_EQ(sticker->size(), (ZanfoSize{90.0, 64.0}));
        EXPECT_DOUBLE_EQ(sticker->rotation(), 0.75);
        EXPECT_TRUE(sticker->isMirror());
        EXPECT_DOUBLE_EQ(sticker->startTime(), 2.0);
        // The paster keeps an end time and the sticker a duration: 5.0 - 2.0 = 3.0.
        EXPECT_DOUBLE_EQ(sticker->duration(), 3.0);
        // Comparing vectors of shared_ptr compares addresses, so this holds only if the same
        // action objects were handed over, not copies of them.
        EXPECT_EQ(sticker->actions(), actions);
        // For the empty display, 180 / 0 would be infinite; the fraction has to stay a finite
        // number even then.
        EXPECT_TRUE(std::isfinite(sticker->normalizedCenter().x));

        // The sticker reaches a track as the project manager hands it: kept as migrated.
        KTPImageStickerTrack track;
        track.updateWithSticker(sticker);
        EXPECT_EQ(track.apiVersion(), -1);
        EXPECT_EQ(track.saveToDictionary()->pemrik_intValueForKey("ApiVersion"), -1);

        auto back = Migration::MigrateToStaticImage(sticker);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->path(), png_);
        EXPECT_EQ(back->name(), "cat.png");
        EXPECT_EQ(back->originVid(), 501);
        EXPECT_NE(back->effectVid(), 88) << "the node id is not carried back";
        EXPECT_EQ(back->displaySize(), display);
        EXPECT_EQ(back->position(), paster->position());
        EXPECT_EQ(back->size(), paster->size());
        EXPECT_DOUBLE_EQ(back->rotate(), 0.75);
        EXPECT_TRUE(back->mirror());
        EXPECT_DOUBLE_EQ(back->startTime(), 2.0);
        // Worked back from the sticker's start and duration: 2.0 + 3.0 = 5.0.
        EXPECT_DOUBLE_EQ(back->endTime(), 5.0);
        ASSERT_NE(back->allActions(), nullptr);
        EXPECT_EQ(*back->allActions(), actions);

        // Each side holds a list of its own over the same action objects.
        sticker->actions().clear();
        EXPECT_EQ(paster->actions().size(), 2u);
        EXPECT_EQ(back->actions().size(), 2u);
    }
}

TEST_F(StickerMigrationTest, AnimatedPasterToStickerAndBackKeepsThePackage) {
    auto paster = ZanfoEffectPaster::initWithFile(package_);
    ASSERT_TRUE(paster);
    // Makes sure that the paster really read its three frames, since the item comparisons below
    // would also pass for two empty lists.
    ASSERT_EQ(paster->frameItems().size(), 3u);
    Place(*paster, kMigrationOutput, {std::make_shared<ZanfoAlphaAction>()});

    auto sticker = Migration::MigrateGif(paster);
    ASSERT_TRUE(sticker);
    EXPECT_EQ(sticker->templateDirectory(), package_);
    EXPECT_EQ(sticker->apiVersion(), -1);
    EXPECT_EQ(sticker->stickerId(), 501);
    // The paster's placement replaces the template's 640 x 640 one.
    EXPECT_EQ(sticker->displaySize(), kMigrationOutput);
    EXPECT_EQ(sticker->center(), (ZanfoPoint{180.0, 320.0}));
    EXPECT_EQ(sticker->size(), (ZanfoSize{90.0, 64.0}));
    EXPECT_DOUBLE_EQ(sticker->duration(), 3.0);
    EXPECT_EQ(sticker->actions(), *paster->allActions());
    // Both read the package through one reader into one pair of item types.
    EXPECT_EQ(sticker->frameItems(), paster->frameItems());
    EXPECT_EQ(sticker->timeItems(), paster->timeItems());
    EXPECT_DOUBLE_EQ(sticker->minDuration(), paster->minDuration());
    // Equal to the two ranges without "shrink", 0.5 + 0.75, which is the 2.0 s less the 0.75 s of
    // the middle range.
    EXPECT_DOUBLE_EQ(sticker->minDuration(), 1.25);

    // The way back reads the package from its folder again, so config.json must still be there at
    // this point.
    auto back = Migration::MigrateToGif(sticker);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path(), package_);
    EXPECT_EQ(back->originVid(), 501);
    EXPECT_EQ(back->frameItems(), paster->frameItems());
    EXPECT_EQ(back->position(), (ZanfoPoint{180.0, 320.0}));
    EXPECT_DOUBLE_EQ(back->startTime(), 2.0);
    EXPECT_DOUBLE_EQ(back->endTime(), 5.0);
    EXPECT_EQ(*back->allActions(), *paster->allActions());
}

TEST_F(StickerMigrationTest, NothingToConvertIsLoggedNeverACrash) {
    testkit::UmbLogCapture log;
    EXPECT_FALSE(Migration::MigrateStaticImage(nullptr));
    EXPECT_FALSE(Migration::MigrateGif(nullptr));
    // A paster made without a file has nothing to convert and is counted like the two null ones.
    // The count of 3 is taken before the next case, so only these calls can have added to it.
    EXPECT_FALSE(Migration::MigrateStaticImage(std::make_shared<ZanfoEffectStaticImage>()));
    EXPECT_EQ(log.Count("ZanfoEditorProjectMigration", "no sticker"), 3u);

    const std::string bare = root_ + "/Documents/bare";
    fs::create_directories(bare);
    // Here a path exists but the folder has no config.json, which is logged with a text of its own
    // rather than as a missing sticker.
    EXPECT_FALSE(Migration::MigrateGif(ZanfoEffect::initWithFile<ZanfoEffectPaster>(bare)));
    EXPECT_TRUE(log.Contains("does not read", "ZanfoEditorProjectMigration"));

    // No sticker still gives a paster of the kind: empty, with no file.
    auto image = Migration::MigrateToStaticImage(nullptr);
    auto animated = Migration::MigrateToGif(nullptr);
    ASSERT_TRUE(image && animated);
    // Plain pointers to the common base let one loop check both kinds; image and animated keep the
    // objects alive meanwhile.
    const std::vector<const ZanfoEffectPasterBase*> empties = {image.get(), animated.get()};
    for (const ZanfoEffectPasterBase* empty : empties) {
        EXPECT_FALSE(empty->path());
        EXPECT_EQ(empty->originVid(), 0);
        // A paster without actions gives a null pointer, not a pointer to an empty list, so
        // callers must test it before they dereference it.
        EXPECT_EQ(empty->allActions(), nullptr);
        EXPECT_EQ(empty->endTime(), 0.0);
    }
    EXPECT_EQ(log.Count("ZanfoEditorProjectMigration", "empty paster"), 2u);

    // A package that stopped reading after its sticker was made gives no paster.
    auto sticker = ZanfoGifSticker::initWithTemplateDirectory(package_);
    ASSERT_TRUE(sticker);
    fs::remove(package_ + "/config.json");
    EXPECT_FALSE(Migration::MigrateToGif(sticker));
}

TEST_F(StickerMigrationTest, ImageTrackBuildsItsOldImageOnceThenHoldsIt) {
    const auto stored = ParseObject(
        R"({"Type":"photo","X":0.5,"Y":0.25,"Width":0.5,"Height":0.25,"TimelineIn":2.0,)"
        R"("TimelineOut":5.0,"Actions":[{"Type":"alpha","From":0.0,"To":1.0}],)"
        R"("Source":{"Path":")" +
        png_ + "\"}}");
    auto track = std::dynamic_pointer_cast<KTPImageStickerTrack>(
        KTPStickerTrack::pasterTrackWithDictionary(stored.get(), kMigrationOutput));
    ASSERT_TRUE(track);
    // Set before the first oldImage() call, because that call builds the paster and later changes
    // to the track no longer reach it.
    track->setStickerId(7);

    const std::shared_ptr<ZanfoEffectStaticImage> old = track->oldImage();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->path(), png_);
    EXPECT_EQ(old->originVid(), 7);
    EXPECT_EQ(old->displaySize(), kMigrationOutput);
    // The stored fractions times the output size: 0.5 * 720 = 360 and 0.25 * 1280 = 320. Both
    // fractions are exact in binary, so plain equality is enough here.
    EXPECT_EQ(old->position(), (ZanfoPoint{360.0, 320.0}));
    EXPECT_EQ(old->size(), (ZanfoSize{360.0, 320.0}));
    EXPECT_DOUBLE_EQ(old->startTime(), 2.0);
    EXPECT_DOUBLE_EQ(old->endTime(), 5.0);
    ASSERT_NE(old->allActions(), nullptr);
    // The old paster shares the native action object of the track's own action, so the two sides
    // see the same action.
    EXPECT_EQ(*old->allActions(), MigrationActions{track->actions()[0]->nativeAction()});

    // Moved in between: the same object, as it was.
    track->setCenterX(0.9f);
    track->setTimelineOut(9.0);
    EXPECT_EQ(track->oldImage(), old);
    EXPECT_EQ(old->position(), (ZanfoPoint{360.0, 320.0}));

    // Once let go, the next read is built from the bound controller's live sticker.
    auto live = ZanfoImageSticker::initWithImagePath(png_);
    live->setDisplaySize(kMigrationOutput);
    live->setCenter({100.0, 200.0});
    track->updateWithController(ZanfoImageStickerController::initWithImage(live));
    // Binding a controller does not drop the held paster; only setting it to null does, and the
    // next read then builds another.
    EXPECT_EQ(track->oldImage(), old);
    track->setOldImage(nullptr);
    const auto rebuilt = track->oldImage();
    ASSERT_TRUE(rebuilt);
    // The local variable old still owns the first object, so its address cannot have been reused
    // and the comparison is reliable.
    EXPECT_NE(rebuilt, old);
    EXPECT_EQ(rebuilt->originVid(), live->stickerId());
    EXPECT_EQ(rebuilt->position(), (ZanfoPoint{100.0, 200.0}));

    // A source that is not local gives the empty paster, held like any other.
    KTPImageStickerTrack away;
    // This file is never created, so the source has a path but nothing on disk.
    away.source()->setPath(root_ + "/Documents/gone.png");
    const auto empty = away.oldImage();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->path());
    EXPECT_EQ(away.oldImage(), empty);
}

TEST_F(StickerMigrationTest, GifTrackHoldsTheOldPasterItMakes) {
    KTPGifStickerTrack track;
    track.source()->setPath(package_);
    // This track is not read from a dictionary, so the output size must be given by hand before
    // the fractions can become points.
    track.setOutputSize(kMigrationOutput);
    track.setCenterX(0.5f);
    track.setStickerId(9);

    const std::shared_ptr<ZanfoEffectPaster> old = track.oldPaster();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->path(), package_);
    EXPECT_EQ(old->originVid(), 9);
    EXPECT_EQ(old->frameItems().size(), 3u);
    EXPECT_DOUBLE_EQ(old->position().x, 360.0);
    track.setCenterX(0.1f);
    EXPECT_EQ(track.oldPaster(), old);
    // A paster built now would sit at about 0.1 * 720 = 72; the held one stays at 0.5 * 720 = 360.
    EXPECT_DOUBLE_EQ(old->position().x, 360.0);

    // A folder without a package makes no sticker: the empty paster, held.
    KTPGifStickerTrack bare;
    const std::string folder = root_ + "/Documents/bare";
    fs::create_directories(folder);
    bare.source()->setPath(folder);
    // One capture serves both failures below. The tag tells them apart: ZanfoGifSticker when the
    // template cannot be opened, ZanfoEditorProjectMigration when a live sticker cannot be
    // converted.
    testkit::UmbLogCapture log;
    const auto empty = bare.oldPaster();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->path());
    EXPECT_TRUE(log.Contains("does not read", "ZanfoGifSticker"));
    // The folder now has a config.json, yet the empty paster is returned again, because a held one
    // is not checked against the disk.
    fs::copy_file(package_ + "/config.json", folder + "/config.json");
    EXPECT_EQ(bare.oldPaster(), empty);

    // A bound sticker whose package stopped reading makes none, and nothing is held until it
    // reads again.
    auto live = ZanfoGifSticker::initWithTemplateDirectory(package_);
    ASSERT_TRUE(live);
    track.updateWithController(ZanfoGifStickerController::initWithGif(live));
    // Without this the paster built at the top would be returned and the package never read. The
    // rename afterwards hides config.json and lets it be put back later.
    track.setOldPaster(nullptr);
    fs::rename(package_ + "/config.json", package_ + "/config.off");
    // Null here, unlike the empty paster of the unbound track above, so callers have to expect
    // both. As nothing is held, the read after the second rename tries again and succeeds.
    EXPECT_FALSE(track.oldPaster());
    EXPECT_TRUE(log.Contains("does not read", "ZanfoEditorProjectMigration"));
    fs::rename(package_ + "/config.off", package_ + "/config.json");
    const auto rebuilt = track.oldPaster();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->originVid(), live->stickerId());
    EXPECT_EQ(track.oldPaster(), rebuilt);
}

}  // namespace
}  // namespace zanfo
