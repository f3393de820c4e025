#!/usr/bin/python3
"""Seeded text pages of common layouts, with their text in reading order.

  layout_pages.py LAYOUT SEED DPI OUT.png|OUT.jpg TRUTH.txt

Layouts: letter, two-column, two-column-small, table, invoice, headings,
skew, noise, chinese. A4 pages; the truth holds each text block's lines in
the order a reader takes them (a column to its end before the next).
"""
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
CJK = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"

WORDS = ("the of and to in is that for it as with was on be by this are from at or an have not which "
         "their has more been other were all when there can new used would these also into such two "
         "time first most over some only years after many them between under while where during "
         "scanner document page image text column table invoice number total amount address market "
         "research report quality service customer delivery payment account ledger archive record "
         "process system network method result analysis figure section chapter").split()
HANZI = "通知本公司定于下周一上午九点在三楼会议室召开年度工作总结大会请各部门负责人准时参加并提交书面报告特此通知"


def sentence(rng, n):
    w = [rng.choice(WORDS) for _ in range(n)]
    w[0] = w[0].capitalize()
    return " ".join(w) + "."


def wrap(draw, font, words, width):
    lines, cur = [], ""
    for w in words:
        t = (cur + " " + w).strip()
        if draw.textlength(t, font=font) > width and cur:
            lines.append(cur)
            cur = w
        else:
            cur = t
    if cur:
        lines.append(cur)
    return lines


def column(draw, rng, font, x, y, width, bottom, lead):
    words = []
    while len(words) < 400:
        words += sentence(rng, rng.randint(6, 14)).split()
    out = []
    for line in wrap(draw, font, words, width):
        if y + lead > bottom:
            break
        draw.text((x, y), line, font=font, fill=0)
        out.append(line)
        y += lead
    return out


def main():
    layout, seed, dpi, out, truth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    rng = random.Random(seed)
    W, H = round(8.27 * dpi), round(11.69 * dpi)
    img = Image.new("L", (W, H), 255)
    d = ImageDraw.Draw(img)
    pt = lambda p: max(6, round(p * dpi / 72))
    m = round(0.8 * dpi)
    text = []
    if layout in ("letter", "skew", "noise"):
        f = ImageFont.truetype(SERIF if layout == "letter" else SANS, pt(11))
        text = column(d, rng, f, m, m, W - 2 * m, H // 2, round(pt(11) * 1.5))
    elif layout in ("two-column", "two-column-small"):
        size = 10 if layout == "two-column" else 7.5
        f = ImageFont.truetype(SERIF, pt(size))
        gap = round(0.35 * dpi)
        cw = (W - 2 * m - gap) // 2
        lead = round(pt(size) * 1.4)
        bottom = H - m if layout == "two-column" else H // 4
        text = column(d, rng, f, m, m, cw, bottom, lead)
        text += column(d, rng, f, m + cw + gap, m, cw, bottom, lead)
    elif layout == "table":
        f = ImageFont.truetype(SANS, pt(10))
        cols, rows = 4, 14
        cw, rh = (W - 2 * m) // cols, round(pt(10) * 2.2)
        for r in range(rows + 1):
            d.line((m, m + r * rh, m + cols * cw, m + r * rh), fill=0, width=max(1, dpi // 150))
        for c in range(cols + 1):
            d.line((m + c * cw, m, m + c * cw, m + rows * rh), fill=0, width=max(1, dpi // 150))
        for r in range(rows):
            row = []
            for c in range(cols):
                cell = rng.choice(WORDS).capitalize() if c == 0 else str(rng.randint(10, 99999))
                d.text((m + c * cw + pt(6), m + r * rh + pt(5)), cell, font=f, fill=0)
                row.append(cell)
            text.append(" ".join(row))
    elif layout == "invoice":
        f = ImageFont.truetype(SANS, pt(10))
        lead = round(pt(10) * 1.5)
        left = ["Invoice %d" % rng.randint(1000, 9999), "Billed to:"] + [sentence(rng, 3)[:-1] for _ in range(4)]
        right = ["Date %02d.%02d.2026" % (rng.randint(1, 28), rng.randint(1, 12)), "Net %d.%02d" % (rng.randint(100, 999), rng.randint(0, 99)),
                 "Tax %d.%02d" % (rng.randint(10, 99), rng.randint(0, 99)), "Total %d.%02d" % (rng.randint(100, 999), rng.randint(0, 99))]
        for i, t in enumerate(left):
            d.text((m, m + i * lead), t, font=f, fill=0)
        for i, t in enumerate(right):
            d.text((W // 2 + dpi // 2, m + i * lead), t, font=f, fill=0)
        text = left + right
        y = m + (len(left) + 2) * lead
        for _ in range(8):
            t = sentence(rng, 4)[:-1] + " %d.%02d" % (rng.randint(1, 999), rng.randint(0, 99))
            d.text((m, y), t, font=f, fill=0)
            text.append(t)
            y += lead
    elif layout == "headings":
        y = m
        for _ in range(3):
            hf = ImageFont.truetype(BOLD, pt(24))
            h = sentence(rng, 3)[:-1]
            d.text((m, y), h, font=hf, fill=0)
            text.append(h)
            y += round(pt(24) * 1.6)
            f = ImageFont.truetype(SERIF, pt(11))
            text += column(d, rng, f, m, y, W - 2 * m, y + round(pt(11) * 1.5) * 5, round(pt(11) * 1.5))
            y += round(pt(11) * 1.5) * 6
    elif layout == "chinese":
        f = ImageFont.truetype(CJK, pt(14))
        lead = round(pt(14) * 1.8)
        per = (W - 2 * m) // pt(14) - 1
        for i in range(12):
            start = rng.randint(0, len(HANZI) - 1)
            line = "".join(HANZI[(start + k) % len(HANZI)] for k in range(min(per, 24)))
            d.text((m, m + i * lead), line, font=f, fill=0)
            text.append(line)
    else:
        sys.exit("unknown layout " + layout)
    if layout == "skew":
        img = img.rotate(2.0, resample=Image.BICUBIC, fillcolor=255)
    if layout == "noise":
        px = img.load()
        for _ in range(W * H // 400):
            px[rng.randrange(W), rng.randrange(H)] = rng.choice((0, 96, 160))
        img = img.filter(ImageFilter.GaussianBlur(0.6 * dpi / 300))
    img.save(out, dpi=(dpi, dpi), **({"quality": 90} if out.endswith(".jpg") else {}))
    with open(truth, "w", encoding="utf-8") as t:
        t.write("\n".join(text) + "\n")


if __name__ == "__main__":
    main()
