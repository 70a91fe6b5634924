// The result file's writer: it locks the file for the run, opens it afresh
// or resumes it behind a journal's prefix, syncs it, and words every failure
// of it. The stream is the driver's global `file`, or one of its own in a
// grid, where many files are written at once.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "file_lock.hpp"

class result_file {
 public:
  explicit result_file(std::string name);
  result_file(std::string name, std::fstream &stream) : name_(std::move(name)), stream_(stream) {}

  const std::string &name() const { return name_; }

  // Takes the lock before anything else is done; false after a report.
  bool lock();
  // Removes the file when lock made it and the run stopped before starting.
  void discard() { lock_.discard_if_created(); }

  // Opens the stream on the file emptied.
  bool start_fresh();
  // Opens the stream behind the first `keep` bytes, which must be `lines`
  // whole lines whose digest is `digest` (as the journal recorded them);
  // false after a report, with the file left as it is.
  bool resume(uint64_t keep, uint64_t lines, uint64_t digest);
  // Only the check of resume, which changes nothing.
  bool holds_prefix(uint64_t keep, uint64_t lines, uint64_t digest);

  // Makes what has been written durable; false with errno set.
  bool sync();
  // Closes the stream; false after a report.
  bool close();

  void report_write_failure(int err) const;

 private:
  bool open_stream(bool truncate);

  std::string name_;
  std::fstream &stream_;
  locked_file lock_;
};
