// A small Matrix Market reader: coordinate format, real, integer or pattern
// values, general or symmetric storage (the stored triangle is mirrored).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorn_test {

struct mm_matrix {
    int n_rows = 0, n_cols = 0;
    std::vector<int> rows, cols;  // 0-based
    std::vector<double> values;
};

// Reads `path`; false (with `error` set) when the file cannot be read or is
// not a coordinate file this reader understands. Entries keep file order;
// the mirror of an off-diagonal symmetric entry follows it.
inline bool mm_read(const std::string &path, mm_matrix &out, std::string &error) {
    std::ifstream in(path);
    if (!in) return error = "cannot open " + path, false;
    std::string line, banner, object, format, field, symmetry;
    std::getline(in, line);
    std::istringstream head(line);
    head >> banner >> object >> format >> field >> symmetry;
    for (std::string *s : {&object, &format, &field, &symmetry})
        for (char &c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (banner != "%%MatrixMarket" || object != "matrix" || format != "coordinate")
        return error = "not a coordinate Matrix Market file: " + path, false;
    const bool pattern = field == "pattern", symmetric = symmetry == "symmetric";
    if (!pattern && field != "real" && field != "integer") return error = "unsupported field " + field, false;
    if (!symmetric && symmetry != "general") return error = "unsupported symmetry " + symmetry, false;
    while (std::getline(in, line) && (line.empty() || line[0] == '%')) {
    }
    std::istringstream size_line(line);
    long nnz = 0;
    if (!(size_line >> out.n_rows >> out.n_cols >> nnz)) return error = "bad size line", false;
    for (long k = 0; k < nnz; ++k) {
        int i, j;
        double v = 1.0;
        if (!(in >> i >> j) || (!pattern && !(in >> v))) return error = "truncated entries", false;
        if (i < 1 || i > out.n_rows || j < 1 || j > out.n_cols) return error = "index out of range", false;
        out.rows.push_back(i - 1), out.cols.push_back(j - 1), out.values.push_back(v);
        if (symmetric && i != j)
            out.rows.push_back(j - 1), out.cols.push_back(i - 1), out.values.push_back(v);
    }
    return true;
}

}  // namespace vorn_test
