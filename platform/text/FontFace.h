#pragma once
// FontFace: one font file face opened twice, for shaping (HarfBuzz over the file's tables) and for
// rendering (FreeType). Colour bitmap faces (no outlines, fixed strikes) are scaled from their
// strike to the requested size. `emboldenSynthetic` and `obliqueSynthetic` are set when the
// requested weight or slant had no face of its own and are applied at rendering time. Shape gives
// what hb_shape gives, with the shaping plan of each set of segment properties made once and kept
// (hb_shape looks its plan up again on every call).
// Thread contract: owned by one FontCatalog and used from that catalog's thread only.

#include <hb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace platform::text {

struct FontMetrics {
    double ascent = 0;   // above the baseline, positive
    double descent = 0;  // below the baseline, positive
    double lineGap = 0;
};

class FontFace {
  public:
    // Null (with an error line) when the file cannot be opened.
    static std::unique_ptr<FontFace> Open(FT_Library library, const std::string& path, int index);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    const std::string& path() const { return path_; }
    FT_Face ft() const { return ft_; }
    hb_font_t* hb() const { return hbFont_; }
    bool isColorBitmap() const { return colorBitmap_; }
    bool HasChar(char32_t cp) const { return FT_Get_Char_Index(ft_, cp) != 0; }
    // Metrics at `size` pixels per em.
    FontMetrics Metrics(double size) const;
    // Sets HarfBuzz's scale to `size` pixels per em (positions in 1/64 pixel).
    void SetShapingSize(double size);
    // Shapes `buffer` (its segment properties set) with the default features.
    void Shape(hb_buffer_t* buffer);

    bool emboldenSynthetic = false;
    bool obliqueSynthetic = false;

    FontFace() = default;  // use Open

  private:
    struct PlanDeleter {
        void operator()(hb_shape_plan_t* p) const { hb_shape_plan_destroy(p); }
    };
    struct Plan {
        hb_segment_properties_t props;
        std::unique_ptr<hb_shape_plan_t, PlanDeleter> plan;
    };
    static constexpr size_t kMaxPlans = 32;  // past this, plans are looked up per call

    std::string path_;
    FT_Face ft_ = nullptr;
    hb_font_t* hbFont_ = nullptr;
    bool colorBitmap_ = false;
    std::vector<Plan> plans_;
};

}  // namespace platform::text
