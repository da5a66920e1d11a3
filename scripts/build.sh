#!/usr/bin/env bash
# Configures and builds polarcut with one of the CMake presets of CMakePresets.json: release (the
# default, into build/), asan (build-sanitize/), tsan (build-tsan/) or fuzz (build-fuzz/). Further
# arguments go to CMake's configure step. The configure output goes to configure.log in the
# preset's folder and is shown only when configuring fails.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-release}"
shift || true
dir="$(cmake -DPRESET="$preset" -P "$top/cmake/presetBinaryDir.cmake")"
mkdir -p "$dir"
(cd "$top" && cmake --preset "$preset" "$@") > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
(cd "$top" && cmake --build --preset "$preset" -j "$(nproc)")
