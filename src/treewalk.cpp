// The program driver. This file is built for base x86-64: everything up to
// and including the processor check runs here, before any code built for the
// build's target.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cpu_check.hpp"
#include "estimate.hpp"
#include "executor.hpp"
#include "processes.hpp"
#include "run_stats.hpp"
#include "search.hpp"

#ifndef RESULT_PREFIX
#error "RESULT_PREFIX must be defined by the build"
#endif
#if defined(TARGET_HASWELL)
constexpr isa_target build_target = isa_target::haswell;
#else
constexpr isa_target build_target = isa_target::nehalem;
#endif

constexpr const char *result_prefix = RESULT_PREFIX;

std::fstream file;
static std::string filename;

// As atoi reads a number (leading blanks, one sign, digits up to the first
// other character), except that a value beyond 32 bits stays out of range
// instead of wrapping.
static int64_t read_int(const char *s) {
  constexpr int64_t beyond = int64_t(1) << 33;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++)
    if (v < beyond) v = 10 * v + (*s - '0');
  return negative ? -v : v;
}

static void report_write_failure(int err) {
  std::cerr << "Cannot write result file " << filename << ": " << std::strerror(err) << std::endl;
}

// Options come before m and k. Without any, the program runs exactly as it
// always has: one thread, two arguments.
struct options {
  int threads = -1;            // -1: the sequential walk
  int64_t estimate = -1;       // --estimate: number of probes
  uint64_t seed = 0;           // --seed
  bool seeded = false;
  std::string stats;           // --stats: the CSV file
  std::string journal;         // --journal: what is done, for a resume
  int grid_from = 0, grid_to = 0;  // --grid M1..M2, in place of m and k
  bool exhaustive = false;     // --exhaustive: visit every descendant
};

// The MPI programs always run a plan; the others only to keep a journal or
// to run a grid.
#if defined(TREEWALK_MPI)
constexpr bool planned_runs = true;
#else
constexpr bool planned_runs = false;
#endif

constexpr const char *option_list =
    "options: -j N (threads, 0 for all), --stats FILE, --journal FILE, --estimate [N] (probes), "
    "--seed S, --grid M1..M2 (in place of m and k), --exhaustive (visit every descendant)";

static bool is_option(const char *arg) {
  return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9');
}

[[noreturn]] static void bad_option(const std::string &message) {
  std::cerr << message << std::endl;
  std::exit(-1);
}

static bool all_digits(const char *s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// A count such as a number of threads: decimal digits only, at most `most`.
static int64_t read_count(const char *s, const char *option, int64_t most) {
  if (!all_digits(s) || std::strlen(s) > 18 || std::strtoll(s, nullptr, 10) > most)
    bad_option(std::string(option) + " needs a number up to " + std::to_string(most) +
               (*s ? std::string(", not ") + s : std::string()));
  return std::strtoll(s, nullptr, 10);
}

static int processors_available() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

// Reads the options and returns the index of the first other argument.
static int read_options(int argc, char **argv, options &opt) {
  int i = 1;
  while (i < argc && is_option(argv[i])) {
    std::string a = argv[i++];
    auto value = [&](const char *option) -> const char * {
      if (i >= argc) bad_option(std::string(option) + " needs a value");
      return argv[i++];
    };
    if (a == "-j" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
      const char *v = a.size() > 2 ? argv[i - 1] + 2 : (i < argc ? argv[i++] : "");
      opt.threads = int(read_count(v, "-j", 100000));
      if (opt.threads == 0) opt.threads = processors_available();
    } else if (a == "--exhaustive") {
      opt.exhaustive = true;
    } else if (a == "--stats") {
      opt.stats = value("--stats");
    } else if (a == "--journal") {
      opt.journal = value("--journal");
    } else if (a == "--grid") {
      std::string range = value("--grid");
      size_t dots = range.find("..");
      if (dots == std::string::npos || !all_digits(range.substr(0, dots).c_str()) ||
          !all_digits(range.substr(dots + 2).c_str()))
        bad_option("--grid needs a range of m such as 13..20, not " + range);
      opt.grid_from = int(read_count(range.substr(0, dots).c_str(), "--grid", 100000));
      opt.grid_to = int(read_count(range.substr(dots + 2).c_str(), "--grid", 100000));
      if (opt.grid_from < 2 || opt.grid_to < opt.grid_from)
        bad_option("--grid needs 2 <= M1 <= M2, not " + range);
    } else if (a == "--estimate") {
      opt.estimate = 10000;
      // The number of probes is optional: it is there when m and k follow it.
      if (i < argc && all_digits(argv[i]) && argc - (i + 1) >= 2)
        opt.estimate = read_count(argv[i++], "--estimate", 1000000000);
      if (opt.estimate == 0) bad_option("--estimate needs at least one probe");
    } else if (a == "--seed") {
      opt.seed = uint64_t(read_count(value("--seed"), "--seed", INT64_MAX));
      opt.seeded = true;
    } else {
      bad_option("Unknown option " + a + " (" + option_list + ")");
    }
  }
  if (opt.grid_from > 0 && (!opt.journal.empty() || !opt.stats.empty() || opt.estimate > 0))
    bad_option("--grid runs without --journal, --stats or --estimate");
  return i;
}

bool open_result_file(uint64_t keep) {
  if (keep != keep_nothing) {
    // A resumed run: the file as it was when the journal was last saved.
    struct stat st;
    bool exists = stat(filename.c_str(), &st) == 0;
    if (exists ? uint64_t(st.st_size) < keep : keep != 0) {
      std::cerr << "Result file " << filename << " is shorter than its journal says (" << keep
                << " bytes): it was changed after the run stopped" << std::endl;
      return false;
    }
    if (exists && truncate(filename.c_str(), off_t(keep)) != 0) {
      int err = errno;
      std::cerr << "Cannot truncate result file " << filename << ": " << std::strerror(err) << std::endl;
      return false;
    }
  }
  file.open(filename, keep == keep_nothing ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
  if (!file.is_open()) {
    int err = errno;
    std::string dir = filename.substr(0, filename.rfind('/'));
    std::cerr << "Cannot open result file " << filename << ": " << std::strerror(err)
              << " (the directory " << dir << " must exist)" << std::endl;
    return false;
  }
  return true;
}

void sync_result_file() {
  file.flush();
  if (!file) result_write_failed_now(errno);
  int fd = open(filename.c_str(), O_RDONLY);
  // A result file that is a device has nothing to sync.
  if (fd < 0 || (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)) result_write_failed_now(errno);
  close(fd);
}

[[noreturn]] void result_write_failed(int err) {
  report_write_failure(err);
  std::exit(2);
}

[[noreturn]] void result_write_failed_now(int err) {
  report_write_failure(err);
  std::_Exit(2);
}

// A start the program accepts: otherwise the process ends with the status of
// the first check that fails.
static void check_start(int64_t m, int64_t k) {
  if (k <= 0 || k >= m) {
    std::cerr << "k must be in [1,m-1]" << std::endl;
    std::exit(-2);
  }
  if (m > int64_t(max_multiplicity)) {
    std::cerr << "m must be at most " << max_multiplicity << " in this build" << std::endl;
    std::exit(-3);
  }
}

static std::string result_name(int64_t m, int64_t k) {
  return result_prefix + std::to_string(m) + "_" + std::to_string(k);
}

static double seconds_since(std::chrono::system_clock::time_point begin) {
  auto end = std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count() / 1e9;
}

// Every accepted k for every m of the range, largest estimated subtrees first.
static int run_grid(const options &opt) {
  struct start {
    int m, k;
    double size;
  };
  std::vector<start> starts;
  for (int m = opt.grid_from; m <= opt.grid_to; m++)
    for (int k = 1; k < m; k++) starts.push_back({m, k, estimated_size(m, k, opt.exhaustive)});
  std::stable_sort(starts.begin(), starts.end(), [](const start &a, const start &b) { return a.size > b.size; });
  for (const start &s : starts) {
    auto begin = std::chrono::system_clock::now();
    filename = result_name(s.m, s.k);
    run_outcome done = run_planned({s.m, s.k, opt.threads, "", nullptr, opt.exhaustive});
    if (done.status != 0) return done.status;
    file.close();
    if (file.fail()) result_write_failed(errno);
    std::cout << "m = " << s.m << ", k = " << s.k << ": " << done.children << " children, "
              << done.lines << " lines, " << seconds_since(begin) << " s" << std::endl;
  }
  return 0;
}

static int run_one(const options &opt, int m, int k) {
  std::cout << "Testing Wilf's conjecture for numerical semigroups of genus <= " << genus_bound
            << " which are sons of O_{" << m << "}\\{" << m + k << "}." << std::endl;
  auto begin = std::chrono::system_clock::now();

  // The statistics file is made at the start, so that a run of days does not
  // end without a place for its profile.
  if (!opt.stats.empty() && !std::ofstream(opt.stats, std::ios::out | std::ios::trunc)) {
    int err = errno;
    std::cerr << "Cannot open statistics file " << opt.stats << ": " << std::strerror(err) << std::endl;
    return 2;
  }

  filename = result_name(m, k);
  run_stats stats;
  run_stats *profile = opt.stats.empty() ? nullptr : &stats;
  if (planned_runs || !opt.journal.empty()) {
    int status = run_planned({m, k, opt.threads, opt.journal, profile, opt.exhaustive}).status;
    if (status != 0) return status;
  } else {
    if (!open_result_file(keep_nothing)) return 2;
    if (opt.threads < 0)
      explore(m, k, walk_kind{opt.exhaustive}, profile);
    else
      explore_parallel(m, k, opt.threads, walk_kind{opt.exhaustive}, isatty(STDERR_FILENO), profile);
  }

  double ticks = seconds_since(begin);
  std::cout << " Computation time = ";
  std::cout.precision(4);
  std::cout << ticks << " s." << std::endl;

  file.close();
  if (file.fail()) result_write_failed(errno);
  if (profile && !stats.write_csv(opt.stats, ind_t(m), opt.exhaustive ? "exhaustive" : "skipping")) {
    int err = errno;
    std::cerr << "Cannot write statistics file " << opt.stats << ": " << std::strerror(err) << std::endl;
    return 2;
  }
  return 0;
}

int main(int argc, char **argv) {
  start_processes(&argc, &argv);
  bool lead = process_rank() == 0;
  if (!lead) {
    // Only the first process speaks; the others decide the same and stay quiet.
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
  }
  options opt;
  int first = read_options(argc, argv, opt);
  bool grid = opt.grid_from > 0;
  if (argc - first != (grid ? 0 : 2)) {
    std::cerr << "Usage : " << (argc > 0 ? argv[0] : "") << " [m] [k] with k in [1,m-1]" << std::endl;
    std::exit(-1);
  }
  int64_t m = 0, k = 0;
  if (grid) {
    check_start(opt.grid_to, 1);
  } else {
    m = read_int(argv[first]);
    k = read_int(argv[first + 1]);
    check_start(m, k);
  }
  cpu_verdict cpu = check_processor(read_cpu_features(), build_target);
  if (cpu.status != 0) {
    std::cerr << cpu.message << std::endl;
    return cpu.status;
  }
  if (!lead) {
    if (opt.estimate <= 0) serve_tasks(opt.threads, !opt.stats.empty(), opt.exhaustive);
    return 0;
  }
  if (opt.estimate > 0) {
    uint64_t seed = opt.seeded ? opt.seed
                               : uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    return run_estimate(int(m), int(k), uint64_t(opt.estimate), seed, processors_available(), opt.exhaustive);
  }
  int status = grid ? run_grid(opt) : run_one(opt, int(m), int(k));
  if (status == 0) stop_serving();
  end_processes(status);
  return status;
}
