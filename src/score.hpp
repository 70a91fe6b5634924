// The score every bound judges a descendant by, and the thresholds of the
// lines it must not hide. A descendant whose conductor is at most 3 * min
// can get a line only as a counterexample (the filter asks for a conductor
// above 3 * min), so there its Wilf number decides, not its margin: a bound
// no longer gives rho (up to min - 1) away where the walk spends its time.
#pragma once

#include <cstdint>

// Whether a walk leaves out subtrees: below every node whose bound proves
// that no descendant gets a line when lines are those with margin at most
// `threshold` (and the filter's other tests) and those with Wilf number at
// most `wilf_threshold` and e >= 3. The program's are 0 and -1 (W < 0, the
// counterexamples); tests widen both, wilf_threshold never above threshold.
struct subtree_skipping {
  bool on = false;
  int64_t threshold = 0;
  int64_t wilf_threshold = -1;
};
// The program's walks: they leave subtrees out unless run --exhaustive, at
// the thresholds of the result filter.
static inline subtree_skipping program_skipping(bool exhaustive) { return {!exhaustive, 0, -1}; }

// Errors planted in the score on purpose, so that the tests can show they
// would catch each one; margin_only is the walk before the score (every
// conductor judged by the margin), kept for the benchmark. The program uses
// none.
enum class score_fault { none, top_2m, top_4m, forgets_threshold, forgets_wilf, margin_only };

// The score of a semigroup D: its margin when its conductor is above `top`
// (3 * min), else W + offset with offset = threshold - wilf_threshold, which
// is at most the threshold exactly when W <= wilf_threshold. Every D that
// gets a line has score at most the threshold (its margin is at most W and,
// above 3 * min, at most the threshold whichever way it is written), so a
// lower bound on the score above the threshold clears a subtree.
struct score_rule {
  int64_t threshold;
  int64_t offset;
  int64_t top;
  // D's score from its conductor, Wilf number and rho (margin = W - rho).
  int64_t of(int64_t conductor, int64_t wilf, int64_t rho) const {
    return conductor > top ? wilf - rho : wilf + offset;
  }
};

template <score_fault F = score_fault::none>
static inline score_rule score_rule_of(const subtree_skipping &skipping, int64_t m) {
  const int64_t theta = skipping.threshold, U = skipping.wilf_threshold;
  const int64_t top = F == score_fault::margin_only ? 0 : F == score_fault::top_2m ? 2 * m
                      : F == score_fault::top_4m                                  ? 4 * m
                                                                                  : 3 * m;
  const int64_t offset =
      F == score_fault::forgets_threshold ? -U : F == score_fault::forgets_wilf ? theta + 1 : theta - U;
  return {theta, offset, top};
}

