// The walks the benchmark times: the program's walk, the straightforward form
// of the walk with the vector kernels, and the same with their scalar twins.
// Each counts the children it treats and the lines it would write.
#pragma once

#include <cstdint>
#include <vector>

#include "monoid.hpp"

struct walk_count {
  uint64_t children = 0, lines = 0;
  // Children per genus, for the walks that count semigroups.
  std::vector<uint64_t> by_genus;
};

walk_count run_program_walk(const monoid &start);
walk_count run_straight_walk(const monoid &start);
walk_count run_scalar_walk(const monoid &start);  // built without vector instructions

// All numerical semigroups up to genus max_genus, without pruning.
walk_count count_semigroups(ind_t max_genus);
walk_count count_semigroups_straight(ind_t max_genus);
walk_count count_semigroups_scalar(ind_t max_genus);
