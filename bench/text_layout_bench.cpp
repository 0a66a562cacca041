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

#include <benchmark/benchmark.h>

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

#include "engine/model/FreeTypeTextDelegate.h"
#include "engine/model/SdfManager.h"
#include "platform/text/FontCatalog.h"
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

}  // namespace

BENCHMARK_MAIN();
