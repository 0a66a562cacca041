// Source infos (binding rules, display matrix) and the render options of the layout infos.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/model/media_source/AudioSourceInfo.h"
#include "engine/model/media_source/BackgroundInfo.h"
#include "engine/model/media_source/FileSourceInfo.h"
#include "engine/model/media_source/PureColorBorderInfo.h"
#include "engine/model/media_source/VideoLayoutInfo.h"
#include "engine/model/media_source/VideoMirrorInfo.h"
#include "engine/model/media_source/VideoSourceInfo.h"

namespace zerivo::nerbo::media_source {
namespace {

// Builds source infos and layout infos directly and checks what their public calls answer. On the
// source side, giving an info a source id locks its bool-returning setters, and the display matrix
// is one shared object read through whole snapshots. On the layout side, updateOption takes the
// previous option, the output size and an action result that may be null. It refills the previous
// option when the tag fits and makes a new one otherwise, so the tests pass null, an earlier
// option of the same kind and a foreign one.
TEST(SourceInfoTest, BoundInfosRefuseTheirSettersButKeepResetAndSize) {
    FileSourceInfo file("/x.mp4");
    EXPECT_TRUE(file.setStartTime(250));
    AudioSourceInfo audio;
    EXPECT_TRUE(audio.setChannel(1));
    VideoSourceInfo video;

    // The id binds the infos from here on. Values accepted earlier survive the binding: start time
    // 250 and channel 1 are read back below.
    file.setSourceId(5);
    audio.setSourceId(5);
    video.setSourceId(5);
    // A refused setter answers false and leaves the stored value alone, so the start time stays
    // 250 and the duration stays 0.
    EXPECT_FALSE(file.setStartTime(1000000));
    EXPECT_FALSE(file.setDuration(7));
    EXPECT_FALSE(file.setAudioDuration(7));
    EXPECT_FALSE(file.setVideoDuration(7));
    EXPECT_EQ(file.getStartTime(), 250);
    EXPECT_EQ(file.getDuration(), 0);
    EXPECT_FALSE(audio.setChannel(2));
    EXPECT_FALSE(audio.setSampleRate(44100));
    EXPECT_FALSE(audio.setFormat(kSoundFormatS16));
    EXPECT_EQ(audio.getChannel(), 1);
    EXPECT_EQ(audio.getFormat(), kSoundFormatNone);

    // reset gets past the binding and replaces all three values at once: the channel goes from 1
    // to 2 although setChannel(2) was just refused.
    audio.reset(2, 48000, kSoundFormatFloatPlanar);
    EXPECT_EQ(audio.getChannel(), 2);
    EXPECT_EQ(audio.getSampleRate(), 48000);
    EXPECT_EQ(audio.getFormat(), kSoundFormatFloatPlanar);
    // Resizing also works on a bound info, and it does not unbind it: the source id is still 5
    // afterwards.
    video.setSize(640, 360);
    EXPECT_EQ(video.getWidth(), 640u);
    EXPECT_EQ(video.getHeight(), 360u);
    EXPECT_EQ(video.getSourceId(), 5u);
}

TEST(SourceInfoTest, CastsAnswerOwnInterfaceAndBaseIds) {
    // Held through the base interface, so the casts have to be answered from the object's RTTI ids
    // and not from the static type.
    std::shared_ptr<protocol::ISourceInfo> info = std::make_shared<AudioSourceInfo>();
    EXPECT_NE(avbase::RTTI::DynamicPointerCast<AudioSourceInfo>(info), nullptr);
    EXPECT_NE(avbase::RTTI::DynamicPointerCast<protocol::IAudioInfo>(info), nullptr);
    EXPECT_NE(avbase::RTTI::DynamicPointerCast<protocol::ISourceInfo>(info), nullptr);
    // An interface the audio info does not implement, and a sibling class, must both give null.
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<protocol::IVideoInfo>(info), nullptr);
    EXPECT_EQ(avbase::RTTI::DynamicPointerCast<FileSourceInfo>(info), nullptr);
}

TEST(SourceInfoTest, DisplayMatrixSnapshotNeverMixesTwoWrites) {
    VideoSourceInfo info;
    // Both calls return the same object, so the pointer taken here can be shared by the writer
    // thread and the reading loop.
    auto matrix = info.getDisplayMatrix();
    EXPECT_EQ(matrix, info.getDisplayMatrix());
    EXPECT_FALSE(matrix->isUsingMatrix());
    EXPECT_EQ(matrix->getTransform(), VideoDisplayMatrix::Transform{});

    // The writer keeps flag, matrix and rotation in step: flag on, matrix of 1s, rotation 90.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            // Even rounds write the "on" set and odd rounds the "off" set. All three values flip
            // in each round, so a snapshot mixing two rounds disagrees with itself.
            const bool on = (i % 2) == 0;
            VideoDisplayMatrix::Snapshot next;
            next.usingMatrix = on;
            next.matrix.fill(on ? 1.0f : 0.0f);
            next.transform.rotation = on ? 90u : 0u;
            matrix->setSnapshot(next);
        }
        // Set after the last write, which lets the reading loop end. It is atomic because the two
        // threads share it without a lock.
        stop = true;
    });
    int torn = 0;
    while (!stop) {
        // The fields are compared within one copy. Fetching them by separate calls could straddle
        // two writes and count a tear that the snapshot did not have.
        VideoDisplayMatrix::Snapshot s = matrix->getSnapshot();
        if ((s.matrix[0] == 1.0f) != (s.transform.rotation == 90) ||
            s.usingMatrix != (s.matrix[0] == 1.0f))
            ++torn;
    }
    // The thread captures locals by reference, and destroying a joinable std::thread terminates
    // the program, so it is joined before the test goes on.
    writer.join();
    EXPECT_EQ(torn, 0);
}

// One output width with the height and scale expected from it. The height is a result here, not an
// input.
struct BorderCase {
    uint32_t outputWidth;
    uint32_t wantHeight;
    float wantScale;
};

TEST(LayoutInfoTest, BorderScalesByTheFloatRatioOfOutputToLayoutWidth) {
    PureColorBorderInfo border;
    border.lineWidth = 0.02f;
    border.cornerRadius = 4.0f;
    border.color = 0xFF112233u;
    border.layoutWidth = 720;
    border.layoutHeight = 1280;
    border.setActionId(11);
    // The layout is 720 wide, so the scale is outputWidth / 720. The last row shows that the
    // height is cut, not rounded: 1280 * 1000 / 720 is 1777.8 and 1777 is wanted.
    const BorderCase cases[] = {
        {1440, 2560, 2.0f}, {1080, 1920, 1.5f}, {720, 1280, 1.0f}, {1000, 1777, 1000.0f / 720.0f}};
    for (const BorderCase& c : cases) {
        SCOPED_TRACE(c.outputWidth);
        ActionUpdateResult result;
        // The output height passed is 99, and it appears in no expected value: the option's height
        // comes from the output width and the layout's own proportions.
        auto option = std::dynamic_pointer_cast<PureColorBorderOption>(
            border.updateOption(nullptr, c.outputWidth, 99, &result));
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(option->width, c.outputWidth);
        EXPECT_EQ(option->height, c.wantHeight);
        EXPECT_FLOAT_EQ(option->lineWidth, 0.02f * c.wantScale);
        EXPECT_FLOAT_EQ(option->cornerRadius, 4.0f * c.wantScale);
        EXPECT_EQ(option->color, 0xFF112233u);
        EXPECT_EQ(option->rect, (std::array<float, 4>{0.5f, 0.5f, 1.0f, 1.0f}));
        EXPECT_TRUE(IsPureColorBorderOption(option));
    }
    // With a layout width of 0 there is no ratio to take. The scale becomes 0 and not infinity, so
    // height, line width and corner radius are all 0.
    border.layoutWidth = 0;
    auto zero = std::static_pointer_cast<PureColorBorderOption>(
        border.updateOption(nullptr, 1080, 1920, nullptr));
    EXPECT_EQ(zero->height, 0u);
    EXPECT_EQ(zero->lineWidth, 0.0f);
    EXPECT_EQ(zero->cornerRadius, 0.0f);
}

TEST(LayoutInfoTest, EqualityIgnoresActionIdAndCopiesCarryIt) {
    PureColorBorderInfo a;
    a.cornerRadius = 4.0f;
    PureColorBorderInfo b(a);
    b.cornerRadius = 6.0f;
    EXPECT_FALSE(a == b);
    // 4.00001f and 4.0f are different floats, so equality has to compare with a tolerance. The
    // 6.0f above lies outside it.
    b.cornerRadius = 4.00001f;
    b.setActionId(9);
    EXPECT_TRUE(a == b);
    // The action id takes no part in equality but is still copied, so the copy of b answers 9.
    PureColorBorderInfo c(b);
    EXPECT_EQ(c.getActionId(), 9u);

    VideoLayoutInfo l1;
    l1.size = {0.5f, 0.5f};
    l1.displayWidth = 720;
    l1.displayHeight = 1280;
    VideoLayoutInfo l2 = l1;
    l2.setActionId(3);
    EXPECT_TRUE(l1 == l2);
    l2.zPosition = 1;
    EXPECT_FALSE(l1 == l2);
    // The layout's size is a fraction of the display: 0.5 * 720 = 360 and 0.5 * 1280 = 640.
    EXPECT_EQ(l1.layoutWidth(), 360u);
    EXPECT_EQ(l1.layoutHeight(), 640u);

    EXPECT_TRUE(VideoMirrorInfo(1) == VideoMirrorInfo(1));
    EXPECT_FALSE(VideoMirrorInfo(0) == VideoMirrorInfo(1));
}

TEST(LayoutInfoTest, MirrorAndLayoutOptionsAndReuse) {
    struct MirrorCase {
        uint32_t direction;
        std::array<float, 3> scale;
    };
    // Direction 0 negates x and direction 1 negates y. The value 7 stands for other non-zero
    // directions and is treated like 1.
    for (const MirrorCase& c :
         {MirrorCase{0, {-1, 1, 1}}, MirrorCase{1, {1, -1, 1}}, MirrorCase{7, {1, -1, 1}}}) {
        VideoMirrorInfo mirror(c.direction);
        auto option = std::static_pointer_cast<MirrorOption>(
            mirror.updateOption(nullptr, 720, 1280, nullptr));
        EXPECT_EQ(option->scale, c.scale) << c.direction;
        EXPECT_EQ(option->width, 720u);
        EXPECT_EQ(option->height, 1280u);
    }

    VideoLayoutInfo layout;
    layout.setActionId(21);
    layout.size = {0.5f, 0.25f};
    layout.center = {0.3f, 0.7f};
    ActionUpdateResult result;
    auto first = layout.updateOption(nullptr, 1080, 1920, &result);
    auto option = std::static_pointer_cast<VideoLayoutOption>(first);
    EXPECT_TRUE(IsVideoLayoutOption(first));
    // Written straight into the option, to see which of the two values the next update keeps.
    option->rotation = 30.0f;
    option->scale = 3.0f;
    layout.center = {0.1f, 0.2f};
    // Its own tag: reused in place, rotation kept, scale reset.
    EXPECT_EQ(layout.updateOption(first, 1080, 1920, &result), first);
    // option and first point to the same object, so these lines read the refilled values.
    EXPECT_EQ(option->position, (std::array<float, 2>{0.1f, 0.2f}));
    EXPECT_EQ(option->size, (std::array<float, 2>{0.5f, 0.25f}));
    EXPECT_EQ(option->rotation, 30.0f);
    EXPECT_EQ(option->scale, 1.0f);
    // Another tag: a new option, the old one untouched.
    auto mirrorOption = std::make_shared<MirrorOption>();
    auto fresh = layout.updateOption(mirrorOption, 10, 20, nullptr);
    EXPECT_NE(fresh, mirrorOption);
    // The call asked for 10 x 20, so a width of 0 proves that nothing was written into the foreign
    // option.
    EXPECT_EQ(mirrorOption->width, 0u);
    EXPECT_FALSE(IsVideoLayoutOption(mirrorOption));
    EXPECT_FALSE(IsMirrorOption(nullptr));
}

TEST(LayoutInfoTest, BackgroundColourImageAndFillMode) {
    BackgroundInfo bg;
    // With neither colour nor image the info is disabled, yet updateOption still answers an
    // option: invisible, with opaque black as its colour.
    EXPECT_FALSE(bg.enabled());
    auto none =
        std::static_pointer_cast<BackgroundOption>(bg.updateOption(nullptr, 720, 1280, nullptr));
    EXPECT_EQ(none->visible, 0);
    EXPECT_EQ(none->color, tolm::Color4B(0, 0, 0, 255));
    EXPECT_EQ(none->displayMode, 2u);

    // The low three bytes become red, green and blue: 0x11 = 17, 0x22 = 34, 0x33 = 51. The top
    // byte 0x80 is dropped and alpha stays 255.
    bg.color = 0x80112233u;
    bg.hasColor = true;
    bg.renderMode = 0;
    auto colour =
        std::static_pointer_cast<BackgroundOption>(bg.updateOption(none, 720, 1280, nullptr));
    // The option is refilled in place, so none now shows the colour too.
    EXPECT_EQ(colour, none);
    EXPECT_EQ(colour->visible, 1);
    EXPECT_EQ(colour->color, tolm::Color4B(17, 34, 51, 255));
    EXPECT_EQ(colour->displayMode, 1u);
    EXPECT_EQ(colour->pixels, nullptr);
    EXPECT_EQ(colour->imageWidth, 0u);

    bg.hasColor = false;
    bg.renderMode = 1;
    // Room for 2 x 3 pixels of 4 bytes. These rows have no padding, so the option shares this very
    // buffer, as the pointer comparison below shows.
    bg.imagePixels = std::make_shared<std::vector<uint8_t>>(2 * 3 * 4, 7);
    bg.imageWidth = 2;
    bg.imageHeight = 3;
    EXPECT_TRUE(bg.enabled());
    auto image =
        std::static_pointer_cast<BackgroundOption>(bg.updateOption(nullptr, 720, 1280, nullptr));
    EXPECT_EQ(image->visible, 1);
    EXPECT_EQ(image->pixels, bg.imagePixels);
    EXPECT_EQ(image->imageWidth, 2u);
    EXPECT_EQ(image->imageHeight, 3u);
    EXPECT_EQ(image->displayMode, 0u);
    EXPECT_TRUE(IsBackgroundOption(image));
}

TEST(LayoutInfoTest, BackgroundImageRowsFollowTheirStride) {
    // A 2 x 3 image whose pixel (x, y) has bytes y * 16 + x * 4 + c; padded rows carry 0xEE.
    auto image = [](uint32_t stride, size_t rows) {
        auto bytes = std::make_shared<std::vector<uint8_t>>(stride * rows, 0xEE);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t i = 0; i < 8; ++i) (*bytes)[y * stride + i] = uint8_t(y * 16 + i);
        return bytes;
    };
    // The expected packed result, 24 bytes: 0 to 7, then 16 to 23, then 32 to 39.
    std::vector<uint8_t> tight;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t i = 0; i < 8; ++i) tight.push_back(uint8_t(y * 16 + i));

    struct Case {
        const char* name;
        uint32_t stride;
        std::shared_ptr<std::vector<uint8_t>> pixels;
        bool drawn;
    };
    auto lastRowShort = image(12, 3);
    lastRowShort->resize(12 * 2 + 8);  // the last row needs no padding
    // 12 * 2 + 8 = 32 bytes are the least that hold three rows at stride 12. This buffer has 31
    // and must be refused.
    auto oneByteShort = image(12, 3);
    oneByteShort->resize(12 * 2 + 7);
    // The huge stride guards the size check against overflow: in 32 bits, 0xFFFFFFFF * 2 + 8 wraps
    // to 6, which would seem to fit into 24 bytes.
    const Case cases[] = {
        {"stride 0 means width x 4", 0, image(8, 3), true},
        {"stride equal to the row", 8, image(8, 3), true},
        {"padded rows are packed", 12, image(12, 3), true},
        {"last row without padding", 12, lastRowShort, true},
        {"stride below the row", 4, image(8, 3), false},
        {"buffer short by one byte", 12, oneByteShort, false},
        {"huge stride", 0xFFFFFFFFu, image(8, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundInfo bg;
        bg.imagePixels = c.pixels;
        bg.imageWidth = 2;
        bg.imageHeight = 3;
        bg.imageStride = c.stride;
        auto option = std::static_pointer_cast<BackgroundOption>(
            bg.updateOption(nullptr, 720, 1280, nullptr));
        EXPECT_EQ(option->visible, c.drawn ? 1 : 0);
        // A refused image is dropped whole, with no pixels and no size. No colour is set either,
        // so the option turns invisible.
        if (!c.drawn) {
            EXPECT_EQ(option->pixels, nullptr);
            EXPECT_EQ(option->imageWidth, 0u);
            continue;
        }
        ASSERT_NE(option->pixels, nullptr);
        // Contents are compared and not pointers, since padded rows have to be packed into a
        // buffer other than the input.
        EXPECT_EQ(*option->pixels, tight);
        EXPECT_EQ(option->imageWidth, 2u);
        EXPECT_EQ(option->imageHeight, 3u);
        // A copy keeps the stride.
        BackgroundInfo copy(bg);
        EXPECT_EQ(copy.imageStride, c.stride);
    }
}

}  // namespace
}  // namespace zerivo::nerbo::media_source
