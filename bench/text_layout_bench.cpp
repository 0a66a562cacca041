// Caption text layout: a two-line caption of about 40 characters at 72 px, laid out the way the
// editor does it for 1080p: glyph bitmaps through the text generator delegate, then one padded
// distance field per glyph through the glyph cache (padding 12).
// - GlyphBitmaps: the delegate call alone.
// - DistanceFieldsCold: a fresh glyph cache for each layout, every field computed on the workers.
// - DistanceFieldsWarm: one cache kept across layouts while the previous layout's fields are still
//   held (as a shown caption holds them), so every request is answered from the cache.
// - TextImage: the text image of the caption for a 1920 x 270 box (outlined), and drawtext drawing
//   the same lines on 1080p frames; the ratio is drawtext's time over ours (target >= 1).
// - TimeCodeRelayout: glyph bitmaps of a running time code every frame, 1,000 frames, against
//   drawtext's "%{pts}"; resident memory growth over the run is printed (flat is expected).
// - ArabicParagraph, MixedParagraph: the text layout of a long paragraph at 32 px wrapped at
//   1000 px (bidi levels, runs, shaping, line breaks, visual order), and HarfBuzz's hb_shape of
//   the same runs alone, in turn in every iteration on the thread's CPU clock; the ratio is ours
//   over hb_shape's, of the medians (target <= 1.5).
// - HundredThousandCharacters: one mixed paragraph of 100,000 characters laid out at 16 px
//   wrapped at 900 px; the bound is 1 s a layout.

#include <benchmark/benchmark.h>
#include <hb.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "engine/model/SdfManager.h"
#include "platform/text/FontCatalog.h"
#include "platform/text/TextLayout.h"
#include "renderer/nodes/RenderTextViewImp.h"
#include "renderer/nodes/TextImageCreator.h"

namespace {

using zerivo::nerbo::FreeTypeTextDelegate;
using zerivo::nerbo::SdfManager;
using zerivo::nerbo::TextBitmapData;
using zerivo::nerbo::TextGeneratorParam;

const std::string kCaption = "Morning light over the harbour,\nboats at 06:45";

TextGeneratorParam CaptionParam() {
    TextGeneratorParam param;
    param.fontName = "DejaVu Sans";
    param.fontSize = 72;
    param.textAlignment = 2;
    return param;
}

std::vector<SdfManager::Bitmap> Fields(SdfManager& manager, const TextBitmapData& text,
                                       const TextGeneratorParam& param) {
    std::vector<SdfManager::Future> futures;
    futures.reserve(text.glyphs.size());
    for (const auto& glyph : text.glyphs)
        futures.push_back(manager.getGlyphSdf(SdfManager::makeGlyphKey(param, glyph->codePoint),
                                              glyph->bitmap, glyph->codePoint != 0));
    std::vector<SdfManager::Bitmap> fields;
    fields.reserve(futures.size());
    for (const SdfManager::Future& future : futures) fields.push_back(future.get());
    return fields;
}

void GlyphBitmaps(benchmark::State& state) {
    FreeTypeTextDelegate delegate;
    const TextGeneratorParam param = CaptionParam();
    for (auto _ : state) {
        auto text = delegate.generateTextBitmap(kCaption, param);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(GlyphBitmaps)->Unit(benchmark::kMicrosecond);

void DistanceFieldsCold(benchmark::State& state) {
    FreeTypeTextDelegate delegate;
    const TextGeneratorParam param = CaptionParam();
    auto text = delegate.generateTextBitmap(kCaption, param);
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<SdfManager>(12);
        state.ResumeTiming();
        auto fields = Fields(*manager, *text, param);
        benchmark::DoNotOptimize(fields);
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
    state.counters["glyphs"] = static_cast<double>(text->glyphs.size());
}
BENCHMARK(DistanceFieldsCold)->Unit(benchmark::kMicrosecond)->UseRealTime();

void DistanceFieldsWarm(benchmark::State& state) {
    FreeTypeTextDelegate delegate;
    const TextGeneratorParam param = CaptionParam();
    auto text = delegate.generateTextBitmap(kCaption, param);
    SdfManager manager(12);
    auto shown = Fields(manager, *text, param);
    for (auto _ : state) {
        auto fields = Fields(manager, *text, param);
        benchmark::DoNotOptimize(fields);
        shown.swap(fields);
    }
}
BENCHMARK(DistanceFieldsWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ffmpeg's drawtext on 1920 x 1080 frames: seconds per frame of the filter alone, from two
// "-benchmark" runs (with the filter, and without it). 0 when ffmpeg is missing or fails.
double DrawtextSecondsPerFrame(const std::string& filter, int frames) {
    const auto run = [&](const std::string& vf) {
        const std::string cmd =
            "ffmpeg -hide_banner -nostdin -benchmark -f lavfi -i "
            "color=black:s=1920x1080:r=30,format=yuv420p -frames:v " +
            std::to_string(frames) + (vf.empty() ? "" : " -vf '" + vf + "'") + " -f null - 2>&1";
        FILE* pipe = popen(cmd.c_str(), "r");
        if (!pipe) return -1.0;
        char line[512];
        double utime = -1;
        while (std::fgets(line, sizeof line, pipe)) {
            const char* at = std::strstr(line, "bench: utime=");
            if (at) utime = std::atof(at + 13);
        }
        pclose(pipe);
        return utime;
    };
    const double with = run(filter);
    const double without = run("");
    if (with < 0 || without < 0) return 0;
    return std::max(0.0, with - without) / frames;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string DejaVuFile() {
    return platform::text::FontCatalog::MatchFile("DejaVu Sans");
}

// (b) The text image of the caption for a 1920 x 270 box, against drawtext drawing the same two
// lines (at the fitted size) on a 1080p frame.
void TextImage(benchmark::State& state) {
    tolm::TextImageCreator creator;
    double size = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto image = creator.createImage(kCaption, "DejaVu Sans", true, 0xFFFFFFFF, 0xFF000000,
                                         0x00000000, 1920, 270);
        benchmark::DoNotOptimize(image);
    }
    const double ours = SecondsSince(start) / static_cast<double>(state.iterations());
    tolm::RenderTextViewImp view(1920, 270);
    view.setText(kCaption);
    view.setFontName(std::string("DejaVu Sans"));
    std::vector<uint8_t> pixels;
    view.captureWithData(pixels);
    size = view.fontSize();
    // The two lines go through text files, which need no filter-graph escaping.
    char folder[] = "/tmp/text_layout_bench_XXXXXX";
    double drawtext = 0;
    if (mkdtemp(folder)) {
        const std::string first = std::string(folder) + "/1.txt";
        const std::string second = std::string(folder) + "/2.txt";
        std::ofstream(first) << "Morning light over the harbour,";
        std::ofstream(second) << "boats at 06:45";
        const std::string common = ":fontsize=" + std::to_string(static_cast<int>(size)) +
                                   ":borderw=3:fontcolor=white:x=(w-text_w)/2:y=";
        drawtext = DrawtextSecondsPerFrame(
            "drawtext=fontfile=" + DejaVuFile() + ":textfile=" + first + common + "810," +
                "drawtext=fontfile=" + DejaVuFile() + ":textfile=" + second + common + "950",
            200);
        std::remove(first.c_str());
        std::remove(second.c_str());
        rmdir(folder);
    }
    state.counters["drawtext_s"] = drawtext;
    state.counters["ratio_drawtext_over_ours"] = ours > 0 ? drawtext / ours : 0;
    state.counters["fitted_size"] = size;
}
BENCHMARK(TextImage)->Unit(benchmark::kMicrosecond);

// Resident memory in bytes, from /proc/self/statm.
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// (c) Glyph bitmaps of a running time code, relaid out every frame, against drawtext's "%{pts}";
// resident memory before and after the run shows whether it stays flat.
void TimeCodeRelayout(benchmark::State& state) {
    FreeTypeTextDelegate delegate;
    TextGeneratorParam param = CaptionParam();
    int64_t frame = 0;
    const auto timeCode = [](int64_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                      static_cast<long long>(n / 108000), static_cast<long long>(n / 1800 % 60),
                      static_cast<long long>(n / 30 % 60),
                      static_cast<long long>(n % 30 * 1000 / 30));
        return std::string(text);
    };
    for (int i = 0; i < 20; ++i) delegate.generateTextBitmap(timeCode(frame++), param);
    const double before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto text = delegate.generateTextBitmap(timeCode(frame++), param);
        benchmark::DoNotOptimize(text);
    }
    const double ours = SecondsSince(start) / static_cast<double>(state.iterations());
    state.counters["rss_growth_bytes"] = ResidentBytes() - before;
    const double drawtext =
        DrawtextSecondsPerFrame("drawtext=fontfile=" + DejaVuFile() +
                                    ":text=%{pts}:fontsize=72:fontcolor=white:x=100:y=100",
                                200);
    state.counters["drawtext_s"] = drawtext;
    state.counters["ratio_drawtext_over_ours"] = ours > 0 ? drawtext / ours : 0;
}
BENCHMARK(TimeCodeRelayout)->Unit(benchmark::kMicrosecond)->Iterations(1000);

std::string Paragraph(const std::vector<std::string>& words, size_t codePoints) {
    std::string text;
    size_t count = 0;
    for (size_t i = 0; count < codePoints; ++i) {
        const std::string& w = words[i % words.size()];
        text += (i ? " " : "") + w;
        for (char c : w) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        ++count;
    }
    return text;
}

const std::vector<std::string> kArabicWords = {"مرحبا", "بالعالم", "هذا", "نص",
                                               "طويل",  "للتجربة", "مع",  "كلمات",
                                               "عربية", "كثيرة",   "في",  "السطر"};
const std::vector<std::string> kMixedWords = {"abc",
                                              "שלום",
                                              "123",
                                              "def",
                                              "עולם",
                                              "مرحبا",
                                              "video",
                                              "2024",
                                              "بالعالم",
                                              "(x)",
                                              "\xE2\x81\xA7שלום 12\xE2\x81\xA9",
                                              "end."};

// Each iteration times one layout and then hb_shape over the layout's own runs (same font, size,
// direction, script and context), both on this thread's CPU clock, so load from other processes
// and drift over the run fall on both sides alike. Both sides are warmed first (fonts open,
// shaping plans made, ICU iterators loaded). The iteration time is the layout's; the ratio is of
// the two medians.
void LayoutBesideHbShape(benchmark::State& state, const std::string& text) {
    platform::text::FontCatalog catalog;
    platform::text::TextLayouter layouter(catalog);
    platform::text::TextStyle style;
    style.family = "DejaVu Sans";
    style.size = 32;
    const auto layout = layouter.Layout(text, style, 1000, platform::text::TextAlign::kStart);
    struct Item {
        platform::text::FontFace* face;
        size_t begin, end;
        uint8_t level;
        uint32_t script;
    };
    std::vector<Item> items;
    for (const auto& line : layout.lines)
        for (const auto& run : line.runs)
            if (run.endGlyph > run.firstGlyph)
                items.push_back({line.glyphs[run.firstGlyph].face,
                                 layout.clusters[run.firstCluster].begin,
                                 layout.clusters[run.endCluster - 1].end, run.level, run.script});
    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(),
                                                                      &hb_buffer_destroy);
    const auto shapeItems = [&] {
        for (const Item& item : items) {
            item.face->SetShapingSize(style.size);
            hb_buffer_clear_contents(buffer.get());
            hb_buffer_add_utf8(buffer.get(), text.data(), static_cast<int>(text.size()),
                               static_cast<unsigned>(item.begin),
                               static_cast<int>(item.end - item.begin));
            hb_buffer_set_direction(buffer.get(),
                                    item.level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            if (item.script)
                hb_buffer_set_script(buffer.get(), static_cast<hb_script_t>(item.script));
            hb_buffer_guess_segment_properties(buffer.get());
            hb_shape(item.face->hb(), buffer.get(), nullptr, 0);
            benchmark::DoNotOptimize(hb_buffer_get_length(buffer.get()));
        }
    };
    shapeItems();
    benchmark::DoNotOptimize(layouter.Layout(text, style, 1000, platform::text::TextAlign::kStart));

    std::vector<double> ours;
    std::vector<double> shaping;
    for (auto _ : state) {
        const double start = benchsupport::ThreadCpuSeconds();
        {
            auto laid = layouter.Layout(text, style, 1000, platform::text::TextAlign::kStart);
            benchmark::DoNotOptimize(laid);
        }  // freeing the result is part of the layout's cost
        const double between = benchsupport::ThreadCpuSeconds();
        shapeItems();
        const double end = benchsupport::ThreadCpuSeconds();
        ours.push_back(between - start);
        shaping.push_back(end - between);
        state.SetIterationTime(between - start);
    }
    const double oursMedian = benchsupport::Median(ours);
    const double shapingMedian = benchsupport::Median(shaping);
    state.counters["lines"] = static_cast<double>(layout.lines.size());
    state.counters["runs"] = static_cast<double>(items.size());
    state.counters["ours_s"] = oursMedian;
    state.counters["hb_shape_s"] = shapingMedian;
    state.counters["ratio_ours_over_hb_shape"] = shapingMedian > 0 ? oursMedian / shapingMedian : 0;
}

void ArabicParagraph(benchmark::State& state) {
    LayoutBesideHbShape(state, Paragraph(kArabicWords, 2000));
}
BENCHMARK(ArabicParagraph)->Unit(benchmark::kMicrosecond)->UseManualTime();

void MixedParagraph(benchmark::State& state) {
    LayoutBesideHbShape(state, Paragraph(kMixedWords, 2000));
}
BENCHMARK(MixedParagraph)->Unit(benchmark::kMicrosecond)->UseManualTime();

void HundredThousandCharacters(benchmark::State& state) {
    const std::string text = Paragraph(kMixedWords, 100000);
    platform::text::FontCatalog catalog;
    platform::text::TextLayouter layouter(catalog);
    platform::text::TextStyle style;
    style.size = 16;
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto layout = layouter.Layout(text, style, 900, platform::text::TextAlign::kStart);
        worst = std::max(worst, SecondsSince(start));
        benchmark::DoNotOptimize(layout);
    }
    state.counters["worst_s"] = worst;
    state.counters["within_1s"] = worst <= 1.0 ? 1 : 0;
}
BENCHMARK(HundredThousandCharacters)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
