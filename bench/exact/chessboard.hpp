// The boundary matrices of chessboard complexes: the k-faces of the
// m x n chessboard complex are the sets of k + 1 non-attacking rooks
// (distinct rows and columns of the board), and row i of ch<m>-<n>.b<k> (a
// k-face) holds (-1)^t in the column of the (k-1)-face left when its t-th
// rook (by board row) is removed: the layout of the exact-matrix
// collections.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace exact_bench {

struct triplets {
    int rows = 0, cols = 0;
    std::vector<int> row, col;
    std::vector<int64_t> value;
};

// Every face of `size` rooks, in lexicographic order of (board rows, columns).
inline std::vector<std::vector<int>> chessboard_faces(int m, int n, int size) {
    std::vector<std::vector<int>> out;
    std::vector<int> rows(static_cast<size_t>(size)), cols(static_cast<size_t>(size));
    std::vector<bool> used(static_cast<size_t>(n), false);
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
    return out;
}

// ch<m>-<n>.b<k>; needs 1 <= k < min(m, n).
inline triplets chessboard(int m, int n, int k) {
    const auto lower = chessboard_faces(m, n, k), upper = chessboard_faces(m, n, k + 1);
    std::map<std::vector<int>, int> index;
    for (size_t i = 0; i < lower.size(); ++i) index[lower[i]] = static_cast<int>(i);
    triplets t;
    t.rows = static_cast<int>(upper.size());
    t.cols = static_cast<int>(lower.size());
    for (size_t i = 0; i < upper.size(); ++i)
        for (int s = 0; s <= k; ++s) {
            std::vector<int> sub;
            for (int u = 0; u <= k; ++u)
                if (u != s) sub.push_back(upper[i][u]);
            t.row.push_back(static_cast<int>(i));
            t.col.push_back(index.at(sub));
            t.value.push_back(s % 2 ? -1 : 1);
        }
    return t;
}

}  // namespace exact_bench
