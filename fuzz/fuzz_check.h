#pragma once
// A property every fuzz target asserts: when it does not hold, the target aborts, which
// libFuzzer reports as a crash and keeps the input that broke it.
#include <cstdio>
#include <cstdlib>

inline void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}
