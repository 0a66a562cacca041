#include "platform/text/TextLayout.h"

#include <hb.h>

#include <algorithm>
#include <memory>

#include "platform/text/EmojiSet.h"
#include "platform/text/TextSegmenter.h"
#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

struct BufferDeleter {
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

// Characters that need no glyph of their own face: joiners, selectors, controls.
bool IsIgnorable(char32_t cp) {
    return cp < 0x20 || cp == 0x200D || cp == 0x200C || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x2028 || cp == 0x2029 || cp == 0x85;
}

bool IsTrailingSpace(char32_t cp) {
    return cp == ' ' || cp == '\t' || cp == 0x3000 || cp == '\n' || cp == '\r' || cp == 0x0B ||
           cp == 0x0C || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

struct Segment {
    size_t firstCluster = 0;
    size_t endCluster = 0;
    double advance = 0;
    double trailing = 0;  // width of trailing white space
};

}  // namespace

TextLayoutResult TextLayouter::Layout(std::string_view text, const TextStyle& style,
                                      double wrapWidth, TextAlign align, double alignWidth) {
    TextLayoutResult out;
    if (text.empty() || !(style.size > 0) || !IsValidUtf8(text)) return out;
    FontFace* primary = catalog_.Primary(style.family, style.bold, style.italic);
    if (!primary) return out;
    FontFace* emojiFace = catalog_.Emoji();

    // Clusters with their faces; byte -> cluster index.
    const std::vector<size_t> bounds = TextSegmenter::GraphemeBoundaries(text);
    std::vector<uint32_t> clusterOfByte(text.size() + 1, 0);
    std::vector<bool> trailingSpace;
    size_t begin = 0;
    size_t utf16 = 0;
    for (size_t end : bounds) {
        TextCluster c;
        c.begin = begin;
        c.end = end;
        c.utf16Begin = utf16;
        FontFace* missingFace = nullptr;
        bool space = true;
        std::vector<uint16_t> units;
        for (size_t pos = begin; pos < end;) {
            const char32_t cp = DecodeUtf8(text, pos);
            if (cp >= 0x10000) {
                units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                units.push_back(static_cast<uint16_t>(cp));
            }
            if (emojiFace && EmojiSet::Contains(cp)) c.emoji = true;
            if (!missingFace && !IsIgnorable(cp) && !primary->HasChar(cp))
                missingFace = catalog_.FallbackFor(cp, primary);
            space = space && IsTrailingSpace(cp);
        }
        c.utf16Length = static_cast<int>(units.size());
        if (units.size() <= 4)
            for (uint16_t u : units) c.codePoint = (c.codePoint << 16) | u;
        c.face = c.emoji ? emojiFace : missingFace ? missingFace : primary;
        for (size_t b = begin; b < end; ++b)
            clusterOfByte[b] = static_cast<uint32_t>(out.clusters.size());
        out.clusters.push_back(c);
        trailingSpace.push_back(space);
        utf16 += units.size();
        begin = end;
    }
    if (out.clusters.empty()) return out;

    // Shape runs of one face; glyph advances summed per cluster.
    std::vector<PlacedGlyph> glyphs;
    std::vector<double> clusterAdvance(out.clusters.size(), 0.0);
    std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
    for (size_t i = 0; i < out.clusters.size();) {
        size_t j = i + 1;
        while (j < out.clusters.size() && out.clusters[j].face == out.clusters[i].face &&
               text[out.clusters[j].begin] != '\n')
            ++j;
        if (text[out.clusters[i].begin] == '\n' || text[out.clusters[i].begin] == '\r') j = i + 1;
        FontFace* face = out.clusters[i].face;
        face->SetShapingSize(style.size);
        hb_buffer_clear_contents(buffer.get());
        hb_buffer_add_utf8(buffer.get(), text.data(), static_cast<int>(text.size()),
                           static_cast<unsigned>(out.clusters[i].begin),
                           static_cast<int>(out.clusters[j - 1].end - out.clusters[i].begin));
        hb_buffer_guess_segment_properties(buffer.get());
        hb_buffer_set_direction(buffer.get(), HB_DIRECTION_LTR);
        hb_shape(face->hb(), buffer.get(), nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);
        for (unsigned g = 0; g < count; ++g) {
            PlacedGlyph pg;
            pg.face = face;
            pg.glyph = info[g].codepoint;
            pg.cluster = clusterOfByte[std::min<size_t>(info[g].cluster, text.size())];
            pg.advance = pos[g].x_advance / 64.0;
            pg.x = pos[g].x_offset / 64.0;  // offset now, pen added when lines are built
            pg.yOffset = pos[g].y_offset / 64.0;
            const char first = text[out.clusters[pg.cluster].begin];
            if (first == '\n' || first == '\r') {
                pg.advance = 0;
                pg.visible = false;
            }
            clusterAdvance[pg.cluster] += pg.advance;
            glyphs.push_back(pg);
        }
        i = j;
    }

    // Segments between break opportunities (hard breaks end paragraphs).
    std::vector<Segment> segments;
    std::vector<bool> hardAfter;
    size_t cluster = 0;
    for (const LineBreak& br : TextSegmenter::LineBreaks(text)) {
        Segment s;
        s.firstCluster = cluster;
        while (cluster < out.clusters.size() && out.clusters[cluster].end <= br.offset) {
            s.advance += clusterAdvance[cluster];
            ++cluster;
        }
        s.endCluster = cluster;
        for (size_t k = s.endCluster; k > s.firstCluster && trailingSpace[k - 1]; --k)
            s.trailing += clusterAdvance[k - 1];
        segments.push_back(s);
        hardAfter.push_back(br.mandatory && br.offset < text.size());
    }
    if (cluster < out.clusters.size()) {  // defensive: clusters past the last break
        Segment s{cluster, out.clusters.size(), 0, 0};
        for (size_t k = cluster; k < out.clusters.size(); ++k) s.advance += clusterAdvance[k];
        segments.push_back(s);
        hardAfter.push_back(false);
    }

    // Greedy lines as cluster ranges.
    struct Range {
        size_t first, end;
        double width;
    };
    std::vector<Range> ranges;
    Range line{0, 0, 0};
    double lineAdvance = 0;
    bool lineEmpty = true;
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment& seg = segments[s];
        const double content = seg.advance - seg.trailing;
        if (!lineEmpty && wrapWidth > 0 && lineAdvance + content > wrapWidth) {
            ranges.push_back(line);
            line = {seg.firstCluster, seg.firstCluster, 0};
            lineAdvance = 0;
            lineEmpty = true;
        }
        if (lineEmpty) line.first = seg.firstCluster;
        line.end = seg.endCluster;
        line.width = lineAdvance + content;
        lineAdvance += seg.advance;
        lineEmpty = false;
        if (hardAfter[s]) {
            ranges.push_back(line);
            line = {seg.endCluster, seg.endCluster, 0};
            lineAdvance = 0;
            lineEmpty = true;
        }
    }
    if (!lineEmpty || ranges.empty()) ranges.push_back(line);

    // Glyphs into lines (glyphs are in cluster order for left-to-right text).
    const FontMetrics base = primary->Metrics(style.size);
    size_t g = 0;
    double top = 0;
    for (const Range& r : ranges) {
        LayoutLine ll;
        ll.ascent = base.ascent;
        ll.descent = base.descent;
        ll.width = std::max(0.0, r.width);
        double pen = 0;
        while (g < glyphs.size() && glyphs[g].cluster < r.first) ++g;
        for (; g < glyphs.size() && glyphs[g].cluster < r.end; ++g) {
            PlacedGlyph pg = glyphs[g];
            pg.x += pen;
            pen += pg.advance;
            if (pg.face != primary) {
                const FontMetrics m = pg.face->Metrics(style.size);
                ll.ascent = std::max(ll.ascent, m.ascent);
                ll.descent = std::max(ll.descent, m.descent);
            }
            ll.glyphs.push_back(pg);
        }
        ll.top = top;
        ll.baseline = top + ll.ascent;
        top += ll.ascent + ll.descent + base.lineGap;
        out.width = std::max(out.width, ll.width);
        out.lines.push_back(std::move(ll));
    }
    out.height = top;
    const double within = alignWidth > 0 ? alignWidth : out.width;
    for (LayoutLine& ll : out.lines) {
        if (align == TextAlign::kCenter) ll.x = (within - ll.width) / 2;
        if (align == TextAlign::kRight) ll.x = within - ll.width;
    }
    return out;
}

}  // namespace platform::text
