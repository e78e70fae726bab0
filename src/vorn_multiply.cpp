// Sparse matrix multiplication.
#include "vorn_core.hpp"
