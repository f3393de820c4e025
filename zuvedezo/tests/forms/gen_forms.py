#!/usr/bin/python3
"""Form pages for the customer analyses, made at test time from a seed.

  slip   an upper box holding one title line, a field band with one text
         line, and a lower box holding a block of lines
  dslip  a portrait slip for the field extraction: a bold title over an upper
         box holding one field line (two solid marks, then words), a bold
         heading, three lines whose second holds a wide field, a short code
         and a framed amount, and a lower box of dense print
  rslip  a portrait slip for the region analysis: a box of 9-12 digit cells
         under half the page wide, a short code left of it on its rows, three
         rows of capitals right of it from its top (the second is the field)
         and a lower box of print; --landscape lays it on a landscape sheet
  lslip  a landscape slip printed in a colour (red, blue or magenta) with black
         entries: on its top row a printed label, a black number and, right
         of it and a little lower, a printed line; a printed box in the upper
         half holding a black entry line; printed lines and black entries
         below. Truth holds the label, number and line ink boxes
  table  a ruled table of 3-6 rows and 3-8 columns with a word per cell
  fields a landscape colour form: six magenta field boxes with black entries in
         its middle, print and a bar code below them; --turn 0/90/180/270
         turns it anticlockwise (portrait for 90 and 270)
  marks  a mark sheet: a solid anchor square, three side-A or two side-B
         squares, all shifted by (dx, dy) up to 60 pixels at 300 dpi; truth holds the
         unshifted template rectangles (inclusive)
  pair   two passes of one page with four plus-shaped cross marks, scanned on a
         dark backing: the second differs by skew up to 1.5 degrees, scale
         across up to 2 % and a shift; truth holds every mark centre of both
  boxcolumn  a column of tick boxes at the left (ticked, crossed, filled,
         empty; faint grey ticks when faulted) with a line of print beside
         each; truth holds the boxes (inclusive), their marks and the lines
  boxsheet  a mark sheet (anchor and side marks as "marks") with rows of
         boxes, each filled or empty; truth holds the template regions
         (inclusive, unshifted, untilted), their box counts and values;
         faulted: pencil-grey fills, faint grey ticks in empty boxes, tilt
         up to 2 degrees, noise and JPEG
  passport  a passport data page with two OCR-B code lines in its bottom
         fifth, tilted up to 3 degrees on a scanner page; truth holds the
         document's corners and size and the code lines in its pixels

Each page is written as PNG (or JPEG when faulted with a quality) beside a
truth JSON of every rectangle, in the page's pixels after any turn and tilt
({left, top, right, bottom}, right and bottom exclusive).

  gen_forms.py OUT_DIR --kind slip --dpi 300 --count 4 --seed 7 [--turn] [--fault] [--a4] [--rule 2]
  gen_forms.py OUT_DIR --kind fields --turn-by 90 ...
"""
import argparse
import json
import math
import os
import random

from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
OCRB = "/usr/share/fonts/opentype/ocr-b/OCRB.otf"
WORDS = ("invoice account remit amount payee branch number total date office "
         "reference customer deposit cheque balance transfer signature").split()


def font(px):
    return ImageFont.truetype(FONT, max(8, int(px)))


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def backing(rng):
    # Paper as scanners see it: white, gray, light blue or cream.
    return rng.choice([(255, 255, 255), (236, 236, 236), (226, 234, 246), (246, 240, 226)])


def slip(rng, dpi):
    s = dpi / 300.0
    W, H = int(2400 * s), int(1500 * s)
    img = Image.new("RGB", (W, H), backing(rng))
    d = ImageDraw.Draw(img)
    ink = rng.choice([(20, 20, 20), (25, 30, 90), (40, 40, 40)])
    lw = max(2, int(3 * s))
    m = int(rng.uniform(60, 110) * s)
    # Upper box: one title line, so its dark rows form one run of a line's height.
    ub = [m, m, W - m, m + int(rng.uniform(300, 380) * s)]
    d.rectangle(ub, outline=ink, width=lw)
    tf = font(36 * s)
    d.text((ub[0] + int(60 * s), ub[1] + int(rng.uniform(60, 180) * s)), words(rng, 3).upper(), font=tf, fill=ink)
    # Field band: one text line between the boxes.
    fy = ub[3] + int(rng.uniform(90, 150) * s)
    ff = font(34 * s)
    text = words(rng, 4)
    fx = m + int(40 * s)
    d.text((fx, fy), text, font=ff, fill=ink)
    fb = d.textbbox((fx, fy), text, font=ff)
    # Lower box: a block of lines, a long run of dark rows.
    lt = H - m - int(rng.uniform(420, 500) * s)
    lb = [m, lt, W - m, H - m]
    d.rectangle(lb, outline=ink, width=lw)
    bf = font(30 * s)
    y = lt + int(40 * s)
    while y < H - m - int(80 * s):
        d.text((m + int(50 * s), y), words(rng, 6), font=bf, fill=ink)
        y += int(27 * s)  # dense print: the lines join into one run of dark rows
    rects = {"upper": [ub[0], ub[1], ub[2] + 1, ub[3] + 1], "field": list(fb),
             "lower": [lb[0], lb[1], lb[2] + 1, lb[3] + 1]}
    return img, rects


TITLES = ("ACCOUNT AMOUNT PAYEE BRANCH NUMBER TOTAL DATE OFFICE REFERENCE CUSTOMER DEPOSIT "
          "CHEQUE BALANCE TRANSFER").split()


def bold(px):
    return ImageFont.truetype(BOLD, max(8, int(px)))


class Inked:
    """Draws on a page and keeps each drawing under the truth keys it belongs
    to, so that a tilted page's truth is the box of its turned ink, not of its
    turned rectangle (whose corners hold no ink)."""

    def __init__(self, img):
        self.d = ImageDraw.Draw(img)
        self.ops = {}

    def _keep(self, keys, op, args, kw):
        for k in keys:
            self.ops.setdefault(k, []).append((op, args, kw))

    def text(self, keys, *args, **kw):
        self._keep(keys, "text", args, kw)
        self.d.text(*args, **kw)

    def rectangle(self, keys, *args, **kw):
        self._keep(keys, "rectangle", args, kw)
        self.d.rectangle(*args, **kw)

    def textbbox(self, *args, **kw):
        return self.d.textbbox(*args, **kw)

    def turned_boxes(self, size, upright, turn, deg):
        # Each key's ink drawn alone on a patch round its upright box, turned
        # and tilted as the page was (about the page centre: about the patch
        # centre, then the patch centre moved).
        W, H = size
        a = math.radians(deg)
        out = {}
        for k, ops in self.ops.items():
            x0, y0 = max(0, upright[k][0] - 8), max(0, upright[k][1] - 8)
            x1, y1 = min(W, upright[k][2] + 8), min(H, upright[k][3] + 8)
            mask = Image.new("L", (x1 - x0, y1 - y0), 0)
            md = ImageDraw.Draw(mask)
            for op, args, kw in ops:
                kw = dict(kw)
                for c in ("fill", "outline"):
                    if c in kw:
                        kw[c] = 255
                if op == "text":
                    md.text((args[0][0] - x0, args[0][1] - y0), *args[1:], **kw)
                else:
                    r = args[0]
                    md.rectangle([r[0] - x0, r[1] - y0, r[2] - x0, r[3] - y0], *args[1:], **kw)
            if turn:
                mask = mask.rotate(180)
                x0, y0, x1, y1 = W - x1, H - y1, W - x0, H - y0
            mask = mask.rotate(deg, resample=Image.BILINEAR, fillcolor=0, expand=True)
            box = mask.point(lambda v: 255 if v >= 128 else 0).getbbox()
            if not box:
                continue
            dx, dy = (x0 + x1) / 2.0 - W / 2.0, (y0 + y1) / 2.0 - H / 2.0
            px = W / 2.0 + dx * math.cos(a) + dy * math.sin(a) - mask.size[0] / 2.0
            py = H / 2.0 - dx * math.sin(a) + dy * math.cos(a) - mask.size[1] / 2.0
            out[k] = [int(round(box[0] + px)), int(round(box[1] + py)), int(round(box[2] + px)),
                      int(round(box[3] + py))]
        return out


def tall_slip(rng, dpi, landscape=False):
    """The stock both tall slips start from: page, ink, rule width, margin."""
    s = dpi / 300.0
    W, H = (int(2600 * s), int(1800 * s)) if landscape else (int(1800 * s), int(2600 * s))
    img = Image.new("RGB", (W, H), backing(rng))
    d = Inked(img)
    ink = rng.choice([(20, 20, 20), (25, 30, 90), (40, 40, 40)])
    lw = max(2, int(3 * s))
    m = int(rng.uniform(60, 100) * s)
    return s, W, H, img, d, ink, lw, m


def dslip(rng, dpi, heading_words=2):
    s, W, H, img, d, ink, lw, m = tall_slip(rng, dpi)
    # Title: a row of tall capitals above the upper box.
    tf = bold(48 * s)
    title = " ".join(rng.choice(TITLES) for _ in range(3))
    tx, ty = m + int(rng.uniform(60, 90) * s), m
    d.text(["title"], (tx, ty), title, font=tf, fill=ink)
    tb = d.textbbox((tx, ty), title, font=tf)
    # Upper box: one field line just below its top rule, two solid marks first.
    ub = [m, tb[3] + int(rng.uniform(45, 70) * s), W - m, 0]
    ub[3] = ub[1] + int(rng.uniform(260, 320) * s)
    d.rectangle(["upper"], ub, outline=ink, width=lw)
    lf = font(26 * s)
    ly = ub[1] + int(rng.uniform(20, 26) * s)
    text = words(rng, 5)
    # Marks taller than the words, so the line is taller than the title's capitals.
    q = int(36 * s)
    mx = m + int(50 * s)
    lx = mx + 2 * q + int(34 * s)
    lb = d.textbbox((lx, ly), text, font=lf)
    cy = (lb[1] + lb[3]) // 2
    marks = [mx, cy - q // 2, mx + 2 * q + int(10 * s), cy - q // 2 + q]
    d.rectangle(["marks", "line"], [mx, marks[1], mx + q - 1, marks[3] - 1], fill=ink)
    d.rectangle(["marks", "line"], [mx + q + int(10 * s), marks[1], marks[2] - 1, marks[3] - 1], fill=ink)
    d.text(["line"], (lx, ly), text, font=lf, fill=ink)
    line = [marks[0], min(marks[1], lb[1]), lb[2], max(marks[3], lb[3])]
    # Heading: the second row of tall capitals, under it three lines.
    hf = bold(48 * s)
    hy = ub[3] + int(rng.uniform(60, 90) * s)
    heading = " ".join(rng.choice(TITLES) for _ in range(heading_words))
    d.text(["heading"], (m + int(60 * s), hy), heading, font=hf, fill=ink)
    hb = d.textbbox((m + int(60 * s), hy), heading, font=hf)
    y1 = hb[3] + int(rng.uniform(45, 60) * s)
    d.text([], (m + int(50 * s), y1), words(rng, 6), font=lf, fill=ink)
    l1 = d.textbbox((m + int(50 * s), y1), words(rng, 1), font=lf)
    y2 = y1 + int(rng.uniform(75, 90) * s)
    # The wide field: three words of a larger entry font set close (3 pixels
    # apart, about 9 with the letters' bearings), one run of columns.
    ef = font(32 * s)
    ax = m + int(50 * s)
    fa = None
    for w in words(rng, 3).split():
        d.text(["fieldA"], (ax, y2), w, font=ef, fill=ink)
        wb = d.textbbox((ax, y2), w, font=ef)
        fa = list(wb) if fa is None else [min(fa[0], wb[0]), min(fa[1], wb[1]), max(fa[2], wb[2]), max(fa[3], wb[3])]
        ax = wb[2] + int(3 * s)
    code = "%02d" % rng.randint(10, 99)
    cx = fa[2] + int(rng.uniform(80, 110) * s)
    d.text(["fieldC"], (cx, y2), code, font=ef, fill=ink)
    fc = list(d.textbbox((cx, y2), code, font=ef))
    bx = fc[2] + int(rng.uniform(80, 110) * s)
    fb = [bx, (fa[1] + fa[3]) // 2 - int(32 * s), bx + int(rng.uniform(400, 440) * s), 0]
    fb[3] = fb[1] + int(64 * s)
    d.rectangle(["fieldB"], [fb[0], fb[1], fb[2] - 1, fb[3] - 1], outline=ink, width=lw)
    amount = "%d.%02d" % (rng.randint(100, 99999), rng.randint(0, 99))
    d.text([], (bx + int(30 * s), y2), amount, font=ef, fill=ink)
    y3 = fb[3] + int(rng.uniform(30, 40) * s)
    d.text([], (m + int(50 * s), y3), words(rng, 6), font=lf, fill=ink)
    # Lower box: dense print, a long run of dark rows, ending well above the foot.
    lt = int(rng.uniform(1780, 1840) * s)
    lo = [m, lt, W - m, lt + int(rng.uniform(330, 370) * s)]
    d.rectangle(["lower"], lo, outline=ink, width=lw)
    bf = font(30 * s)
    y = lt + int(40 * s)
    while y < lo[3] - int(60 * s):
        # Four words a line: no row darker than a third of the box.
        d.text([], (m + int(50 * s), y), words(rng, 4), font=bf, fill=ink)
        y += int(27 * s)
    rects = {"title": list(tb), "upper": [ub[0], ub[1], ub[2] + 1, ub[3] + 1], "line": line, "marks": marks,
             "heading": list(hb), "fieldA": fa, "fieldC": fc, "fieldB": fb,
             "lower": [lo[0], lo[1], lo[2] + 1, lo[3] + 1]}
    return img, rects, d


def rslip(rng, dpi, landscape=False):
    s, W, H, img, d, ink, lw, m = tall_slip(rng, dpi, landscape)
    tf = bold(48 * s)
    title = " ".join(rng.choice(TITLES) for _ in range(2))
    d.text([], (m + int(60 * s), m), title, font=tf, fill=ink)
    # The field band: a box of digit cells, under half the page wide.
    cells = rng.randint(9, 12)
    cw = int(rng.uniform(58, 64) * s)
    bx = int(rng.uniform(380, 420) * s)
    by = int(rng.uniform(560, 640) * s)
    bh = int(rng.uniform(120, 140) * s)
    band = [bx, by, bx + cells * cw, by + bh]
    d.rectangle(["band"], [band[0], band[1], band[2] - 1, band[3] - 1], outline=ink, width=lw)
    df = font(56 * s)
    for k in range(1, cells):
        x = bx + k * cw
        d.rectangle(["band"], [x, by, x + lw - 1, by + int(bh * 0.4)], fill=ink)
    for k in range(cells):
        if rng.random() < 0.8:
            d.text([], (bx + k * cw + int(14 * s), by + int(30 * s)), str(rng.randint(0, 9)), font=df, fill=ink)
    # Left of the band, on its rows: a short code.
    cf = bold(44 * s)
    code = rng.choice("ABCDEFGHKLMNPRSTUVWXYZ") + "%d" % rng.randint(10, 99)
    cx, cy = m + int(rng.uniform(40, 80) * s), by + int(rng.uniform(30, 50) * s)
    d.text(["code"], (cx, cy), code, font=cf, fill=ink)
    code_box = list(d.textbbox((cx, cy), code, font=cf))
    # Right of the band, from its top: three rows of capitals; the second is the field.
    rf = font(34 * s)
    rx = band[2] + int(rng.uniform(50, 70) * s)
    ry = by + int(rng.uniform(8, 14) * s)
    rows = []
    for k in range(3):
        text = "%s %d" % (rng.choice(TITLES), rng.randint(100, 9999))
        d.text(["row%d" % k], (rx, ry), text, font=rf, fill=ink)
        rows.append(list(d.textbbox((rx, ry), text, font=rf)))
        ry += int(rng.uniform(62, 70) * s)
    # A lower box of print across the page.
    lt = int(rng.uniform(1200, 1260) * s) if landscape else int(rng.uniform(1800, 1860) * s)
    lo = [m, lt, W - m, lt + int(rng.uniform(330, 370) * s)]
    d.rectangle([], lo, outline=ink, width=lw)
    bf = font(30 * s)
    y = lt + int(40 * s)
    while y < lo[3] - int(60 * s):
        d.text([], (m + int(50 * s), y), words(rng, 4), font=bf, fill=ink)
        y += int(27 * s)
    rects = {"band": band, "code": code_box, "row0": rows[0], "row1": rows[1], "row2": rows[2]}
    return img, rects, d


# Drop-out colours of printed forms: dark in the mean of the channels, as light
# as the paper in the largest.
FORM_INKS = ((255, 50, 56), (44, 84, 255))
# Capitals at least 10 pixels wide at 300 dpi (no I or J), as the side-field
# search keeps them.
WIDE_TITLES = [t for t in TITLES if "I" not in t and "J" not in t]


def lslip(rng, dpi):
    s = dpi / 300.0
    W, H = int(2400 * s), int(1500 * s)
    # White or gray stock: on tinted paper the edges of the print are darker
    # than the paper in the largest byte, and the print no longer drops out.
    img = Image.new("RGB", (W, H), rng.choice([(255, 255, 255), (236, 236, 236)]))
    d = Inked(img)
    form = rng.choice(FORM_INKS)
    ink = rng.choice([(20, 20, 20), (25, 30, 90), (40, 40, 40)])
    lw = max(2, int(3 * s))
    m = int(rng.uniform(70, 110) * s)
    # Top row: a printed label, the black number, and a printed line right of
    # it set lower (its top below the label's on a page tilted 2 degrees).
    lf = bold(40 * s)
    label = rng.choice(WIDE_TITLES)
    lx, ly = m + int(rng.uniform(20, 60) * s), m + int(rng.uniform(20, 50) * s)
    d.text(["label"], (lx, ly), label, font=lf, fill=form)
    lb = d.textbbox((lx, ly), label, font=lf)
    nf = font(48 * s)
    number = "".join(rng.choice("0123456789") for _ in range(rng.randint(8, 12)))
    nx = lb[2] + int(rng.uniform(60, 90) * s)
    ny = ly - int(4 * s)
    d.text(["number"], (nx, ny), number, font=nf, fill=ink)
    nb = d.textbbox((nx, ny), number, font=nf)
    pf = bold(36 * s)
    line = " ".join(rng.choice(WIDE_TITLES) for _ in range(3))
    px, py = nb[2] + int(rng.uniform(90, 130) * s), ly + int(rng.uniform(50, 60) * s)
    d.text(["line"], (px, py), line, font=pf, fill=form)
    pb = d.textbbox((px, py), line, font=pf)
    # The printed box in the upper half, a black entry line in it; tilted by
    # 2 degrees it stays under the 300 pixels the orientation step allows.
    bt = int(rng.uniform(300, 340) * s)
    box = [m, bt, m + int(rng.uniform(900, 1100) * s), bt + int(rng.uniform(205, 235) * s)]
    d.rectangle([], box, outline=form, width=lw)
    d.text([], (box[0] + int(30 * s), box[1] + int(20 * s)), words(rng, 3).upper(), font=font(24 * s), fill=form)
    d.text([], (box[0] + int(40 * s), box[1] + int(110 * s)), words(rng, 5), font=font(34 * s), fill=ink)
    # Below: printed lines across the sheet with black entries after them.
    y = int(rng.uniform(760, 800) * s)
    while y < H - m - int(60 * s):
        d.text([], (m + int(30 * s), y), words(rng, 3).upper(), font=font(28 * s), fill=form)
        d.text([], (m + int(700 * s), y - int(4 * s)), words(rng, 4), font=font(34 * s), fill=ink)
        y += int(rng.uniform(110, 130) * s)
    rects = {"label": list(lb), "number": list(nb), "line": list(pb), "box": [box[0], box[1], box[2] + 1, box[3] + 1]}
    return img, rects, d


def table(rng, dpi, a4=False, rule=0):
    s = dpi / 300.0
    W, H = int(2480 * s), int((3508 if a4 else 1800) * s)
    img = Image.new("RGB", (W, H), backing(rng))
    d = ImageDraw.Draw(img)
    ink = (20, 20, 20)
    rows, cols = rng.randint(3, 6), rng.randint(3, 8)
    x0, y0 = int(150 * s), int(200 * s)
    cw, rh = (W - 2 * x0) // cols, int(rng.uniform(150, 220) * s)
    lw = rule if rule > 0 else max(2, int(3 * s))
    xs = [x0 + c * cw for c in range(cols + 1)]
    ys = [y0 + r * rh for r in range(rows + 1)]
    vertical = []
    for x in xs:
        d.line([(x, ys[0]), (x, ys[-1])], fill=ink, width=lw)
        vertical.append([x - lw // 2, ys[0], x - lw // 2 + lw, ys[-1] + 1])
    for y in ys:
        d.line([(xs[0], y), (xs[-1], y)], fill=ink, width=lw)
    f = font(32 * s)
    text = []
    for r in range(rows):
        for c in range(cols):
            t = rng.choice(WORDS)[: rng.randint(3, 7)]
            p = (xs[c] + int(25 * s), ys[r] + int(50 * s))
            d.text(p, t, font=f, fill=ink)
            text.append(list(d.textbbox(p, t, font=f)))
    # Cells between the rules' first pixel rows and columns, row by row.
    first = lambda v: v - (lw - 1) // 2 if lw > 1 else v
    cells = [[first(xs[c]), first(ys[r]), first(xs[c + 1]), first(ys[r + 1])]
             for r in range(rows) for c in range(cols)]
    rects = {"grid": [xs[0], ys[0], xs[-1] + 1, ys[-1] + 1], "vertical": vertical, "text": text,
             "cells": cells, "rows": rows, "columns": cols, "rule": lw}
    return img, rects


def turn_rect(r, W, H):
    return [W - r[2], H - r[3], W - r[0], H - r[1]]


def tilt_rect(r, W, H, deg):
    # Bounding box of the rectangle turned about the page centre as PIL turns it.
    a = math.radians(deg)
    cx, cy = W / 2.0, H / 2.0
    xs, ys = [], []
    for x, y in ((r[0], r[1]), (r[2], r[1]), (r[0], r[3]), (r[2], r[3])):
        dx, dy = x - cx, y - cy
        xs.append(cx + dx * math.cos(a) + dy * math.sin(a))
        ys.append(cy - dx * math.sin(a) + dy * math.cos(a))
    return [int(min(xs)), int(min(ys)), int(math.ceil(max(xs))), int(math.ceil(max(ys)))]


def apply(rects, fn):
    out = {}
    for k, v in rects.items():
        if isinstance(v, list) and v and isinstance(v[0], list):
            out[k] = [fn(r) for r in v]
        elif isinstance(v, list):
            out[k] = fn(v)
        else:
            out[k] = v
    return out


def fields(rng, dpi, count=6):
    s = dpi / 300.0
    W, H = int(2400 * s), int(1700 * s)
    img = Image.new("RGB", (W, H), backing(rng))
    d = ImageDraw.Draw(img)
    # Drop-out magenta: full red and blue, little green, in either channel order.
    red = rng.choice([(236, 30, 250), (250, 40, 236), (228, 20, 244)])
    x0, x1 = int(rng.uniform(0.33, 0.36) * W), int(rng.uniform(0.62, 0.66) * W)
    y = int(rng.uniform(90, 130) * s)
    bh, gap = int(rng.uniform(62, 70) * s), int(rng.uniform(40, 60) * s)
    f = ImageFont.truetype(BOLD, max(8, int(44 * s)))
    boxes, texts = [], []
    for i in range(count):
        b = [x0, y, x1, y + bh]
        d.rectangle(b, outline=red, width=max(3, int(round(4 * s))))
        # One entry token (an account or reference number) per box.
        t = "%04d-%03d-%05d" % (rng.randint(0, 9999), rng.randint(0, 999), rng.randint(0, 99999))
        p = (x0 + int(14 * s), y + int(8 * s))
        while d.textbbox(p, t, font=f)[2] > x1 - int(14 * s):
            t = t[:-1]
        d.text(p, t, font=f, fill=(15, 15, 15))
        boxes.append(b)
        texts.append(list(d.textbbox(p, t, font=f)))
        y += bh + gap
    # Print and a bar code in the lower half: the bar code is the strip's heaviest band.
    bf = font(30 * s)
    yy = int(0.62 * H)
    while yy < int(0.74 * H):
        d.text((int(0.2 * W), yy), words(rng, 9), font=bf, fill=(20, 20, 20))
        yy += int(36 * s)
    bx, by = int(0.32 * W), int(0.8 * H)
    while bx < int(0.68 * W):
        bw = rng.randint(1, 4) * max(1, int(3 * s))
        d.rectangle([bx, by, bx + bw - 1, by + int(110 * s)], fill=(10, 10, 10))
        bx += bw + rng.randint(1, 3) * max(1, int(3 * s))
    # The fifth field box from the last, and the entry of the first box.
    rects = {"fieldA": texts[0], "fieldB": [boxes[1][0], boxes[1][1], boxes[1][2] + 1, boxes[1][3] + 1],
             "boxes": [[b[0], b[1], b[2] + 1, b[3] + 1] for b in boxes]}
    return img, rects


def marks(rng, dpi, bubbles=True):
    s = dpi / 300.0
    W, H = int(2480 * s), int(3508 * s)
    img = Image.new("L", (W, H), rng.choice([255, 240, 230]))
    d = ImageDraw.Draw(img)
    side = rng.randint(0, 1)
    dx, dy = rng.randint(-int(60 * s), int(60 * s)), rng.randint(-int(60 * s), int(60 * s))
    q = int(rng.uniform(50, 70) * s)
    anchor = [int(200 * s), int(200 * s), int(200 * s) + q, int(200 * s) + q]
    side_a = [[int(x * s), int(3200 * s), int(x * s) + q, int(3200 * s) + q] for x in (700, 1200, 1700)]
    side_b = [[int(x * s), int(3200 * s), int(x * s) + q, int(3200 * s) + q] for x in (950, 1450)]
    shown = [anchor] + (side_a if side == 0 else side_b)
    for r in shown:
        d.rectangle([r[0] + dx, r[1] + dy, r[2] + dx - 1, r[3] + dy - 1], fill=0)
    # Answer bubbles and print between the marks.
    f = font(30 * s)
    for row in range(20 if bubbles else 0):
        yq = int((600 + row * 120) * s) + dy
        d.text((int(400 * s) + dx, yq), "%d." % (row + 1), font=f, fill=30)
        for c in range(5):
            cx = int((700 + c * 200) * s) + dx
            d.ellipse([cx, yq, cx + int(50 * s), yq + int(34 * s)], outline=40, width=max(1, int(3 * s)))
            if rng.random() < 0.2:
                d.ellipse([cx + 6, yq + 6, cx + int(50 * s) - 6, yq + int(34 * s) - 6], fill=20)
    rects = {"anchor": anchor, "sideA": side_a, "sideB": side_b, "side": side, "shift": [dx, dy]}
    return img, rects


def tick(d, box, ink, w):
    l, t, r, b = box
    q = r - l
    d.line([(l + q * 0.2, t + q * 0.55), (l + q * 0.42, t + q * 0.8), (l + q * 0.82, t + q * 0.22)], fill=ink, width=w)


def box_column(rng, dpi, faint):
    s = dpi / 300.0
    W, H = int(2000 * s), int(1500 * s)
    img = Image.new("L", (W, H), rng.choice([255, 244, 236]))
    d = ImageDraw.Draw(img)
    q = int(rng.uniform(44, 60) * s)
    lw = max(1, int(3 * s))
    f = font(30 * s)
    x0 = int(rng.uniform(120, 200) * s)
    boxes, marks, lines = [], [], []
    y = int(150 * s)
    while y + q < H - int(150 * s):
        box = [x0, y, x0 + q, y + q]
        d.rectangle(box, outline=0, width=lw)
        state = rng.choice(["tick", "cross", "fill", "empty", "empty"])
        ink = rng.randint(60, 100) if faint and state == "tick" and rng.random() < 0.5 else 0
        m = max(2, q // 6)
        if state == "tick":
            tick(d, box, ink, max(2, int(4 * s)))
        elif state == "cross":
            d.line([(box[0] + m, box[1] + m), (box[2] - m, box[3] - m)], fill=0, width=max(2, int(4 * s)))
            d.line([(box[0] + m, box[3] - m), (box[2] - m, box[1] + m)], fill=0, width=max(2, int(4 * s)))
        elif state == "fill":
            d.rectangle([box[0] + m, box[1] + m, box[2] - m, box[3] - m], fill=0)
        text = words(rng, rng.randint(3, 6))
        tx, ty = x0 + q + int(rng.uniform(50, 90) * s), y + q // 2 - int(18 * s)
        d.text((tx, ty), text, font=f, fill=20)
        boxes.append(box)
        marks.append(0 if state == "empty" else 1)
        lines.append(list(d.textbbox((tx, ty), text, font=f)))
        y += q + int(rng.uniform(50, 90) * s)
    # Marks as text: a list of numbers would be taken for a rectangle when tilted.
    return img, {"boxes": boxes, "marks": "".join(str(m) for m in marks), "lines": lines}


def box_sheet(rng, dpi, rows=8, per_row=12, fault=False):
    # The anchor and side marks of a mark sheet, then rows of boxes filled or left empty.
    # Faulted: some fills in pencil grey, faint grey ticks in some empty boxes
    # (a stray tick fills nothing: the box stays empty).
    img, rects = marks(rng, dpi, bubbles=False)
    s = dpi / 300.0
    d = ImageDraw.Draw(img)
    dx, dy = rects["shift"]
    q = int(rng.uniform(44, 56) * s)
    gap = int(rng.uniform(40, 60) * s)
    lw = max(1, int(3 * s))
    regions, counts, values = [], [], []
    pitch = min(300, 2500 // rows)
    for r in range(rows):
        y = int((600 + r * pitch) * s)
        x = int(500 * s)
        row = []
        for c in range(per_row):
            box = [x + c * (q + gap), y, x + c * (q + gap) + q, y + q]
            d.rectangle([box[0] + dx, box[1] + dy, box[2] + dx, box[3] + dy], outline=0, width=lw)
            on = rng.random() < 0.4
            if on:
                m = max(2, q // 8)
                ink = rng.randint(70, 110) if fault and rng.random() < 0.35 else 0
                d.ellipse([box[0] + dx + m, box[1] + dy + m, box[2] + dx - m, box[3] + dy - m], fill=ink)
                d.rectangle([box[0] + dx + 2 * m, box[1] + dy + 2 * m, box[2] + dx - 2 * m, box[3] + dy - 2 * m],
                            fill=ink)
            elif fault and rng.random() < 0.25:
                tick(d, [box[0] + dx, box[1] + dy, box[2] + dx, box[3] + dy], rng.randint(60, 100), max(2, int(4 * s)))
            row.append(1 if on else 0)
        pad = int(20 * s)
        regions.append([x - pad, y - pad, x + per_row * (q + gap) - gap + pad, y + q + pad])
        counts.append(per_row)
        values.append(row)
    rects.update({"regions": regions, "counts": counts, "values": values})
    return img, rects


def cross(d, cx, cy, size, arm):
    h = size // 2
    d.rectangle([cx - h, cy - arm // 2, cx - h + size - 1, cy - arm // 2 + arm - 1], fill=(10, 10, 10))
    d.rectangle([cx - arm // 2, cy - h, cx - arm // 2 + arm - 1, cy - h + size - 1], fill=(10, 10, 10))


def pair_page(rng, dpi, size):
    s = dpi / 300.0
    W, H = int(2480 * s), int(3508 * s)
    img = Image.new("RGB", (W, H), (255, 255, 255))
    d = ImageDraw.Draw(img)
    arm = size // 3 + 1
    m = int(220 * s)
    centres = [(m, int(170 * s)), (W - m, int(170 * s)), (m, H - int(170 * s)), (W - m, H - int(170 * s))]
    for cx, cy in centres:
        cross(d, cx, cy, size, arm)
    f = font(34 * s)
    y = int(500 * s)
    while y < H - int(600 * s):
        d.text((int(300 * s), y), words(rng, 8), font=f, fill=(20, 20, 20))
        y += int(rng.uniform(60, 90) * s)
    # Scanner optics: no page comes back with exactly two levels.
    return img.filter(ImageFilter.GaussianBlur(0.7)), centres


def affine_point(p, W, H, deg, sx, dx, dy):
    # Where PIL's transform below sends a point of the first pass.
    a = math.radians(deg)
    cx, cy = W / 2.0, H / 2.0
    x, y = (p[0] - cx) * sx, p[1] - cy
    return [cx + x * math.cos(a) - y * math.sin(a) + dx, cy + x * math.sin(a) + y * math.cos(a) + dy]


def passport(rng, dpi):
    s = dpi / 300.0
    pitch = 30 * s  # OCR-B code lines: 10 characters per inch
    f = ImageFont.truetype(OCRB, 100)
    f = ImageFont.truetype(OCRB, max(8, int(round(100 * pitch * 44 / f.getlength("<" * 44)))))
    name = lambda n: "".join(rng.choice("ABCDEFGHIJKLMNOPRSTUVW") for _ in range(n))
    lines = ["P<UTO" + name(rng.randint(6, 12)) + "<<" + name(rng.randint(4, 8)) + "<" + name(rng.randint(3, 6)), ""]
    lines[0] = (lines[0] + "<" * 44)[:44]
    digits = lambda n: "".join(rng.choice("0123456789") for _ in range(n))
    lines[1] = digits(9) + digits(1) + "UTO" + digits(7) + rng.choice("MF") + digits(7) + "<" * 14 + digits(2)
    # Real code lines are printed bold: strokes survive a 3 x 3 closing at 300 dpi.
    sw = 1 if s >= 1 else 0
    # Widths as component rectangles give them (ink extent - 1), median glyph.
    widths = []
    for c in sorted(set(lines[0] + lines[1])):
        g = Image.new("L", (int(4 * pitch), int(4 * pitch)), 255)
        ImageDraw.Draw(g).text((int(pitch), int(pitch)), c, font=f, fill=0, stroke_width=sw, stroke_fill=0)
        bb = g.point(lambda v: 255 if v < 100 else 0).getbbox()
        widths += [bb[2] - bb[0] - 1] * (lines[0] + lines[1]).count(c)
    cw = sorted(widths)[len(widths) // 2]
    probe = ImageDraw.Draw(Image.new("L", (10, 10)))
    ink = [probe.textbbox((0, 0), t, font=f, stroke_width=sw) for t in lines]
    lw = max(b[2] - b[0] for b in ink)
    lh = ink[1][3] - ink[1][1]
    Wd = int(lw + 8 * cw)
    Hd = int(0.7 * Wd)
    doc = Image.new("RGB", (Wd, Hd), rng.choice([(238, 232, 246), (232, 244, 236), (246, 238, 228)]))
    d = ImageDraw.Draw(doc)
    # The lower code line ends two line heights above the document's edge.
    pitch_y = int(1.6 * lh)
    boxes = []
    for k, t in enumerate(lines):
        bottom = Hd - 2 * lh - (1 - k) * pitch_y
        at = (4 * cw - ink[k][0], bottom - ink[k][3])
        d.text(at, t, font=f, fill=(15, 15, 15), stroke_width=sw, stroke_fill=(15, 15, 15))
        boxes.append(list(d.textbbox(at, t, font=f, stroke_width=sw)))
    tf = font(34 * s)
    d.text((int(0.06 * Wd), int(0.05 * Hd)), "PASSPORT  " + words(rng, 2).upper(), font=tf, fill=(30, 30, 60))
    d.rectangle([int(0.06 * Wd), int(0.16 * Hd), int(0.3 * Wd), int(0.62 * Hd)], fill=(150, 150, 160))
    for k in range(6):
        d.text((int(0.36 * Wd), int((0.18 + 0.07 * k) * Hd)), words(rng, 3), font=tf, fill=(25, 25, 25))
    W, H = int(2480 * s), int(1900 * s)
    page = Image.new("RGB", (W, H), rng.choice([(255, 255, 255), (236, 236, 236), (222, 232, 246)]))
    ox, oy = int(rng.uniform(0.06, 0.94) * (W - Wd)), int(rng.uniform(0.12, 0.88) * (H - Hd))
    page.paste(doc, (ox, oy))
    deg = rng.uniform(-3.0, 3.0)
    bg = page.getpixel((2, 2))
    page = page.rotate(deg, resample=Image.BILINEAR, fillcolor=bg)
    corners = [[ox, oy], [ox + Wd, oy], [ox + Wd, oy + Hd], [ox, oy + Hd]]
    a = math.radians(deg)
    cx, cy = W / 2.0, H / 2.0
    turned = [[cx + (x - cx) * math.cos(a) + (y - cy) * math.sin(a), cy - (x - cx) * math.sin(a) + (y - cy) * math.cos(a)]
              for x, y in corners]
    rects = {"corners": turned, "tilt": deg, "doc": [Wd, Hd], "codeLines": boxes}
    return page, rects


def save(img, out, name, dpi, quality, truth):
    if quality:
        path = os.path.join(out, name + ".jpg")
        img.save(path, quality=quality, dpi=(dpi, dpi))
    else:
        path = os.path.join(out, name + ".png")
        img.save(path, dpi=(dpi, dpi))
    truth["image"] = os.path.basename(path)
    with open(os.path.join(out, name + ".json"), "w") as f:
        json.dump(truth, f)
    print(path)


def faulted(img, rng, strength=1.0):
    W, H = img.size
    noise = Image.effect_noise((W, H), rng.uniform(6, 14)).convert("L")
    mode = img.mode
    if mode == "L":
        img = Image.blend(img, noise, 0.08 * strength)
    else:
        img = Image.blend(img, Image.merge("RGB", (noise, noise, noise)), 0.08 * strength)
    return img.filter(ImageFilter.GaussianBlur(0.6))


def tilted_faulted(img, rects, rng, fault):
    # Tilted by up to 2 degrees and faulted when asked; the tilt with them.
    W, H = img.size
    deg = rng.uniform(-2.0, 2.0) if fault else 0.0
    if deg:
        img = img.rotate(deg, resample=Image.BILINEAR, fillcolor=img.getpixel((2, 2)))
        rects = apply(rects, lambda r: tilt_rect(r, W, H, deg))
    if fault:
        img = faulted(img, rng)
    return img, rects, deg


def extra_kind(a):
    for i in range(a.count):
        rng = random.Random(a.seed * 1000 + i)
        q = rng.randint(50, 90) if a.fault else 0
        base = "%s_%d%s_%02d" % (a.kind, a.dpi, "_faulted" if a.fault else "", i)
        if a.kind == "fields":
            img, rects = fields(rng, a.dpi, a.boxes)
            W, H = img.size
            img, rects, deg = tilted_faulted(img, rects, rng, a.fault)
            img = img.rotate(a.turn_by, expand=True)
            save(img, a.out, base + "_t%d" % a.turn_by, a.dpi, q,
                 {"width": W, "height": H, "dpi": a.dpi, "turn": a.turn_by, "fault": {"tilt": deg, "quality": q},
                  "rects": rects})
        elif a.kind == "marks":
            img, rects = marks(rng, a.dpi)
            if a.fault:
                img = faulted(img, rng)
            save(img, a.out, base, a.dpi, q, {"dpi": a.dpi, "rects": rects})
        elif a.kind == "boxcolumn":
            img, rects, deg = tilted_faulted(*box_column(rng, a.dpi, a.fault), rng, a.fault)
            save(img, a.out, base, a.dpi, q, {"dpi": a.dpi, "fault": {"tilt": deg, "quality": q}, "rects": rects})
        elif a.kind == "boxsheet":
            # Truth stays in the untilted sheet's template: the anchor gives a
            # shift only, so a tilted sheet is read after deskewing.
            img, rects = box_sheet(rng, a.dpi, a.rows, a.per_row, a.fault)
            deg = 0.0
            if a.fault:
                deg = rng.uniform(-2.0, 2.0)
                img = img.rotate(deg, resample=Image.BILINEAR, fillcolor=img.getpixel((2, 2)))
                img = faulted(img, rng)
            save(img, a.out, base, a.dpi, q, {"dpi": a.dpi, "fault": {"tilt": deg, "quality": q}, "rects": rects})
        elif a.kind == "pair":
            size = int(rng.uniform(70, 92) * a.dpi / 300.0)
            paper, centres = pair_page(rng, a.dpi, size)
            # Both passes are scans of the sheet on a feeder's dark backing.
            mg = int(60 * a.dpi / 300.0)
            dark = (rng.randint(10, 30),) * 3
            img = Image.new("RGB", (paper.size[0] + 2 * mg, paper.size[1] + 2 * mg), dark)
            img.paste(paper, (mg, mg))
            centres = [(x + mg, y + mg) for x, y in centres]
            W, H = img.size
            deg, sx = rng.uniform(-1.5, 1.5), 1.0 + rng.uniform(-0.02, 0.02)
            dx, dy = rng.randint(-30, 30), rng.randint(-30, 30)
            # Output point (u, v) samples the first pass at the inverse of affine_point.
            a_ = math.radians(deg)
            cx, cy = W / 2.0, H / 2.0
            ca, sa = math.cos(a_), math.sin(a_)
            m = [ca / sx, sa / sx, 0, -sa, ca, 0]
            m[2] = cx - (m[0] * (cx + dx) + m[1] * (cy + dy))
            m[5] = cy - (m[3] * (cx + dx) + m[4] * (cy + dy))
            second = img.transform((W, H), Image.AFFINE, m, resample=Image.BILINEAR, fillcolor=dark)
            if a.fault:
                img, second = faulted(img, rng), faulted(second, rng)
            c2 = [affine_point(c, W, H, deg, sx, dx, dy) for c in centres]
            t = {"dpi": a.dpi, "size": size, "skew": deg, "scale": sx, "shift": [dx, dy], "margin": mg,
                 "first": [list(c) for c in centres], "second": c2}
            save(img, a.out, base + "_a", a.dpi, q, dict(t))
            save(second, a.out, base + "_b", a.dpi, q, dict(t))
        else:
            img, rects = passport(rng, a.dpi)
            if a.fault:
                img = faulted(img, rng, 0.6)
            save(img, a.out, base, a.dpi, q, {"dpi": a.dpi, "rects": rects})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--kind", choices=["slip", "dslip", "rslip", "lslip", "table", "fields", "marks", "pair", "passport",
                                       "boxcolumn", "boxsheet"], default="slip")
    ap.add_argument("--boxes", type=int, default=6, help="field boxes of a fields form")
    ap.add_argument("--turn-by", type=int, choices=[0, 90, 180, 270], default=0)
    ap.add_argument("--dpi", type=int, default=300)
    ap.add_argument("--count", type=int, default=1)
    ap.add_argument("--start", type=int, default=0, help="index of the first page (slips, tables)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--turn", action="store_true")
    ap.add_argument("--fault", action="store_true")
    ap.add_argument("--a4", action="store_true", help="tables on a whole A4 page")
    ap.add_argument("--rule", type=int, default=0, help="table rule width in pixels (0: 3 at 300 dpi)")
    ap.add_argument("--heading", type=int, default=2,
                    help="words of a dslip's heading (3 always reach the middle half that kind 3 reads)")
    ap.add_argument("--landscape", action="store_true", help="an rslip on a landscape sheet")
    ap.add_argument("--rows", type=int, default=8, help="rows of boxes of a box sheet")
    ap.add_argument("--per-row", type=int, default=12, help="boxes a row of a box sheet (at most 16)")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    if a.kind not in ("slip", "dslip", "rslip", "lslip", "table"):
        extra_kind(a)
        return
    for i in range(a.start, a.start + a.count):
        rng = random.Random(a.seed * 1000 + i)
        inked = None
        if a.kind == "table":
            img, rects = table(rng, a.dpi, a.a4, a.rule)
        elif a.kind == "slip":
            img, rects = slip(rng, a.dpi)
        elif a.kind == "rslip":
            img, rects, inked = rslip(rng, a.dpi, a.landscape)
        elif a.kind == "lslip":
            img, rects, inked = lslip(rng, a.dpi)
        else:
            img, rects, inked = dslip(rng, a.dpi, a.heading)
        W, H = img.size
        fault = {}
        upright = rects
        if a.turn:
            img = img.rotate(180)
            rects = apply(rects, lambda r: turn_rect(r, W, H))
        if a.fault:
            deg = rng.uniform(-2.0, 2.0)
            bg = img.getpixel((2, 2))
            img = img.rotate(deg, resample=Image.BILINEAR, fillcolor=bg)
            rects = apply(rects, lambda r: tilt_rect(r, W, H, deg))
            if inked:
                rects.update(inked.turned_boxes((W, H), upright, a.turn, deg))
            noise = Image.effect_noise((W, H), rng.uniform(6, 14)).convert("L")
            img = Image.blend(img, Image.merge("RGB", (noise, noise, noise)), 0.08)
            img = img.filter(ImageFilter.GaussianBlur(0.6))
            fault = {"tilt": deg, "quality": rng.randint(50, 90)}
        name = "%s_%d_%s%s_%02d" % (a.kind, a.dpi, "turned" if a.turn else "upright",
                                   "_faulted" if a.fault else "", i)
        if fault:
            path = os.path.join(a.out, name + ".jpg")
            img.save(path, quality=fault["quality"], dpi=(a.dpi, a.dpi))
        else:
            path = os.path.join(a.out, name + ".png")
            img.save(path, dpi=(a.dpi, a.dpi))
        truth = {"image": os.path.basename(path), "width": W, "height": H, "dpi": a.dpi,
                 "turned": a.turn, "fault": fault, "rects": rects}
        with open(os.path.join(a.out, name + ".json"), "w") as f:
            json.dump(truth, f)
        print(path)


if __name__ == "__main__":
    main()
