// What a walk did, genus by genus: the numbers of a run's profile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "monoid.hpp"

struct genus_counts {
  uint64_t children = 0;    // children treated
  uint64_t expanded = 0;    // nodes whose children were built
  uint64_t pruned = 0;      // nodes the pruning rule stopped
  uint64_t last_level = 0;  // children of last-level nodes
  uint64_t lines = 0;       // result lines written
  uint64_t skipped = 0;     // nodes whose subtrees were left out: their bound proves no line below
};

// The profile's numbers, each named once: the sum, the statistics files'
// columns, the journal's entries and the comparisons in tests all go
// through this list, in its order.
struct genus_field {
  const char *column;  // in the statistics files
  uint64_t genus_counts::*member;
};
inline constexpr genus_field genus_fields[] = {
    {"children", &genus_counts::children},
    {"expanded", &genus_counts::expanded},
    {"pruned", &genus_counts::pruned},
    {"last_level_children", &genus_counts::last_level},
    {"lines", &genus_counts::lines},
    {"skipped_subtrees", &genus_counts::skipped},
};
inline constexpr size_t genus_field_count = sizeof genus_fields / sizeof genus_fields[0];
static_assert(sizeof(genus_counts) == genus_field_count * sizeof(uint64_t), "every count is in the list");

inline genus_counts &operator+=(genus_counts &a, const genus_counts &b) {
  for (const genus_field &f : genus_fields) a.*f.member += b.*f.member;
  return a;
}

inline bool operator==(const genus_counts &a, const genus_counts &b) {
  for (const genus_field &f : genus_fields)
    if (a.*f.member != b.*f.member) return false;
  return true;
}
inline bool operator!=(const genus_counts &a, const genus_counts &b) { return !(a == b); }

// The columns of fields [from, to), and a record's values of them, each
// after a comma.
std::string field_columns(size_t from = 0, size_t to = genus_field_count);
void write_fields(std::ostream &f, const genus_counts &c, size_t from = 0, size_t to = genus_field_count);

// The program and the commit it was built from: the last two columns of
// every row, so that a row taken out of its file still names its build.
struct stats_source {
  std::string program;  // as treewalk_177
  std::string commit;   // 12 digits, "-dirty" after them for changed files; "unknown" outside git
};
inline const char source_columns[] = ",program,commit";
void write_source(std::ostream &f, const stats_source &s);

struct run_stats {
  ind_t bound = genus_bound;  // of the walk: children of genus bound lie at the last level
  std::array<genus_counts, genus_bound + 1> by_genus{};

  // A popped node of genus g whose children were treated, `pushed` of them
  // to be expanded. Below the last level, in the walk's order, every other
  // child would be popped and stopped by the pruning rule.
  void node_done(ind_t g, ind_t children, ind_t pushed) {
    by_genus[g].expanded++;
    by_genus[g + 1].children += children;
    if (g >= bound - 1)
      by_genus[g + 1].last_level += children;
    else
      by_genus[g + 1].pruned += children - pushed;
  }
  void node_pruned(ind_t g) { by_genus[g].pruned++; }
  void node_skipped(ind_t g) { by_genus[g].skipped++; }
  void line(ind_t g) { by_genus[g].lines++; }

  void add(const run_stats &o);
  genus_counts total() const;

  // One row per genus from `from` to the genus bound, then a total row;
  // every row names the walk ("skipping" or "exhaustive") and its source.
  std::string csv(ind_t from, const std::string &walk, const stats_source &source) const;
  // The same into a file; false when it cannot be written.
  bool write_csv(const std::string &path, ind_t from, const std::string &walk, const stats_source &source) const;
};

// The walk's per-node hooks (counts_nodes), recorded in a profile: a base for
// sinks that keep one.
struct profile_hooks {
  static constexpr bool counts_nodes = true;
  run_stats *profile;
  void node_done(ind_t g, ind_t children, ind_t pushed) { profile->node_done(g, children, pushed); }
  void node_pruned(ind_t g) { profile->node_pruned(g); }
  void node_skipped(ind_t g) { profile->node_skipped(g); }
};
