#!/bin/sh
# Renders a slip, runs the staged crop_slip on it and checks the page with
# ImageMagick: same size, the box kept, everything outside it white.
#   check_crop_slip.sh STAGE_BIN GENERATOR WORK_DIR
set -eu
bin=$1 gen=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
slip=$(/usr/bin/python3 "$gen" "$work" --kind slip --dpi 200 --seed 26)
"$bin/crop_slip" "$slip" "$work/out.png" > "$work/box.txt"
read -r _ l t r b _ rot < "$work/box.txt"
[ "$(identify -format '%wx%h' "$slip")" = "$(identify -format '%wx%h' "$work/out.png")" ]
# A corner outside the box is white.
[ "$(convert "$work/out.png" -format '%[fx:int(255*p{2,2}.r)]' info:)" = 255 ]
inside=$(convert "$work/out.png" -crop "$((r - l - 8))x$((b - t - 8))+$((l + 4))+$((t + 4))" +repage -format '%[fx:int(255*minima.r)]' info:)
outside=$(convert "$work/out.png" -crop "$(identify -format '%w' "$slip")x$(( $(identify -format '%h' "$slip") - b - 2))+0+$((b + 2))" +repage -format '%[fx:int(255*minima.r)]' info:)
echo "box $l $t $r $b rotated $rot: darkest inside $inside, below $outside"
[ "$inside" -lt 128 ] && [ "$outside" = 255 ]
