// What every fuzz target shares: a check that ends the run with a report the fuzzer keeps
// (the failing input is written as a crash file), and a quiet drive log.
#pragma once

#include <cstdio>
#include <cstdlib>

// Unlike assert() this also holds in builds with NDEBUG.
#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)
