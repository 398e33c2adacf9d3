#!/usr/bin/env bash
# Installs what is missing (the test packages too), builds, and runs every
# test: the CTest suite in a release build and again in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Python tests
# against the release build. The sources must follow .clang-format first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/check-format.sh
jobs="$(nproc 2>/dev/null || echo 2)"

echo "== release build"
bash scripts/build.sh build -DGRAMCHOL_TESTS=ON -DGRAMCHOL_BENCHMARKS=ON
(cd build && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build"
bash scripts/build.sh build-sanitize -DGRAMCHOL_SANITIZE=ON -DGRAMCHOL_TESTS=ON \
    -DGRAMCHOL_BENCHMARKS=OFF
(cd build-sanitize && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

echo "== python"
GRAMCHOL_BUILD="$PWD/build" /usr/bin/python3 -m pytest -q python/tests
