#!/usr/bin/python3
"""Single fields of cash slips and cheques, made at test time from a seed.

Kinds follow the recogniser's field kinds: 1 date, 2 letters, 3 amount in
figures, 4 cheque amount in figures, 5 cheque amount in Chinese financial
numerals. Printed in DejaVu (WQY MicroHei for kind 5) on paper-coloured
backing with a little margin, at 150-300 dpi. Faulted fields are tilted by
up to 2 degrees, noised, blurred a little and passed through JPEG at quality
50-90, then stored as PNG so every reader sees the same pixels.

  gen_fields.py OUT_DIR --seed 5 --count 10 [--fault] [--kinds 1,3,4]

Prints one line per field: path<TAB>kind<TAB>text.
"""
import argparse
import io
import os
import random

from PIL import Image, ImageDraw, ImageFilter, ImageFont

LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CJK = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
DIGITS = "零壹貳參肆伍陸柒捌玖"


def chinese_amount(rng):
    # A well-formed amount: thousands down to units, then 元整.
    out = ""
    if rng.random() < 0.4:
        out += DIGITS[rng.randint(1, 9)] + "萬"
    for unit in ("仟", "佰", "拾"):
        if rng.random() < 0.8:
            out += DIGITS[rng.randint(1, 9)] + unit
    out += DIGITS[rng.randint(1, 9)]
    return out + "元整"


def text_of(rng, kind):
    if kind == 1:
        y, m, d = rng.randint(1990, 2030), rng.randint(1, 12), rng.randint(1, 28)
        sep = rng.choice("/-.")
        return rng.choice(["%04d%s%02d%s%02d" % (y, sep, m, sep, d), "%02d%s%02d%s%04d" % (d, sep, m, sep, y)])
    if kind == 2:
        return "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randint(4, 9)))
    if kind in (3, 4):
        v = rng.randint(10, 9999999)
        s = "{:,}".format(v)
        return s + (".%02d" % rng.randint(0, 99) if rng.random() < 0.5 else "")
    return chinese_amount(rng)


def field(rng, kind, dpi, fault):
    s = dpi / 300.0
    text = text_of(rng, kind)
    f = ImageFont.truetype(CJK if kind == 5 else LATIN, max(10, int(rng.uniform(34, 44) * s)))
    paper = rng.choice([(255, 255, 255), (240, 240, 236), (228, 236, 248), (248, 242, 228)])
    ink = rng.choice([(15, 15, 15), (20, 25, 95), (45, 45, 45)])
    probe = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    l, t, r, b = probe.textbbox((0, 0), text, font=f)
    m = int(rng.uniform(14, 24) * s)
    img = Image.new("RGB", (r - l + 2 * m, b - t + 2 * m), paper)
    ImageDraw.Draw(img).text((m - l, m - t), text, font=f, fill=ink)
    if fault:
        img = img.rotate(rng.uniform(-2.0, 2.0), resample=Image.BILINEAR, expand=True, fillcolor=paper)
        noise = Image.effect_noise(img.size, rng.uniform(6, 14)).convert("L")
        img = Image.blend(img, Image.merge("RGB", (noise, noise, noise)), 0.06)
        img = img.filter(ImageFilter.GaussianBlur(0.5))
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=rng.randint(50, 90))
        buf.seek(0)
        img = Image.open(buf).convert("RGB")
    return img, text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=5)
    ap.add_argument("--fault", action="store_true")
    ap.add_argument("--kinds", default="1,2,3,4,5")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    kinds = [int(k) for k in a.kinds.split(",")]
    for i in range(a.count):
        rng = random.Random(a.seed * 7919 + i)
        kind = kinds[i % len(kinds)]
        dpi = rng.choice([150, 200, 300])
        img, text = field(rng, kind, dpi, a.fault)
        path = os.path.join(a.out, "field_%d_%s_%03d.png" % (kind, "faulted" if a.fault else "clean", i))
        img.save(path, dpi=(dpi, dpi))
        print("%s\t%d\t%s" % (path, kind, text))


if __name__ == "__main__":
    main()
