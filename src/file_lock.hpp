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
  // truncating it, and locks it. A character device is taken, unlocked,
  // only when `device_ok`; any other kind of file but a regular one fails
  // with EINVAL. `failed` leaves errno set.
  outcome open(const std::string &path, bool device_ok = false);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  // Whether open made the file: a run that fails before it starts removes it.
  bool created() const { return created_; }
  void discard_if_created();
  // The same, only when the file is still empty: what a run that failed
  // leaves of a file it made and never wrote.
  void discard_if_left_empty();

  // Puts the file back as its content: truncated to nothing, then `text`.
  // False with errno set on failure.
  bool rewrite(const std::string &text);
  // Adds text at the end, synced when `durable`; false with errno set.
  bool append(const std::string &text, bool durable);
  // The whole content; false with errno set.
  bool read_all(std::string &text) const;
  // Writes text at the descriptor's offset, as a stream would; false with
  // errno set.
  bool put(const std::string &text);
  // Whether rewrite and append can work: some regular files (those of /proc)
  // take no write at an offset. False with errno set; nothing is written.
  bool writable_in_place() const;

  // The file at path is now another one, already locked through fd (a
  // journal renamed over its old self): the old one is let go.
  void replace(int fd);
  // Lets the file go, as it is.
  void release();

 private:
  friend struct journal_files;
  int fd_ = -1;
  std::string path_;
  bool created_ = false;
};

// Locks an open descriptor without waiting: false when another holds it.
bool lock_descriptor(int fd);

// A journal and its next copy, both locked for the run: a save writes the
// next copy and renames it over the journal, then creates and locks the next
// copy again at once, so that neither name is ever free for another run.
struct journal_files {
  locked_file current, next;
  // The next copy made the journal; false with errno set.
  bool next_to_current();
  // The next copy, unless a run made it that ended before saving into it.
  void discard_created();
};

// The (m, k) a grid writes, marked for the grid's whole life on the
// directories of their result files, so that a second grid naming any of
// them is refused before it writes; runs of one (m, k) are not concerned.
class grid_mark {
 public:
  struct cell {
    std::string directory;
    int m, k;
  };
  grid_mark() = default;
  grid_mark(const grid_mark &) = delete;
  grid_mark &operator=(const grid_mark &) = delete;
  ~grid_mark();
  // Marks every cell, unless another grid has marked one: then false, with
  // that cell in `taken`. Where the file system keeps no such marks, none
  // is kept and the call succeeds.
  bool take(const std::vector<cell> &cells, cell &taken);

 private:
  std::vector<int> fds_;
};
