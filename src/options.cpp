#include "options.hpp"

#include <cstdlib>
#include <algorithm>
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
  const char *inline_value = nullptr;  // the VALUE of --name=VALUE
  int estimate_count_at = -1;          // where a number right after --estimate stands
  std::string file_like_number{};      // "--stats 13": a file option that took a number

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
  bool value(const char *option, const char *&v) {
    if (inline_value) {
      v = inline_value;
      return true;
    }
    if (i >= argc) return fail(std::string(option) + " needs a value");
    v = argv[i++];
    return true;
  }
  bool no_value(const std::string &option) {
    return !inline_value || fail(option + " takes no value, not " + option + "=" + inline_value);
  }
  // A file of the run: an empty name would silently mean none, and a value
  // that looks like an option is taken for a forgotten name unless written
  // --name=-x.
  bool file_name(const char *option, std::string &name) {
    const char *v;
    if (!inline_value && i >= argc) return fail(std::string(option) + " needs a value: a file name (" + option + " FILE)");
    bool joined = inline_value != nullptr;
    if (!value(option, v)) return false;
    if (!*v) return fail(std::string(option) + " needs a file name, not an empty one");
    if (!joined && v[0] == '-' && v[1] != '\0')
      return fail(std::string(option) + " needs a file name, not " + v + "; a file whose name starts with - is given as " +
                  option + "=" + v);
    name = v;
    if (all_digits(v)) file_like_number = std::string(option) + " " + v;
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

  // One option, its name already split from an inline value; `name` is
  // what repeats are told by.
  bool one(options &opt, const std::string &a, std::string &name) {
    int64_t n;
    const char *v;
    name = a;
    if (a == "-j" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
      name = "-j";
      v = a.size() > 2 ? argv[i - 1] + 2 : (i < argc ? argv[i++] : "");
      if (!count(v, "-j", 100000, n)) return false;
      opt.threads = int(n);
    } else if (a == "--stats") {
      return file_name("--stats", opt.stats);
    } else if (a == "--journal") {
      return file_name("--journal", opt.journal);
    } else if (a == "--grid") {
      return range("--grid", "m", 2, opt.grid.m_from, opt.grid.m_to);
    } else if (a == "--k") {
      return range("--k", "k", 1, opt.grid.k_from, opt.grid.k_to);
    } else if (a == "--progress") {
      return seconds("--progress", opt.progress);
    } else if (a == "--estimate") {
      opt.probes = 10000;
      if (inline_value) {
        if (!count(inline_value, "--estimate", 1000000000, opt.probes)) return false;
        opt.probes_given = true;
      } else if (i < argc && all_digits(argv[i])) {
        // The number of probes is optional: whether this one is it or m
        // is known once every argument has been read.
        estimate_count_at = i;
      }
      if (opt.probes == 0) return fail("--estimate needs at least one probe");
    } else if (a == "--seed") {
      if (!value("--seed", v) || !count(v, "--seed", INT64_MAX, n)) return false;
      opt.seed = uint64_t(n);
      opt.seeded = true;
    } else if (a == "--exhaustive") {
      opt.exhaustive = true;
      return no_value(a);
    } else if (a == "-h" || a == "--help") {
      opt.help = true;
      name = "--help";
      return no_value(a);
    } else if (a == "--version") {
      opt.version = true;
      return no_value(a);
    } else if (a == "--workers") {
      if (!value("--workers", v) || !count(v, "--workers", 100000000, n)) return false;
      if (n == 0) return fail("--workers needs at least one worker");
      opt.workers = long(n);
    } else if (a == "--plan-tasks") {
      return file_name("--plan-tasks", opt.plan_tasks_file);
    } else if (a == "--measure") {
      opt.measure = true;
      return no_value(a);
    } else {
      return fail("Unknown option " + a + (inline_value ? std::string("=") + inline_value : "") + " (" +
                  option_list + ")");
    }
    return true;
  }
};

}  // namespace

int read_options(int argc, const char *const *argv, options &opt, std::vector<const char *> &numbers,
                 std::string &error) {
  reader r{argc, argv, 1, error};
  std::vector<std::string> seen;
  std::vector<int> number_at;
  bool only_numbers = false;
  while (r.i < argc) {
    const char *arg = argv[r.i++];
    if (only_numbers || !is_option(arg)) {
      numbers.push_back(arg);
      number_at.push_back(r.i - 1);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      only_numbers = true;
      continue;
    }
    opt.given = true;
    std::string a = arg;
    r.inline_value = nullptr;
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      r.inline_value = arg + eq + 1;
      a.resize(eq);
    }
    std::string name;
    if (!r.one(opt, a, name)) return 255;
    // Help and version ask for text only: saying so twice does no harm.
    if (name != "--help" && name != "--version") {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        error = name + " is given twice; give it once";
        return 2;
      }
      seen.push_back(name);
    }
  }
  // A number right after --estimate is its probes when the line has one
  // number more than the run needs (none for a grid, else m and k).
  size_t wanted = opt.grid.given() ? 0 : 2;
  if (r.estimate_count_at >= 0 && numbers.size() > wanted) {
    size_t at = size_t(std::find(number_at.begin(), number_at.end(), r.estimate_count_at) - number_at.begin());
    if (at < numbers.size()) {
      if (!r.count(numbers[at], "--estimate", 1000000000, opt.probes)) return 255;
      opt.probes_given = true;
      if (opt.probes == 0) {
        error = "--estimate needs at least one probe";
        return 255;
      }
      numbers.erase(numbers.begin() + long(at));
    }
  }
  if (!opt.grid.given() && (opt.grid.k_from != 1 || opt.grid.k_to != 0)) {
    error = "--k goes with --grid";
    return 255;
  }
  if (opt.measure && opt.plan_tasks_file.empty()) {
    error = "--measure goes with --plan-tasks";
    return 255;
  }
  if (!opt.plan_tasks_file.empty() && (!opt.journal.empty() || !opt.stats.empty() || opt.probes > 0)) {
    error = "--plan-tasks writes the plan only, without --journal, --stats or --estimate";
    return 255;
  }
  // Options that would be silently ignored are refused as not meant.
  if (opt.probes > 0 && (!opt.journal.empty() || !opt.stats.empty())) {
    error = std::string("--estimate only estimates the walk and writes no file, so it takes no ") +
            (opt.journal.empty() ? "--stats" : "--journal") + "; leave out --estimate to run the walk";
    return 2;
  }
  if (opt.seeded && opt.probes <= 0) {
    error = "--seed sets the estimate's random numbers and goes with --estimate";
    return 2;
  }
  opt.file_like_number = r.file_like_number;
  // Every k is at most m - 1, so the largest m decides whether any is left.
  if (opt.grid.given() && opt.grid.empty()) {
    error = opt.grid.options() + " selects no (m, k): k is at most m - 1 = " +
            std::to_string(opt.grid.m_to - 1);
    return 2;
  }
  return 0;
}

void print_help(std::ostream &out, const char *program, int bound, int largest_m, const char *result_prefix) {
  out << "Usage: " << program << " [options] m k      (1 <= k <= m - 1, m <= " << largest_m << " in this build)\n"
      << "       " << program << " [options] --grid M1..M2 [--k K1..K2]\n"
      << "\n"
      << "Tests Wilf's conjecture on the descendants of O_m minus m + k, down to genus " << bound << ".\n"
      << "This build takes m from 2 to " << largest_m << ", the largest multiplicity its records hold.\n"
      << "Writes every descendant with Wilf number at most rho, e >= 3, left_primitive >= 2 and\n"
      << "conductor > 3 min, and every counterexample, as a line of " << result_prefix << "<m>_<k>.\n"
      << "\n"
      << "Options (before or after m and k; a long option's value also as --name=VALUE):\n"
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
      << "2 a file could not be opened, locked, read or written, a journal was refused, an\n"
      << "option was given twice or a grid selects no (m, k); 253 m above this build's\n"
      << "largest; 254 k not in [1, m-1]; 255 wrong arguments or a bad option.\n"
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
