#!/usr/bin/env bash
# Builds a Debian package of the programs, the component, the host headers
# and files, and the Python module, into out/kestvantaro_VERSION_ARCH.deb.
#   bash scripts/package.sh [--check]
# --check installs the package (dpkg -i, as root), runs `vantaro --version`,
# imports the Python module and removes the package again (dpkg -r).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
command -v dpkg-deb >/dev/null || { echo "package.sh: dpkg-deb is missing" >&2; exit 1; }

build=${KV_PACKAGE_BUILD_DIR:-build/package}
# Debian's interpreter, whatever python3 comes first on PATH.
python=/usr/bin/python3
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DPython3_EXECUTABLE="$python" >/dev/null
cmake --build "$build"

version=$(sed -n 's/^project(KestVantaro2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/kestvantaro
DESTDIR=$root cmake --install "$build" >/dev/null
find "$root/usr/share/man" -name '*.1' -exec gzip -9n {} +
mkdir -p "$root/DEBIAN" "$root/usr/share/doc/kestvantaro"
cp docs/hosts.md "$root/usr/share/doc/kestvantaro/"
pyversion=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
cat >"$root/DEBIAN/control" <<CONTROL
Package: kestvantaro
Version: $version
Architecture: $arch
Maintainer: KestVantaro developers <kestvantaro@localhost>
Section: sound
Priority: optional
Depends: libc6, libstdc++6, libgcc-s1
Recommends: python3 (>= $pyversion), python3 (<< $pyversion.99)
Installed-Size: $(du -sk "$root/usr" | cut -f1)
Description: CD digital audio extraction component and its hosts
 KestVantaro2 is an in-process automation component that extracts digital
 audio from compact discs. This package holds the vantaro program, the
 registration tool kvregsvr, the component module and its runtime, the
 headers, pkg-config and CMake files for C++ hosts, and the kestvantaro
 Python module. Installing registers nothing: kvregsvr or the first run of
 vantaro registers the component for the user.
CONTROL
mkdir -p out
deb=out/kestvantaro_${version}_${arch}.deb
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "$deb"

if [ "${1:-}" = --check ]; then
  dpkg -i "$deb" >/dev/null
  home=$(mktemp -d)
  HOME=$home vantaro --version
  HOME=$home KV_DRIVES=demo vantaro toc --drive demo >/dev/null
  HOME=$home "$python" -c 'import kestvantaro; print("kestvantaro module", kestvantaro.__file__)'
  pkg-config --modversion kestvantaro
  rm -rf "$home"
  dpkg -r kestvantaro >/dev/null
  ! command -v vantaro >/dev/null
  echo "installed, ran and removed"
fi
