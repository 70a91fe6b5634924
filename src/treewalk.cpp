// The program driver. This file is built for base x86-64: everything up to
// and including the processor check runs here, before any code built for the
// build's target.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "build_info.hpp"
#include "cpu_check.hpp"
#include "source_identity.hpp"
#include "estimate.hpp"
#include "executor.hpp"
#include "file_lock.hpp"
#include "grid_run.hpp"
#include "options.hpp"
#include "plan_dump.hpp"
#include "processes.hpp"
#include "progress.hpp"
#include "paths.hpp"
#include "result_file.hpp"
#include "run_files.hpp"
#include "run_stats.hpp"
#include "run_walk.hpp"
#include "thread_pool.hpp"

#ifndef TREEWALK_VERSION
#error "TREEWALK_VERSION must be defined by the build"
#endif
#ifndef RESULT_PREFIX
#error "RESULT_PREFIX must be defined by the build"
#endif
#ifndef TREEWALK_PROGRAM
#error "TREEWALK_PROGRAM must be defined by the build"
#endif
#if defined(TARGET_HASWELL)
constexpr isa_target build_target = isa_target::haswell;
#else
constexpr isa_target build_target = isa_target::nehalem;
#endif

constexpr const char *result_prefix = RESULT_PREFIX;

// What the statistics files name as their writer.
static stats_source this_build() { return {TREEWALK_PROGRAM, *build_commit ? build_commit : "unknown"}; }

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

static int processors_available() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

static long read_number(const char *path) {
  std::ifstream in(path);
  long n = -1;
  in >> n;
  return in ? n : -1;
}

// The threads one process may start: a generous multiple of the processors,
// within what the system lets a process have (each thread takes a stack
// and its guard among the process's mappings).
static int thread_limit() {
  long limit = 64L * processors_available();
  struct rlimit r;
  if (getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY) limit = std::min(limit, long(r.rlim_cur) / 2);
  long threads_max = read_number("/proc/sys/kernel/threads-max");
  if (threads_max > 0) limit = std::min(limit, threads_max / 2);
  long mappings = read_number("/proc/sys/vm/max_map_count");
  if (mappings > 0) limit = std::min(limit, mappings / 4);
  return int(std::max(limit, 1L));
}

// -j as the run will use it: 0 is every processor; more than the machine
// can give is cut down, with a line saying so. More threads than the
// processors the process may use is allowed, with a warning: they share
// those processors, and a walk is then several times slower than it looks.
static int threads_to_run(int asked) {
  if (asked == 0) return processors_available();
  int most = thread_limit();
  int threads = asked;
  if (asked > most) {
    std::cerr << "-j " << asked << " is more threads than this machine can run; running " << most << std::endl;
    threads = most;
  }
  // The line above says enough when the count was cut.
  int usable = processors_available();
  if (threads > usable && threads == asked)
    std::cerr << "Warning: " << threads << " threads share the " << usable << " processor"
              << (usable == 1 ? "" : "s") << " this process may run on (its affinity mask), so the run is slower; "
              << "the likely cause is an MPI launcher binding each process to a core: run mpirun with "
              << "--bind-to none or --map-by slot:PE=" << threads << ", or lower -j (-j 0 takes the mask's size)"
              << std::endl;
  return threads;
}

// Standard output failed (full, closed): the run reports it and fails.
static bool stdout_written() {
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  int err = errno;
  std::cerr << "Cannot write standard output: " << std::strerror(err ? err : EIO) << std::endl;
  return false;
}

// A start the program accepts: otherwise the process ends with the status of
// the first check that fails.
static bool has_digit(const char *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  if (*s == '-' || *s == '+') s++;
  return *s >= '0' && *s <= '9';
}

// The line after "k must be in [1,m-1]": which of the two is the cause.
static std::string range_cause(int64_t m, int64_t k, const char *m_text, const char *k_text) {
  if (m_text && !has_digit(m_text))
    return std::string("m = 0: the first argument ") + (*m_text ? "(" + std::string(m_text) + ") has no digits" : "is empty");
  if (m < 2) return "m = " + std::to_string(m) + ": m must be at least 2, so that some k lies in [1,m-1]";
  if (k_text && !has_digit(k_text))
    return std::string("k = 0: the second argument ") + (*k_text ? "(" + std::string(k_text) + ") has no digits" : "is empty");
  return "k = " + std::to_string(k) + ": with m = " + std::to_string(m) + ", k must be from 1 to " +
         std::to_string(m - 1);
}

static void check_start(int64_t m, int64_t k, const char *m_text = nullptr, const char *k_text = nullptr) {
  if (k <= 0 || k >= m) {
    std::cerr << "k must be in [1,m-1]" << std::endl;
    std::cerr << range_cause(m, k, m_text, k_text) << std::endl;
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

// SIGTERM (a batch system's time limit) or SIGINT during a run with a
// journal: the run stops where it is and keeps in its journal what its
// tasks have done, and the process then ends by that signal.
static std::atomic<bool> stop_asked{false};
static volatile sig_atomic_t stop_signal = 0;

extern "C" void ask_to_stop(int sig) {
  stop_signal = sig;
  stop_asked.store(true);
}

// How often a run with a journal keeps there what its running tasks have
// done, so that a run killed outright (SIGKILL, a machine lost) loses at most
// about that much of each: a minute, or TREEWALK_CHECKPOINT_SECONDS. Zero
// when the value is not a number of seconds above 0.
static std::chrono::milliseconds checkpoint_period() {
  const char *text = std::getenv("TREEWALK_CHECKPOINT_SECONDS");
  if (!text || !*text) return std::chrono::seconds(60);
  char *end = nullptr;
  double seconds = std::strtod(text, &end);
  if (*end || !(seconds >= 0.001 && seconds <= 1e7)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(int64_t(seconds * 1000));
}

// Fixed points from the environment, for tests that need a run stopped or
// held part way whatever the machine's speed: TREEWALK_SIGNAL_AFTER_TASKS=N:S
// sends the process signal S once N tasks are done and kept in the journal;
// TREEWALK_HOLD_AFTER_TASKS=N holds the run there, says so on standard
// error, and goes on once standard input ends; N = 0 holds a planned run
// before its plan is made. A sequential walk counts its reports of children
// treated (one per 65536 at most) as tasks.
struct fixed_points {
  uint64_t signal_after = 0, hold_after = 0;
  bool hold = false;
  int signal = 0;
  bool given() const { return signal_after || hold; }
};

// False after the one-line reason when a variable is set but not well formed.
static bool read_fixed_points(fixed_points &f) {
  auto count = [](const char *text, const char *end, uint64_t &n, uint64_t least = 1) {
    n = 0;
    if (text == end || end - text > 12) return false;
    for (const char *c = text; c < end; c++) {
      if (*c < '0' || *c > '9') return false;
      n = 10 * n + uint64_t(*c - '0');
    }
    return n >= least;
  };
  if (const char *text = std::getenv("TREEWALK_HOLD_AFTER_TASKS"); text && *text) {
    if (!count(text, text + std::strlen(text), f.hold_after, 0)) {
      std::cerr << "TREEWALK_HOLD_AFTER_TASKS must be a number of tasks, not \"" << text << "\"" << std::endl;
      return false;
    }
    f.hold = true;
  }
  if (const char *text = std::getenv("TREEWALK_SIGNAL_AFTER_TASKS"); text && *text) {
    const char *colon = std::strchr(text, ':');
    uint64_t sig = 0;
    if (!colon || !count(text, colon, f.signal_after) || !count(colon + 1, colon + std::strlen(colon), sig) ||
        sig >= uint64_t(NSIG)) {
      std::cerr << "TREEWALK_SIGNAL_AFTER_TASKS must be tasks:signal, such as 3:9, not \"" << text << "\"" << std::endl;
      return false;
    }
    f.signal = int(sig);
  }
  return true;
}

// Whether standard input has ended; what comes before its end is read and dropped.
static bool input_ended() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  char buffer[256];
  while (poll(&in, 1, 0) > 0) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return !(n < 0 && (errno == EINTR || errno == EAGAIN));
  }
  return false;
}

static std::function<bool(uint64_t)> pause_at(const fixed_points &f) {
  if (!f.given()) return {};
  auto signalled = std::make_shared<bool>(false), said = std::make_shared<bool>(false),
       released = std::make_shared<bool>(false);
  return [f, signalled, said, released](uint64_t done) {
    if (f.signal_after && done >= f.signal_after && !*signalled) {
      *signalled = true;
      raise(f.signal);
    }
    if (!f.hold || done < f.hold_after || *released) return false;
    if (!*said) {
      std::cerr << "Held after " << done << " tasks until standard input ends" << std::endl;
      *said = true;
    }
    *released = input_ended();
    return !*released;
  };
}

// Only where the executor can stop its tasks: a process of an MPI job ends
// at the signal as before.
static void stop_on_signals(const options &opt) {
  if (opt.journal.empty() || every_run_planned) return;
  struct sigaction a {};
  a.sa_handler = ask_to_stop;
  sigemptyset(&a.sa_mask);
  sigaction(SIGTERM, &a, nullptr);
  sigaction(SIGINT, &a, nullptr);
}

// A run stopped by a signal says where its work is kept and ends by it.
static void end_if_stopped(const options &opt, int status) {
  if (status == 0 || stop_signal == 0) return;
  std::cerr << "Stopped by signal " << int(stop_signal) << " (" << strsignal(stop_signal) << "): journal "
            << opt.journal << " keeps what was done; the same command resumes the run" << std::endl;
  signal(stop_signal, SIG_DFL);
  raise(stop_signal);
}

// Every accepted k of the range for every m of the range as one run,
// largest estimated subtrees first. Every file is checked before any is
// touched; each result file is locked when its turn comes.
static int run_grid(const options &opt, const run_settings &settings) {
  std::vector<gate_file> results;
  std::vector<grid_mark::cell> cells;
  for (auto [m, k] : opt.grid.cells()) {
    results.push_back({"result file", "Cannot open result file", result_name(m, k), file_use::stream});
    cells.push_back({directory_of(result_prefix), m, k});
  }
  // Plans only: the statistics file is named for the plans' identity, and
  // neither it nor any result file is touched.
  if (opt.plan_only) results.clear();
  run_files files(opt.journal, opt.plan_only ? std::string() : opt.stats);
  if (!files.check(results)) return 2;
  auto fail = [&] {
    files.discard_created();
    return 2;
  };
  if (!files.lock()) return fail();
  grid_mark mark;
  grid_mark::cell taken;
  if (!opt.plan_only && !mark.take(cells, taken)) {
    std::cerr << "Result file " << result_name(taken.m, taken.k)
              << " belongs to another grid running in this folder; a grid waits for no other grid: wait for that "
                 "one to end, or choose (m, k) it does not write" << std::endl;
    return fail();
  }
  grid_request request;
  static_cast<run_settings &>(request) = settings;
  request.grid = opt.grid;
  request.journal_lock = files.journal();
  request.stats_lock = files.stats();
  request.source = this_build();
  request.result_name = result_name;
  request.plan_only = opt.plan_only;
  request.plan_profile = !opt.stats.empty();
  request.say = [](const std::string &line) {
    std::cout << line << std::endl;
    return stdout_written();
  };
  int status = run_grid_planned(request);
  // A grid refused before it wrote anything leaves no file of its own.
  files.finish(status != 0);
  return status;
}

static int run_one(const options &opt, const run_settings &settings, int m, int k) {
  // Every file is checked and locked before anything is written: a run that
  // fails here leaves every file as it was.
  result_file result(result_name(m, k));
  run_files files(opt.journal, opt.stats);
  if (!files.check({{"result file", "Cannot open result file", result.name(), file_use::stream}})) return 2;
  if (!result.lock()) return 2;
  auto fail = [&] {
    result.discard();
    files.discard_created();
    return 2;
  };
  if (!files.lock()) return fail();

  // The banner once the journal is accepted, just before the result file
  // is opened: a refused run prints nothing on standard output.
  auto begin = std::chrono::system_clock::now();
  auto announce = [&] {
    std::cout << "Testing Wilf's conjecture for numerical semigroups of genus <= " << genus_bound
              << " which are sons of O_{" << m << "}\\{" << m + k << "}." << std::endl;
    return stdout_written();
  };

  run_stats stats;
  run_stats *profile = opt.stats.empty() ? nullptr : &stats;
  run_request request{m, k, settings.threads, opt.journal, profile};
  static_cast<run_settings &>(request) = settings;
  request.result = &result;
  request.journal_lock = files.journal();
  request.announce = announce;
  int status = run_walk(request).status;
  files.finish(false);
  // Refused before the result file was opened: nothing was written.
  if (status != 0) return result.is_open() ? status : fail();

  double ticks = seconds_since(begin);
  std::cout << " Computation time = ";
  std::cout.precision(4);
  std::cout << ticks << " s." << std::endl;
  bool shown = stdout_written();

  if (!result.close()) return 2;
  const char *walk = opt.exhaustive ? "exhaustive" : "skipping";
  if (profile && !files.stats()->rewrite(stats.csv(ind_t(m), walk, this_build()))) {
    int err = errno;
    std::cerr << "Cannot write statistics file " << opt.stats << ": " << std::strerror(err) << std::endl;
    return 2;
  }
  return shown ? 0 : 2;
}

// The plan's tasks written out: the listing goes through the same gate as
// every file a run writes, and is locked before it is emptied.
static int run_plan_dump(const options &opt, plan_dump_request request) {
  const std::string &path = opt.plan_tasks_file;
  if (!check_run_files({{"plan listing", "Cannot write plan tasks", path, file_use::stream}})) return 2;
  // It takes the place of nothing but an earlier listing: never of a result
  // file of its starts, whether there yet or not, nor of a journal.
  for (auto [m, k] : request.starts.cells())
    if (!check_distinct_files({{"plan listing", path}, {"result file", result_name(m, k)}}).empty()) {
      std::cerr << "Cannot write plan tasks " << path << ": it is the result file of m = " << m << ", k = " << k
                << "; name another file for the listing" << std::endl;
      return 2;
    }
  locked_file listing;
  if (!lock_run_file(listing, path, "Plan listing", "Cannot write plan tasks", true)) return 2;
  std::string before;
  if (!listing.read_all(before)) {
    int err = errno;
    std::cerr << "Cannot read plan listing " << path << ": " << std::strerror(err) << std::endl;
    return 2;
  }
  if (!before.empty() && before.compare(0, 21, "# tasks of the plans ") != 0) {
    std::string head = before.substr(0, std::min(before.find('\n'), size_t(60)));
    bool journal = head.compare(0, 9, "treewalk ") == 0 && head.find(" journal") != std::string::npos;
    std::cerr << "Cannot write plan tasks " << path << ": it holds "
              << (journal ? "a journal" : "something other than a plan listing") << " (its first line is '" << head
              << "'); a listing takes the place of an earlier listing only: name another file" << std::endl;
    return 2;
  }
  request.out = &listing;
  int status = dump_plan(request);
  // Refused or failed before a line was written: no file of its own left.
  if (status != 0) listing.discard_if_left_empty();
  return status;
}

// A standard stream that is closed gets a descriptor that fails every write,
// so that no file the run opens takes its place and its failures show.
static void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDONLY);
}

int main(int argc, char **argv) {
  hold_standard_descriptors();
  start_processes(&argc, &argv);
  bool lead = process_rank() == 0;
  if (!lead) {
    // Only the first process speaks; the others decide the same and stay quiet.
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
  }
  options opt;
  std::string error;
  std::vector<const char *> numbers;
  const char *name = argc > 0 ? argv[0] : "";
  if (int refused = read_options(argc, argv, opt, numbers, error)) {
    std::cerr << error << std::endl;
    if (refused == 2) return 2;
    std::exit(-1);
  }
  // Before the processor check: text only, from code built for base x86-64.
  if (opt.help || opt.version) {
    if (opt.help)
      print_help(std::cout, name, int(genus_bound), int(max_multiplicity), result_prefix);
    else
      print_version(std::cout, name, TREEWALK_VERSION, build_commit, int(genus_bound),
                    build_target == isa_target::haswell ? "Haswell-class" : "Nehalem-class", source_digest);
    std::cout.flush();
    return stdout_written() ? 0 : 2;
  }
  bool grid = opt.grid.given();
  if (numbers.size() != (grid ? 0 : 2)) {
    std::cerr << "Usage : " << name << " [m] [k] with k in [1,m-1]" << std::endl;
    // The line above is what the program has always said; a second line
    // tells what went wrong and where the rest is explained.
    if (!opt.file_like_number.empty()) {
      const std::string &both = opt.file_like_number;
      std::string option = both.substr(0, both.find(' ')), value = both.substr(both.find(' ') + 1);
      std::cerr << option << " took " << value << " as its file name: " << option << " needs a file (" << option
                << " FILE), then m and k; see " << name << " --help" << std::endl;
    } else if (opt.given) {
      std::cerr << (grid ? "--grid takes the place of m and k" : "Give m and k, with options before or after them")
                << "; see " << name << " --help" << std::endl;
    } else {
      std::cerr << "Give two numbers, m and k; " << name << " --help lists the options" << std::endl;
    }
    std::exit(-1);
  }
  int64_t m = 0, k = 0;
  if (grid) {
    check_start(opt.grid.m_to, 1);
  } else {
    m = read_int(numbers[0]);
    k = read_int(numbers[1]);
    check_start(m, k, numbers[0], numbers[1]);
  }
  const std::chrono::milliseconds checkpoint = checkpoint_period();
  if (checkpoint.count() == 0) {
    std::cerr << "TREEWALK_CHECKPOINT_SECONDS must be a number of seconds from 0.001 to 1e7, not \""
              << std::getenv("TREEWALK_CHECKPOINT_SECONDS") << "\"" << std::endl;
    std::exit(-1);
  }
  fixed_points points;
  if (!read_fixed_points(points)) std::exit(-1);
  cpu_verdict cpu = check_processor(read_cpu_features(), build_target);
  if (cpu.status != 0) {
    std::cerr << cpu.message << std::endl;
    return cpu.status;
  }
  if (lead && isatty(STDERR_FILENO)) guard_standard_streams(isatty(STDOUT_FILENO), true);
  int threads = opt.threads < 0 ? opt.threads : threads_to_run(opt.threads);
  // The one pool of this process: every thread of its planned walks, their
  // plans and estimates, -j of them; an estimate measures the speed of -j 0
  // on every processor. The sequential walk needs none.
  std::unique_ptr<thread_pool> pool;
  if (opt.probes > 0) {
    if (lead) pool = std::make_unique<thread_pool>(processors_available());
  } else if (every_run_planned || grid || threads >= 0 || !opt.journal.empty() || !opt.plan_tasks_file.empty()) {
    pool = std::make_unique<thread_pool>(threads);
  }
  if (!opt.plan_tasks_file.empty())
    return !lead ? 0 : run_plan_dump(opt, {opt.plan_tasks_file, grid ? opt.grid : grid_range::of(int(m), int(k)),
                                           opt.workers ? opt.workers : run_workers(threads), opt.measure,
                                           opt.exhaustive, nullptr, pool.get()});
  // Plans are made on the first process alone: the others have no task.
  if (opt.plan_only && !lead) return 0;
  if (!lead) {
    if (opt.probes <= 0) serve_tasks(*pool, !opt.stats.empty(), opt.exhaustive);
    return 0;
  }
  if (opt.probes > 0) {
    uint64_t seed = opt.seeded ? opt.seed
                               : uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    int status = grid ? run_grid_estimate(opt.grid, uint64_t(opt.probes), seed, *pool, opt.exhaustive)
                      : run_estimate(int(m), int(k), uint64_t(opt.probes), opt.probes_given, seed, *pool,
                                     opt.exhaustive);
    return stdout_written() ? status : 2;
  }
  stop_on_signals(opt);
  run_settings settings;
  settings.threads = threads;
  settings.pool = pool.get();
  settings.workers = opt.workers;
  settings.exhaustive = opt.exhaustive;
  settings.journal = opt.journal;
  settings.progress = opt.progress;
  settings.terminal = isatty(STDERR_FILENO);
  settings.stop = &stop_asked;
  settings.checkpoint = checkpoint;
  settings.pause = pause_at(points);
  int status = grid ? run_grid(opt, settings) : run_one(opt, settings, int(m), int(k));
  end_if_stopped(opt, status);
  if (status == 0 && !opt.plan_only) stop_serving();
  end_processes(status);
  return status;
}
