/*
 * Takes a run's files through checking, locking and clean-up. check must come before lock, because
 * it works out journal_path_ and next_path_, which lock opens. After that, discard_created serves
 * a run refused before it wrote anything, and finish one that has ended. The two free functions do
 * the work for a list of files and for a single file, and word the refusals.
 */
#include "run_files.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

// Stops at the first file refused. Names are compared with each other only after each has passed
// by itself.
bool check_run_files(const std::vector<gate_file> &files, std::string *journal_path) {
  std::vector<named_file> names;
  for (const gate_file &f : files) {
    std::string resolved;
    std::string why = check_run_file({f.what, f.path}, f.failure, f.use, resolved);
    if (!why.empty()) {
      std::cerr << why << std::endl;
      return false;
    }
    if (journal_path && f.what == "journal") *journal_path = resolved;
    names.push_back({f.what, f.path});
  }
  std::string clash = check_distinct_files(names);
  if (clash.empty()) return true;
  std::cerr << clash << std::endl;
  return false;
}

bool lock_run_file(locked_file &f, const std::string &path, const char *what, const char *failure,
                   bool device_ok) {
  switch (f.open(path, device_ok)) {
    case locked_file::outcome::locked:
      return true;
    case locked_file::outcome::busy:
      std::cerr << what << " " << path << " is being written by another run" << std::endl;
      return false;
    case locked_file::outcome::failed:
      break;
  }
  // The errno left by the failed open, kept before the stream output can change it.
  int err = errno;
  std::cerr << failure << " " << path << ": " << std::strerror(err) << std::endl;
  return false;
}

// Two passes, because the next copy's name is known only once the journal's links are followed: a
// journal `j` that leads to `/data/run.j` gets `/data/run.j.new`. The second pass then sees a
// clash between that name and any other file. Without a journal one pass is enough.
bool run_files::check(std::vector<gate_file> files) {
  if (!journal_.empty()) files.push_back({"journal", "Cannot write journal", journal_, file_use::replaced});
  if (!stats_.empty()) files.push_back({"statistics file", "Cannot open statistics file", stats_, file_use::kept});
  if (!check_run_files(files, &journal_path_)) return false;
  if (journal_.empty()) return true;
  next_path_ = journal_path_ + ".new";
  std::vector<gate_file> all;
  for (const gate_file &f : files) {
    all.push_back(f);
    if (f.what == "journal")
      all.push_back({"journal's next copy", "Cannot write journal's next copy", next_path_, file_use::replaced});
  }
  return check_run_files(all);
}

bool run_files::lock() {
  if (!journal_.empty()) {
    // Locks the followed path, not the name given, so the journal and its next copy lie in the
    // same directory.
    if (!lock_run_file(held_journal_.current, journal_path_, "Journal", "Cannot write journal")) return false;
    if (!lock_run_file(held_journal_.next, next_path_, "The journal's next copy", "Cannot write journal's next copy"))
      return false;
  }
  if (stats_.empty()) return true;
  if (!lock_run_file(held_stats_, stats_, "Statistics file", "Cannot open statistics file")) return false;
  // Tested after locking, on the file now held; the reason for a refusal is read from errno.
  if (held_stats_.writable_in_place()) return true;
  int err = errno;
  std::cerr << "Cannot open statistics file " << stats_ << ": " << std::strerror(err)
            << " (it cannot be rewritten in place; a statistics file must be a plain file)" << std::endl;
  return false;
}

void run_files::discard_created() {
  held_journal_.discard_created();
  held_stats_.discard_if_created();
}

void run_files::finish(bool failed) {
  // Only a failed run gives up its journal and statistics file, and only when they were left
  // empty: a journal with something in it stays.
  if (failed) {
    held_stats_.discard_if_left_empty();
    held_journal_.current.discard_if_left_empty();
  }
  held_journal_.next.discard_if_created();
}
