// Writes ch<M>-<N>.b<K>, the boundary matrix of the M x N chessboard
// complex (see chessboard.hpp), to standard output as a Matrix Market
// integer file. Usage: chessboard M N K, e.g. 7 6 4 for ch7-6.b4
// (15120 x 12600).
#include <cstdio>
#include <cstdlib>

#include "chessboard.hpp"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: chessboard M N K\n");
        return 2;
    }
    const int m = std::atoi(argv[1]), n = std::atoi(argv[2]), k = std::atoi(argv[3]);
    if (m < 1 || n < 1 || k < 1 || k + 1 > m || k + 1 > n) {
        std::fprintf(stderr, "chessboard: need 1 <= K < min(M, N)\n");
        return 2;
    }
    const exact_bench::triplets t = exact_bench::chessboard(m, n, k);
    std::printf("%%%%MatrixMarket matrix coordinate integer general\n");
    std::printf("%% boundary matrix of the %d x %d chessboard complex, %d-faces to %d-faces\n", m, n, k, k - 1);
    std::printf("%d %d %zu\n", t.rows, t.cols, t.row.size());
    for (size_t e = 0; e < t.row.size(); ++e)
        std::printf("%d %d %lld\n", t.row[e] + 1, t.col[e] + 1, static_cast<long long>(t.value[e]));
    return 0;
}
