// A walk cut into tasks, in the walk's order.
//
// The part above a frontier genus is walked once; every node it pops at the
// frontier becomes a task instead of being expanded. The items, in order,
// are the lines of children treated above the frontier and the tasks, whose
// subtrees' lines come in their place: together exactly the sequential file.
// The frontier is the first genus with at least min_tasks tasks, so the plan
// depends on the start and the build only, not on threads or processes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "monoid.hpp"
#include "run_stats.hpp"

struct result_line_text {
  std::string text;  // without its end of line
  bool counterexample;
};

struct plan_item {
  bool is_task;
  std::vector<result_line_text> lines;  // the lines, for an item of lines
  monoid node;                          // the subtree's root, for a task
};

struct walk_plan {
  ind_t frontier = 0;
  size_t tasks = 0;
  std::vector<plan_item> items;
  run_stats upper;      // the profile of the part above the frontier
  uint64_t digest = 0;  // tells one plan from another
};

constexpr size_t plan_tasks = 4096;

walk_plan make_plan(const monoid &start, size_t min_tasks = plan_tasks);

// The walk of one task, as the sequential walk does it below that node.
// Lines go to `lines` in order; returns the task's profile through stats.
void walk_task(const monoid &node, int threads, std::vector<result_line_text> &lines,
               run_stats &stats);

std::string line_text(const monoid &m);
