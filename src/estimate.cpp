#include "estimate.hpp"

#include <cstdio>

int run_estimate(int, int, uint64_t, uint64_t, int) {
  std::fprintf(stderr, "--estimate is not built yet\n");
  return 1;
}
