#!/usr/bin/env bash
# Checks that every tracked C and C++ source follows .clang-format; lists the
# files that do not. Run clang-format -i on them to mend.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
unformatted=()
for source in "${sources[@]}"; do
    if ! clang-format --dry-run --Werror "$source" >/dev/null 2>&1; then
        unformatted+=("$source")
    fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'Not formatted as .clang-format says (clang-format -i FILE mends it):\n' >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
