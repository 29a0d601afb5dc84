#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of the
# compile database; any finding fails. Arguments are passed on to
# run-clang-tidy (a file regex, for instance). KV_TIDY_JOBS sets the jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KV_BUILD_DIR:-build/asan}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DKV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKV_BUILD_BENCH=OFF >/dev/null
fi
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "tidy.sh: run-clang-tidy not found (package clang-tidy)" >&2
  exit 2
fi
"$tidy" -p "$build" -j "${KV_TIDY_JOBS:-$(nproc)}" -quiet "$@"
