// What a planned run has finished, kept durably so that a killed run resumes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plan.hpp"
#include "run_stats.hpp"

// What a journal belongs to: the same program version, build, start and plan.
struct journal_identity {
  std::string version;
  ind_t genus_bound;
  int m, k;
  size_t tasks;
  uint64_t plan_digest;
  bool profile;  // whether the run keeps its profile (--stats)
};

struct journal_state {
  size_t prefix = 0;         // items [0, prefix) are done and in the result file
  uint64_t file_length = 0;  // of the result file then
  uint64_t lines = 0;        // in the result file then
  uint64_t children = 0;     // treated by every task done
  // Tasks done beyond the prefix, with their lines, not yet in the file.
  std::map<size_t, std::vector<result_line_text>> done_ahead;
  run_stats stats;  // of every task done, the prefix's and those ahead
};

// Replaces the journal at path: written, flushed and synced under another
// name, then renamed over it. False (with errno set) on failure.
bool save_journal(const std::string &path, const journal_identity &id, const journal_state &s);

enum class journal_load { absent, loaded, refused };

// Reads the journal at path. A journal of another program version, build,
// start or plan, or a damaged one, is refused with the reason in `why`.
journal_load load_journal(const std::string &path, const journal_identity &id,
                          journal_state &s, std::string &why);
