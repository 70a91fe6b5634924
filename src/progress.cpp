#include "progress.hpp"

#include <algorithm>
#include <cstdio>

progress_meter::progress_meter(double every, bool terminal)
    : every_(every > 0 ? every : terminal ? 1.0 : 0.0), refresh_(every <= 0 && terminal),
      begin_(clock::now()), last_(begin_) {}

progress_meter::~progress_meter() {
  if (refresh_ && shown_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
}

std::chrono::microseconds progress_meter::period() const {
  double s = every_ > 0 ? std::min(every_, 1.0) : 1.0;
  return std::chrono::microseconds(int64_t(s * 1e6));
}

void progress_meter::say(const std::string &line) {
  if (!on()) return;
  std::fprintf(stderr, "%s%s\n", refresh_ && shown_ ? "\r\033[K" : "", line.c_str());
  std::fflush(stderr);
  shown_ = false;
}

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

void progress_meter::update(double fraction, uint64_t children, const std::string &extra) {
  if (!on()) return;
  auto now = clock::now();
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (std::chrono::duration<double>(now - last_).count() < every_) return;
  last_ = now;
  double elapsed = std::chrono::duration<double>(now - begin_).count();
  // What was done before this run does not speak for its speed.
  double gained = fraction - first_fraction_;
  std::string left = gained > 0 ? "about " + duration(elapsed * (1 - fraction) / gained) + " left" : "time left unknown";
  char text[256];
  std::snprintf(text, sizeof text, "%.1f%% done, %.3g children/s, %s elapsed, %s", 100 * fraction,
                elapsed > 0 ? double(children) / elapsed : 0.0, duration(elapsed).c_str(), left.c_str());
  std::string line = std::string(text) + (extra.empty() ? "" : ", " + extra);
  if (refresh_)
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
  else
    std::fprintf(stderr, "progress: %s\n", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

progress_sampler::progress_sampler(const progress_meter &meter, std::function<void()> sample) {
  auto period = meter.period();
  thread_ = std::thread([this, period, sample = std::move(sample)] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return done_; })) sample();
  });
}

progress_sampler::~progress_sampler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}
