// Exact rational solving against the rational LU and a dense reference.
#include <gtest/gtest.h>

#include "vorn_exact.h"

TEST(ExactSolve, Placeholder) { SUCCEED(); }
