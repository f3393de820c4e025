#!/bin/sh
# Draws the user interface's icons into apps/desktop/image (run by hand; the PNGs are kept in git).
set -eu
out=$(dirname "$0")/../image
C=/usr/bin/convert
ink="#3C666E"
d() { name=$1; size=$2; shift 2; $C -size "$size" xc:none -stroke "$ink" -fill none -strokewidth 3 "$@" "PNG32:$out/$name"; }
d scan.png 48x48 -draw "rectangle 6,18 42,36" -fill "$ink" -draw "rectangle 10,12 38,16" -draw "rectangle 12,26 36,28"
d scan_side_icon2.png 16x16 -fill "$ink" -stroke none -draw "polygon 2,5 14,5 8,12"
d scan_type_icon.png 16x16 -fill "$ink" -stroke none -draw "polygon 5,2 12,8 5,14"
d rotate_left.png 48x48 -draw "arc 10,10 38,38 180,450" -fill "$ink" -stroke none -draw "polygon 4,22 16,22 10,12"
d rotate_right.png 48x48 -draw "arc 10,10 38,38 90,360" -fill "$ink" -stroke none -draw "polygon 32,22 44,22 38,12"
d delete.png 48x48 -draw "rectangle 13,14 35,42" -draw "line 9,12 39,12" -draw "line 19,8 29,8" -draw "line 20,19 20,37" -draw "line 28,19 28,37"
d clean.png 48x48 -draw "line 30,6 20,28" -fill "$ink" -draw "polygon 12,28 30,28 34,42 8,42"
d search.png 48x48 -draw "circle 20,20 20,32" -strokewidth 5 -draw "line 29,29 42,42"
d ic_calibrate_32x32_normal.png 32x32 -draw "circle 16,16 16,4" -draw "line 16,0 16,32" -draw "line 0,16 32,16"
d ic_FirstPage_48x48_normal.png 48x48 -fill "$ink" -stroke none -draw "rectangle 12,12 16,36" -draw "polygon 36,12 36,36 18,24"
d ic_PreviousPage_48x48_normal.png 48x48 -fill "$ink" -stroke none -draw "polygon 32,12 32,36 14,24"
d ic_NextPage_48x48_normal.png 48x48 -fill "$ink" -stroke none -draw "polygon 16,12 16,36 34,24"
d ic_LastPage_48x48_normal.png 48x48 -fill "$ink" -stroke none -draw "rectangle 32,12 36,36" -draw "polygon 12,12 12,36 30,24"
d zoomout.png 32x32 -draw "circle 14,14 14,24" -draw "line 9,14 19,14" -draw "line 21,21 30,30"
d zoomin.png 32x32 -draw "circle 14,14 14,24" -draw "line 9,14 19,14" -draw "line 14,9 14,19" -draw "line 21,21 30,30"
d wholePage.png 32x32 -draw "line 4,4 12,12" -draw "line 28,4 20,12" -draw "line 4,28 12,20" -draw "line 28,28 20,20" -draw "polyline 4,10 4,4 10,4" -draw "polyline 22,4 28,4 28,10" -draw "polyline 4,22 4,28 10,28" -draw "polyline 22,28 28,28 28,22"
d resizeHorizontal.png 32x32 -draw "line 4,16 28,16" -fill "$ink" -stroke none -draw "polygon 2,16 10,10 10,22" -draw "polygon 30,16 22,10 22,22"
d ic_preview8_48x48_normal.png 48x48 -fill "$ink" -stroke none -draw "rectangle 4,10 12,22" -draw "rectangle 15,10 23,22" -draw "rectangle 26,10 34,22" -draw "rectangle 37,10 45,22" -draw "rectangle 4,26 12,38" -draw "rectangle 15,26 23,38" -draw "rectangle 26,26 34,38" -draw "rectangle 37,26 45,38"
d ic_preview2_48x48_normal.png 48x48 -draw "rectangle 5,8 22,40" -draw "rectangle 26,8 43,40"
d ic_preview1_48x48_normal.png 48x48 -draw "rectangle 12,6 36,42"
d multifeed_warn.png 30x30 -fill "#f2b705" -stroke "#7a5a00" -strokewidth 2 -draw "polygon 15,2 28,27 2,27" -fill "#7a5a00" -stroke none -draw "rectangle 14,10 16,20" -draw "rectangle 14,22 16,24"
d check.png 16x16 -draw "polyline 2,8 6,13 14,3"
$C -size 16x16 xc:none "PNG32:$out/background.png"
