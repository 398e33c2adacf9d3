#!/usr/bin/env bash
# Installs the Debian packages that gramchol needs; does nothing when all of
# them are already installed.
#
#   scripts/install-deps.sh           what building and running need: the
#                                     plug-in, the command, its man page, the
#                                     Python package and `pip install .`
#   scripts/install-deps.sh --tests   that, and what the tests, the format
#                                     check and the benchmarks need as well
#                                     (the MPI packages included)
#   scripts/install-deps.sh --mpi     that, and OpenMPI with ScaLAPACK for
#                                     the distributed program gramchol-mpi
#                                     and the Python module gramchol.mpi
set -euo pipefail

build_packages=(
    build-essential cmake gfortran
    libslicot-dev libslicot-pic
    liblapack-dev libblas-dev libopenblas-dev
    zlib1g-dev libsuitesparse-dev help2man
    python3 python3-numpy python3-scipy
    python3-pip python3-setuptools python3-wheel python3-venv
)
test_packages=(
    libgtest-dev libbenchmark-dev
    libopenblas0-serial
    clang-format man-db
    python3-pytest
    python3-matplotlib python3-threadpoolctl python3-distributed
)
mpi_packages=(
    libscalapack-openmpi-dev libopenmpi-dev openmpi-bin python3-mpi4py
)

packages=("${build_packages[@]}")
for argument in "$@"; do
    case "$argument" in
        --tests) packages+=("${test_packages[@]}" "${mpi_packages[@]}") ;;
        --mpi) packages+=("${mpi_packages[@]}") ;;
        -h | --help)
            sed -n '2,13s/^# \{0,1\}//p' "$0"
            exit 0
            ;;
        *)
            echo "install-deps.sh: unknown option '$argument' (--tests, --mpi or --help)" >&2
            exit 2
            ;;
    esac
done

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
