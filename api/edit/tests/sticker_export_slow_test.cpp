// Stickers through the sticker manager and ZanfoStickerRender in 640x360 exports of a 3 s
// testsrc2 clip made with the native editor's flat functions, against ffmpeg: an image sticker
// over [1 s, 2 s) against ffmpeg's overlay of the PNG scaled by 360/640, an animated sticker whose
// box shows the picture the template's frame times name (its middle section stretched), an
// alpha animation added through the sticker's controller against fade=in:alpha=1, and a caption
// "Hello" in DejaVu Sans, fading in, that changes pixels only inside its box during its span
// and, restored from its dictionary form (its animation with it), draws the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/ZanfoStickerRender.h"
#include "api/edit/objects/ZanfoActionNotifications.h"
#include "api/edit/objects/ZanfoAlphaAction.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/edit/objects/ZanfoNativeAnimationUtil.h"
#include "api/edit/tests/support/StickerTestSupport.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "engine/model/Caption.h"
#include "platform/NotificationCenter.h"
#include "testing/TestKit.h"

namespace zanfo {
namespace {

using sticker_test::FlatEditor;
using sticker_test::kHeight;
using sticker_test::kWidth;

std::string Q(const std::string& s) {
    return testkit::ShellQuote(s);
}

// The sticker picture: 320x160, smooth colours, alpha rising from 96 to 255 left to right. On the
// 640x360 display it is drawn at 180x90 (360/640 of its size), centred at (320, 180).
using sticker_test::kBoxH;
using sticker_test::kBoxW;
using sticker_test::kBoxX;
using sticker_test::kBoxY;

class StickerExportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testkit::TempDir>("sticker_export");
        ASSERT_TRUE(sticker_test::MakeClip(dir_->File("clip.mp4"), 3));
        ASSERT_TRUE(testkit::Ffmpeg(
            "-f lavfi -i gradients=s=320x160:c0=0xff5020:c1=0x2050ff:x0=0:y0=0:x1=320:y1=160:"
            "speed=1e-5,format=rgba,geq=r='r(X\\,Y)':g='g(X\\,Y)':b='b(X\\,Y)':a='96+159*X/W' "
            "-frames:v 1 " +
            Q(dir_->File("sticker.png"))));
        ASSERT_TRUE(sticker_test::MakeSixFrameTemplate(dir_->File("six")));
        FlatEditor plain(dir_->File("clip.mp4"), 3);
        ASSERT_TRUE(plain.ok());
        ASSERT_EQ(plain.Export(dir_->File("plain.mp4")), 0);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        editor_ = std::make_unique<FlatEditor>(dir_->File("clip.mp4"), 3);
        ASSERT_TRUE(editor_->ok());
        render_ = ZanfoStickerRender::initWithEditHandle(editor_->handle());
        manager_ = ZanfoStickerManager::init();
        manager_->setPasterRender(render_);
        manager_->setDisplaySize({kWidth, kHeight});
    }

    // ffmpeg's composition of the plain export with the sticker picture, scaled to the box,
    // through `stickerFilter`, laid over the box while `enable` holds.
    static std::string Reference(const std::string& name, const std::string& stickerFilter,
                                 const std::string& enable) {
        const std::string out = dir_->File(name);
        EXPECT_TRUE(sticker_test::OverlayReference(
            dir_->File("plain.mp4"), dir_->File("sticker.png"), stickerFilter, enable, out));
        return out;
    }

    static std::unique_ptr<testkit::TempDir> dir_;
    std::unique_ptr<FlatEditor> editor_;
    std::shared_ptr<ZanfoStickerRender> render_;
    std::shared_ptr<ZanfoStickerManager> manager_;
};
std::unique_ptr<testkit::TempDir> StickerExportTest::dir_;

TEST_F(StickerExportTest, ImageStickerMatchesOverlayInItsSpanOnly) {
    auto image = manager_->addImage(dir_->File("sticker.png"), 1.0, 1.0);
    ASSERT_TRUE(image);
    image->sticker()->setCenter({320, 180});
    const std::string out = dir_->File("image.mp4");
    ASSERT_EQ(editor_->Export(out), 0);

    const std::string reference = Reference("image.nut", "null", "between(t\\,1\\,2)");
    const double box = sticker_test::BoxPsnr(out, 45, reference, 45, kBoxX, kBoxY, kBoxW, kBoxH);
    const double before =
        sticker_test::BoxPsnr(out, 15, dir_->File("plain.mp4"), 15, 0, 0, kWidth, kHeight);
    const double after =
        sticker_test::BoxPsnr(out, 75, dir_->File("plain.mp4"), 75, 0, 0, kWidth, kHeight);
    std::printf(
        "image sticker: box at 1.5 s %.2f dB against overlay; whole frame at 0.5 s %.2f "
        "dB, at 2.5 s %.2f dB against the plain export\n",
        box, before, after);
    EXPECT_GE(box, 30.0);
    EXPECT_GE(before, 45.0);
    EXPECT_GE(after, 45.0);
}

// The template's sections last 0.5 s each; over 2 s the middle (extendable, uncapped) one plays
// twice while the outer ones play once. Frame times 0, 0.25, ... 1.25 s name pictures 1 to 6.
TEST_F(StickerExportTest, AnimatedStickerShowsThePictureItsFrameTimesName) {
    auto gif = manager_->addGif(dir_->File("six"), 0.5, 2.0);
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->sticker()->center(), (ZanfoPoint{320, 180}));
    EXPECT_EQ(gif->sticker()->size(), (ZanfoSize{90, 90}));
    const std::string out = dir_->File("gif.mp4");
    ASSERT_EQ(editor_->Export(out), 0);

    // One frame per picture, 80x80: the box without its edges.
    const std::string pictures = dir_->File("pictures.nut");
    ASSERT_TRUE(testkit::Ffmpeg("-framerate 1 -i " + Q(dir_->File("six/a%d.png")) +
                                " -vf scale=80:80,format=yuv420p -c:v ffv1 " + Q(pictures)));
    struct Case {
        int frame;           // of the export, 30 per second
        double stickerTime;  // seconds since the sticker's start
        int picture;         // 1 to 6
    };
    const std::vector<Case> cases = {
        {18, 0.1, 1}, {27, 0.4, 2},  // first section
        {33, 0.6, 3}, {42, 0.9, 4},  // middle section, first pass
        {48, 1.1, 3}, {57, 1.4, 4},  // middle section again
        {63, 1.6, 5}, {72, 1.9, 6},  // last section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        std::vector<editor_test::PsnrChains> chains;
        for (int k = 0; k < 6; ++k) {
            chains.push_back({"select=eq(n\\," + std::to_string(c.frame) +
                                  "),setpts=PTS-STARTPTS,crop=80:80:280:140",
                              "select=eq(n\\," + std::to_string(k) + "),setpts=PTS-STARTPTS"});
        }
        const std::vector<double> psnrs = editor_test::PsnrAverages(out, pictures, chains);
        const size_t best = size_t(std::max_element(psnrs.begin(), psnrs.end()) - psnrs.begin());
        std::printf("frame %d (%.1f s into the sticker): picture %d expected, %.2f dB; best %zu\n",
                    c.frame, c.stickerTime, c.picture, psnrs[size_t(c.picture - 1)], best + 1);
        EXPECT_GE(psnrs[size_t(c.picture - 1)], 30.0);
        EXPECT_EQ(best + 1, size_t(c.picture));
    }
    // Outside its span the sticker is not drawn.
    for (int frame : {12, 78}) {
        EXPECT_GE(sticker_test::BoxPsnr(out, frame, dir_->File("plain.mp4"), frame, 0, 0, kWidth,
                                        kHeight),
                  45.0)
            << frame;
    }
}

// The application adds an alpha animation through the controller; the controller aims it at the
// sticker's view and posts it, and the test, standing in for the editor that observes the post,
// converts it and hands it to the engine.
TEST_F(StickerExportTest, AlphaAnimationThroughTheControllerMatchesFadeIn) {
    auto image = manager_->addImage(dir_->File("sticker.png"), 0.0, 3.0);
    ASSERT_TRUE(image);
    image->sticker()->setCenter({320, 180});
    const int32_t view = image->sticker()->nodeId();
    ASSERT_GT(view, 0);

    std::vector<std::shared_ptr<ZanfoAction>> posted;
    std::vector<int32_t> results;
    const int64_t handle = editor_->handle();
    auto token = platform::NotificationCenter::Default()->AddObserver(
        std::string(kNotificationAddAction), [&](std::string_view, const std::any& object) {
            const auto* action = std::any_cast<std::shared_ptr<ZanfoAction>>(&object);
            if (!action) return;
            posted.push_back(*action);
            const auto record = ZanfoNativeAnimationUtil::converFrameAnimation(*action);
            results.push_back(nerbo_editor_addFrameAniamtionParam(handle, *record));
        });
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setFromAlpha(0);
    alpha->setToAlpha(1);
    alpha->setStartTime(1);
    alpha->setDuration(1);
    alpha->setFillBefore(true);
    alpha->setFillAfter(true);
    ASSERT_EQ(image->addFrameAnimation(alpha), 0);
    token.Reset();
    ASSERT_EQ(posted, (std::vector<std::shared_ptr<ZanfoAction>>{alpha}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_GE(results[0], 0);
    EXPECT_EQ(alpha->targetID(), view);
    EXPECT_EQ(image->sticker()->actions().size(), 1u);

    // The record the engine got.
    const auto record = ZanfoNativeAnimationUtil::converFrameAnimation(alpha);
    EXPECT_EQ(record->mAnimationType, 0u);
    EXPECT_EQ(record->mTargetId, uint32_t(view));
    EXPECT_FALSE(record->mIsStream);
    EXPECT_EQ(record->mFromAlpha, 0.0f);
    EXPECT_EQ(record->mToAlpha, 1.0f);
    EXPECT_EQ(record->mStartTime, 1'000'000);
    EXPECT_EQ(record->mDuration, 1'000'000);

    const std::string out = dir_->File("alpha.mp4");
    ASSERT_EQ(editor_->Export(out), 0);
    const std::string reference =
        Reference("alpha.nut", "fade=in:st=1:d=1:alpha=1", "between(t\\,0\\,3)");
    sticker_test::ExpectFadeInMatches(out, reference, "");
}

TEST_F(StickerExportTest, CaptionDrawsInsideItsBoxAndRestoresToTheSamePixels) {
    auto controller = manager_->addCaptionText(std::string("Hello"), std::nullopt, 1.0, 1.0);
    ASSERT_TRUE(controller);
    const auto caption = controller->captionModel();
    controller->beginEdit();
    caption->setFontName(std::string("DejaVu Sans"));
    caption->setFontSizeRadio(0.2);
    caption->setOutlineColor(platform::PlatformColor::RGBA(0, 0, 0, 1));
    caption->setOutlineWidth(8);
    controller->endEdit();
    // Fades in over the first half second of its span (the action's times are the timeline's).
    auto alpha = std::make_shared<ZanfoAlphaAction>();
    alpha->setFromAlpha(0);
    alpha->setToAlpha(1);
    alpha->setStartTime(1.0f);
    alpha->setDuration(0.5f);
    alpha->setFillAfter(true);
    ASSERT_EQ(controller->addFrameAnimation(alpha), 0);
    const std::string out = dir_->File("caption.mp4");
    ASSERT_EQ(editor_->Export(out), 0);
    const zerivo::nerbo::Caption& native = *caption->shareCaption();
    const auto position = native.getPosition();
    const auto size = native.getSize();
    ASSERT_GT(size.x, 0.05f);
    ASSERT_GT(size.y, 0.05f);

    // The same caption from its dictionary form, on another editor.
    const std::shared_ptr<KTPDictionary> stored = caption->toDictionary();
    FlatEditor other(dir_->File("clip.mp4"), 3);
    ASSERT_TRUE(other.ok());
    auto otherRender = ZanfoStickerRender::initWithEditHandle(other.handle());
    auto otherManager = ZanfoStickerManager::init();
    otherManager->setPasterRender(otherRender);
    otherManager->setDisplaySize({kWidth, kHeight});
    auto restored = otherManager->addSticker(ZanfoCaptionSticker::initWithRestore(stored.get()));
    ASSERT_TRUE(restored);
    const std::string restoredOut = dir_->File("restored.mp4");
    ASSERT_EQ(other.Export(restoredOut), 0);

    const std::vector<uint8_t> plain = sticker_test::RgbFrames(dir_->File("plain.mp4"));
    const std::vector<uint8_t> captioned = sticker_test::RgbFrames(out);
    const size_t frameBytes = size_t(kWidth) * kHeight * 3;
    ASSERT_GE(plain.size(), 90 * frameBytes);
    ASSERT_EQ(captioned.size(), plain.size());
    const int margin = 8;
    const int x0 = int((position.x - size.x / 2) * kWidth) - margin;
    const int x1 = int((position.x + size.x / 2) * kWidth) + margin;
    const int y0 = int((position.y - size.y / 2) * kHeight) - margin;
    const int y1 = int((position.y + size.y / 2) * kHeight) + margin;
    std::vector<size_t> insideCounts;
    for (size_t n = 0; n < 90; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        size_t inside = 0, outside = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const size_t at = n * frameBytes + (size_t(y) * kWidth + size_t(x)) * 3;
                int diff = 0;
                for (size_t c = 0; c < 3; ++c)
                    diff = std::max(diff, std::abs(int(plain[at + c]) - int(captioned[at + c])));
                if (diff < 60) continue;
                (x >= x0 && x <= x1 && y >= y0 && y <= y1 ? inside : outside)++;
            }
        }
        insideCounts.push_back(inside);
        EXPECT_EQ(outside, 0u);
        // Frames 30 and 60 sit on the span's ends.
        if (n <= 28 || n >= 62) EXPECT_EQ(inside, 0u);
        if (n >= 47 && n <= 58) EXPECT_GT(inside, 1000u);
    }
    // The fade: fainter early in the span than once it is done.
    std::printf("caption: %zu pixels changed at 1.07 s, %zu at 1.67 s\n", insideCounts[32],
                insideCounts[50]);
    EXPECT_LT(insideCounts[32] * 2, insideCounts[50]);

    const double same = editor_test::PsnrAverages(out, restoredOut, {{"", ""}})[0];
    std::printf("restored caption against the stored one: %.2f dB\n", same);
    EXPECT_GE(same, 60.0);
}

}  // namespace
}  // namespace zanfo
