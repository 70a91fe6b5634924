/*
 * Keeps one refreshed status line and ordinary output from running into each other on a terminal,
 * and works out what progress lines say and when. Everything written goes through terminal_mutex,
 * which also guards line_shown and lines_open. A line_guard placed under std::cout or std::cerr
 * erases the refreshed line before passing text on. progress_meter decides whether a line is due
 * and words it, while progress_sampler calls back at the meter's period from its own thread.
 */
#include "progress.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace {

// Guards the refreshed line and the standard streams' guards.
std::mutex terminal_mutex;
bool line_shown = false;
// A line of the standard streams written in part (a unit-buffered stream
// flushes every piece): the refreshed line waits for its end.
int lines_open = 0;

// The caller holds terminal_mutex. The sequence returns to the first column and erases to the end
// of the line; it goes through stdio, not std::cerr, whose guard would take the mutex again.
void clear_locked() {
  if (!line_shown) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  line_shown = false;
}

// Passes whole lines on to `to`, each after erasing the refreshed line.
class line_guard : public std::streambuf {
 public:
  explicit line_guard(std::streambuf *to) : to_(to) {}

 protected:
  int overflow(int c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(terminal_mutex);
    pending_ += char(c);
    return c != '\n' || emit() ? c : traits_type::eof();
  }
  // A newline anywhere sends all that is pending, the part after it too: "a\nb" goes out whole and
  // leaves the line open. Without one the text waits for a newline or a flush.
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(terminal_mutex);
    pending_.append(s, size_t(n));
    return !std::memchr(s, '\n', size_t(n)) || emit() ? n : 0;
  }
  int sync() override {
    std::lock_guard<std::mutex> lock(terminal_mutex);
    return emit() && to_->pubsync() == 0 ? 0 : -1;
  }

 private:
  // The caller holds terminal_mutex. lines_open changes only when this stream goes from complete
  // to open or back: "Cannot " flushed makes it 1, "open\n" after it makes it 0 again. Pending
  // text is dropped even when the write fails.
  bool emit() {
    if (pending_.empty()) return true;
    clear_locked();
    bool ok = to_->sputn(pending_.data(), std::streamsize(pending_.size())) == std::streamsize(pending_.size());
    bool open = pending_.back() != '\n';
    if (open != open_) lines_open += open ? 1 : -1;
    open_ = open;
    pending_.clear();
    return ok;
  }
  std::streambuf *to_;
  std::string pending_;
  bool open_ = false;  // the last line written is not complete
};

}  // namespace

void show_terminal_line(const std::string &text) {
  std::lock_guard<std::mutex> lock(terminal_mutex);
  // Drawing now would erase the unfinished line; a later refresh draws instead.
  if (lines_open > 0) return;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  line_shown = true;
}

void clear_terminal_line() {
  std::lock_guard<std::mutex> lock(terminal_mutex);
  clear_locked();
}

void say_on_terminal(const std::string &line) {
  std::lock_guard<std::mutex> lock(terminal_mutex);
  clear_locked();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Once per stream: a second guard would write into the first while holding the mutex that the
// first takes too.
void guard_standard_streams(bool stdout_terminal, bool stderr_terminal) {
  // Never freed: the streams are flushed at exit, after static objects go.
  if (stdout_terminal) std::cout.rdbuf(new line_guard(std::cout.rdbuf()));
  if (stderr_terminal) std::cerr.rdbuf(new line_guard(std::cerr.rdbuf()));
}

// An interval above zero wins over the terminal: 30 gives a line every 30 seconds and no
// refreshing. Without one, a terminal gets a refresh each second, and anything else gets 0, which
// turns the meter off.
progress_meter::progress_meter(double every, bool terminal)
    : every_(every > 0 ? every : terminal ? 1.0 : 0.0), refresh_(every <= 0 && terminal),
      begin_(clock::now()), last_(begin_) {}

progress_meter::~progress_meter() {
  if (refresh_ && shown_) clear_terminal_line();
}

std::chrono::microseconds progress_meter::period() const {
  // At most a second, and less for a shorter interval: 0.25 gives 250000 microseconds, 30 gives
  // 1000000.
  double s = every_ > 0 ? std::min(every_, 1.0) : 1.0;
  return std::chrono::microseconds(int64_t(s * 1e6));
}

void progress_meter::say(const std::string &line) {
  if (!on()) return;
  say_on_terminal(line);
  // The refreshed line has just been erased, so the destructor has nothing to clear.
  shown_ = false;
}

// Units change at 100 seconds, 100 minutes and 3 days: 90 gives "90 s", 600 "10.0 min" and 7200
// "2.0 h".
static std::string duration(double s) {
  char text[32];
  if (s < 100)
    std::snprintf(text, sizeof text, "%.0f s", s);
  else if (s < 6000)
    std::snprintf(text, sizeof text, "%.1f min", s / 60);
  else if (s < 3 * 86400)
    std::snprintf(text, sizeof text, "%.1f h", s / 3600);
  else
    std::snprintf(text, sizeof text, "%.1f days", s / 86400);
  return text;
}

// A true answer starts the next interval, so ask once for each line to be written.
bool progress_meter::due(clock::time_point now) {
  if (!on() || std::chrono::duration<double>(now - last_).count() < every_) return false;
  last_ = now;
  return true;
}

void progress_meter::update(double fraction, uint64_t children, const std::string &extra) {
  auto now = clock::now();
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (!due(now)) return;
  double elapsed = std::chrono::duration<double>(now - begin_).count();
  // What was done before this run does not speak for its speed.
  double gained = fraction - first_fraction_;
  // Resumed at 0.4 and now at 0.6 after 60 seconds, the run gained 0.2, so the remaining 0.4 takes
  // 60 * 0.4 / 0.2 = 120 seconds, told as "2.0 min". With no gain there is no speed to go by.
  std::string left = gained > 0 ? "about " + duration(elapsed * (1 - fraction) / gained) + " left" : "time left unknown";
  char text[256];
  std::snprintf(text, sizeof text, "%.1f%% done, %.3g children/s, %s elapsed, %s", 100 * fraction,
                elapsed > 0 ? double(children) / elapsed : 0.0, duration(elapsed).c_str(), left.c_str());
  std::string line = std::string(text) + (extra.empty() ? "" : ", " + extra);
  if (refresh_) {
    show_terminal_line(line);
    shown_ = true;
  } else {
    say_on_terminal("progress: " + line);
  }
}

void progress_meter::update_walk(double fraction, uint64_t children, const std::string &extra) {
  if (!refresh_) return update(fraction, children, extra);
  auto now = clock::now();
  if (!due(now)) return;
  double seconds = std::chrono::duration<double>(now - begin_).count();
  char text[160];
  std::snprintf(text, sizeof text, "%llu children, %.3g/s, %.0f s, ", (unsigned long long)children,
                seconds > 0 ? children / seconds : 0.0, seconds);
  show_terminal_line(text + extra);
  shown_ = true;
}

progress_sampler::progress_sampler(const progress_meter &meter, std::function<void()> sample) {
  auto period = meter.period();
  thread_ = std::thread([this, period, sample = std::move(sample)] {
    // Named apart from the pool's workers, as the one thread of its own.
    pthread_setname_np(pthread_self(), "treewalk-meter");
    // The wait gives the mutex up, but sample runs with it held. The first sample comes after one
    // period, not at once.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return done_; })) sample();
  });
}

progress_sampler::~progress_sampler() {
  {
    // Set under the mutex, so the thread cannot miss it between testing done_ and going to sleep.
    // After the join no sample runs, and what it refers to may go.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}
