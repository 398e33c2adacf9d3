#!/usr/bin/env bash
# Installs the Debian packages that building and testing gramchol need.
# Does nothing when all of them are already installed.
set -euo pipefail

packages=(
    build-essential cmake gfortran
    libslicot-dev libslicot-pic
    liblapack-dev libblas-dev libopenblas-dev
    libgtest-dev libbenchmark-dev
    python3 python3-numpy python3-scipy python3-pytest
    zlib1g-dev help2man man-db clang-format
    python3-matplotlib python3-threadpoolctl python3-distributed
    python3-pip python3-setuptools python3-wheel python3-venv
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
