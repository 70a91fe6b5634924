// Where a path names its file.
#pragma once

#include <string>

// The directory of path: "." for a bare name, "/" for a name in the root.
// Each file that includes this has a copy of its own: the driver's text runs
// before the processor check, built for base x86-64, and may call nothing
// built for the build's target.
static inline std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
