/*
 * Writes the result file through stream_, while lock_ holds a second descriptor on the same file
 * for locking, checking, truncating and syncing. A run calls lock first, then start_fresh or
 * resume, then write_line and sync, and close at the end. Write, sync and close failures meet in
 * fail, which sets failed_ for good and reports only the first.
 */
#include "result_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "digest.hpp"
#include "paths.hpp"

bool result_file::lock() {
  bool held = false;
  if (lock(held)) return true;
  if (held) std::cerr << "Result file " << name_ << " is being written by another run" << std::endl;
  return false;
}

bool result_file::lock(bool &held) {
  held = false;
  // The second argument lets a device be opened as well.
  switch (lock_.open(name_, true)) {
    case locked_file::outcome::locked:
      return true;
    case locked_file::outcome::busy:
      held = true;
      return false;
    case locked_file::outcome::failed:
      break;
  }
  // Copied first, because writing to std::cerr may change errno.
  int err = errno;
  std::cerr << "Cannot open result file " << name_ << ": " << std::strerror(err) << " (the directory "
            << directory_of(name_) << " must exist)" << std::endl;
  return false;
}

bool result_file::open_stream(bool truncate) {
  stream_.open(name_, truncate ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
  if (stream_.is_open()) return true;
  int err = errno;
  std::cerr << "Cannot open result file " << name_ << ": " << std::strerror(err) << std::endl;
  return false;
}

bool result_file::start_fresh() { return open_stream(true); }

// The check comes before the truncation, so a file that does not match keeps its bytes. Lines past
// `keep` are cut off, and the stream, opened for appending, goes on right there.
bool result_file::resume(uint64_t keep, uint64_t lines, uint64_t digest) {
  if (!holds_prefix(keep, lines, digest)) return false;
  if (ftruncate(lock_.fd(), off_t(keep)) != 0) {
    int err = errno;
    std::cerr << "Cannot truncate result file " << name_ << ": " << std::strerror(err) << std::endl;
    return false;
  }
  return open_stream(false);
}

bool result_file::holds_prefix(uint64_t keep, uint64_t lines, uint64_t digest) {
  struct stat st;
  if (fstat(lock_.fd(), &st) != 0 || uint64_t(st.st_size) < keep) {
    std::cerr << "Result file " << name_ << " is shorter than its journal says (" << keep
              << " bytes): it was changed after the run stopped" << std::endl;
    return false;
  }
  // The kept prefix must be what the journal vouched for, byte for byte.
  uint64_t h = digest_start, seen_lines = 0, at = 0;
  // Starts as a newline so that an empty prefix passes: with `keep` 0 nothing is read, and only 0
  // lines and the starting digest match.
  char last = '\n';
  std::vector<char> buffer(1 << 16);
  while (at < keep) {
    // Never reads past `keep`: for 70000 bytes it asks for 65536, then, if all came, for 4464.
    ssize_t n = pread(lock_.fd(), buffer.data(), size_t(std::min<uint64_t>(buffer.size(), keep - at)), off_t(at));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 bytes means the file ended early, which sets no errno, so EIO stands for it.
      int err = n < 0 ? errno : EIO;
      std::cerr << "Cannot read result file " << name_ << ": " << std::strerror(err) << std::endl;
      return false;
    }
    h = digest_add(h, buffer.data(), size_t(n));
    for (ssize_t i = 0; i < n; i++) seen_lines += buffer[size_t(i)] == '\n';
    last = buffer[size_t(n) - 1];
    at += uint64_t(n);
  }
  if (h != digest || seen_lines != lines || last != '\n') {
    std::cerr << "Result file " << name_ << " differs from what its journal recorded in its first " << keep
              << " bytes: it was changed after the run stopped" << std::endl;
    return false;
  }
  return true;
}

bool result_file::write_line(const std::string &text, bool counterexample) {
  if (failed()) return false;
  // The flush in std::endl makes a failed write show up at this line, before the caller counts it
  // as written.
  stream_ << text << std::endl;
  if (!stream_) {
    fail();
    return false;
  }
  if (counterexample) report_counterexample(text);
  return true;
}

void result_file::report_counterexample(const std::string &text) {
  std::cerr << "Counterexample to Wilf's conjecture: " << text << std::endl;
}

void result_file::fail() {
  int err = errno;
  // The exchange lets one caller through even when several threads fail at once.
  if (failed_.exchange(true)) return;
  std::cerr << "Cannot write result file " << name_ << ": " << std::strerror(err ? err : EIO) << std::endl;
}

// Flushing comes first, since fsync covers only what has left the stream's buffer. It acts on the
// file, so the lock's descriptor serves for data written through the stream.
bool result_file::sync() {
  stream_.flush();
  // A result file that is a device has nothing to sync.
  if (stream_ && (fsync(lock_.fd()) == 0 || errno == EINVAL || errno == EROFS)) return true;
  fail();
  return false;
}

void result_file::report_write_failure(int err) {
  errno = err;
  fail();
}

// Closing flushes what is left, so a write can still fail here. A stream that was not open counts
// as a failure too.
bool result_file::close() {
  stream_.close();
  if (!stream_.fail()) return true;
  fail();
  return false;
}
