// The program driver. This file is built for base x86-64: everything up to
// and including the processor check runs here, before any code built for the
// build's target.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "cpu_check.hpp"
#include "estimate.hpp"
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
};

constexpr const char *option_list =
    "options: -j N (threads, 0 for all), --stats FILE, --journal FILE, --estimate [N] (probes), "
    "--seed S";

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
    } else if (a == "--stats") {
      opt.stats = value("--stats");
    } else if (a == "--journal") {
      opt.journal = value("--journal");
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
  return i;
}

bool open_result_file(uint64_t keep) {
  if (keep != keep_nothing) {
    // A resumed run: the file as it was when the journal was last saved.
    struct stat st;
    if (stat(filename.c_str(), &st) != 0 ? keep != 0 : uint64_t(st.st_size) < keep) {
      std::cerr << "Result file " << filename << " is shorter than its journal says (" << keep
                << " bytes): it was changed after the run stopped" << std::endl;
      return false;
    }
    if (keep != 0 || stat(filename.c_str(), &st) == 0)
      if (truncate(filename.c_str(), off_t(keep)) != 0) {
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

[[noreturn]] void result_write_failed(int err) {
  report_write_failure(err);
  std::exit(2);
}

[[noreturn]] void result_write_failed_now(int err) {
  report_write_failure(err);
  std::_Exit(2);
}

int main(int argc, char **argv) {
  options opt;
  int first = read_options(argc, argv, opt);
  if (argc - first != 2) {
    std::cerr << "Usage : " << (argc > 0 ? argv[0] : "") << " [m] [k] with k in [1,m-1]" << std::endl;
    std::exit(-1);
  }
  int64_t m = read_int(argv[first]);
  int64_t k = read_int(argv[first + 1]);
  if (k <= 0 || k >= m) {
    std::cerr << "k must be in [1,m-1]" << std::endl;
    std::exit(-2);
  }
  if (m > int64_t(max_multiplicity)) {
    std::cerr << "m must be at most " << max_multiplicity << " in this build" << std::endl;
    std::exit(-3);
  }
  cpu_verdict cpu = check_processor(read_cpu_features(), build_target);
  if (cpu.status != 0) {
    std::cerr << cpu.message << std::endl;
    return cpu.status;
  }
  if (opt.estimate > 0) {
    uint64_t seed = opt.seeded ? opt.seed
                               : uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    return run_estimate(int(m), int(k), uint64_t(opt.estimate), seed, processors_available());
  }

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

  filename = result_prefix + std::to_string(m) + "_" + std::to_string(k);

  run_stats stats;
  run_stats *profile = opt.stats.empty() ? nullptr : &stats;
  if (!opt.journal.empty()) {
    int status = explore_journaled(int(m), int(k), opt.threads, opt.journal, profile);
    if (status != 0) return status;
  } else {
    if (!open_result_file(keep_nothing)) return 2;
    if (opt.threads < 0)
      explore(int(m), int(k), profile);
    else
      explore_parallel(int(m), int(k), opt.threads, isatty(STDERR_FILENO), profile);
  }

  auto end = std::chrono::system_clock::now();
  double ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count() / 1e9;
  std::cout << " Computation time = ";
  std::cout.precision(4);
  std::cout << ticks << " s." << std::endl;

  file.close();
  if (file.fail()) result_write_failed(errno);
  if (profile && !stats.write_csv(opt.stats, ind_t(m))) {
    int err = errno;
    std::cerr << "Cannot write statistics file " << opt.stats << ": " << std::strerror(err) << std::endl;
    return 2;
  }
  return 0;
}
