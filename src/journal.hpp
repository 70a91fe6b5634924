// What a planned run has finished, kept durably so that a killed run resumes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "digest.hpp"
#include "file_lock.hpp"
#include "grid_range.hpp"
#include "plan.hpp"
#include "run_stats.hpp"

// What every journal's identity holds: the program's sources and build,
// the walk, and whether the run keeps its profile.
struct build_identity {
  std::string source;  // digest of the program's sources, bound and target
  ind_t genus_bound;
  std::string target;  // the build's instruction-set target
  bool exhaustive;     // the walk: every descendant, or subtrees without lines left out
  bool profile;        // whether the run keeps its profile (--stats)
};

// What a journal belongs to: everything that decides its files, the build
// and walk, the start and the plan.
struct journal_identity : build_identity {
  int m, k;
  size_t tasks;
  uint64_t plan_digest;
  size_t tasks_asked;  // the plan's granularity, which the number of workers decides
};

struct journal_state {
  size_t prefix = 0;         // items [0, prefix) are done and in the result file
  uint64_t file_length = 0;  // of the result file then
  uint64_t lines = 0;        // in the result file then
  uint64_t file_digest = digest_start;  // of those bytes
  uint64_t counterexamples = 0;  // among those lines
  uint64_t children = 0;     // treated by every task done
  uint64_t prefix_children = 0;  // of that, by the tasks in the prefix
  // Of it too, by each task done ahead or stopped part way: the counts the
  // records are checked against, so that no record is dropped unseen.
  std::map<size_t, uint64_t> task_children;
  // Tasks done beyond the prefix, with their lines, not yet in the file.
  std::map<size_t, std::vector<result_line_text>> done_ahead;
  // Tasks stopped part way, at or beyond the prefix: what is left of each.
  // Their work so far is in children and stats.
  std::map<size_t, task_rest> partial;
  run_stats stats;  // of every task done, the prefix's and those ahead
};

// A journal keeps its plan, so that a resumed run need not make it again
// (its probes may cost as much as a short walk): the plan's text, made
// once per run.
std::string plan_text(const walk_plan &plan, int m, int k);

// A journal's text without its first line and checksum: the record of one
// (m, k) in a grid's journal too.
std::string journal_body(const journal_identity &id, const std::string &plan_text, const journal_state &s);

// Replaces the journal that `held` holds locked with `body`: written and
// synced into its next copy, locked too, then renamed over it, so that the
// name is never without a lock. False (with errno set) on failure.
bool save_journal(journal_files &held, const std::string &body);

enum class journal_load { absent, loaded, refused };

// Reads the body of the journal at path, refusing a damaged one or one of
// another kind with the reason in `why`. An empty file is what a run killed
// before its first save leaves: no journal yet.
journal_load read_journal(const std::string &path, std::string &body, std::string &why);

// The plan a journal's body keeps, when its run is `id` in all but the plan
// (the same sources, build, walk, start, granularity and profile) and the
// plan reads back whole; false otherwise, and the plan is to be made.
bool kept_plan(const std::string &body, const journal_identity &id, const subtree_skipping &skipping,
               walk_plan &plan);
// Whether kept_plan could take a plan from the body, by its identity alone
// (cheap: its plan is not read); if not, why in `why`.
bool keeps_plan_for(const std::string &body, const journal_identity &id, std::string &why);

// A journal's body read back against its plan. A journal of other sources,
// build, start or plan, a damaged one, or one whose fields make no sense for
// `plan`, is refused with the reason in `why`.
journal_load parse_journal_body(const std::string &body, const journal_identity &id, const walk_plan &plan,
                                journal_state &s, std::string &why);

// A grid's journal: which (m, k) are complete, in the order they completed,
// and the record of every one in progress.
struct grid_identity : build_identity {
  grid_range grid;
};

struct grid_complete {
  int m, k;
  uint64_t file_length, lines, file_digest;  // of its whole result file
  std::string row;  // its row of the statistics file; empty without one
};

struct grid_open_cell {
  int m, k;
  double seconds;    // spent on it by earlier runs
  std::string body;  // journal_body of its run
};

// A plan made before the grid's run reached its (m, k) (--plan-only).
struct grid_planned_cell {
  int m, k;
  std::string body;  // journal_body of its run, nothing done yet
};

struct grid_journal {
  size_t rows = 0;  // of `complete`, surely in the statistics file
  std::vector<grid_complete> complete;
  std::vector<grid_open_cell> open;
  std::vector<grid_planned_cell> planned;  // of (m, k) neither complete nor open
};

bool save_grid_journal(journal_files &held, const grid_identity &id, const grid_journal &g);
// Refuses a journal of another grid, build or sources, a damaged one and one
// naming an (m, k) outside the grid or twice; the records of the (m, k) in
// progress are checked against their plans by parse_journal_body.
journal_load load_grid_journal(const std::string &path, const grid_identity &id, grid_journal &g,
                               std::string &why);
