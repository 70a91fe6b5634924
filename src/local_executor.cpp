// Planned runs done by the threads of this process, sharing one queue of
// the plan's tasks.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "executor.hpp"
#include "task_runner.hpp"

const bool every_run_planned = false;

namespace {

// Stops every task and gives each, cut short or done, to `back`.
template <class Back>
void stop_and_take_all(task_runner &tasks, size_t held, Back &&back) {
  tasks.stop();
  for (task_result t; held > 0;)
    if (tasks.take(t, std::chrono::seconds(1))) {
      back(t);
      held--;
    }
}

// Stops every task, records what those cut short have done, saves the
// journal and hands their rests back to the walks; false when the journal
// could not be saved.
bool keep_progress(task_runner &tasks, size_t &held, run_work &w) {
  std::vector<std::pair<size_t, task_rest>> again;
  stop_and_take_all(tasks, held, [&](task_result &t) {
    if (t.rest.empty()) {
      w.done(t);
      held--;
    } else {
      again.emplace_back(t.item, t.rest);
      w.kept(t);
    }
  });
  tasks.go_on();
  if (!w.advance(true)) return false;
  // Back in the order they were handed out: walks stopped in the middle of
  // a node come back after the queued ones, and a grid's cell would wait on
  // its last task behind every task queued after it.
  std::sort(again.begin(), again.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &[item, rest] : again) tasks.add(item, rest);
  return true;
}

}  // namespace

bool execute(run_work &w, thread_pool &pool) {
  task_runner tasks(pool, w.profile, w.skipping, w.treated);
  size_t held = 0;
  using clock = std::chrono::steady_clock;
  clock::time_point checkpoint = clock::now() + w.checkpoint;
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
      stop_and_take_all(tasks, held, w.done);
      w.advance(true);
      return false;
    }
    if (w.checkpoint.count() > 0 && held > 0 && clock::now() >= checkpoint) {
      if (!keep_progress(tasks, held, w)) return false;
      checkpoint = clock::now() + w.checkpoint;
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
