// The version the library was built as: the header's, compiled in here, so
// that a program can compare the library it runs with against the header it
// was built with.
#include "vorn.h"

extern "C" VORN_API int vorn_version(void) { return VORN_VERSION; }
