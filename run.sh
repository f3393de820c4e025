#!/usr/bin/env bash
# Builds the Release tree and scans a batch from the simulated scanner through
# libqvxscansdk with the SDK's example program (deskew and crop, blank-page
# removal and colour detection on), then merges it into one PDF.
#   ./run.sh [OUTPUT_FOLDER] [qvxscan options, e.g. --searchable English]
# The scan settings can be changed through qvxscan itself, e.g.
#   build/release/stage/bin/qvxscan --scenario FILE --property '{"mode":"gray"}' --out DIR
set -euo pipefail
cd "$(dirname "$0")"
./tools/deps.sh
BUILD_DIR=${BUILD_DIR:-build/release}
JOBS=${JOBS:-4}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVX_TESTS=OFF -DQVX_BENCH=OFF \
  -DQVX_SANITIZE=OFF -DQVX_COMPONENTS= >/dev/null
ninja -C "$BUILD_DIR" -j "$JOBS" qvxscan sanesim pdfpack ZEQOCR ZEQTessOCR OFDPress config/all
OUT=${1:-out/scan-$(date +%Y%m%d-%H%M%S)}
shift || true
# The device-name mapping of the SDK lives in HOME; a private one keeps the demo apart.
DEMO_HOME=$(mktemp -d)
trap 'rm -rf "$DEMO_HOME"' EXIT
# Duplex office batch: straightened and cropped, blank sides removed, each
# page kept in the colour type it needs.
HOME="$DEMO_HOME" "$BUILD_DIR/stage/bin/qvxscan" \
  --scenario "$PWD/platform/sanesim/scenarios/office.scn" --out "$OUT" \
  --property '{"source":"ADF-Duplex","resolution":200,"mode":"color","imagefmt":"jpeg","quality":80,"thumbnail":1,"swdeskew":1,"swcrop":1,"remove-blankpage":7,"autocolordetect":1,"filename-format":"page-none-4","multi-thread":4}' \
  "$@"
echo "page files and thumbnails: $(cd "$OUT" && pwd)"
