#include "grid_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "executor.hpp"
#include "journal.hpp"
#include "plan_run.hpp"
#include "progress.hpp"
#include "search.hpp"
#include "task_runner.hpp"
#include "thread_pool.hpp"

#include "source_identity.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// Cells open at once: each holds its result file twice (lock and stream),
// well within the usual limit of 1024 descriptors.
constexpr size_t most_open = 128;
// A grid's row: the profile's totals, with the grid's own columns
// (counterexamples, seconds) before the last field, where its files have them,
// then the walk and the build that wrote the row.
constexpr size_t own_columns_at = genus_field_count - 1;
std::string stats_header() {
  return "m,k" + field_columns(0, own_columns_at) + ",counterexamples,seconds" + field_columns(own_columns_at) +
         ",walk" + source_columns + "\n";
}

// One (m, k) of the grid.
struct cell {
  int m, k;
  double size;  // estimated children
  bool complete = false;
  bool opened = false;
  const grid_open_cell *record = nullptr;  // what the journal kept of it
  long kept = -1;  // its plan made before it opened: an index of journal_.planned
  // Made ahead on the pool, until it is opened.
  std::shared_ptr<std::future<std::unique_ptr<walk_plan>>> planning;
  // While open:
  std::unique_ptr<walk_plan> plan;
  std::unique_ptr<result_file> result;
  std::unique_ptr<plan_writer> writer;
  journal_identity id;
  std::deque<size_t> todo;  // tasks not handed out yet
  double seconds_before = 0;
  clock_type::time_point begin;
};

// Below this many estimated children an (m, k) is one task: its walk takes
// a few milliseconds, less than a plan's probes would, and threads that
// would wait split it as it runs.
constexpr double smallest_planned = 1 << 21;

// The plan of the walk below start: one task, the whole walk, for a small one.
walk_plan cell_plan(int m, int k, double size, const subtree_skipping &skipping, size_t tasks,
                    const post_job &post, const std::atomic<bool> *abandon) {
  monoid start = start_semigroup(m, k);
  if (size > smallest_planned) return make_plan(start, skipping, tasks, post, {}, abandon);
  walk_plan plan;
  plan.skipping = skipping;
  plan.estimated_children = plan.budget = size;
  plan.tasks = 1;
  plan.items.push_back({true, {}, start});
  // Tells this plan from every plan make_plan makes, and from other starts.
  plan.digest = 0x51a9c0de00000000ull ^ (uint64_t(m) << 16) ^ uint64_t(k);
  return plan;
}

uint64_t task_id(size_t cell, size_t item) { return (uint64_t(cell) << 32) | uint64_t(item); }

class grid_run {
 public:
  explicit grid_run(const grid_request &r)
      : r_(r), meter_(r.progress, r.terminal) {}
  int run();

 private:
  void make_cells();
  // Discards the result files locked so far; the status of a refused grid.
  int refuse();
  // The journal read back: cells complete or in progress, their files and
  // the statistics rows checked; false after a report.
  bool resume(std::string &missing_rows);
  // The files of the (m, k) complete are as the journal recorded them.
  bool check_complete_files();
  // The cells in progress planned and their files checked; adds their share
  // done, as show_progress counts it, to resumed_open.
  bool resume_open_cells(double &resumed_open);
  // Starts the statistics file afresh, or adds the rows it is missing.
  bool open_stats(const std::string &missing_rows);
  // The grid's tasks as the executor takes them.
  run_work work();
  bool check_stats(std::string &missing_rows);
  void say_resumed(size_t planned, double resumed_open);
  // Plans the cell and locks its result file; false after a report, or
  // with `held` set when another run holds the file.
  bool plan_cell(size_t i, bool on_pool, bool &held);
  bool plan_cell(size_t i, bool on_pool) {
    bool held = false;
    if (plan_cell(i, on_pool, held)) return true;
    if (held) std::cerr << "Result file " << cells_[i].result->name() << " is being written by another run" << std::endl;
    return false;
  }
  bool take_waiting();
  bool start_cell(size_t i);
  bool next(uint64_t &id, monoid &node, const task_rest *&rest);
  bool stopping() const { return stop_set(r_.stop); }
  bool advance(bool now);
  bool complete_cell(size_t i);
  bool save();
  void show_progress();
  void plan_ahead();
  void skip_started() {
    while (next_cell_ < cells_.size() && (cells_[next_cell_].complete || cells_[next_cell_].opened)) next_cell_++;
  }
  size_t tasks_asked() const { return plan_tasks_for(r_.workers ? r_.workers : run_workers(r_.threads)); }
  bool profile() const { return r_.stats_lock != nullptr || r_.plan_profile; }
  // The granularity of the cell's plan: a small one's is its whole walk,
  // whatever the workers.
  size_t asked_of(const cell &c) const { return c.size > smallest_planned ? tasks_asked() : 0; }
  // --plan-only: every plan the journal lacks made and kept there.
  int make_plans();
  bool save_plans();
  grid_identity identity() const {
    return {build_identity_of(r_.exhaustive, profile()), r_.grid};
  }

  const grid_request &r_;
  progress_meter meter_;
  std::vector<cell> cells_;
  size_t next_cell_ = 0;         // the next cell to open, in order
  size_t next_planned_ = 0;      // the next cell to plan ahead
  size_t planning_ = 0;          // plans being made ahead
  std::vector<size_t> open_;     // cells open, in order
  std::deque<size_t> feeding_;   // open cells with tasks not handed out
  // Planned cells whose result file another run holds, tried again now and then.
  std::vector<size_t> waiting_;
  clock_type::time_point tried_waiting_ = clock_type::now();
  size_t held_ = 0;              // tasks handed out whose results are not back
  grid_journal journal_;         // what is complete
  std::vector<std::string> unsaved_rows_;  // complete, in the journal to come, not in the file
  clock_type::time_point saved_ = clock_type::now();
  bool unsaved_ = true;
  uint64_t children_ = 0;        // treated in this run
  double done_size_ = 0, total_size_ = 0;
  bool failed_ = false;  // reported
};

bool grid_run::check_stats(std::string &missing) {
  std::string text;
  if (!r_.stats_lock->read_all(text)) {
    int err = errno;
    std::cerr << "Cannot read statistics file " << r_.stats_lock->path() << ": " << std::strerror(err) << std::endl;
    return false;
  }
  // Rows are added after the journal that names them is saved: the file
  // holds the first rows of the journal, all but at most the last save's.
  // One that --plan-only named but did not write is still empty.
  if (text.empty() && journal_.complete.empty()) {
    missing = stats_header();
    return true;
  }
  std::string want = stats_header();
  size_t rows = 0;
  for (const grid_complete &c : journal_.complete) {
    if (rows >= journal_.rows && text == want) break;
    want += c.row + "\n";
    rows++;
  }
  if (text != want) {
    std::cerr << "Statistics file " << r_.stats_lock->path() << " does not match the (m, k) that journal "
              << r_.journal << " has complete: it was changed, or belongs to another grid" << std::endl;
    return false;
  }
  for (size_t i = rows; i < journal_.complete.size(); i++) missing += journal_.complete[i].row + "\n";
  return true;
}

// Small cells are many and each plan costs its probes: a few are planned
// ahead while the tasks before them run.
void grid_run::plan_ahead() {
  if (next_planned_ < next_cell_) next_planned_ = next_cell_;
  // A few per four threads, each going before the queued tasks to the next
  // thread free: behind them it would wait for long ones, and the next
  // (m, k) would be planned where the tasks are handed out, which then stops.
  while (planning_ < 4 * size_t(std::max(r_.threads / 4, 1)) && next_planned_ < cells_.size()) {
    cell &c = cells_[next_planned_++];
    if (c.complete || c.opened || c.planning || c.kept >= 0) continue;
    auto job = std::make_shared<std::packaged_task<std::unique_ptr<walk_plan>()>>(
        [m = c.m, k = c.k, size = c.size, skipping = program_skipping(r_.exhaustive), tasks = tasks_asked(),
         stop = r_.stop] {
          return std::make_unique<walk_plan>(cell_plan(m, k, size, skipping, tasks, {}, stop));
        });
    c.planning = std::make_shared<std::future<std::unique_ptr<walk_plan>>>(job->get_future());
    planning_++;
    r_.pool->post_first([job] { (*job)(); });
  }
}

bool grid_run::plan_cell(size_t i, bool on_pool, bool &held) {
  cell &c = cells_[i];
  held = false;
  if (c.plan) {  // planned before it had to wait
    c.result = std::make_unique<result_file>(r_.result_name(c.m, c.k));
    return c.result->lock(held);
  }
  thread_pool &pool = *r_.pool;
  post_job post;
  if (on_pool) post = [&pool](std::function<void()> job) { pool.post(std::move(job)); };
  walk_plan kept;
  if (c.record &&
      plan_of_journal(c.record->body, c.m, c.k, r_.exhaustive, profile(), tasks_asked(), kept)) {
    c.plan = std::make_unique<walk_plan>(std::move(kept));
  } else if (c.kept >= 0 && plan_of_journal(journal_.planned[size_t(c.kept)].body, c.m, c.k, r_.exhaustive,
                                            profile(), asked_of(c), kept)) {
    c.plan = std::make_unique<walk_plan>(std::move(kept));
  } else if (c.planning && c.planning->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    c.plan = c.planning->get();
  } else {
    // A plan made ahead that is not ready yet may wait behind long tasks:
    // made here instead, so that results and the journal do not wait.
    c.plan = std::make_unique<walk_plan>(
        cell_plan(c.m, c.k, c.size, program_skipping(r_.exhaustive), tasks_asked(), post, r_.stop));
  }
  if (c.planning) {
    c.planning.reset();
    planning_--;
  }
  c.id = identity_of(*c.plan, c.m, c.k, r_.exhaustive, profile());
  c.result = std::make_unique<result_file>(r_.result_name(c.m, c.k));
  return c.result->lock(held);
}

// The cells that waited for their result files, those now free opened.
bool grid_run::take_waiting() {
  auto t = clock_type::now();
  if (waiting_.empty() || t - tried_waiting_ < std::chrono::milliseconds(200)) return true;
  tried_waiting_ = t;
  for (size_t j = 0; j < waiting_.size() && open_.size() < most_open;) {
    size_t i = waiting_[j];
    bool held = false;
    if (!plan_cell(i, false, held)) {
      if (!held) return false;
      cells_[i].result.reset();
      j++;
      continue;
    }
    waiting_.erase(waiting_.begin() + std::ptrdiff_t(j));
    if (!start_cell(i)) return false;
  }
  return true;
}

// Opens the cell's result file, resumed behind what its record vouches for.
bool grid_run::start_cell(size_t i) {
  cell &c = cells_[i];
  journal_state state;
  if (c.record) {
    std::string why;
    if (parse_journal_body(c.record->body, c.id, *c.plan, state, why) != journal_load::loaded) return false;
    if (!c.result->resume(state.file_length, state.lines, state.file_digest)) return false;
    c.seconds_before = c.record->seconds;
  } else if (!c.result->start_fresh()) {
    return false;
  }
  c.writer = std::make_unique<plan_writer>(*c.plan, c.id, nullptr, state, *c.result);
  for (size_t t = 0; t < c.plan->items.size(); t++)
    if (c.plan->items[t].is_task && !c.writer->is_done(t)) c.todo.push_back(t);
  c.begin = clock_type::now();
  c.opened = true;
  // Its plan is in its record from now on.
  if (c.kept >= 0) std::string().swap(journal_.planned[size_t(c.kept)].body);
  open_.push_back(i);
  if (!c.todo.empty()) feeding_.push_back(i);
  return true;
}

bool grid_run::next(uint64_t &id, monoid &node, const task_rest *&rest) {
  if (!take_waiting()) {
    failed_ = true;
    return false;
  }
  for (;;) {
    if (!feeding_.empty()) {
      cell &c = cells_[feeding_.front()];
      id = task_id(feeding_.front(), c.todo.front());
      node = c.plan->items[c.todo.front()].node;
      rest = c.writer->rest_of(c.todo.front());
      c.todo.pop_front();
      if (c.todo.empty()) feeding_.pop_front();
      held_++;
      return true;
    }
    skip_started();
    if (next_cell_ == cells_.size() || open_.size() >= most_open) return false;
    size_t i = next_cell_;
    // While tasks are out, the next plan is waited for, not made here: their
    // results keep coming back and the journal keeps being saved.
    if (held_ > 0) {
      cell &c = cells_[i];
      if (!c.planning) plan_ahead();
      if (c.planning && c.planning->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    }
    next_cell_++;
    // With nothing running, the plan's estimates take every thread.
    bool alone = held_ == 0;
    bool held = false;
    bool planned = plan_cell(i, alone, held);
    // A plan made while stopping is cut short: no cell starts from it.
    if (stopping()) return false;
    if (!planned) {
      if (!held) {
        failed_ = true;
        return false;
      }
      // Another run writes this (m, k) beside the grid: the grid goes on
      // with the others and takes it once that run is done.
      cell &c = cells_[i];
      std::string notice = "Result file " + c.result->name() +
                           " is being written by another run; the grid goes on with other (m, k) and writes it once "
                           "that run is done";
      if (meter_.on())
        meter_.say(notice);
      else
        std::cerr << notice << std::endl;
      c.result.reset();
      waiting_.push_back(i);
      plan_ahead();
      continue;
    }
    if (!start_cell(i)) {
      failed_ = true;
      return false;
    }
    plan_ahead();
  }
}

bool grid_run::complete_cell(size_t i) {
  cell &c = cells_[i];
  // The file is whole on disk before any record says it is complete.
  if ((r_.journal_lock || r_.stats_lock) && !c.result->sync()) {
    c.result->report_write_failure(errno);
    return false;
  }
  if (!c.result->close()) return false;
  double seconds = c.seconds_before + std::chrono::duration<double>(clock_type::now() - c.begin).count();
  const journal_state &s = c.writer->state();
  uint64_t children = c.writer->children();
  std::ostringstream line;
  line << "m = " << c.m << ", k = " << c.k << ": " << children << " children, " << s.lines << " lines, "
       << s.counterexamples << " counterexamples, " << seconds << " s";
  std::string row;
  if (r_.stats_lock) {
    genus_counts t = c.writer->profile().total();
    std::ostringstream f;
    f << c.m << ',' << c.k;
    write_fields(f, t, 0, own_columns_at);
    f << ',' << s.counterexamples << ',' << seconds;
    write_fields(f, t, own_columns_at);
    f << ',' << (r_.exhaustive ? "exhaustive" : "skipping");
    write_source(f, r_.source);
    row = f.str();
    unsaved_rows_.push_back(row);
  }
  journal_.complete.push_back({c.m, c.k, s.file_length, s.lines, s.file_digest, row});
  unsaved_ = true;
  done_size_ += c.size;
  c.complete = true;
  c.plan.reset();
  c.writer.reset();
  c.result.reset();
  return r_.say(line.str());
}

bool grid_run::save() {
  grid_journal g;
  g.rows = journal_.rows;
  g.complete = journal_.complete;
  // A run that only plans keeps the cells in progress as it found them.
  if (r_.plan_only) g.open = journal_.open;
  for (size_t i : open_) {
    cell &c = cells_[i];
    // Never a journal ahead of what a crash leaves of the files.
    if (!c.result->sync()) {
      c.result->report_write_failure(errno);
      return false;
    }
    double seconds = c.seconds_before + std::chrono::duration<double>(clock_type::now() - c.begin).count();
    g.open.push_back({c.m, c.k, seconds, c.writer->journal_body()});
  }
  g.planned.clear();
  for (const cell &c : cells_)
    if (c.kept >= 0 && !c.complete && !c.opened) g.planned.push_back(journal_.planned[size_t(c.kept)]);
  if (!save_grid_journal(*r_.journal_lock, identity(), g)) {
    int err = errno;
    std::cerr << "Cannot write journal " << r_.journal << ": " << std::strerror(err) << std::endl;
    return false;
  }
  return true;
}

bool grid_run::advance(bool now) {
  for (size_t j = 0; j < open_.size();) {
    size_t i = open_[j];
    cell &c = cells_[i];
    // A result file that failed has said so; the grid ends there.
    if (!c.writer->advance(false)) return failed_ = true, false;
    if (!c.writer->finished()) {
      j++;
      continue;
    }
    open_.erase(open_.begin() + std::ptrdiff_t(j));
    if (!complete_cell(i)) return false;
  }
  if (r_.journal_lock) {
    // Rows wait for the journal that names their (m, k) complete: at most
    // about a second.
    auto t = clock_type::now();
    bool due = t - saved_ >= std::chrono::seconds(1);
    if (!now && !(due && (unsaved_ || !unsaved_rows_.empty()))) {
      show_progress();
      return true;
    }
    saved_ = t;
    unsaved_ = false;
    if (!save()) return false;
  }
  if (!unsaved_rows_.empty()) {
    std::string rows;
    for (const std::string &row : unsaved_rows_) rows += row + "\n";
    if (!r_.stats_lock->append(rows, true)) {
      int err = errno;
      std::cerr << "Cannot write statistics file " << r_.stats_lock->path() << ": " << std::strerror(err)
                << std::endl;
      return false;
    }
    journal_.rows += unsaved_rows_.size();
    unsaved_rows_.clear();
  }
  show_progress();
  return true;
}

void grid_run::show_progress() {
  if (!meter_.on()) return;
  double done = done_size_;
  for (size_t i : open_) {
    const cell &c = cells_[i];
    // Estimates are rough: an open cell counts for at most most of its size.
    done += std::min(double(c.writer->children()), 0.95 * c.size);
  }
  std::ostringstream extra;
  extra << journal_.complete.size() << " of " << cells_.size() << " (m, k) complete";
  meter_.update(total_size_ > 0 ? done / total_size_ : 1.0, children_, extra.str());
}

void grid_run::make_cells() {
  for (const grid_start &s : grid_order(r_)) {
    cells_.push_back({});
    cells_.back().m = s.m, cells_.back().k = s.k, cells_.back().size = s.size;
    total_size_ += s.size;
  }
}

int grid_run::refuse() {
  for (cell &c : cells_)
    if (c.result) c.result->discard();
  return 2;
}

bool grid_run::check_complete_files() {
  for (const grid_complete &c : journal_.complete) {
    result_file f(r_.result_name(c.m, c.k));
    if (!f.lock()) return false;
    struct stat st;
    bool whole = stat(f.name().c_str(), &st) == 0 && uint64_t(st.st_size) == c.file_length;
    if (!whole)
      std::cerr << "Result file " << f.name() << " is not the " << c.file_length
                << " bytes its journal recorded: it was changed after the run stopped" << std::endl;
    if (!whole || !f.holds_prefix(c.file_length, c.lines, c.file_digest)) {
      f.discard();
      return false;
    }
  }
  return true;
}

bool grid_run::resume_open_cells(double &resumed_open) {
  for (size_t i = 0; i < cells_.size(); i++) {
    cell &c = cells_[i];
    if (!c.record) continue;
    journal_state state;
    std::string why;
    if (!plan_cell(i, true)) return false;
    if (parse_journal_body(c.record->body, c.id, *c.plan, state, why) != journal_load::loaded) {
      std::cerr << "Journal " << r_.journal << " " << why << " (m = " << c.m << ", k = " << c.k << ")" << std::endl;
      return false;
    }
    if (!c.result->holds_prefix(state.file_length, state.lines, state.file_digest)) return false;
    resumed_open += std::min(double(c.plan->upper.total().children + state.children), 0.95 * c.size);
  }
  return true;
}

bool grid_run::resume(std::string &missing_rows) {
  std::string why;
  journal_load loaded = load_grid_journal(r_.journal, identity(), journal_, why);
  if (loaded == journal_load::refused) {
    std::cerr << "Journal " << r_.journal << " " << why << std::endl;
    return false;
  }
  std::map<std::pair<int, int>, size_t> at;
  for (size_t i = 0; i < cells_.size(); i++) at[{cells_[i].m, cells_[i].k}] = i;
  for (const grid_complete &c : journal_.complete) {
    cell &x = cells_[at.at({c.m, c.k})];
    x.complete = true;
    done_size_ += x.size;
  }
  for (const grid_open_cell &o : journal_.open) cells_[at.at({o.m, o.k})].record = &o;
  // Plans made for other workers are refused as a cell in progress would
  // be: the job they were made for is to be run as it was planned.
  for (size_t j = 0; j < journal_.planned.size(); j++) {
    const grid_planned_cell &p = journal_.planned[j];
    cell &x = cells_[at.at({p.m, p.k})];
    if (!journal_plan_fits(p.body, p.m, p.k, r_.exhaustive, profile(), asked_of(x), why)) {
      std::cerr << "Journal " << r_.journal << " " << why << " (m = " << p.m << ", k = " << p.k << ")" << std::endl;
      return false;
    }
    x.kept = long(j);
  }
  size_t planned = journal_.planned.size();
  if (r_.plan_only) {
    if (loaded == journal_load::loaded) say_resumed(planned, 0);
    return true;
  }
  if (r_.stats_lock && loaded == journal_load::loaded && !check_stats(missing_rows)) return false;
  if (!check_complete_files()) return false;
  double resumed_open = 0;  // their share done, as show_progress counts it
  if (!resume_open_cells(resumed_open)) return false;
  if (loaded == journal_load::loaded) say_resumed(planned, resumed_open);
  return true;
}

void grid_run::say_resumed(size_t planned, double resumed_open) {
  std::ostringstream s;
  s << "Resuming the grid from journal " << r_.journal << ": " << journal_.complete.size() << " of "
    << cells_.size() << " (m, k) complete, " << journal_.open.size() << " in progress, " << planned << " planned";
  meter_.say(s.str());
  // Without the cells in progress the time left would count their
  // earlier work as this run's.
  meter_.resumed_at(total_size_ > 0 ? (done_size_ + resumed_open) / total_size_ : 0);
}

bool grid_run::open_stats(const std::string &missing_rows) {
  bool fresh = journal_.complete.empty() && missing_rows.empty();
  bool ok = fresh ? r_.stats_lock->rewrite(stats_header()) : r_.stats_lock->append(missing_rows, true);
  if (!ok) {
    int err = errno;
    std::cerr << "Cannot write statistics file " << r_.stats_lock->path() << ": " << std::strerror(err) << std::endl;
    return false;
  }
  journal_.rows = journal_.complete.size();
  return true;
}

run_work grid_run::work() {
  run_work w;
  w.profile = profile();
  w.skipping = program_skipping(r_.exhaustive);
  w.hold = size_t(std::max(8 * std::max(r_.threads, 1), 64));
  w.next = [this](uint64_t &id, monoid &node, const task_rest *&rest) { return next(id, node, rest); };
  w.kept = [this](task_result &t) {
    unsaved_ = true;
    children_ += t.children;
    cells_[size_t(t.item >> 32)].writer->complete(size_t(t.item & 0xffffffffu), t);
  };
  w.done = [this, kept = w.kept](task_result &t) {
    held_--;
    kept(t);
  };
  w.checkpoint = r_.journal.empty() ? std::chrono::milliseconds(0) : r_.checkpoint;
  w.advance = [this](bool now) { return !failed_ && advance(now); };
  w.over = [this] {
    if (failed_) return true;
    skip_started();
    return next_cell_ == cells_.size() && open_.empty() && held_ == 0 && waiting_.empty();
  };
  w.patience = meter_.on() ? std::min(meter_.period(), w.patience) : w.patience;
  w.stop = r_.stop;
  return w;
}

int grid_run::run() {
  make_cells();
  if (stopping()) return 2;  // stopped while estimating: nothing touched
  if (r_.plan_only) return make_plans();
  // Every check before anything is written; a refused grid leaves no file
  // that its locks made.
  std::string missing_rows;
  if (r_.journal_lock && !resume(missing_rows)) return refuse();
  if (r_.stats_lock && !open_stats(missing_rows)) return refuse();
  for (size_t i = 0; i < cells_.size(); i++)
    if (cells_[i].record && !start_cell(i)) return 2;

  run_work w = work();
  add_pause(w, r_.pause);
  if (!execute(w, *r_.pool) || failed_) return 2;
  if (!advance(true)) return 2;
  // Once more, now that every row is in the file: a finished grid's journal
  // allows no row to be missing.
  return !r_.journal_lock || save() ? 0 : 2;
}

bool grid_run::save_plans() {
  if (!save()) return false;
  saved_ = clock_type::now();
  return true;
}

// Largest first, each with every thread, as a run would plan the first
// (m, k) it opens; the journal keeps the plans made so far about once a
// second, so that a stopped run loses at most that much.
int grid_run::make_plans() {
  std::string unused;
  if (!resume(unused)) return 2;
  thread_pool &pool = *r_.pool;
  post_job post = [&pool](std::function<void()> job) { pool.post(std::move(job)); };
  size_t made = 0, kept = 0;
  for (size_t i = 0; i < cells_.size() && !stopping(); i++) {
    cell &c = cells_[i];
    if (c.complete || c.record || c.kept >= 0) continue;
    walk_plan plan = cell_plan(c.m, c.k, c.size, program_skipping(r_.exhaustive), tasks_asked(), post, r_.stop);
    if (stopping()) break;  // cut short: not a plan to keep
    journal_identity id = identity_of(plan, c.m, c.k, r_.exhaustive, profile());
    c.kept = long(journal_.planned.size());
    journal_.planned.push_back({c.m, c.k, journal_body(id, plan_text(plan, c.m, c.k), journal_state{})});
    made++;
    // Tests stop or hold the run at a given plan: each is then kept at once.
    if (r_.pause || clock_type::now() - saved_ >= std::chrono::seconds(1)) {
      if (!save_plans()) return 2;
      kept = made;
    }
    hold_at(r_.pause, kept, r_.stop);
  }
  if (!save_plans()) return 2;
  size_t planned = 0;
  for (const cell &c : cells_) planned += c.kept >= 0 && !c.complete;
  std::ostringstream line;
  line << "Plans of " << planned << " (m, k) in journal " << r_.journal << ", " << made << " made by this run";
  if (!r_.say(line.str())) return 2;
  return stopping() ? 2 : 0;
}

}  // namespace

std::vector<grid_start> grid_order(const grid_request &r) {
  std::vector<grid_start> starts;
  for (grid_cell c : r.grid.cells()) starts.push_back({c.m, c.k, 0});
  // Nothing else runs yet, in this process or (over MPI) in the others,
  // which wait for their first tasks: every thread estimates.
  r.pool->for_each(starts.size(), [&](size_t i) {
    if (!stop_set(r.stop)) starts[i].size = estimated_size(starts[i].m, starts[i].k, r.exhaustive);
  });
  std::stable_sort(starts.begin(), starts.end(),
                   [](const grid_start &a, const grid_start &b) { return a.size > b.size; });
  return starts;
}

int run_grid_planned(const grid_request &r) {
  grid_run g(r);
  return g.run();
}
