// A walk divided into tasks, in the walk's order.
//
// The upper part of the walk is walked once; every node it pops whose
// subtree is estimated at most 1 / tasks of the whole becomes a task instead
// of being expanded (splitting a larger one makes several, so a plan has a
// few times that many tasks). The number asked for follows the workers that
// will run the plan (plan_tasks_for). Subtrees are very unbalanced, so a
// fixed depth would leave most of the work in a few tasks. The items, in order, are the lines
// of children treated in the upper part and the tasks, whose subtrees' lines
// come in their place: together exactly the sequential file. The estimates
// use random probes seeded from the nodes themselves, so the plan depends on
// the start, the build and the number of tasks asked for only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "filter.hpp"
#include "monoid.hpp"
#include "run_stats.hpp"
#include "subtree_bound.hpp"

struct result_line_text {
  std::string text;  // without its end of line
  bool counterexample;
};

// A selected record's line, as every walk that keeps its lines keeps it.
static inline result_line_text line_of(const monoid &r) { return {line_text(r), is_counterexample(r)}; }

struct plan_item {
  bool is_task;
  std::vector<result_line_text> lines;  // the lines, for an item of lines
  monoid node;                          // the subtree's root, for a task
  double estimated_children = 0;        // of a task's children, by its probes
  int subtree = -1;  // of a task: which child of the start it lies below, in the walk's order
};

struct walk_plan {
  subtree_skipping skipping;  // of the walk planned, and of its tasks
  double estimated_children = 0;  // of the whole walk
  double budget = 0;  // estimated children per task, at most
  size_t tasks = 0;
  size_t tasks_asked = 0;  // make_plan's `tasks`
  size_t subtrees = 0;  // children of the start that the walk expands
  std::vector<plan_item> items;
  run_stats upper;      // the profile of the upper part
  uint64_t digest = 0;  // tells one plan from another
};

constexpr size_t default_plan_tasks = 1024;

// The tasks to ask of a plan run by `workers` threads in all (processes
// times threads): 64 per worker, so that the largest task, at most 1/64 of
// a worker's share by the estimates (or the smallest task worth handing
// out, when larger), leaves every worker busy to near the end. Up to 16
// workers share default_plan_tasks; above, the count is rounded up to a
// power of two, so that nearby worker counts share a plan and a journal.
size_t plan_tasks_for(long workers);
// The most workers whose plans ask for `tasks` tasks.
long plan_workers_of(size_t tasks);

// How a plan estimates the nodes it decides: `start` probes of the start
// and `per_node` of every other node, `confirm` more (none when 0) before a
// node near the start becomes a task; `exhaustive`: the probes follow the
// walk that visits every descendant whatever the walk planned.
struct plan_probes {
  int start = 512, per_node = 4, confirm = 64;
  bool exhaustive = false;
};
// The probes of the walk on threads of one process (-j). It keeps no
// journal, and its threads split a task that is too large as they run: its
// tasks need only be fine enough for lines and progress to come in pieces.
// The probes of the skipping walk evaluate its bounds (0.4 s of one thread
// in the 177 build's 38 1, whose walk takes 5.4 s); these evaluate none.
constexpr plan_probes thread_probes{64, 1, 0, true};

// What a stopped walk of a task leaves to do, in the walk's order: each
// step's lines, then the walk below its node (whose own line is among those
// before it); then the tail's lines.
struct task_rest {
  struct step {
    std::vector<result_line_text> lines;
    monoid node;
  };
  std::vector<step> steps;
  std::vector<result_line_text> tail;
  bool empty() const { return steps.empty(); }
};

// Whether a stop flag, which a run may lack, is set.
inline bool stop_set(const std::atomic<bool> *stop) { return stop && stop->load(std::memory_order_relaxed); }

// Runs a job, at once or later, on any thread; a job may post more.
using post_job = std::function<void(std::function<void()>)>;

// The plan of the walk that leaves out what `skipping` lets it. The
// estimates of the nodes are made in jobs given to `post` (one after another
// on this thread when it is empty); the plan is the same whatever runs them.
// Once `abandon` is set (a run stopping) the estimates are skipped and the
// plan that comes back is of no use.
walk_plan make_plan(const monoid &start, const subtree_skipping &skipping, size_t tasks = default_plan_tasks,
                    const post_job &post = {}, const plan_probes &probes = {},
                    const std::atomic<bool> *abandon = nullptr);

// Knuth's estimate of the children that the walk below node (the node itself
// not treated) treats, from `probes` random root-to-leaf probes; with
// skipping, a node whose subtree is left out has none. Cheaper and rougher
// than estimate_walk of estimate_probe.hpp: enough to divide a walk into tasks.
double quick_subtree_estimate(const monoid &node, int probes, uint64_t seed, const subtree_skipping &skipping);
