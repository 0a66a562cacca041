// Caption text layout: a two-line caption of about 40 characters at 72 px, laid out the way the
// editor does it for 1080p: glyph bitmaps through the text generator delegate, then one padded
// distance field per glyph through the glyph cache (padding 12).
// - GlyphBitmaps: the delegate call alone.
// - DistanceFieldsCold: a fresh glyph cache for each layout, every field computed on the workers.
// - DistanceFieldsWarm: one cache kept across layouts while the previous layout's fields are still
//   held (as a shown caption holds them), so every request is answered from the cache.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/model/FreeTypeTextDelegate.h"
#include "engine/model/SdfManager.h"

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

}  // namespace

BENCHMARK_MAIN();
