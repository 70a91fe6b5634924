// The files of one run, a grid or a plan listing, from the gate to the end:
// every file checked before any is touched; the journal, its next copy and
// the statistics file locked in that order; and, when the run fails, only
// what it created removed. Every refusal is said on standard error.
#pragma once

#include <string>
#include <vector>

#include "file_gate.hpp"
#include "file_lock.hpp"

// One file as the gate sees it: what it is, the words of a failure to
// write it, and how it is written.
struct gate_file {
  std::string what, failure, path;
  file_use use;
};

// Every file checked before any is touched: kinds, symbolic links, names,
// directories, and no file named twice. False after the one-line reason.
// The journal's entry leaves its followed path in `journal_path`.
bool check_run_files(const std::vector<gate_file> &files, std::string *journal_path = nullptr);

// Opens and locks one file the gate has passed; false after a report.
bool lock_run_file(locked_file &f, const std::string &path, const char *what, const char *failure,
                   bool device_ok = false);

class run_files {
 public:
  // Either name empty: none.
  run_files(std::string journal, std::string stats) : journal_(std::move(journal)), stats_(std::move(stats)) {}

  // The gate over the run's own files (result files) with the journal and
  // the statistics file, then over them all with the journal's next copy,
  // beside the journal as it really lies (a symbolic link to a journal
  // keeps its link). False after the reason; nothing is touched.
  bool check(std::vector<gate_file> files);
  // Locks the journal, its next copy and the statistics file, in that
  // order; false after a report.
  bool lock();

  // Locked, or null without one.
  journal_files *journal() { return held_journal_.current.is_open() ? &held_journal_ : nullptr; }
  locked_file *stats() { return held_stats_.is_open() ? &held_stats_ : nullptr; }
  const std::string &stats_name() const { return stats_; }

  // Refused before anything was written: every file these locks created goes.
  void discard_created();
  // The run is over: the next copy goes if this run made it and never
  // saved into it, and after a failure (`failed`) so does the journal or
  // statistics file it made and left empty.
  void finish(bool failed);

 private:
  std::string journal_, stats_;
  std::string journal_path_, next_path_;
  journal_files held_journal_;
  locked_file held_stats_;
};
