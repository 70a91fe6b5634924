#include "run_walk.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "executor.hpp"
#include "progress.hpp"
#include "search.hpp"
#include "task_runner.hpp"

namespace {

// A planned run made ready: the plan built, the journal read and checked,
// the result file opened (its lock is already held) and the writer started;
// run_planned takes it to whichever executor the program links.
struct planned_run {
  walk_plan plan;
  std::string journal;
  std::unique_ptr<plan_writer> writer;
  std::unique_ptr<progress_meter> meter;
  uint64_t children_before = 0;  // treated by the runs this one resumes
  // The walk on threads of one process (-j, no journal): its plan is made
  // with thread_probes, and its progress lines tell how many children of
  // the start are walked in full.
  bool for_threads = false;
  std::vector<size_t> subtree_tasks_left;  // per child of the start
  size_t subtrees_done = 0;
  // The walk's children by the probes of progress_size, for the share done
  // in the progress lines of -j: thread_probes estimate another walk than
  // the skipping walk that runs. Made only for lines that show it.
  double estimated_walk_children = 0;
  // Children the walks on threads treated so far, done tasks or not: what
  // the share done of -j counts, since a task of the start's first child
  // can hold most of the walk.
  std::atomic<uint64_t> treated{0};

  // Makes the run ready, the plan's estimates made in jobs given to `post`
  // and the plan made for `workers` unless the request names its own; false
  // after a failure reported on standard error.
  bool prepare(const run_request &r, const post_job &post, long workers);
  // A task is done, with what it found.
  void complete(task_result &t);
  // plan_writer::advance, reporting a journal that cannot be saved.
  bool advance(bool now);
  // The tasks not done yet, in the plan's order.
  std::deque<size_t> tasks_left() const;
  // The outcome of a run whose every task is done.
  run_outcome finish(run_stats *profile);
};

bool planned_run::prepare(const run_request &r, const post_job &post, long workers) {
  journal = r.journal;
  const size_t tasks_asked = plan_tasks_for(r.workers > 0 ? r.workers : workers);
  std::string body, why;
  journal_load loaded = journal_load::absent;
  if (r.journal_lock) loaded = read_journal(journal, body, why);
  auto refused = [&] {
    std::cerr << "Journal " << journal << " " << why << std::endl;
    return false;
  };
  if (loaded == journal_load::refused) return refused();
  // A resumed run takes the plan its journal keeps; one that keeps another
  // run's is refused below, against the plan made here.
  if (loaded != journal_load::loaded ||
      !plan_of_journal(body, r.m, r.k, r.exhaustive, r.profile != nullptr, tasks_asked, plan)) {
    // A fixed point before any task: held there, a stop finds the plan not made.
    hold_at(r.pause, 0, r.stop);
    plan = make_plan(start_semigroup(r.m, r.k), program_skipping(r.exhaustive), tasks_asked, post,
                     for_threads ? thread_probes : plan_probes{}, r.stop);
    if (stop_set(r.stop)) return false;  // stopped while planning: nothing touched
  }
  journal_identity id = identity_of(plan, r.m, r.k, r.exhaustive, r.profile != nullptr);
  journal_state state;
  if (loaded == journal_load::loaded) {
    loaded = parse_journal_body(body, id, plan, state, why);
    if (loaded == journal_load::refused) return refused();
  }
  // A result file at odds with its journal is refused before the banner.
  if (loaded == journal_load::loaded && !r.result->holds_prefix(state.file_length, state.lines, state.file_digest))
    return false;
  if (r.announce && !r.announce()) return false;
  if (loaded == journal_load::loaded ? !r.result->resume(state.file_length, state.lines, state.file_digest)
                                     : !r.result->start_fresh())
    return false;
  meter = std::make_unique<progress_meter>(r.progress, r.terminal);
  if (for_threads && r.progress > 0) {
    estimated_walk_children = progress_size(r.m, r.k, r.exhaustive);
    meter->walk_starts();
  }
  if (loaded == journal_load::loaded) {
    size_t done = state.done_ahead.size();
    for (size_t i = 0; i < state.prefix; i++) done += plan.items[i].is_task;
    meter->say("Resuming from journal " + journal + ": " + std::to_string(done) + " of " +
               std::to_string(plan.tasks) + " tasks done, " + std::to_string(state.lines) +
               " lines in the result file");
  }
  writer = std::make_unique<plan_writer>(plan, id, r.journal_lock, state, *r.result);
  children_before = writer->children();
  subtree_tasks_left.assign(plan.subtrees, 0);
  for (size_t i = 0; i < plan.items.size(); i++) {
    const plan_item &item = plan.items[i];
    if (item.is_task && item.subtree >= 0 && !writer->is_done(i)) subtree_tasks_left[size_t(item.subtree)]++;
  }
  subtrees_done = size_t(std::count(subtree_tasks_left.begin(), subtree_tasks_left.end(), 0));
  double planned = plan.estimated_children;
  if (planned > 0) meter->resumed_at(std::min(double(children_before) / planned, 0.99));
  return advance(true);
}

bool planned_run::advance(bool now) {
  if (meter->on()) {
    uint64_t n = writer->children();
    // The estimate is rough: the run is not done until its last task is.
    double most = writer->finished() ? 1.0 : 0.99;
    if (for_threads) {
      n = std::max(n, children_before + treated.load(std::memory_order_relaxed));
      double f = estimated_walk_children > 0 ? std::min(double(n) / estimated_walk_children, most) : 0;
      meter->update_walk(f, n - children_before, std::to_string(subtrees_done) + "/" +
                                                     std::to_string(plan.subtrees) + " subtrees of the start node done");
    } else {
      double planned = plan.estimated_children;
      meter->update(planned > 0 ? std::min(double(n) / planned, most) : 0, n - children_before);
    }
  }
  if (writer->advance(now)) return true;
  if (writer->result_failed()) return false;
  int err = errno;
  std::cerr << "Cannot write journal " << journal << ": " << std::strerror(err) << std::endl;
  return false;
}

std::deque<size_t> planned_run::tasks_left() const {
  std::deque<size_t> todo;
  for (size_t i = 0; i < plan.items.size(); i++)
    if (plan.items[i].is_task && !writer->is_done(i)) todo.push_back(i);
  return todo;
}

// The plain run's work over a planned run made ready.
run_work work_of(planned_run &run, bool profile) {
  run_work w;
  w.profile = profile;
  w.skipping = run.plan.skipping;
  auto todo = std::make_shared<std::deque<size_t>>(run.tasks_left());
  w.next = [&run, todo](uint64_t &id, monoid &node, const task_rest *&rest) {
    if (todo->empty()) return false;
    id = todo->front();
    todo->pop_front();
    node = run.plan.items[id].node;
    rest = run.writer->rest_of(id);
    return true;
  };
  w.done = [&run](task_result &t) { run.complete(t); };
  w.kept = w.done;
  w.advance = [&run](bool now) { return run.advance(now); };
  w.over = [&run] { return run.writer->finished(); };
  if (run.for_threads && run.meter->on()) w.treated = &run.treated;
  if (run.meter->on()) w.patience = std::min(w.patience, run.meter->period());
  return w;
}

void planned_run::complete(task_result &t) {
  const plan_item &item = plan.items[t.item];
  if (t.rest.empty() && item.subtree >= 0 && --subtree_tasks_left[size_t(item.subtree)] == 0) subtrees_done++;
  writer->complete(t.item, t);
}

run_outcome planned_run::finish(run_stats *profile) {
  if (!advance(true)) return {2, 0, 0};
  if (profile) *profile = writer->profile();
  return {0, writer->children(), writer->lines()};
}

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
  // Without --progress or -j the sequential walk is the program it always
  // was; -j refreshes a line on a terminal.
  progress_meter meter(r.progress, r.threads == 1 && r.terminal);
  if (meter.on() || r.pause)
    explore_watched(r.m, r.k, r.exhaustive, *r.result, r.profile, meter, r.pause);
  else
    explore(r.m, r.k, r.exhaustive, *r.result, r.profile);
  return {r.result->failed() ? 2 : 0, 0, 0};
}
