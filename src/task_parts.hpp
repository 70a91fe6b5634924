// Tasks whose walk is shared among processes. A running job (a task, or a
// part of one) hands out the bottom of its last piece's stack as a part: a
// new job, walked elsewhere, that may itself hand out parts. The part's
// subtree comes after the rest of the job's walk and before every part the
// job handed out earlier, so a job's lines are its own, then those of its
// parts, the last handed out first.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "task_runner.hpp"

class task_parts {
 public:
  // Ids of parts; those of tasks stay below.
  static constexpr uint64_t part_bit = uint64_t(1) << 63;

  // Job `from` handed out a part: the part's id.
  uint64_t split(uint64_t from) {
    uint64_t id = next_++;
    job &f = jobs_[from];  // a task's first part makes its entry
    f.parts.push_back(id);
    f.open++;
    jobs_[id].parent = from;
    return id;
  }

  // Job r.item is walked. True when that completes its task: `whole` is then
  // the task's result, under the task's id.
  bool done(task_result &r, task_result &whole) {
    uint64_t id = r.item;
    auto at = jobs_.find(id);
    if (at == jobs_.end()) {  // never split
      whole = std::move(r);
      return true;
    }
    at->second.own = std::move(r);
    at->second.walked = true;
    for (;;) {
      job &j = jobs_[id];
      if (!j.walked || j.open > 0) return false;
      for (auto p = j.parts.rbegin(); p != j.parts.rend(); ++p) {
        auto q = jobs_.find(*p);
        task_result &part = q->second.own;
        append_lines(j.own.lines, part.lines);
        j.own.children += part.children;
        j.own.stats.add(part.stats);
        jobs_.erase(q);
      }
      j.parts.clear();
      if (!(id & part_bit)) {
        whole = std::move(j.own);
        whole.item = size_t(id);
        jobs_.erase(id);
        return true;
      }
      // This part is whole; its parent may be too.
      id = j.parent;
      jobs_[id].open--;
    }
  }

  // Jobs split or walking as parts whose task is not complete.
  size_t unfinished() const { return jobs_.size(); }

 private:
  struct job {
    uint64_t parent = 0;  // of a part
    bool walked = false;  // its own result is in
    task_result own;      // then with its parts' lines after it, once whole
    std::vector<uint64_t> parts;  // handed out, in order
    size_t open = 0;              // parts not yet whole
  };
  std::unordered_map<uint64_t, job> jobs_;
  uint64_t next_ = part_bit;
};
