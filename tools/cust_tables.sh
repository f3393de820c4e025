#!/usr/bin/env bash
# The result tables of the customer field analyses with N seeded pages a row
# (default 20): slot 3's field pair in every turn at 200 and 300 dpi, the
# anchor offset and side of mark sheets, the two-page alignment, the
# document crop and slot 6's field extraction on portrait slips. CTest runs one page a row of each.
#   tools/cust_tables.sh [build tree] [N]
set -euo pipefail
build=${1:-build/asan}
n=${2:-20}
tests=(fieldpair marks align doccrop dispatch)
ninja -C "$build" -j3 "${tests[@]/#/zuvedezo_forms_test_cust_}" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_odr_violation=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
filters=(CustFieldPair.FormsInEveryTurnCleanAndFaulted CustMarks.AnchorOffsetAndSideOnShiftedSheets
         CustAlign.MarkCentresAfterAlignment CustDocCrop.PassportPagesStraightenedAndFramed
         'Dpi/CustDispatchSlips.*')
status=0
for i in "${!tests[@]}"; do
  echo "== ${filters[$i]}"
  QVX_FORMS_PAGES=$n "$build/tests/zuvedezo_forms_test_cust_${tests[$i]}" --gtest_filter="${filters[$i]}" |
    grep -v '^\[\|^Running\|^Note' || status=1
done
exit $status
