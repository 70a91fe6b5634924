/*
 * Turns tasks that finish in any order into a result file written in the plan's order. A task's
 * result enters through complete and waits in state_.done_ahead or, when cut short, in
 * state_.partial. It leaves through advance, which writes the items standing at the prefix and
 * then saves the journal. The identity functions tie a journal to the run it belongs to, and
 * add_pause wraps the callbacks through which an executor drives all this.
 */
#include "plan_run.hpp"

#include <thread>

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
  // The :: reaches the free function, which this member of the same name hides.
  return ::journal_body(id_, plan_text_, state_);
}

bool plan_of_journal(const std::string &body, int m, int k, bool exhaustive, bool profile, size_t tasks_asked,
                     walk_plan &plan) {
  // Only tasks_asked is set, because the plan is what is being looked for: the identity's task
  // count and digest are those of an empty plan.
  walk_plan asked;
  asked.tasks_asked = tasks_asked;
  return kept_plan(body, identity_of(asked, m, k, exhaustive, profile), program_skipping(exhaustive), plan);
}

bool journal_plan_fits(const std::string &body, int m, int k, bool exhaustive, bool profile, size_t tasks_asked,
                       std::string &why) {
  walk_plan asked;
  asked.tasks_asked = tasks_asked;
  return keeps_plan_for(body, identity_of(asked, m, k, exhaustive, profile), why);
}

// With prefix 5 and done_ahead holding 7, items 4 and 7 are done while 5 and 6 are not.
bool plan_writer::is_done(size_t item) const {
  return item < state_.prefix || state_.done_ahead.count(item);
}

// Counts are added up, so a task stopped after 100 children and finished with 40 more stands at
// 140; each result must bring only what is new. The lines or the rest are moved out of `t`.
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

// The pointer leads into state_.partial, so a later complete of the same item may change or erase
// what it points to.
const task_rest *plan_writer::rest_of(size_t item) const {
  auto at = state_.partial.find(item);
  return at == state_.partial.end() ? nullptr : &at->second;
}

// The state moves on only after the line is written. The newline counts in both length and digest:
// a line of 10 characters adds 11 bytes.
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
  // `now` saves even when nothing is new; otherwise both new work and a full second since the last
  // save are needed.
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

void hold_at(const pause_hook &pause, uint64_t done, const std::atomic<bool> *stop) {
  while (pause && !stop_set(stop) && pause(done)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// To be called once done, advance and stop are set, since the wrappers take over the first two and
// copy the stop pointer. The hold happens inside advance, so whoever calls that waits.
void add_pause(run_work &w, pause_hook pause) {
  if (!pause) return;
  // Shared by both wrappers and not atomic: done and advance must not run at the same time.
  auto whole = std::make_shared<uint64_t>(0);
  w.done = [done = std::move(w.done), whole](task_result &t) {
    // Read before done, which may move the rest away.
    bool complete = t.rest.empty();
    done(t);
    *whole += complete;
  };
  w.advance = [advance = std::move(w.advance), whole, asked = uint64_t(0), pause = std::move(pause),
               stop = w.stop](bool now) mutable {
    if (!advance(now)) return false;
    if (*whole == asked) return true;
    asked = *whole;
    // Saved before the hook is asked, so that the journal already holds the tasks it is told of.
    if (!advance(true)) return false;
    while (!stop_set(stop) && pause(asked)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!advance(false)) return false;
    }
    return true;
  };
}
