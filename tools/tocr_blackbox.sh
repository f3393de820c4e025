#!/usr/bin/env bash
# The template OCR's whole blackbox table: every font family, 200 and 300 dpi,
# every fault, N seeded lines each (default 20), through slot 151 of the
# staged library. Usage: tools/tocr_blackbox.sh [build tree] [N]
set -euo pipefail
build=${1:-build/asan}
n=${2:-20}
ninja -C "$build" -j3 tocr_blackbox >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_odr_violation=0:intercept_tls_get_addr=0}
record=$(mktemp)
trap 'rm -f "$record"' EXIT
# The engine record counts the code-line digits sent to the engine.
ROZAZOVA_RECORD=$record "$build/tests/tocr_blackbox" "$n"
