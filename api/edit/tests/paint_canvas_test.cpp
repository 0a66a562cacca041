// The paint canvas driven by synthetic one-finger touches: its strokes' pixels against
// rsvg-convert's rendering of the same path (same cubic segments, round caps and joins), the
// smoothing's segments, redrawing at another size, the undo, redo, remove and snapshot history,
// the delegate and the superview, and bad input (non-finite touches and frames, zero-size views,
// lines of NaN or too many points). Then the editor's paint without an engine: codes, reports and
// the project's paint track read back with jq.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoICanvasView.h"
#include "api/edit/objects/ZanfoEffectImage.h"
#include "api/edit/tests/support/EditorTestSupport.h"
#include "platform/gl/OffscreenView.h"
#include "platform/image/PngFile.h"
#include "testing/TestKit.h"
#include "testing/UmbLogCapture.h"

namespace paint_canvas_test {
namespace {

using namespace zanfo;
using platform::PlatformColor;
using platform::raster::StrokePath;

// Draws on ZanfoICanvasView with synthetic touches and looks at the result in three forms: the
// recorded line data, the layers' path verbs and points, and the pixels that complete returns. The
// rsvg-convert reference is built from the canvas's own layer paths, so the pixel tests judge the
// rasterising alone, and the smoothing is checked apart by exact verbs and points. The editor
// tests then apply one shared picture and line list to editors opened on fresh one-clip projects,
// and read the outcome from the return code, the log, the reported interfaces and the project
// file.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Full red matters to the pixel checks: premultiplied, its red byte equals its alpha, and the SVG
// reference strokes in the same colour.
const PlatformColor kRed = PlatformColor::RGBA(1, 0, 0, 1);

// One finger: began at the first point, moved through the middle ones, lifted at the last (a
// single point is a tap).
void DrawStroke(ZanfoICanvasView& canvas, const std::vector<ZanfoPoint>& points) {
    // The list must hold at least one point. The event shares this touch object, so each
    // setLocation below moves the finger in the event too, without building a new one.
    auto touch = std::make_shared<ZanfoTouch>(points.front());
    const ZanfoTouchEvent event{{touch}};
    canvas.touchesBegan({touch}, event);
    // Only the points between the first and the last are moves. Two points give a begin and an end
    // with no move, and one point begins and ends in the same place.
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        touch->setLocation(points[i]);
        canvas.touchesMoved({touch}, event);
    }
    touch->setLocation(points.back());
    canvas.touchesEnded({touch}, event);
}

// A wave across the canvas: `count` points.
std::vector<ZanfoPoint> Wave(int count, double width, double height) {
    std::vector<ZanfoPoint> points;
    for (int i = 0; i < count; ++i) {
        // The count must be at least 2, or this divides by zero. On a 300x600 canvas x runs from
        // 30 to 270 and y from 90 to 510, with two full swings of 48 points either side.
        const double t = double(i) / (count - 1);
        points.push_back({width * (0.1 + 0.8 * t),
                          height * (0.15 + 0.7 * t) + height * 0.08 * std::sin(t * 4 * M_PI)});
    }
    return points;
}

// The path as SVG path data.
std::string SvgPathData(const StrokePath& path) {
    std::string d;
    // A cubic on a 300x600 canvas takes about 70 characters, well within the buffer; snprintf
    // would cut a longer one short and so change the path.
    char buffer[160];
    // The index of the next unread point. It must advance by exactly what each verb owns, three
    // for a cubic and one for a move or a line, or all later segments read the wrong points.
    size_t at = 0;
    const auto& p = path.points();
    for (StrokePath::Verb verb : path.verbs()) {
        if (verb == StrokePath::Verb::kCubic) {
            std::snprintf(buffer, sizeof(buffer), "C %.6f %.6f %.6f %.6f %.6f %.6f ", p[at].x,
                          p[at].y, p[at + 1].x, p[at + 1].y, p[at + 2].x, p[at + 2].y);
            at += 3;
        } else {
            std::snprintf(buffer, sizeof(buffer), "%s %.6f %.6f ",
                          verb == StrokePath::Verb::kMove ? "M" : "L", p[at].x, p[at].y);
            at += 1;
        }
        d += buffer;
    }
    return d;
}

// rsvg-convert's alpha of the canvas's strokes drawn as SVG paths (red, round caps and joins) in a
// view box of the canvas's points, rendered at `pixelWidth` x `pixelHeight`.
std::vector<uint8_t> RsvgAlpha(const testkit::TempDir& dir, const ZanfoICanvasView& canvas,
                               int pixelWidth, int pixelHeight) {
    const ZanfoSize size = canvas.boundsSize();
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(pixelWidth) + "\" height=\"" + std::to_string(pixelHeight) +
                      "\" viewBox=\"0 0 " + std::to_string(size.width) + " " +
                      std::to_string(size.height) + "\">\n";
    // Only the path and the line width are taken from a layer. The colour is fixed and a shadow is
    // left out, so the reference suits plain strokes only.
    for (const auto& layer : canvas.sublayers()) {
        svg +=
            "<path fill=\"none\" stroke=\"#ff0000\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\" stroke-width=\"" +
            std::to_string(layer->lineWidth()) + "\" d=\"" + SvgPathData(*layer->path()) + "\"/>\n";
    }
    svg += "</svg>\n";
    const std::string in = dir.File("strokes.svg");
    const std::string out = dir.File("strokes.png");
    // These checks are EXPECTs because a function that returns a value cannot use ASSERT. The two
    // file names are used again by each call on the same folder, so the exit status below also
    // guards against reading an earlier picture.
    EXPECT_TRUE(testkit::WriteFileText(in, svg));
    const testkit::CommandResult run = testkit::RunCommand(
        "rsvg-convert -f png -o " + testkit::ShellQuote(out) + " " + testkit::ShellQuote(in), true);
    EXPECT_EQ(run.status, 0) << run.output;
    size_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    EXPECT_TRUE(platform::ReadPngRgba(out, &w, &h, &rgba));
    EXPECT_EQ(w, size_t(pixelWidth));
    EXPECT_EQ(h, size_t(pixelHeight));
    std::vector<uint8_t> alpha;
    // The fourth byte of each pixel. Alpha is the same in straight and premultiplied form, so the
    // PNG needs no conversion before it is compared.
    for (size_t i = 3; i < rgba.size(); i += 4) alpha.push_back(rgba[i]);
    return alpha;
}

// Keeps the row order of RsvgAlpha, so that Iou can pair the two maps by index.
std::vector<uint8_t> AlphaOf(const platform::RgbaImage& image) {
    std::vector<uint8_t> alpha;
    for (size_t i = 3; i < image.pixels().size(); i += 4) alpha.push_back(image.pixels()[i]);
    return alpha;
}

// Intersection over union of the coverage: the sum of the smaller alpha over the sum of the
// larger, pixel by pixel (1 for equal maps, the plain IoU for maps of 0 and 255 only).
double Iou(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Maps of different sizes score 0, and so do two blank ones, so a canvas that drew nothing
    // cannot pass as a perfect match. For {255, 128} against {255, 0} the result is 255 / 383,
    // about 0.67.
    if (a.size() != b.size()) return 0.0;
    double both = 0, either = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        both += std::min(a[i], b[i]);
        either += std::max(a[i], b[i]);
    }
    return either == 0 ? 0.0 : both / either;
}

size_t Covered(const std::vector<uint8_t>& alpha) {
    size_t n = 0;
    // A pixel counts from about half coverage up; each true comparison adds one.
    for (uint8_t a : alpha) n += a >= 128;
    return n;
}

// The verbs of a path as letters (M, L, C).
std::string Verbs(const StrokePath& path) {
    // One letter stands for one verb, not one point: MMCL has four letters but six points, because
    // the cubic owns three.
    std::string letters;
    for (StrokePath::Verb verb : path.verbs())
        letters += verb == StrokePath::Verb::kMove   ? 'M'
                   : verb == StrokePath::Verb::kLine ? 'L'
                                                     : 'C';
    return letters;
}

// Keeps the points as the canvas hands them over, so a test can check how often it was called as
// well as where.
class RecordingCanvasDelegate : public ZanfoICanvasViewDelegate {
  public:
    void startDrawingWithCurrentPoint(ZanfoPoint point) override { starts.push_back(point); }
    void endDrawingWithCurrentPoint(ZanfoPoint point) override { ends.push_back(point); }
    std::vector<ZanfoPoint> starts, ends;
};

// Overrides only touchesMoved, so it records what the canvas passes up as a move. The pair tells
// the touches handed over from those in the whole event.
class RecordingSuperview : public ZanfoTouchResponder {
  public:
    void touchesMoved(const ZanfoTouchSet& touches, const ZanfoTouchEvent& event) override {
        moves.push_back({touches.size(), event.allTouches.size()});
    }
    std::vector<std::pair<size_t, size_t>> moves;  // (touches, touches in the event)
};

class PaintCanvasTest : public ::testing::Test {
  protected:
    // A 300x600 canvas with a red pen 10 points wide.
    static std::shared_ptr<ZanfoICanvasView> RedCanvas(double width = 300, double height = 600) {
        // The frame starts at the origin and its size is in points. Pixels equal points only while
        // the main screen's scale is 1, which the tests that index pixels directly depend on.
        return ZanfoICanvasView::initWithFrame({{0, 0}, {width, height}},
                                               ZanfoIPaint::initWithLineWidth(10, kRed));
    }
    testkit::TempDir dir_{"paint_canvas"};
};

// ---- Pixels against rsvg-convert ----

TEST_F(PaintCanvasTest, StrokesMatchRsvgOfTheSamePath) {
    struct Case {
        const char* name;
        double scale;  // the main screen's pixels per point
        std::vector<std::vector<ZanfoPoint>> strokes;
    };
    // The shapes cover different parts of the drawing: the waves the cubics, the zigzag sharp
    // turns, the three-move stroke a lone straight segment, the tap a path without length that
    // only its round caps make visible, and the crossing two layers over each other.
    const std::vector<Case> cases = {
        {"wave of 40 points", 1.0, {Wave(40, 300, 600)}},
        {"wave at scale 2", 2.0, {Wave(40, 300, 600)}},
        {"sharp zigzag",
         1.0,
         {{{40, 60}, {260, 120}, {40, 180}, {260, 240}, {40, 300}, {260, 360}, {40, 420}}}},
        {"three moves: a straight segment",
         1.0,
         {{{50, 50}, {80, 90}, {120, 60}, {200, 200}, {250, 500}}}},
        {"tap", 1.0, {{{150, 300}}}},
        {"two strokes crossing", 1.0, {Wave(25, 300, 600), {{20, 550}, {150, 300}, {280, 40}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scale is global and is put back before the drawing, yet the image below must still
        // have c.scale, so the canvas has to take it when it is made. Left set, it would reach
        // every canvas made afterwards.
        platform::SetMainScreenNativeScale(c.scale);
        auto canvas = RedCanvas();
        platform::SetMainScreenNativeScale(1.0);
        for (const auto& stroke : c.strokes) DrawStroke(*canvas, stroke);
        const platform::RgbaImageRef image = canvas->complete();
        ASSERT_TRUE(image);
        // At scale 2 the 300x600 points become 600x1200 pixels.
        const int w = int(300 * c.scale), h = int(600 * c.scale);
        EXPECT_EQ(image->width(), uint32_t(w));
        EXPECT_EQ(image->height(), uint32_t(h));
        EXPECT_EQ(image->scale(), c.scale);
        EXPECT_EQ(image->alphaInfo(), platform::ImageAlphaInfo::kPremultipliedLast);
        const std::vector<uint8_t> ours = AlphaOf(*image);
        const std::vector<uint8_t> reference = RsvgAlpha(dir_, *canvas, w, h);
        const double iou = Iou(ours, reference);
        std::printf("paint canvas %s: IoU %.4f (%zu / %zu pixels covered)\n", c.name, iou,
                    Covered(ours), Covered(reference));
        // The two rasterisers may shade edge pixels differently, so the maps need to agree closely
        // but not exactly.
        EXPECT_GE(iou, 0.95);
        // Red where covered, nothing elsewhere (premultiplied: red equals alpha).
        for (size_t i = 0; i < image->pixels().size(); i += 4) {
            // ASSERT stops at the first wrong pixel; at scale 2 an EXPECT could report up to
            // 720000 of them.
            ASSERT_EQ(image->pixels()[i], image->pixels()[i + 3]) << "pixel " << i / 4;
            ASSERT_EQ(image->pixels()[i + 1], 0);
        }
        // complete presents the same pixels into the canvas's view.
        const platform::OffscreenView::Frame frame = canvas->view()->LastFrame();
        EXPECT_EQ(frame.rgba, image->pixels());
    }
}

TEST_F(PaintCanvasTest, TapIsARoundDotOfTheStrokeWidth) {
    auto canvas = RedCanvas();
    DrawStroke(*canvas, {{150, 300}});
    ASSERT_EQ(canvas->lines().size(), 1u);
    // The begin and the end are each recorded, so a tap is two equal points and not one.
    EXPECT_EQ(canvas->lines()[0]->points(), (std::vector<ZanfoPoint>{{150, 300}, {150, 300}}));
    const platform::RgbaImageRef image = canvas->complete();
    ASSERT_TRUE(image);
    const std::vector<uint8_t> alpha = AlphaOf(*image);
    // The row length is written as 300, which holds because this canvas is made at scale 1.
    auto at = [&](int x, int y) { return alpha[size_t(y) * 300 + x]; };
    // Area close to pi * 5^2, full at the centre, empty beyond the radius in every direction.
    double area = 0;
    for (uint8_t a : alpha) area += a / 255.0;
    // The alpha values are summed as fractions, so edge pixels count by their coverage. A disc of
    // radius 5 covers about 78.5 pixels, while a 10x10 square would give 100 and fail.
    EXPECT_NEAR(area, M_PI * 25, 4.0);
    EXPECT_EQ(at(150, 300), 255);
    // The point (150, 300) lies on the corner between pixels, so the centre of this pixel and that
    // of (150, 300) are equally far from it, and both must be full.
    EXPECT_EQ(at(149, 299), 255);
    // Each of these is about 7 pixels from the centre, beyond the radius of 5; the diagonal (5, 5)
    // is 7.07 away.
    for (auto [dx, dy] : std::vector<std::pair<int, int>>{{7, 0}, {-7, 0}, {0, 7}, {0, -7}, {5, 5}})
        EXPECT_EQ(at(150 + dx, 300 + dy), 0) << dx << "," << dy;
    // Round, not square: the corners of the 10x10 box stay empty.
    EXPECT_EQ(at(145, 295), 0);
    EXPECT_EQ(at(154, 304), 0);
}

TEST_F(PaintCanvasTest, ShadowSpreadsAroundTheStrokeInItsColour) {
    struct Case {
        const char* name;
        std::optional<PlatformColor> shadow;
        double radius;
    };
    // A shadow needs both a colour and a radius above 0. The first two cases each lack one and
    // must look like a plain stroke.
    const std::vector<Case> cases = {{"no shadow colour", std::nullopt, 6},
                                     {"radius 0", PlatformColor::Grey(0, 1), 0},
                                     {"black, radius 6", PlatformColor::Grey(0, 1), 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pen = ZanfoIPaint::initWithLineWidth(10, kRed);
        pen->setShadowColor(c.shadow);
        pen->setShadowWidth(c.radius);
        auto canvas = ZanfoICanvasView::initWithFrame({{0, 0}, {300, 600}}, pen);
        // With a single move this is a straight line at y = 300, so the 10 point stroke covers y
        // from 295 to 305.
        DrawStroke(*canvas, {{50, 300}, {150, 300}, {250, 300}});
        const platform::RgbaImageRef image = canvas->complete();
        ASSERT_TRUE(image);
        auto pixel = [&](int x, int y) { return &image->pixels()[(size_t(y) * 300 + x) * 4]; };
        // Inside the stroke: red over the shadow, opaque.
        EXPECT_EQ(pixel(150, 300)[0], 255);
        EXPECT_EQ(pixel(150, 300)[3], 255);
        // Beside it, beyond the stroke's half width: the shadow's black only.
        const uint8_t* beside = pixel(150, 308);
        if (c.shadow && c.radius > 0) {
            EXPECT_GT(beside[3], 8);
            EXPECT_EQ(beside[0], 0);
        } else {
            EXPECT_EQ(beside[3], 0);
        }
        // 35 pixels beyond the edge even the shadow must have faded to nothing.
        EXPECT_EQ(pixel(150, 340)[3], 0);
    }
}

// ---- Smoothing ----

TEST_F(PaintCanvasTest, CurvesTrailTheFingerByThreePoints) {
    auto canvas = RedCanvas();
    auto touch = std::make_shared<ZanfoTouch>(ZanfoPoint{10, 10});
    const ZanfoTouchEvent event{{touch}};
    canvas->touchesBegan({touch}, event);
    const std::vector<ZanfoPoint> moves = {{20, 30}, {40, 20}, {60, 50}, {80, 40}, {100, 70}};
    // The path after each move. The first three moves are only held back, the fourth closes a
    // cubic, and the fifth is held back again, so it changes nothing yet.
    const std::vector<std::string> verbs = {"M", "M", "M", "MMC", "MMC"};
    for (size_t i = 0; i < moves.size(); ++i) {
        touch->setLocation(moves[i]);
        canvas->touchesMoved({touch}, event);
        EXPECT_EQ(Verbs(*canvas->displaylines()[0]->path()), verbs[i]) << "move " << i + 1;
    }
    touch->setLocation({120, 60});
    canvas->touchesEnded({touch}, event);
    // The path is read again after the lift, when the closing line has been added.
    const StrokePath& path = *canvas->displaylines()[0]->path();
    EXPECT_EQ(Verbs(path), "MMCL");
    // The fourth move: a cubic from the start through the first two moves to the midpoint of the
    // second and the fourth; then the end is a straight segment from there.
    const std::vector<platform::Point> expected = {{10, 10}, {10, 10}, {20, 30},
                                                   {40, 20}, {60, 30}, {120, 60}};
    // The midpoint is worked out from (40, 20) and (80, 40), which gives (60, 30). The fifth move
    // at (100, 70) is not in the path, since the lift draws straight to (120, 60).
    EXPECT_EQ(path.points(), expected);
    // Every finger point is recorded, normalized.
    EXPECT_EQ(canvas->lines()[0]->points().size(), 7u);
    // x is divided by the width and y by the height, each on its own, so a stroke stretches with
    // the canvas.
    EXPECT_EQ(canvas->lines()[0]->normalizedPoints()[1], (ZanfoPoint{20.0 / 300, 30.0 / 600}));
}

// Four moves are needed for the first cubic, so a stroke with three is drawn as one straight line
// from its first to its last point, and the points between appear only in the recorded data.
TEST_F(PaintCanvasTest, ThreeMovesShowOnlyTheClosingSegment) {
    auto canvas = RedCanvas();
    DrawStroke(*canvas, {{50, 50}, {80, 90}, {120, 60}, {200, 200}, {250, 500}});
    const StrokePath& path = *canvas->displaylines()[0]->path();
    EXPECT_EQ(Verbs(path), "ML");
    EXPECT_EQ(path.points(), (std::vector<platform::Point>{{50, 50}, {250, 500}}));
}

// ---- Size ----

TEST_F(PaintCanvasTest, RedrawnAtAnotherSizeXAndWidthDouble) {
    auto canvas = RedCanvas();
    const std::vector<ZanfoPoint> stroke = Wave(30, 300, 600);
    DrawStroke(*canvas, stroke);
    const std::shared_ptr<ZanfoICanvasLineData> line = canvas->lines()[0];
    // A copy, because setFrame builds new layers and a reference into the old one would not
    // survive it.
    const StrokePath before = *canvas->displaylines()[0]->path();
    EXPECT_DOUBLE_EQ(line->lineWidth(), 10.0);

    // Only the width changes, so x doubles and y stays. The line width follows the smaller side,
    // which goes from 300 to 600: 10 / 300 * 600 = 20.
    canvas->setFrame({{0, 0}, {600, 600}});
    ASSERT_EQ(canvas->lines().size(), 1u);
    // The same line object is kept and adapts its points and width to the new size; only its layer
    // is made anew.
    EXPECT_EQ(canvas->lines()[0], line);
    EXPECT_EQ(line->displaySize(), (ZanfoSize{600, 600}));
    EXPECT_DOUBLE_EQ(line->lineWidth(), 20.0);
    const std::vector<ZanfoPoint> redrawn = line->points();
    ASSERT_EQ(redrawn.size(), stroke.size());
    for (size_t i = 0; i < stroke.size(); ++i) {
        // Points are stored as fractions and multiplied back, so a tiny rounding error is allowed.
        EXPECT_NEAR(redrawn[i].x, stroke[i].x * 2, 1e-9);
        EXPECT_NEAR(redrawn[i].y, stroke[i].y, 1e-9);
    }
    ASSERT_EQ(canvas->displaylines().size(), 1u);
    EXPECT_DOUBLE_EQ(canvas->displaylines()[0]->lineWidth(), 20.0);
    const StrokePath& after = *canvas->displaylines()[0]->path();
    // Redrawing runs the recorded points through the same smoothing, so the segments stay the same
    // in kind and number.
    EXPECT_EQ(after.verbs(), before.verbs());
    for (size_t i = 0; i < after.points().size(); ++i) {
        EXPECT_NEAR(after.points()[i].x, before.points()[i].x * 2, 1e-9);
        EXPECT_NEAR(after.points()[i].y, before.points()[i].y, 1e-9);
    }
    // The pen took the line's settings; the image matches rsvg at the new size.
    EXPECT_DOUBLE_EQ(canvas->paint()->lineWidth(), 20.0);
    const platform::RgbaImageRef image = canvas->complete();
    ASSERT_TRUE(image);
    const double iou = Iou(AlphaOf(*image), RsvgAlpha(dir_, *canvas, 600, 600));
    std::printf("paint canvas redrawn at 600x600: IoU %.4f\n", iou);
    EXPECT_GE(iou, 0.95);

    // A layout pass at the same size redraws nothing.
    const auto layer = canvas->displaylines()[0];
    canvas->layoutSubviews();
    // The pointers are compared, not the contents: an equal but newly made layer would fail.
    EXPECT_EQ(canvas->displaylines()[0], layer);
}

TEST_F(PaintCanvasTest, ZeroSizeCanvasRecordsNoPointsAndCompletesToNothing) {
    auto canvas = ZanfoICanvasView::init();
    EXPECT_EQ(canvas->boundsSize(), (ZanfoSize{0, 0}));
    DrawStroke(*canvas, {{10, 10}, {20, 20}, {30, 30}});
    ASSERT_EQ(canvas->lines().size(), 1u);
    // The stroke itself still exists, but without a width and height to divide by, no point can be
    // stored as a fraction.
    EXPECT_TRUE(canvas->lines()[0]->normalizedPoints().empty());
    EXPECT_EQ(canvas->lines()[0]->lineWidth(), 0.0);
    EXPECT_FALSE(canvas->complete());
    EXPECT_TRUE(canvas->snapshotDisplayLines().empty());

    // Zero width only: still nothing, and the snapshot taken before stays.
    auto narrow = RedCanvas();
    DrawStroke(*narrow, {{10, 10}, {20, 20}});
    ASSERT_TRUE(narrow->complete());
    // Taken after a successful complete, this is the state that the failing complete further down
    // must leave untouched.
    const auto snapshot = narrow->snapshotDisplayLines();
    narrow->undo();
    const auto lines = narrow->lines();
    narrow->remove();
    testkit::UmbLogCapture log;
    narrow->setFrame({{0, 0}, {0, 600}});
    EXPECT_FALSE(narrow->complete());
    EXPECT_EQ(narrow->snapshotDisplayLines(), snapshot);
}

// ---- History ----

TEST_F(PaintCanvasTest, UndoRedoRemoveAndSnapshotAsATable) {
    // Steps: S a new stroke (the i-th drawn starts at x = 20 + 30 i), u undo, r redo, x remove,
    // c complete, a undoAllChanges. Lists name the strokes by number, bottom first.
    struct Case {
        const char* name;
        const char* steps;
        const char* shown;
        const char* undone;
        const char* snapshot;
    };
    // In the first row strokes 2 and 1 are undone, then stroke 3 is drawn and empties the redo
    // history, which leaves 0 and 3. In the second, remove finds nothing shown and leaves the
    // undone strokes alone, so redo brings back 0, the last one undone. Where a stroke is shown,
    // as in SSSuxr, remove empties both lists. The snapshot changes only on complete.
    const std::vector<Case> cases = {
        {"undo twice, then a stroke: redo does nothing", "SSSuuSr", "0,3", "", ""},
        {"undo all, then remove: nothing; redo brings back", "SSuuxr", "0", "1", ""},
        {"redo in reverse order of undo", "SSSuuurr", "0,1", "2", ""},
        {"remove empties shown and undone", "SSSuxr", "", "", ""},
        {"undo with nothing shown does nothing", "uSuu", "", "0", ""},
        {"complete, two strokes, undoAllChanges", "SScSSa", "0,1", "", "0,1"},
        {"undoAllChanges before complete: blank", "SSa", "", "", ""},
        {"remove keeps the snapshot", "SScx", "", "", "0,1"},
        {"remove, then back to the snapshot", "SScxa", "0,1", "", "0,1"},
        {"undone strokes come back with the snapshot", "SSScuua", "0,1,2", "", "0,1,2"},
        {"undoAllChanges clears the redo history", "SScSua", "0,1", "", "0,1"},
    };
    auto names = [](const auto& lines) {
        std::string text;
        for (const auto& line : lines) {
            if (!text.empty()) text += ",";
            // Turns the first point back into the stroke's number: x = 80 gives (80 - 20) / 30 =
            // 2. Rounding absorbs the small error from storing points as fractions.
            text += std::to_string(std::lround((line->points()[0].x - 20) / 30));
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = RedCanvas();
        int drawn = 0;
        // Stays null in sequences without a complete, which skips the pixel comparison at the end.
        platform::RgbaImageRef atComplete;
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
                case 'S': {
                    // The number grows with each stroke drawn and is never given back by an undo,
                    // so a later stroke cannot be mistaken for an undone one.
                    const double x = 20 + 30 * drawn++;
                    DrawStroke(*canvas, {{x, 100}, {x + 5, 200}, {x, 300}, {x + 5, 400}});
                    break;
                }
                case 'u':
                    canvas->undo();
                    break;
                case 'r':
                    canvas->redo();
                    break;
                case 'x':
                    canvas->remove();
                    break;
                case 'c':
                    atComplete = canvas->complete();
                    break;
                case 'a':
                    canvas->undoAllChanges();
                    break;
            }
        }
        EXPECT_EQ(names(canvas->lines()), c.shown);
        EXPECT_EQ(names(canvas->undoLineData()), c.undone);
        EXPECT_EQ(names(canvas->snapshotLineData()), c.snapshot);
        // Layers go with their lines: as many, and the view holds the shown ones in order.
        EXPECT_EQ(canvas->displaylines().size(), canvas->lines().size());
        EXPECT_EQ(canvas->undoLines().size(), canvas->undoLineData().size());
        EXPECT_EQ(canvas->snapshotDisplayLines().size(), canvas->snapshotLineData().size());
        // The layers themselves are compared, in order, so a stroke that was undone or removed
        // must also have left the view.
        EXPECT_EQ(canvas->sublayers(), canvas->displaylines());
        // Back at the snapshot, the canvas shows what it showed at complete.
        if (atComplete && std::string(c.steps).back() == 'a') {
            // This runs after the list checks because complete takes a new snapshot of its own.
            const platform::RgbaImageRef now = canvas->complete();
            ASSERT_TRUE(now);
            EXPECT_EQ(now->pixels(), atComplete->pixels());
        }
    }
}

// ---- Touches ----

TEST_F(PaintCanvasTest, DelegateHearsLiveStrokesOnly) {
    auto canvas = RedCanvas();
    auto delegate = std::make_shared<RecordingCanvasDelegate>();
    canvas->setDelegate(delegate);
    DrawStroke(*canvas, {{10, 20}, {30, 40}, {50, 60}});
    EXPECT_EQ(delegate->starts, (std::vector<ZanfoPoint>{{10, 20}}));
    EXPECT_EQ(delegate->ends, (std::vector<ZanfoPoint>{{50, 60}}));
    // Redrawing from data tells nothing.
    canvas->setLines(canvas->lines());
    EXPECT_EQ(delegate->starts.size(), 1u);
    EXPECT_EQ(delegate->ends.size(), 1u);
    // A delegate that is gone is not called.
    delegate.reset();
    DrawStroke(*canvas, {{10, 20}, {30, 40}});
    EXPECT_EQ(canvas->lines().size(), 2u);
}

TEST_F(PaintCanvasTest, MultiTouchEndLeavesThePreviousStrokeAlone) {
    auto canvas = RedCanvas();
    auto superview = std::make_shared<RecordingSuperview>();
    canvas->setSuperview(superview);
    DrawStroke(*canvas, {{10, 20}, {30, 40}, {50, 60}});
    const auto line = canvas->lines()[0];
    // A copy, since the line object is shared with the canvas and a stray point would show up in
    // it.
    const std::vector<ZanfoPoint> recorded = line->normalizedPoints();
    const std::string verbs = Verbs(*canvas->displaylines()[0]->path());

    // Two fingers land, move and lift: no stroke starts, and the lift adds nothing to the last.
    auto a = std::make_shared<ZanfoTouch>(ZanfoPoint{100, 100});
    auto b = std::make_shared<ZanfoTouch>(ZanfoPoint{200, 200});
    const ZanfoTouchEvent two{{a, b}};
    canvas->touchesBegan({a, b}, two);
    EXPECT_FALSE(canvas->strokeUnderway());
    a->setLocation({120, 120});
    canvas->touchesMoved({a, b}, two);
    canvas->touchesEnded({a, b}, two);
    // The begin, the move and the lift of two fingers leave a single record here, with both
    // touches in the call and both in the event.
    EXPECT_EQ(superview->moves, (std::vector<std::pair<size_t, size_t>>{{2, 2}}));
    EXPECT_EQ(canvas->lines().size(), 1u);
    EXPECT_EQ(line->normalizedPoints(), recorded);
    EXPECT_EQ(Verbs(*canvas->displaylines()[0]->path()), verbs);
    // A second lift of the finger that drew does nothing either.
    canvas->touchesEnded({}, ZanfoTouchEvent{});
    EXPECT_EQ(line->normalizedPoints(), recorded);

    // A second finger during a stroke: the two-touch lift goes to the superview and ends it.
    auto finger = std::make_shared<ZanfoTouch>(ZanfoPoint{40, 40});
    canvas->touchesBegan({finger}, ZanfoTouchEvent{{finger}});
    ASSERT_TRUE(canvas->strokeUnderway());
    auto other = std::make_shared<ZanfoTouch>(ZanfoPoint{250, 250});
    // The second finger starts no stroke of its own; the line checked at the end is still the
    // first finger's.
    canvas->touchesBegan({other}, ZanfoTouchEvent{{finger, other}});
    // The drawing finger has moved, but the touch that lifts is the other one, at (250, 250). The
    // stroke must still close at (60, 80), where its own finger is.
    finger->setLocation({60, 80});
    canvas->touchesEnded({other}, ZanfoTouchEvent{{finger, other}});
    EXPECT_EQ(superview->moves.size(), 2u);
    EXPECT_FALSE(canvas->strokeUnderway());
    EXPECT_EQ(canvas->lines()[1]->points(), (std::vector<ZanfoPoint>{{40, 40}, {60, 80}}));
}

TEST_F(PaintCanvasTest, CancelledTouchEndsItsStrokeWhichStays) {
    auto canvas = RedCanvas();
    auto touch = std::make_shared<ZanfoTouch>(ZanfoPoint{10, 10});
    const ZanfoTouchEvent event{{touch}};
    canvas->touchesBegan({touch}, event);
    touch->setLocation({20, 30});
    canvas->touchesMoved({touch}, event);
    canvas->touchesCancelled({touch}, event);
    EXPECT_FALSE(canvas->strokeUnderway());
    ASSERT_EQ(canvas->lines().size(), 1u);
    // The point (20, 30) is there twice, once from the move and once from the cancel, which ends
    // the stroke like a lift at the touch's current place.
    EXPECT_EQ(canvas->lines()[0]->points(),
              (std::vector<ZanfoPoint>{{10, 10}, {20, 30}, {20, 30}}));
    EXPECT_EQ(Verbs(*canvas->displaylines()[0]->path()), "ML");
}

TEST_F(PaintCanvasTest, CrossingTheBorder) {
    struct Case {
        bool enable;
        std::vector<ZanfoPoint> recorded;
    };
    // In, out above, on the edge, out right, in; lifted inside.
    const std::vector<ZanfoPoint> stroke = {{100, 100}, {100, -50}, {300, 600},
                                            {350, 300}, {150, 150}, {120, 120}};
    const std::vector<Case> cases = {
        {false, {{100, 100}, {300, 600}, {150, 150}, {120, 120}}},
        {true, stroke},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enable);
        auto canvas = RedCanvas();
        canvas->setEnableCrossBorder(c.enable);
        DrawStroke(*canvas, stroke);
        EXPECT_EQ(canvas->lines()[0]->points(), c.recorded);
        if (c.enable) {
            // Points outside are stored as they are and not clamped: -50 / 600 is about -0.08, and
            // 350 / 300 about 1.17.
            EXPECT_LT(canvas->lines()[0]->normalizedPoints()[1].y, 0.0);
            EXPECT_GT(canvas->lines()[0]->normalizedPoints()[3].x, 1.0);
        }
    }
}

// ---- Lines from data ----

TEST_F(PaintCanvasTest, SetLinesRedrawsAndLeavesThePenAtTheLastLine) {
    auto canvas = RedCanvas();
    auto blue = std::make_shared<ZanfoICanvasLineData>();
    // The display size gives the numbers below their meaning. Against 100x100 the point (10, 10)
    // is (0.1, 0.1), which lands at (30, 60) on the 300x600 canvas, and the width 4 becomes 0.04 *
    // 300 = 12.
    blue->setDisplaySize({100, 100});
    blue->setLineColor(PlatformColor::RGBA(0, 0, 1, 1));
    blue->setLineWidth(4);  // 0.04 of the smaller side
    blue->addPoint({10, 10});
    blue->addPoint({50, 50});
    auto dot = std::make_shared<ZanfoICanvasLineData>();
    dot->setDisplaySize({300, 600});
    dot->setLineColor(PlatformColor::Grey(0.5, 1));
    dot->setLineWidth(30);
    dot->setShadowWidth(3);
    dot->addPoint({150, 300});
    // No display size and no points: the line tests what the canvas keeps of a line it cannot
    // show.
    auto empty = std::make_shared<ZanfoICanvasLineData>();
    empty->setLineWidth(6);
    empty->setLineColor(kRed);

    EXPECT_EQ(canvas->setLines({blue, dot, empty}), 0);
    EXPECT_EQ(canvas->lines(), (ZanfoICanvasView::LineList{blue, dot, empty}));
    // A line without points gets no layer.
    ASSERT_EQ(canvas->displaylines().size(), 2u);
    EXPECT_EQ(Verbs(*canvas->displaylines()[0]->path()), "ML");
    EXPECT_DOUBLE_EQ(canvas->displaylines()[0]->lineWidth(), 12.0);
    EXPECT_EQ(canvas->displaylines()[0]->path()->points(),
              (std::vector<platform::Point>{{30, 60}, {150, 300}}));
    // A one-point line begins and ends at its point.
    EXPECT_EQ(canvas->displaylines()[1]->path()->points(),
              (std::vector<platform::Point>{{150, 300}, {150, 300}}));
    EXPECT_DOUBLE_EQ(canvas->displaylines()[1]->shadowRadius(), 3.0);
    // The pen: the last line's settings (its width read at the canvas's size).
    EXPECT_EQ(canvas->paint()->lineColor(), kRed);
    // Without a display size of its own the line's width is read against 360, so 6 / 360 * 300
    // gives a pen of 5 points. Even a line without points sets the pen.
    EXPECT_DOUBLE_EQ(canvas->paint()->lineWidth(), 6.0 / 360 * 300);
    // Redrawn strokes have no line of their own in the redo history, and a new live stroke uses
    // the pen.
    DrawStroke(*canvas, {{5, 5}, {6, 6}});
    EXPECT_EQ(canvas->lines().back()->lineColor(), kRed);
}

TEST_F(PaintCanvasTest, SetLinesLeavesOutWhatCannotBeDrawn) {
    auto good = std::make_shared<ZanfoICanvasLineData>();
    good->addNormalizedPoint({0.1, 0.1});
    good->addNormalizedPoint({0.5, 0.5});
    good->setNormalizedLineWidth(0.02);
    good->setLineColor(kRed);
    // Each bad line starts as a copy of the good one and has one thing spoiled, so the refusal can
    // have only that cause.
    auto nanPoint = std::make_shared<ZanfoICanvasLineData>(*good);
    nanPoint->addNormalizedPoint({kNaN, 0.5});
    auto infWidth = std::make_shared<ZanfoICanvasLineData>(*good);
    infWidth->setNormalizedLineWidth(kInf);
    auto nanShadow = std::make_shared<ZanfoICanvasLineData>(*good);
    nanShadow->setShadowWidth(kNaN);
    auto million = std::make_shared<ZanfoICanvasLineData>(*good);
    std::vector<ZanfoPoint> many(1000000);
    // All these points are finite and lie between 0 and 1, so it is only their number that gets
    // the line refused.
    for (size_t i = 0; i < many.size(); ++i) many[i] = {double(i % 1000) / 1000, double(i) / 1e6};
    million->setNormalizedPoints(std::move(many));

    struct Case {
        const char* name;
        std::shared_ptr<ZanfoICanvasLineData> bad;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"no line", nullptr, "no line"},
        {"NaN point", nanPoint, "not finite"},
        {"infinite width", infWidth, "not finite"},
        {"NaN shadow", nanShadow, "not finite"},
        {"a million points", million, "more points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = RedCanvas();
        // A new capture for each case, so a message logged by an earlier one cannot satisfy the
        // check.
        testkit::UmbLogCapture log;
        // The code -2 does not mean that nothing happened: the bad line is left out, while the
        // good ones on both sides of it are taken and drawn. The same line may appear twice and
        // gets a layer each time.
        EXPECT_EQ(canvas->setLines({good, c.bad, good}), -2);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(3);
        EXPECT_EQ(canvas->lines(), (ZanfoICanvasView::LineList{good, good}));
        EXPECT_EQ(canvas->displaylines().size(), 2u);
        ASSERT_TRUE(canvas->complete());
    }
}

TEST_F(PaintCanvasTest, NonFiniteTouchesAndFramesAreIgnored) {
    auto canvas = RedCanvas();
    testkit::UmbLogCapture log;
    // A touch that begins nowhere starts no stroke.
    DrawStroke(*canvas, {{kNaN, 10}, {20, 20}});
    EXPECT_TRUE(canvas->lines().empty());
    EXPECT_FALSE(canvas->strokeUnderway());
    EXPECT_TRUE(log.Contains("cannot begin"));
    // A move nowhere is skipped; an end nowhere ends the stroke without a point.
    DrawStroke(*canvas, {{10, 10}, {kInf, 20}, {30, 30}, {kNaN, kNaN}});
    ASSERT_EQ(canvas->lines().size(), 1u);
    // Of the four places given, only the finite ones are kept. The stroke closes at its last good
    // point instead of staying open.
    EXPECT_EQ(canvas->lines()[0]->points(), (std::vector<ZanfoPoint>{{10, 10}, {30, 30}}));
    EXPECT_FALSE(canvas->strokeUnderway());
    EXPECT_TRUE(log.Contains("cannot end"));
    // Frames that are not finite, negative or beyond an image are refused.
    for (const ZanfoRect& frame : std::vector<ZanfoRect>{{{kNaN, 0}, {300, 600}},
                                                         {{0, 0}, {kInf, 600}},
                                                         {{0, 0}, {-1, 600}},
                                                         {{0, 0}, {300, 1e9}}}) {
        canvas->setFrame(frame);
        // A refused frame must leave the old size in place, so that drawing can go on.
        EXPECT_EQ(canvas->boundsSize(), (ZanfoSize{300, 600}));
    }
    EXPECT_TRUE(log.Contains("refused"));
    ASSERT_TRUE(canvas->complete());
    // No pen keeps the pen.
    const auto pen = canvas->paint();
    canvas->changePaint(nullptr);
    EXPECT_EQ(canvas->paint(), pen);
}

TEST_F(PaintCanvasTest, ReSizeImage) {
    auto canvas = RedCanvas();
    DrawStroke(*canvas, Wave(20, 300, 600));
    const platform::RgbaImageRef image = canvas->complete();
    ASSERT_TRUE(image);
    struct Case {
        ZanfoSize size;
        bool made;
    };
    // One pixel is the smallest size made. Shrinking, growing and changing the proportions are all
    // allowed; a zero, negative, NaN or huge side gives no image.
    const std::vector<Case> cases = {
        {{150, 300}, true}, {{600, 100}, true},  {{1, 1}, true},     {{0, 10}, false},
        {{10, -1}, false},  {{kNaN, 10}, false}, {{1e9, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        const platform::RgbaImageRef scaled = ZanfoICanvasView::reSizeImage(image, c.size);
        ASSERT_EQ(bool(scaled), c.made);
        if (!scaled) continue;
        EXPECT_EQ(scaled->width(), uint32_t(c.size.width));
        EXPECT_EQ(scaled->height(), uint32_t(c.size.height));
        EXPECT_EQ(scaled->scale(), 1.0);
    }
    EXPECT_FALSE(ZanfoICanvasView::reSizeImage(nullptr, {10, 10}));
    // Halved, the stroke keeps about a quarter of its covered area.
    const platform::RgbaImageRef half = ZanfoICanvasView::reSizeImage(image, {150, 300});
    // Halving both sides leaves a quarter of the area. The tolerance allows for edge pixels that
    // cross the half coverage line used by Covered.
    const double ratio = double(Covered(AlphaOf(*half))) / double(Covered(AlphaOf(*image)));
    EXPECT_NEAR(ratio, 0.25, 0.06);
}

// ---- The editor's paint without an engine ----

class EditorPaintTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        editor_api_test::UseHostDrainedMainQueue();
        editor_api_test::InstallRecordingReporter();
        media_ = std::make_unique<testkit::TempDir>("editor_paint_media");
        ASSERT_TRUE(editor_api_test::MakeClip(media_->File("a.mp4"), {160, 90, 2, 440}));
        auto canvas = ZanfoICanvasView::initWithFrame({{0, 0}, {160, 90}});
        DrawStroke(*canvas, {{10, 10}, {80, 40}, {150, 80}});
        const platform::RgbaImageRef image = canvas->complete();
        ASSERT_TRUE(image);
        // complete gives premultiplied pixels but PNG stores straight alpha, so they are converted
        // first; otherwise the soft edges of the stroke would come out too dark.
        const platform::RgbaImageRef straight = image->ConvertedTo(platform::ImageAlphaInfo::kLast);
        // The row length is 160 pixels of 4 bytes, which fits because the canvas is 160x90 points
        // at scale 1.
        ASSERT_TRUE(platform::WritePngRgba(Picture(), 160, 90, straight->pixels().data(), 160 * 4));
        // The line is held through shared pointers and lives on after this canvas is gone. It is a
        // single stroke, so the list has one entry.
        lines_ = canvas->lines();
    }
    static void TearDownTestSuite() { media_.reset(); }
    void TearDown() override { editor_api_test::Drain(); }

    static std::string Picture() { return media_->File("paint.png"); }

    std::shared_ptr<ZanfoEditor> Open() {
        // Each call opens a new project folder, so no paint track is left over from an earlier
        // editor in the same test.
        const std::string task = dir_.File("task" + std::to_string(++tasks_));
        editor_api_test::ProjectShape shape;
        shape.width = 160;
        shape.height = 90;
        shape.aStart = 0.0;
        shape.length = 2.0;
        shape.fade = 0;
        EXPECT_TRUE(editor_api_test::MakeOneClipProject(task, media_->File("a.mp4"), shape));
        return ZanfoEditor::initWithPath(task, nullptr);
    }
    // The paint image over the whole 160x90 display for 2 s.
    static std::shared_ptr<ZanfoEffectImage> Paint() {
        auto paint = ZanfoEffectImage::initWithFile(Picture());
        // The frame is measured against this display size, and the project file stores it as
        // fractions: the centre for X and Y, and the size relative to the display.
        paint->setDisplaySize({160, 90});
        paint->setFrame({{0, 0}, {160, 90}});
        paint->setStartTime(0);
        paint->setEndTime(2);
        return paint;
    }
    static std::vector<std::string> PaintInterfaces(size_t from) {
        std::vector<std::string> names;
        const auto all = editor_api_test::LastReporter()->Interfaces();
        // The recorder is shared by the whole suite, so callers note the number of reports before
        // they act and pass it as the starting index.
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].find("Paint") != std::string::npos) names.push_back(all[i]);
        return names;
    }

    // Gives one array for each paint track, with the centre, the size and the number of stored
    // paths, and [] when there is none.
    static constexpr const char* kPaintTracks =
        "[.Timeline.GlobalTracks[]|select(.Type==\"paint\")|[.X,.Y,.Width,.Height,"
        "(.CanvasInfo.mSerPaths|length)]]";
    static inline std::unique_ptr<testkit::TempDir> media_;
    static inline ZanfoICanvasView::LineList lines_;
    testkit::TempDir dir_{"editor_paint"};
    int tasks_ = 0;
};

constexpr const char* kApply = "-[ZanfoEditor(Global) applyPaint:linesData:]";
constexpr const char* kRemove = "-[ZanfoEditor(Global) removePaint:]";

TEST_F(EditorPaintTest, RefusedPaintsChangeNothing) {
    // A copy, because lines_ is shared and a NaN added to it would spoil the other cases.
    auto nanLine = std::make_shared<ZanfoICanvasLineData>(*lines_[0]);
    nanLine->addNormalizedPoint({0.5, kNaN});
    auto longLine = std::make_shared<ZanfoICanvasLineData>();
    // One point over the limit, the smallest count that has to be refused.
    longLine->setNormalizedPoints(
        std::vector<ZanfoPoint>(ZanfoICanvasLineData::kMaxPoints + 1, ZanfoPoint{0.5, 0.5}));
    struct Case {
        const char* name;
        // The pointer is passed by reference so that a case can take the paint away altogether,
        // not just change it.
        std::function<void(std::shared_ptr<ZanfoEffectImage>&)> spoil;
        ZanfoICanvasView::LineList lines;
        const char* logged;
    };
    // The centre of 1e300 is finite as a number, yet it is refused with the same message as NaN. A
    // display of 160 x 0 is refused too, although 0 x 0 is accepted and filled in, as a later test
    // shows.
    const std::vector<Case> cases = {
        {"no image", [](auto& p) { p.reset(); }, lines_, "no paint"},
        {"no path", [](auto& p) { p->setPath(std::nullopt); }, lines_, "no path"},
        {"empty path", [](auto& p) { p->setPath(std::string()); }, lines_, "no path"},
        {"NaN centre",
         [](auto& p) {
             p->setPosition({kNaN, 45});
         },
         lines_, "not finite"},
        {"infinite size",
         [](auto& p) {
             p->setSize({kInf, 90});
         },
         lines_, "not finite"},
        {"NaN rotation", [](auto& p) { p->setRotate(kNaN); }, lines_, "not finite"},
        {"huge centre",
         [](auto& p) {
             p->setPosition({1e300, 45});
         },
         lines_, "not finite"},
        {"NaN start", [](auto& p) { p->setStartTime(kNaN); }, lines_, "span"},
        {"end before start", [](auto& p) { p->setEndTime(-1); }, lines_, "span"},
        {"infinite display",
         [](auto& p) {
             p->setDisplaySize({kInf, 90});
         },
         lines_, "display size"},
        {"display of no height",
         [](auto& p) {
             p->setDisplaySize({160, 0});
         },
         lines_, "display size"},
        {"a NaN line", [](auto&) {}, {nanLine}, "not finite"},
        {"a line too long", [](auto&) {}, {longLine}, "more points"},
        {"an empty line element", [](auto&) {}, {nullptr}, "no line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = Open();
        ASSERT_TRUE(editor);
        auto paint = Paint();
        c.spoil(paint);
        const size_t reported = editor_api_test::LastReporter()->Interfaces().size();
        testkit::UmbLogCapture log;
        // One bad line refuses the whole paint here, unlike the canvas's setLines, which leaves
        // the bad one out and draws the rest.
        EXPECT_EQ(editor->applyPaint(paint, c.lines), -2);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Tail(3);
        // The call is reported even when it is refused, and no removal is reported with it.
        EXPECT_EQ(PaintInterfaces(reported), (std::vector<std::string>{kApply}));
        EXPECT_EQ(editor_api_test::ProjectJq(*editor, kPaintTracks), "[]");
    }
    auto editor = Open();
    EXPECT_EQ(editor->removePaint(nullptr), -2);
}

TEST_F(EditorPaintTest, RecordsTheLinesAndASecondPaintReplacesTheFirst) {
    auto editor = Open();
    ASSERT_TRUE(editor);
    const size_t reported = editor_api_test::LastReporter()->Interfaces().size();
    auto first = Paint();
    first->setFrame({{40, 0}, {80, 45}});
    EXPECT_EQ(editor->applyPaint(first, lines_), 0);
    // The frame runs from 40 to 120 across and from 0 to 45 down, so its centre is (80, 22.5), or
    // 0.5 and 0.25 of 160x90. Its size is half the display each way, and one line is stored.
    EXPECT_EQ(editor_api_test::ProjectJq(*editor, kPaintTracks), "[[0.5,0.25,0.5,0.5,1]]");
    // The image file is copied into the task folder.
    const std::string stored = editor_api_test::ProjectJq(
        *editor, "[.Timeline.GlobalTracks[]|select(.Type==\"paint\")|.Source.Path]");
    EXPECT_NE(stored.find("paint.png"), std::string::npos) << stored;

    auto second = Paint();
    EXPECT_EQ(editor->applyPaint(second, {lines_[0], lines_[0]}), 0);
    EXPECT_EQ(editor_api_test::ProjectJq(*editor, kPaintTracks), "[[0.5,0.5,1,1,2]]");
    // The second paint reports its own call first and then the removal of the one it replaces. The
    // first paint had nothing to replace and reports no removal.
    EXPECT_EQ(PaintInterfaces(reported), (std::vector<std::string>{kApply, kApply, kRemove}));

    EXPECT_EQ(editor->removePaint(second), 0);
    EXPECT_EQ(editor_api_test::ProjectJq(*editor, kPaintTracks), "[]");
}

TEST_F(EditorPaintTest, ZeroDisplaySizeTakesTheOutputSize) {
    auto editor = Open();
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->outputSize(), (ZanfoSize{160, 90}));
    auto paint = Paint();
    paint->setDisplaySize({0, 0});
    paint->setFrame({{0, 0}, {80, 90}});
    EXPECT_EQ(editor->applyPaint(paint, {}), 0);
    // The size is written back into the paint object, so the caller can see what its frame was
    // measured against.
    EXPECT_EQ(paint->displaySize(), (ZanfoSize{160, 90}));
    // The 80x90 frame has its centre at (40, 45), which is 0.25 and 0.5 of the output size. An
    // empty list of lines is accepted and stores no path.
    EXPECT_EQ(editor_api_test::ProjectJq(*editor, kPaintTracks), "[[0.25,0.5,0.5,1,0]]");

    // With a preview, its bounds.
    const std::string task = dir_.File("preview");
    editor_api_test::ProjectShape shape;
    shape.width = 160;
    shape.height = 90;
    shape.aStart = 0.0;
    shape.length = 2.0;
    shape.fade = 0;
    ASSERT_TRUE(editor_api_test::MakeOneClipProject(task, media_->File("a.mp4"), shape));
    auto withPreview =
        ZanfoEditor::initWithPath(task, std::make_shared<platform::OffscreenView>(320, 180));
    ASSERT_TRUE(withPreview);
    auto other = Paint();
    other->setDisplaySize({0, 0});
    EXPECT_EQ(withPreview->applyPaint(other, {}), 0);
    EXPECT_EQ(other->displaySize(), (ZanfoSize{320, 180}));
}

}  // namespace
}  // namespace paint_canvas_test
