// Elimination front-ends for sparse-matrix augmentations.
#include "vorn_core.hpp"
