#include "options.hpp"

#include <cstdlib>
#include <cstring>

const char *const option_list =
    "options: -j N (threads, 0 for all), --stats FILE, --journal FILE, --estimate [N] (probes), "
    "--seed S, --grid M1..M2 (in place of m and k), --exhaustive, --workers N (the plan's), --plan-tasks FILE, "
    "--measure (with --plan-tasks)";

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

  bool grid(options &opt) {
    const char *v;
    if (!value("--grid", v)) return false;
    std::string range = v;
    size_t dots = range.find("..");
    if (dots == std::string::npos || !all_digits(range.substr(0, dots).c_str()) ||
        !all_digits(range.substr(dots + 2).c_str()))
      return fail("--grid needs a range of m such as 13..20, not " + range);
    int64_t from, to;
    if (!count(range.substr(0, dots).c_str(), "--grid", 100000, from) ||
        !count(range.substr(dots + 2).c_str(), "--grid", 100000, to))
      return false;
    if (from < 2 || to < from) return fail("--grid needs 2 <= M1 <= M2, not " + range);
    opt.grid_from = int(from);
    opt.grid_to = int(to);
    return true;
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
      return grid(opt);
    } else if (a == "--estimate") {
      opt.estimate = 10000;
      // The number of probes is optional: it is there when m and k follow it.
      if (i < argc && all_digits(argv[i]) && argc - (i + 1) >= 2) {
        if (!count(argv[i++], "--estimate", 1000000000, opt.estimate)) return false;
      }
      if (opt.estimate == 0) return fail("--estimate needs at least one probe");
    } else if (a == "--seed") {
      if (!value("--seed", v) || !count(v, "--seed", INT64_MAX, n)) return false;
      opt.seed = uint64_t(n);
      opt.seeded = true;
    } else if (a == "--exhaustive") {
      opt.exhaustive = true;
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
  if (opt.grid_from > 0 && (!opt.journal.empty() || !opt.stats.empty() || opt.estimate > 0)) {
    error = "--grid runs without --journal, --stats or --estimate";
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
