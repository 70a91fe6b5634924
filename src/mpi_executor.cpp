// Planned runs done by every process of an MPI job. The first process hands
// out the tasks in the plan's order, in batches, keeping every process (its
// own threads too) a few tasks ahead so that none waits between tasks,
// writes the lines in the plan's order and keeps the journal; the others
// walk the tasks they get on their threads and send back what they found. Only the main thread
// of a process talks to the others; it sleeps between looks at its messages.
#include <mpi.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "executor.hpp"
#include "plan_run.hpp"
#include "processes.hpp"
#include "search.hpp"
#include "task_batches.hpp"
#include "task_runner.hpp"

namespace {

enum tag : int { task = 2, result = 3, stop = 4 };

// How long the main thread of a process sleeps between looks at its
// messages when nothing wakes it earlier; the tasks held ahead cover it.
constexpr std::chrono::microseconds look_every(1000);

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

// Tasks each process holds, its own threads included.
std::vector<int> &held() {
  static std::vector<int> h(size_t(process_count()), 0);
  return h;
}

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

void pack(std::vector<char> &b, const task_result &r, bool profile) {
  put(b, uint64_t(r.item));
  put(b, r.children);
  put(b, uint64_t(r.lines.size()));
  for (const result_line_text &l : r.lines) {
    put(b, uint8_t(l.counterexample));
    put(b, uint64_t(l.text.size()));
    put_bytes(b, l.text.data(), l.text.size());
  }
  if (profile) put(b, r.stats.by_genus);
}

task_result unpack(const char *&p, bool profile) {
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

}  // namespace

long run_workers(int threads) { return long(process_count()) * (threads > 1 ? threads : 1); }

const bool every_run_planned = true;

bool execute(run_work &w, int threads) {
  thread_pool &pool = process_pool(threads);
  // Holds of this process's own threads (first) and of the others.
  std::vector<int> &holds = held();
  const int most = tasks_ahead(threads);
  task_runner local(pool, w.profile, w.skipping);
  outbox out;
  size_t out_there = 0;  // tasks whose results have not come back

  auto finished = [&](task_result &t) {
    w.done(t);
    out_there--;
  };
  while (!w.over()) {
    bool busy = false;
    // Every process a few tasks ahead, in the run's order.
    uint64_t id;
    monoid node;
    for (int p = 0; p < process_count(); p++)
      if (p == 0) {
        for (; holds[p] < most && w.next(id, node); holds[p]++, out_there++) local.add(size_t(id), node);
      } else if (holds[p] <= refill_at(most)) {
        std::vector<char> b;
        uint32_t n = 0;
        put(b, n);
        for (; holds[p] < most && w.next(id, node); holds[p]++, out_there++, n++) {
          put(b, id);
          put(b, node);
        }
        std::memcpy(b.data(), &n, sizeof n);
        if (n > 0) out.send(std::move(b), p, task);
      }
    for (task_result t; local.take(t, std::chrono::microseconds(0)); busy = true) {
      finished(t);
      holds[0]--;
    }
    for (;;) {
      int flag = 0;
      MPI_Status st;
      if (process_count() > 1) MPI_Iprobe(MPI_ANY_SOURCE, result, MPI_COMM_WORLD, &flag, &st);
      if (!flag) break;
      int size;
      MPI_Get_count(&st, MPI_BYTE, &size);
      std::vector<char> b(size_t(size) + 1);
      MPI_Recv(b.data(), size, MPI_BYTE, st.MPI_SOURCE, result, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      const char *p = b.data();
      for (uint32_t n = get<uint32_t>(p); n > 0; n--) {
        task_result t = unpack(p, w.profile);
        finished(t);
        holds[st.MPI_SOURCE]--;
      }
      busy = true;
    }
    if (!w.advance(false)) return false;
    // Alone, only the threads' results can wake this one.
    task_result t;
    if (!busy && out_there > 0 &&
        local.take(t, process_count() > 1 ? look_every : std::chrono::duration_cast<std::chrono::microseconds>(w.patience))) {
      finished(t);
      holds[0]--;
    }
  }
  return true;
}

run_outcome run_planned(const run_request &r) {
  thread_pool &pool = process_pool(r.threads);
  planned_run run;
  if (!run.prepare(r, [&](std::function<void()> job) { pool.post(std::move(job)); }, run_workers(r.threads)))
    return {2, 0, 0};
  run_work w = work_of(run, r.profile != nullptr);
  if (!execute(w, r.threads)) return {2, 0, 0};
  return run.finish(r.profile);
}

void serve_tasks(int threads, bool profile, bool exhaustive) {
  task_runner tasks(process_pool(threads), profile, subtree_skipping{!exhaustive, 0});
  outbox out;
  const int low = refill_at(tasks_ahead(threads));
  int held = 0;  // tasks received whose results are not sent
  // Results not sent yet, behind their count.
  std::vector<char> results(sizeof(uint32_t));
  uint32_t ready = 0;
  auto keep = [&](const task_result &t) {
    pack(results, t, profile);
    ready++;
    // The first process refills this one when it gets these.
    if (held - int(ready) > low) return;
    std::memcpy(results.data(), &ready, sizeof ready);
    out.send(std::move(results), 0, result);
    held -= int(ready);
    results.assign(sizeof(uint32_t), 0);
    ready = 0;
  };
  for (;;) {
    bool busy = false;
    for (;;) {
      int flag = 0;
      MPI_Status st;
      MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
      if (!flag) break;
      int size;
      MPI_Get_count(&st, MPI_BYTE, &size);
      std::vector<char> b(size_t(size) + 1);
      MPI_Recv(b.data(), size, MPI_BYTE, 0, st.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      // Stop comes when every task handed out has come back.
      if (st.MPI_TAG == stop) return;
      const char *p = b.data();
      for (uint32_t n = get<uint32_t>(p); n > 0; n--, held++) {
        size_t item = size_t(get<uint64_t>(p));
        tasks.add(item, get<monoid>(p));
      }
      busy = true;
    }
    for (task_result t; tasks.take(t, std::chrono::microseconds(0)); busy = true) keep(t);
    task_result t;
    if (!busy && tasks.take(t, look_every)) keep(t);
  }
}

void stop_serving() {
  int dummy = 0;
  for (int p = 1; p < process_count(); p++) MPI_Send(&dummy, 0, MPI_BYTE, p, stop, MPI_COMM_WORLD);
}
