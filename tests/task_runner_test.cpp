// Tasks walked on a pool of threads come back with exactly what the
// sequential walk below their nodes gives: its lines in order, its number of
// children and its profile, whether or not they were split among threads
// or handed out as parts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "filter.hpp"
#include "plan.hpp"
#include "task_parts.hpp"
#include "task_runner.hpp"
#include "walk.hpp"

namespace {

struct walked {
  std::vector<std::string> lines;
  uint64_t children = 0;
  run_stats stats;
};

// Result lines are rare; a third of all children puts thousands in order.
struct select_a_third {
  static constexpr bool allows_skipping = false;
  static bool wants(const monoid &m) { return (m.genus + m.conductor + m.e) % 3 == 0; }
};

template <class Select>
struct sequential_sink : profile_hooks {
  static constexpr bool sees_every_child = !Select::allows_skipping;
  walked &w;
  void operator()(child_view &c) {
    w.children++;
    if (!Select::wants(c.counters())) return;
    w.lines.push_back(line_text(c.record()));
    profile->line(c.counters().genus);
  }
  void skipped(ind_t, ind_t n) { w.children += n; }
};

template <class Select = program_selection>
walked sequential(const monoid &node) {
  walked w;
  walk_children(node, sequential_sink<Select>{{&w.stats}, w});
  return w;
}

std::vector<std::string> texts(const std::vector<result_line_text> &lines) {
  std::vector<std::string> t;
  for (const result_line_text &l : lines) t.push_back(l.text);
  return t;
}

void expect_same_profile(const run_stats &a, const run_stats &b) {
  for (size_t g = 0; g < a.by_genus.size(); g++)
    for (const genus_field &f : genus_fields)
      EXPECT_EQ(a.by_genus[g].*f.member, b.by_genus[g].*f.member) << "genus " << g << ", " << f.column;
}

template <class Runner>
task_result take_one(Runner &r) {
  task_result t;
  EXPECT_TRUE(r.take(t, std::chrono::seconds(600)));
  return t;
}

// Starts of this build with many result lines, from a few thousand to a few
// hundred thousand children.
struct start_case {
  int m, k;
};
const start_case starts[] = {{9, 1}, {11, 1}, {12, 2}, {14, 1}};

}  // namespace

// One task and more threads than tasks: the threads left waiting get parts
// of it, and the parts come back as the one walk.
template <class Select>
void check_split_tasks(const std::vector<start_case> &cases) {
  for (int threads : {1, 3, 8}) {
    thread_pool pool(threads);
    for (const start_case &s : cases) {
      monoid start = start_semigroup(s.m, s.k);
      walked want = sequential<Select>(start);
      basic_task_runner<Select> runner(pool, true, {});
      runner.add(7, start);
      task_result got = take_one(runner);
      EXPECT_EQ(got.item, 7u);
      EXPECT_EQ(texts(got.lines), want.lines) << "m=" << s.m << " k=" << s.k << " threads=" << threads;
      EXPECT_EQ(got.children, want.children);
      expect_same_profile(got.stats, want.stats);
      if (threads == 1) {
        EXPECT_EQ(runner.splits(), 0u);
      }
    }
  }
  // A walk large enough is split whenever a thread waits.
  thread_pool pool(4);
  basic_task_runner<Select> runner(pool, false, {});
  runner.add(0, start_semigroup(cases.back().m, cases.back().k));
  take_one(runner);
  EXPECT_GT(runner.splits(), 0u);
}

TEST(task_runner, a_task_split_among_threads_is_the_sequential_walk) {
  check_split_tasks<program_selection>({std::begin(starts), std::end(starts)});
  // Tens of thousands of lines, in parts on every thread.
  check_split_tasks<select_a_third>({{9, 1}, {12, 1}});
}

// A whole plan on a pool: the same plan as when it is made on one thread, and
// its items with the tasks' lines in their places make the sequential file.
TEST(task_runner, a_plan_on_threads_is_the_sequential_walk) {
  thread_pool pool(4);
  post_job post = [&](std::function<void()> job) { pool.post(std::move(job)); };
  for (const start_case &s : starts) {
    monoid start = start_semigroup(s.m, s.k);
    // Small tasks, so that even these walks have many.
    walk_plan alone = make_plan(start, {}, 1 << 20), plan = make_plan(start, {}, 1 << 20, post);
    EXPECT_EQ(plan.digest, alone.digest);
    ASSERT_EQ(plan.items.size(), alone.items.size());
    task_runner runner(pool, true, {});
    for (size_t i = 0; i < plan.items.size(); i++)
      if (plan.items[i].is_task) runner.add(i, plan.items[i].node);
    std::vector<task_result> done(plan.items.size());
    for (size_t n = 0; n < plan.tasks; n++) {
      task_result t = take_one(runner);
      size_t at = t.item;
      done[at] = std::move(t);
    }
    walked want = sequential(start);
    std::vector<std::string> lines;
    uint64_t children = plan.upper.total().children;
    run_stats stats = plan.upper;
    for (size_t i = 0; i < plan.items.size(); i++) {
      const std::vector<result_line_text> &l = plan.items[i].is_task ? done[i].lines : plan.items[i].lines;
      for (const std::string &t : texts(l)) lines.push_back(t);
      children += done[i].children;
      stats.add(done[i].stats);
    }
    EXPECT_EQ(lines, want.lines) << "m=" << s.m << " k=" << s.k;
    EXPECT_EQ(children, want.children);
    expect_same_profile(stats, want.stats);
  }
}

// A runner dropped with tasks running stops them and leaves the pool to the
// next runner.
TEST(task_runner, a_dropped_runner_leaves_the_pool_usable) {
  thread_pool pool(3);
  {
    task_runner runner(pool, false, {});
    for (int i = 0; i < 6; i++) runner.add(size_t(i), start_semigroup(20, 1));
  }
  task_runner runner(pool, false, {});
  monoid start = start_semigroup(12, 2);
  runner.add(0, start);
  EXPECT_EQ(texts(take_one(runner).lines), sequential(start).lines);
}

// Parts handed out of the process on every wish, walked as jobs of their
// own (and split again), put together by task_parts, make each task's
// sequential walk; two tasks at once, so that their parts interleave.
template <class Select>
void check_handed_out_parts(const std::vector<start_case> &cases) {
  for (int threads : {1, 3}) {
    thread_pool pool(threads);
    basic_task_runner<Select> runner(pool, true, {});
    task_parts parts;
    // Wished before the walks start, so that it cannot come after they end.
    runner.want_export();
    for (size_t i = 0; i < cases.size(); i++) runner.add(i, start_semigroup(cases[i].m, cases[i].k));
    size_t whole = 0, handed_out = 0;
    while (whole < cases.size()) {
      task_result t = take_one(runner);
      runner.want_export();
      if (t.exported) {
        runner.add(size_t(parts.split(t.item)), *t.exported);
        handed_out++;
        continue;
      }
      task_result task;
      if (!parts.done(t, task)) continue;
      whole++;
      const start_case &s = cases.at(task.item);
      walked want = sequential<Select>(start_semigroup(s.m, s.k));
      EXPECT_EQ(texts(task.lines), want.lines) << "m=" << s.m << " k=" << s.k << " threads=" << threads;
      EXPECT_EQ(task.children, want.children);
      expect_same_profile(task.stats, want.stats);
    }
    // How many parts go out depends on when this thread renews its wish;
    // the first, made before the walks start, takes one on a single thread,
    // where no thread is ever hungry first. On three, a hungry thread may
    // take every split.
    if (threads == 1) {
      EXPECT_GT(handed_out, 0u);
    }
    EXPECT_EQ(parts.unfinished(), 0u);
  }
}

TEST(task_runner, parts_handed_out_come_back_as_the_sequential_walk) {
  check_handed_out_parts<program_selection>({{14, 1}, {12, 2}});
  check_handed_out_parts<select_a_third>({{12, 1}, {9, 1}});
}

// Select, and a stop of `runner` once the walk has asked about `after`
// children: a stop part way however fast the machine.
template <class Select>
struct stopping_selection {
  static constexpr bool allows_skipping = Select::allows_skipping;
  static inline std::atomic<uint64_t> asked{0}, after{0};
  static inline basic_task_runner<stopping_selection> *runner = nullptr;
  static bool wants(const monoid &m) {
    if (asked.fetch_add(1, std::memory_order_relaxed) + 1 == after.load(std::memory_order_relaxed)) runner->stop();
    return Select::wants(m);
  }
};

// Tasks stopped again and again, each time after a little more walking, and
// taken up from what they left (on a new runner, as a resumed run would):
// the lines of the last piece of work, with the children and profiles of
// every piece added up, make the sequential walk.
template <class Select>
void check_stopped_tasks(const std::vector<start_case> &cases) {
  for (int threads : {1, 3}) {
    thread_pool pool(threads);
    for (const start_case &s : cases) {
      monoid start = start_semigroup(s.m, s.k);
      walked want = sequential<Select>(start);
      uint64_t children = 0;
      run_stats stats;
      task_rest rest;
      int stops = 0;
      for (int round = 1;; round++) {
        using stopping = stopping_selection<Select>;
        basic_task_runner<stopping> runner(pool, true, {});
        stopping::runner = &runner;
        stopping::asked = 0;
        stopping::after = uint64_t(200 * round * round);
        if (rest.empty())
          runner.add(3, start);
        else
          runner.add(3, rest);
        task_result t = take_one(runner);
        EXPECT_EQ(t.item, 3u);
        children += t.children;
        stats.add(t.stats);
        if (t.rest.empty()) {
          EXPECT_EQ(texts(t.lines), want.lines) << "m=" << s.m << " k=" << s.k << " threads=" << threads;
          break;
        }
        EXPECT_TRUE(t.lines.empty());
        rest = std::move(t.rest);
        stops++;
      }
      EXPECT_EQ(children, want.children) << "m=" << s.m << " k=" << s.k << " stops=" << stops;
      expect_same_profile(stats, want.stats);
      if (&s == &cases.back()) {
        EXPECT_GT(stops, 1) << "threads=" << threads;
      }
    }
  }
}

TEST(task_runner, stopped_tasks_taken_up_again_are_the_sequential_walk) {
  check_stopped_tasks<program_selection>({{12, 2}, {14, 1}, {18, 1}});
  check_stopped_tasks<select_a_third>({{9, 1}, {12, 1}});
}
