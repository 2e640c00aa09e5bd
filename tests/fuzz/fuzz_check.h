#pragma once

#include <cstdio>
#include <cstdlib>

// Ends the run when condition is false, naming it; libFuzzer then keeps the input that did it.
#define TARVIMO_FUZZ_CHECK(condition)                                                              \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
