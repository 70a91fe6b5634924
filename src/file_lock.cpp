#include "file_lock.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace {

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens made and undone by a run replacing the file at once; beyond this
// the name is taken to be in a state no open settles.
constexpr int most_tries = 1000;

}  // namespace

bool lock_descriptor(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

locked_file::~locked_file() {
  if (fd_ >= 0) close(fd_);
}

locked_file::outcome locked_file::open(const std::string &path, bool device_ok) {
  path_ = path;
  // A run that replaces the file (a journal's save) lets the old one go only
  // after the new one is in place and locked: whoever locked the old one
  // after that holds a file no longer at path, and looks again.
  for (int tries = 0; tries < most_tries; tries++) {
    created_ = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
      if (fd < 0 && errno == EEXIST) {
        // A symbolic link that leads nowhere: no open will ever settle it.
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
          errno = ENOENT;
          return outcome::failed;
        }
        continue;
      }
      created_ = fd >= 0;
    }
    if (fd < 0) return outcome::failed;
    struct stat held, named;
    if (fstat(fd, &held) != 0) {
      int err = errno;
      close(fd);
      errno = err;
      return outcome::failed;
    }
    if (!S_ISREG(held.st_mode) && !(device_ok && S_ISCHR(held.st_mode))) {
      close(fd);
      errno = EINVAL;
      return outcome::failed;
    }
    // Writes to it must wait as they would on a file opened plainly.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A device (/dev/null, /dev/full) keeps nothing that two runs could mix.
    if (!S_ISREG(held.st_mode)) {
      fd_ = fd;
      return outcome::locked;
    }
    if (!lock_descriptor(fd)) {
      close(fd);
      if (errno == EWOULDBLOCK) return outcome::busy;
      return outcome::failed;
    }
    if (stat(path.c_str(), &named) == 0 && same_file(held, named)) {
      fd_ = fd;
      return outcome::locked;
    }
    close(fd);
  }
  created_ = false;
  errno = EAGAIN;
  return outcome::failed;
}

void locked_file::discard_if_created() {
  if (created_) unlink(path_.c_str());
  created_ = false;
}

void locked_file::discard_if_left_empty() {
  std::string text;
  if (created_ && read_all(text) && text.empty()) discard_if_created();
}

bool locked_file::rewrite(const std::string &text) {
  if (ftruncate(fd_, 0) != 0 && errno != EINVAL) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool locked_file::append(const std::string &text, bool durable) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  off_t at = st.st_size;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, at + off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return !durable || fsync(fd_) == 0 || errno == EINVAL || errno == EROFS;
}

bool locked_file::read_all(std::string &text) const {
  text.clear();
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, size_t(n));
    at += n;
  }
}

bool locked_file::writable_in_place() const { return pwrite(fd_, "", 0, 0) == 0; }

bool locked_file::put(const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

void locked_file::replace(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  created_ = false;
}

void locked_file::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  created_ = false;
}

bool journal_files::next_to_current() {
  if (rename(next.path().c_str(), current.path().c_str()) != 0) return false;
  current.replace(next.fd_);
  next.fd_ = -1;
  next.created_ = false;
  // Taken again at once: a name left free between saves could be taken by
  // another run, and the next save would find it held.
  if (next.open(next.path()) != locked_file::outcome::locked) next.release();
  return true;
}

void journal_files::discard_created() {
  next.discard_if_created();
  current.discard_if_created();
}

namespace {

// A cell's place among a directory's marks: one byte per (m, k), never
// data, since the marks lie on the directory itself.
constexpr int k_bits = 20;

off_t mark_offset(int m, int k) { return (off_t(m) << k_bits) | off_t(k); }

}  // namespace

grid_mark::~grid_mark() {
  for (int fd : fds_) close(fd);
}

bool grid_mark::take(const std::vector<cell> &cells, cell &taken) {
  std::map<std::string, std::vector<const cell *>> by_directory;
  for (const cell &c : cells) by_directory[c.directory].push_back(&c);
  for (const auto &[directory, here] : by_directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // reported by the gate, which saw it first
    // Grids look and mark one at a time, so that two starting together do
    // not both find nothing marked.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool kept = true;
    for (const cell *c : here) {
      struct flock l {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      l.l_start = mark_offset(c->m, c->k);
      l.l_len = 1;
      if (fcntl(fd, F_OFD_GETLK, &l) != 0) {
        kept = false;
        break;
      }
      if (l.l_type != F_UNLCK) {
        taken = *c;
        flock(fd, LOCK_UN);
        close(fd);
        return false;
      }
    }
    for (const cell *c : here) {
      struct flock l {};
      l.l_type = F_RDLCK;
      l.l_whence = SEEK_SET;
      l.l_start = mark_offset(c->m, c->k);
      l.l_len = 1;
      if (!kept || fcntl(fd, F_OFD_SETLK, &l) != 0) {
        kept = false;
        break;
      }
    }
    flock(fd, LOCK_UN);
    if (kept)
      fds_.push_back(fd);
    else
      close(fd);
  }
  return true;
}
