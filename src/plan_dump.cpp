#include "plan_dump.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <vector>

#include "plan.hpp"
#include "task_runner.hpp"
#include "thread_pool.hpp"

namespace {

// This process's processor seconds so far, all its threads together.
double processor_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct measured {
  uint64_t children = 0;
  double seconds = 0;
};

// Walks the task as a worker does, with nothing else on its thread.
measured walk_alone(const monoid &node, const subtree_skipping &skipping) {
  std::vector<result_line_text> lines;
  task_runner_detail::piece_sink<program_selection, false> sink{{nullptr}, skipping, lines, nullptr};
  auto begin = std::chrono::steady_clock::now();
  walk_children(node, sink);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  return {sink.children, took.count()};
}

// One start's plan as the listing gives it.
struct planned_start {
  std::string head;  // its comment line
  int m, k;
  std::vector<monoid> nodes;
  std::vector<double> estimates;
  std::vector<measured> walked;
  size_t left = 0;  // tasks not walked yet
};

// Every task of every start walked once, each whole on one of the pool's
// threads, all starts from one list: a start measured alone would keep the
// other threads waiting on its largest task (the 177 grid's listing took
// 247 s for 486 s of walks on 15 threads). Each start is written, in order,
// as soon as its tasks are walked; false when a write fails.
bool measure_all(std::vector<planned_start> &starts, const subtree_skipping &skipping, thread_pool &pool,
                 const std::function<bool(const planned_start &)> &write) {
  std::vector<std::pair<size_t, size_t>> list;
  for (size_t s = 0; s < starts.size(); s++) {
    starts[s].walked.resize(starts[s].nodes.size());
    starts[s].left = starts[s].nodes.size();
    for (size_t i = 0; i < starts[s].nodes.size(); i++) list.push_back({s, i});
  }
  std::mutex mutex;
  std::condition_variable walked;
  std::atomic<size_t> next{0};
  std::atomic<bool> abandon{false};
  auto work = [&] {
    for (size_t j; !abandon && (j = next.fetch_add(1)) < list.size();) {
      planned_start &s = starts[list[j].first];
      measured got = walk_alone(s.nodes[list[j].second], skipping);
      std::lock_guard<std::mutex> lock(mutex);
      s.walked[list[j].second] = got;
      if (--s.left == 0) walked.notify_all();
    }
  };
  // The pool's threads take the list; the caller writes each start as it
  // is done, then waits until every taker has left.
  int running = pool.threads();
  for (int t = pool.threads(); t > 0; t--)
    pool.post([&] {
      work();
      std::lock_guard<std::mutex> lock(mutex);
      if (--running == 0) walked.notify_all();
    });
  bool ok = true;
  for (size_t s = 0; s < starts.size() && ok; s++) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      walked.wait(lock, [&] { return starts[s].left == 0; });
    }
    ok = write(starts[s]);
  }
  abandon = true;
  std::unique_lock<std::mutex> lock(mutex);
  walked.wait(lock, [&] { return running == 0; });
  return ok;
}

}  // namespace

int dump_plan(const plan_dump_request &r) {
  auto failed = [&] {
    int err = errno;
    std::cerr << "Cannot write plan tasks " << r.path << ": " << std::strerror(err ? err : EIO) << std::endl;
    return 2;
  };
  // Emptied only now that it is locked; written a start at a time.
  if (!r.out->rewrite("")) return failed();
  std::ostringstream out;
  auto flush = [&] {
    bool ok = r.out->put(out.str());
    out.str("");
    return ok;
  };
  thread_pool &pool = *r.pool;
  const subtree_skipping skipping = program_skipping(r.exhaustive);
  const size_t tasks = plan_tasks_for(r.workers);
  out << "# tasks of the plans for " << r.workers << " workers (" << tasks << " tasks asked per start), "
      << (r.exhaustive ? "exhaustive" : "skipping") << " walk\n"
      << "# m k task estimate" << (r.measure ? " children seconds" : "") << "\n";
  auto write = [&](const planned_start &s) {
    out << s.head;
    for (size_t i = 0; i < s.nodes.size(); i++) {
      out << s.m << " " << s.k << " " << i << " " << s.estimates[i];
      if (r.measure) out << " " << s.walked[i].children << " " << s.walked[i].seconds;
      out << "\n";
    }
    return flush();
  };
  out.precision(6);
  std::vector<planned_start> starts;
  for (auto [m, k] : r.starts.cells()) {
    auto begin = std::chrono::steady_clock::now();
    const double used = processor_seconds();
    walk_plan plan = make_plan(start_semigroup(m, k), skipping, tasks,
                               [&](std::function<void()> job) { pool.post(std::move(job)); });
    std::chrono::duration<double> planning = std::chrono::steady_clock::now() - begin;
    // Nothing but the plan runs meanwhile: the processor time is its own.
    const double planning_used = processor_seconds() - used;
    planned_start s;
    s.m = m, s.k = k;
    for (const plan_item &item : plan.items)
      if (item.is_task) s.nodes.push_back(item.node), s.estimates.push_back(item.estimated_children);
    std::ostringstream head;
    head << "# start " << m << " " << k << ": " << s.nodes.size() << " tasks, upper part "
         << plan.upper.total().children << " children, planned in " << planning.count() << " s ("
         << planning_used << " s of processor time)\n";
    s.head = head.str();
    // Measured, the tasks are walked once every plan is made.
    if (r.measure)
      starts.push_back(std::move(s));
    else if (!write(s))
      return failed();
  }
  if (r.measure && !measure_all(starts, skipping, pool, write)) return failed();
  return flush() ? 0 : failed();
}
