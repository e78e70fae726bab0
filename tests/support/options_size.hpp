// The two fill functions of an options struct that starts with its size
// (vorn_lu_options, vorn_exact_options): each writes the bytes it is given
// and no more, and sets the size; the caller then checks the defaults.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "child.hpp"

namespace vorn_test {

// fill_default(o) must write `first` bytes (the first layout's: the
// struct's size until it grew), and fill_init(o, older) `older` bytes.
// Returns the struct filled by fill_init, for its defaults.
template <class Options, class Default, class Init>
Options expect_fills_the_given_bytes_only(Default fill_default, Init fill_init, std::size_t older,
                                          std::size_t first = sizeof(Options)) {
    alignas(Options) unsigned char bytes[sizeof(Options) + 16];
    auto *o = reinterpret_cast<Options *>(bytes);
    const std::pair<std::size_t, bool> runs[] = {{first, true}, {older, false}};
    for (auto [written, by_default] : runs) {
        std::memset(bytes, 0xa5, sizeof bytes);
        if (by_default)
            fill_default(o);
        else
            fill_init(o, older);
        EXPECT_EQ(o->size, written);
        for (std::size_t k = written; k < sizeof bytes; ++k) EXPECT_EQ(bytes[k], 0xa5) << "byte " << k;
    }
    Options filled;
    std::memcpy(&filled, bytes, older);
    return filled;
}

// The checks of fill_init, reported under `file`.
template <class Options, class Init>
void expect_init_checks(const char *file, Init fill_init) {
    Options o;
    EXPECT_CONTRACT_FAILURE(file, "options", fill_init(nullptr, sizeof o));
    EXPECT_CONTRACT_FAILURE(file, "size >= sizeof(size_t)", fill_init(&o, 4));
}

}  // namespace vorn_test
