#!/usr/bin/env bash
# Installs what is missing, builds, and solves the built-in example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
exec build/gramchol --example "$@"
