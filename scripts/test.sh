#!/usr/bin/env bash
# Builds the two-thread test and the encoder-thread test alone under
# ThreadSanitizer and runs them, then builds the whole tree with
# AddressSanitizer and UBSan, warnings as errors, and runs every test
# (ctest's summary is the run's last word).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The component's lock: two objects on two threads, ThreadSanitizer-clean.
tsan=${KV_TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$tsan" -G Ninja -DKV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan" --target kv_component_threads_test vantaro_encoder_thread_test
# Run in its build folder, like every test, so that nothing lands in the tree.
(cd "$tsan" && TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66} bin/kv_component_threads_test)
# The encoder thread and its queue, ThreadSanitizer-clean too.
(cd "$tsan" && TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66} bin/vantaro_encoder_thread_test)

build=${KV_BUILD_DIR:-build/asan}
cmake -S . -B "$build" -G Ninja -DKV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKV_BUILD_BENCH=OFF -DKV_WERROR=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
