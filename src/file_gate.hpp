// The gate every file of a run passes before any is touched: its kind, its
// links, its name and directory, and no file named twice. It only looks;
// the driver says what it finds.
#pragma once

#include <string>
#include <vector>

// One file a run names, with what it is for ("result file", "journal", ...).
struct named_file {
  std::string what, path;
};

// Refuses, with a one-line reason, names that are FIFOs or sockets and two
// names of one file (compared as the files they are when they exist, else as
// absolute paths). Empty when all is well.
std::string check_distinct_files(const std::vector<named_file> &files);

// What a run may write at a path.
enum class file_use {
  stream,    // written in order: a character device such as /dev/null will do
  kept,      // a regular file, rewritten or appended to in place
  replaced,  // a regular file, replaced by renaming another over it
};

// Checks, without changing anything, that a run may write `f`: its kind,
// a symbolic link that leads to a file, a name the file system takes, and a
// directory that exists and takes writes where the file must be made or
// replaced. Empty when all is well, else the one-line reason, which starts
// with `failure` ("Cannot write journal") and the path. `resolved`
// receives the path with symbolic links followed.
std::string check_run_file(const named_file &f, const std::string &failure, file_use use,
                           std::string &resolved);
