// Planned runs done by this process alone, task after task in the plan's order.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "executor.hpp"
#include "plan_run.hpp"
#include "search.hpp"

run_outcome run_planned(const run_request &r) {
  walk_plan plan = make_plan(start_semigroup(r.m, r.k));
  journal_identity id = identity_of(plan, r.m, r.k, r.profile != nullptr);
  journal_state state;
  if (!r.journal.empty()) {
    std::string why;
    journal_load loaded = load_journal(r.journal, id, state, why);
    if (loaded == journal_load::refused) {
      std::cerr << "Journal " << r.journal << " " << why << std::endl;
      return {2, 0, 0};
    }
    if (loaded == journal_load::absent) state = {};
    if (!open_result_file(loaded == journal_load::loaded ? state.file_length : keep_nothing))
      return {2, 0, 0};
  } else if (!open_result_file(keep_nothing)) {
    return {2, 0, 0};
  }
  plan_writer writer(plan, id, r.journal, state, file);
  auto saved = [&](bool now) {
    if (writer.advance(now)) return true;
    int err = errno;
    std::cerr << "Cannot write journal " << r.journal << ": " << std::strerror(err) << std::endl;
    return false;
  };
  if (!saved(true)) return {2, 0, 0};
  for (size_t i = 0; i < plan.items.size(); i++) {
    if (!plan.items[i].is_task || writer.is_done(i)) continue;
    std::vector<result_line_text> lines;
    run_stats task_stats;
    uint64_t n = walk_task(plan.items[i].node, r.threads, lines, r.profile ? &task_stats : nullptr);
    writer.complete(i, std::move(lines), task_stats, n);
    if (!saved(false)) return {2, 0, 0};
  }
  if (!saved(true)) return {2, 0, 0};
  if (r.profile) *r.profile = writer.profile();
  return {0, writer.children(), writer.lines()};
}

void serve_tasks(int, bool) {}
void stop_serving() {}

