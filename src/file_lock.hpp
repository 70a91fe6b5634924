// The files a run writes, each held under an exclusive lock for the run's
// whole life, so that a second run naming one of them is refused at once.
#pragma once

#include <string>
#include <vector>

class locked_file {
 public:
  enum class outcome { locked, busy, failed };

  locked_file() = default;
  locked_file(const locked_file &) = delete;
  locked_file &operator=(const locked_file &) = delete;
  ~locked_file();

  // Opens path for reading and writing, creating it when missing but never
  // truncating it, and locks it (a device needs no lock). `failed` leaves
  // errno set.
  outcome open(const std::string &path);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  // Whether open made the file: a run that fails before it starts removes it.
  bool created() const { return created_; }
  void discard_if_created();

  // Puts the file back as its content: truncated to nothing, then `text`.
  // False with errno set on failure.
  bool rewrite(const std::string &text);
  // Adds text at the end, synced when `durable`; false with errno set.
  bool append(const std::string &text, bool durable);
  // The whole content; false with errno set.
  bool read_all(std::string &text) const;

  // The file at path is now another one, already locked through fd (a
  // journal renamed over its old self): the old one is let go.
  void replace(int fd);

 private:
  int fd_ = -1;
  std::string path_;
  bool created_ = false;
};

// Locks an open descriptor without waiting: false when another holds it.
bool lock_descriptor(int fd);

// One file a run names, with what it is for ("result file", "journal", ...).
struct named_file {
  std::string what, path;
};

// Refuses, with a one-line reason, names that are FIFOs or sockets and two
// names of one file (compared as the files they are when they exist, else as
// absolute paths). Empty when all is well.
std::string check_distinct_files(const std::vector<named_file> &files);
