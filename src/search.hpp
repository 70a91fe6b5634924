// The program's search: the filter applied to every child of the walk from
// O_m minus m + k, with results going to the result file.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "monoid.hpp"
#include "run_stats.hpp"

// The result file, opened by the driver (through its result_file) before the walk.
extern std::fstream file;

// Called when a line could not be written: reports and ends the process.
[[noreturn]] void result_write_failed(int err);
// The same while other threads run: ends the process without running exit handlers.
[[noreturn]] void result_write_failed_now(int err);

void treat(const monoid &m);
void walk_children(monoid m);

// Which walk a run makes: by default subtrees whose bound proves that they
// hold no line are left out; the exhaustive walk visits every descendant.
struct walk_kind {
  bool exhaustive = false;
};

// Builds O_m, removes m + k and walks the descendants of what is left; fills
// stats with the walk's profile when given.
void explore(int m, int k, const walk_kind &kind, run_stats *stats = nullptr);

// The same walk on `threads` threads, with the same result file; shows its
// progress on standard error when `progress` is set.
// With a meter that is on, its lines take the terminal line's place.
void explore_parallel(int m, int k, int threads, const walk_kind &kind, bool progress,
                      run_stats *stats = nullptr, class progress_meter *meter = nullptr);

// The sequential walk with its progress shown by meter.
void explore_watched(int m, int k, const walk_kind &kind, run_stats *stats, class progress_meter &meter);
