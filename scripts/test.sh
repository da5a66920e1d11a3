#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the normal build, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"

bash "$top/scripts/build.sh" "$top/build"
(cd "$top/build" && ctest --output-on-failure -j "$(nproc)")

bash "$top/scripts/build.sh" "$top/build-sanitize" -DPOLARCUT_SANITIZE=ON -DPOLARCUT_BUILD_BENCH=OFF
(cd "$top/build-sanitize" && ctest --output-on-failure -j "$(nproc)")
