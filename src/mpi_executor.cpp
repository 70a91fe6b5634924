// Planned runs done by every process of an MPI job. The first process hands
// out the tasks in the plan's order to whichever process asks (one of them a
// thread of its own), writes the lines in the plan's order and keeps the
// journal; the others ask, walk, and send back what they found.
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

enum tag : int { ask = 1, task = 2, result = 3, stop = 4 };

// What a task sends back: its lines, profile and number of children.
struct task_result {
  size_t item;
  uint64_t children = 0;
  std::vector<result_line_text> lines;
  run_stats stats;
};

template <class T>
void put(std::vector<char> &b, const T &v) {
  const char *p = reinterpret_cast<const char *>(&v);
  b.insert(b.end(), p, p + sizeof v);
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
    b.insert(b.end(), l.text.begin(), l.text.end());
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

task_result do_task(size_t item, const monoid &node, int threads, bool profile) {
  task_result r;
  r.item = item;
  r.children = walk_task(node, threads, r.lines, profile ? &r.stats : nullptr);
  return r;
}

// The first process's own worker: a thread that takes tasks from, and gives
// results back to, the main thread, which alone talks to the other processes.
class local_worker {
 public:
  local_worker(int threads, bool profile) : threads_(threads), profile_(profile) {
    thread_ = std::thread([this] { run(); });
  }
  ~local_worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void give(size_t item, const monoid &node) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      todo_.push_back({item, node});
    }
    wake_.notify_all();
  }
  bool take(task_result &r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_.empty()) return false;
    r = std::move(done_.front());
    done_.pop_front();
    return true;
  }

 private:
  struct job {
    size_t item;
    monoid node;
  };
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
      if (todo_.empty()) return;
      job j = todo_.front();
      todo_.pop_front();
      lock.unlock();
      task_result r = do_task(j.item, j.node, threads_, profile_);
      lock.lock();
      done_.push_back(std::move(r));
    }
  }

  int threads_;
  bool profile_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<job> todo_;
  std::deque<task_result> done_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

run_outcome run_planned(const run_request &r) {
  walk_plan plan = make_plan(start_semigroup(r.m, r.k));
  journal_identity id = identity_of(plan, r.m, r.k, r.profile != nullptr);
  journal_state state;
  journal_load loaded = journal_load::absent;
  if (!r.journal.empty()) {
    std::string why;
    loaded = load_journal(r.journal, id, state, why);
    if (loaded == journal_load::refused) {
      std::cerr << "Journal " << r.journal << " " << why << std::endl;
      return {2, 0, 0};
    }
    if (loaded == journal_load::absent) state = {};
  }
  if (!open_result_file(loaded == journal_load::loaded ? state.file_length : keep_nothing))
    return {2, 0, 0};
  plan_writer writer(plan, id, r.journal, state, file);
  auto saved = [&](bool now) {
    if (writer.advance(now)) return true;
    int err = errno;
    std::cerr << "Cannot write journal " << r.journal << ": " << std::strerror(err) << std::endl;
    return false;
  };
  if (!saved(true)) return {2, 0, 0};

  bool profile = r.profile != nullptr;
  std::deque<size_t> todo;
  for (size_t i = 0; i < plan.items.size(); i++)
    if (plan.items[i].is_task && !writer.is_done(i)) todo.push_back(i);
  size_t running = 0;
  std::vector<int> waiting;  // processes that asked for a task
  local_worker own(r.threads, profile);
  bool own_idle = true;
  int others = process_count() - 1;

  auto finished = [&](const task_result &t) {
    writer.complete(t.item, t.lines, t.stats, t.children);
    running--;
  };
  while (!todo.empty() || running > 0) {
    bool busy = false;
    // Hand out tasks in the plan's order.
    while (!todo.empty() && (own_idle || !waiting.empty())) {
      size_t item = todo.front();
      todo.pop_front();
      const monoid &node = plan.items[item].node;
      if (!waiting.empty()) {
        std::vector<char> b;
        put(b, uint64_t(item));
        put(b, node);
        MPI_Send(b.data(), int(b.size()), MPI_BYTE, waiting.back(), task, MPI_COMM_WORLD);
        waiting.pop_back();
      } else {
        own.give(item, node);
        own_idle = false;
      }
      running++;
      busy = true;
    }
    task_result t;
    if (own.take(t)) {
      finished(t);
      own_idle = true;
      busy = true;
    }
    int flag = 0;
    MPI_Status st;
    if (others > 0) MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
    if (flag) {
      int size;
      MPI_Get_count(&st, MPI_BYTE, &size);
      std::vector<char> b(size_t(size) + 1);
      MPI_Recv(b.data(), size, MPI_BYTE, st.MPI_SOURCE, st.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      if (st.MPI_TAG == result) finished(unpack(b, profile));
      waiting.push_back(st.MPI_SOURCE);
      busy = true;
    }
    if (!saved(false)) return {2, 0, 0};
    if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The others keep asking; they wait for the next run or for stop_serving.
  for (int p : waiting) {
    int dummy = 0;
    MPI_Send(&dummy, 0, MPI_BYTE, p, 0, MPI_COMM_WORLD);  // no task: ask again
  }
  if (!saved(true)) return {2, 0, 0};
  if (r.profile) *r.profile = writer.profile();
  return {0, writer.children(), writer.lines()};
}

void serve_tasks(int threads, bool profile) {
  int dummy = 0;
  MPI_Send(&dummy, 0, MPI_BYTE, 0, ask, MPI_COMM_WORLD);
  for (;;) {
    MPI_Status st;
    MPI_Probe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &st);
    int size;
    MPI_Get_count(&st, MPI_BYTE, &size);
    std::vector<char> b(size_t(size) + 1);
    MPI_Recv(b.data(), size, MPI_BYTE, 0, st.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (st.MPI_TAG == stop) return;
    if (st.MPI_TAG != task) {
      // Between runs: ask again.
      MPI_Send(&dummy, 0, MPI_BYTE, 0, ask, MPI_COMM_WORLD);
      continue;
    }
    const char *p = b.data();
    size_t item = size_t(get<uint64_t>(p));
    monoid node = get<monoid>(p);
    std::vector<char> out = pack(do_task(item, node, threads, profile), profile);
    MPI_Send(out.data(), int(out.size()), MPI_BYTE, 0, result, MPI_COMM_WORLD);
  }
}

void stop_serving() {
  // Every other process has asked once more, or will: answer each with stop.
  int others = process_count() - 1, dummy = 0;
  for (int stopped = 0; stopped < others;) {
    MPI_Status st;
    MPI_Probe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &st);
    int size;
    MPI_Get_count(&st, MPI_BYTE, &size);
    std::vector<char> b(size_t(size) + 1);
    MPI_Recv(b.data(), size, MPI_BYTE, st.MPI_SOURCE, st.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Send(&dummy, 0, MPI_BYTE, st.MPI_SOURCE, stop, MPI_COMM_WORLD);
    stopped++;
  }
}
