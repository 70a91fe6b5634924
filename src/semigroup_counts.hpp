// The published numbers of numerical semigroups by genus, 0 to 34: what the
// kernel's counts are checked against in the tests and the benchmark.
#pragma once

#include <cstdint>

inline constexpr uint64_t semigroup_counts[] = {
    1,       1,       2,       4,       7,        12,       23,       39,      67,
    118,     204,     343,     592,     1001,     1693,     2857,     4806,    8045,
    13467,   22464,   37396,   62194,   103246,   170963,   282828,   467224,  770832,
    1270267, 2091030, 3437839, 5646773, 9266788,  15195070, 24896206, 40761087};
