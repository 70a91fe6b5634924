// Planned runs done by the threads of this process, sharing one queue of
// the plan's tasks.
#include <thread>

#include "executor.hpp"
#include "task_runner.hpp"

const bool every_run_planned = false;

bool execute(run_work &w, thread_pool &pool) {
  task_runner tasks(pool, w.profile, w.skipping);
  size_t held = 0;
  auto hand_out = [&] {
    uint64_t id;
    monoid node;
    const task_rest *rest;
    while ((w.hold == 0 || held < w.hold) && w.next(id, node, rest)) {
      if (rest)
        tasks.add(size_t(id), *rest);
      else
        tasks.add(size_t(id), node);
      held++;
    }
  };
  hand_out();
  while (!w.over()) {
    if (stop_set(w.stop)) {
      // What every running task has done is kept.
      tasks.stop();
      for (task_result t; held > 0;)
        if (tasks.take(t, std::chrono::seconds(1))) {
          w.done(t);
          held--;
        }
      w.advance(true);
      return false;
    }
    // What is done is saved within about a second, even when the next task
    // takes long.
    bool any = false;
    for (task_result t; held > 0 && tasks.take(t, any ? std::chrono::microseconds(0) : w.patience); any = true) {
      w.done(t);
      held--;
    }
    if (!w.advance(false)) return false;
    hand_out();
    // Results gathered a few at a time: a wake for every small task costs
    // the threads more than a line waiting a millisecond.
    if (any && held > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Nothing out and nothing to hand out yet (a grid waiting for a file
    // another run holds): looked at again soon, without spinning.
    if (held == 0 && !w.over()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

long run_workers(int threads) { return threads > 1 ? threads : 1; }

void serve_tasks(thread_pool &, bool, bool) {}
void stop_serving() {}
