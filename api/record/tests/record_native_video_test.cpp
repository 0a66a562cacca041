// The video and audio-video wrappers over the engine's source models: display matrix and info,
// the video controller's preview, layout, border, mirror, beauty and filter settings as the
// engine controller receives them, and the plain and recorder flavours of the sources.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoEffectConfig.h"
#include "api/edit/objects/tests/support/InvertingPackage.h"
#include "api/record/TesqoNativeAVSource.h"
#include "api/record/TesqoNativeRecorderAVSource.h"
#include "api/record/TesqoNativeRecorderVideoSource.h"
#include "api/record/TesqoNativeVideoDisplayMatrix.h"
#include "api/record/TesqoNativeVideoSource.h"
#include "api/record/TesqoNativeVideoSourceController.h"
#include "api/record/TesqoNativeVideoSourceInfo.h"
#include "api/record/ZanfoRecordAssert.h"
#include "engine/model/StickerManager.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace record_native_video_test {

using zerivo::nerbo::media_source::VideoDisplayMatrix;
using zerivo::nerbo::media_source::VideoSourceController;
using zerivo::nerbo::media_source::VideoSourceInfo;

// Hands back the wrapper and, through the out parameter, the engine controller beneath it, so a
// test can set a value on one side and read it on the other. The pointer must not be null, as it
// is written without a check.
std::shared_ptr<TesqoNativeVideoSourceController> NewController(
    std::shared_ptr<VideoSourceController>* engine) {
    *engine = std::make_shared<VideoSourceController>(std::make_shared<VideoSourceInfo>(720, 1280));
    return TesqoNativeVideoSourceController::initWithVideoController(*engine);
}

TEST(RecordNativeVideoInfo, DisplayMatrixAndSize) {
    auto info = TesqoNativeVideoSourceInfo::initWithVideoInfo(std::make_shared<VideoSourceInfo>());
    const auto& matrix = info->displayMatrix();
    ASSERT_NE(matrix, nullptr);
    // Pointer identity: the wrapper refers to the matrix object inside the engine info, so what is
    // written through it below is what the engine reads.
    EXPECT_EQ(matrix->displayMatrix(), info->videoInfo()->getDisplayMatrix());
    EXPECT_EQ(matrix->matrix(), platform::Transform3D{});  // all zero, not the identity
    EXPECT_FALSE(matrix->usingMatrix());

    platform::Transform3D t;
    t.m11 = 1;
    t.m12 = 2;
    t.m21 = 5;
    t.m44 = 16;
    matrix->usingMatrix(t);
    // The sixteen values are stored row by row, at index (row - 1) * 4 + (column - 1). So m12
    // lands at 1, m21 at 4 and m44 at 15; a column-wise copy would swap m12 and m21.
    const VideoDisplayMatrix::Matrix stored = matrix->displayMatrix()->getMatrix();
    EXPECT_EQ(stored[0], 1.0f);
    EXPECT_EQ(stored[1], 2.0f);
    EXPECT_EQ(stored[4], 5.0f);
    EXPECT_EQ(stored[15], 16.0f);
    EXPECT_EQ(matrix->matrix(), t);
    // Stores the rotation and flips but does not switch away from the matrix set above, so a
    // caller cannot take this call alone as a change of mode.
    matrix->usingTransformWithRotate(90, true, false);
    EXPECT_TRUE(matrix->usingMatrix());  // the mode is left
    EXPECT_EQ(matrix->rotate(), 90);
    EXPECT_TRUE(matrix->flipHorizontal());
    EXPECT_FALSE(matrix->flipVertical());

    // Fractions are cut off, not rounded: 720.9 becomes 720. The size is written to the engine
    // info as well.
    info->resize({720.9, 1280.2});
    EXPECT_EQ(info->width(), 720u);
    EXPECT_EQ(info->height(), 1280u);
    EXPECT_EQ(info->videoInfo()->getHeight(), 1280u);
    testkit::UmbLogCapture log;
    // A size is taken whole or not at all. {16385, 10} has one usable side, yet the height must
    // stay 1280 and not become 10. The NaN and 1e300 entries could not be converted to an unsigned
    // integer at all.
    for (ZanfoSize bad : {ZanfoSize{std::numeric_limits<double>::quiet_NaN(), 10},
                          ZanfoSize{16385, 10}, ZanfoSize{10, -1}, ZanfoSize{1e300, 1e300}}) {
        info->resize(bad);
        EXPECT_EQ(info->width(), 720u);
        EXPECT_EQ(info->height(), 1280u);
    }
    EXPECT_TRUE(log.Contains("unusable side")) << log.Tail(4);
    // The limits are inclusive: 16384 is the largest side accepted, and 0 is accepted too, unlike
    // the -1 in the list above.
    info->resize({16384, 0});
    EXPECT_EQ(info->width(), 16384u);
}

TEST(RecordNativeVideoController, PreviewModeResolutionAndLayer) {
    std::shared_ptr<VideoSourceController> engine;
    auto controller = NewController(&engine);
    EXPECT_TRUE(controller->needOutput());
    EXPECT_TRUE(engine->getNeedOutput());
    ASSERT_NE(controller->info(), nullptr);
    EXPECT_EQ(controller->info()->videoInfo(), engine->getVideoInfo());

    // Holds the mode given to the wrapper, the engine's number for it, and the mode the wrapper
    // then reports.
    struct Mode {
        uint64_t set;
        uint32_t engine;
        uint64_t read;
    };
    // The two numberings run in opposite directions, 0 to 2, 1 to 1 and 2 to 0, so passing the
    // number straight through would be right only for 1. The unknown mode 3 falls back to the
    // engine's 2 and hence reads back as 0.
    for (const Mode& m : {Mode{0, 2, 0}, Mode{1, 1, 1}, Mode{2, 0, 2}, Mode{3, 2, 0}}) {
        controller->setPreviewRenderMode(m.set);
        EXPECT_EQ(static_cast<uint32_t>(engine->getDisplayMode()), m.engine) << m.set;
        EXPECT_EQ(controller->previewRenderMode(), m.read) << m.set;
    }

    controller->setPreviewResolution({720.9, 1280.2});
    EXPECT_EQ(engine->getDisplayWidth(), 720u);
    EXPECT_EQ(engine->getDisplayHeight(), 1280u);
    EXPECT_EQ(controller->previewResolution(), (ZanfoSize{720, 1280}));
    // A preview needs both sides. With one of them 0 the whole resolution becomes {0, 0} and the
    // 1280 is not kept.
    controller->setPreviewResolution({0, 1280});
    EXPECT_EQ(controller->previewResolution(), (ZanfoSize{0, 0}));
    controller->setPreviewResolution({std::numeric_limits<double>::infinity(), 5});
    EXPECT_EQ(controller->previewResolution(), (ZanfoSize{0, 0}));

    // The engine holds the view unretained: the setter's owner keeps it alive.
    EXPECT_EQ(controller->layer(), nullptr);
    auto view = std::make_shared<platform::OffscreenView>(360, 640);
    controller->setLayer(view);
    EXPECT_EQ(controller->layer(), view);
    EXPECT_NE(engine->getDisplayWindow(), nullptr);
    // Drops the last owner, after which the wrapper must give null instead of a pointer to a
    // destroyed view. A caller therefore has to hold the view for as long as it is shown.
    view.reset();
    EXPECT_EQ(controller->layer(), nullptr);
    // Clears the engine's own window pointer, which the check above, made through the wrapper,
    // says nothing about.
    controller->setLayer(nullptr);
    EXPECT_EQ(engine->getDisplayWindow(), nullptr);
}

TEST(RecordNativeVideoController, BorderFollowsTheLayoutsDisplaySize) {
    std::shared_ptr<VideoSourceController> engine;
    auto controller = NewController(&engine);
    auto border = std::make_shared<ZanfoVideoRecordBorderInfo>();
    border->setWidth(12);
    border->setCornerRadius(36);
    border->setColor(platform::PlatformColor::RGBA(1, 0, 0, 1));
    // Border sizes are given in pixels but the engine wants them as fractions of the display
    // width. Without a layout that width is unknown, so the border is only kept in the wrapper for
    // now.
    controller->setBorderInfo(border);
    EXPECT_FALSE(engine->getBorderInfo().hasValue());  // no layout yet
    EXPECT_NE(controller->borderInfo(), border);       // a copy
    border->setWidth(99);                              // the copy is not edited with it
    EXPECT_EQ(controller->borderInfo()->width(), 12);

    auto layout = ZanfoVideoRecordLayoutParam::initWithRenderMode(1);
    layout->setDisplaySize({720, 1280});
    layout->setZPosition(3);
    // Setting a layout also works out the waiting border again, so the two may be set in either
    // order.
    controller->setLayout(layout);
    EXPECT_NE(controller->layout(), layout);
    EXPECT_EQ(engine->getLayoutInfo().zPosition, 3);
    EXPECT_EQ(engine->getLayoutInfo().renderMode, 1u);
    EXPECT_EQ(engine->getLayoutInfo().displayWidth, 720u);
    ASSERT_TRUE(engine->getBorderInfo().hasValue());
    // Both values are divided by the width, 720, not by the height, 1280: 12 / 720 is about 0.0167
    // and 36 / 720 is 0.05. The 12 is from the copy, since the caller's object already says 99.
    EXPECT_FLOAT_EQ(engine->getBorderInfo()->lineWidth, 12.0f / 720.0f);
    EXPECT_FLOAT_EQ(engine->getBorderInfo()->cornerRadius, 36.0f / 720.0f);
    // The colour is packed with alpha in the top byte, then red, green and blue, so opaque red is
    // FF, FF, 00, 00.
    EXPECT_EQ(engine->getBorderInfo()->color, 0xFFFF0000u);

    controller->setBorderInfo(nullptr);
    EXPECT_FALSE(engine->getBorderInfo().hasValue());
    // The layout is still in place, so this time the border reaches the engine at once.
    controller->setBorderInfo(border);
    EXPECT_TRUE(engine->getBorderInfo().hasValue());
    // Removing the layout takes away the width that the border is scaled by, so the engine's
    // border has to go with it even though none was asked to be removed.
    controller->setLayout(nullptr);  // all-zero layout, no border
    EXPECT_FALSE(engine->getBorderInfo().hasValue());
    const auto zero = engine->getLayoutInfo();
    EXPECT_EQ(zero.renderMode, 0u);
    EXPECT_EQ(zero.zPosition, 0);
    EXPECT_EQ(zero.displayWidth, 0u);
    EXPECT_EQ(zero.size, (std::array<float, 2>{0, 0}));
}

TEST(RecordNativeVideoController, MirrorAndBeautyReachTheEngineOnlyOnChange) {
    std::shared_ptr<VideoSourceController> engine;
    auto controller = NewController(&engine);
    // Beautifying is switched on from the start, yet the engine gets no beautify info until a
    // value is set.
    EXPECT_TRUE(controller->beautifyStatus());
    EXPECT_FALSE(engine->getBeautifyInfo().hasValue());
    // Empties the mask left over from building the wrapper, so that the next check sees only what
    // setIsPreviewMirror does.
    engine->handleModifyFlag(engine->getModifyMask(), {});

    controller->setIsPreviewMirror(false);  // unchanged: nothing reaches the engine
    EXPECT_EQ(engine->getModifyMask(), 0u);
    controller->setIsPreviewMirror(true);
    ASSERT_TRUE(engine->getDisplayMirrorInfo().hasValue());
    EXPECT_EQ(engine->getDisplayMirrorInfo()->mirrorDirection, 0u);  // left to right
    EXPECT_TRUE(engine->hasModifyFlag(VideoSourceController::kDisplayMirrorBit));
    // Off means that the engine holds no mirror info, not that it holds one with some neutral
    // direction.
    controller->setIsPreviewMirror(false);
    EXPECT_FALSE(engine->getDisplayMirrorInfo().hasValue());

    controller->setIsMirror(true);
    ASSERT_TRUE(engine->getMirrorInfo().hasValue());
    EXPECT_EQ(engine->getMirrorInfo()->mirrorDirection, 1u);  // top to bottom
    // The direction depends on two flags together. With mirroring on, this one turns direction 1
    // into 0 and must send the new value straight away, without setIsMirror being called again.
    controller->setIsHorizeontalMirror(true);
    EXPECT_EQ(engine->getMirrorInfo()->mirrorDirection, 0u);  // left to right
    // The horizontal flag is still true here, so it cannot keep mirroring alive by itself. The
    // same goes for changing it while mirroring is off, as the next step does.
    controller->setIsMirror(false);
    EXPECT_FALSE(engine->getMirrorInfo().hasValue());
    controller->setIsHorizeontalMirror(false);
    EXPECT_FALSE(engine->getMirrorInfo().hasValue());

    controller->setBeautifyValue(30);
    ASSERT_TRUE(engine->getBeautifyInfo().hasValue());
    EXPECT_EQ(engine->getBeautifyInfo()->level, 30u);
    EXPECT_TRUE(engine->hasModifyFlag(VideoSourceController::kBeautifyBit));
    // Only the value sent to the engine is limited to 100. The wrapper keeps 500 and reports it at
    // the end, unlike the audio volume, where the clamped number is the one stored.
    controller->setBeautifyValue(500);
    EXPECT_EQ(engine->getBeautifyInfo()->level, 100u);
    // Switching off removes the engine's info but leaves the stored value untouched.
    controller->setBeautifyStatus(false);
    EXPECT_FALSE(engine->getBeautifyInfo().hasValue());
    EXPECT_EQ(controller->beautifyValue(), 500);
}

// An edited filter set again reaches the engine: filters compare by path and parameters, not by
// object.
TEST(RecordNativeVideoController, EditedFiltersSetAgainReachTheEngine) {
    testkit::TempDir dir("record_filters");
    const std::string first = dir.File("first");
    const std::string second = dir.File("second");
    // Two separate folders are written so that a changed path can be told apart in the engine by
    // its folder name.
    ASSERT_TRUE(effect_package_test::WriteInvertingPackage(first));
    ASSERT_TRUE(effect_package_test::WriteInvertingPackage(second));
    std::shared_ptr<VideoSourceController> engine;
    auto controller = NewController(&engine);

    auto filter = ZanfoEffect::initWithFile<ZanfoEffectFilter>(first);
    controller->setFilter(filter);
    ASSERT_TRUE(engine->getFilterInfo().hasValue());
    EXPECT_EQ(engine->getFilterInfo()->folder, first);
    // Changes the path of the same object that is already installed. Comparing pointers would find
    // no difference and the engine would stay on the first folder.
    filter->setPath(second);
    controller->setFilter(filter);
    EXPECT_EQ(engine->getFilterInfo()->folder, second);
    // With the mask emptied, setting the unedited filter again must leave it at 0, which shows
    // that the comparison also recognises equal content.
    engine->handleModifyFlag(engine->getModifyMask(), {});
    controller->setFilter(filter);  // unchanged
    EXPECT_EQ(engine->getModifyMask(), 0u);
    controller->setFilter(nullptr);
    EXPECT_FALSE(engine->getFilterInfo().hasValue());
    EXPECT_EQ(controller->filter(), nullptr);

    auto animated = ZanfoEffect::initWithFile<ZanfoEffectFilter>(first);
    animated->setParamString(R"([{"name": "mix", "value": [0.25]}])");
    controller->setAnimationFilter(animated);
    ASSERT_TRUE(engine->getAnimationFilterInfo().hasValue());
    EXPECT_EQ(engine->getAnimationFilterInfo()->folder, first);
    // Copies the text, as the engine's string is replaced when the filter is set again. 0.25 and
    // 0.75 are exact in binary, so the search for their digits is not upset by rounding.
    const std::string quarter = engine->getAnimationFilterInfo()->params;
    EXPECT_NE(quarter.find("0.25"), std::string::npos) << quarter;

    // Edit the parameter through the filter's configuration and set the same object again.
    auto config = animated->effectConfig();
    ASSERT_NE(config, nullptr);
    // Edits the value deep inside the configuration, first node, first parameter, without touching
    // the filter object itself. The change has to show up in the parameters compared by the next
    // call.
    config->nodeTree()[0]->params()[0]->value()->setValues({KTPValue::Float(0.75)});
    controller->setAnimationFilter(animated);
    const std::string threeQuarters = engine->getAnimationFilterInfo()->params;
    EXPECT_NE(threeQuarters.find("0.75"), std::string::npos) << threeQuarters;

    animated->setPath(second);
    controller->setAnimationFilter(animated);
    EXPECT_EQ(engine->getAnimationFilterInfo()->folder, second);

    // A folder that does not exist installs no filter.
    animated->setPath(dir.File("missing"));
    controller->setAnimationFilter(animated);
    EXPECT_FALSE(engine->getAnimationFilterInfo().hasValue());
    controller->setAnimationFilter(nullptr);
    EXPECT_EQ(controller->animationFilter(), nullptr);
}

TEST(RecordNativeVideoSource, PlainAndRecorderFlavours) {
    auto plain = TesqoNativeVideoSource::initWithVideoSize({720.5, 1280.9});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->sourceType(), 0u);
    EXPECT_EQ(plain->mediaType(), 1u);
    EXPECT_EQ(plain->fileInfo(), nullptr);
    EXPECT_EQ(plain->videoController()->info()->width(), 720u);
    EXPECT_EQ(plain->videoController()->info()->height(), 1280u);
    // The cast is unchecked. It relies on the source having been built by the factory above, which
    // creates a model of this type.
    auto plainModel =
        std::static_pointer_cast<TesqoNativeVideoSource::NativeVideoModel>(plain->nativeModel());
    // The model and the wrapper must hold the same engine controller, or settings made through the
    // wrapper would never reach the source being recorded.
    EXPECT_EQ(plainModel->getVideoController(), plain->videoController()->nativeVideoController());
    EXPECT_FALSE(plainModel->isFixedTempo());

    auto recorder = TesqoNativeRecorderVideoSource::initWithVideoSize({720, 1280});
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->sourceType(), 0u);
    EXPECT_EQ(recorder->mediaType(), 1u);
    auto controller = recorder->recorderVideoController();
    ASSERT_NE(controller, nullptr);
    const auto& stickers = controller->stickerManager();
    ASSERT_NE(stickers, nullptr);
    // One chain: the model's action source is the sticker manager over the video controller.
    auto model =
        std::static_pointer_cast<TesqoNativeVideoSource::NativeVideoModel>(recorder->nativeModel());
    EXPECT_EQ(model->getActionSource(), stickers->nativeStickerManager());
    EXPECT_EQ(model->getVideoController(), controller->nativeVideoController());
    EXPECT_EQ(stickers->nativeStickerManager()->getBasePosition(), 6u);
    // The sticker manager shares the controller's info object, so a later change of the video size
    // is visible to both.
    EXPECT_EQ(stickers->faceVideoInfo(), controller->info());

    auto layout = ZanfoVideoRecordLayoutParam::initWithRenderMode(2);
    // The sticker manager follows the layout's size, not the displaySize that scales the border.
    // Removing the layout resets it to {0, 0}.
    layout->setSize({360, 640});
    controller->setLayout(layout);
    EXPECT_EQ(stickers->displaySize(), (ZanfoSize{360, 640}));
    controller->setLayout(nullptr);
    EXPECT_EQ(stickers->displaySize(), (ZanfoSize{0, 0}));
    // No face sticker of that id.
    EXPECT_FALSE(controller->addFacePoint(ZanfoFacePoint(), 41));

    testkit::UmbLogCapture log;
    // The three calls cover a side above 16384, a negative one and NaN, one for each kind of
    // source. The whole source is refused, while resize on an existing info keeps the old size.
    EXPECT_EQ(TesqoNativeVideoSource::initWithVideoSize({20000, 10}), nullptr);
    EXPECT_EQ(TesqoNativeRecorderVideoSource::initWithVideoSize({-1, 10}), nullptr);
    EXPECT_EQ(TesqoNativeRecorderAVSource::initWithVideoSize(
                  {10, std::numeric_limits<double>::quiet_NaN()}),
              nullptr);
    EXPECT_TRUE(log.Contains("initWithVideoSize: unusable side")) << log.Tail(4);
}

TEST(RecordNativeVideoSource, AudioVideoSourcesFromFileAndSize) {
    testkit::TempDir dir;
    const std::string clip = dir.File("clip.mp4");
    // Makes a one-second clip with both a picture and a sound track, so ffmpeg must have the
    // libx264 encoder available.
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi -i "
                        "sine=duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
                        testkit::ShellQuote(clip)));
    auto file = TesqoNativeRecorderAVSource::initWithFilePath(clip);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->sourceType(), 1u);
    // 3 is the video source's 1 and the audio source's 2 added together.
    EXPECT_EQ(file->mediaType(), 3u);
    ASSERT_NE(file->fileInfo(), nullptr);
    EXPECT_EQ(file->fileInfo()->filePath(), clip);
    auto model = std::static_pointer_cast<TesqoNativeAVSource::NativeAVModel>(file->nativeModel());
    EXPECT_TRUE(model->isFixedTempo());
    EXPECT_EQ(file->recorderVideoController()->info()->width(), 320u);
    // This check and the two after it tie the three wrappers to one model: its audio controller,
    // its video controller, and its action source, which is the sticker manager as in the
    // video-only recorder source.
    EXPECT_EQ(model->getAudioController(), file->audioController()->nativeController());
    EXPECT_EQ(model->getVideoController(), file->videoController()->nativeVideoController());
    EXPECT_EQ(model->getActionSource(),
              file->recorderVideoController()->stickerManager()->nativeStickerManager());
    // The audio half is wrapped like a standalone audio source, so it starts at half volume as
    // well.
    EXPECT_EQ(file->audioController()->volume(), 50);

    auto fed = TesqoNativeRecorderAVSource::initWithVideoSize({640, 360});
    ASSERT_NE(fed, nullptr);
    EXPECT_EQ(fed->sourceType(), 0u);
    EXPECT_EQ(fed->mediaType(), 3u);
    EXPECT_EQ(fed->fileInfo(), nullptr);
    // Only a picture size was given, so nothing is known about the sound yet. Channels, rate and
    // format stay 0 and are not filled with a usual default.
    const auto& sound = fed->audioController()->info();
    EXPECT_EQ(sound->channel(), 0u);
    EXPECT_EQ(sound->sampleRate(), 0);
    EXPECT_EQ(sound->format(), 0u);
    EXPECT_FALSE(std::static_pointer_cast<TesqoNativeAVSource::NativeAVModel>(fed->nativeModel())
                     ->isFixedTempo());

    testkit::UmbLogCapture log;
    const std::string missing = dir.File("missing.mp4");
    EXPECT_EQ(TesqoNativeRecorderAVSource::initWithFilePath(missing), nullptr);
    size_t lines = 0;
    // Adds 1 for each log line with the full message and path. Although this source has a sound
    // and a picture half, the missing file must be reported once.
    for (const std::string& body : log.Bodies())
        lines += body.find("Create AVFile Source ERROR!! can not read file: " + missing) !=
                 std::string::npos;
    EXPECT_EQ(lines, 1u) << log.Tail(4);
}

TEST(RecordNativeVideoSource, NullAndPlainInitAreRefused) {
    std::vector<std::string> reports;
    {
        // The inner block limits how long the handler is installed. Its destructor runs before the
        // null checks below, while reports, declared outside, is still there to be compared.
        ScopedRecordAssertHandler scoped(
            [&reports](const ZanfoRecordAssertion& a) { reports.push_back(a.description); });
        EXPECT_EQ(TesqoNativeVideoDisplayMatrix::init(), nullptr);
        EXPECT_EQ(TesqoNativeVideoSourceInfo::init(), nullptr);
        EXPECT_EQ(TesqoNativeVideoSourceController::init(), nullptr);
    }
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "please use initWithDisplayMatrix:", "please use initWithVideoInfo:",
                           "please use initWithVideoController:"}));

    testkit::UmbLogCapture log;
    EXPECT_EQ(TesqoNativeVideoDisplayMatrix::initWithDisplayMatrix(nullptr), nullptr);
    EXPECT_EQ(TesqoNativeVideoSourceInfo::initWithVideoInfo(nullptr), nullptr);
    EXPECT_EQ(TesqoNativeVideoSourceController::initWithVideoController(nullptr), nullptr);
    // The recorder controller takes two arguments and both are null here, which must still produce
    // a single log line. The same holds for the three nulls given to the audio-video source.
    EXPECT_EQ(TesqoNativeRecorderVideoSourceController::initWithVideoController(nullptr, nullptr),
              nullptr);
    EXPECT_EQ(TesqoNativeVideoSource::initWithSource(nullptr, nullptr), nullptr);
    EXPECT_EQ(TesqoNativeAVSource::initWithNativeModel(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(TesqoNativeRecorderAVSource::initWithAVNativeSource(nullptr, true), nullptr);
    // One line for each of the seven calls, so a derived source that hands its null to a base
    // factory may not log it a second time.
    EXPECT_EQ(log.Bodies().size(), 7u) << log.Tail(8);
}

}  // namespace record_native_video_test
}  // namespace zanfo
