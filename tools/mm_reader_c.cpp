// The C face of the reader (mm_reader.h): mm_read_real, its vectors copied
// into arrays from malloc that a C caller releases with mm_real_free.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "mm_file.hpp"
#include "mm_reader.h"

namespace {

// Cuts the text to size - 1 bytes so that the terminator always fits: with size 8, a text of 20
// characters leaves 7 of them and the zero. A null buffer or size 0 drops the message.
void put_message(const std::string &text, char *message, std::size_t size) {
    if (!message || size == 0) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

template <class T>
T *copy_out(const std::vector<T> &v) {
    // The extra byte keeps the request above zero for an empty vector, so a null result means only
    // that memory ran out.
    T *p = static_cast<T *>(std::malloc(v.size() * sizeof(T) + 1));
    if (p && !v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

}  // namespace

// Clears *m before anything can fail, without freeing what it held, so that the cleanup in the
// handler meets only null pointers or arrays made here.
extern "C" int mm_real_read(const char *path, mm_real_matrix *m, char *message, size_t message_size) {
    *m = mm_real_matrix{};
    try {
        vorn_tool::mm_real r;
        std::string error;
        if (!vorn_tool::mm_read_real(path, r, error)) return put_message(error, message, message_size), -1;
        m->rows = copy_out(r.rows);
        m->cols = copy_out(r.cols);
        m->values = copy_out(r.values);
        if (!m->rows || !m->cols || !m->values) throw std::bad_alloc();
        m->n_rows = r.n_rows, m->n_cols = r.n_cols, m->count = r.values.size();
        return 0;
    } catch (const std::bad_alloc &) {
        mm_real_free(m);
        put_message(std::string(path) + ": out of memory", message, message_size);
        return -1;
    }
}

// Resetting the struct makes a second call harmless, since free ignores null.
extern "C" void mm_real_free(mm_real_matrix *m) {
    std::free(m->rows);
    std::free(m->cols);
    std::free(m->values);
    *m = mm_real_matrix{};
}
