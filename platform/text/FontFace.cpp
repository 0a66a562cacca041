#include "platform/text/FontFace.h"

#include <cstdio>

namespace platform::text {

std::unique_ptr<FontFace> FontFace::Open(FT_Library library, const std::string& path, int index) {
    auto face = std::make_unique<FontFace>();
    face->path_ = path;
    if (FT_New_Face(library, path.c_str(), index, &face->ft_) != 0) {
        face->ft_ = nullptr;
        std::fprintf(stderr, "text: cannot open font file %s (face %d)\n", path.c_str(), index);
        return nullptr;
    }
    hb_blob_t* blob = hb_blob_create_from_file(path.c_str());
    hb_face_t* hbFace = hb_face_create(blob, static_cast<unsigned>(index));
    hb_blob_destroy(blob);
    face->hbFont_ = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    face->colorBitmap_ =
        !FT_IS_SCALABLE(face->ft_) || (FT_HAS_COLOR(face->ft_) && FT_HAS_FIXED_SIZES(face->ft_));
    return face;
}

FontFace::~FontFace() {
    if (hbFont_) hb_font_destroy(hbFont_);
    if (ft_) FT_Done_Face(ft_);
}

void FontFace::SetShapingSize(double size) {
    const int scale = static_cast<int>(size * 64.0 + 0.5);
    hb_font_set_scale(hbFont_, scale, scale);
}

FontMetrics FontFace::Metrics(double size) const {
    hb_font_extents_t ext{};
    hb_font_t* font = hb_font_create_sub_font(hbFont_);
    const int scale = static_cast<int>(size * 64.0 + 0.5);
    hb_font_set_scale(font, scale, scale);
    hb_font_get_h_extents(font, &ext);
    hb_font_destroy(font);
    return {ext.ascender / 64.0, -ext.descender / 64.0, ext.line_gap / 64.0};
}

}  // namespace platform::text
