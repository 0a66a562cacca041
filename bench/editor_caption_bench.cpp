// Caption layout of the native editor: a 100-glyph caption at 72 px laid out as the editor does it
// (glyph bitmaps through the text generator delegate, boxes moved and grown, one distance field
// per glyph through the glyph cache), against FreeType's own distance fields (FT_RENDER_MODE_SDF,
// spread 12 like the cache's padding) of the same characters at the same size.
// - cold: a fresh glyph cache (3 workers) for each layout, so every distinct glyph is computed;
// - warm: one cache kept while the previous layout's fields are still held (as a shown caption
//   holds them), so every glyph comes from the cache;
// - FreeType: load and render each of the 100 characters on the calling thread.
// The three run alternated, 15 rounds; medians of wall time. Targets: cold at most 1.0x
// FreeType's time, warm at least 10x faster than FreeType.
//
// Usage: zanfo_bench_editor_caption. Exit status 1 when a layout fails or the font is missing.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "engine/editor/native/CaptionLayout.h"
#include "engine/model/Caption.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "platform/text/FontCatalog.h"

namespace {

using namespace zerivo::nerbo;

constexpr int kRounds = 15;
constexpr int32_t kViewW = 1280;
constexpr int32_t kViewH = 720;  // font size = 0.1 x 720 = 72 px
// 100 characters on one line.
const std::string kText =
    "The quick brown fox jumps over the lazy dog; PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! 01234567"
    "89 ok?";

std::shared_ptr<Caption> MakeCaption() {
    auto caption = std::make_shared<Caption>();
    caption->setText(kText);
    FontStyle style;
    style.fontPath = "DejaVu Sans";
    style.fontSizeRatio = 0.1f;
    caption->setFontStyle(style);
    caption->setTextGeneratorDelegate(std::make_shared<FreeTypeTextDelegate>());
    return caption;
}

// One timed layout; -1 when it fails.
double TimeLayout(SdfManager& cache, const std::shared_ptr<Caption>& caption) {
    const double start = benchsupport::WallSeconds();
    const int32_t rc =
        CaptionLayout::Generate(*caption, cache, CaptionLayout::kBorder, kViewW, kViewH);
    const double elapsed = benchsupport::WallSeconds() - start;
    if (rc != 0 || !caption->getTextBitmapData() ||
        caption->getTextBitmapData()->glyphs.size() != kText.size())
        return -1;
    return elapsed;
}

struct FreeTypeSdf {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeTypeSdf() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
    bool Open(const std::string& path) {
        if (FT_Init_FreeType(&library) != 0) return false;
        FT_Int spread = 12;
        FT_Property_Set(library, "sdf", "spread", &spread);
        return FT_New_Face(library, path.c_str(), 0, &face) == 0 &&
               FT_Set_Pixel_Sizes(face, 0, 72) == 0;
    }
    // Distance fields of every character of the text; -1 on a failure.
    double Time(size_t* pixels) {
        const double start = benchsupport::WallSeconds();
        size_t total = 0;
        for (const char c : kText) {
            if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_DEFAULT) != 0) return -1;
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) != 0) return -1;
            total += size_t(face->glyph->bitmap.width) * face->glyph->bitmap.rows;
        }
        const double elapsed = benchsupport::WallSeconds() - start;
        *pixels = total;
        return elapsed;
    }
};

}  // namespace

int main() {
    const std::string font = platform::text::FontCatalog::MatchFile("DejaVu Sans");
    FreeTypeSdf freetype;
    if (font.empty() || !freetype.Open(font)) {
        std::fprintf(stderr, "DejaVu Sans cannot be opened\n");
        return 1;
    }

    SdfManager warmCache(12);
    std::shared_ptr<Caption> held = MakeCaption();  // keeps the warm cache's fields alive
    if (TimeLayout(warmCache, held) < 0) {
        std::fprintf(stderr, "caption layout failed\n");
        return 1;
    }

    std::vector<double> cold, warm, reference;
    size_t ftPixels = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double ft = freetype.Time(&ftPixels);

        auto fresh = std::make_unique<SdfManager>(12);
        const double c = TimeLayout(*fresh, MakeCaption());
        fresh.reset();

        auto caption = MakeCaption();
        const double w = TimeLayout(warmCache, caption);
        held = caption;

        if (ft < 0 || c < 0 || w < 0) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        reference.push_back(ft);
        cold.push_back(c);
        warm.push_back(w);
    }

    const double ft = benchsupport::Median(reference);
    const double c = benchsupport::Median(cold);
    const double w = benchsupport::Median(warm);
    // The cache computes each distinct glyph once per layout; FreeType renders every one.
    const size_t distinct = std::set<char>(kText.begin(), kText.end()).size();
    std::printf("caption of %zu glyphs (%zu distinct) at 72 px, %d rounds, medians of wall time\n",
                kText.size(), distinct, kRounds);
    std::printf("  FreeType FT_RENDER_MODE_SDF (spread 12): %8.3f ms (%zu field pixels)\n",
                ft * 1e3, ftPixels);
    std::printf(
        "  layout + fields, cold cache (3 workers): %8.3f ms  = %.2fx FreeType "
        "(target <= 1.0)\n",
        c * 1e3, c / ft);
    std::printf(
        "  layout + fields, warm cache:             %8.3f ms  FreeType / warm = %.1fx "
        "(target >= 10)\n",
        w * 1e3, ft / w);
    return 0;
}
