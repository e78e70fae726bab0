// Writes the boundary matrix of the m x n chessboard complex to standard
// output as a Matrix Market integer file, laid out as the exact-matrix
// collections store it: the k-faces are the sets of k + 1 non-attacking rooks
// (distinct rows and columns of the board), and row i (a k-face) holds
// (-1)^t in the column of the (k-1)-face left when its t-th rook (by board
// row) is removed. Usage: chessboard M N K, e.g. 7 6 4 for ch7-6.b4
// (15120 x 12600).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using face = std::vector<int>;  // face[t]: the board column of the rook in the t-th chosen board row

// Every face of `size` rooks, in lexicographic order of (rows, columns).
void faces(int m, int n, int size, std::vector<std::vector<int>> &out) {
    std::vector<int> rows(size), cols(size);
    std::vector<bool> used(n, false);
    // rows: an increasing choice of board rows; cols: distinct board columns.
    auto place = [&](auto &&self, int t) -> void {
        if (t == size) {
            std::vector<int> f;
            for (int s = 0; s < size; ++s) f.push_back(rows[s] * n + cols[s]);
            out.push_back(f);
            return;
        }
        for (int c = 0; c < n; ++c) {
            if (used[c]) continue;
            used[c] = true;
            cols[t] = c;
            self(self, t + 1);
            used[c] = false;
        }
    };
    auto choose = [&](auto &&self, int t, int from) -> void {
        if (t == size) return place(place, 0);
        for (int r = from; r < m; ++r) rows[t] = r, self(self, t + 1, r + 1);
    };
    choose(choose, 0, 0);
}

}  // namespace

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
    std::vector<std::vector<int>> lower, upper;
    faces(m, n, k, lower);
    faces(m, n, k + 1, upper);
    std::map<std::vector<int>, int> index;
    for (std::size_t i = 0; i < lower.size(); ++i) index[lower[i]] = static_cast<int>(i);
    std::printf("%%%%MatrixMarket matrix coordinate integer general\n");
    std::printf("%% boundary matrix of the %d x %d chessboard complex, %d-faces to %d-faces\n", m, n, k, k - 1);
    std::printf("%zu %zu %zu\n", upper.size(), lower.size(), upper.size() * static_cast<std::size_t>(k + 1));
    for (std::size_t j = 0; j < upper.size(); ++j)
        for (int t = 0; t <= k; ++t) {
            std::vector<int> sub;
            for (int s = 0; s <= k; ++s)
                if (s != t) sub.push_back(upper[j][s]);
            std::printf("%zu %d %d\n", j + 1, index.at(sub) + 1, t % 2 ? -1 : 1);
        }
    return 0;
}
