#!/usr/bin/env bash
# Runs every test: installs what is missing, checks that includes keep to the layers and that
# docs/THREADS.md lists every lock of the code, then
#   1. the plain build (gcc): the programs and the black-box tests, and the benchmark's quick run as
#      the README gives it (the unit test programs are built and run by the sanitizer builds only,
#      which spares about a third of the compiling on a small machine);
#   2. clang with AddressSanitizer and UndefinedBehaviorSanitizer: unit tests and bounded fuzzing;
#   3. ThreadSanitizer: the unit tests of the threaded folders, and a short run of the session
#      stress test against that build of the service;
#   4. the browser tests of the plain build.
# A failed test fails the run: no phase runs a test again, except the browser phase, where a failed
# test gets up to two more runs and the names of the tests that needed one are printed (grep the
# output for "retried:"). Each black-box and browser test runs in namespaces of its own
# (scripts/sandbox.sh: network, ptys, processes), so fixed ports taken by other programs on the
# machine do not disturb it and nothing it started outlives it; the run stops at once when the
# namespaces cannot be made.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/sandbox.sh true
jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/pvx-ccache}

echo "== layers"
/usr/bin/python3 scripts/check_layers.py

echo "== locks"
/usr/bin/python3 scripts/check_locks.py

echo "== plain build"
cmake -S . -B build -G Ninja >/dev/null
mapfile -t programs < <(ninja -C build -t targets all |
  sed -n 's/^cmake_object_order_depends_target_\(.*\): phony$/\1/p' | grep -v '^test_')
cmake --build build -j "$jobs" --target "${programs[@]}"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 300 -L e2e -LE browser)

echo "== benchmark, quick run"
# As a user runs it from the tree's root: no test environment.
env -u PYTHONPATH -u PVX_BIN_DIR bench/run.sh --quick

# Line tables are all a sanitizer's report needs; full debug information of the asio and beast
# templates would double some files' compile time.
sanitizer=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan "${sanitizer[@]}" -DPVX_SANITIZE=address,undefined -DPVX_FUZZ=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j "$jobs" --output-on-failure -L 'unit|fuzz' --timeout 300)

echo "== ThreadSanitizer"
targets=(--target pvx_serv)  # tests start the real service
for folder in Common Timers engine platform service gui; do
  [[ -n $(find "tests/$folder" -name '*Test.cpp' -print -quit 2>/dev/null) ]] && targets+=(--target "test_$folder")
done
if ((${#targets[@]} > 2)); then
  cmake -S . -B build-tsan -G Ninja "${sanitizer[@]}" -DPVX_SANITIZE=thread >/dev/null
  cmake --build build-tsan -j "$jobs" "${targets[@]}"
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest -j "$jobs" --output-on-failure -L unit-tsan --timeout 300)
  # A short run of the session stress test against this build of the service: a report ends the
  # service with exit code 66 at once, and the test fails on the service's exit code.
  (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 PVX_STRESS_ROUNDS=3 \
    ctest --output-on-failure -R '^py_service_test_session_stream_stress_py$' --timeout 300)
fi

echo "== browser tests"
# A few at a time: each drives its own chromium. A failed test is run again, at most twice, and named.
browser() { (cd build && ctest -j 3 --output-on-failure --timeout 300 "$@"); }
failed_log=build/Testing/Temporary/LastTestsFailed.log
if ! browser -L browser; then
  for attempt in 2 3; do
    echo "retried: $(sed 's/^[0-9]*://' "$failed_log" | paste -sd ' ') (run $attempt of 3)"
    browser --rerun-failed && exit 0
  done
  exit 1
fi
