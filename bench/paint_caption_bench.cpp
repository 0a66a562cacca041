// Paint and caption bench: cases in a table, each run against an outside reference tool doing the
// same work, ours and theirs as child processes alternated over the rounds; each case prints wall
// time, CPU time and peak RSS of every round, their medians and the ratios of the medians (target:
// wall and peak RSS at most 1.0 x the reference's).
//
// Paint: the paint canvas's `complete` of 100 one-finger strokes (40 touch points each, widths 6
// to 24, colours of a fixed seed) on a 1080x1920 canvas at scale 1, written as a PNG, against
// rsvg-convert rendering the same strokes as SVG paths (the canvas's own cubic segments, round
// caps and joins) to a PNG of the same size. The in-process time of `complete` alone is printed
// beside it, and so is the start of each side's process doing nothing (this bench's executable
// loads every shared library of the toolkit, some 150, rsvg-convert about 50) with a second
// ratio of the wall times less those starts, and of the peak RSS growth over the started process:
// the work itself.
//
// Roll captions: `show` of 50 lines against hb-view of the same lines
// (bench/RollCaptionBenchCase.h).
//
// A case is a row of kCases: its name, the function that runs it (given the bench's folder and
// its own executable, for child runs) and the function of its child mode ("--child <name>
// <arguments...>"); a case in a file of its own joins with its include and one row.
//
// Run: zanfo_bench_paint_caption [folder for the inputs and outputs; a fresh temporary one by
// default].

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/edit/ZanfoICanvasView.h"
#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/RollCaptionBenchCase.h"
#include "platform/gl/OffscreenView.h"
#include "platform/image/PngFile.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::MedianCost;
using benchsupport::PrintCost;
using benchsupport::PrintRatio;
using benchsupport::RunChild;

constexpr int kRounds = 5;

// ---- Paint ----

constexpr int kPaintWidth = 1080;
constexpr int kPaintHeight = 1920;
constexpr int kPaintStrokes = 100;
constexpr int kPaintPointsPerStroke = 40;

// The strokes, drawn by one finger each, with a pen of their own (fixed seed).
std::shared_ptr<zanfo::ZanfoICanvasView> PaintCanvas() {
    using zanfo::ZanfoPoint;
    auto canvas = zanfo::ZanfoICanvasView::initWithFrame({{0, 0}, {kPaintWidth, kPaintHeight}});
    std::mt19937 random(70);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int s = 0; s < kPaintStrokes; ++s) {
        canvas->changePaint(zanfo::ZanfoIPaint::initWithLineWidth(
            6 + 18 * unit(random),
            platform::PlatformColor::RGBA(unit(random), unit(random), unit(random), 1)));
        ZanfoPoint at{kPaintWidth * unit(random), kPaintHeight * unit(random)};
        double heading = 2 * M_PI * unit(random);
        auto touch = std::make_shared<zanfo::ZanfoTouch>(at);
        const zanfo::ZanfoTouchEvent event{{touch}};
        canvas->touchesBegan({touch}, event);
        for (int i = 1; i < kPaintPointsPerStroke; ++i) {
            heading += (unit(random) - 0.5) * 0.8;
            at = {at.x + 18 * std::cos(heading), at.y + 18 * std::sin(heading)};
            touch->setLocation(at);
            if (i + 1 < kPaintPointsPerStroke)
                canvas->touchesMoved({touch}, event);
            else
                canvas->touchesEnded({touch}, event);
        }
    }
    return canvas;
}

std::string Hex(const std::optional<platform::PlatformColor>& colour) {
    const platform::raster::StraightColor c = colour
                                                  ? zanfo::ZanfoShapeLayer::StraightColorOf(*colour)
                                                  : platform::raster::StraightColor{0, 0, 0, 0};
    char text[8];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x", int(std::lround(c.red * 255)),
                  int(std::lround(c.green * 255)), int(std::lround(c.blue * 255)));
    return text;
}

// The canvas's strokes as SVG paths in its points.
std::string PaintSvg(const zanfo::ZanfoICanvasView& canvas) {
    using platform::raster::StrokePath;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(kPaintWidth) + "\" height=\"" + std::to_string(kPaintHeight) +
                      "\">\n";
    char number[64];
    for (const auto& layer : canvas.sublayers()) {
        svg += "<path fill=\"none\" stroke=\"" + Hex(layer->strokeColor()) +
               "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke-width=\"" +
               std::to_string(layer->lineWidth()) + "\" d=\"";
        const auto& points = layer->path()->points();
        size_t at = 0;
        for (StrokePath::Verb verb : layer->path()->verbs()) {
            const size_t count = verb == StrokePath::Verb::kCubic ? 3 : 1;
            svg += verb == StrokePath::Verb::kMove   ? "M"
                   : verb == StrokePath::Verb::kLine ? "L"
                                                     : "C";
            for (size_t i = 0; i < count; ++i, ++at) {
                std::snprintf(number, sizeof(number), " %.3f %.3f ", points[at].x, points[at].y);
                svg += number;
            }
        }
        svg += "\"/>\n";
    }
    return svg + "</svg>\n";
}

// Child: the strokes drawn and completed, the image written as a PNG (straight alpha).
int PaintChild(int argc, char** argv) {
    if (argc < 1) return 2;
    auto canvas = PaintCanvas();
    const platform::RgbaImageRef image = canvas->complete();
    if (!image) return 1;
    const platform::RgbaImageRef straight = image->ConvertedTo(platform::ImageAlphaInfo::kLast);
    return straight && platform::WritePngRgba(argv[0], straight->width(), straight->height(),
                                              straight->pixels().data(), straight->bytesPerRow())
               ? 0
               : 1;
}

int RunPaintCase(const std::string& dir, const std::string& self) {
    auto canvas = PaintCanvas();
    const std::string svg = dir + "/paint.svg";
    std::ofstream(svg) << PaintSvg(*canvas);

    // complete alone, in this process.
    std::vector<double> completes;
    for (int round = 0; round < kRounds; ++round) {
        const double start = benchsupport::WallSeconds();
        if (!canvas->complete()) return 1;
        completes.push_back(benchsupport::WallSeconds() - start);
    }

    std::vector<ChildCost> ours, theirs, oursIdle, theirsIdle;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(RunChild({self, "--child", "paint", dir + "/ours.png"}));
        theirs.push_back(RunChild({"rsvg-convert", "-f", "png", "-o", dir + "/rsvg.png", svg}));
        oursIdle.push_back(RunChild({self, "--child", "idle"}));
        theirsIdle.push_back(RunChild({"rsvg-convert", "--version"}));
        std::printf("  round %d\n", round + 1);
        PrintCost("ours", ours.back(), "    ");
        PrintCost("rsvg", theirs.back(), "    ");
        if (ours.back().wall < 0 || theirs.back().wall < 0) return 1;
    }
    std::printf("  medians (complete alone in process: %.1f ms)\n",
                benchsupport::Median(completes) * 1000);
    const ChildCost oursMedian = MedianCost(ours);
    const ChildCost theirsMedian = MedianCost(theirs);
    PrintCost("ours", oursMedian, "    ");
    PrintCost("rsvg", theirsMedian, "    ");
    PrintRatio(oursMedian, theirsMedian, "    ");
    const ChildCost oursStart = MedianCost(oursIdle);
    const ChildCost theirsStart = MedianCost(theirsIdle);
    std::printf(
        "    process start alone: ours %.3f s, rsvg %.3f s; wall less the start: ours %.3f s, "
        "rsvg %.3f s, ratio %.2f x\n",
        oursStart.wall, theirsStart.wall, oursMedian.wall - oursStart.wall,
        theirsMedian.wall - theirsStart.wall,
        (oursMedian.wall - oursStart.wall) / (theirsMedian.wall - theirsStart.wall));
    // The resident set a started process already holds (its shared libraries and their data)
    // against what the work adds to it.
    const double oursGrowth = double(oursMedian.rssKb - oursStart.rssKb) / 1024.0;
    const double theirsGrowth = double(theirsMedian.rssKb - theirsStart.rssKb) / 1024.0;
    std::printf(
        "    peak RSS at start alone: ours %.1f MB, rsvg %.1f MB; growth by the work: ours %.1f "
        "MB, "
        "rsvg %.1f MB, ratio %.2f x\n",
        double(oursStart.rssKb) / 1024.0, double(theirsStart.rssKb) / 1024.0, oursGrowth,
        theirsGrowth, oursGrowth / theirsGrowth);
    return 0;
}

// Child that starts and ends: the cost of this executable's start.
int IdleChild(int, char**) {
    return 0;
}

// ---- Roll captions (bench/RollCaptionBenchCase.h) ----

int RunRollCase(const std::string& dir, const std::string& self) {
    return rollbench::RunRollCaptionCase(kRounds, dir, self) ? 0 : 1;
}

// ---- The cases ----

struct BenchCase {
    const char* name;
    int (*run)(const std::string& dir, const std::string& self);  // none: a child mode only
    int (*child)(int argc, char** argv);  // the arguments after "--child <name>"
};

const BenchCase kCases[] = {
    {"paint", RunPaintCase, PaintChild},
    {"roll", RunRollCase, rollbench::RollChild},
    {"idle", nullptr, IdleChild},
};

}  // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        for (const BenchCase& c : kCases)
            if (std::strcmp(argv[2], c.name) == 0) return c.child(argc - 3, argv + 3);
        return 2;
    }
    const std::string dir =
        benchsupport::BenchFolder(argc > 1 ? argv[1] : nullptr, "paint_caption_bench");
    if (dir.empty()) return 1;
    std::printf("paint and caption bench in %s, %d rounds alternated\n", dir.c_str(), kRounds);
    int failed = 0;
    for (const BenchCase& c : kCases) {
        if (!c.run) continue;
        std::printf("%s\n", c.name);
        if (c.run(dir, self) != 0) {
            std::printf("  %s failed\n", c.name);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
