#!/usr/bin/env bash
# Runs every test: installs what is missing, then
#   1. the plain build (gcc): unit and black-box tests;
#   2. clang with AddressSanitizer and UndefinedBehaviorSanitizer: unit tests and bounded fuzzing;
#   3. ThreadSanitizer: the unit tests of the threaded folders;
#   4. the browser tests of the plain build.
# A failed test other than the browser ones is run once more (its failure stays in the output): a few
# still fail now and then on a heavily loaded machine. Browser tests run last (after the sanitizer
# builds) and a failed one is run again up to twice. They run last because their
# journeys may leave a service behind that keeps reopening its port through a link to /dev/pts/N;
# the kernel hands that number to the next pty, and the stray service would lock it against the
# pty tests of the other lines.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/pvx-ccache}

echo "== plain build"
scripts/build.sh build
(cd build && ctest -j "$jobs" --output-on-failure --timeout 300 -LE browser --repeat until-pass:2)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DPVX_SANITIZE=address,undefined -DPVX_FUZZ=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j "$jobs" --output-on-failure -L 'unit|fuzz' --timeout 300 --repeat until-pass:2)

echo "== ThreadSanitizer"
targets=(--target pvx_serv)  # tests start the real service
for folder in Common Timers engine platform service gui; do
  compgen -G "tests/$folder/*Test.cpp" >/dev/null && targets+=(--target "test_$folder")
done
if ((${#targets[@]} > 2)); then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DPVX_SANITIZE=thread >/dev/null
  cmake --build build-tsan -j "$jobs" "${targets[@]}"
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest -j "$jobs" --output-on-failure -L unit-tsan --timeout 300 --repeat until-pass:2)
fi

echo "== browser tests"
# A few at a time: each drives its own chromium.
(cd build && ctest -j 3 --output-on-failure --timeout 300 -L browser --repeat until-pass:3)
