// gramchol_batch_worker FD MODULE: a helper process of gramcholSolveMany.
#include <cstdlib>

#include "batch/worker_process.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    return gramcholBatchServe(std::atoi(argv[1]), argv[2]);
}
