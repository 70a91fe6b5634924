#include "options.hpp"

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

const char *const option_list =
    "options: -j N (threads, 0 for all), --stats FILE, --journal FILE, --estimate [N] (probes), "
    "--seed S, --grid M1..M2 (in place of m and k), --k K1..K2 (with --grid: those k only), "
    "--progress SECONDS (a line on standard error at that interval), --exhaustive, "
    "--workers N (the plan's), --plan-tasks FILE, --measure (with --plan-tasks), --help, --version";

namespace {

// A negative number is an argument, not an option.
bool is_option(const char *arg) {
  return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9');
}

bool all_digits(const char *s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Reads one option at a time; the first failure leaves its reason in `error`.
struct reader {
  int argc;
  const char *const *argv;
  int i;
  std::string &error;

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
  bool value(const char *option, const char *&v) {
    if (i >= argc) return fail(std::string(option) + " needs a value");
    v = argv[i++];
    return true;
  }
  // A file of the run: an empty name would silently mean none.
  bool file_name(const char *option, std::string &name) {
    const char *v;
    if (!value(option, v)) return false;
    if (!*v) return fail(std::string(option) + " needs a file name, not an empty one");
    name = v;
    return true;
  }
  // A count such as a number of threads: decimal digits only, at most `most`.
  bool count(const char *s, const char *option, int64_t most, int64_t &n) {
    if (!all_digits(s) || std::strlen(s) > 18 || std::strtoll(s, nullptr, 10) > most)
      return fail(std::string(option) + " needs a number up to " + std::to_string(most) +
                  (*s ? std::string(", not ") + s : std::string()));
    n = std::strtoll(s, nullptr, 10);
    return true;
  }

  // A range A..B of m or of k, with lowest the least A.
  bool range(const char *option, const char *what, int lowest, int &from_out, int &to_out) {
    const char *v;
    if (!value(option, v)) return false;
    std::string range = v;
    size_t dots = range.find("..");
    if (dots == std::string::npos || !all_digits(range.substr(0, dots).c_str()) ||
        !all_digits(range.substr(dots + 2).c_str()))
      return fail(std::string(option) + " needs a range of " + what + " such as 13..20, not " + range);
    int64_t from, to;
    if (!count(range.substr(0, dots).c_str(), option, 100000, from) ||
        !count(range.substr(dots + 2).c_str(), option, 100000, to))
      return false;
    if (from < lowest || to < from)
      return fail(std::string(option) + " needs " + std::to_string(lowest) + " <= " + (what[0] == 'm' ? "M1 <= M2" : "K1 <= K2") +
                  ", not " + range);
    from_out = int(from);
    to_out = int(to);
    return true;
  }

  // Seconds: a positive decimal number, such as 60 or 0.5.
  bool seconds(const char *option, double &out) {
    const char *v;
    if (!value(option, v)) return false;
    char *end = nullptr;
    double x = std::strtod(v, &end);
    bool digits_only = *v >= '0' && *v <= '9';
    for (const char *c = v; *c; c++) digits_only = digits_only && ((*c >= '0' && *c <= '9') || *c == '.');
    if (!digits_only || *end || !(x > 0) || x > 1e6)
      return fail(std::string(option) + " needs a number of seconds above 0 and up to 1e6, not " + v);
    out = x;
    return true;
  }

  // Whether --grid comes anywhere on the line: then no m and k follow.
  bool grid_named() const {
    for (int j = 1; j < argc; j++)
      if (std::strcmp(argv[j], "--grid") == 0) return true;
    return false;
  }

  bool one(options &opt) {
    std::string a = argv[i++];
    int64_t n;
    const char *v;
    if (a == "-j" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
      v = a.size() > 2 ? argv[i - 1] + 2 : (i < argc ? argv[i++] : "");
      if (!count(v, "-j", 100000, n)) return false;
      opt.threads = int(n);
    } else if (a == "--stats") {
      return file_name("--stats", opt.stats);
    } else if (a == "--journal") {
      return file_name("--journal", opt.journal);
    } else if (a == "--grid") {
      return range("--grid", "m", 2, opt.grid_from, opt.grid_to);
    } else if (a == "--k") {
      return range("--k", "k", 1, opt.k_from, opt.k_to);
    } else if (a == "--progress") {
      return seconds("--progress", opt.progress);
    } else if (a == "--estimate") {
      opt.estimate = 10000;
      // The number of probes is optional: it is there when m and k follow
      // it, or in a grid.
      if (i < argc && all_digits(argv[i]) && (argc - (i + 1) >= 2 || grid_named())) {
        if (!count(argv[i++], "--estimate", 1000000000, opt.estimate)) return false;
      }
      if (opt.estimate == 0) return fail("--estimate needs at least one probe");
    } else if (a == "--seed") {
      if (!value("--seed", v) || !count(v, "--seed", INT64_MAX, n)) return false;
      opt.seed = uint64_t(n);
      opt.seeded = true;
    } else if (a == "--exhaustive") {
      opt.exhaustive = true;
    } else if (a == "-h" || a == "--help") {
      opt.help = true;
    } else if (a == "--version") {
      opt.version = true;
    } else if (a == "--workers") {
      if (!value("--workers", v) || !count(v, "--workers", 100000000, n)) return false;
      if (n == 0) return fail("--workers needs at least one worker");
      opt.workers = long(n);
    } else if (a == "--plan-tasks") {
      return file_name("--plan-tasks", opt.plan_tasks);
    } else if (a == "--measure") {
      opt.measure = true;
    } else {
      return fail("Unknown option " + a + " (" + option_list + ")");
    }
    return true;
  }
};

}  // namespace

int read_options(int argc, const char *const *argv, options &opt, std::string &error) {
  reader r{argc, argv, 1, error};
  while (r.i < argc && is_option(argv[r.i]))
    if (!r.one(opt)) return -1;
  if (opt.grid_from == 0 && (opt.k_from != 1 || opt.k_to != 0)) {
    error = "--k goes with --grid";
    return -1;
  }
  if (opt.measure && opt.plan_tasks.empty()) {
    error = "--measure goes with --plan-tasks";
    return -1;
  }
  if (!opt.plan_tasks.empty() && (!opt.journal.empty() || !opt.stats.empty() || opt.estimate > 0)) {
    error = "--plan-tasks writes the plan only, without --journal, --stats or --estimate";
    return -1;
  }
  return r.i;
}

void print_help(std::ostream &out, const char *program, int bound, const char *result_prefix) {
  out << "Usage: " << program << " [options] m k      (1 <= k <= m - 1)\n"
      << "       " << program << " [options] --grid M1..M2 [--k K1..K2]\n"
      << "\n"
      << "Tests Wilf's conjecture on the descendants of O_m minus m + k, down to genus " << bound << ".\n"
      << "Writes every descendant with Wilf number at most rho, e >= 3, left_primitive >= 2 and\n"
      << "conductor > 3 min, and every counterexample, as a line of " << result_prefix << "<m>_<k>.\n"
      << "\n"
      << "Options (before m and k):\n"
      << "  -j N                the walk on N threads; 0 for every processor\n"
      << "  --exhaustive        visit every descendant, also below nodes whose bound proves\n"
      << "                      that no line lies there (the default leaves those out)\n"
      << "  --journal FILE      keep what is done in FILE; a run killed part way resumes\n"
      << "  --stats FILE        the walk's profile as CSV: per genus, or per (m, k) for a grid\n"
      << "  --estimate [N]      estimate the walk from N random probes (10000) and its time;\n"
      << "                      writes no result file\n"
      << "  --seed S            the estimate's random numbers\n"
      << "  --grid M1..M2       every k of every m from M1 to M2, in place of m and k\n"
      << "  --k K1..K2          with --grid: only these k\n"
      << "  --progress SECONDS  a progress line on standard error at this interval\n"
      << "  --workers N         cut plans (journal, grid, MPI) for N workers, processes\n"
      << "                      times threads, whatever this run has: a journal resumes\n"
      << "                      only with the workers it was planned for\n"
      << "  --plan-tasks FILE   write the plan's tasks with their estimates to FILE and\n"
      << "                      run nothing\n"
      << "  --measure           with --plan-tasks: walk every task alone and time it\n"
      << "  -h, --help          this text\n"
      << "  --version           the program, its genus bound, target and journal identity\n"
      << "\n"
      << "Exit status: 0 done; 1 the processor lacks an instruction this build needs;\n"
      << "2 a file could not be opened, locked, read or written, or a journal was refused;\n"
      << "253 m above this build's largest; 254 k not in [1, m-1]; 255 wrong arguments\n"
      << "or a bad option.\n"
      << "\n"
      << "Examples:\n"
      << "  mkdir -p " << result_prefix_directory(result_prefix) << " && " << program << " 13 1\n"
      << "  " << program << " -j 0 --journal run.journal --stats run.csv 24 1\n";
}

std::string result_prefix_directory(const char *result_prefix) {
  std::string p = result_prefix;
  return p.substr(0, p.rfind('/'));
}

void print_version(std::ostream &out, const char *program, const char *version, const char *commit, int bound,
                   const char *target, const char *identity) {
  out << program << " " << version << " (" << (*commit ? std::string("commit ") + commit : "built outside git")
      << "): genus bound " << bound << ", " << target << " target, journal identity " << identity << "\n";
}
