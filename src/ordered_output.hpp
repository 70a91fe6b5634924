// Result lines from many workers in the order of the sequential walk.
//
// The output is a chain of segments, one per task, in walk order. Lines of
// the first unfinished segment go straight to the file, each flushed; the
// others wait in memory until every segment before theirs is finished, so
// the file is always a prefix of the sequential file.
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>

#include "result_file.hpp"

class ordered_output {
 public:
  struct segment;

  // Starts with one segment, the head. Lines go through `writer`, which
  // reports failures and counterexamples, or, without one, to `file`.
  ordered_output(std::ostream &file, result_file *writer);
  ~ordered_output();
  ordered_output(const ordered_output &) = delete;
  ordered_output &operator=(const ordered_output &) = delete;

  segment *head_segment() const { return first_; }

  // A new segment whose lines come right after those of s (and before those
  // of any segment that followed s).
  segment *insert_after(segment *s);

  // Appends one result line (without its end of line) to s.
  void write(segment *s, const std::string &line, bool counterexample);

  // No more lines will come for s.
  void finish(segment *s);

  // A line could not be written: what is left is not worth walking.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  void emit(const std::string &line, bool counterexample);

  std::mutex mutex_;
  std::ostream &file_;
  result_file *writer_;
  std::atomic<bool> failed_{false};
  segment *first_;  // the head: its lines are written at once
};
