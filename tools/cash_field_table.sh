#!/usr/bin/env bash
# The cash-field reader's whole table through slot 181 of the staged library:
# N seeded fields per kind, clean and faulted (default 20).
# Usage: tools/cash_field_table.sh [build tree] [N]
set -euo pipefail
build=${1:-build/asan}
n=${2:-20}
ninja -C "$build" -j3 cash_field_table >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_odr_violation=0:intercept_tls_get_addr=0}
"$build/tests/cash_field_table" "$n"
