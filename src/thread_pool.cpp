/*
 * Worker threads take jobs from one deque under mutex_ and run them unlocked, sleeping on wake_
 * when it is empty. Beside the deque, hungry_ keeps a running balance that posting or claiming
 * lowers and waiting or taking a job raises, so a walk can test it without the lock.
 */
#include "thread_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

thread_pool::thread_pool(int threads) {
  if (threads < 1) threads = 1;
  ahead_ = threads > 1 ? std::min(threads, 64) : 0;
  // Set before any thread starts, since a later store would wipe out their own additions. With 4
  // threads all waiting it reads 4 + 4 = 8.
  hungry_.store(ahead_, std::memory_order_relaxed);
  for (int i = 0; i < threads; i++) threads_.emplace_back([this] { run(); });
}

thread_pool::~thread_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void thread_pool::push(std::function<void()> job, int hunger, bool first) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first)
      jobs_.insert(jobs_.begin() + std::ptrdiff_t(first_++), std::move(job));
    else
      jobs_.push_back(std::move(job));
    hungry_.fetch_sub(hunger, std::memory_order_relaxed);
  }
  wake_.notify_one();
}

void thread_pool::post(std::function<void()> job) { push(std::move(job), 1); }

void thread_pool::post_first(std::function<void()> job) { push(std::move(job), 1, true); }

void thread_pool::post_claimed(std::function<void()> job) { push(std::move(job), 0); }

bool thread_pool::claim() {
  int h = hungry_.load(std::memory_order_relaxed);
  // A failed exchange reloads h, so the want is tested again before each try.
  while (h > 0)
    if (hungry_.compare_exchange_weak(h, h - 1, std::memory_order_relaxed)) return true;
  return false;
}

void thread_pool::run() {
  // Its name tells the run's threads from any other in ps -L or /proc.
  pthread_setname_np(pthread_self(), "treewalk-worker");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      // Tested only on an empty queue, so jobs still queued at shutdown run first.
      if (stopping_) return;
      hungry_.fetch_add(1, std::memory_order_relaxed);
      wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      hungry_.fetch_sub(1, std::memory_order_relaxed);
      if (jobs_.empty()) return;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs counted by first_ sit at the front, so a pop takes one of them while any remain.
    if (first_ > 0) first_--;
    hungry_.fetch_add(1, std::memory_order_relaxed);  // one job fewer queued
    lock.unlock();
    job();
    lock.lock();
  }
}

void thread_pool::for_each(size_t n, const std::function<void(size_t)> &fn) {
  if (n == 0) return;
  std::atomic<size_t> next{0};
  std::mutex m;
  std::condition_variable over;
  int running = threads() < int(n) ? threads() : int(n);
  int left = running;
  for (int t = 0; t < running; t++)
    post([&] {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
      // Held through the notify: m and over live in the caller's frame, which may end once left is
      // seen as 0.
      std::lock_guard<std::mutex> lock(m);
      if (--left == 0) over.notify_one();
    });
  std::unique_lock<std::mutex> lock(m);
  over.wait(lock, [&] { return left == 0; });
}
