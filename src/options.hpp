// The command line's options, read before, between or after m and k.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "grid_range.hpp"

// Without any option the program runs exactly as it always has: one thread,
// two arguments.
struct options {
  int threads = -1;            // -j: -1 for the sequential walk, 0 for every processor
  int64_t probes = -1;         // --estimate: number of probes
  bool probes_given = false;   // --estimate N: exactly N, else at most `probes` within a time budget
  uint64_t seed = 0;           // --seed
  bool seeded = false;
  bool exhaustive = false;     // --exhaustive
  std::string stats;           // --stats: the CSV file
  std::string journal;         // --journal: what is done, for a resume
  grid_range grid;                 // --grid M1..M2 in place of m and k, --k K1..K2
  double progress = 0;             // --progress: seconds between lines on standard error, 0: none
  bool help = false;               // -h, --help
  bool version = false;            // --version
  long workers = 0;            // --workers: that the plan is made for; 0: processes times threads
  std::string plan_tasks_file; // --plan-tasks: write the plan's tasks there, run nothing
  bool measure = false;        // --measure: with --plan-tasks, walk and time every task
  bool plan_only = false;      // --plan-only: a grid's plans into its journal, nothing walked
  bool given = false;          // any option on the line
  std::string file_like_number;  // "--stats 13": a file option whose value is a number
};

// Reads the options of argv[1..argc), wherever they stand, into opt (an
// option's value follows it or, for a long option, --name=VALUE), and every
// other argument, in order, into `numbers`; after "--" every argument is
// one of those. Returns 0, or the status to end with and the one-line reason
// in `error`: 255 for a bad option, 2 for a line that is well formed but
// cannot be meant (an option given twice, a grid that selects no (m, k)).
int read_options(int argc, const char *const *argv, options &opt, std::vector<const char *> &numbers,
                 std::string &error);

// What --help prints: what the program does, its options, exit statuses and
// two examples.
void print_help(std::ostream &out, const char *program, int bound, int largest_m, const char *result_prefix);
// What --version prints: the program, its version, the commit it was built
// from (empty when git did not know), its genus bound, its target and the
// identity its journals carry.
void print_version(std::ostream &out, const char *program, const char *version, const char *commit, int bound,
                   const char *target, const char *identity);
