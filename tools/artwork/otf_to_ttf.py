#!/usr/bin/python3
"""Convert Debian's Inter Regular (CFF-flavoured OpenType) to a TrueType font.

Produces Resources/Inter_18pt-Regular.ttf, which the editor embeds as binary
data and loads under the family name "Inter 18pt", style "Regular".

How to redo it (from the repository root, on Debian 12):

    apt-get install -y fonts-inter python3-fonttools
    /usr/bin/python3 tools/artwork/otf_to_ttf.py

Optional arguments: SOURCE.otf DEST.ttf (defaults below).

What it does (the usual fontTools "otf2ttf" recipe):
  * every CFF charstring is redrawn through fontTools' Cu2QuPen into a
    TTGlyphPen, i.e. the cubic Bezier outlines are approximated by quadratic
    ones (max error 1 font unit, contour direction reversed to the TrueType
    clockwise convention);
  * 'glyf' and 'loca' are built, 'CFF ' (and 'VORG' if any) dropped;
  * 'maxp' becomes version 1.0 with the TrueType fields, 'post' format 2,
    head.glyphDataFormat 0, sfntVersion 00 01 00 00;
  * hmtx left side bearings are resynchronised with the new glyph bounds;
  * all other tables (GDEF, GPOS, GSUB, OS/2, cmap, hhea, hmtx, name, ...) are
    kept; the name table is renamed to family "Inter 18pt", style "Regular"
    (Inter's text optical size; Debian's Inter-Regular.otf is that design).
The font stays under the SIL Open Font License 1.1, see
Resources/Inter-LICENSE.txt. Output is deterministic (the head timestamps are
kept from the source file rather than set to "now").
"""

import os
import sys

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_SRC = "/usr/share/fonts/opentype/inter/Inter-Regular.otf"
DEFAULT_DST = os.path.join(ROOT, "Resources", "Inter_18pt-Regular.ttf")

MAX_ERR = 1.0           # font units
REVERSE_DIRECTION = True

FAMILY = "Inter 18pt"
STYLE = "Regular"
FULL_NAME = "Inter 18pt Regular"
PS_NAME = "Inter18pt-Regular"


def quadratic_glyphs(font):
    glyph_set = font.getGlyphSet()
    out = {}
    for name in font.getGlyphOrder():
        tt_pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(tt_pen, MAX_ERR,
                                      reverse_direction=REVERSE_DIRECTION))
        out[name] = tt_pen.glyph()
    return out


def convert(font):
    if font.sfntVersion != "OTTO" or "CFF " not in font:
        raise SystemExit("source is not a CFF-based OpenType font")

    order = font.getGlyphOrder()
    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = quadratic_glyphs(font)
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    glyf.compile(font)

    hmtx = font["hmtx"]
    for name, g in glyf.glyphs.items():
        if hasattr(g, "xMin"):
            hmtx[name] = (hmtx[name][0], g.xMin)

    maxp = font["maxp"] = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    maxp.maxTwilightPoints = 0
    maxp.maxStorage = 0
    maxp.maxFunctionDefs = 0
    maxp.maxInstructionDefs = 0
    maxp.maxStackElements = 0
    maxp.maxSizeOfInstructions = 0
    maxp.maxComponentElements = max(
        len(getattr(g, "components", []) or []) for g in glyf.glyphs.values())
    maxp.compile(font)

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order

    font["head"].glyphDataFormat = 0
    font.sfntVersion = "\x00\x01\x00\x00"


def rename(font):
    name = font["name"]
    unique = "%s:%s" % (PS_NAME, name.getDebugName(5) or "")
    for plat, enc, lang in {(r.platformID, r.platEncID, r.langID)
                            for r in name.names}:
        for nid, text in ((1, FAMILY), (2, STYLE), (3, unique), (4, FULL_NAME),
                          (6, PS_NAME), (16, FAMILY), (17, STYLE)):
            name.setName(text, nid, plat, enc, lang)


def main(argv):
    src = argv[1] if len(argv) > 1 else DEFAULT_SRC
    dst = argv[2] if len(argv) > 2 else DEFAULT_DST
    font = TTFont(src, recalcTimestamp=False)
    convert(font)
    rename(font)
    font.save(dst)
    print("wrote", dst, os.path.getsize(dst), "bytes from", src)


if __name__ == "__main__":
    main(sys.argv)
