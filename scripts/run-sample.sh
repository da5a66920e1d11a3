#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" "$top/build"
# The headless command does not exist yet: show the interactive program's usage line.
"$top/build/bin/segdemo-image" || true
echo
