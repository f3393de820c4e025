#!/usr/bin/env bash
# Builds every reader fuzz target with clang in a tree of its own and runs each
# once over the generated seeds, with the memory limits of the fuzzing recipe.
#   BUILD_DIR=... JOBS=... FUZZ_OPT=-O0 tools/fuzz_seeds.sh   (FUZZ_OPT: -O1 for fuzzing, -O0 builds faster)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/fuzz}
JOBS=${JOBS:-$(nproc)}
FUZZ_OPT=${FUZZ_OPT:--O1}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$FUZZ_OPT -g0" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$FUZZ_OPT -g0" \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  -DQVX_FUZZ=ON -DQVX_TESTS=OFF -DQVX_BENCH=OFF \
  "-DQVX_COMPONENTS=zuvedezo/common;zuvedezo;barcode;libs/pixora" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzz_targets
bin="$BUILD_DIR/tests/fuzz"
seeds="$BUILD_DIR/seeds"
rm -rf "$seeds"
"$bin/fuzz_seeds" "$seeds"
# Hand-written seeds of the inputs that are not image files.
cp -r zuvedezo/tests/fuzz/seeds/. "$seeds"/
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_odr_violation=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for dir in "$seeds"/*/; do
  name=$(basename "$dir")
  target="$bin/fuzz_$name"
  log="$BUILD_DIR/fuzz_$name.log"
  if "$target" -runs=0 -malloc_limit_mb=256 -rss_limit_mb=1024 -artifact_prefix="$BUILD_DIR/" "$dir" >"$log" 2>&1; then
    echo "fuzz_$name: $(ls "$dir" | wc -l) seeds"
  else
    echo "fuzz_$name failed; its log:"
    tail -40 "$log"
    failed=1
  fi
done
exit $failed
