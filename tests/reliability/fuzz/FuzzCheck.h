// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A property check for fuzz targets: a broken property is a crash, which libFuzzer saves as a
// reproducer (and the corpus replay reports as a failure).

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
