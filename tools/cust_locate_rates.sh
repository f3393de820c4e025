#!/usr/bin/env bash
# Prints the region locators' table on generated slips with many pages per row
# (resolution x upright/turned x clean/faulted).
#   BUILD_DIR=build/asan PAGES=20 tools/cust_locate_rates.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/asan}
QVX_FORMS_PAGES=${PAGES:-20} "$BUILD_DIR/tests/zuvedezo_forms_test_cust_locate" 2>&1 |
  grep -E '^(dpi|150|200|300) ' | sort -u -k1,1n -k2,2 -k3,3
