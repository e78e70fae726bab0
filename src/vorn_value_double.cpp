// The double value type: its descriptor, typed matrix functions, text dump and arithmetic records.
#include "vorn_core.hpp"
