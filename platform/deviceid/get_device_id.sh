#!/bin/sh
# Connected scanners of a brand, one a line: "libusb:<SANE device>@<model text>".
# Usage: get_device_id.sh <brand> [fast]
brand=$1
dir=$(dirname "$0")
"$dir/pagetaker" -f 'libusb:%d@%v %m scanner%n' </dev/null 2>/dev/null | grep -F "@$brand " || true
exit 0
