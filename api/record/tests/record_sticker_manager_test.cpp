// The sticker manager over a real engine sticker manager: batched notices, display sizes that
// spare face stickers, removal (one notice for removeAll), unpaired endEdit, render-model reports
// that refresh engine records, and a scripted face moving a face sticker on the engine.

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/record/TesqoNativeStickerManager.h"
#include "api/record/TesqoNativeVideoSourceInfo.h"
#include "api/record/ZanfoRecordAssert.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/model/ImageStickerInfo.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "engine/tools/FacePasterPlacement.h"
#include "face_ar/ZanfoFaceManager.h"
#include "platform/media/SampleBuffer.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace record_sticker_manager_test {

// Counts the update notices. The tests compare the count before and after a step, because adding a
// sticker already sends a notice of its own.
class Notices : public TesqoNativeStickerManagerDelegate {
  public:
    void onTesqoNativeStickerManagerUpdate(TesqoNativeStickerManager&) override { ++count; }
    int count = 0;
};

// Answers the faces it is given, whatever the frame.
class ScriptedDetector : public FaceDetector {
  public:
    // The script is shared, not copied, so a test can change the faces between two detections
    // without building a new detector.
    explicit ScriptedDetector(std::shared_ptr<std::vector<DetectedFace>> script)
        : script_(std::move(script)) {}
    void setDetectFaceCount(int32_t) override {}
    void setCameraMirror(bool) override {}
    std::vector<DetectedFace> detect(const FaceLumaPlane&, std::optional<int32_t>) override {
        return *script_;
    }

  private:
    std::shared_ptr<std::vector<DetectedFace>> script_;
};

class StickerManagerTest : public ::testing::Test {
  protected:
    // Every test starts with a new manager and a count of 0. ASSERT stops the set-up on a null
    // manager, before the next line would dereference it.
    void SetUp() override {
        manager_ = TesqoNativeStickerManager::create();
        ASSERT_NE(manager_, nullptr);
        manager_->setDelegate(notices_);
    }

    // The tests write no a.png, so they rest on the size given here and not on pixels. Each call
    // makes a separate sticker object.
    std::shared_ptr<ZanfoImageSticker> Image(double w = 100, double h = 50) {
        return ZanfoImageSticker::initWithPath(dir_.File("a.png"), {w, h});
    }

    // A template of type 1 (a face sticker) or 0, with the face placement keys the engine reads.
    std::shared_ptr<ZanfoGifSticker> Gif(bool face) {
        // The two kinds use separate folders, so a test can load both without one config.json
        // overwriting the other.
        const std::string folder = dir_.File(face ? "face" : "plain");
        testkit::RunCommand("mkdir -p " + testkit::ShellQuote(folder));
        EXPECT_TRUE(testkit::WriteFileText(
            folder + "/config.json",
            std::string(R"({"n":"hat","x":320,"y":160,"w":160,"h":80,"du":2.5,"type":)") +
                (face ? "1" : "0") +
                R"(,"fx":0.5,"fy":0.5,"fw":0.5,"a":0,)"
                R"("frameArry":[{"time":0,"pic":1}],"timeArry":[{"beginTime":0,"endTime":1}]})"));
        // The helper returns a value, so it can use EXPECT but not ASSERT, which needs a void
        // function. A caller that dereferences the result checks it first.
        auto sticker = ZanfoGifSticker::initWithTemplateDirectory(folder);
        EXPECT_NE(sticker, nullptr);
        return sticker;
    }

    // Engine records are looked up by the id of the API sticker, so a test can follow one sticker
    // through both layers.
    std::shared_ptr<zerivo::nerbo::StickerInfo> Engine(int32_t id) const {
        return manager_->nativeStickerManager()->findSticker(static_cast<uint64_t>(id));
    }

    size_t EngineCount() const { return manager_->nativeStickerManager()->getStickers().size(); }

    testkit::TempDir dir_;
    std::shared_ptr<Notices> notices_ = std::make_shared<Notices>();
    std::shared_ptr<TesqoNativeStickerManager> manager_;
};

TEST_F(StickerManagerTest, EditsBatchNoticesIntoOne) {
    manager_->beginEdit();
    manager_->addImageSticker(Image());
    manager_->addImageSticker(Image());
    // Both stickers are in, yet the count is still 0: the notice is held back until the edit
    // closes, and then one covers both.
    EXPECT_EQ(notices_->count, 0);
    manager_->endEdit();
    EXPECT_EQ(notices_->count, 1);
    EXPECT_EQ(manager_->imageStickers().size(), 2u);
    EXPECT_EQ(EngineCount(), 2u);

    manager_->beginEdit();  // no change in between: no notice, also after an earlier batch
    manager_->endEdit();
    EXPECT_EQ(notices_->count, 1);

    // Edits nest. The first endEdit closes the inner level and stays silent; the second closes the
    // outer one and sends the notice for the gif, taking the count from 1 to 2.
    manager_->beginEdit();
    manager_->beginEdit();
    manager_->addGifSticker(Gif(false));
    manager_->endEdit();
    EXPECT_EQ(notices_->count, 1);  // still inside the outer edit
    manager_->endEdit();
    EXPECT_EQ(notices_->count, 2);

    auto again = manager_->imageStickers()[0];
    manager_->addImageSticker(again);  // the same object: updated, not added
    EXPECT_EQ(manager_->imageStickers().size(), 2u);
    EXPECT_EQ(notices_->count, 3);

    // This delegate replaces the counting one, so the count stays at 3 although a third image is
    // really added.
    auto mute = std::make_shared<TesqoNativeStickerManagerDelegate>(0u);
    manager_->setDelegate(mute);  // implements nothing: not called
    manager_->addImageSticker(Image());
    EXPECT_EQ(notices_->count, 3);
}

TEST_F(StickerManagerTest, DisplaySizeSparesFaceStickers) {
    auto image = Image(360, 160);
    auto plain = Gif(false);
    auto face = Gif(true);
    ASSERT_TRUE(plain && face);
    ASSERT_EQ(face->gifType(), 1u);
    for (const auto& gif : {plain, face}) manager_->addGifSticker(gif);
    manager_->addImageSticker(image);
    // The face sticker still has the 640 by 640 it was loaded with, and no delegate, while the
    // image and the plain gif now report to the manager.
    EXPECT_EQ(face->displaySize(), (ZanfoSize{640, 640}));  // untouched by the add
    EXPECT_EQ(face->renderParamDelegate(), nullptr);
    EXPECT_EQ(image->renderParamDelegate(), manager_);
    EXPECT_EQ(plain->renderParamDelegate(), manager_);

    // The three adds have already sent notices, so the size change is measured from here. It
    // resizes two stickers but must send one notice.
    const int before = notices_->count;
    manager_->setDisplaySize({720, 1280});
    EXPECT_EQ(notices_->count, before + 1);
    EXPECT_EQ(image->displaySize(), (ZanfoSize{720, 1280}));
    EXPECT_EQ(plain->displaySize(), (ZanfoSize{720, 1280}));
    EXPECT_EQ(face->displaySize(), (ZanfoSize{640, 640}));
    // The image's engine record follows its new normalised size.
    auto record =
        std::dynamic_pointer_cast<zerivo::nerbo::ImageStickerInfo>(Engine(image->stickerId()));
    // The cast gives null both for a missing record and for one of another type, so this check
    // covers both before the fields are read.
    ASSERT_NE(record, nullptr);
    // The engine keeps fractions of the display: 360 / 720 = 0.5 and 160 / 1280 = 0.125.
    EXPECT_FLOAT_EQ(record->width, 0.5f);
    EXPECT_FLOAT_EQ(record->height, 0.125f);

    manager_->setDisplaySize({720, 1280});  // the same size: nothing
    EXPECT_EQ(notices_->count, before + 1);
    testkit::UmbLogCapture log;
    // A size with a NaN side is refused as a whole: it is logged, and the last good size of 720 by
    // 1280 stays in force.
    manager_->setDisplaySize({std::numeric_limits<double>::quiet_NaN(), 5});
    EXPECT_TRUE(log.Contains("sticker display size nan x 5 refused"));
    EXPECT_EQ(manager_->displaySize(), (ZanfoSize{720, 1280}));
}

TEST_F(StickerManagerTest, RenderModelReportsRefreshEngineRecords) {
    // A display of 200 by 100 gives round fractions: the centre (50, 25) set below becomes 50 /
    // 200 = 0.25 and 25 / 100 = 0.25.
    manager_->setDisplaySize({200, 100});
    auto image = Image(20, 10);
    manager_->addImageSticker(image);
    const int before = notices_->count;
    image->setCenter({50, 25});  // normalised centre changes: engine record refreshed
    EXPECT_EQ(notices_->count, before + 1);
    auto record =
        std::dynamic_pointer_cast<zerivo::nerbo::ImageStickerInfo>(Engine(image->stickerId()));
    ASSERT_NE(record, nullptr);
    EXPECT_FLOAT_EQ(record->centerX, 0.25f);
    EXPECT_FLOAT_EQ(record->centerY, 0.25f);
    image->setRotation(1.0);  // not a placement change: ignored
    EXPECT_EQ(notices_->count, before + 1);

    // A foreign delegate is left alone; the manager's own is cleared.
    auto foreign = std::make_shared<ZanfoRenderModelDelegate>();
    // This sticker was not added to the manager, so its delegate is purely the caller's. Removing
    // the observer must compare the delegate before clearing it.
    auto loose = Image();
    loose->setRenderParamDelegate(foreign);
    manager_->removeObserverSticker(*loose);
    EXPECT_EQ(loose->renderParamDelegate(), foreign);
    manager_->removeObserverSticker(*image);
    EXPECT_EQ(image->renderParamDelegate(), nullptr);
}

TEST_F(StickerManagerTest, RemovalByIdAndRemoveAllNotifyOnce) {
    auto image = Image();
    auto gif = Gif(false);
    // Giving the gif the image's id makes a removal by id ambiguous, which the checks below use to
    // fix the search order.
    gif->refreshStickerId(image->stickerId());  // one id in both lists
    manager_->addImageSticker(image);
    manager_->addGifSticker(gif);
    manager_->addImageSticker(Image());
    // A running expectation: the ++notices further down raises it by one for the removal that is
    // expected to notify.
    int notices = notices_->count;

    testkit::UmbLogCapture log;
    EXPECT_FALSE(manager_->removeSticker(987654));
    EXPECT_TRUE(log.Contains("remove sticker 987654: no listed sticker has it"));
    EXPECT_EQ(notices_->count, notices);
    // The id belongs to a listed image, but the gif removal looks among the gifs alone, so it
    // answers false.
    EXPECT_FALSE(manager_->removeGifSticker(manager_->imageStickers()[1]->stickerId()));

    // Both lists hold this id. One call takes out one sticker: the images go from 2 to 1, the gif
    // stays.
    EXPECT_TRUE(manager_->removeSticker(image->stickerId()));  // the image first
    EXPECT_EQ(manager_->imageStickers().size(), 1u);
    EXPECT_EQ(manager_->gifStickers().size(), 1u);
    EXPECT_EQ(image->renderParamDelegate(), nullptr);
    EXPECT_EQ(notices_->count, ++notices);

    // Two images and one gif are listed now, so a notice for each sticker would show up as 3
    // instead of 1.
    manager_->addImageSticker(Image());
    notices = notices_->count;
    manager_->removeAll();
    EXPECT_EQ(notices_->count, notices + 1);  // the output must lose them: one notice
    EXPECT_TRUE(manager_->imageStickers().empty());
    EXPECT_TRUE(manager_->gifStickers().empty());
    EXPECT_EQ(EngineCount(), 0u);
    EXPECT_EQ(gif->renderParamDelegate(), nullptr);
    manager_->removeAll();  // nothing left: no notice
    EXPECT_EQ(notices_->count, notices + 1);
}

TEST_F(StickerManagerTest, UnpairedEndEditIsReportedAndChangesNothing) {
    std::vector<std::string> reports;
    // The handler writes into reports by reference, so reports is declared first and is destroyed
    // after it.
    ScopedRecordAssertHandler handler(
        [&](const ZanfoRecordAssertion& a) { reports.push_back(a.description); });
    manager_->endEdit();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "must be paired with beginEdit");
    // The count stayed at 0: a change outside an edit notifies at once.
    manager_->addImageSticker(Image());
    EXPECT_EQ(notices_->count, 1);
    manager_->beginEdit();
    manager_->addImageSticker(Image());
    // The first endEdit closes the edit and sends the second notice. The next one has no partner:
    // it adds a report and sends no notice.
    manager_->endEdit();
    manager_->endEdit();
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(notices_->count, 2);
}

TEST_F(StickerManagerTest, BadInputIsLoggedAndIgnored) {
    testkit::UmbLogCapture log;
    // Without an engine model there is nothing to manage, so creation answers null instead of an
    // empty manager.
    EXPECT_EQ(TesqoNativeStickerManager::initWithNativeModel(nullptr), nullptr);
    manager_->addImageSticker(nullptr);
    manager_->addGifSticker(nullptr);
    manager_->updateSticker(nullptr);
    EXPECT_TRUE(log.Contains("add image sticker: no sticker"));
    EXPECT_TRUE(log.Contains("add gif sticker: no sticker"));
    EXPECT_EQ(notices_->count, 0);
    EXPECT_EQ(EngineCount(), 0u);
}

// A face found by a scripted detector places the face sticker on the engine; a moved face moves it.
TEST_F(StickerManagerTest, ScriptedFaceMovesFaceSticker) {
    auto video = std::make_shared<zerivo::nerbo::media_source::VideoSourceInfo>(100, 100);
    zerivo::nerbo::media_source::VideoDisplayMatrix::Snapshot snap;
    snap.usingMatrix = true;
    // An identity matrix leaves the picture unturned and unscaled. With a square video on a square
    // display, the face points can then be compared without further mapping.
    snap.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    video->getDisplayMatrix()->setSnapshot(snap);
    manager_->setDisplaySize({200, 200});
    manager_->setFaceVideoInfo(TesqoNativeVideoSourceInfo::initWithVideoInfo(video));
    auto system = manager_->nativeStickerManager()->getVideoDisplayCoordinateSystem();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->getDisplaySize().width, 200u);

    auto face = Gif(true);
    auto image = Image();
    manager_->addGifSticker(face);
    manager_->addImageSticker(image);

    auto script = std::make_shared<std::vector<DetectedFace>>();
    // The factory is replaced before the face manager is made, so its detector is the scripted
    // one. The previous factory is kept and put back after the loop.
    const auto previous = SetFaceDetectorFactory(
        [script](uint32_t, uint32_t) { return std::make_unique<ScriptedDetector>(script); });
    ZanfoFaceManager faces;
    // The picture's content does not matter, because the scripted detector ignores it; the frame
    // just has to be a valid one.
    auto frame = platform::SampleBuffer::CreateForImageBuffer(
        platform::PixelBuffer::Create(64, 64, platform::PixelFormat::kNV12FullRange), {});

    // The record is fetched once and read in both passes, so the test also relies on the engine
    // updating this same object in place.
    auto record =
        std::dynamic_pointer_cast<zerivo::nerbo::GifStickerInfo>(Engine(face->stickerId()));
    ASSERT_NE(record, nullptr);
    std::array<float, 3> centre[2]{};
    for (int i = 0; i < 2; ++i) {
        // The second pass shifts all three points right by 0.1 and leaves their heights alone, so
        // just the horizontal centre should change.
        const double dx = 0.1 * i;
        *script = {{7, {0.4 + dx, 0.4}, {0.6 + dx, 0.4}, {0.5 + dx, 0.6}}};
        const auto points = faces.detectFaceWithSampleBuffer(frame);
        ASSERT_EQ(points.size(), 1u);
        const int before = notices_->count;
        ASSERT_TRUE(manager_->addFacePoint(*points[0], face->stickerId()));
        EXPECT_EQ(notices_->count, before + 1);
        // The engine's rectangle: the detector's points on the square display, y flipped, eyes
        // in the usual order.
        const float* p = points[0]->getData();
        float mapped[6] = {p[0], 1 - p[1], p[2], 1 - p[3], p[4], 1 - p[5]};
        // The sign of this cross product tells on which side of the third point the eyes lie. For
        // (0.4, 0.6), (0.6, 0.6), (0.5, 0.4) it is 0.2 * -0.1 - 0.1 * 0.2 = -0.04, so the two eyes
        // are swapped.
        if ((mapped[3] - mapped[5]) * (mapped[0] - mapped[4]) -
                (mapped[2] - mapped[4]) * (mapped[1] - mapped[5]) <
            0) {
            std::swap(mapped[0], mapped[2]);
            std::swap(mapped[1], mapped[3]);
        }
        float expected[5];
        // The expected rectangle comes from the engine's own placement function, fed with the
        // record's template and six floats, that is three points. The first four results are
        // compared.
        ASSERT_TRUE(zerivo::CalcFacePasterRect(expected, *record->parse(), mapped, 6));
        EXPECT_NEAR(record->centerX, expected[0], 1e-5);
        EXPECT_NEAR(record->centerY, expected[1], 1e-5);
        EXPECT_NEAR(record->width, expected[2], 1e-5);
        EXPECT_NEAR(record->height, expected[3], 1e-5);
        centre[i] = {record->centerX, record->centerY, record->width};
    }
    SetFaceDetectorFactory(previous);
    // The second centre lies 0.1 further right, while the height and the width stay, since the
    // distances between the points did not change.
    EXPECT_NEAR(centre[1][0] - centre[0][0], 0.1f, 1e-5);  // moved with the face
    EXPECT_NEAR(centre[1][1], centre[0][1], 1e-5);
    EXPECT_NEAR(centre[1][2], centre[0][2], 1e-5);

    const int before = notices_->count;
    const ZanfoFacePoint point(1, {0.4, 0.4}, {0.6, 0.4}, {0.5, 0.6});
    // The point is valid in both calls, so the refusal comes from the sticker id alone, and a
    // refused point sends no notice.
    EXPECT_FALSE(manager_->addFacePoint(point, image->stickerId()));  // not a face sticker
    EXPECT_FALSE(manager_->addFacePoint(point, 424242));              // no such sticker
    EXPECT_EQ(notices_->count, before);
}

}  // namespace record_sticker_manager_test
}  // namespace zanfo
