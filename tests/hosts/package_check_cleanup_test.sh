#!/usr/bin/env bash
# `package.sh --check` removes the package it installed when a later step
# fails. dpkg and vantaro are stand-ins on PATH: dpkg records what it is asked
# to install and remove (and asks the real one anything else), and vantaro
# fails, as a program that cannot start on a machine would.
#   package_check_cleanup_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg" <<STUB
#!/bin/sh
case "\$1" in
  -i|-r) echo "\$1" >>"$work/dpkg.log"; exit 0 ;;
  *) exec /usr/bin/dpkg "\$@" ;;
esac
STUB
printf '#!/bin/sh\nexit 1\n' >"$work/bin/vantaro"
chmod +x "$work/bin/dpkg" "$work/bin/vantaro"

PATH=$work/bin:$PATH bash "$source/scripts/package.sh" --check --build-dir "$build" --out "$work/out" \
  >"$work/out.log" 2>&1
status=$?
fail() { echo "FAIL: $1"; cat "$work/out.log"; cat "$work/dpkg.log" 2>/dev/null; exit 1; }
[ $status -ne 0 ] || fail "--check succeeded although vantaro failed"
[ "$(cat "$work/dpkg.log" 2>/dev/null | tr '\n' ' ')" = "-i -r " ] || fail "installed, but not removed again"
echo "the failed check removed what it installed"
