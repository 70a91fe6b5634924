// The threads of a process that do planned runs: started by the driver,
// kept for every run of the process, asleep when there is nothing to do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class thread_pool {
 public:
  explicit thread_pool(int threads);
  ~thread_pool();  // lets every job queued run, then ends the threads
  thread_pool(const thread_pool &) = delete;
  thread_pool &operator=(const thread_pool &) = delete;

  // Every thread a run works on, each named treewalk-worker.
  int threads() const { return int(threads_.size()); }

  // Queues a job; a thread that waits takes it.
  void post(std::function<void()> job);
  // Queues a job before every job posted otherwise, after those posted so
  // before it: the next thread free takes it.
  void post_first(std::function<void()> job);

  // Whether the pool wants another job: a thread waits with none left for
  // it, or fewer are queued than the pool keeps ahead. Work held by a
  // running job is then better handed out. One load and a sign, for the
  // walk's inner loop.
  bool hungry() const { return hungry_.load(std::memory_order_relaxed) > 0; }
  // Reserves the want for a job about to be posted with post_claimed, so
  // that many running jobs do not all answer one thread.
  bool claim();
  void post_claimed(std::function<void()> job);

  // Calls fn(i) for every i below n on the pool's threads, and returns when
  // every call is over. Not from a job.
  void for_each(size_t n, const std::function<void(size_t)> &fn);

 private:
  void run();
  void push(std::function<void()> job, int hunger, bool first = false);

  alignas(64) std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  size_t first_ = 0;  // jobs at the front of jobs_ posted with post_first
  bool stopping_ = false;
  // Threads waiting, less jobs queued, less claims not yet posted, plus
  // the jobs kept ahead (ahead_). On a line of its own: walks read it all
  // the time.
  alignas(64) std::atomic<int> hungry_{0};
  // Jobs kept queued while every thread is busy. A thread that ends its job
  // takes the next at once; one that waits must be woken first, which on a
  // loaded machine costs it a time slice (in the 177 build's 46 1, -j 4
  // kept 3.75-3.87 processors busy with none kept, 3.92-3.96 with one a
  // thread). None for one thread, which would only queue work for itself.
  int ahead_ = 0;
  alignas(64) std::vector<std::thread> threads_;
};
