#include "parallel_walk.hpp"

#include "search.hpp"

void explore_parallel(int m, int k, int threads, bool progress) {
  monoid O, S;
  init_ordinary(O, m);
  remove_generator(S, O, ind_t(m + k), ind_t(k));
  walk_in_parallel(S, threads, file, false, progress);
}
