#!/bin/sh
# Renders a table, a mark sheet with its template and a date field, runs the
# staged forms example on them and compares what it prints with the truth.
#   check_forms.sh STAGE_BIN FORMS_GENERATOR FIELDS_GENERATOR WORK_DIR
set -eu
bin=$1 gen=$2 fields=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
table=$(/usr/bin/python3 "$gen" "$work" --kind table --dpi 200 --seed 56)
sheet=$(/usr/bin/python3 "$gen" "$work" --kind boxsheet --dpi 200 --seed 56)
field=$(/usr/bin/python3 "$fields" "$work" --count 1 --seed 56 --kinds 1)
/usr/bin/python3 - "$table" "$sheet" "$work" <<'PY'
import json, sys
table, sheet, work = sys.argv[1:4]
t = json.load(open(table.rsplit(".", 1)[0] + ".json"))["rects"]
s = json.load(open(sheet.rsplit(".", 1)[0] + ".json"))["rects"]
with open(work + "/template.txt", "w") as f:
    f.write("anchor %d %d %d %d\n" % tuple(s["anchor"]))
    for r in s["sideA"]:
        f.write("sideA %d %d %d %d\n" % tuple(r))
    for r in s["sideB"]:
        f.write("sideB %d %d %d %d\n" % tuple(r))
    for r, n in zip(s["regions"], s["counts"]):
        f.write("region %d %d %d %d %d\n" % (tuple(r) + (n,)))
with open(work + "/expected.txt", "w") as f:
    f.write("table %d x %d\n" % (t["rows"], t["columns"]))
    f.write("sheet side %d\n" % s["side"])
    for row in s["values"]:
        f.write("row " + " ".join(str(v) for v in row) + "\n")
PY
"$bin/forms" "$table" "$sheet" "$work/template.txt" "$(printf '%s' "$field" | cut -f1)" > "$work/out.txt"
cat "$work/out.txt"
# Shape, side and rows as the truth has them; the offset and skew are measured.
sed -e 's/ skew .*//' -e 's/ offset .*//' "$work/out.txt" | grep -v '^field' > "$work/got.txt"
diff "$work/expected.txt" "$work/got.txt"
[ "$(grep '^field' "$work/out.txt")" = "field $(printf '%s' "$field" | cut -f3)" ]
