#!/usr/bin/env bash
# The strong-scaling table of docs/distributed.md in one run:
#   bench/bench_distributed.sh BUILD_FOLDER "ORDERS" "RANKS" [THREADS]
# e.g. bench/bench_distributed.sh build "4000 8000" "1 2 4 8 15" 15
# Each line of output is one measurement (JSON); the load is printed first
# and last.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "$1" && pwd)"
orders="$2"
ranks="$3"
threads="${4:-15}"
export GRAMCHOL_BUILD="$build" PYTHONPATH="$PWD/python"
echo "# load before: $(uptime)"
for n in $orders; do
    for k in $ranks; do
        mpirun --allow-run-as-root --oversubscribe --bind-to core -np "$k" \
            -x OPENBLAS_NUM_THREADS=1 -x GRAMCHOL_BUILD -x PYTHONPATH \
            /usr/bin/python3 bench/bench_distributed.py distributed "$n"
    done
    /usr/bin/python3 bench/bench_distributed.py schur "$n" "$threads"
    # The one-machine level-3 route, where the call layer has it.
    /usr/bin/python3 bench/bench_distributed.py sign "$n" "$threads" 2>/dev/null ||
        echo "{\"route\": \"sign\", \"n\": $n, \"threads\": $threads, \"seconds\": null}"
done
echo "# load after: $(uptime)"
