// Runs a plan: tasks done in any order, their lines written in the plan's
// order, and what is done kept in a journal.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_lock.hpp"
#include "journal.hpp"
#include "plan.hpp"
#include "progress.hpp"
#include "result_file.hpp"

struct task_result;

class plan_writer {
 public:
  // `state` is what an earlier run had done (empty for a fresh run); the
  // result file holds its first state.file_length bytes. No journal is kept
  // when `journal` is null.
  plan_writer(const walk_plan &plan, const journal_identity &id, journal_files *journal,
              journal_state state, result_file &result);

  bool is_done(size_t item) const;
  // A task is done, with its lines in order, its profile and the number of
  // children it treated; or stopped, with what is left of it (t.rest).
  void complete(size_t item, task_result &t);
  // What a stopped walk left of a task; null when it is whole.
  const task_rest *rest_of(size_t item) const;
  // Writes every item whose turn has come, and saves the journal when it is
  // due (at most about once a second) or when `now`. False when the result
  // file failed (reported by it, result_failed()) or the journal cannot be
  // saved (errno set).
  bool advance(bool now);
  bool result_failed() const { return result_.failed(); }
  bool finished() const { return state_.prefix == plan_.items.size(); }
  // The profile of the whole walk so far: the upper part and
  // every task done.
  run_stats profile() const;
  uint64_t children() const;  // treated so far, in the upper part and the tasks
  uint64_t lines() const { return state_.lines; }  // in the result file
  const journal_state &state() const { return state_; }
  // The journal's text of the run so far, its plan's with it.
  std::string journal_body() const;

 private:
  bool write(const result_line_text &line);

  const walk_plan &plan_;
  journal_identity id_;
  journal_files *journal_;
  journal_state state_;
  // Made at the first save and kept: a journal is saved about once a
  // second, and a run without one needs none.
  mutable std::string plan_text_;
  result_file &result_;
  bool unsaved_ = true;  // done since the journal was last saved
  std::chrono::steady_clock::time_point saved_;
};

// This build's part of every identity, for the walk and profile given.
build_identity build_identity_of(bool exhaustive, bool profile);
// Everything that identifies the run of plan below O_m minus m + k.
journal_identity identity_of(const walk_plan &plan, int m, int k, bool exhaustive, bool profile);
// The plan that a journal's body keeps for that run, made for tasks_asked;
// false when it keeps none that fits, and the plan is to be made.
bool plan_of_journal(const std::string &body, int m, int k, bool exhaustive, bool profile, size_t tasks_asked,
                     walk_plan &plan);
// Whether plan_of_journal would take the body's plan, its plan not read;
// if not, why in `why`.
bool journal_plan_fits(const std::string &body, int m, int k, bool exhaustive, bool profile, size_t tasks_asked,
                       std::string &why);

// What a run gives an executor: its tasks, handed out in this order, and
// where their results go. Task ids are the run's own.
struct run_work {
  bool profile = false;       // tasks keep their profiles
  subtree_skipping skipping;  // of every task
  // Tasks one process may hold at once (its threads' queue): 0 for no limit.
  size_t hold = 0;
  // The next task to hand out; false when there is none for now. `rest`
  // is what a stopped walk left of it, null for a whole task; it stays valid
  // until the task is given to an executor.
  std::function<bool(uint64_t &id, monoid &node, const task_rest *&rest)> next;
  // Set (by a signal) to stop: every task running stops where it is and
  // comes back to `done` with what is left of it, then the journal is saved.
  const std::atomic<bool> *stop = nullptr;
  std::function<void(task_result &)> done;
  // Every `checkpoint` (zero: never) the executor stops its tasks as for
  // `stop`, gives each cut short to `kept` (its rest recorded as done so
  // far, the task still out), saves the journal and hands the rests back to
  // its walks: a run killed outright then loses at most about that much of
  // each task's work.
  std::chrono::milliseconds checkpoint{0};
  std::function<void(task_result &)> kept;
  // Writes what is final and keeps the journal; false after a reported failure.
  std::function<bool(bool now)> advance;
  // When set, the executor's walks add the children they treat as they go
  // (not only when a task is done), for progress lines.
  std::atomic<uint64_t> *treated = nullptr;
  // Every task handed out and done, and none left to hand out.
  std::function<bool()> over;
  // How long the executor may wait for a result before advancing anyway.
  std::chrono::microseconds patience{std::chrono::seconds(1)};
};

// A fixed point for the driver (tests stop or hold a run there, whatever the
// machine's speed): asked with the whole tasks this run has done, each time
// that count grows and once the journal keeps them. While it answers true
// the run takes no result, its progress lines going on, unless stopped.
using pause_hook = std::function<bool(uint64_t tasks_done)>;
void add_pause(run_work &w, pause_hook pause);
// Held at that fixed point, with `done` tasks done, while the hook answers
// true and the run is not stopped; nothing to do without a hook.
void hold_at(const pause_hook &pause, uint64_t done, const std::atomic<bool> *stop);
