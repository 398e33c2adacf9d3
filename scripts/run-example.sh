#!/usr/bin/env bash
# Installs what is missing, builds the command and the plug-in (nothing
# else), and solves the built-in example: scripts/run-example.sh [NAME]
# (--list-examples names them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
echo "Building the command and the plug-in in build/ (compiler output in build/build.log) ..."
bash scripts/build.sh --quiet --target gramchol_cli build
echo
exec build/gramchol --example "$@"
