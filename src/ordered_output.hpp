// Result lines from many workers in the order of the sequential walk.
//
// The output is a chain of segments, one per task, in walk order. Lines of
// the first unfinished segment go straight to the file, each flushed; the
// others wait in memory until every segment before theirs is finished, so
// the file is always a prefix of the sequential file.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

class ordered_output {
 public:
  struct segment;

  // Starts with one segment, the head. Counterexamples are reported on
  // standard error as their lines are written, when `report` is set.
  ordered_output(std::ostream &file, bool report);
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

 private:
  void emit(const std::string &line, bool counterexample);

  std::mutex mutex_;
  std::ostream &file_;
  bool report_;
  segment *first_;  // the head: its lines are written at once
};
