/* The project's Matrix Market reader for C programs (the examples): a file
 * read as doubles. Internal to the project, neither part of libvorn nor
 * installed; the library itself reads no files.
 *
 * Coordinate and array files with real, integer or pattern values, general,
 * symmetric or skew-symmetric storage; symmetric storage is mirrored, explicit
 * zeros are kept as 0.0, entries stay in file order. Every fault is refused
 * with the file and the line. */
#ifndef VORN_MM_READER_H
#define VORN_MM_READER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mm_real_matrix {
    int n_rows;
    int n_cols;
    size_t count; /* entries in rows, cols and values */
    int *rows;    /* 0-based */
    int *cols;
    double *values;
} mm_real_matrix;

/* Reads `path` ("-": standard input) into *m and returns 0; or returns -1
 * with *m empty and "FILE:LINE: reason" (or "cannot read FILE: reason") in
 * `message`, cut to message_size bytes with its terminating zero. */
int mm_real_read(const char *path, mm_real_matrix *m, char *message, size_t message_size);

/* Releases the arrays of *m and empties it. */
void mm_real_free(mm_real_matrix *m);

#ifdef __cplusplus
}
#endif

#endif /* VORN_MM_READER_H */
