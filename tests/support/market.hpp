// Matrix Market files by name for the tests and the benchmarks, read by
// the library (vorn_mm_read) and handed out as triplets, row by row in
// ascending column: symmetric storage mirrored, explicit zeros dropped.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vorn.h"

namespace vorn_test {

// The matrix of doubles in `path`, which the caller frees; null with
// "path:line: reason" (or "cannot read path: ...") in `message`.
inline vorn_matrix *mm_read_matrix(const std::string &path, std::string &message) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        message = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    vorn_matrix *m = nullptr;
    vorn_mm_error e;
    const int rc = vorn_mm_read(f, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, &m, nullptr, &e);
    std::fclose(f);
    if (rc != VORN_STATUS_OK)
        message = e.line > 0 ? path + ":" + std::to_string(e.line) + ": " + e.reason : path + ": " + e.reason;
    return m;
}

// A matrix of doubles as a map from (row, column) to value.
using double_entries = std::map<std::pair<int, int>, double>;

inline double_entries entries_of(const vorn_matrix *m) {
    double_entries out;
    for (int i = 0; i < m->n_rows; ++i)
        VORN_FOR_ROW(e, m, i) {
            double v;
            std::memcpy(&v, VORN_M_VALUE(e), sizeof v);
            out[{i, static_cast<int>(e->col)}] = v;
        }
    return out;
}

// The file's entries as triplets, row by row.
struct mm_real {
    int n_rows = 0, n_cols = 0;
    std::vector<int> rows, cols;
    std::vector<double> values;
};

inline bool mm_read_real(const std::string &path, mm_real &out, std::string &message) {
    vorn_matrix *m = mm_read_matrix(path, message);
    if (!m) return false;
    out = mm_real{};
    out.n_rows = m->n_rows, out.n_cols = m->n_cols;
    for (const auto &[at, v] : entries_of(m)) out.rows.push_back(at.first), out.cols.push_back(at.second), out.values.push_back(v);
    vorn_matrix_free(m);
    return true;
}

}  // namespace vorn_test
