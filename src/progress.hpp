// Progress on standard error: with --progress SECONDS one line per interval,
// for logs and batch systems; without it, on a terminal, one line refreshed
// about once a second and erased at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The one line refreshed in place on a terminal. Everything else that goes
// to the same terminal erases it first, so that no line runs into it; the
// next refresh draws it again.
void show_terminal_line(const std::string &text);
void clear_terminal_line();
// A line of its own on standard error, after erasing the refreshed line.
void say_on_terminal(const std::string &line);
// From here on every line written through std::cout (when standard output
// is a terminal) and std::cerr (when standard error is) erases the
// refreshed line first.
void guard_standard_streams(bool stdout_terminal, bool stderr_terminal);

class progress_meter {
 public:
  // every: seconds between lines, 0 for none; terminal: whether standard
  // error is one (a line refreshed in place when no interval is asked for).
  progress_meter(double every, bool terminal);
  ~progress_meter();  // erases a refreshed line
  progress_meter(const progress_meter &) = delete;
  progress_meter &operator=(const progress_meter &) = delete;

  bool on() const { return every_ > 0; }
  // How often update is worth calling.
  std::chrono::microseconds period() const;
  // The share of the work that earlier runs did, for a resumed run.
  void resumed_at(double fraction) { first_fraction_ = fraction; }
  // The walk starts now: what came before (its estimate) is no part of its
  // speed or its time left.
  void walk_starts() { begin_ = last_ = clock::now(); }
  // A line of its own, such as where a resumed run starts.
  void say(const std::string &line);
  // The share of the work done by the estimates (what was done before this
  // run started included), the children treated in this run and what else
  // the line should tell; writes a line when one is due.
  void update(double fraction, uint64_t children, const std::string &extra = "");
  // The same for the walk on threads, whose line in place on a terminal
  // tells the children, their rate and the seconds, then `extra`.
  void update_walk(double fraction, uint64_t children, const std::string &extra);

 private:
  using clock = std::chrono::steady_clock;
  bool due(clock::time_point now);
  double every_;
  bool refresh_;  // on a terminal, in place
  bool shown_ = false;
  clock::time_point begin_, last_;
  double first_fraction_ = 0;
};

// Calls `sample` every period on a thread of its own, for walks that run
// on this thread; stops when destroyed.
class progress_sampler {
 public:
  progress_sampler(const progress_meter &meter, std::function<void()> sample);
  ~progress_sampler();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};
