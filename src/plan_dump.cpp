#include "plan_dump.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "plan.hpp"
#include "task_runner.hpp"
#include "thread_pool.hpp"

namespace {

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

// Every task walked once, each whole on one of the pool's threads.
std::vector<measured> measure_tasks(const std::vector<const monoid *> &tasks, const subtree_skipping &skipping,
                                    thread_pool &pool) {
  std::vector<measured> out(tasks.size());
  pool.for_each(tasks.size(), [&](size_t i) { out[i] = walk_alone(*tasks[i], skipping); });
  return out;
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
  for (auto [m, k] : r.starts.cells()) {
    auto begin = std::chrono::steady_clock::now();
    walk_plan plan = make_plan(start_semigroup(m, k), skipping, tasks,
                               [&](std::function<void()> job) { pool.post(std::move(job)); });
    std::chrono::duration<double> planning = std::chrono::steady_clock::now() - begin;
    std::vector<const monoid *> nodes;
    std::vector<double> estimates;
    for (const plan_item &item : plan.items)
      if (item.is_task) nodes.push_back(&item.node), estimates.push_back(item.estimated_children);
    std::vector<measured> walked;
    if (r.measure) walked = measure_tasks(nodes, skipping, pool);
    out << "# start " << m << " " << k << ": " << nodes.size() << " tasks, upper part "
        << plan.upper.total().children << " children, planned in " << planning.count() << " s\n";
    out.precision(6);
    for (size_t i = 0; i < nodes.size(); i++) {
      out << m << " " << k << " " << i << " " << estimates[i];
      if (r.measure) out << " " << walked[i].children << " " << walked[i].seconds;
      out << "\n";
    }
    if (!flush()) return failed();
  }
  return flush() ? 0 : failed();
}
