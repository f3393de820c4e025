#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
#   ./test.sh            full run (installs missing Debian packages first)
#   BUILD_DIR=... JOBS=... TEST_JOBS=... ./test.sh [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")"
./tools/deps.sh
BUILD_DIR=${BUILD_DIR:-build/asan}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" -DQVX_SANITIZE=ON -DQVX_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$JOBS"
# The fuzz targets build with clang in a tree of their own and run once over their seeds.
FUZZ_OPT=-O0 JOBS="$JOBS" ./tools/fuzz_seeds.sh
# The leak checker guesses the size of a dynamic thread-local block from the bytes
# before it; glibc 2.36 blocks have no such header, so a guess could send it outside
# the heap and crash it at exit. Our libraries keep their thread-locals in the
# static block, which is still scanned.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_odr_violation=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Many tests wait on the simulated devices' timing more than they compute: on a
# small machine twice as many run as there are cores (each still gets half a core).
TEST_JOBS=${TEST_JOBS:-$(( JOBS < 4 ? 2 * JOBS : JOBS ))}
ctest --test-dir "$BUILD_DIR" -j "$TEST_JOBS" --output-on-failure --timeout 600 "$@"
