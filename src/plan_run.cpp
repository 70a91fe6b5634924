#include "plan_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include "run_walk.hpp"
#include "search.hpp"
#include "task_runner.hpp"

#include "source_identity.hpp"

build_identity build_identity_of(bool exhaustive, bool profile) {
  return {source_digest, genus_bound, build_target_name, exhaustive, profile};
}

journal_identity identity_of(const walk_plan &plan, int m, int k, bool exhaustive, bool profile) {
  return {build_identity_of(exhaustive, profile), m, k, plan.tasks, plan.digest, plan.tasks_asked};
}

plan_writer::plan_writer(const walk_plan &plan, const journal_identity &id, journal_files *journal,
                         journal_state state, result_file &result)
    : plan_(plan), id_(id), journal_(journal), state_(std::move(state)), result_(result),
      saved_(std::chrono::steady_clock::now()) {}

std::string plan_writer::journal_body() const {
  if (plan_text_.empty()) plan_text_ = plan_text(plan_, id_.m, id_.k);
  return ::journal_body(id_, plan_text_, state_);
}

bool plan_of_journal(const std::string &body, int m, int k, bool exhaustive, bool profile, size_t tasks_asked,
                     walk_plan &plan) {
  walk_plan asked;
  asked.tasks_asked = tasks_asked;
  return kept_plan(body, identity_of(asked, m, k, exhaustive, profile), program_skipping(exhaustive), plan);
}

bool plan_writer::is_done(size_t item) const {
  return item < state_.prefix || state_.done_ahead.count(item);
}

void plan_writer::complete(size_t item, task_result &t) {
  const task_rest &rest = t.rest;
  // Stopped before it began: still a whole task.
  if (t.children == 0 && rest.steps.size() == 1 && rest.tail.empty() && rest.steps[0].lines.empty() &&
      rest.steps[0].node.genus == plan_.items[item].node.genus)
    return;
  state_.stats.add(t.stats);
  state_.children += t.children;
  state_.task_children[item] += t.children;
  if (t.rest.empty()) {
    state_.partial.erase(item);
    state_.done_ahead[item] = std::move(t.lines);
  } else {
    state_.partial[item] = std::move(t.rest);
  }
  unsaved_ = true;
}

const task_rest *plan_writer::rest_of(size_t item) const {
  auto at = state_.partial.find(item);
  return at == state_.partial.end() ? nullptr : &at->second;
}

bool plan_writer::write(const result_line_text &line) {
  if (!result_.write_line(line.text, line.counterexample)) return false;
  state_.file_length += line.text.size() + 1;
  state_.file_digest = digest_add(digest_add(state_.file_digest, line.text), "\n", 1);
  state_.lines++;
  state_.counterexamples += line.counterexample;
  return true;
}

bool plan_writer::advance(bool now) {
  while (state_.prefix < plan_.items.size()) {
    const plan_item &item = plan_.items[state_.prefix];
    // An item half written stays unfinished: the journal is never saved
    // after a failure.
    if (!item.is_task) {
      for (const result_line_text &l : item.lines)
        if (!write(l)) return false;
    } else {
      auto done = state_.done_ahead.find(state_.prefix);
      if (done == state_.done_ahead.end()) break;
      for (const result_line_text &l : done->second)
        if (!write(l)) return false;
      state_.done_ahead.erase(done);
      state_.prefix_children += state_.task_children[state_.prefix];
      state_.task_children.erase(state_.prefix);
    }
    state_.prefix++;
  }
  if (!journal_) return true;
  auto t = std::chrono::steady_clock::now();
  if (!now && (!unsaved_ || t - saved_ < std::chrono::seconds(1))) return true;
  saved_ = t;
  unsaved_ = false;
  // Never a journal ahead of what a crash leaves of the file.
  if (!result_.sync()) return false;
  return save_journal(*journal_, journal_body());
}

uint64_t plan_writer::children() const { return plan_.upper.total().children + state_.children; }

run_stats plan_writer::profile() const {
  run_stats p = plan_.upper;
  p.add(state_.stats);
  return p;
}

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
    while (r.pause && !stop_set(r.stop) && r.pause(0)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

void add_pause(run_work &w, pause_hook pause) {
  if (!pause) return;
  auto whole = std::make_shared<uint64_t>(0);
  w.done = [done = std::move(w.done), whole](task_result &t) {
    bool complete = t.rest.empty();
    done(t);
    *whole += complete;
  };
  w.advance = [advance = std::move(w.advance), whole, asked = uint64_t(0), pause = std::move(pause),
               stop = w.stop](bool now) mutable {
    if (!advance(now)) return false;
    if (*whole == asked) return true;
    asked = *whole;
    if (!advance(true)) return false;
    while (!stop_set(stop) && pause(asked)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!advance(false)) return false;
    }
    return true;
  };
}
