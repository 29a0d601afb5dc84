#!/usr/bin/env bash
# Builds a Debian package of the programs, the component, the host headers
# and files, and the Python module, into out/kestvantaro_VERSION_ARCH.deb.
#   bash scripts/package.sh [--check] [--build-dir DIR] [--out DIR]
# --build-dir packages a tree that is already built (the tests use theirs)
# instead of a Release build in build/package ($KV_PACKAGE_BUILD_DIR);
# --out puts the package elsewhere than out/. --check installs the package
# (dpkg -i, as root), runs `vantaro --version`, imports the Python module and
# removes the package again (dpkg -r), also when one of those steps fails.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
prebuilt=""
out=out
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1 ;;
    --build-dir) prebuilt=${2:?--build-dir needs a folder}; shift ;;
    --out) out=${2:?--out needs a folder}; shift ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

# Debian's interpreter, whatever python3 comes first on PATH.
python=/usr/bin/python3
if [ -n "$prebuilt" ]; then
  build=$prebuilt
else
  scripts/install-deps.sh
  build=${KV_PACKAGE_BUILD_DIR:-build/package}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF -DPython3_EXECUTABLE="$python" >/dev/null
  cmake --build "$build"
fi
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "package.sh: $tool is missing (dpkg-dev)" >&2; exit 1; }
done

version=$(sed -n 's/^project(KestVantaro2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/kestvantaro
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
find "$root/usr/share/man" -name '*.1' -exec gzip -9n {} +
mkdir -p "$root/DEBIAN" "$root/usr/share/doc/kestvantaro"
cp docs/hosts.md "$root/usr/share/doc/kestvantaro/"

# The shared libraries every shipped ELF file needs, from the packages that
# hold them (dpkg-shlibdeps); the package's own libraries in lib/kestvantaro
# need nothing.
shlibdeps() {
  local elves=() file
  while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then elves+=("$file"); fi
  done < <(find "$root/usr" -type f -print0)
  mkdir -p "$stage/src/debian"
  printf 'Source: kestvantaro\n\nPackage: kestvantaro\nArchitecture: any\n' >"$stage/src/debian/control"
  (cd "$stage/src" && dpkg-shlibdeps -O -l"$root/usr/lib/kestvantaro" "${elves[@]}" 2>"$stage/shlibdeps.err") |
    sed -n 's/^shlibs:Depends=//p'
}
depends=$(shlibdeps) || { cat "$stage/shlibdeps.err" >&2; exit 1; }
[ -n "$depends" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# The Python module is built for one minor version of Debian's interpreter.
pyversion=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
depends="$depends, python3 (>= $pyversion), python3 (<< $pyversion.99)"

cat >"$root/DEBIAN/control" <<CONTROL
Package: kestvantaro
Version: $version
Architecture: $arch
Maintainer: KestVantaro developers <kestvantaro@localhost>
Section: sound
Priority: optional
Depends: $depends
Installed-Size: $(du -sk "$root/usr" | cut -f1)
Description: CD digital audio extraction component and its hosts
 KestVantaro2 is an in-process automation component that extracts digital
 audio from compact discs. This package holds the vantaro program, the
 registration tool kvregsvr, the component module and its runtime, the
 headers, pkg-config and CMake files for C++ hosts, and the kestvantaro
 Python module. Installing registers nothing: kvregsvr or the first run of
 vantaro registers the component for the user.
CONTROL
mkdir -p "$out"
deb=$out/kestvantaro_${version}_${arch}.deb
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "$deb"

if [ $check = 1 ]; then
  home=$(mktemp -d)
  # Whatever step fails, what was installed goes again.
  trap 'rm -rf "$stage" "$home"; dpkg -r kestvantaro >/dev/null 2>&1 || true' EXIT
  dpkg -i "$deb" >/dev/null
  HOME=$home vantaro --version
  HOME=$home KV_DRIVES=demo vantaro toc --drive demo >/dev/null
  HOME=$home "$python" -c 'import kestvantaro; print("kestvantaro module", kestvantaro.__file__)'
  pkg-config --modversion kestvantaro
  dpkg -r kestvantaro >/dev/null
  ! command -v vantaro >/dev/null
  echo "installed, ran and removed"
fi
