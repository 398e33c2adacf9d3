#!/usr/bin/env bash
# Installs what is missing (the test packages too), builds, and runs every
# test: the CTest suite in a release build and again in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Python tests
# against the release build. The sources must follow .clang-format first.
#
# The log is short: the compiler's output only when a build fails, CTest's and
# pytest's own summaries, and each failed test's output in full. The first
# failing step ends the script with a non-zero status. The whole CTest output
# of a build folder is in FOLDER/ctest.log, the compiler's in FOLDER/build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/check-format.sh
jobs="$(nproc 2>/dev/null || echo 2)"

# CTest in FOLDER with the given environment assignments. Its lines for
# tests that started or passed are left out of the log; what stays is the
# failures with their output, the skipped tests and the summary. The run of
# dots that pads each test's name is shortened.
run_ctest() {
    local folder="$1" status=0
    shift
    (cd "$folder" && env "$@" ctest --output-on-failure -j "$jobs" >ctest.log 2>&1) || status=$?
    { grep -vE '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$|^Test project ' \
        "$folder/ctest.log" || true; } | sed -E 's/ \.{4,} ?/ ... /' | cat -s
    return "$status"
}

echo "== release build"
bash scripts/build.sh --quiet build -DGRAMCHOL_TESTS=ON -DGRAMCHOL_BENCHMARKS=ON
run_ctest build

echo "== sanitizer build"
bash scripts/build.sh --quiet build-sanitize -DGRAMCHOL_SANITIZE=ON -DGRAMCHOL_TESTS=ON \
    -DGRAMCHOL_BENCHMARKS=OFF
run_ctest build-sanitize UBSAN_OPTIONS=print_stacktrace=1

echo "== python"
GRAMCHOL_BUILD="$PWD/build" /usr/bin/python3 -m pytest -q --no-header -r fE python/tests
