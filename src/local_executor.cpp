// Planned runs done by this process alone, task after task in the plan's order.
#include "executor.hpp"
#include "plan_run.hpp"
#include "search.hpp"

run_outcome run_planned(const run_request &r) {
  planned_run run;
  if (!run.prepare(r)) return {2, 0, 0};
  for (size_t i : run.tasks_left()) {
    std::vector<result_line_text> lines;
    run_stats task_stats;
    uint64_t n = walk_task(run.plan.items[i].node, r.threads, run.plan.skipping, lines,
                           r.profile ? &task_stats : nullptr);
    run.writer->complete(i, std::move(lines), task_stats, n);
    if (!run.advance(false)) return {2, 0, 0};
  }
  return run.finish(r.profile);
}

void serve_tasks(int, bool, bool) {}
void stop_serving() {}

