#!/usr/bin/env bash
# The main job: builds the project and rips a disc into WAVE files in out/.
# With no real CD drive present it rips the built-in virtual demo disc.
# Extra arguments go to `vantaro rip` (for example --preset SECURE).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-release.sh
mkdir -p out
drive=()
if ! ls /dev/sr[0-9]* >/dev/null 2>&1; then
  drive=(--drive demo)
fi
# A second demo run replaces the files of the first.
exec build/release/bin/vantaro rip "${drive[@]}" --track all --output out --overwrite "$@"
