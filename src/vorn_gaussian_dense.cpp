// Elimination front-ends for dense augmentations.
#include "vorn_core.hpp"
