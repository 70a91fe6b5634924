#include "parallel_walk.hpp"

#include "search.hpp"

void explore_parallel(int m, int k, int threads, const walk_kind &kind, result_file &out, bool progress,
                      run_stats *stats) {
  parallel_options opt;
  opt.skipping = {!kind.exhaustive, 0};
  opt.progress = progress;
  opt.stats = stats;
  opt.writer = &out;
  walk_in_parallel(start_semigroup(m, k), threads, out.stream(), opt);
}
