#!/usr/bin/python3
"""A family with one face, and reference fonts of its synthetic styles.

Usage: single_face_fonts.py <regular.ttf> <family> <out-dir>

Writes, from the printable ASCII of the regular face of another family:
  <out-dir>/face/single.ttf  the face renamed to <family>: a family with no bold or italic face.
  <out-dir>/ref/<style>.ttf  the same outlines with a style applied to their points here, for a
                             renderer that knows nothing of synthetic styles (hb-view). Their
                             glyph programs are dropped: they would address moved points.
    regular     as they are
    oblique     x += tan(15 degrees) * y
    bold        every edge moved outward by em/48 (corners mitred, a corner that turns back by
                more than about 160 degrees left where it is), then the outline moved by
                (em/48, em/48): one em/24 wider and taller, left and bottom edges in place
    boldoblique oblique, then bold
Composite glyphs are written as simple glyphs; advances do not change.
"""
import logging
import math
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphCoordinates
from fontTools.ttLib.tables import ttProgram


def empty_program():
    p = ttProgram.Program()
    p.fromBytecode(b"")
    return p


def contours(coords, ends):
    start = 0
    for end in ends:
        yield start, end + 1
        start = end + 1


def signed_area(coords, ends):
    area = 0.0
    for a, b in contours(coords, ends):
        pts = coords[a:b]
        for i in range(len(pts)):
            x0, y0 = pts[i]
            x1, y1 = pts[(i + 1) % len(pts)]
            area += x0 * y1 - x1 * y0
    return area


def unit(vx, vy):
    n = math.hypot(vx, vy)
    return (vx / n, vy / n, n) if n > 0 else (0.0, 0.0, 0.0)


def embolden(coords, ends, strength):
    """Outward offset by strength / 2 with mitred corners, then a shift by strength / 2."""
    half = strength / 2
    clockwise = signed_area(coords, ends) < 0  # outer contours clockwise (y up)
    out = list(coords)
    for a, b in contours(coords, ends):
        pts = coords[a:b]
        n = len(pts)
        for i in range(n):
            x, y = pts[i]
            # Neighbours at a distance: repeated points share their neighbours' edges.
            j = (i - 1) % n
            while j != i and pts[j] == pts[i]:
                j = (j - 1) % n
            k = (i + 1) % n
            while k != i and pts[k] == pts[i]:
                k = (k + 1) % n
            ix, iy, l_in = unit(x - pts[j][0], y - pts[j][1])
            ox, oy, l_out = unit(pts[k][0] - x, pts[k][1] - y)
            sx = sy = 0.0
            if l_in > 0 and l_out > 0:
                d = ix * ox + iy * oy
                if d > -0.9375:  # turns sharper than about 160 degrees are not shifted
                    d += 1
                    sx, sy = iy + oy, ix + ox
                    if clockwise:
                        sx = -sx
                    else:
                        sy = -sy
                    q = ox * iy - oy * ix
                    if clockwise:
                        q = -q
                    l = min(l_in, l_out)
                    # A mitre longer than the shorter edge would fold it: limit the shift.
                    f = half / d if half * q <= l * d else l / q
                    sx, sy = sx * f, sy * f
            out[a + i] = (x + half + sx, y + half + sy)
    return out


def shear(coords, slant):
    return [(x + slant * y, y) for x, y in coords]


def basic_latin(src):
    """The face cut to printable ASCII with its layout features (kerning) kept."""
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    font = TTFont(src)
    cutter = subset.Subsetter(options)
    cutter.populate(unicodes=range(0x20, 0x7F))
    cutter.subset(font)
    return font


def styled(src, transform):
    font = basic_latin(src)
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    # Outlines first: composites resolve through components that are about to be replaced.
    outlines = {}
    for name in font.getGlyphOrder():
        g = glyf[name]
        if g.numberOfContours == 0:
            continue
        coords, ends, flags = g.getCoordinates(glyf)
        outlines[name] = ([tuple(c) for c in coords], list(ends), [f & 1 for f in flags])
    for name, (coords, ends, flags) in outlines.items():
        if transform:
            coords = transform(coords, ends)
        g = Glyph()
        g.numberOfContours = len(ends)
        g.coordinates = GlyphCoordinates([(round(x), round(y)) for x, y in coords])
        g.endPtsOfContours = ends
        g.flags = bytearray(flags)
        g.program = empty_program()
        g.recalcBounds(glyf)
        glyf[name] = g
        hmtx[name] = (hmtx[name][0], g.xMin)
    return font


def rename(font, family):
    for rec in font["name"].names:
        if rec.nameID in (1, 16, 21):
            rec.string = family
        elif rec.nameID in (2, 17, 22):
            rec.string = "Regular"
        elif rec.nameID == 4:
            rec.string = family
        elif rec.nameID == 6:
            rec.string = family.replace(" ", "") + "-Regular"
    font["OS/2"].usWeightClass = 400
    font["OS/2"].fsSelection = (font["OS/2"].fsSelection & ~0x21) | 0x40  # regular, not italic
    font["head"].macStyle = 0


def main(src, family, out):
    logging.getLogger("fontTools.subset").setLevel(logging.ERROR)
    os.makedirs(os.path.join(out, "face"), exist_ok=True)
    os.makedirs(os.path.join(out, "ref"), exist_ok=True)
    upem = TTFont(src, lazy=True)["head"].unitsPerEm
    strength = upem / 24
    slant = math.tan(math.radians(15))
    styles = {
        "regular": None,
        "oblique": lambda c, e: shear(c, slant),
        "bold": lambda c, e: embolden(c, e, strength),
        "boldoblique": lambda c, e: embolden(shear(c, slant), e, strength),
    }
    face = basic_latin(src)
    rename(face, family)
    face.save(os.path.join(out, "face", "single.ttf"))
    for style, transform in styles.items():
        font = styled(src, transform)
        rename(font, family + " Reference")
        font.save(os.path.join(out, "ref", style + ".ttf"))


if __name__ == "__main__":
    main(*sys.argv[1:4])
