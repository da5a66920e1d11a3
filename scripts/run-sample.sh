#!/usr/bin/env bash
# Installs what is missing, builds, and segments the bundled sample (the cup at its default
# fixation) with the headless command; the outputs land in polarcut-out/. Installs the Python
# module `polarcut` for /usr/bin/python3 on the way.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" release
# the Python module, where Debian's python3 finds it (PREFIX/lib/python3.X/dist-packages)
cmake --install "$top/build" --component python > /dev/null
cd "$top"
"$top/build/bin/polarcut" --out "$top/polarcut-out"
echo "Outputs of the bundled sample: $top/polarcut-out/ (sample_result.json, sample_overlay.png, sample_region_1.png, sample_pbBoundary.png)"
