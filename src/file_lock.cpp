#include "file_lock.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

// "a/./b//../c" as "a/c": the name a missing file would have.
std::string normalised(const std::string &path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string &p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// What tells two names of one file apart from names of two: the file itself
// when it exists, else its directory resolved and its last name.
std::string identity(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::string full = normalised(absolute(path));
  size_t slash = full.rfind('/');
  std::string dir = slash == 0 ? "/" : full.substr(0, slash);
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real)) dir = real;
  return "name " + (dir == "/" ? "" : dir) + full.substr(slash);
}

}  // namespace

bool lock_descriptor(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

locked_file::~locked_file() {
  if (fd_ >= 0) close(fd_);
}

locked_file::outcome locked_file::open(const std::string &path) {
  path_ = path;
  // A run that replaces the file (a journal's save) lets the old one go only
  // after the new one is in place and locked: whoever locked the old one
  // after that holds a file no longer at path, and looks again.
  for (;;) {
    created_ = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
      if (fd < 0 && errno == EEXIST) continue;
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
    if (S_ISFIFO(held.st_mode) || S_ISSOCK(held.st_mode)) {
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
}

void locked_file::discard_if_created() {
  if (created_) unlink(path_.c_str());
  created_ = false;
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

void locked_file::replace(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  created_ = false;
}

std::string check_distinct_files(const std::vector<named_file> &files) {
  std::vector<std::string> ids;
  for (const named_file &f : files) {
    struct stat st;
    if (stat(f.path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
      return "The " + f.what + " " + f.path + " is " + (S_ISFIFO(st.st_mode) ? "a FIFO" : "a socket") +
             ", not a file";
    ids.push_back(identity(f.path));
  }
  for (size_t i = 0; i < files.size(); i++)
    for (size_t j = 0; j < i; j++)
      if (ids[i] == ids[j])
        return "The " + files[i].what + " " + files[i].path + " is the " + files[j].what + " " +
               files[j].path + ": a run needs a file for each";
  return "";
}
