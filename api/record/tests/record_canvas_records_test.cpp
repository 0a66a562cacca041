// The canvas records: the engine layout, border and background records field by field, render
// mode numbering, change reports, copies, and a background image against ffmpeg's RGBA bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoRenderModelDelegate.h"
#include "api/record/ZanfoRecordInnerVideoData.h"
#include "api/record/ZanfoRecorderBackgroundInfo.h"
#include "api/record/ZanfoVideoRecordBorderInfo.h"
#include "api/record/ZanfoVideoRecordLayoutParam.h"
#include "platform/image/RgbaImageFile.h"
#include "platform/media/SampleBuffer.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace zanfo {
namespace record_canvas_records_test {

using platform::PlatformColor;

// One report as the layout handed it over. LayoutObserver keeps these by value, so a test can
// check them after the setter has returned.
struct Change {
    uint64_t bits;
    ZanfoRenderValue from;
    ZanfoRenderValue to;
};

class LayoutObserver : public ZanfoRenderModelDelegate {
  public:
    void onZanfoRenderModel(ZanfoRenderModel&, uint64_t bits, const ZanfoRenderValue& from,
                            const ZanfoRenderValue& to) override {
        changes.push_back({bits, from, to});
    }
    std::vector<Change> changes;
};

// Counts notices without looking at the record. The inherited constructors let a test pass 0 and
// so get an observer that declares it does not implement the callback, while a default-constructed
// one is called.
class BorderObserver : public ZanfoVideoRecordBorderInfoDelegate {
  public:
    using ZanfoVideoRecordBorderInfoDelegate::ZanfoVideoRecordBorderInfoDelegate;
    void onZanfoVideoRecordBorderInfoDidChange(ZanfoVideoRecordBorderInfo&) override { ++calls; }
    int calls = 0;
};

class BackgroundObserver : public ZanfoRecorderBackgroundInfoDelegate {
  public:
    void onZanfoRecorderBackgroundInfoDidChange(ZanfoRecorderBackgroundInfo&) override { ++calls; }
    int calls = 0;
};

// Sizes and centre come out as fractions of the display size, while the display size itself is cut
// to whole pixels. The fractions use the uncut values: 360.45 / 720.9 is exactly 0.5, whereas
// 360.45 / 720 would give 0.500625 and fail the float comparison.
TEST(CanvasRecords, LayoutRecordFieldByField) {
    auto layout = ZanfoVideoRecordLayoutParam::initWithRenderMode(1);
    EXPECT_EQ(layout->autoresizingMask(), uint64_t{ZanfoAutoresizingAll});
    layout->setDisplaySize({720.9, 1280.4});
    layout->setSize({360.45, 320.1});
    layout->setCenter({180.225, 960.3});
    layout->setZPosition(-3);
    const auto info = layout->native_model();
    EXPECT_EQ(info.getActionId(), 0u);
    EXPECT_FLOAT_EQ(info.size[0], 0.5f);
    EXPECT_FLOAT_EQ(info.size[1], 0.25f);
    // The centre is divided per axis: 180.225 / 720.9 = 0.25 across and 960.3 / 1280.4 = 0.75
    // down.
    EXPECT_FLOAT_EQ(info.center[0], 0.25f);
    EXPECT_FLOAT_EQ(info.center[1], 0.75f);
    EXPECT_EQ(info.zPosition, -3);
    // Mode 1 maps to itself, so this line cannot tell a reversed numbering from a plain one. The
    // next test covers that.
    EXPECT_EQ(info.renderMode, 1u);
    EXPECT_EQ(info.displayWidth, 720u);
    EXPECT_EQ(info.displayHeight, 1280u);
}

// Within 0 to 2 the engine's number is 2 minus the mode. Outside that range the two records
// differ: for mode 3 the layout gives 2, the value it also gives for mode 0, while the background
// gives 0.
TEST(CanvasRecords, RenderModesReachTheEngineReversed) {
    struct Case {
        uint64_t mode;
        uint32_t layoutEngine;
        uint32_t backgroundEngine;
    };
    const Case cases[] = {{0, 2, 2}, {1, 1, 1}, {2, 0, 0}, {3, 2, 0}, {1000, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(
            ZanfoVideoRecordLayoutParam::initWithRenderMode(c.mode)->native_model().renderMode,
            c.layoutEngine);
        ZanfoRecorderBackgroundInfo background;
        // A background whose mode was not set already carries engine mode 2, the same as after
        // setting mode 0.
        EXPECT_EQ(background.nativeModel()->renderMode, 2u);
        background.setRenderMode(c.mode);
        EXPECT_EQ(background.nativeModel()->renderMode, c.backgroundEngine);
    }
}

TEST(CanvasRecords, ZPositionReportsAndCopies) {
    auto layout = ZanfoVideoRecordLayoutParam::initWithRenderMode(2);
    auto observer = std::make_shared<LayoutObserver>();
    layout->setRenderParamDelegate(observer);
    layout->setZPosition(0);  // the current value: no report
    EXPECT_TRUE(observer->changes.empty());
    layout->setZPosition(7);
    // An assertion that stops the test, because the next lines index the first report and would
    // read past an empty vector.
    ASSERT_EQ(observer->changes.size(), 1u);
    EXPECT_EQ(observer->changes[0].bits, 0x100001u);
    // std::get with int64_t pins the type of the reported value as well as the number: 0 before
    // the change, 7 after it.
    EXPECT_EQ(std::get<int64_t>(observer->changes[0].from), 0);
    EXPECT_EQ(std::get<int64_t>(observer->changes[0].to), 7);

    // These values are set so that the copy has something other than fresh settings to carry over.
    // Otherwise a copy that dropped a field could still pass.
    layout->setAutoresizingMask(ZanfoAutoresizingFlexibleWidth);
    layout->setDisplaySize({100, 200});
    layout->setSize({10, 20});
    auto copy = layout->copyWithZone();
    EXPECT_EQ(copy->zPosition(), 7);
    EXPECT_EQ(copy->renderMode(), 2u);
    EXPECT_EQ(copy->autoresizingMask(), uint64_t{ZanfoAutoresizingFlexibleWidth});
    EXPECT_EQ(copy->size(), (ZanfoSize{10, 20}));
    // The copy starts without a delegate, so changes to it are not reported to the original's
    // observer.
    EXPECT_EQ(copy->renderParamDelegate(), nullptr);
    // The copy made through the base interface must still be the derived record. The cast yields
    // null if only the base part was copied, and the z position shows that the derived data came
    // along.
    auto viaBase = std::dynamic_pointer_cast<ZanfoVideoRecordLayoutParam>(layout->copy());
    ASSERT_NE(viaBase, nullptr);
    EXPECT_EQ(viaBase->zPosition(), 7);
}

// Extreme inputs must end as finite floats and in-range integers. Converting a double to an
// integer or float type that cannot hold it is undefined in C++, so the limits have to be applied
// before the conversion.
TEST(CanvasRecords, LayoutRecordOfOutOfRangeValues) {
    testkit::UmbLogCapture log;
    auto layout = std::make_shared<ZanfoVideoRecordLayoutParam>();
    layout->setDisplaySize({1e-300, 1e-300});
    layout->setSize({1.0, 1.0});  // normalised 1e300: no float
    // A negative width is held at 0, and 1e12 is held at 4294967295, the largest value of a 32-bit
    // unsigned integer.
    layout->setDisplaySize({-5.0, 1e12});
    const auto info = layout->native_model();
    EXPECT_EQ(info.displayWidth, 0u);
    EXPECT_EQ(info.displayHeight, std::numeric_limits<uint32_t>::max());
    // The centre was not set in this test and must come out finite as well.
    for (float v : {info.size[0], info.size[1], info.center[0], info.center[1]})
        EXPECT_TRUE(std::isfinite(v));
}

// Both lengths are divided by the canvas width, which keeps the border's line and its corners in
// the same unit. With a 720 by 1280 canvas, 24 becomes 0.0333; dividing by the height would give
// 0.01875.
TEST(CanvasRecords, BorderRecordNormalisedByCanvasWidth) {
    ZanfoVideoRecordBorderInfo border;
    EXPECT_EQ(border.argbHex(), 0u);
    border.setColor(PlatformColor::RGBA(1.0, 0.0, 0.0, 1.0));
    border.setWidth(12);
    border.setCornerRadius(24);
    const auto info = border.native_model({720, 1280});
    EXPECT_EQ(info.getActionId(), 0u);
    EXPECT_FLOAT_EQ(info.lineWidth, static_cast<float>(12.0 / 720.0));
    EXPECT_FLOAT_EQ(info.cornerRadius, static_cast<float>(24.0 / 720.0));  // not by the height
    EXPECT_EQ(info.color, 0xFFFF0000u);
    EXPECT_EQ(info.layoutWidth, 0u);
    EXPECT_EQ(info.layoutHeight, 0u);

    // The capture starts after the valid conversion, so the message checked below belongs to the
    // zero-width call.
    testkit::UmbLogCapture log;
    const auto flat = border.native_model({0, 1280});  // no width to divide by
    EXPECT_EQ(flat.lineWidth, 0.0f);
    EXPECT_EQ(flat.cornerRadius, 0.0f);
    EXPECT_TRUE(log.Contains("canvas width of 0"));
}

// The notice count is followed through the whole test: colour, width and radius give 3, the
// repeated colour and width add none, the refused width adds none, and the last clone brings it to
// 4.
TEST(CanvasRecords, BorderChangesEqualityAndCopies) {
    auto border = std::make_shared<ZanfoVideoRecordBorderInfo>();
    auto observer = std::make_shared<BorderObserver>();
    border->setDelegate(observer);
    border->setColor(PlatformColor::Grey(1.0, 1.0));
    // Grey 1.0 and white as RGBA are built differently but amount to the same colour value, which
    // is what decides whether there was a change.
    border->setColor(PlatformColor::RGBA(1.0, 1.0, 1.0, 1.0));  // same value
    border->setWidth(3);
    border->setWidth(3);
    border->setCornerRadius(5);
    testkit::UmbLogCapture log;
    // NaN compares unequal to everything, itself included, so a plain "differs from the current
    // value" test would take it as a change. It is refused, and the width stays at 3.
    border->setWidth(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(log.Contains("border width nan refused"));
    EXPECT_EQ(border->width(), 3.0);
    EXPECT_EQ(observer->calls, 3);

    ZanfoVideoRecordBorderInfo other;
    other.setColor(PlatformColor::RGBA(1.0, 1.0, 1.0, 1.0));
    other.setWidth(3);
    other.setCornerRadius(5);
    // One record has a delegate and the other has none, and they are still equal. Equality is
    // about colour, width and radius.
    EXPECT_TRUE(border->isEqual(other));
    other.setCornerRadius(6);
    EXPECT_FALSE(border->isEqual(other));

    auto copy = border->copyWithZone();
    EXPECT_TRUE(copy->isEqual(*border));
    EXPECT_EQ(copy->delegate(), nullptr);

    auto silent = std::make_shared<BorderObserver>(0u);  // does not implement the member
    auto target = std::make_shared<ZanfoVideoRecordBorderInfo>();
    target->setDelegate(silent);
    // The target still has its initial values here, so the clone does change it. The count of 0
    // therefore comes from the observer's declaration and not from a lack of changes.
    target->cloneFrom(*border);
    EXPECT_EQ(silent->calls, 0);
    target->setDelegate(observer);
    // The target already holds colour and width from the previous clone, and its radius goes from
    // 5 to 6. One differing field gives one notice, taking the shared observer from 3 to 4.
    target->cloneFrom(other);  // only the radius differs
    EXPECT_EQ(observer->calls, 4);
}

TEST(CanvasRecords, BackgroundColourFlagsAndNotices) {
    auto background = std::make_shared<ZanfoRecorderBackgroundInfo>();
    auto observer = std::make_shared<BackgroundObserver>();
    background->setDelegate(observer);
    // A reference to the live native model, not a snapshot. The checks below read it again after
    // each setter, so it depends on the background staying alive and on the model object staying
    // in place.
    const auto& record = *background->nativeModel();
    EXPECT_FALSE(record.hasColor);
    EXPECT_EQ(record.imagePixels, nullptr);

    background->setColor(PlatformColor::RGBA(0, 0, 0, 0));  // 0 like no colour: no change
    EXPECT_FALSE(background->color().has_value());
    EXPECT_EQ(observer->calls, 0);
    // Components are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and then 0x7F, hence
    // 0xFF007FFF.
    background->setColor(PlatformColor::RGBA(0, 0.5, 1.0, 1.0));
    EXPECT_TRUE(record.hasColor);
    EXPECT_EQ(record.color, 0xFF007FFFu);
    EXPECT_EQ(observer->calls, 1);
    // Removing the colour clears both the flag and the value and counts as a change, because a
    // colour was set before.
    background->setColor(std::nullopt);
    EXPECT_FALSE(record.hasColor);
    EXPECT_EQ(record.color, 0u);
    EXPECT_EQ(observer->calls, 2);
    background->setRenderMode(0);  // unchanged
    EXPECT_EQ(observer->calls, 2);

    ZanfoRecorderBackgroundInfo other;
    // By now the colour is gone and the mode is still 0, so the record equals a fresh one even
    // though it has an observer.
    EXPECT_TRUE(background->isEqual(other));
    other.setRenderMode(1);
    EXPECT_FALSE(background->isEqual(other));
}

TEST(CanvasRecords, BackgroundImageEqualsFfmpegRgbaBytes) {
    testkit::TempDir dir;
    const std::string png = dir.File("bg.png");
    const std::string raw = dir.File("bg.rgba");
    // An odd width, so rows are not a multiple of 8 bytes.
    ASSERT_TRUE(
        testkit::Ffmpeg("-f lavfi -i testsrc=size=37x23 -frames:v 1 " + testkit::ShellQuote(png)));
    // ffmpeg decodes the same PNG to raw RGBA, which gives expected bytes that do not come from
    // the loader being tested.
    ASSERT_TRUE(testkit::Ffmpeg("-i " + testkit::ShellQuote(png) + " -pix_fmt rgba -f rawvideo " +
                                testkit::ShellQuote(raw)));
    const auto image = platform::LoadRgbaImagePng(png);
    ASSERT_NE(image, nullptr);

    auto background = std::make_shared<ZanfoRecorderBackgroundInfo>();
    auto observer = std::make_shared<BackgroundObserver>();
    background->setDelegate(observer);
    background->setImage(image);
    background->setImage(image);  // the same object
    // Setting the same image object again is not a change, so two calls give one notice.
    EXPECT_EQ(observer->calls, 1);
    const auto& record = *background->nativeModel();
    ASSERT_NE(record.imagePixels, nullptr);
    // Compares the whole buffer, 37 * 23 * 4 = 3404 bytes. Padding at the end of the rows or a
    // different channel order would show up here.
    EXPECT_EQ(*record.imagePixels, testkit::ReadFileBytes(raw));
    EXPECT_EQ(record.imageWidth, 37u);
    EXPECT_EQ(record.imageHeight, 23u);
    EXPECT_EQ(record.imageStride, 37u * 4);

    // A copy: later images leave the record's bytes alone.
    const auto held = record.imagePixels;
    // A second load gives a new object with equal pixels. It counts as a change, since images are
    // told apart by object and not by content.
    background->setImage(platform::LoadRgbaImagePng(png));
    EXPECT_EQ(*held, testkit::ReadFileBytes(raw));
    // Compares addresses, not bytes. As the test still holds the old buffer, its address cannot be
    // reused, so a difference proves that new storage was made.
    EXPECT_NE(record.imagePixels, held);

    // Clearing the image also resets its dimensions and stride, so none of them describes pixels
    // that are gone. This is the third notice, after the first image and its replacement.
    background->setImage(nullptr);
    EXPECT_EQ(record.imagePixels, nullptr);
    EXPECT_EQ(record.imageWidth, 0u);
    EXPECT_EQ(record.imageHeight, 0u);
    EXPECT_EQ(record.imageStride, 0u);
    EXPECT_EQ(observer->calls, 3);
}

// Follows ownership with weak pointers, which do not keep a frame alive themselves. An expired
// pointer means that the data has dropped its reference.
TEST(CanvasRecords, InnerVideoDataHoldsItsFrameUntilReleased) {
    ZanfoRecordInnerVideoData data;
    EXPECT_EQ(data.displayMatrix(), platform::Transform3D{});
    EXPECT_EQ(data.displayId(), 0);
    auto frame = [] {
        return platform::SampleBuffer::CreateForImageBuffer(
            platform::PixelBuffer::Create(4, 4, platform::PixelFormat::kBGRA32), {});
    };
    auto first = frame();
    std::weak_ptr<platform::SampleBuffer> watched = first;
    data.setBuffer(first);
    // Setting the frame already held must not release it. The test drops its own reference next,
    // so a mistake here would show as an expired pointer.
    data.setBuffer(first);
    first.reset();
    EXPECT_FALSE(watched.expired());  // held by the data alone
    // The new frame is passed as a temporary, which leaves the data as its owner once the call is
    // over.
    data.setBuffer(frame());
    EXPECT_TRUE(watched.expired());  // replaced: let go
    // The shared pointer returned by buffer() dies at the end of this statement. Storing it in a
    // weak pointer keeps the test from extending the frame's life and hiding a failed release.
    std::weak_ptr<platform::SampleBuffer> second = data.buffer();
    data.releaseBuffer();
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(data.buffer(), nullptr);
}

}  // namespace record_canvas_records_test
}  // namespace zanfo
