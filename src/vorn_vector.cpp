// The sparse vector.
#include "vorn_core.hpp"
