// Planned runs done by every process of an MPI job. The first process hands
// out the tasks in the plan's order, keeping every process (and a thread of
// its own) a few tasks ahead so that none waits between tasks, writes the
// lines in the plan's order and keeps the journal; the others walk the tasks
// they get, in the order they get them, and send back what they found.
#include <mpi.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "executor.hpp"
#include "plan_run.hpp"
#include "processes.hpp"
#include "search.hpp"

namespace {

enum tag : int { task = 2, result = 3, stop = 4 };

// Tasks a process holds at once: the one it walks and a few more, since
// some tasks take microseconds.
constexpr int ahead = 4;

// Sends that return at once: a blocking send of even a small message can
// wait for the receiver, busy with a task, to look at its messages. The
// buffers live until the sends are done.
class outbox {
 public:
  void send(std::vector<char> b, int to, int tag) {
    sent_.push_back({MPI_REQUEST_NULL, std::move(b)});
    MPI_Isend(sent_.back().second.data(), int(sent_.back().second.size()), MPI_BYTE, to, tag,
              MPI_COMM_WORLD, &sent_.back().first);
    // Also lets the sends in flight progress.
    while (!sent_.empty()) {
      int done = 0;
      MPI_Test(&sent_.front().first, &done, MPI_STATUS_IGNORE);
      if (!done) break;
      sent_.pop_front();
    }
  }
  void flush() {
    for (auto &s : sent_) MPI_Wait(&s.first, MPI_STATUS_IGNORE);
    sent_.clear();
  }
  ~outbox() { flush(); }

 private:
  std::deque<std::pair<MPI_Request, std::vector<char>>> sent_;
};

// Tasks each other process holds, across the runs of a grid.
std::vector<int> &held() {
  static std::vector<int> h(size_t(process_count()), 0);
  return h;
}

// What a task sends back: its lines, profile and number of children.
struct task_result {
  size_t item;
  uint64_t children = 0;
  std::vector<result_line_text> lines;
  run_stats stats;
};

void put_bytes(std::vector<char> &b, const void *p, size_t n) {
  size_t at = b.size();
  b.resize(at + n);
  if (n) std::memcpy(b.data() + at, p, n);
}

template <class T>
void put(std::vector<char> &b, const T &v) {
  put_bytes(b, &v, sizeof v);
}

template <class T>
T get(const char *&p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

std::vector<char> pack(const task_result &r, bool profile) {
  std::vector<char> b;
  put(b, uint64_t(r.item));
  put(b, r.children);
  put(b, uint64_t(r.lines.size()));
  for (const result_line_text &l : r.lines) {
    put(b, uint8_t(l.counterexample));
    put(b, uint64_t(l.text.size()));
    put_bytes(b, l.text.data(), l.text.size());
  }
  if (profile) put(b, r.stats.by_genus);
  return b;
}

task_result unpack(const std::vector<char> &b, bool profile) {
  const char *p = b.data();
  task_result r;
  r.item = size_t(get<uint64_t>(p));
  r.children = get<uint64_t>(p);
  uint64_t n = get<uint64_t>(p);
  for (uint64_t i = 0; i < n; i++) {
    bool negative = get<uint8_t>(p) != 0;
    uint64_t size = get<uint64_t>(p);
    r.lines.push_back({std::string(p, size), negative});
    p += size;
  }
  if (profile) r.stats.by_genus = get<decltype(r.stats.by_genus)>(p);
  return r;
}

task_result do_task(size_t item, const monoid &node, int threads, const subtree_skipping &skipping,
                    bool profile) {
  task_result r;
  r.item = item;
  r.children = walk_task(node, threads, skipping, r.lines, profile ? &r.stats : nullptr);
  return r;
}

// The tasks of a run not handed out yet, shared by the main thread (for the
// other processes) and the first process's own worker thread, which takes
// its tasks from here itself so that it never waits for the main thread.
// The worker's results go back through here too; the main thread alone
// writes and talks to the other processes.
class task_queue {
 public:
  task_queue(const walk_plan &plan, std::deque<size_t> todo) : plan_(plan), todo_(std::move(todo)) {}

  bool next(size_t &item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (todo_.empty()) return false;
    item = todo_.front();
    todo_.pop_front();
    return true;
  }
  const monoid &node(size_t item) const { return plan_.items[item].node; }

  void done(task_result r) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(std::move(r));
    }
    wake_.notify_one();
  }
  bool take(task_result &r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (results_.empty()) return false;
    r = std::move(results_.front());
    results_.pop_front();
    return true;
  }
  // Waits until the worker has a result, at most `most`.
  void wait(std::chrono::microseconds most) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, most, [this] { return !results_.empty(); });
  }

 private:
  const walk_plan &plan_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<size_t> todo_;
  std::deque<task_result> results_;
};

}  // namespace

run_outcome run_planned(const run_request &r) {
  planned_run run;
  if (!run.prepare(r)) return {2, 0, 0};
  plan_writer &writer = *run.writer;
  bool profile = r.profile != nullptr;
  std::deque<size_t> todo = run.tasks_left();
  size_t left = todo.size();  // tasks whose results have not come back
  task_queue queue(run.plan, std::move(todo));
  std::vector<int> &holds = held();
  outbox out;

  std::thread own([&] {
    for (size_t item; queue.next(item);) queue.done(do_task(item, queue.node(item), r.threads, run.plan.skipping, profile));
  });
  auto finished = [&](const task_result &t) {
    writer.complete(t.item, t.lines, t.stats, t.children);
    left--;
  };
  bool failed = false;
  while (left > 0) {
    bool busy = false;
    // Each other process a few tasks ahead, in the plan's order.
    for (int p = 1; p < process_count(); p++)
      for (size_t item; holds[p] < ahead && queue.next(item);) {
        std::vector<char> b;
        put(b, uint64_t(item));
        put(b, queue.node(item));
        out.send(std::move(b), p, task);
        holds[p]++;
      }
    for (task_result t; queue.take(t); busy = true) finished(t);
    for (;;) {
      int flag = 0;
      MPI_Status st;
      if (process_count() > 1) MPI_Iprobe(MPI_ANY_SOURCE, result, MPI_COMM_WORLD, &flag, &st);
      if (!flag) break;
      int size;
      MPI_Get_count(&st, MPI_BYTE, &size);
      std::vector<char> b(size_t(size) + 1);
      MPI_Recv(b.data(), size, MPI_BYTE, st.MPI_SOURCE, result, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      finished(unpack(b, profile));
      holds[st.MPI_SOURCE]--;
      busy = true;
    }
    if (!run.advance(false)) {
      failed = true;
      break;
    }
    // Other processes' results are looked for often; alone, the worker's
    // result wakes this thread.
    if (!busy) queue.wait(std::chrono::microseconds(process_count() > 1 ? 50 : 100000));
  }
  if (failed) {
    for (size_t item; queue.next(item);) {
    }
    own.join();
    return {2, 0, 0};
  }
  own.join();
  return run.finish(r.profile);
}

void serve_tasks(int threads, bool profile, bool exhaustive) {
  const subtree_skipping skipping{!exhaustive, 0};
  outbox out;
  for (;;) {
    MPI_Status st;
    MPI_Probe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &st);
    int size;
    MPI_Get_count(&st, MPI_BYTE, &size);
    std::vector<char> b(size_t(size) + 1);
    MPI_Recv(b.data(), size, MPI_BYTE, 0, st.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (st.MPI_TAG == stop) return;
    const char *p = b.data();
    size_t item = size_t(get<uint64_t>(p));
    monoid node = get<monoid>(p);
    out.send(pack(do_task(item, node, threads, skipping, profile), profile), 0, result);
  }
}

void stop_serving() {
  int dummy = 0;
  for (int p = 1; p < process_count(); p++) MPI_Send(&dummy, 0, MPI_BYTE, p, stop, MPI_COMM_WORLD);
}
