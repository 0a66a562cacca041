#include "renderer/nodes/RenderTextViewImp.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/MutexLock.h"
#include "platform/text/GlyphPainter.h"
#include "platform/text/TextLayout.h"
#include "platform/text/Utf8.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

using platform::text::TextAlign;
using platform::text::TextLayouter;
using platform::text::TextStyle;

constexpr double kMinSize = 1.0;
constexpr double kMaxSize = 2000.0;
constexpr double kStrokeWidth = 0.08;    // of the size, centred on the outline
constexpr double kOutlinedWidth = 0.03;  // of the size, in the fill colour

struct OutlinedFamilyList {
    platform::Mutex mutex;
    std::vector<std::string> families GUARDED_BY(mutex);
};
OutlinedFamilyList& Outlined() {
    static OutlinedFamilyList list;
    return list;
}

// The box a layout inks when drawn with its block's top-left at (0, 0): its lines' boxes joined
// with every visible glyph's ink (outline radius included), pens and baselines rounded as drawn.
struct Extents {
    double left = 0, top = 0, right = 0, bottom = 0;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

Extents InkExtents(const platform::text::TextLayoutResult& layout, double size, double radius) {
    Extents e{0, 0, 0, layout.height};
    bool first = true;
    for (const auto& line : layout.lines) {
        e.left = first ? line.x : std::min(e.left, line.x);
        e.right = first ? line.x + line.width : std::max(e.right, line.x + line.width);
        first = false;
        for (const auto& g : line.glyphs) {
            platform::text::InkBox ink;
            if (!g.visible ||
                !platform::text::GlyphPainter::Measure(*g.face, g.glyph, size, ink, radius) ||
                ink.empty())
                continue;
            const double pen = std::round(line.x + g.x);
            const double base = std::round(line.baseline - g.yOffset);
            e.left = std::min(e.left, pen + ink.left);
            e.right = std::max(e.right, pen + ink.left + ink.width);
            e.top = std::min(e.top, base + ink.top);
            e.bottom = std::max(e.bottom, base + ink.top + ink.height);
        }
    }
    return e;
}

// The shift along one side that brings [lo, hi], placed at `at`, within [0, side]; one too long
// for the side is centred on it.
double IntoView(double lo, double hi, double at, double side) {
    if (hi - lo > side) return (side - (lo + hi)) / 2 - at;
    if (at + lo < 0) return -(at + lo);
    if (at + hi > side) return side - (at + hi);
    return 0;
}

platform::text::Paint ToPaint(const TextRgba& c) {
    const auto byte = [](double v) {
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
}

}  // namespace

RenderTextViewImp::RenderTextViewImp(double width, double height)
    : width_(width), height_(height) {}

void RenderTextViewImp::SetOutlinedFamilies(std::vector<std::string> families) {
    OutlinedFamilyList& list = Outlined();
    platform::MutexLock lock(list.mutex);
    list.families = std::move(families);
}

std::vector<std::string> RenderTextViewImp::OutlinedFamilies() {
    OutlinedFamilyList& list = Outlined();
    platform::MutexLock lock(list.mutex);
    return list.families;
}

std::string RenderTextViewImp::fontFamily() const {
    return fontName_ ? *fontName_ : std::string("Helvetica");
}

RenderTextViewImp::Size RenderTextViewImp::stringSizeWithText(const std::string& text,
                                                              double fontSize) {
    // Bad text measures empty without asking the layout, which would log it at every step of the
    // size search; drawText's one layout logs it once.
    if (!(fontSize > 0) || !platform::text::IsValidUtf8(text)) return {};
    TextLayouter layouter(catalog_);
    TextStyle style;
    style.family = fontFamily();
    style.size = fontSize;
    const auto r = layouter.Layout(text, style, width_, TextAlign::kCenter, width_);
    return {r.width, r.height};
}

// The outline does not change the layout: same measure as the fill.
RenderTextViewImp::Size RenderTextViewImp::strokeStringSizeWithText(const std::string& text,
                                                                    double fontSize) {
    return stringSizeWithText(text, fontSize);
}

double RenderTextViewImp::fontSizeBetween(double min, double max) {
    return binarySearchForFontSize(min, max);
}

double RenderTextViewImp::binarySearchForFontSize(double min, double max) {
    const std::string text = text_.value_or("");
    while (max >= min) {
        const double mid = (min + max) * 0.5;
        const Size s = stringSizeWithText(text, mid);
        if (s.height > height_ || s.width > width_) {
            max = mid - 0.4;
        } else {
            min = mid + 0.4;
        }
    }
    const Size s = stringSizeWithText(text, min);
    return (s.width > width_ || s.height > height_) ? min - 1 : min;
}

bool RenderTextViewImp::captureWithData(std::vector<uint8_t>& pixels) {
    pixels.clear();
    if (!(width_ >= 1) || !(height_ >= 1)) return false;
    if (width_ > kMaxSide || height_ > kMaxSide) {
        TOLM_LOG(kLogError)
        ("text image %.0f x %.0f refused: a side is over %d", width_, height_, kMaxSide);
        return false;
    }
    const int w = static_cast<int>(width_);
    const int h = static_cast<int>(height_);
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    const platform::text::Paint bg = ToPaint(labelColor_);
    const uint8_t px[4] = {static_cast<uint8_t>((bg.r * bg.a + 127) / 255),
                           static_cast<uint8_t>((bg.g * bg.a + 127) / 255),
                           static_cast<uint8_t>((bg.b * bg.a + 127) / 255), bg.a};
    if (bg.a != 0)
        for (size_t i = 0; i < pixels.size(); i += 4) std::copy(px, px + 4, pixels.data() + i);
    drawText(pixels.data(), w, h);
    return true;
}

void RenderTextViewImp::drawText(uint8_t* pixels, int width, int height) {
    const std::string text = text_.value_or("");
    fontSize_ = fontSizeBetween(kMinSize, kMaxSize);
    // The halving search with its 0.4 steps can stop up to 0.8 short of the largest fit; a short
    // bisection over the next 0.9 closes that gap so the size is the largest to 0.1.
    if (fontSize_ >= kMinSize) {
        double lo = fontSize_;
        double hi = std::min(fontSize_ + 0.9, kMaxSize + 0.1);
        while (hi - lo > 0.1) {
            const double mid = (lo + hi) / 2;
            const Size s = stringSizeWithText(text, mid);
            (s.width > width_ || s.height > height_ ? hi : lo) = mid;
        }
        fontSize_ = lo;
    }
    if (fontSize_ < kMinSize) fontSize_ = kMinSize;  // nothing fits: smallest size, clipped
    if (text.empty()) {
        textSize_ = stringSizeWithText(text, fontSize_);
        return;
    }

    TextLayouter layouter(catalog_);
    TextStyle style;
    style.family = fontFamily();
    const auto families = OutlinedFamilies();
    const bool outlined =
        std::find(families.begin(), families.end(), style.family) != families.end();
    const auto radiusAt = [&](double size) {
        return std::max(isStroke_ ? size * kStrokeWidth / 2 : 0.0,
                        outlined ? size * kOutlinedWidth / 2 : 0.0);
    };
    // The search fits the layout's box; ink past it (a left bearing below 0 at a line's start, an
    // overhang at its end, the outline) must fit too: the size shrinks by the ink's overflow.
    platform::text::TextLayoutResult layout;
    Extents ink;
    for (int attempt = 0;; ++attempt) {
        style.size = fontSize_;
        layout = layouter.Layout(text, style, width_, TextAlign::kCenter, width_);
        ink = InkExtents(layout, fontSize_, radiusAt(fontSize_));
        const double over = std::max(ink.width() / width_, ink.height() / height_);
        if (over <= 1 || fontSize_ <= kMinSize || attempt == 8) break;
        fontSize_ = std::max(kMinSize, std::floor(fontSize_ / over * 10) / 10 - 0.1 * attempt);
    }
    textSize_ = {layout.width, layout.height};
    const double top = (height_ - layout.height) / 2;
    // Lines stay centred unless their ink would leave the view; then the block moves just enough.
    const double dx = IntoView(ink.left, ink.right, 0, width_);
    const double dy = IntoView(ink.top, ink.bottom, std::round(top), height_);
    const platform::text::RgbaTarget target{pixels, width, height, static_cast<size_t>(width) * 4};
    const platform::text::Paint fill = ToPaint(textColor_.value_or(TextRgba{}));

    const auto drawAll = [&](const platform::text::Paint& paint, double radius) {
        for (const auto& line : layout.lines)
            for (const auto& g : line.glyphs)
                if (g.visible)
                    platform::text::GlyphPainter::Draw(
                        *g.face, g.glyph, fontSize_, line.x + g.x + dx,
                        top + dy + line.baseline - g.yOffset, paint, target, radius);
    };
    if (isStroke_)
        drawAll(ToPaint(strokeColor_.value_or(TextRgba{})), fontSize_ * kStrokeWidth / 2);
    if (outlined) drawAll(fill, fontSize_ * kOutlinedWidth / 2);
    drawAll(fill, 0);
}

}  // namespace tolm
