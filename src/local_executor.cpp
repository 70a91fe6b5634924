// Planned runs done by the threads of this process, sharing one queue of
// the plan's tasks.
#include <thread>

#include "executor.hpp"
#include "plan_run.hpp"
#include "search.hpp"
#include "task_runner.hpp"

long run_workers(int threads) { return threads > 1 ? threads : 1; }

run_outcome run_planned(const run_request &r) {
  thread_pool &pool = process_pool(r.threads);
  planned_run run;
  if (!run.prepare(r, [&](std::function<void()> job) { pool.post(std::move(job)); }, run_workers(r.threads)))
    return {2, 0, 0};
  task_runner tasks(pool, r.profile != nullptr, run.plan.skipping);
  size_t left = 0;
  for (size_t i : run.tasks_left()) {
    tasks.add(i, run.plan.items[i].node);
    left++;
  }
  while (left > 0) {
    // What is done is saved within about a second, even when the next task
    // takes long.
    bool any = false;
    for (task_result t; tasks.take(t, any ? std::chrono::microseconds(0) : std::chrono::seconds(1)); any = true) {
      run.writer->complete(t.item, std::move(t.lines), t.stats, t.children);
      left--;
    }
    if (!run.advance(false)) return {2, 0, 0};
    // Results gathered a few at a time: a wake for every small task costs
    // the threads more than a line waiting a millisecond.
    if (any && left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return run.finish(r.profile);
}

void serve_tasks(int, bool, bool) {}
void stop_serving() {}
