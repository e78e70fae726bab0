// The elimination engine.
#include "vorn_core.hpp"
