#include "executor.hpp"
#include "progress.hpp"
#include "search.hpp"

run_outcome run_walk(const run_request &r) {
  if (every_run_planned || r.in_grid || !r.journal.empty()) return run_planned(r);
  if ((r.announce && !r.announce()) || !r.result->start_fresh()) return {2, 0, 0};
  walk_kind kind{r.exhaustive};
  // Without --progress the sequential walk is the program it always was.
  progress_meter meter(r.progress, false);
  if (r.threads < 0 && meter.on())
    explore_watched(r.m, r.k, kind, *r.result, r.profile, meter);
  else if (r.threads < 0)
    explore(r.m, r.k, kind, *r.result, r.profile);
  else
    explore_parallel(r.m, r.k, r.threads, kind, *r.result, r.terminal, r.profile, &meter);
  return {r.result->failed() ? 2 : 0, 0, 0};
}
