/*
 * Turns a UTF-8 string into positioned glyph lines in one pass of stages, each feeding the next
 * through index ranges. The text becomes UTF-16, then grapheme clusters with a face and a script,
 * then bidi levels, then shaped runs whose glyph advances are summed per cluster. Those sums alone
 * decide the line breaks, so wrapping never shapes again; each line copies its glyphs out of the
 * shaped runs in visual order. The intermediate arrays live in the layouter's Scratch and are
 * refilled on every call, so a stage may read only what an earlier stage of the same call wrote.
 */
#include "platform/text/TextLayout.h"

#include <hb.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "platform/SystemLog.h"
#include "platform/text/CodePointTable.h"
#include "platform/text/TextSegmenter.h"
#include "platform/text/Utf8.h"

namespace platform::text {
namespace detail {

// HarfBuzz buffers are reference counted; this drops the one reference that hb_buffer_create
// handed to Scratch.
struct BufferDeleter {
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

// A stretch of clusters between two line-break opportunities, the unit that wrapping moves.
// `advance` includes `trailing`, so the width that has to fit is advance - trailing.
struct Segment {
    size_t firstCluster = 0;
    size_t endCluster = 0;
    double advance = 0;
    double trailing = 0;  // width of trailing white space
};

// Clusters of one level, script and face, shaped together; glyphs in the run's visual order.
struct Run {
    size_t firstCluster = 0;
    size_t endCluster = 0;
    uint8_t level = 0;
    hb_script_t script = HB_SCRIPT_INVALID;
    size_t firstGlyph = 0;  // into the shaped glyphs
    size_t endGlyph = 0;
};

// Part of a run on one line, at one level.
struct Piece {
    size_t firstCluster = 0;
    size_t endCluster = 0;
    size_t firstGlyph = 0;
    size_t endGlyph = 0;
    uint8_t level = 0;
    bool reversed = false;  // glyphs go in reverse (white space moved to the other direction)
    hb_script_t script = HB_SCRIPT_INVALID;
};

}  // namespace detail

using detail::Piece;
using detail::Run;
using detail::Segment;

// Working buffers kept between layouts: large ones freed and grown again on every call cost more
// than the layout itself (the allocator hands the pages back and faults them in again).
struct TextLayouter::Scratch {
    std::u16string utf16;
    // Read at a cluster's exclusive end as well as its start, so it needs one entry more than
    // there are units.
    std::vector<uint32_t> byteOfUnit;
    std::vector<uint32_t> clusterOfUnit;
    // Exclusive end of each cluster in UTF-16 units; cluster k starts where k - 1 ended, and 0 is
    // not in the list.
    std::vector<size_t> bounds;
    std::vector<LineBreak> breaks;
    std::vector<char> trailingSpace;
    std::vector<char> hardBreak;  // the cluster is a line feed or carriage return
    std::vector<hb_script_t> scripts;
    // In logical order with touching cluster ranges, which the binary search for a line's first
    // run relies on.
    std::vector<Run> runs;
    std::vector<PlacedGlyph> glyphs;
    std::vector<double> clusterAdvance;
    std::vector<Segment> segments;
    // Parallel to `segments`: true where a line must end after that segment.
    std::vector<char> hardAfter;
    std::vector<Piece> pieces;
    // Parallel to `pieces`, because the reordering takes bare levels and answers with indices.
    std::vector<uint8_t> pieceLevels;
    std::vector<int32_t> order;
    CodePointTable chars;
    std::unique_ptr<hb_buffer_t, detail::BufferDeleter> buffer{hb_buffer_create()};
};

TextLayouter::TextLayouter(FontCatalog& catalog) : catalog_(catalog) {}
// Defined here because destroying the unique_ptr needs the complete Scratch, which the header only
// declares.
TextLayouter::~TextLayouter() = default;

namespace {

// Other characters that force a break can still end a line through LineBreak::mandatory; only
// these two also get their glyphs hidden and a run of their own.
bool IsHardBreak(char16_t c) {
    return c == '\n' || c == '\r';
}

// The glyphs of [first, end) of a run whose glyph clusters are monotonic (falling when `rtl`).
std::pair<size_t, size_t> GlyphRange(const std::vector<PlacedGlyph>& glyphs, const Run& run,
                                     size_t first, size_t end) {
    const auto b = glyphs.begin() + static_cast<std::ptrdiff_t>(run.firstGlyph);
    const auto e = glyphs.begin() + static_cast<std::ptrdiff_t>(run.endGlyph);
    const bool rtl = run.level & 1;
    // Counts from the run's start the glyphs that lie before a cluster limit in visual order. Left
    // to right, clusters 3 4 4 5 asked for [4, 5) give before(4) = 1 and before(5) = 3; right to
    // left, 5 4 4 3 gives before(5) = 1 and before(4) = 3, which is why the two limits swap below.
    // Both yield glyphs 1 to 3, end exclusive, and a cluster without glyphs yields an empty range.
    const auto before = [&](size_t limit) {
        return std::partition_point(b, e, [&](const PlacedGlyph& g) {
            return rtl ? g.cluster >= limit : g.cluster < limit;
        });
    };
    auto lo = rtl ? before(end) : before(first);
    auto hi = rtl ? before(first) : before(end);
    return {static_cast<size_t>(lo - glyphs.begin()), static_cast<size_t>(hi - glyphs.begin())};
}

const char* StatusText(LayoutStatus s) {
    switch (s) {
        case LayoutStatus::kBadSize:
            return "size is not above 0";
        case LayoutStatus::kInvalidUtf8:
            return "text is not valid UTF-8";
        case LayoutStatus::kTooLong:
            return "text is longer than the layout takes";
        case LayoutStatus::kNoFont:
            return "no font";
        default:
            return "";
    }
}

}  // namespace

TextLayoutResult TextLayouter::Layout(std::string_view text, const TextStyle& style,
                                      double wrapWidth, TextAlign align, double alignWidth) {
    TextLayoutResult out;
    // Used only before any cluster or line is added, so the caller gets an empty result that
    // carries just the status.
    const auto refuse = [&](LayoutStatus status) {
        out.status = status;
        if (status != LayoutStatus::kEmptyText)
            PLATFORM_LOG(kWarning, nullptr, "text: layout of %zu bytes refused: %s", text.size(),
                         StatusText(status));
        return out;
    };
    if (text.empty()) return refuse(LayoutStatus::kEmptyText);
    // Written as a negated comparison so that a NaN size is refused too.
    if (!(style.size > 0)) return refuse(LayoutStatus::kBadSize);
    // Checked before conversion, so an oversized text never grows the kept buffers. The limit also
    // keeps unit counts within the int lengths HarfBuzz takes and the uint32_t indices stored
    // here.
    if (text.size() > kMaxTextBytes) return refuse(LayoutStatus::kTooLong);
    // The text in UTF-16 (what ICU and the shaper read) with the byte offset of every unit, checked
    // on the way; clusters with their faces and scripts; UTF-16 unit -> cluster index.
    if (!scratch_) scratch_ = std::make_unique<Scratch>();
    Scratch& scratch = *scratch_;
    std::u16string& utf16 = scratch.utf16;
    std::vector<uint32_t>& byteOfUnit = scratch.byteOfUnit;
    if (!Utf8ToUtf16(text, utf16, byteOfUnit)) return refuse(LayoutStatus::kInvalidUtf8);
    FontFace* primary = catalog_.Primary(style.family, style.bold, style.italic);
    if (!primary) return refuse(LayoutStatus::kNoFont);
    FontFace* emojiFace = catalog_.Emoji();
    std::vector<size_t>& bounds = scratch.bounds;
    if (!TextSegmenter::GraphemeBoundaries(utf16, bounds)) return out;
    const size_t clusterCount = bounds.size();
    if (clusterCount == 0) return out;
    std::vector<uint32_t>& clusterOfUnit = scratch.clusterOfUnit;
    // resize keeps values from the previous call; this is sound only because the cluster loop
    // overwrites every entry of this array and of the three per-cluster arrays below.
    clusterOfUnit.resize(utf16.size());
    std::vector<char>& trailingSpace = scratch.trailingSpace;
    trailingSpace.resize(clusterCount);
    std::vector<char>& hardBreak = scratch.hardBreak;
    hardBreak.resize(clusterCount);
    std::vector<hb_script_t>& scripts = scratch.scripts;
    scripts.resize(clusterCount);
    CodePointTable& chars = scratch.chars;
    // Must come before the loop: HasChar is asked without naming a face, and its answer decides
    // whether the primary face will do.
    chars.SetFace(primary);
    out.clusters.reserve(clusterCount);
    const char16_t* units16 = utf16.data();
    uint16_t bidiClasses = 0;  // the CodePointTable::kBidi* bits of every character, or-ed
    size_t begin = 0;
    for (size_t k = 0; k < clusterCount; ++k) {
        const size_t end = bounds[k];
        TextCluster& c = out.clusters.emplace_back();
        c.begin = byteOfUnit[begin];
        c.end = byteOfUnit[end];
        c.utf16Begin = begin;
        c.utf16Length = static_cast<int>(end - begin);
        FontFace* missingFace = nullptr;
        bool space = true;
        bool invisible = true;
        hb_script_t script = HB_SCRIPT_INVALID;
        for (size_t u = begin; u < end;) {
            char32_t cp = 0;
            // Does no checking of surrogates, so it relies on the conversion having produced
            // well-formed UTF-16 and on no cluster boundary splitting a pair.
            U16_NEXT_UNSAFE(units16, u, cp);
            const CodePointTable::Info& info = chars.Get(cp);
            bidiClasses |= info.flags;
            // Without an emoji face the flag stays false, and the cluster goes through the
            // ordinary primary or fallback choice.
            if (emojiFace && (info.flags & CodePointTable::kEmoji)) c.emoji = true;
            const bool ignorable = (info.flags & CodePointTable::kIgnorable) != 0;
            // The first uncovered character that yields a fallback settles the face for the whole
            // cluster. A null answer leaves the question open for the next character, and the
            // primary face remains the last resort.
            if (!missingFace && !ignorable && !chars.HasChar(cp))
                missingFace = catalog_.FallbackFor(cp, primary);
            // Control characters below 0x20 and U+0085 never count as invisible, so a line feed
            // does not take over its neighbour's face.
            invisible = invisible && ignorable && cp >= 0x20 && cp != 0x85;
            space = space && (info.flags & CodePointTable::kTrailingSpace);
            // The first character with a script of its own decides, so marks that follow a base
            // letter do not change it.
            if (script == HB_SCRIPT_INVALID) script = info.script;
        }
        // For example "e" followed by U+0301 packs to 0x00650301. Four units fill the 64 bits, so
        // a longer cluster keeps 0.
        if (c.utf16Length <= 4)
            for (size_t u = begin; u < end; ++u) c.codePoint = (c.codePoint << 16) | units16[u];
        c.face = c.emoji ? emojiFace : missingFace ? missingFace : primary;
        // Bidi marks and joiners between letters must not split their neighbours' run.
        if (invisible && k > 0 && out.clusters[k - 1].face != emojiFace && !hardBreak[k - 1])
            c.face = out.clusters[k - 1].face;
        for (size_t u = begin; u < end; ++u) clusterOfUnit[u] = static_cast<uint32_t>(k);
        trailingSpace[k] = space;
        // Looking at the first unit is enough: CR LF forms a single grapheme cluster, so the pair
        // counts as one break.
        hardBreak[k] = IsHardBreak(units16[begin]);
        scripts[k] = script;
        begin = end;
    }

    // Common and inherited characters take the script before them (after them at the start).
    hb_script_t last = HB_SCRIPT_INVALID;
    for (hb_script_t& s : scripts) {
        if (s == HB_SCRIPT_INVALID) {
            s = last;
        } else {
            last = s;
        }
    }
    // After the forward pass only leading clusters can still lack a script, such as the bracket in
    // "(abc", and this pass gives them the one that follows. If no character has a script, all
    // stay HB_SCRIPT_INVALID and HarfBuzz guesses when shaping.
    last = HB_SCRIPT_INVALID;
    for (size_t i = clusterCount; i-- > 0;) {
        if (scripts[i] == HB_SCRIPT_INVALID) {
            scripts[i] = last;
        } else {
            last = scripts[i];
        }
    }

    const BidiLevels bidi = BidiRuns::Analyze(utf16, style.direction,
                                              {(bidiClasses & CodePointTable::kBidiLeft) != 0,
                                               (bidiClasses & CodePointTable::kBidiRight) != 0,
                                               (bidiClasses & CodePointTable::kBidiComplex) != 0});
    // Layout carries on after a failure and still reads a level for each cluster, so the levels
    // have to be filled in that case as well.
    if (!bidi.ok)
        PLATFORM_LOG(kWarning, nullptr, "text: bidi analysis failed; laid out in one direction");
    if (bidi.depthLimited) {
        out.bidiDepthLimited = true;
        PLATFORM_LOG(kWarning, nullptr,
                     "text: bidi controls nested past level %d; the deeper ones are ignored",
                     BidiRuns::kMaxDepth);
    }
    // The level of a cluster's first unit stands for the whole cluster, so a cluster is never
    // split between runs.
    const auto levelOf = [&](size_t cluster) {
        return bidi.levels[out.clusters[cluster].utf16Begin];
    };

    // Runs of one level, script and face, each shaped in its own direction and script with the
    // whole text as context; glyph advances summed per cluster.
    std::vector<Run>& runs = scratch.runs;
    runs.clear();
    std::vector<PlacedGlyph>& glyphs = scratch.glyphs;
    glyphs.clear();
    std::vector<double>& clusterAdvance = scratch.clusterAdvance;
    // Has to start at zero, since the shaping loop adds to it glyph by glyph.
    clusterAdvance.assign(clusterCount, 0.0);
    hb_buffer_t* buffer = scratch.buffer.get();
    const auto* units = reinterpret_cast<const uint16_t*>(utf16.data());
    // Saves setting the size again for consecutive runs of one face. It starts null on each call
    // because a face may still carry the size of an earlier layout.
    FontFace* sized = nullptr;
    for (size_t i = 0; i < clusterCount;) {
        size_t j = i + 1;
        // A hard break is shaped alone: "ab\ncd" gives the cluster runs [0, 2), [2, 3) and [3, 5).
        if (!hardBreak[i])
            while (j < clusterCount && out.clusters[j].face == out.clusters[i].face &&
                   levelOf(j) == levelOf(i) && scripts[j] == scripts[i] && !hardBreak[j])
                ++j;
        Run run{i, j, levelOf(i), scripts[i], glyphs.size(), glyphs.size()};
        FontFace* face = out.clusters[i].face;
        if (face != sized) {
            face->SetShapingSize(style.size);
            sized = face;
        }
        const size_t first = out.clusters[i].utf16Begin;
        const size_t last16 =
            out.clusters[j - 1].utf16Begin + static_cast<size_t>(out.clusters[j - 1].utf16Length);
        hb_buffer_clear_contents(buffer);
        // Offset and length select the run within the full text, so the cluster values HarfBuzz
        // reports are unit offsets from the text's start, as clusterOfUnit expects.
        hb_buffer_add_utf16(buffer, units, static_cast<int>(utf16.size()),
                            static_cast<unsigned>(first), static_cast<int>(last16 - first));
        // HarfBuzz returns right-to-left glyphs in visual order, with falling cluster values;
        // GlyphRange depends on this.
        hb_buffer_set_direction(buffer, run.level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        if (run.script != HB_SCRIPT_INVALID) hb_buffer_set_script(buffer, run.script);
        // Fills in only what is still unset, such as the language or a missing script; the
        // direction set above stays.
        hb_buffer_guess_segment_properties(buffer);
        face->Shape(buffer);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        const size_t at = glyphs.size();
        glyphs.resize(at + count);
        for (unsigned g = 0; g < count; ++g) {
            PlacedGlyph& pg = glyphs[at + g];
            pg.face = face;
            pg.glyph = info[g].codepoint;
            // Several units can belong to one grapheme cluster, so the unit offset is mapped to
            // the cluster index. The mapping never decreases, which keeps the glyphs sorted for
            // GlyphRange.
            pg.cluster = clusterOfUnit[std::min<size_t>(info[g].cluster, utf16.size() - 1)];
            // Shaped positions come in 1/64 pixel: an x_advance of 640 is 10 pixels.
            pg.advance = pos[g].x_advance / 64.0;
            pg.xOffset = pos[g].x_offset / 64.0;
            pg.yOffset = pos[g].y_offset / 64.0;
            pg.level = run.level;
            // The glyph stays in the line so its cluster can still be located, but it takes no
            // width and is not drawn.
            if (hardBreak[pg.cluster]) {
                pg.advance = 0;
                pg.visible = false;
            }
            clusterAdvance[pg.cluster] += pg.advance;
        }
        run.endGlyph = glyphs.size();
        runs.push_back(run);
        i = j;
    }

    // Segments between break opportunities (hard breaks end paragraphs).
    std::vector<Segment>& segments = scratch.segments;
    segments.clear();
    std::vector<char>& hardAfter = scratch.hardAfter;
    hardAfter.clear();
    std::vector<LineBreak>& breaks = scratch.breaks;
    TextSegmenter::LineBreaks(utf16, breaks);
    size_t cluster = 0;
    for (const LineBreak& br : breaks) {
        Segment s;
        s.firstCluster = cluster;
        // Takes the clusters that end at or before the break. A break that falls inside a cluster
        // leaves that whole cluster to the next segment.
        while (cluster < clusterCount &&
               out.clusters[cluster].utf16Begin +
                       static_cast<size_t>(out.clusters[cluster].utf16Length) <=
                   br.offset) {
            s.advance += clusterAdvance[cluster];
            ++cluster;
        }
        s.endCluster = cluster;
        for (size_t k = s.endCluster; k > s.firstCluster && trailingSpace[k - 1]; --k)
            s.trailing += clusterAdvance[k - 1];
        segments.push_back(s);
        // A mandatory break at the very end of the text opens no further line: "a\n" is one line,
        // "a\nb" two.
        hardAfter.push_back(br.mandatory && br.offset < utf16.size());
    }
    if (cluster < clusterCount) {  // defensive: clusters past the last break
        Segment s{cluster, clusterCount, 0, 0};
        for (size_t k = cluster; k < clusterCount; ++k) s.advance += clusterAdvance[k];
        segments.push_back(s);
        hardAfter.push_back(false);
    }

    // Greedy lines as cluster ranges, in logical order.
    struct Range {
        size_t first, end;
    };
    std::vector<Range> ranges;
    Range line{0, 0};
    double lineAdvance = 0;
    bool lineEmpty = true;
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment& seg = segments[s];
        const double content = seg.advance - seg.trailing;
        // Only the new segment's trailing space is left out, as spaces of earlier segments now lie
        // inside the line. With a wrap width of 100, a segment of 60 followed by one of 50 with 10
        // trailing gives 60 + 40 = 100 and fits; lineAdvance is then 110, so any further visible
        // content wraps. The lineEmpty test lets an overlong segment stand alone instead of
        // producing empty lines.
        if (!lineEmpty && wrapWidth > 0 && lineAdvance + content > wrapWidth) {
            ranges.push_back(line);
            line = {seg.firstCluster, seg.firstCluster};
            lineAdvance = 0;
            lineEmpty = true;
        }
        if (lineEmpty) line.first = seg.firstCluster;
        line.end = seg.endCluster;
        lineAdvance += seg.advance;
        lineEmpty = false;
        if (hardAfter[s]) {
            ranges.push_back(line);
            line = {seg.endCluster, seg.endCluster};
            lineAdvance = 0;
            lineEmpty = true;
        }
    }
    // Guarantees at least one line once the text has clusters.
    if (!lineEmpty || ranges.empty()) ranges.push_back(line);

    // Each line in visual order: its runs cut to the line, trailing white space moved to the
    // paragraph level (L1), the pieces reordered by level (L2).
    const FontMetrics base = primary->Metrics(style.size);
    double top = 0;
    std::vector<Piece>& pieces = scratch.pieces;
    std::vector<uint8_t>& pieceLevels = scratch.pieceLevels;
    std::vector<int32_t>& order = scratch.order;
    out.lines.reserve(ranges.size());
    for (const Range& r : ranges) {
        LayoutLine ll;
        // Starting from the primary face keeps the height of lines equal unless a fallback or
        // emoji glyph needs more room.
        ll.ascent = base.ascent;
        ll.descent = base.descent;
        ll.level = r.first < clusterCount ? bidi.ParagraphLevelAt(out.clusters[r.first].utf16Begin)
                                          : bidi.ParagraphLevelAt(utf16.size());
        size_t spaceFrom = r.end;
        while (spaceFrom > r.first && trailingSpace[spaceFrom - 1]) --spaceFrom;
        double width = 0;
        for (size_t k = r.first; k < spaceFrom; ++k) width += clusterAdvance[k];
        ll.width = width;
        double trailing = 0;
        for (size_t k = spaceFrom; k < r.end; ++k) trailing += clusterAdvance[k];

        pieces.clear();
        auto run = std::partition_point(runs.begin(), runs.end(),
                                        [&](const Run& x) { return x.endCluster <= r.first; });
        for (; run != runs.end() && run->firstCluster < r.end; ++run) {
            const size_t a = std::max(run->firstCluster, r.first);
            const size_t b = std::min(run->endCluster, r.end);
            // Splits the run where the line's trailing white space begins. For a line [4, 10) with
            // spaceFrom 8, a level 1 run [2, 10) and paragraph level 0, the pieces are [4, 8) at
            // level 1 and [8, 10) at level 0, the latter reversed because the direction flipped.
            // Clamping makes one of the halves empty when the run lies wholly on one side, and the
            // loop skips it.
            const size_t cut = std::clamp(spaceFrom, a, b);
            for (const auto& [lo, hi, level] :
                 {std::tuple{a, cut, run->level}, std::tuple{cut, b, ll.level}}) {
                if (lo >= hi) continue;
                const auto [g0, g1] = GlyphRange(glyphs, *run, lo, hi);
                pieces.push_back(
                    {lo, hi, g0, g1, level, ((level ^ run->level) & 1) != 0, run->script});
            }
        }
        pieceLevels.clear();
        size_t lineGlyphs = 0;
        for (const Piece& p : pieces) {
            pieceLevels.push_back(p.level);
            lineGlyphs += p.endGlyph - p.firstGlyph;
        }
        ll.glyphs.reserve(lineGlyphs);
        ll.runs.reserve(pieces.size());

        // In a right-to-left paragraph the trailing spaces come first visually. With 5 pixels of
        // them the pen starts at -5, so the counted content still begins at 0.
        double pen = ll.level & 1 ? -trailing : 0;
        const FontFace* measured = nullptr;  // the last other face whose metrics the line took
        BidiRuns::VisualOrder(pieceLevels, order);
        for (int32_t index : order) {
            const Piece& p = pieces[static_cast<size_t>(index)];
            LineRun lr{p.firstCluster,   p.endCluster, ll.glyphs.size(),
                       ll.glyphs.size(), p.level,      static_cast<uint32_t>(p.script)};
            for (size_t k = 0; k < p.endGlyph - p.firstGlyph; ++k) {
                // A copy: the shaped glyphs stay in Scratch, and only the line's own glyph
                // receives a position.
                PlacedGlyph& pg = ll.glyphs.emplace_back(
                    glyphs[p.reversed ? p.endGlyph - 1 - k : p.firstGlyph + k]);
                pg.x = pen + pg.xOffset;
                pen += pg.advance;
                // Remembers one face to avoid asking for metrics on every glyph. Measuring a face
                // again when it returns later is harmless, since ascent and descent only grow.
                if (pg.face != primary && pg.face != measured) {
                    measured = pg.face;
                    const FontMetrics m = measured->Metrics(style.size);
                    ll.ascent = std::max(ll.ascent, m.ascent);
                    ll.descent = std::max(ll.descent, m.descent);
                }
            }
            lr.endGlyph = ll.glyphs.size();
            ll.runs.push_back(lr);
        }
        ll.width = std::max(0.0, ll.width);
        ll.top = top;
        ll.baseline = top + ll.ascent;
        // The gap is added after every line, the last included, so it counts in the block's
        // height. With ascent 15, descent 4 and gap 1, two lines have tops 0 and 20, baselines 15
        // and 35, and a height of 40.
        top += ll.ascent + ll.descent + base.lineGap;
        out.width = std::max(out.width, ll.width);
        out.lines.push_back(std::move(ll));
    }
    out.height = top;
    // The widest line is known only now, so alignment needs this second pass over the lines.
    const double within = alignWidth > 0 ? alignWidth : out.width;
    for (LayoutLine& ll : out.lines) {
        const TextAlign side = align != TextAlign::kStart ? align
                               : ll.level & 1             ? TextAlign::kRight
                                                          : TextAlign::kLeft;
        // A line wider than the align width gets a negative x: 140 centred in 100 starts at -20
        // and overhangs both sides equally.
        if (side == TextAlign::kCenter) ll.x = (within - ll.width) / 2;
        if (side == TextAlign::kRight) ll.x = within - ll.width;
    }
    return out;
}

}  // namespace platform::text
