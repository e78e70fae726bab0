// The version: the library reports the header's, and both are the project's.
#include <gtest/gtest.h>

#include <string>

#include "vorn.h"

TEST(Version, LibraryHeaderAndProjectAgree) {
    EXPECT_EQ(vorn_version(), VORN_VERSION) << "the library runs with another header's version";
    const int v = vorn_version();
    EXPECT_EQ(std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100),
              VORN_TEST_PROJECT_VERSION);
}
