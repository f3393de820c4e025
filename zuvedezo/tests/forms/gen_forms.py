#!/usr/bin/python3
"""Form pages for the customer analyses, made at test time from a seed.

  slip   an upper box holding one title line, a field band with one text
         line, and a lower box holding a block of lines
  table  a ruled table of 3-6 rows and 3-8 columns with a word per cell

Each page is written as PNG (or JPEG when faulted with a quality) beside a
truth JSON of every rectangle, in the page's pixels after any turn and tilt
({left, top, right, bottom}, right and bottom exclusive).

  gen_forms.py OUT_DIR --kind slip --dpi 300 --count 4 --seed 7 [--turn] [--fault] [--a4] [--rule 2]
"""
import argparse
import json
import math
import os
import random

from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--kind", choices=["slip", "table"], default="slip")
    ap.add_argument("--dpi", type=int, default=300)
    ap.add_argument("--count", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--turn", action="store_true")
    ap.add_argument("--fault", action="store_true")
    ap.add_argument("--a4", action="store_true", help="tables on a whole A4 page")
    ap.add_argument("--rule", type=int, default=0, help="table rule width in pixels (0: 3 at 300 dpi)")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    for i in range(a.count):
        rng = random.Random(a.seed * 1000 + i)
        img, rects = slip(rng, a.dpi) if a.kind == "slip" else table(rng, a.dpi, a.a4, a.rule)
        W, H = img.size
        fault = {}
        if a.turn:
            img = img.rotate(180)
            rects = apply(rects, lambda r: turn_rect(r, W, H))
        if a.fault:
            deg = rng.uniform(-2.0, 2.0)
            bg = img.getpixel((2, 2))
            img = img.rotate(deg, resample=Image.BILINEAR, fillcolor=bg)
            rects = apply(rects, lambda r: tilt_rect(r, W, H, deg))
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
