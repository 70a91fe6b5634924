#include "parallel_walk.hpp"

#include "search.hpp"

void explore_parallel(int m, int k, int threads, const walk_kind &kind, bool progress, run_stats *stats) {
  parallel_options opt;
  opt.skipping = {!kind.exhaustive, 0};
  opt.progress = progress;
  opt.stats = stats;
  walk_in_parallel(start_semigroup(m, k), threads, file, opt);
}
