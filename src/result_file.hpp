// The result file's writer: it locks the file for the run, opens it afresh
// or resumes it behind a journal's prefix, writes and syncs it, and words
// every failure of it and every counterexample, through a stream of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>

#include "file_lock.hpp"

class result_file {
 public:
  explicit result_file(std::string name) : name_(std::move(name)) {}

  const std::string &name() const { return name_; }

  // Takes the lock before anything else is done; false after a report.
  bool lock();
  // The same, but a file that another run holds is not reported: `held`
  // says so.
  bool lock(bool &held);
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

  // Whether start_fresh or resume opened it.
  bool is_open() const { return stream_.is_open(); }

  // Writes one line (without its end of line) and flushes it; false once a
  // write has failed. One thread at a time.
  bool write_line(const std::string &text, bool counterexample);
  // Said on standard error as its line is written.
  static void report_counterexample(const std::string &text);
  // Whether a write or a sync failed; the first failure was reported, and
  // the run is to end with a failure. Read by walks on any thread.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Makes what has been written durable; false after a report.
  bool sync();
  // Closes the stream; false after a report.
  bool close();
  // Reports a failure of err met outside this writer, unless one was.
  void report_write_failure(int err);

 private:
  bool open_stream(bool truncate);
  [[gnu::cold]] void fail();  // reports errno's failure, the first only

  std::string name_;
  std::fstream stream_;
  locked_file lock_;
  std::atomic<bool> failed_{false};
};
