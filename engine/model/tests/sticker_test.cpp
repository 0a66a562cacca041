// Stickers: the manager's list rules through a real action wrapper, the sticker options, image
// buffers, and face points mapped onto the display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "engine/model/ActionFactory.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/GifStickerInfo.h"
#include "engine/model/ImageStickerInfo.h"
#include "engine/model/StickerManager.h"
#include "engine/model/StickerOptions.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "engine/tools/FacePasterPlacement.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zerivo::nerbo {
namespace {

// Puts stickers into a manager, lets updateAction carry them into an action wrapper, and checks
// the attached actions and the options that come out. As reads an option as one concrete type
// through its class id and gives null for a null option. Its result is a raw pointer, so something
// else must keep the option alive. Action ids are compared only after an update pass, because that
// pass hands them out. GIF stickers read a package directory, so WritePackage has to fill a
// temporary one before the sticker is parsed or updated.
template <class T>
T* As(const std::shared_ptr<Option>& option) {
    return option ? static_cast<T*>(option->RTTI_CastTo(T::RTTI_GetClsId())) : nullptr;
}

// Two calls with one id give two distinct objects. The manager treats the second as a replacement
// when added, not as an edit of the first.
std::shared_ptr<ImageStickerInfo> Image(uint64_t id, const std::string& path = "/a.png") {
    auto s = std::make_shared<ImageStickerInfo>();
    s->stickerId = id;
    s->resourcePath = path;
    return s;
}

// Holds a manager and a factory but no wrapper yet, because the base position can be set only
// before a wrapper is created from the manager.
class StickerManagerTest : public ::testing::Test {
  protected:
    // Lists the attached actions in the wrapper's order, which the tests compare with the sticker
    // order. wrapper_ is dereferenced unchecked, so a test must create it first.
    std::vector<uint64_t> AttachedIds() const {
        std::vector<uint64_t> ids;
        for (const auto& r : wrapper_->getSubActionWrappers(ActionWrapper::kAttachment))
            ids.push_back(r.wrapper->getActionId());
        return ids;
    }

    std::shared_ptr<ActionFactory> factory_ = std::make_shared<ActionFactory>();
    std::shared_ptr<StickerManager> manager_ =
        std::make_shared<StickerManager>(std::make_shared<ActionSource>(), 0);
    std::shared_ptr<ActionWrapper> wrapper_;
};

TEST_F(StickerManagerTest, AddReplaceRemoveAndChangedSet) {
    // Accepted because no wrapper exists yet. After Create the same call with 7 answers false and
    // the 6 stays.
    EXPECT_TRUE(manager_->setBasePosition(6));
    wrapper_ = ActionWrapper::Create(factory_, *manager_);
    ASSERT_NE(wrapper_, nullptr);
    EXPECT_FALSE(manager_->setBasePosition(7));  // the origin has its action now
    EXPECT_EQ(manager_->getBasePosition(), 6u);
    EXPECT_TRUE(StickerManager().setBasePosition(9));

    auto a = Image(1), b = Image(2);
    manager_->addSticker(a);
    manager_->addSticker(b);
    // Both stickers are new to the wrapper, so this pass must ask for a rebuild. It also gives
    // them the action ids checked next.
    auto result = manager_->updateAction(wrapper_.get(), 720, 1280);
    EXPECT_TRUE(result->needRebuild());
    ASSERT_NE(a->getActionId(), 0u);
    EXPECT_EQ(AttachedIds(), (std::vector<uint64_t>{a->getActionId(), b->getActionId()}));
    // The id of an attachment record is the manager's base position, the same 6 for both stickers.
    // The sticker is told apart by the wrapper's action id.
    for (const auto& r : wrapper_->getSubActionWrappers(ActionWrapper::kAttachment))
        EXPECT_EQ(r.id, 6u);

    // The very object: only it is refreshed, as an option.
    a->centerX = 0.25f;
    // Marks a as changed. The next pass turns the mark into a single option under a's action id,
    // without a rebuild and without an entry for b.
    EXPECT_TRUE(manager_->updateSticker(a));
    result = manager_->updateAction(wrapper_.get(), 720, 1280);
    EXPECT_FALSE(result->needRebuild());
    EXPECT_EQ(result->getOptions().size(), 1u);
    EXPECT_EQ(result->getOptions().count(a->getActionId()), 1u);
    EXPECT_EQ(As<ImageFileOption>(result->getOptions().begin()->second)->centerX, 0.25f);

    // Nothing pending: a clean pass.
    EXPECT_FALSE(manager_->updateAction(wrapper_.get(), 720, 1280)->isChanged());

    // Another object with a's id: it goes last and a's action is dropped.
    const uint64_t oldId = a->getActionId();
    auto a2 = Image(1, "/other.png");
    manager_->addSticker(a2);
    EXPECT_EQ(manager_->getStickers().back(), a2);
    EXPECT_TRUE(manager_->updateAction(wrapper_.get(), 720, 1280)->needRebuild());
    EXPECT_EQ(wrapper_->findSubActionWrapper(oldId), nullptr);
    // The order is now b, a2: the replacement did not take over the first place that a had held.
    EXPECT_EQ(AttachedIds(), (std::vector<uint64_t>{b->getActionId(), a2->getActionId()}));

    // Predicate form.
    EXPECT_FALSE(manager_->updateSticker(1, nullptr));
    // Sticker 1 exists, so this false comes from the callback's own answer and not from a failed
    // lookup. A null callback is refused in the same way.
    EXPECT_FALSE(manager_->updateSticker(1, [](auto&) { return false; }));
    EXPECT_TRUE(manager_->updateSticker(1, [](auto& s) {
        s->rotation = 1;
        return true;
    }));
    EXPECT_FALSE(manager_->updateSticker(Image(99)));

    EXPECT_FALSE(manager_->removeSticker(99));
    // Sticker 2 leaves the list at once. The pass below then takes its action out of the wrapper
    // and leaves only a2, whose pending edit is handled in the same pass.
    EXPECT_TRUE(manager_->removeSticker(2));
    EXPECT_EQ(manager_->findSticker(2), nullptr);
    result = manager_->updateAction(wrapper_.get(), 720, 1280);
    EXPECT_TRUE(result->needRebuild());
    EXPECT_EQ(AttachedIds(), (std::vector<uint64_t>{a2->getActionId()}));
}

TEST_F(StickerManagerTest, RecorderManagerFindsItsController) {
    auto manager = media_source::VideoSourceController::CreateForRecorder(
        std::make_shared<media_source::VideoSourceInfo>(640, 480));
    EXPECT_EQ(manager->getBasePosition(), 6u);
    // Held as the base type, so GetVideoController has to find the controller starting from a
    // plain action source.
    std::shared_ptr<ActionSource> asSource = manager;
    EXPECT_NE(media_source::VideoSourceController::GetVideoController(asSource), nullptr);
}

// The application moves and swaps stickers while the recorder runs update passes.
TEST_F(StickerManagerTest, EditsRaceUpdatePasses) {
    // Created before the thread starts, since the thread reads wrapper_ and nothing guards that
    // pointer.
    wrapper_ = ActionWrapper::Create(factory_, *manager_);
    manager_->addSticker(Image(1));
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        while (!done.load()) manager_->updateAction(wrapper_.get(), 64, 64);
    });
    // Adds run every tenth round with ids 1, 2, 3 in turn (i = 0, 10, 20), so stickers are
    // replaced all the time. Only 2 is ever removed, so the edit of sticker 1 keeps finding its
    // target.
    for (int i = 0; i < 2000; ++i) {
        manager_->updateSticker(1, [i](auto& s) {
            s->centerX = float(i);
            return true;
        });
        if (i % 10 == 0) manager_->addSticker(Image(1 + i % 3));
        if (i % 15 == 0) manager_->removeSticker(2);
    }
    done.store(true);
    recorder.join();
    // Edits made after the recorder's last pass are still pending, so one more pass is needed
    // before counting. The list ends with two stickers: 2 is added again at i = 1990 and removed
    // at i = 1995, while 1 and 3 stay.
    manager_->updateAction(wrapper_.get(), 64, 64);
    EXPECT_EQ(AttachedIds().size(), manager_->getStickers().size());
}

// Writes the config only, no picture files. Type 1 makes a face sticker and type 0 a plain one.
// The frame list names picture 2 before picture 1, which lets the tests see how the paths are
// ordered. The temporary stream closes at the end of the statement, so the file is complete on
// return.
void WritePackage(const testkit::TempDir& dir, int type) {
    std::ofstream(dir.File("config.json"))
        << R"({"n":"hat","du":2.5,"type":)" << type
        << R"(,"w":1.0,"h":1.0,"fx":0.5,"fy":0.5,"fw":0.5,"a":0,)"
        << R"("frameArry":[{"time":0,"pic":2},{"time":0.5,"pic":1}],)"
        << R"("timeArry":[{"beginTime":0,"endTime":1,"shrink":1}]})";
}

TEST(Sticker, GifOptionFromItsPackageKeepsTimeSectionsOnce) {
    testkit::TempDir dir;
    WritePackage(dir, 1);
    GifStickerInfo gif;
    gif.resourcePath = dir.path();
    gif.startTime = 500;
    gif.duration = 2'000'000;
    gif.setActionId(4);
    std::shared_ptr<Option> option;
    // The option is fed back in on each round. If an update appended its time sections and did not
    // replace them, there would be 1000 of them and not the one checked below.
    for (int i = 0; i < 1000; ++i) option = gif.updateOption(option, 720, 1280, nullptr);
    auto* o = As<GifOption>(option);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(option->tag, 14);
    EXPECT_TRUE(gif.faceSticker);
    EXPECT_EQ(option->duration, kOptionEndlessStickerDuration);  // a face sticker
    EXPECT_EQ(option->start, 500);
    // The sticker's own duration is kept in this separate field, because the option's duration is
    // endless for a face sticker.
    EXPECT_EQ(o->stickerDuration, 2'000'000u);
    // Taken from the package's "du" of 2.5 in units of a millionth: 2.5 * 1'000'000.
    EXPECT_EQ(o->stretchThreshold, 2'500'000u);
    EXPECT_EQ(o->timeSections.size(), 1u);
    EXPECT_EQ(o->frameTimes.size(), 2u);
    // Picture 1 linked to a file beside it reaches the renderer as that file; the missing
    // picture 2 as its name.
    ASSERT_EQ(o->framePaths.size(), 2u);
    // Index 1 is picture 2, so the paths are ordered by picture number and not by the frame list,
    // where 2 comes first.
    EXPECT_EQ(o->framePaths[1], dir.path() + "/hat2.png");
    std::ofstream(dir.File("frame.png")) << "png";
    ASSERT_EQ(::symlink("frame.png", dir.File("hat1.png").c_str()), 0);
    // A new info, parsed once the link exists. The first one was updated before hat1.png was
    // there.
    GifStickerInfo linked;
    linked.resourcePath = dir.path();
    const auto linked_option = linked.updateOption(nullptr, 720, 1280, nullptr);
    auto* l = As<GifOption>(linked_option);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->framePaths.size(), 2u);
    // canonical resolves links in the temporary directory's own path as well, so the comparison
    // holds even when that directory is reached through one.
    EXPECT_EQ(l->framePaths[0], std::filesystem::canonical(dir.File("frame.png")).string());
    EXPECT_EQ(l->framePaths[1], dir.path() + "/hat2.png");

    testkit::TempDir plainDir;
    WritePackage(plainDir, 0);
    GifStickerInfo plain;
    plain.resourcePath = plainDir.path();
    plain.duration = 3;
    // A plain sticker passes a positive duration on unchanged, here 3. A duration of 0 is turned
    // into the endless value below.
    EXPECT_EQ(plain.updateOption(nullptr, 1, 1, nullptr)->duration, 3);
    plain.duration = 0;
    EXPECT_EQ(plain.updateOption(nullptr, 1, 1, nullptr)->duration, kOptionEndlessStickerDuration);

    // Equality ignores start time.
    GifStickerInfo other;
    other.resourcePath = plainDir.path();
    other.startTime = 77;
    EXPECT_TRUE(other.isEqual(plain));

    testkit::UmbLogCapture log;
    GifStickerInfo broken;
    broken.resourcePath = "/nowhere";
    ActionUpdateResult result;
    broken.setActionId(3);
    // The returned shared pointer dies with this statement. The raw pointer stays usable through
    // the option that result files under action id 3.
    auto empty = As<GifOption>(broken.updateOption(nullptr, 1, 1, &result));
    ASSERT_NE(empty, nullptr);
    // A package that cannot be parsed still gives an option, without frames, and it is still
    // reported to result. The failure shows in two log lines.
    EXPECT_TRUE(empty->framePaths.empty());
    EXPECT_EQ(result.getOptions().count(3), 1u);
    EXPECT_TRUE(log.Contains("update gif option fail cause parse dongtu error", "sticker_model"));
    EXPECT_TRUE(log.Contains("parse dongtu fail filePath:/nowhere", "sticker_model"));
}

TEST(Sticker, ImageBufferRowsRepackedOrRefused) {
    // 2 x 2 pixels with 12-byte rows (4 bytes of padding each).
    std::vector<uint8_t> pixels(24);
    // Each byte holds its own index, so a value in the packed copy tells which source byte it came
    // from.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    ImageStickerInfo image;
    image.setActionId(1);
    // The buffer is given the address of pixels, so that vector has to stay alive and keep its
    // size while image is being updated.
    image.buffer =
        std::make_shared<StickerImageBuffer>(StickerImageBuffer{pixels.data(), 2, 2, 12});
    auto option = image.updateOption(nullptr, 10, 10, nullptr);
    auto* buffer = As<ImageBufferOption>(option);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(option->tag, 16);
    EXPECT_EQ(buffer->bytesPerRow, 8u);
    // Two rows of 8 bytes: the 4 padding bytes after each row are left out.
    ASSERT_EQ(buffer->pixels.size(), 16u);
    EXPECT_EQ(buffer->pixels[8], 12);  // second row starts after the padding
    EXPECT_EQ(buffer->pixelFlag, 1);

    testkit::UmbLogCapture log;
    image.buffer->bytesPerRow = 7;  // shorter than 4 x width
    // A refused buffer hands back the option it was given, and the 16 bytes packed earlier are
    // still in it.
    EXPECT_EQ(image.updateOption(option, 10, 10, nullptr), option);
    EXPECT_EQ(buffer->pixels.size(), 16u);
    EXPECT_TRUE(log.Contains("image sticker buffer refused", "sticker_model"));

    image.buffer.reset();
    image.resourcePath = "/b.png";
    // The option passed in is of the buffer kind, and a file path needs the other kind, so the
    // result has to be a different type of option.
    auto file = image.updateOption(option, 10, 10, nullptr);
    ASSERT_NE(As<ImageFileOption>(file), nullptr);
    EXPECT_EQ(As<ImageFileOption>(file)->path, "/b.png");
}

// Sets up a face sticker with id 5 on a square video and a square display. With an identity matrix
// the mapping only flips y, so the expected rectangle can be worked out in Expected.
class FacePoints : public ::testing::Test {
  protected:
    void SetUp() override {
        WritePackage(dir_, 1);
        auto video = std::make_shared<media_source::VideoSourceInfo>(100, 100);
        auto matrix = video->getDisplayMatrix();
        ASSERT_NE(matrix, nullptr);
        media_source::VideoDisplayMatrix::Snapshot snap;
        snap.usingMatrix = true;
        snap.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        matrix->setSnapshot(snap);
        // Not given to the manager here, because the first test needs to see the refusal without
        // it.
        system_ = std::make_shared<VideoDisplayCoordinateSystem>(video);
        system_->setDisplaySize({200, 200});
        gif_ = std::make_shared<GifStickerInfo>();
        gif_->stickerId = 5;
        gif_->resourcePath = dir_.path();
        // No update pass runs in these tests, so the package is parsed here, before any face is
        // set.
        gif_->parse();
        manager_.addSticker(gif_);
    }

    // Takes three x, y pairs: the two eyes and then a third point of the face.
    std::shared_ptr<FacePointInfo> Points(std::array<float, 6> p) {
        auto f = std::make_shared<FacePointInfo>();
        f->fromData(p.data());
        return f;
    }

    // The rectangle for points already on a square display: y flipped, eyes in the usual order.
    std::array<float, 5> Expected(std::array<float, 6> p) {
        float mapped[6] = {p[0], 1 - p[1], p[2], 1 - p[3], p[4], 1 - p[5]};
        // The sign of this cross product tells on which side of the third point the eyes lie. For
        // the face used below the mapped points are (0.4, 0.6), (0.6, 0.6), (0.5, 0.4), which
        // gives -0.02 - 0.02 = -0.04, so the eyes are swapped. With the eyes given the other way
        // round it is +0.04 and they stay.
        if ((mapped[3] - mapped[5]) * (mapped[0] - mapped[4]) -
                (mapped[2] - mapped[4]) * (mapped[1] - mapped[5]) <
            0) {
            std::swap(mapped[0], mapped[2]);
            std::swap(mapped[1], mapped[3]);
        }
        std::array<float, 5> r{};
        // Fills centre x, centre y, width, height and angle. An ASSERT cannot be used here, since
        // it needs a function returning void.
        EXPECT_TRUE(CalcFacePasterRect(r.data(), *gif_->parse(), mapped, 6));
        return r;
    }

    testkit::TempDir dir_;
    std::shared_ptr<VideoDisplayCoordinateSystem> system_;
    std::shared_ptr<GifStickerInfo> gif_;
    StickerManager manager_;
};

TEST_F(FacePoints, RectangleFromMappedPointsEitherEyeOrder) {
    testkit::UmbLogCapture log;
    const std::array<float, 6> face{0.4f, 0.4f, 0.6f, 0.4f, 0.5f, 0.6f};
    // Sticker 5 exists and is a face sticker, so the missing coordinate system is the only reason
    // left for the refusal.
    EXPECT_FALSE(manager_.setFacePoint(Points(face), 5));  // no coordinate system yet
    EXPECT_TRUE(log.Contains("NOT VideoCoordinateSystem when set face point"));
    manager_.setVideoDisplayCoordinateSystem(system_);

    const auto expected = Expected(face);
    // The same face twice, the second time with its eyes exchanged. Both have to end in one
    // rectangle.
    for (const auto& points :
         {face, std::array<float, 6>{face[2], face[3], face[0], face[1], face[4], face[5]}}) {
        ASSERT_TRUE(manager_.setFacePoint(Points(points), 5));
        EXPECT_NEAR(gif_->centerX, expected[0], 1e-5);
        EXPECT_NEAR(gif_->centerY, expected[1], 1e-5);
        EXPECT_NEAR(gif_->width, expected[2], 1e-5);
        EXPECT_NEAR(gif_->height, expected[3], 1e-5);
        // The sticker keeps the negative of the angle that CalcFacePasterRect answers.
        EXPECT_NEAR(gif_->rotation, -expected[4], 1e-5);
        EXPECT_EQ(gif_->displayWidth, 200.0f);
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A face far outside the display, a NaN and an infinity. The call still answers true, but the
    // sticker is parked at (-1, -1) with no size. The first of them follows a good placement, so
    // it also shows that the old rectangle is not left standing.
    for (const auto& off : {std::array<float, 6>{3.4f, 0.4f, 3.6f, 0.4f, 3.5f, 0.6f},
                            std::array<float, 6>{nan, 0.4f, 0.6f, 0.4f, 0.5f, 0.6f},
                            std::array<float, 6>{0.4f, inf, 0.6f, 0.4f, 0.5f, 0.6f}}) {
        ASSERT_TRUE(manager_.setFacePoint(Points(off), 5));
        EXPECT_EQ(gif_->centerX, -1.0f);
        EXPECT_EQ(gif_->centerY, -1.0f);
        EXPECT_EQ(gif_->width, 0.0f);
        EXPECT_EQ(gif_->height, 0.0f);
    }
}

TEST_F(FacePoints, RefusalsAnswerFalseWithTheirLines) {
    testkit::UmbLogCapture log;
    manager_.setVideoDisplayCoordinateSystem(system_);
    const std::array<float, 6> face{0.4f, 0.4f, 0.6f, 0.4f, 0.5f, 0.6f};
    EXPECT_FALSE(manager_.setFacePoint(Points(face), 77));
    EXPECT_TRUE(log.Contains("can not found sticker when set face point forStickerId:77"));
    // Sticker 8 is found, but it is an image and not a face GIF, so the refusal differs from that
    // of the unknown id 77.
    manager_.addSticker(Image(8));
    EXPECT_FALSE(manager_.setFacePoint(Points(face), 8));
    EXPECT_TRUE(log.Contains("sticker not faceGif when set face point"));
    // A display without width cannot be mapped onto. Sticker 5 would be accepted otherwise, and
    // this one failure writes two log lines.
    system_->setDisplaySize({0, 200});
    EXPECT_FALSE(manager_.setFacePoint(Points(face), 5));
    EXPECT_TRUE(log.Contains("NOT videoInfo or displayInfo when set face point"));
    EXPECT_TRUE(log.Contains("Can not Covert face point to display when set face point"));
}

}  // namespace
}  // namespace zerivo::nerbo
