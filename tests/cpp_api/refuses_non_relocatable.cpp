// Must not compile: std::string may point into itself (its short-string
// buffer), so the library's byte moves would break it.
#include "vorn.hpp"

#include <string>

vorn::value_type<std::string> strings;
