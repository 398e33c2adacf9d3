#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh FOLDER [CMAKE OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
folder="$1"
shift
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$folder" -j "$jobs"
