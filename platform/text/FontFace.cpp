/*
 * Opens a font file in FreeType and HarfBuzz under the same face index, so glyph numbers from
 * shaping can be rendered. The size given to SetShapingSize stays on the HarfBuzz font and applies
 * to later Shape calls, so it must be set first; Metrics takes its own size and leaves that one
 * alone.
 */
#include "platform/text/FontFace.h"

#include <cstdio>

#include "platform/SystemLog.h"

namespace platform::text {

std::unique_ptr<FontFace> FontFace::Open(FT_Library library, const std::string& path, int index) {
    auto face = std::make_unique<FontFace>();
    face->path_ = path;
    if (FT_New_Face(library, path.c_str(), index, &face->ft_) != 0) {
        face->ft_ = nullptr;
        PLATFORM_LOG(kWarning, nullptr, "text: cannot open font file %s (face %d)", path.c_str(),
                     index);
        return nullptr;
    }
    hb_blob_t* blob = hb_blob_create_from_file(path.c_str());
    hb_face_t* hbFace = hb_face_create(blob, static_cast<unsigned>(index));
    // hb_face_create takes its own reference to the blob, and hb_font_create to the face below, so
    // the local ones are dropped and the font keeps both alive.
    hb_blob_destroy(blob);
    face->hbFont_ = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    face->colorBitmap_ =
        !FT_IS_SCALABLE(face->ft_) || (FT_HAS_COLOR(face->ft_) && FT_HAS_FIXED_SIZES(face->ft_));
    return face;
}

FontFace::~FontFace() {
    plans_.clear();
    if (hbFont_) hb_font_destroy(hbFont_);
    if (ft_) FT_Done_Face(ft_);
}

void FontFace::SetShapingSize(double size) {
    const int scale = static_cast<int>(size * 64.0 + 0.5);
    hb_font_set_scale(hbFont_, scale, scale);
}

// Plans depend on the face and the segment properties, not on the scale, so a kept plan serves any
// size.
void FontFace::Shape(hb_buffer_t* buffer) {
    hb_segment_properties_t props{};
    hb_buffer_get_segment_properties(buffer, &props);
    hb_shape_plan_t* plan = nullptr;
    for (const Plan& p : plans_)
        if (hb_segment_properties_equal(&p.props, &props)) plan = p.plan.get();
    if (!plan && plans_.size() < kMaxPlans) {
        // Variation coordinates select feature variations, so they belong in the plan's key; this
        // font never sets any.
        plan = hb_shape_plan_create_cached(hb_font_get_face(hbFont_), &props, nullptr, 0, nullptr);
        plans_.push_back({props, std::unique_ptr<hb_shape_plan_t, PlanDeleter>(plan)});
    }
    if (plan) {
        hb_shape_plan_execute(plan, hbFont_, buffer, nullptr, 0);
    } else {
        hb_shape(hbFont_, buffer, nullptr, 0);
    }
}

FontMetrics FontFace::Metrics(double size) const {
    hb_font_extents_t ext{};
    // A sub-font carries the scale, so hbFont_ keeps its shaping size. At 16 pixels the scale is
    // 1024, and an ascender of 960 comes out as 15.
    hb_font_t* font = hb_font_create_sub_font(hbFont_);
    const int scale = static_cast<int>(size * 64.0 + 0.5);
    hb_font_set_scale(font, scale, scale);
    hb_font_get_h_extents(font, &ext);
    hb_font_destroy(font);
    return {ext.ascender / 64.0, -ext.descender / 64.0, ext.line_gap / 64.0};
}

}  // namespace platform::text
