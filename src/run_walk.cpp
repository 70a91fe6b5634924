#include "executor.hpp"
#include "search.hpp"

run_outcome run_walk(const run_request &r) {
  if (every_run_planned || r.in_grid || !r.journal.empty()) return run_planned(r);
  if (!r.result->start_fresh()) return {2, 0, 0};
  walk_kind kind{r.exhaustive};
  if (r.threads < 0)
    explore(r.m, r.k, kind, *r.result, r.profile);
  else
    explore_parallel(r.m, r.k, r.threads, kind, *r.result, r.progress, r.profile);
  return {r.result->failed() ? 2 : 0, 0, 0};
}
