#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds examples/host.cpp against
# it with pkg-config and with find_package(KestVantaro) (with examples/stream.cpp),
# registers the module into a temporary registry store and rips a short track
# of a virtual drive with each build, then runs the streaming example.   installed_host_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Nothing is registered by installing.
export KV_REGISTRY_FILE=$work/registry.txt
export KV_STATE_DIR=$work/state
[ ! -e "$KV_REGISTRY_FILE" ] || { echo "install wrote the registry store"; exit 1; }

read -r -a flags <<<"${KV_HOST_FLAGS:-}"
pcdir=$(dirname "$(find "$prefix" -name kestvantaro.pc)")
read -r -a pc <<<"$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs kestvantaro)"
"${CXX:-c++}" -std=c++20 "${flags[@]}" "$source/examples/host.cpp" "${pc[@]}" -o "$work/host_pkgconfig"

cmake -S "$source/examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="${CXX:-c++}" -DCMAKE_CXX_FLAGS="${KV_HOST_FLAGS:-}" >/dev/null
cmake --build "$work/cmake" >/dev/null

# The installed program registers the installed module on its first run.
KV_REGISTRY_FILE=$work/first-run.txt "$prefix/bin/vantaro" drives --drive "gen:tracks=1,len=1s" \
  | grep -q "KESTSIM"
grep -q "$(printf '%s' "$prefix/lib" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)" "$work/first-run.txt"

"$prefix/bin/kvregsvr" -s KestVantaro2.so
export KV_DRIVES="gen:tracks=2,len=2s,timing=0"
for host in "$work/host_pkgconfig" "$work/cmake/host"; do
  rm -f "$work/track.wav"
  "$host" 1 2 "$work/track" >"$work/out.txt"
  grep -q "^drive 1: KESTSIM" "$work/out.txt"
  grep -q "^track  2  88200 samples" "$work/out.txt"
  grep -q "grabbing 100%" "$work/out.txt"
  grep -q "track.wav: ripped" "$work/out.txt"
  # Two seconds of 44.1 kHz stereo 16-bit PCM after the 46-byte header
  # (RIFF, an 18-byte fmt chunk, the data chunk header).
  size=$(stat -c %s "$work/track.wav")
  [ "$size" -eq $((88200 * 4 + 46)) ] || { echo "$host: $size bytes"; cat "$work/out.txt"; exit 1; }
  echo "$host: ok"
done
# With logging off the component pauses 10 ms a log line, which paces a
# stream far below the drive's speed.
"$prefix/bin/vantaro" log Normal >/dev/null
# The streaming example on the demo disc: a whole track into memory, a grab
# cancelled from its handler at 10 %, and a failure's description.
KV_DRIVES="demo,timing=0" "$work/cmake/stream" 1 3 "$work/part" 10 >"$work/stream.txt"
grep -q "^track 3: 8452500 samples in memory" "$work/stream.txt"
grep -q "part.wav: cancelled, the part read is kept" "$work/stream.txt"
grep -q "^OpenTrack(99): Invalid parametr(argument). (0x8004030B)" "$work/stream.txt"
size=$(stat -c %s "$work/part.wav")
[ "$size" -gt 46 ] && [ "$size" -lt $((8452500 * 4 / 2)) ] || { echo "stream: $size bytes"; cat "$work/stream.txt"; exit 1; }
echo "stream: ok"
"$prefix/bin/vantaro" --version
# The man pages and the completion are in their places.
grep -q "rip" "$prefix/share/man/man1/vantaro.1"
grep -q "DllRegisterServer" "$prefix/share/man/man1/kvregsvr.1"
grep -q "complete -F _vantaro vantaro" "$prefix/share/bash-completion/completions/vantaro"
