#pragma once
// FontFace: one font file face opened twice, for shaping (HarfBuzz over the file's tables) and for
// rendering (FreeType). Colour bitmap faces (no outlines, fixed strikes) are scaled from their
// strike to the requested size. `emboldenSynthetic` and `obliqueSynthetic` are set when the
// requested weight or slant had no face of its own and are applied at rendering time.
// Thread contract: owned by one FontCatalog and used from that catalog's thread only.

#include <hb.h>

#include <cstdint>
#include <memory>
#include <string>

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

    bool emboldenSynthetic = false;
    bool obliqueSynthetic = false;

    FontFace() = default;  // use Open

  private:
    std::string path_;
    FT_Face ft_ = nullptr;
    hb_font_t* hbFont_ = nullptr;
    bool colorBitmap_ = false;
};

}  // namespace platform::text
