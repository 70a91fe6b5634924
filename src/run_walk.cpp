#include "run_walk.hpp"

#include "executor.hpp"
#include "progress.hpp"
#include "search.hpp"

namespace {

// Checks the journal, opens the result file and runs the plan on the
// executor of this program; for_threads: the plan of -j (planned_run).
run_outcome run_planned(const run_request &r, bool for_threads) {
  thread_pool &pool = *r.pool;
  planned_run run;
  run.for_threads = for_threads;
  if (!run.prepare(r, [&](std::function<void()> job) { pool.post(std::move(job)); }, run_workers(r.threads)))
    return {2, 0, 0};
  run_work w = work_of(run, r.profile != nullptr);
  w.stop = r.stop;
  if (!r.journal.empty()) w.checkpoint = r.checkpoint;
  add_pause(w, r.pause);
  if (!execute(w, pool)) return {2, 0, 0};
  return run.finish(r.profile);
}

}  // namespace

run_outcome run_walk(const run_request &r) {
  // -j N is a plan without a journal, on this process's threads. On one
  // thread the plan's tasks would only cost time: it walks in sequence.
  if (every_run_planned || !r.journal.empty() || r.threads > 1)
    return run_planned(r, !every_run_planned && r.journal.empty());
  if ((r.announce && !r.announce()) || !r.result->start_fresh()) return {2, 0, 0};
  walk_kind kind{r.exhaustive};
  // Without --progress or -j the sequential walk is the program it always
  // was; -j refreshes a line on a terminal.
  progress_meter meter(r.progress, r.threads == 1 && r.terminal);
  if (meter.on() || r.pause)
    explore_watched(r.m, r.k, kind, *r.result, r.profile, meter, r.pause);
  else
    explore(r.m, r.k, kind, *r.result, r.profile);
  return {r.result->failed() ? 2 : 0, 0, 0};
}
