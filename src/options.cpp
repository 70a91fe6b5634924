#include "options.hpp"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "paths.hpp"

namespace {

// A negative number is an argument, not an option.
bool is_option(const char *arg) {
  // An empty string fails on arg[0], so arg[1] is not read past its end. A lone "-" counts as an
  // argument.
  return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9');
}

// Refuses the signs and leading blanks that strtoll would accept, and the empty string, so what
// passes can be converted without looking for leftovers.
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
  // An option that only switches something on.
  bool flag(const std::string &option, bool &on) {
    on = true;
    return no_value(option);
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
  // The option's value, joined or next, as a count.
  bool count_value(const char *option, int64_t most, int64_t &n) {
    const char *v;
    return value(option, v) && count(v, option, most, n);
  }

  // A range A..B of m or of k, with lowest the least A.
  bool range(const char *option, const char *what, int lowest, int &from_out, int &to_out) {
    const char *v;
    if (!value(option, v)) return false;
    std::string range = v;
    size_t dots = range.find("..");
    // "13..20" has its dots at 2 and splits into "13" and "20". A missing side is empty and so not
    // all digits, and "1...3" leaves ".3" on the right, which fails too.
    if (dots == std::string::npos || !all_digits(range.substr(0, dots).c_str()) ||
        !all_digits(range.substr(dots + 2).c_str()))
      return fail(std::string(option) + " needs a range of " + what + " such as 13..20, not " + range);
    int64_t from, to;
    if (!count(range.substr(0, dots).c_str(), option, 100000, from) ||
        !count(range.substr(dots + 2).c_str(), option, 100000, to))
      return false;
    // A lowest of at least 1 also keeps zero free to mean "not given" in grid_from and k_to, which
    // read_options relies on.
    if (from < lowest || to < from)
      return fail(std::string(option) + " needs " + std::to_string(lowest) + " <= " + (what[0] == 'm' ? "M1 <= M2" : "K1 <= K2") +
                  ", not " + range);
    // Both ends are at most 100000 here, so they fit an int. The outputs stay untouched when any
    // check fails.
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
    // strtod also takes blanks, signs, exponents, hexadecimal, "inf" and "nan"; allowing digits
    // and dots only, with a digit first, rules those out. "1.2.3" passes this test but leaves *end
    // at the second dot.
    bool digits_only = *v >= '0' && *v <= '9';
    for (const char *c = v; *c; c++) digits_only = digits_only && ((*c >= '0' && *c <= '9') || *c == '.');
    if (!digits_only || *end || !(x > 0) || x > 1e6)
      return fail(std::string(option) + " needs a number of seconds above 0 and up to 1e6, not " + v);
    out = x;
    return true;
  }

  // One option, its name already split from an inline value; `name` is
  // what repeats are told by.
  bool one(options &opt, const std::string &a, std::string &name);
};

// Every option, in the order --help lists them: its names, how --help
// shows it and what it says there (lines apart by '\n'), how the refusal
// of an unknown option lists it, and how it is read, from `given`, the
// option as it stands on the line.
struct option_entry {
  const char *name, *alias;  // alias: another name, or null
  const char *usage, *help, *listed;
  bool (*read)(reader &r, options &opt, const std::string &given);
};

const option_entry option_table[] = {
    {"-j", nullptr, "-j N", "the walk on N threads; 0 for every processor", "-j N (threads, 0 for all)",
     [](reader &r, options &opt, const std::string &given) {
       // Its value also joined to it: -j4.
       const char *v = given.size() > 2 ? r.argv[r.i - 1] + 2 : (r.i < r.argc ? r.argv[r.i++] : "");
       int64_t n;
       if (!r.count(v, "-j", 100000, n)) return false;
       opt.threads = int(n);
       return true;
     }},
    {"--exhaustive", nullptr, "--exhaustive",
     "visit every descendant, also below nodes whose bound proves\n"
     "that no line lies there (the default leaves those out)",
     "--exhaustive",
     [](reader &r, options &opt, const std::string &given) { return r.flag(given, opt.exhaustive); }},
    {"--journal", nullptr, "--journal FILE", "keep what is done in FILE; a run killed part way resumes",
     "--journal FILE",
     [](reader &r, options &opt, const std::string &) { return r.file_name("--journal", opt.journal); }},
    {"--stats", nullptr, "--stats FILE", "the walk's profile as CSV: per genus, or per (m, k) for a grid",
     "--stats FILE", [](reader &r, options &opt, const std::string &) { return r.file_name("--stats", opt.stats); }},
    {"--estimate", nullptr, "--estimate [N]",
     "estimate the walk from N random probes (10000) and its time;\n"
     "writes no result file",
     "--estimate [N] (probes)",
     [](reader &r, options &opt, const std::string &) {
       opt.probes = 10000;
       if (r.inline_value) {
         if (!r.count(r.inline_value, "--estimate", 1000000000, opt.probes)) return false;
         opt.probes_given = true;
       } else if (r.i < r.argc && all_digits(r.argv[r.i])) {
         // The number of probes is optional: whether this one is it or m
         // is known once every argument has been read.
         r.estimate_count_at = r.i;
       }
       return opt.probes != 0 || r.fail("--estimate needs at least one probe");
     }},
    {"--seed", nullptr, "--seed S", "the estimate's random numbers", "--seed S",
     [](reader &r, options &opt, const std::string &) {
       int64_t n;
       if (!r.count_value("--seed", INT64_MAX, n)) return false;
       opt.seed = uint64_t(n);
       opt.seeded = true;
       return true;
     }},
    {"--grid", nullptr, "--grid M1..M2", "every k of every m from M1 to M2, in place of m and k",
     "--grid M1..M2 (in place of m and k)",
     [](reader &r, options &opt, const std::string &) {
       return r.range("--grid", "m", 2, opt.grid.m_from, opt.grid.m_to);
     }},
    {"--k", nullptr, "--k K1..K2", "with --grid: only these k", "--k K1..K2 (with --grid: those k only)",
     [](reader &r, options &opt, const std::string &) {
       return r.range("--k", "k", 1, opt.grid.k_from, opt.grid.k_to);
     }},
    {"--progress", nullptr, "--progress SECONDS", "a progress line on standard error at this interval",
     "--progress SECONDS (a line on standard error at that interval)",
     [](reader &r, options &opt, const std::string &) { return r.seconds("--progress", opt.progress); }},
    {"--workers", nullptr, "--workers N",
     "make plans (journal, grid, MPI) for N workers, processes\n"
     "times threads, whatever this run has: a journal resumes\n"
     "only with the workers it was planned for",
     "--workers N (the plan's)",
     [](reader &r, options &opt, const std::string &) {
       int64_t n;
       if (!r.count_value("--workers", 100000000, n)) return false;
       if (n == 0) return r.fail("--workers needs at least one worker");
       opt.workers = long(n);
       return true;
     }},
    {"--plan-tasks", nullptr, "--plan-tasks FILE",
     "write the plan's tasks with their estimates to FILE and\n"
     "run nothing",
     "--plan-tasks FILE",
     [](reader &r, options &opt, const std::string &) { return r.file_name("--plan-tasks", opt.plan_tasks_file); }},
    {"--measure", nullptr, "--measure", "with --plan-tasks: walk every task alone and time it",
     "--measure (with --plan-tasks)",
     [](reader &r, options &opt, const std::string &given) { return r.flag(given, opt.measure); }},
    {"--plan-only", nullptr, "--plan-only",
     "with --grid and --journal: make the plan of every (m, k)\n"
     "into the journal and walk nothing; the grid's run takes\n"
     "them from there",
     "--plan-only (with --grid and --journal)",
     [](reader &r, options &opt, const std::string &given) { return r.flag(given, opt.plan_only); }},
    {"--help", "-h", "-h, --help", "this text", "--help",
     [](reader &r, options &opt, const std::string &given) { return r.flag(given, opt.help); }},
    {"--version", nullptr, "--version", "the program, its genus bound, target and journal identity", "--version",
     [](reader &r, options &opt, const std::string &given) { return r.flag(given, opt.version); }},
};

bool reader::one(options &opt, const std::string &a, std::string &name) {
  for (const option_entry &e : option_table) {
    // A short option's value may be joined to it (-j4).
    bool joined = e.name[1] != '-' && a.size() > 2 && a.compare(0, 2, e.name) == 0;
    if (a == e.name || (e.alias && a == e.alias) || joined) {
      name = e.name;
      return e.read(*this, opt, a);
    }
  }
  std::string listed;
  for (const option_entry &e : option_table) listed += std::string(listed.empty() ? "" : ", ") + e.listed;
  return fail("Unknown option " + a + (inline_value ? std::string("=") + inline_value : "") + " (options: " +
              listed + ")");
}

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
  if (opt.plan_only && (!opt.grid.given() || opt.journal.empty() || !opt.plan_tasks_file.empty() || opt.probes > 0)) {
    error = "--plan-only makes a grid's plans into its journal: it goes with --grid and --journal, without "
            "--plan-tasks or --estimate";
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
      << "Options (before or after m and k; a long option's value also as --name=VALUE):\n";
  // The text in a column of its own, from the 23rd.
  for (const option_entry &e : option_table) {
    out << "  " << e.usage << std::string(20 - std::strlen(e.usage), ' ');
    for (const char *c = e.help; *c; c++)
      if (*c == '\n')
        out << "\n" << std::string(22, ' ');
      else
        out << *c;
    out << "\n";
  }
  out << "\n"
      << "Exit status: 0 done; 1 the processor lacks an instruction this build needs;\n"
      << "2 a file could not be opened, locked, read or written, a journal was refused, an\n"
      << "option was given twice or a grid selects no (m, k); 253 m above this build's\n"
      << "largest; 254 k not in [1, m-1]; 255 wrong arguments or a bad option.\n"
      << "\n"
      << "Examples:\n"
      << "  mkdir -p " << directory_of(result_prefix) << " && " << program << " 13 1\n"
      << "  " << program << " -j 0 --journal run.journal --stats run.csv 24 1\n";
}

// An empty commit selects the "built outside git" wording; the pointer is read, so it must not be
// null.
void print_version(std::ostream &out, const char *program, const char *version, const char *commit, int bound,
                   const char *target, const char *identity) {
  out << program << " " << version << " (" << (*commit ? std::string("commit ") + commit : "built outside git")
      << "): genus bound " << bound << ", " << target << " target, journal identity " << identity << "\n";
}
