#!/usr/bin/env bash
# Configures and builds one build folder (a release build unless the options
# say otherwise):
#   scripts/build.sh [--quiet] [--target TARGET]... FOLDER [CMAKE OPTIONS...]
# --target builds only that target and what it needs (repeatable; default:
# everything). --quiet keeps the compiler's output in FOLDER/build.log and
# shows it, without the progress lines, only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
quiet=0
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --quiet) quiet=1 ;;
        --target)
            targets+=(--target "$2")
            shift
            ;;
        *) break ;;
    esac
    shift
done
folder="$1"
shift
# CMake's own CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs; all processors by default.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
# CMake's warnings and errors stay on standard error.
cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
log="$folder/build.log"
if [ "$quiet" -eq 0 ]; then
    cmake --build "$folder" -j "$jobs" "${targets[@]}"
    exit
fi
if ! cmake --build "$folder" -j "$jobs" "${targets[@]}" >"$log" 2>&1; then
    grep -vE '^\[ *[0-9]+%\] (Building|Linking|Built target|Generating)' "$log" >&2
    echo "build.sh: building $folder failed (the whole output is in $log)" >&2
    exit 1
fi
