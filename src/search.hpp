// The program's search: the filter applied to every child of the walk from
// O_m minus m + k, with results going to the result file through its writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "monoid.hpp"
#include "result_file.hpp"
#include "run_stats.hpp"

// Writes the line of a selected record through `out`, which reports a
// failure and stops the walks that check it.
void treat(const monoid &node, result_file &out);

// Which walk a run makes: by default subtrees whose bound proves that they
// hold no line are left out; the exhaustive walk visits every descendant.
// A splitter for the walks that write: once a line could not be written the walk expands nothing more.
struct stop_when_failed {
  static constexpr bool can_split = true;
  const result_file &out;
  static constexpr bool wanted() { return false; }
  void split(const monoid &) {}
  bool popped(const monoid &) const { return out.failed(); }
};

// Builds O_m, removes m + k and walks the descendants of what is left; fills
// stats with the walk's profile when given. Stops soon after a line cannot
// be written (out.failed()).
void explore(int m, int k, bool exhaustive, result_file &out, run_stats *stats = nullptr);

// The sequential walk with its progress shown by meter; `pause`, when
// given, is asked at each report of children treated and holds the walk
// while it answers true.
void explore_watched(int m, int k, bool exhaustive, result_file &out, run_stats *stats,
                     class progress_meter &meter, const std::function<bool(uint64_t reports)> &pause = {});

// Estimated children of the walk below O_m minus m + k, for ordering a grid:
// quick, and the same at every run.
double estimated_size(int m, int k, bool exhaustive);

// The same for a progress line's share done: more probes, for at most about
// half a second.
double progress_size(int m, int k, bool exhaustive);
