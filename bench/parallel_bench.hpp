#pragma once

// Prints the parallel section for the walk below O_m minus m + k; false when
// the threaded walk treats another number of children.
bool parallel_section(int m, int k);
