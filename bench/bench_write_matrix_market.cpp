// The peak memory of writing a large U as the commands do, for
// /usr/bin/time -f %M:
//   bench_write_matrix_market N PATH
// writes a random N x N matrix to PATH (- for the standard output) in the
// array format. The matrix itself is 8 N^2 bytes; what the peak holds
// beyond it is the writer's.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/matrix_market.h"
#include "tests/support/random_problems.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_write_matrix_market N PATH\n");
        return 2;
    }
    const int32_t n = static_cast<int32_t>(std::atol(argv[1]));
    const Matrix u = randomMatrix(n, n, 3);
    try {
        writeMatrixMarketFile(argv[2], u);
    } catch (const MatrixFileError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    return 0;
}
