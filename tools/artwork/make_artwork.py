#!/usr/bin/python3
"""Panel artwork generator for the TQ4R Compressor editor.

Run from anywhere (Debian 12 packages: python3-cairo, fonts-inter, pngquant):

    apt-get install -y python3-cairo fonts-inter pngquant
    /usr/bin/python3 tools/artwork/make_artwork.py

It (re)writes these 8-bit RGBA, non-interlaced PNGs into Resources/:

    TQ4R_Skin.png              810 x 450    panel background, 1 frame
    Knob_128x128_128f.png      111 x 14208  128 knob frames of 111 x 111
    Switch_100x60_2f.png       100 x 120    2 frames: "On" (lit), "Off"
    Switch_AB_100x60_2f.png    100 x 120    2 frames: "A", "B"
    led_org_24x24x16f.png      24 x 384     16 frames, unlit -> fully lit

and the same art for screens of twice the density (drawn from the same
vectors, not scaled pixels):

    TQ4R_Skin_2x.png           1620 x 900
    Knob_320x320/Knob_320x320_f000.png .. _f127.png
                               320 x 320    one file per knob frame, so the
                                            160 px knob is drawn 1:1 at 2x
    Switch_200x120_2f.png      200 x 240
    Switch_AB_200x120_2f.png   200 x 240
    led_org_48x48x16f.png      48 x 768

and the Standalone's application icon, in the hicolor theme's sizes, into
Resources/icons/hicolor/ (NxN/apps/tq4r-compressor.png for N = 16, 22, 24,
32, 48, 64, 128, 256, and scalable/apps/tq4r-compressor.svg).  With --icons
it writes only the icons.

The 2x knob is one file per frame, not a strip: the panel decodes only the
frames it shows (a whole 320 px strip would be 52 MB of pixels), and each
frame is reduced to a 256-colour palette with alpha by pngquant, which keeps
it visually the same (mean error a quarter of a level) at a third of the size.

Film strips are stacked vertically, frame 0 at the top.  Knob frame 0 is the
minimum (pointer at -135 degrees from straight up), frame 127 the maximum
(+135 degrees), linear in between, clockwise.

Everything is vector drawing with pycairo; the only "texture" is a brushed
noise made from a fixed-seed random generator, so the output is the same bytes
on every run (given the same cairo and fonts).  PNGs are written by the small
encoder below rather than cairo's own, because cairo saves opaque images as
RGB without alpha.

The skin paints wells, windows, slots and captions under the live controls;
their rectangles (editor pixel coordinates) are listed in LAYOUT below and
must match the editor's component bounds.
"""

import math
import os
import random
import struct
import subprocess
import sys
import zlib

import cairo

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "Resources"))

FONT = "Inter"                 # fontconfig falls back to DejaVu Sans if absent
FONT_SEMI = "Inter Semi Bold"
FONT_LIGHT = "Inter Light"

# --------------------------------------------------------------------------
# Layout of the live controls (x, y, w, h) in editor pixels
# --------------------------------------------------------------------------
LAYOUT = {
    "in_meter_l": (37, 42, 21, 248),
    "in_meter_r": (62, 42, 21, 248),
    "in_readout": (37, 292, 46, 16),
    "out_meter_l": (727, 42, 21, 248),
    "out_meter_r": (752, 42, 21, 248),
    "out_readout": (727, 292, 46, 16),
    "gr_meter": (412, 42, 36, 248),
    "gr_readout": (412, 292, 36, 16),
    "knob_input": (554, 65, 64, 64),
    "knob_compress": (170, 150, 160, 160),
    "knob_output": (522, 182, 128, 128),
    "sw_in_xfmr": (40, 360, 40, 22),
    "sw_sidechain": (170, 360, 40, 22),
    "sw_mode": (290, 360, 40, 22),
    "sw_auto": (566, 360, 40, 22),
    "sw_out_xfmr": (730, 360, 40, 22),
    "led_in": (46, 336, 24, 24),
    "led_out": (736, 336, 24, 24),
    "version": (521, 13, 130, 35),
}

SWEEP = 135.0                  # knob travel: -135 .. +135 degrees from up

# palette
CREAM = (0.86, 0.83, 0.76)
CREAM_DIM = (0.62, 0.60, 0.55)
AMBER = (1.00, 0.62, 0.16)
TEAL = (0.22, 0.84, 0.80)
RED = (0.95, 0.25, 0.20)


# --------------------------------------------------------------------------
# PNG output (RGBA, 8 bit, non-interlaced, deterministic)
# --------------------------------------------------------------------------
def _chunk(tag, payload):
    body = tag + payload
    return (struct.pack(">I", len(payload)) + body
            + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF))


def _rows(surfaces):
    """The B G R A (premultiplied) rows of the surfaces, stacked top to bottom."""
    for surface in surfaces:
        assert surface.get_format() == cairo.FORMAT_ARGB32
        surface.flush()
        w, h = surface.get_width(), surface.get_height()
        stride = surface.get_stride()
        data = bytes(surface.get_data())
        for y in range(h):
            yield data[y * stride: y * stride + w * 4]


def write_png(surface, path):
    """Write an ARGB32 cairo surface as straight-alpha RGBA PNG.  A list of
    equally wide surfaces is written as one image, stacked top to bottom (a
    film strip taller than cairo's 32767-pixel limit is drawn frame by
    frame)."""
    surfaces = surface if isinstance(surface, list) else [surface]
    assert sys.byteorder == "little"
    w = surfaces[0].get_width()
    assert all(s.get_width() == w for s in surfaces)
    h = sum(s.get_height() for s in surfaces)
    raw = bytearray()
    for row in _rows(surfaces):
        out = bytearray(w * 4)
        out[0::4] = row[2::4]
        out[1::4] = row[1::4]
        out[2::4] = row[0::4]
        out[3::4] = row[3::4]
        alpha = row[3::4]
        if alpha.count(255) != w:
            for x, a in enumerate(alpha):
                if 0 < a < 255:
                    i = x * 4
                    for c in (i, i + 1, i + 2):
                        out[c] = min(255, (out[c] * 255 + a // 2) // a)
                elif a == 0:
                    i = x * 4
                    out[i:i + 3] = b"\0\0\0"
        raw.append(0)          # filter "none": smallest here (grain/AA)
        raw += out
    png = (b"\x89PNG\r\n\x1a\n"
           + _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
           + _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
           + _chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)
    print("wrote %-28s %4d x %-5d %7d bytes" % (os.path.basename(path), w, h,
                                                 len(png)))


# --------------------------------------------------------------------------
# small drawing helpers
# --------------------------------------------------------------------------
def rrect(ctx, x, y, w, h, r):
    r = min(r, w / 2.0, h / 2.0)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def polar(cx, cy, r, deg):
    """Point at radius r, deg degrees clockwise from straight up."""
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def cairo_angle(deg):
    """Degrees clockwise from up -> cairo radians (clockwise from +x)."""
    return math.radians(deg - 90.0)


def set_font(ctx, family, size, bold=False):
    ctx.select_font_face(family, cairo.FONT_SLANT_NORMAL,
                         cairo.FONT_WEIGHT_BOLD if bold
                         else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    fo = cairo.FontOptions()
    fo.set_antialias(cairo.ANTIALIAS_GRAY)
    fo.set_hint_style(cairo.HINT_STYLE_NONE)
    fo.set_hint_metrics(cairo.HINT_METRICS_OFF)
    ctx.set_font_options(fo)


def text_width(ctx, text, spacing=0.0):
    if spacing == 0.0:
        return ctx.text_extents(text).x_advance
    return (sum(ctx.text_extents(ch).x_advance for ch in text)
            + spacing * (len(text) - 1))


def draw_text(ctx, text, x, y, spacing=0.0):
    """Draw text with its baseline at y starting at x (manual tracking)."""
    if spacing == 0.0:
        ctx.move_to(x, y)
        ctx.show_text(text)
        return
    for ch in text:
        ctx.move_to(x, y)
        ctx.show_text(ch)
        x += ctx.text_extents(ch).x_advance + spacing


def engraved_text(ctx, text, cx, y, colour, spacing=0.0, alpha=1.0,
                  align="centre"):
    """Screen-printed caption with a faint dark shadow below it."""
    w = text_width(ctx, text, spacing)
    x = cx - w / 2.0 if align == "centre" else cx
    ctx.set_source_rgba(0, 0, 0, 0.55 * alpha)
    draw_text(ctx, text, x + 0.3, y + 1.0, spacing)
    ctx.set_source_rgba(colour[0], colour[1], colour[2], alpha)
    draw_text(ctx, text, x, y, spacing)


def caption(ctx, text, cx, y, size=8.6, colour=CREAM, spacing=1.1):
    set_font(ctx, FONT_SEMI, size)
    engraved_text(ctx, text, cx, y, colour, spacing)


# --------------------------------------------------------------------------
# the panel
# --------------------------------------------------------------------------
def brushed_texture(w, h, seed=4242):
    """Fixed-seed brushed-metal grain as a premultiplied ARGB32 surface."""
    rnd = random.Random(seed)
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    stride = surf.get_stride()
    buf = bytearray(stride * h)
    for y in range(h):
        row_bias = (rnd.random() - 0.5) * 0.35
        n = 0.0
        base = y * stride
        for x in range(w):
            n = 0.93 * n + 0.07 * (rnd.random() - 0.5) * 6.0
            v = n + row_bias + (rnd.random() - 0.5) * 0.45
            a = int(min(1.0, abs(v)) * 20)        # alpha 0..20
            i = base + x * 4
            if v > 0:
                buf[i] = buf[i + 1] = buf[i + 2] = a
            buf[i + 3] = a
    surf.get_data()[:] = bytes(buf)
    surf.mark_dirty()
    return surf


def draw_screw(ctx, cx, cy, r, rot):
    # countersink shadow
    g = cairo.RadialGradient(cx, cy + 0.8, r * 0.8, cx, cy + 0.8, r * 1.55)
    g.add_color_stop_rgba(0, 0, 0, 0, 0.75)
    g.add_color_stop_rgba(1, 0, 0, 0, 0)
    ctx.set_source(g)
    ctx.arc(cx, cy + 0.8, r * 1.55, 0, 2 * math.pi)
    ctx.fill()
    # light catching the lower rim of the countersink
    ctx.set_line_width(0.9)
    lg = cairo.LinearGradient(cx, cy - r, cx, cy + r)
    lg.add_color_stop_rgba(0, 0, 0, 0, 0.6)
    lg.add_color_stop_rgba(1, 1, 1, 1, 0.25)
    ctx.set_source(lg)
    ctx.arc(cx, cy, r + 0.9, 0, 2 * math.pi)
    ctx.stroke()
    # head
    g = cairo.RadialGradient(cx - r * 0.35, cy - r * 0.4, r * 0.1,
                             cx, cy, r)
    g.add_color_stop_rgb(0, 0.86, 0.86, 0.84)
    g.add_color_stop_rgb(0.55, 0.55, 0.55, 0.54)
    g.add_color_stop_rgb(1, 0.26, 0.26, 0.27)
    ctx.set_source(g)
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    # cross recess
    ctx.save()
    ctx.translate(cx, cy)
    ctx.rotate(rot)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for dx, dy, col, lw in ((0.45, 0.55, (1, 1, 1, 0.35), 1.5),
                            (0, 0, (0.08, 0.08, 0.09, 0.95), 1.5)):
        ctx.set_source_rgba(*col)
        ctx.set_line_width(lw)
        ctx.move_to(-r * 0.62 + dx, dy)
        ctx.line_to(r * 0.62 + dx, dy)
        ctx.move_to(dx, -r * 0.62 + dy)
        ctx.line_to(dx, r * 0.62 + dy)
        ctx.stroke()
    ctx.restore()


def recess(ctx, x, y, w, h, r, depth=1.0, fill=(0.045, 0.047, 0.05)):
    """A recessed (sunken) window: dark inside, shaded lips."""
    # light lip at bottom/right, dark at top/left
    lg = cairo.LinearGradient(x, y, x + w * 0.15, y + h)
    lg.add_color_stop_rgba(0, 0, 0, 0, 0.55 * depth)
    lg.add_color_stop_rgba(1, 1, 1, 1, 0.16 * depth)
    rrect(ctx, x - 1.5, y - 1.5, w + 3, h + 3, r + 1.5)
    ctx.set_source(lg)
    ctx.fill()
    # floor
    g = cairo.LinearGradient(x, y, x, y + h)
    g.add_color_stop_rgb(0, *[c * 0.7 for c in fill])
    g.add_color_stop_rgb(1, *[min(1, c * 1.35) for c in fill])
    rrect(ctx, x, y, w, h, r)
    ctx.set_source(g)
    ctx.fill()
    # inner shadow under the top edge
    ctx.save()
    rrect(ctx, x, y, w, h, r)
    ctx.clip()
    sh = cairo.LinearGradient(x, y, x, y + 7)
    sh.add_color_stop_rgba(0, 0, 0, 0, 0.7 * depth)
    sh.add_color_stop_rgba(1, 0, 0, 0, 0)
    ctx.set_source(sh)
    ctx.rectangle(x, y, w, 7)
    ctx.fill()
    sh = cairo.LinearGradient(x, y, x + 4, y)
    sh.add_color_stop_rgba(0, 0, 0, 0, 0.45 * depth)
    sh.add_color_stop_rgba(1, 0, 0, 0, 0)
    ctx.set_source(sh)
    ctx.rectangle(x, y, 4, h)
    ctx.fill()
    ctx.restore()


def meter_window(ctx, rects, outline=None):
    """Recessed window around meter rectangles (and their readout)."""
    x0 = min(r[0] for r in rects) - 6
    y0 = min(r[1] for r in rects) - 6
    x1 = max(r[0] + r[2] for r in rects) + 6
    y1 = max(r[1] + r[3] for r in rects) + 6
    w, h = x1 - x0, y1 - y0
    if outline is not None:
        # soft coloured halo and a thin outline ring
        for grow, a in ((5.0, 0.05), (3.5, 0.08), (2.2, 0.14)):
            rrect(ctx, x0 - grow, y0 - grow, w + 2 * grow, h + 2 * grow,
                  4 + grow)
            ctx.set_source_rgba(outline[0], outline[1], outline[2], a)
            ctx.fill()
    recess(ctx, x0, y0, w, h, 4, depth=1.2, fill=(0.03, 0.032, 0.035))
    if outline is not None:
        rrect(ctx, x0 - 1.2, y0 - 1.2, w + 2.4, h + 2.4, 5.2)
        ctx.set_line_width(1.4)
        ctx.set_source_rgba(outline[0], outline[1], outline[2], 0.9)
        ctx.stroke()
    # subtle glass reflection along the left third
    ctx.save()
    rrect(ctx, x0, y0, w, h, 4)
    ctx.clip()
    g = cairo.LinearGradient(x0, y0, x0 + w, y0 + h * 0.35)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.05)
    g.add_color_stop_rgba(0.5, 1, 1, 1, 0.0)
    ctx.set_source(g)
    ctx.paint()
    ctx.restore()
    return x0, y0, w, h


def readout_divider(ctx, readout, x0, w):
    """Fine line between the meter bars and the numeric readout strip."""
    y = readout[1] - 1.5
    ctx.set_source_rgba(1, 1, 1, 0.06)
    ctx.rectangle(x0 + 3, y, w - 6, 0.8)
    ctx.fill()


def knob_well(ctx, rect, labels, n_ticks, majors, cap_text, cap_dy):
    x, y, w, h = rect
    cx, cy = x + w / 2.0, y + h / 2.0
    R = w / 2.0
    rw = R * 1.04 + 1.5
    # outer soft shadow ring (well cut into the panel)
    g = cairo.RadialGradient(cx, cy, rw - 1, cx, cy, rw + 5)
    g.add_color_stop_rgba(0, 0, 0, 0, 0.5)
    g.add_color_stop_rgba(1, 0, 0, 0, 0)
    ctx.set_source(g)
    ctx.arc(cx, cy, rw + 5, 0, 2 * math.pi)
    ctx.fill()
    # lip: dark top-left, catching light bottom-right
    lg = cairo.LinearGradient(cx - rw, cy - rw, cx + rw * 0.4, cy + rw)
    lg.add_color_stop_rgba(0, 0, 0, 0, 0.7)
    lg.add_color_stop_rgba(1, 1, 1, 1, 0.22)
    ctx.set_source(lg)
    ctx.arc(cx, cy, rw + 1.6, 0, 2 * math.pi)
    ctx.fill()
    # floor
    g = cairo.RadialGradient(cx, cy + rw * 0.25, rw * 0.2, cx, cy, rw)
    g.add_color_stop_rgb(0, 0.11, 0.115, 0.12)
    g.add_color_stop_rgb(1, 0.045, 0.047, 0.05)
    ctx.set_source(g)
    ctx.arc(cx, cy, rw, 0, 2 * math.pi)
    ctx.fill()
    # inner shadow at the top of the well
    ctx.save()
    ctx.arc(cx, cy, rw, 0, 2 * math.pi)
    ctx.clip()
    g = cairo.RadialGradient(cx, cy + rw * 0.18, rw * 0.88, cx, cy, rw)
    g.add_color_stop_rgba(0, 0, 0, 0, 0)
    g.add_color_stop_rgba(1, 0, 0, 0, 0.6)
    ctx.set_source(g)
    ctx.paint()
    ctx.restore()

    # scale
    r1 = rw + 3.5
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for i in range(n_ticks):
        deg = -SWEEP + 2 * SWEEP * i / (n_ticks - 1)
        major = i in majors
        r2 = r1 + (6.5 if major else 3.8) * max(0.8, min(1.2, R / 64.0))
        ax, ay = polar(cx, cy, r1, deg)
        bx, by = polar(cx, cy, r2, deg)
        ctx.set_line_width(1.6 if major else 1.0)
        ctx.set_source_rgba(0, 0, 0, 0.5)
        ctx.move_to(ax + 0.3, ay + 0.8)
        ctx.line_to(bx + 0.3, by + 0.8)
        ctx.stroke()
        ctx.set_source_rgba(*(CREAM if major else CREAM_DIM), 1.0)
        ctx.move_to(ax, ay)
        ctx.line_to(bx, by)
        ctx.stroke()
    # scale labels
    set_font(ctx, FONT_SEMI, 8.4 if R < 50 else 9.2)
    for deg, text in labels:
        lr = r1 + (6.5 * max(0.8, min(1.2, R / 64.0))) + 8.5
        lx, ly = polar(cx, cy, lr, deg)
        ext = ctx.text_extents(text)
        ctx.set_source_rgba(0, 0, 0, 0.5)
        ctx.move_to(lx - ext.x_advance / 2 + 0.3, ly + ext.height / 2 + 0.9)
        ctx.show_text(text)
        ctx.set_source_rgb(*CREAM_DIM)
        ctx.move_to(lx - ext.x_advance / 2, ly + ext.height / 2)
        ctx.show_text(text)
    caption(ctx, cap_text, cx, cy + R + cap_dy, size=9.6, spacing=1.4)


def switch_slot(ctx, rect):
    x, y, w, h = rect
    recess(ctx, x - 4, y - 4, w + 8, h + 8, 5, depth=1.0)


def xfmr_plate(ctx, led, sw):
    """Recessed plate holding a transformer switch and its LED."""
    lx, ly, lw, lh = led
    sx, sy, sw_, sh = sw
    x0 = min(lx, sx) - 5
    x1 = max(lx + lw, sx + sw_) + 5
    y0, y1 = ly - 6, sy + sh + 5
    recess(ctx, x0, y0, x1 - x0, y1 - y0, 6, depth=0.9,
           fill=(0.07, 0.072, 0.076))
    # bezel ring around the LED hole
    cx, cy = lx + lw / 2.0, ly + lh / 2.0
    g = cairo.LinearGradient(cx, cy - 14, cx, cy + 14)
    g.add_color_stop_rgb(0, 0.62, 0.62, 0.6)
    g.add_color_stop_rgb(0.5, 0.3, 0.3, 0.31)
    g.add_color_stop_rgb(1, 0.72, 0.72, 0.7)
    ctx.set_source(g)
    ctx.arc(cx, cy, 13.6, 0, 2 * math.pi)
    ctx.fill()
    ctx.set_source_rgb(0.02, 0.02, 0.02)
    ctx.arc(cx, cy, 12.1, 0, 2 * math.pi)
    ctx.fill()
    # switch seat
    rrect(ctx, sx - 2, sy - 2, sw_ + 4, sh + 4, 4)
    ctx.set_source_rgba(0, 0, 0, 0.45)
    ctx.fill()


def groove(ctx, x, y0, y1):
    ctx.set_source_rgba(0, 0, 0, 0.55)
    ctx.rectangle(x, y0, 1, y1 - y0)
    ctx.fill()
    ctx.set_source_rgba(1, 1, 1, 0.08)
    ctx.rectangle(x + 1, y0, 1, y1 - y0)
    ctx.fill()


def make_skin(path, scale=1):
    W, H = 810, 450
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, W * scale, H * scale)
    ctx = cairo.Context(surf)
    if scale != 1:
        ctx.scale(scale, scale)
    L = LAYOUT

    # base panel: dark anodised charcoal
    g = cairo.LinearGradient(0, 0, 0, H)
    g.add_color_stop_rgb(0, 0.205, 0.21, 0.22)
    g.add_color_stop_rgb(0.5, 0.165, 0.17, 0.178)
    g.add_color_stop_rgb(1, 0.12, 0.123, 0.13)
    ctx.set_source(g)
    ctx.paint()
    # brushed grain
    if scale == 1:
        ctx.set_source_surface(brushed_texture(W, H), 0, 0)
    else:
        # grain as fine as the output's pixels, not the 1x grain stretched
        grain = cairo.SurfacePattern(brushed_texture(W * scale, H * scale))
        grain.set_matrix(cairo.Matrix(xx=scale, yy=scale))
        ctx.set_source(grain)
    ctx.paint_with_alpha(0.9)
    # broad sheen across the top and a gentle vignette
    g = cairo.RadialGradient(W * 0.42, -H * 0.35, 40, W * 0.42, -H * 0.35,
                             W * 0.9)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.10)
    g.add_color_stop_rgba(1, 1, 1, 1, 0.0)
    ctx.set_source(g)
    ctx.paint()
    g = cairo.RadialGradient(W / 2, H / 2, H * 0.45, W / 2, H / 2, W * 0.62)
    g.add_color_stop_rgba(0, 0, 0, 0, 0)
    g.add_color_stop_rgba(1, 0, 0, 0, 0.35)
    ctx.set_source(g)
    ctx.paint()

    # bevelled edge (chamfer): lit from above
    b = 5.0
    faces = (
        ([(0, 0), (W, 0), (W - b, b), (b, b)], (1, 1, 1, 0.16)),
        ([(0, 0), (b, b), (b, H - b), (0, H)], (1, 1, 1, 0.07)),
        ([(W, 0), (W, H), (W - b, H - b), (W - b, b)], (0, 0, 0, 0.30)),
        ([(0, H), (b, H - b), (W - b, H - b), (W, H)], (0, 0, 0, 0.45)),
    )
    for pts, col in faces:
        ctx.move_to(*pts[0])
        for p in pts[1:]:
            ctx.line_to(*p)
        ctx.close_path()
        ctx.set_source_rgba(*col)
        ctx.fill()
    ctx.set_line_width(1.0)
    ctx.set_source_rgba(1, 1, 1, 0.07)
    ctx.rectangle(b + 0.5, b + 0.5, W - 2 * b - 1, H - 2 * b - 1)
    ctx.stroke()
    ctx.set_source_rgba(0, 0, 0, 0.8)
    ctx.rectangle(0.5, 0.5, W - 1, H - 1)
    ctx.stroke()

    # section grooves
    groove(ctx, 113, 22, 428)
    groove(ctx, 697, 22, 428)

    # screws
    rnd = random.Random(7)
    for sx, sy in ((16, 16), (W - 16, 16), (16, H - 16), (W - 16, H - 16)):
        draw_screw(ctx, sx, sy, 5.6, rnd.random() * math.pi)

    # --- meters ------------------------------------------------------------
    x0, y0, w, h = meter_window(ctx, [L["in_meter_l"], L["in_meter_r"],
                                      L["in_readout"]])
    readout_divider(ctx, L["in_readout"], x0, w)
    caption(ctx, "INPUT", x0 + w / 2.0, y0 - 8, size=9.6, spacing=1.6)
    x0, y0, w, h = meter_window(ctx, [L["out_meter_l"], L["out_meter_r"],
                                      L["out_readout"]])
    readout_divider(ctx, L["out_readout"], x0, w)
    caption(ctx, "OUTPUT", x0 + w / 2.0, y0 - 8, size=9.6, spacing=1.6)
    x0, y0, w, h = meter_window(ctx, [L["gr_meter"], L["gr_readout"]],
                                outline=AMBER)
    readout_divider(ctx, L["gr_readout"], x0, w)
    caption(ctx, "GAIN REDUCTION", x0 + w / 2.0, y0 - 9, size=9.0,
            colour=(0.98, 0.72, 0.36), spacing=1.3)

    # --- title ---------------------------------------------------------------
    tx, ty = 255, 80
    set_font(ctx, FONT, 30, bold=True)
    w1 = text_width(ctx, "TQ4R", 0.6)
    set_font(ctx, FONT_LIGHT, 30)
    w2 = text_width(ctx, " Compressor", 0.3)
    left = tx - (w1 + w2) / 2.0
    set_font(ctx, FONT, 30, bold=True)
    engraved_text(ctx, "TQ4R", left, ty, CREAM, 0.6, align="left")
    set_font(ctx, FONT_LIGHT, 30)
    engraved_text(ctx, " Compressor", left + w1, ty, CREAM, 0.3,
                  align="left")
    # amber rule and sub-line
    g = cairo.LinearGradient(tx - 120, 0, tx + 120, 0)
    g.add_color_stop_rgba(0, AMBER[0], AMBER[1], AMBER[2], 0)
    g.add_color_stop_rgba(0.5, AMBER[0], AMBER[1], AMBER[2], 0.85)
    g.add_color_stop_rgba(1, AMBER[0], AMBER[1], AMBER[2], 0)
    ctx.set_source(g)
    ctx.rectangle(tx - 120, ty + 10, 240, 1.2)
    ctx.fill()
    caption(ctx, "STEREO LEVELING COMPRESSOR", tx, ty + 26, size=8.2,
            colour=CREAM_DIM, spacing=2.2)

    # --- knobs ---------------------------------------------------------------
    knob_well(ctx, L["knob_input"],
              [(-SWEEP, "-12"), (SWEEP, "+12")], 13, {0, 6, 12},
              "INPUT", 22)
    knob_well(ctx, L["knob_compress"],
              [(-SWEEP, "1.1"), (SWEEP, "8")], 11, {0, 5, 10},
              "COMPRESS", 20)
    knob_well(ctx, L["knob_output"],
              [(-SWEEP, "0"), (SWEEP, "18")], 10, {0, 9},
              "OUTPUT", 21)

    # --- switches and LEDs ---------------------------------------------------
    xfmr_plate(ctx, L["led_in"], L["sw_in_xfmr"])
    xfmr_plate(ctx, L["led_out"], L["sw_out_xfmr"])
    for key in ("sw_sidechain", "sw_mode", "sw_auto"):
        switch_slot(ctx, L[key])
    for key, text in (("sw_in_xfmr", "INPUT XFMR"),
                      ("sw_sidechain", "SIDE-CHAIN"),
                      ("sw_mode", "MODE"),
                      ("sw_auto", "AUTO LEVEL"),
                      ("sw_out_xfmr", "OUTPUT XFMR")):
        x, y, w, h = L[key]
        caption(ctx, text, x + w / 2.0, y + h + 18, size=8.6, spacing=1.0)

    # the version label area (521,13,130,35) is intentionally left plain
    write_png(surf, path)


# --------------------------------------------------------------------------
# knob film strip
# --------------------------------------------------------------------------
def draw_knob(ctx, cx, cy, deg):
    S = 55.5
    # drop shadow
    g = cairo.RadialGradient(cx + 1.0, cy + 3.5, 36, cx + 1.0, cy + 3.5, 48.5)
    g.add_color_stop_rgba(0, 0, 0, 0, 0.7)
    g.add_color_stop_rgba(1, 0, 0, 0, 0)
    ctx.set_source(g)
    ctx.arc(cx + 1.0, cy + 3.5, 48.5, 0, 2 * math.pi)
    ctx.fill()

    # arc track
    ra = 50.2
    a0 = cairo_angle(-SWEEP)
    a1 = cairo_angle(SWEEP)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_width(4.4)
    ctx.set_source_rgba(0.0, 0.0, 0.0, 0.75)
    ctx.arc(cx, cy, ra, a0, a1)
    ctx.stroke()
    ctx.set_line_width(3.0)
    ctx.set_source_rgba(0.16, 0.12, 0.08, 0.9)
    ctx.arc(cx, cy, ra, a0, a1)
    ctx.stroke()

    # lit arc with glow
    if deg > -SWEEP + 0.01:
        ae = cairo_angle(deg)
        for lw, a in ((8.0, 0.10), (6.2, 0.18), (4.6, 0.35)):
            ctx.set_line_width(lw)
            ctx.set_source_rgba(AMBER[0], AMBER[1] * 0.85, AMBER[2], a)
            ctx.arc(cx, cy, ra, a0, ae)
            ctx.stroke()
        ctx.set_line_width(2.8)
        ctx.set_source_rgb(1.0, 0.66, 0.22)
        ctx.arc(cx, cy, ra, a0, ae)
        ctx.stroke()
        ctx.set_line_width(1.0)
        ctx.set_source_rgba(1.0, 0.9, 0.65, 0.9)
        ctx.arc(cx, cy, ra, a0, ae)
        ctx.stroke()

    # skirt
    rs = 45.0
    g = cairo.RadialGradient(cx - 10, cy - 14, 4, cx, cy, rs)
    g.add_color_stop_rgb(0, 0.36, 0.37, 0.39)
    g.add_color_stop_rgb(0.7, 0.19, 0.195, 0.205)
    g.add_color_stop_rgb(1, 0.09, 0.092, 0.1)
    ctx.set_source(g)
    ctx.arc(cx, cy, rs, 0, 2 * math.pi)
    ctx.fill()
    # knurled edge: ribs turn with the knob
    n = 60
    ctx.set_line_width(1.3)
    for i in range(n):
        d = deg + 360.0 * i / n
        ax, ay = polar(cx, cy, rs - 4.2, d)
        bx, by = polar(cx, cy, rs - 0.6, d)
        # ribs facing the light (top-left) look brighter
        lightness = 0.5 + 0.5 * math.cos(math.radians(d + 40))
        ctx.set_source_rgba(1, 1, 1, 0.05 + 0.16 * lightness)
        ctx.move_to(ax, ay)
        ctx.line_to(bx, by)
        ctx.stroke()
        ax, ay = polar(cx, cy, rs - 4.2, d + 3)
        bx, by = polar(cx, cy, rs - 0.6, d + 3)
        ctx.set_source_rgba(0, 0, 0, 0.35)
        ctx.move_to(ax, ay)
        ctx.line_to(bx, by)
        ctx.stroke()
    # skirt outer edge
    lg = cairo.LinearGradient(cx, cy - rs, cx, cy + rs)
    lg.add_color_stop_rgba(0, 1, 1, 1, 0.35)
    lg.add_color_stop_rgba(1, 0, 0, 0, 0.6)
    ctx.set_source(lg)
    ctx.set_line_width(1.0)
    ctx.arc(cx, cy, rs - 0.5, 0, 2 * math.pi)
    ctx.stroke()
    # skirt index mark
    ax, ay = polar(cx, cy, rs - 7.5, deg)
    bx, by = polar(cx, cy, rs - 1.0, deg)
    ctx.set_line_width(2.6)
    ctx.set_source_rgb(0.95, 0.92, 0.84)
    ctx.move_to(ax, ay)
    ctx.line_to(bx, by)
    ctx.stroke()

    # cap: shadow onto the skirt, bevel ring, bakelite face
    rc = 34.0
    g = cairo.RadialGradient(cx + 0.8, cy + 2.4, rc - 2, cx + 0.8, cy + 2.4,
                             rc + 4)
    g.add_color_stop_rgba(0, 0, 0, 0, 0.65)
    g.add_color_stop_rgba(1, 0, 0, 0, 0)
    ctx.set_source(g)
    ctx.arc(cx + 0.8, cy + 2.4, rc + 4, 0, 2 * math.pi)
    ctx.fill()
    lg = cairo.LinearGradient(cx - rc * 0.6, cy - rc, cx + rc * 0.6, cy + rc)
    lg.add_color_stop_rgb(0, 0.58, 0.59, 0.61)
    lg.add_color_stop_rgb(0.5, 0.22, 0.225, 0.235)
    lg.add_color_stop_rgb(1, 0.06, 0.06, 0.07)
    ctx.set_source(lg)
    ctx.arc(cx, cy, rc, 0, 2 * math.pi)
    ctx.fill()
    rf = rc - 2.4
    g = cairo.RadialGradient(cx - 9, cy - 12, 2, cx, cy, rf)
    g.add_color_stop_rgb(0, 0.30, 0.305, 0.32)
    g.add_color_stop_rgb(0.6, 0.15, 0.152, 0.16)
    g.add_color_stop_rgb(1, 0.085, 0.087, 0.093)
    ctx.set_source(g)
    ctx.arc(cx, cy, rf, 0, 2 * math.pi)
    ctx.fill()
    # faint concentric turning marks (rotation-invariant)
    ctx.set_line_width(0.5)
    for k in range(4, int(rf), 3):
        ctx.set_source_rgba(1, 1, 1, 0.018 if k % 2 else 0.03)
        ctx.arc(cx, cy, k, 0, 2 * math.pi)
        ctx.stroke()

    # pointer line (with a shadow)
    p0, p1 = 9.0, rf - 3.0
    for off, col, lw in (((0.6, 1.4), (0, 0, 0, 0.6), 4.2),
                         ((0, 0), (0.97, 0.95, 0.89, 1.0), 3.2)):
        ax, ay = polar(cx, cy, p0, deg)
        bx, by = polar(cx, cy, p1, deg)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_line_width(lw)
        ctx.set_source_rgba(*col)
        ctx.move_to(ax + off[0], ay + off[1])
        ctx.line_to(bx + off[0], by + off[1])
        ctx.stroke()

    # gloss highlight (fixed light from the top left)
    g = cairo.RadialGradient(cx - 10, cy - 16, 1, cx - 8, cy - 12, rf * 0.95)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.20)
    g.add_color_stop_rgba(0.5, 1, 1, 1, 0.05)
    g.add_color_stop_rgba(1, 1, 1, 1, 0)
    ctx.set_source(g)
    ctx.arc(cx, cy, rf, 0, 2 * math.pi)
    ctx.fill()
    # rim light on the lower right of the face
    ctx.set_line_width(1.0)
    ctx.set_source_rgba(1, 1, 1, 0.10)
    ctx.arc(cx, cy, rf - 0.6, math.radians(10), math.radians(80))
    ctx.stroke()
    assert S > ra + 4.3


def quantize_png(path):
    """Rewrites a PNG in place as a 256-colour palette with alpha."""
    # --quality makes pngquant refuse (exit 99) rather than write a visibly
    # worse image; fixed options give the same bytes on every run.
    subprocess.run(["pngquant", "--quality", "90-100", "--speed", "1",
                    "--strip", "--force", "--output", path, path], check=True)
    print("quantized %-24s %7d bytes" % (os.path.basename(path),
                                         os.path.getsize(path)))


def make_knob_frames(folder, stem, frame_px, frames=128, size=111):
    """One quantized PNG per frame, frame_px square (the art stays designed on
    the size grid): <folder>/<stem>_f000.png and on."""
    os.makedirs(folder, exist_ok=True)
    for i in range(frames):
        deg = -SWEEP + 2 * SWEEP * i / (frames - 1)
        surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, frame_px, frame_px)
        ctx = cairo.Context(surf)
        ctx.scale(frame_px / size, frame_px / size)
        draw_knob(ctx, size / 2.0, size / 2.0, deg)
        path = os.path.join(folder, "%s_f%03d.png" % (stem, i))
        write_png(surf, path)
        quantize_png(path)


def make_knob(path, frames=128, size=111):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size * frames)
    ctx = cairo.Context(surf)
    for i in range(frames):
        deg = -SWEEP + 2 * SWEEP * i / (frames - 1)
        ctx.save()
        ctx.rectangle(0, i * size, size, size)
        ctx.clip()
        draw_knob(ctx, size / 2.0, i * size + size / 2.0, deg)
        ctx.restore()
    write_png(surf, path)


# --------------------------------------------------------------------------
# switches
# --------------------------------------------------------------------------
def draw_switch(ctx, oy, text, colour, lit, cap_right):
    W, H = 100.0, 60.0
    # bezel: machined frame with a drop shadow
    rrect(ctx, 3, oy + 5, W - 6, H - 7, 11)
    ctx.set_source_rgba(0, 0, 0, 0.55)
    ctx.fill()
    lg = cairo.LinearGradient(0, oy + 2, 0, oy + H - 3)
    lg.add_color_stop_rgb(0, 0.62, 0.63, 0.64)
    lg.add_color_stop_rgb(0.45, 0.33, 0.335, 0.345)
    lg.add_color_stop_rgb(1, 0.14, 0.14, 0.15)
    rrect(ctx, 2, oy + 2, W - 4, H - 5, 11)
    ctx.set_source(lg)
    ctx.fill()
    # slot (track)
    tx, ty, tw, th = 7, oy + 7, W - 14, H - 15
    rrect(ctx, tx, ty, tw, th, 7)
    g = cairo.LinearGradient(0, ty, 0, ty + th)
    g.add_color_stop_rgb(0, 0.015, 0.015, 0.018)
    g.add_color_stop_rgb(1, 0.07, 0.072, 0.078)
    ctx.set_source(g)
    ctx.fill()
    # lit indicator stripe in the exposed part of the track
    cw = 56.0
    cap_x = tx + tw - cw - 2 if cap_right else tx + 2
    free_x = tx + 6 if cap_right else tx + cw + 8
    free_w = tw - cw - 14
    fy = ty + th / 2.0
    if lit:
        for grow, a in ((6, 0.10), (4, 0.20), (2.2, 0.4)):
            rrect(ctx, free_x - grow, fy - 3 - grow, free_w + 2 * grow,
                  6 + 2 * grow, 3 + grow)
            ctx.set_source_rgba(colour[0], colour[1], colour[2], a)
            ctx.fill()
        rrect(ctx, free_x, fy - 3, free_w, 6, 3)
        ctx.set_source_rgb(*[min(1.0, c * 0.5 + 0.55) for c in colour])
        ctx.fill()
    else:
        rrect(ctx, free_x, fy - 3, free_w, 6, 3)
        ctx.set_source_rgb(0.10, 0.10, 0.11)
        ctx.fill()
        rrect(ctx, free_x, fy - 3, free_w, 6, 3)
        ctx.set_source_rgba(0, 0, 0, 0.6)
        ctx.set_line_width(1)
        ctx.stroke()
    # cap shadow
    cy0, ch = ty + 2.0, th - 4.0
    rrect(ctx, cap_x + 1, cy0 + 2.5, cw, ch, 6)
    ctx.set_source_rgba(0, 0, 0, 0.6)
    ctx.fill()
    # cap body
    g = cairo.LinearGradient(0, cy0, 0, cy0 + ch)
    g.add_color_stop_rgb(0, 0.36, 0.365, 0.38)
    g.add_color_stop_rgb(0.12, 0.25, 0.255, 0.27)
    g.add_color_stop_rgb(0.88, 0.13, 0.133, 0.14)
    g.add_color_stop_rgb(1, 0.07, 0.07, 0.08)
    rrect(ctx, cap_x, cy0, cw, ch, 6)
    ctx.set_source(g)
    ctx.fill()
    # grip ridges at both ends of the cap
    ctx.set_line_width(1.0)
    for gx in (cap_x + 4, cap_x + cw - 6):
        ctx.set_source_rgba(0, 0, 0, 0.5)
        ctx.move_to(gx + 0.5, cy0 + 7)
        ctx.line_to(gx + 0.5, cy0 + ch - 7)
        ctx.stroke()
        ctx.set_source_rgba(1, 1, 1, 0.12)
        ctx.move_to(gx + 1.5, cy0 + 7)
        ctx.line_to(gx + 1.5, cy0 + ch - 7)
        ctx.stroke()
    # cap top edge highlight
    rrect(ctx, cap_x + 0.5, cy0 + 0.5, cw - 1, ch - 1, 5.5)
    lg = cairo.LinearGradient(0, cy0, 0, cy0 + ch)
    lg.add_color_stop_rgba(0, 1, 1, 1, 0.35)
    lg.add_color_stop_rgba(0.3, 1, 1, 1, 0.0)
    lg.add_color_stop_rgba(1, 0, 0, 0, 0.4)
    ctx.set_source(lg)
    ctx.stroke()
    # lettering
    set_font(ctx, FONT, 24 if len(text) < 3 else 23, bold=True)
    ext = ctx.text_extents(text)
    lx = cap_x + cw / 2.0 - ext.x_advance / 2.0
    ly = cy0 + ch / 2.0 + ext.height / 2.0 - 0.5
    if lit:
        ctx.save()
        for r, a in ((2.2, 0.12), (1.2, 0.22)):
            for dx, dy in ((-r, 0), (r, 0), (0, -r), (0, r)):
                ctx.move_to(lx + dx, ly + dy)
                ctx.set_source_rgba(colour[0], colour[1], colour[2], a)
                ctx.show_text(text)
        ctx.restore()
        ctx.move_to(lx, ly)
        ctx.set_source_rgb(*[min(1.0, c * 0.8 + 0.25) for c in colour])
        ctx.show_text(text)
    else:
        ctx.move_to(lx + 0.4, ly + 1.0)
        ctx.set_source_rgba(0, 0, 0, 0.7)
        ctx.show_text(text)
        ctx.move_to(lx, ly)
        ctx.set_source_rgb(*colour)
        ctx.show_text(text)


def make_switch(path, frames, scale=1):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, 100 * scale,
                              60 * len(frames) * scale)
    ctx = cairo.Context(surf)
    if scale != 1:
        ctx.scale(scale, scale)
    for i, (text, colour, lit, right) in enumerate(frames):
        ctx.save()
        ctx.rectangle(0, i * 60, 100, 60)
        ctx.clip()
        draw_switch(ctx, i * 60, text, colour, lit, right)
        ctx.restore()
    write_png(surf, path)


# --------------------------------------------------------------------------
# LED
# --------------------------------------------------------------------------
def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def draw_led(ctx, cx, cy, t):
    off = (0.22, 0.11, 0.04)
    on = (1.0, 0.55, 0.10)
    hot = (1.0, 0.92, 0.70)
    b = t ** 0.9
    # glow (drawn first, stays inside the 24 px frame)
    if t > 0:
        g = cairo.RadialGradient(cx, cy, 6, cx, cy, 12)
        g.add_color_stop_rgba(0, on[0], on[1], on[2], 0.7 * b)
        g.add_color_stop_rgba(1, on[0], on[1], on[2], 0.0)
        ctx.set_source(g)
        ctx.arc(cx, cy, 12, 0, 2 * math.pi)
        ctx.fill()
    # bezel ring
    lg = cairo.LinearGradient(cx, cy - 10, cx, cy + 10)
    lg.add_color_stop_rgb(0, 0.75, 0.75, 0.73)
    lg.add_color_stop_rgb(0.5, 0.35, 0.35, 0.36)
    lg.add_color_stop_rgb(1, 0.16, 0.16, 0.17)
    ctx.set_source(lg)
    ctx.arc(cx, cy, 9.6, 0, 2 * math.pi)
    ctx.fill()
    ctx.set_source_rgb(0.03, 0.03, 0.03)
    ctx.arc(cx, cy, 8.2, 0, 2 * math.pi)
    ctx.fill()
    # lens
    base = mix(off, on, b)
    g = cairo.RadialGradient(cx - 1.2, cy - 1.6, 0.5, cx, cy, 7.6)
    g.add_color_stop_rgb(0, *mix(mix(off, (0.45, 0.25, 0.1), 0.6), hot, b))
    g.add_color_stop_rgb(0.45, *base)
    g.add_color_stop_rgb(1, *[c * (0.45 + 0.25 * b) for c in base])
    ctx.set_source(g)
    ctx.arc(cx, cy, 7.6, 0, 2 * math.pi)
    ctx.fill()
    # specular highlight
    g = cairo.RadialGradient(cx - 2.4, cy - 3.0, 0.2, cx - 2.4, cy - 3.0, 3.6)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.65)
    g.add_color_stop_rgba(1, 1, 1, 1, 0)
    ctx.set_source(g)
    ctx.arc(cx, cy, 7.6, 0, 2 * math.pi)
    ctx.fill()
    # bright glow over the bezel when fully lit
    if t > 0.5:
        g = cairo.RadialGradient(cx, cy, 3, cx, cy, 11.5)
        g.add_color_stop_rgba(0, hot[0], hot[1], hot[2], 0.0)
        g.add_color_stop_rgba(0.6, on[0], on[1], on[2], 0.45 * (t - 0.5) * 2)
        g.add_color_stop_rgba(1, on[0], on[1], on[2], 0.0)
        ctx.set_source(g)
        ctx.arc(cx, cy, 11.5, 0, 2 * math.pi)
        ctx.fill()


def make_led(path, frames=16, size=24, scale=1):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, size * scale,
                              size * frames * scale)
    ctx = cairo.Context(surf)
    if scale != 1:
        ctx.scale(scale, scale)
    for i in range(frames):
        ctx.save()
        ctx.rectangle(0, i * size, size, size)
        ctx.clip()
        draw_led(ctx, size / 2.0, i * size + size / 2.0, i / (frames - 1.0))
        ctx.restore()
    write_png(surf, path)


# --------------------------------------------------------------------------
# application icon (the Standalone's desktop entry)
# --------------------------------------------------------------------------
ICON_NAME = "tq4r-compressor"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICON_LIT_DEG = 55.0            # how far the lit arc and the pointer go


def draw_icon(ctx, size):
    """The panel's big knob on a charcoal plate, drawn on a 256-unit grid.

    Below 48 px the knurling, glow and turning marks would only blur, so the
    small sizes get a plainer knob with heavier strokes instead.
    """
    small = size < 48
    ctx.scale(size / 256.0, size / 256.0)
    c = 128.0

    # plate with a lit top edge and a darker bottom edge
    rrect(ctx, 8, 8, 240, 240, 48)
    g = cairo.LinearGradient(0, 8, 0, 248)
    g.add_color_stop_rgb(0, 0.25, 0.255, 0.265)
    g.add_color_stop_rgb(1, 0.10, 0.103, 0.11)
    ctx.set_source(g)
    ctx.fill_preserve()
    ctx.set_line_width(6.0 if small else 3.0)
    lg = cairo.LinearGradient(0, 8, 0, 248)
    lg.add_color_stop_rgba(0, 1, 1, 1, 0.30)
    lg.add_color_stop_rgba(1, 0, 0, 0, 0.50)
    ctx.set_source(lg)
    ctx.stroke()

    # arc track and its lit part
    ra = 92.0
    a0, a1 = cairo_angle(-SWEEP), cairo_angle(SWEEP)
    ae = cairo_angle(ICON_LIT_DEG)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_width(26.0 if small else 16.0)
    ctx.set_source_rgba(0.0, 0.0, 0.0, 0.6)
    ctx.arc(c, c, ra, a0, a1)
    ctx.stroke()
    if not small:
        for lw, a in ((28.0, 0.10), (22.0, 0.18), (17.0, 0.35)):
            ctx.set_line_width(lw)
            ctx.set_source_rgba(AMBER[0], AMBER[1] * 0.85, AMBER[2], a)
            ctx.arc(c, c, ra, a0, ae)
            ctx.stroke()
    ctx.set_line_width(20.0 if small else 10.0)
    ctx.set_source_rgb(1.0, 0.66, 0.22)
    ctx.arc(c, c, ra, a0, ae)
    ctx.stroke()
    if not small:
        ctx.set_line_width(3.5)
        ctx.set_source_rgba(1.0, 0.9, 0.65, 0.9)
        ctx.arc(c, c, ra, a0, ae)
        ctx.stroke()

    # skirt, with knurls on the larger sizes
    rs = 70.0
    g = cairo.RadialGradient(c - 16, c - 22, 6, c, c, rs)
    g.add_color_stop_rgb(0, 0.40, 0.41, 0.43)
    g.add_color_stop_rgb(0.7, 0.20, 0.205, 0.215)
    g.add_color_stop_rgb(1, 0.09, 0.092, 0.1)
    ctx.set_source(g)
    ctx.arc(c, c, rs, 0, 2 * math.pi)
    ctx.fill()
    if not small:
        ctx.set_line_width(2.4)
        for i in range(48):
            d = ICON_LIT_DEG + 360.0 * i / 48
            lightness = 0.5 + 0.5 * math.cos(math.radians(d + 40))
            ax, ay = polar(c, c, rs - 7.0, d)
            bx, by = polar(c, c, rs - 1.0, d)
            ctx.set_source_rgba(1, 1, 1, 0.05 + 0.18 * lightness)
            ctx.move_to(ax, ay)
            ctx.line_to(bx, by)
            ctx.stroke()

    # cap
    rc = 52.0
    lg = cairo.LinearGradient(c - rc * 0.6, c - rc, c + rc * 0.6, c + rc)
    lg.add_color_stop_rgb(0, 0.60, 0.61, 0.63)
    lg.add_color_stop_rgb(0.5, 0.22, 0.225, 0.235)
    lg.add_color_stop_rgb(1, 0.06, 0.06, 0.07)
    ctx.set_source(lg)
    ctx.arc(c, c, rc, 0, 2 * math.pi)
    ctx.fill()
    rf = rc - 4.0
    g = cairo.RadialGradient(c - 14, c - 18, 3, c, c, rf)
    g.add_color_stop_rgb(0, 0.32, 0.325, 0.34)
    g.add_color_stop_rgb(0.6, 0.15, 0.152, 0.16)
    g.add_color_stop_rgb(1, 0.085, 0.087, 0.093)
    ctx.set_source(g)
    ctx.arc(c, c, rf, 0, 2 * math.pi)
    ctx.fill()

    # pointer
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ax, ay = polar(c, c, 10.0 if small else 14.0, ICON_LIT_DEG)
    bx, by = polar(c, c, rf - 6.0, ICON_LIT_DEG)
    if not small:
        ctx.set_line_width(12.0)
        ctx.set_source_rgba(0, 0, 0, 0.6)
        ctx.move_to(ax + 1.0, ay + 2.2)
        ctx.line_to(bx + 1.0, by + 2.2)
        ctx.stroke()
    ctx.set_line_width(18.0 if small else 9.0)
    ctx.set_source_rgb(0.97, 0.95, 0.89)
    ctx.move_to(ax, ay)
    ctx.line_to(bx, by)
    ctx.stroke()


def make_icons(out_dir):
    for size in ICON_SIZES:
        folder = os.path.join(out_dir, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
        draw_icon(cairo.Context(surf), size)
        write_png(surf, os.path.join(folder, ICON_NAME + ".png"))
    folder = os.path.join(out_dir, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, ICON_NAME + ".svg")
    surf = cairo.SVGSurface(path, 256, 256)
    draw_icon(cairo.Context(surf), 256)
    surf.finish()
    print("wrote %s" % os.path.basename(path))


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    make_icons(os.path.join(OUT_DIR, "icons", "hicolor"))
    if "--icons" in sys.argv[1:]:
        return
    on_off = [("On", TEAL, True, True),
              ("Off", (0.55, 0.56, 0.57), False, False)]
    a_b = [("A", TEAL, True, False), ("B", RED, True, True)]
    make_skin(os.path.join(OUT_DIR, "TQ4R_Skin.png"))
    make_knob(os.path.join(OUT_DIR, "Knob_128x128_128f.png"))
    make_switch(os.path.join(OUT_DIR, "Switch_100x60_2f.png"), on_off)
    make_switch(os.path.join(OUT_DIR, "Switch_AB_100x60_2f.png"), a_b)
    make_led(os.path.join(OUT_DIR, "led_org_24x24x16f.png"))
    # The same art at twice the size, for screens of twice the density.  The
    # knob frames are 320 px so that the largest knob (160 px) stays sharp.
    make_skin(os.path.join(OUT_DIR, "TQ4R_Skin_2x.png"), scale=2)
    make_knob_frames(os.path.join(OUT_DIR, "Knob_320x320"), "Knob_320x320", 320)
    make_switch(os.path.join(OUT_DIR, "Switch_200x120_2f.png"), on_off, 2)
    make_switch(os.path.join(OUT_DIR, "Switch_AB_200x120_2f.png"), a_b, 2)
    make_led(os.path.join(OUT_DIR, "led_org_48x48x16f.png"), scale=2)


if __name__ == "__main__":
    main()
