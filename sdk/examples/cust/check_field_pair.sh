#!/bin/sh
# Renders a portrait form, runs the staged field_pair on it and checks with
# ImageMagick that the saved page came back landscape, with the fields inside
# it and the first field holding the form's entry.
#   check_field_pair.sh STAGE_BIN GENERATOR WORK_DIR
set -eu
bin=$1 gen=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
form=$(/usr/bin/python3 "$gen" "$work" --kind fields --dpi 200 --seed 3 --turn-by 90)
"$bin/field_pair" "$form" "$work/out.png" > "$work/fields.txt"
read -r _ count _ al at ar ab _ bl bt br bb < "$work/fields.txt"
in_size=$(identify -format '%wx%h' "$form")
out_w=$(identify -format '%w' "$work/out.png")
out_h=$(identify -format '%h' "$work/out.png")
echo "page $in_size -> ${out_w}x$out_h, fields $count: A $al $at $ar $ab, B $bl $bt $br $bb"
[ "$count" = 2 ] && [ "$out_w" -gt "$out_h" ]
[ "$ar" -lt "$out_w" ] && [ "$br" -lt "$out_w" ] && [ "$ab" -lt "$out_h" ] && [ "$bb" -lt "$out_h" ]
# Field A holds dark print; the page above field A's row is not upside down (the print block lies low).
dark=$(convert "$work/out.png" -crop "$((ar - al))x$((ab - at))+$al+$at" +repage -colorspace gray -format '%[fx:int(255*minima)]' info:)
top=$(convert "$work/out.png" -crop "${out_w}x$((out_h / 2))+0+0" +repage -colorspace gray -format '%[fx:mean]' info:)
bottom=$(convert "$work/out.png" -crop "${out_w}x$((out_h / 2))+0+$((out_h / 2))" +repage -colorspace gray -format '%[fx:mean]' info:)
echo "darkest in A $dark, mean top $top bottom $bottom"
[ "$dark" -lt 100 ]
awk -v t="$top" -v b="$bottom" 'BEGIN { exit !(b < t) }'
