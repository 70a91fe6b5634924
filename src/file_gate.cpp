/*
 * Screens the paths a run will write, using only queries of the file system, and answers with an
 * empty string or a one-line reason. One check compares all the names with each other by giving
 * each an identity string, so that equal strings mean one file. The other takes a single name,
 * follows its symbolic link, judges what is there, and goes on to the directory when the file is
 * missing or will be replaced by a rename.
 */
#include "file_gate.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "paths.hpp"

namespace {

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
    // For the last part, slash is the path's size, so this steps past the end and stops the loop;
    // a trailing slash yields just one more empty part, which is dropped.
    at = slash + 1;
  }
  std::string out;
  for (const std::string &p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// What tells two names of one file apart from names of two: the file itself
// when it exists, else its directory resolved and its last name.
std::string identity(const std::string &path) {
  // Device and inode numbers also match two hard links, or a link and its target, which no
  // comparison of names would show.
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::string full = normalised(absolute(path));
  size_t slash = full.rfind('/');
  // With /tmp as the working directory, a missing "a/../x" becomes "/tmp/x", split into "/tmp" and
  // "/x". The directory is resolved so that two routes to it through links compare equal. A root
  // directory is written as nothing below, giving "/x" and not "//x".
  std::string dir = slash == 0 ? "/" : full.substr(0, slash);
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real)) dir = real;
  return "name " + (dir == "/" ? "" : dir) + full.substr(slash);
}

}  // namespace

std::string check_distinct_files(const std::vector<named_file> &files) {
  std::vector<std::string> ids;
  for (const named_file &f : files) {
    struct stat st;
    if (stat(f.path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
      return "The " + f.what + " " + f.path + " is " + (S_ISFIFO(st.st_mode) ? "a FIFO" : "a socket") +
             ", not a file";
    ids.push_back(identity(f.path));
  }
  // Index i in ids belongs to index i in files. Each pair is met once, and the later name is
  // reported as being the earlier one.
  for (size_t i = 0; i < files.size(); i++)
    for (size_t j = 0; j < i; j++)
      if (ids[i] == ids[j])
        return "The " + files[i].what + " " + files[i].path + " is the " + files[j].what + " " +
               files[j].path + ": a run needs a file for each";
  return "";
}

std::string check_run_file(const named_file &f, const std::string &failure, file_use use,
                           std::string &resolved) {
  resolved = f.path;
  // A zero err means that why already says everything; otherwise the system's message leads and
  // why follows in brackets.
  auto refuse = [&](int err, const std::string &why) {
    return failure + " " + f.path + ": " + (err ? std::string(std::strerror(err)) + " (" + why + ")" : why);
  };
  struct stat st;
  if (lstat(f.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!realpath(f.path.c_str(), real)) {
      // Kept at once, since readlink may overwrite errno.
      int err = errno;
      char target[PATH_MAX];
      // readlink adds no closing null, so the text is built from the count it returns.
      ssize_t n = readlink(f.path.c_str(), target, sizeof target - 1);
      std::string to = n > 0 ? std::string(target, size_t(n)) : std::string("?");
      return refuse(0, "it is a symbolic link to " + to + ", which " +
                           (err == ENOENT ? std::string("does not exist") : std::strerror(err)));
    }
    resolved = real;
  }
  if (stat(resolved.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return refuse(0, std::string(std::strerror(EISDIR)) + ", not a file");
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
      return "The " + f.what + " " + f.path + " is " + (S_ISFIFO(st.st_mode) ? "a FIFO" : "a socket") + ", not a file";
    if (S_ISCHR(st.st_mode) && use == file_use::stream) return "";
    if (!S_ISREG(st.st_mode))
      return refuse(0, "it is a device, not a file; a " + f.what + " must be a regular file");
    if (access(resolved.c_str(), W_OK) != 0) {
      int err = errno;
      return refuse(err, err == EROFS ? "it is on a file system mounted read-only" : "this user may not write it");
    }
    // Writing in place needs nothing of the directory, but a rename over the file does, so that
    // use goes on to the checks below.
    if (use != file_use::replaced) return "";
  } else if (errno == ENAMETOOLONG) {
    return refuse(ENAMETOOLONG, "the file system takes names of at most " + std::to_string(NAME_MAX) + " bytes");
  } else if (errno != ENOENT) {
    int err = errno;
    return refuse(err, "the path to it cannot be followed");
  }
  // The file is to be made, or replaced by a new name: its directory must take one.
  std::string dir = directory_of(resolved);
  struct stat d;
  if (stat(dir.c_str(), &d) != 0) {
    int err = errno;
    return refuse(err, "the directory " + dir + " must exist");
  }
  if (!S_ISDIR(d.st_mode)) return refuse(ENOTDIR, dir + " is not a directory");
  // Adding a name to a directory takes both write and search permission.
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    int err = errno;
    return refuse(err, err == EROFS ? "the directory " + dir + " exists, on a file system mounted read-only"
                                    : "the directory " + dir + " exists, but this user may not make files in it");
  }
  long most = pathconf(dir.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 for no fixed limit as well as for failure.
  if (most <= 0) most = NAME_MAX;
  size_t slash = resolved.rfind('/');
  std::string last = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  if (last.size() > size_t(most))
    return refuse(ENAMETOOLONG, "the file system takes names of at most " + std::to_string(most) + " bytes");
  // PATH_MAX counts the closing null, so a path of exactly that length is already too long.
  if (resolved.size() >= PATH_MAX) return refuse(ENAMETOOLONG, "the path is too long");
  return "";
}
