// Planned runs done by every process of an MPI job. The first process hands
// out the tasks in the plan's order, in batches, keeping every process (its
// own threads too) a few tasks ahead so that none waits between tasks,
// writes the lines in the plan's order and keeps the journal; the others
// walk the tasks they get on their threads and send back what they found.
// When there is no task left to hand out and a process waits, the one
// heard from least recently (likely deep in a large task) is asked for a
// part of its walk, which goes to the waiting one. Only the main thread of a
// process talks to the others; it sleeps between looks at its messages.
#include <mpi.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "executor.hpp"
#include "processes.hpp"
#include "task_batches.hpp"
#include "task_parts.hpp"
#include "task_runner.hpp"

namespace {

enum tag : int { task = 2, result = 3, stop = 4, give_part = 5 };

// What each entry of a result message is.
enum entry : uint8_t { walked = 0, part = 1 };

// How long the main thread of a process sleeps between looks at its
// messages when nothing wakes it earlier; the tasks held ahead cover it.
constexpr std::chrono::microseconds look_every(1000);
// The same for another process that holds tasks: their results wake it,
// and what it waits for from the first process can wait, since it asks for
// more while it still holds some. Each look takes a core from a walk.
constexpr std::chrono::microseconds look_when_busy(10000);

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
  put(b, uint8_t(r.exported ? part : walked));
  put(b, uint64_t(r.item));
  if (r.exported) return put(b, *r.exported);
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
  bool is_part = get<uint8_t>(p) == part;
  r.item = size_t(get<uint64_t>(p));
  if (is_part) {
    r.exported = std::make_unique<monoid>(get<monoid>(p));
    return r;
  }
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

namespace {

// The first process's side of a planned run: who holds which tasks, the
// parts asked for and not yet handed out, the batches being filled.
class task_dealer {
 public:
  task_dealer(run_work &w, thread_pool &pool)
      : w_(w),
        processes_(process_count()),
        holds_(size_t(processes_), 0),
        most_(tasks_ahead(pool.threads())),
        local_(pool, w.profile, w.skipping),
        asked_(size_t(processes_), 0),
        heard_(asked_.size()),
        batches_(asked_.size()),
        in_batch_(asked_.size()) {}
  bool run();

 private:
  void arrived(task_result &t, int from);
  void give(int p, uint64_t id, const monoid &node, const task_rest *rest);
  bool next_job(uint64_t &id, monoid &node, const task_rest *&rest);
  // Parts to the processes that wait, then every process a few tasks
  // ahead, in the run's order.
  void deal();
  // As many processes asked for a part as wait with none coming.
  void ask_for_parts();
  // The results come back from this process's threads and the others;
  // true when there were any.
  bool collect();

  run_work &w_;
  const int processes_;
  // Tasks each process holds: this process's own threads (first) and the others.
  std::vector<int> holds_;
  const int most_;
  task_runner local_;
  outbox out_;
  size_t out_there_ = 0;  // tasks whose results have not come back
  task_parts parts_;
  std::deque<std::pair<uint64_t, monoid>> parts_left_;  // not handed out yet
  std::vector<char> asked_;                            // for a part, not given yet
  std::vector<std::chrono::steady_clock::time_point> heard_;
  std::vector<std::vector<char>> batches_;
  std::vector<uint32_t> in_batch_;
};

void task_dealer::arrived(task_result &t, int from) {
  heard_[size_t(from)] = std::chrono::steady_clock::now();
  if (t.exported) {
    parts_left_.push_back({parts_.split(t.item), *t.exported});
    asked_[size_t(from)] = 0;
    return;
  }
  if (--holds_[from] == 0) {
    // The wish dies with the process's last task.
    asked_[size_t(from)] = 0;
    if (from == 0) local_.drop_export();
  }
  task_result whole;
  if (!parts_.done(t, whole)) return;
  w_.done(whole);
  out_there_--;
}

void task_dealer::give(int p, uint64_t id, const monoid &node, const task_rest *rest) {
  // What a stopped walk left stays with this process: it does not travel.
  if (rest) p = 0;
  holds_[p]++;
  if (p == 0) return rest ? local_.add(size_t(id), *rest) : local_.add(size_t(id), node);
  if (in_batch_[size_t(p)]++ == 0) batches_[size_t(p)].assign(sizeof(uint32_t), 0);
  put(batches_[size_t(p)], id);
  put(batches_[size_t(p)], node);
}

bool task_dealer::next_job(uint64_t &id, monoid &node, const task_rest *&rest) {
  rest = nullptr;
  if (!parts_left_.empty()) {
    id = parts_left_.front().first;
    node = parts_left_.front().second;
    parts_left_.pop_front();
    return true;
  }
  if (!w_.next(id, node, rest)) return false;
  out_there_++;
  return true;
}

void task_dealer::deal() {
  uint64_t id;
  monoid node;
  const task_rest *rest;
  for (int p = 0; p < processes_ && !parts_left_.empty(); p++)
    if (holds_[p] == 0 && next_job(id, node, rest)) give(p, id, node, rest);
  for (int p = 0; p < processes_; p++)
    if (p == 0 || holds_[p] <= refill_at(most_))
      while (holds_[p] < most_ && next_job(id, node, rest)) give(p, id, node, rest);
  for (int p = 1; p < processes_; p++)
    if (in_batch_[size_t(p)] > 0) {
      std::memcpy(batches_[size_t(p)].data(), &in_batch_[size_t(p)], sizeof(uint32_t));
      out_.send(std::move(batches_[size_t(p)]), p, task);
      in_batch_[size_t(p)] = 0;
    }
}

void task_dealer::ask_for_parts() {
  int waiting = 0;
  for (int p = 0; p < processes_; p++) waiting += (holds_[p] == 0) - asked_[size_t(p)];
  for (; waiting > 0; waiting--) {
    int ask = -1;
    for (int p = 0; p < processes_; p++)
      if (holds_[p] > 0 && !asked_[size_t(p)] && (ask < 0 || heard_[size_t(p)] < heard_[size_t(ask)])) ask = p;
    if (ask < 0) break;
    asked_[size_t(ask)] = 1;
    if (ask == 0)
      local_.want_export();
    else
      out_.send({}, ask, give_part);
  }
}

bool task_dealer::collect() {
  bool busy = false;
  for (task_result t; local_.take(t, std::chrono::microseconds(0)); busy = true) arrived(t, 0);
  for (;;) {
    int flag = 0;
    MPI_Status st;
    if (processes_ > 1) MPI_Iprobe(MPI_ANY_SOURCE, result, MPI_COMM_WORLD, &flag, &st);
    if (!flag) break;
    int size;
    MPI_Get_count(&st, MPI_BYTE, &size);
    std::vector<char> b(size_t(size) + 1);
    MPI_Recv(b.data(), size, MPI_BYTE, st.MPI_SOURCE, result, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    const char *p = b.data();
    for (uint32_t n = get<uint32_t>(p); n > 0; n--) {
      task_result t = unpack(p, w_.profile);
      arrived(t, st.MPI_SOURCE);
    }
    busy = true;
  }
  return busy;
}

bool task_dealer::run() {
  while (!w_.over()) {
    deal();
    if (processes_ > 1 && parts_left_.empty()) ask_for_parts();
    bool busy = collect();
    if (!w_.advance(false)) return false;
    // Alone, only the threads' results can wake this one.
    task_result t;
    auto wait = processes_ > 1 ? look_every : std::chrono::duration_cast<std::chrono::microseconds>(w_.patience);
    if (!busy && out_there_ > 0 && local_.take(t, wait)) arrived(t, 0);
    // Nothing out and nothing to hand out yet (a grid waiting for a file
    // another run holds): looked at again soon, without spinning.
    if (!busy && out_there_ == 0 && !w_.over()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

bool execute(run_work &w, thread_pool &pool) {
  task_dealer dealer(w, pool);
  return dealer.run();
}

void serve_tasks(thread_pool &pool, bool profile, bool exhaustive) {
  task_runner tasks(pool, profile, program_skipping(exhaustive));
  outbox out;
  const int low = refill_at(tasks_ahead(pool.threads()));
  int held = 0;  // tasks received whose results are not sent
  // Results not sent yet, behind their count.
  std::vector<char> results(sizeof(uint32_t));
  uint32_t ready = 0, walked = 0;  // entries, and results among them
  auto send = [&] {
    std::memcpy(results.data(), &ready, sizeof ready);
    out.send(std::move(results), 0, result);
    held -= int(walked);
    results.assign(sizeof(uint32_t), 0);
    ready = walked = 0;
    if (held == 0) tasks.drop_export();
  };
  auto keep = [&](const task_result &t) {
    pack(results, t, profile);
    ready++;
    // A part goes at once, to a process that waits for it.
    if (t.exported) return send();
    walked++;
    // The first process refills this one when it gets these.
    if (held - int(walked) <= low) send();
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
      busy = true;
      // A wish that comes after the last result sent is void.
      if (st.MPI_TAG == give_part) {
        if (held > 0) tasks.want_export();
        continue;
      }
      const char *p = b.data();
      for (uint32_t n = get<uint32_t>(p); n > 0; n--, held++) {
        size_t item = size_t(get<uint64_t>(p));
        tasks.add(item, get<monoid>(p));
      }
    }
    for (task_result t; tasks.take(t, std::chrono::microseconds(0)); busy = true) keep(t);
    task_result t;
    if (!busy && tasks.take(t, held > 0 ? look_when_busy : look_every)) keep(t);
  }
}

void stop_serving() {
  int dummy = 0;
  for (int p = 1; p < process_count(); p++) MPI_Send(&dummy, 0, MPI_BYTE, p, stop, MPI_COMM_WORLD);
}
