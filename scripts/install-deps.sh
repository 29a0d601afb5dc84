#!/usr/bin/env bash
# Installs what a fresh machine lacks to build and test the project.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v flac >/dev/null || need+=(flac)
command -v help2man >/dev/null || need+=(help2man)
command -v run-clang-tidy >/dev/null || command -v run-clang-tidy-14 >/dev/null || need+=(clang-tidy)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v objdump >/dev/null || need+=(binutils)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/FLAC/stream_encoder.h ] || need+=(libflac-dev)
[ -f /usr/include/discid/discid.h ] || need+=(libdiscid-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
# The rip's CRC32 (carry-less multiply).
[ -f /usr/include/isa-l/crc.h ] || need+=(libisal-dev)
[ -f /usr/include/openssl/evp.h ] || need+=(libssl-dev)
command -v openssl >/dev/null || need+=(openssl)
[ -f /usr/include/x86_64-linux-gnu/curl/curl.h ] || [ -f /usr/include/curl/curl.h ] || need+=(libcurl4-openssl-dev)
# Encoders, tags and loudness of the ripping library; the peers' decoders
# and readers its tests compare with.
[ -f /usr/include/opus/opusenc.h ] || need+=(libopusenc-dev)
[ -f /usr/include/lame/lame.h ] || need+=(libmp3lame-dev)
[ -f /usr/include/taglib/tag.h ] || need+=(libtag1-dev)
[ -f /usr/include/ebur128.h ] || need+=(libebur128-dev)
command -v lame >/dev/null || need+=(lame)
command -v opusdec >/dev/null || need+=(opus-tools)
command -v ffmpeg >/dev/null || need+=(ffmpeg)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
# The mocked real drive of the end-to-end tests: a umockdev test bed.
[ -f /usr/include/umockdev-1.0/umockdev.h ] || need+=(libumockdev-dev umockdev)
/usr/bin/python3 -c 'import mypy' 2>/dev/null || need+=(python3-mypy)
# The JSON schema test of the --json documents.
python3 -c 'import jsonschema' 2>/dev/null || need+=(python3-jsonschema)
python3 -c 'import sysconfig, os, sys; sys.exit(0 if os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")) else 1)' 2>/dev/null || need+=(python3-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
