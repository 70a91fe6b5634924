// Bounded depth-first walk over the descendants of a start semigroup.
#pragma once

#include <algorithm>
#include <type_traits>
#include <utility>

#include "filter.hpp"
#include "monoid.hpp"
#include "chain_bound.hpp"
#include "subtree_bound.hpp"

// A child as the walk hands it to its sink: the counters always, the
// decomposition numbers only when asked for, since most children are never
// expanded and their arrays never read.
class child_view {
 public:
  child_view(monoid &rec, const monoid &parent, ind_t gen, ind_t pos, bool built)
      : rec_(rec), parent_(parent), gen_(gen), pos_(pos), built_(built) {}

  const monoid &counters() const { return rec_; }
  const monoid &parent() const { return parent_; }
  ind_t gen() const { return gen_; }

  // The record with every entry below conductor + min, which holds all its
  // minimal generators: what its result line shows.
  const monoid &record() {
    if (!built_) build_child(rec_, parent_, gen_, pos_, (rec_.conductor + rec_.min + 15) >> 4);
    built_ = true;
    return rec_;
  }

 private:
  monoid &rec_;
  const monoid &parent_;
  ind_t gen_, pos_;
  bool built_;
};

// How much of a record's array the walk builds. An expansion at conductor C
// reads up to the block after C + min - 1 and the entries below C + 2 * min,
// and a node's array is read again only to build its children. Along the
// tree the conductor grows by at most min per level and stays at most twice
// the genus, which bounds what any descendant reads.
template <ind_t bound>
class read_extent {
 public:
  explicit read_extent(ind_t min) : min_(min) {}

  ind_t blocks(ind_t conductor, ind_t genus) const {
    ind_t levels = genus < bound - 1 ? bound - 1 - genus : 0;
    ind_t c = conductor + levels * min_;
    if (c > 2 * (bound - 1)) c = 2 * (bound - 1);
    return own_blocks(c, min_);
  }

 private:
  ind_t min_;
};

// A sink sees every child unless it declares sees_every_child = false; then
// the walk may leave out children that provably cannot be selected, and tells
// the sink only how many there were, through skipped(genus, count).
template <class Sink, class = void>
struct sees_every_child : std::true_type {};
template <class Sink>
struct sees_every_child<Sink, std::void_t<decltype(Sink::sees_every_child)>>
    : std::bool_constant<Sink::sees_every_child> {};

// A sink that declares counts_nodes = true is also told, for every node the
// walk pops, what became of it: node_pruned(genus) when the pruning rule
// stops it, else node_done(genus, children, pushed) once its children are
// treated (pushed of them are waiting to be expanded).
template <class Sink, class = void>
struct counts_nodes : std::false_type {};
template <class Sink>
struct counts_nodes<Sink, std::void_t<decltype(Sink::counts_nodes)>>
    : std::bool_constant<Sink::counts_nodes> {};

// A sink that declares counts_children = true is told how many children the
// walk treated (built or left out) through children_treated(n): summed in a
// register and handed over every 2^16 or so, and at the walk's end.
template <class Sink, class = void>
struct counts_children : std::false_type {};
template <class Sink>
struct counts_children<Sink, std::void_t<decltype(Sink::counts_children)>>
    : std::bool_constant<Sink::counts_children> {};

// A sink may let the walk leave out whole subtrees: below every node whose
// bound proves each descendant's score above `threshold` (score.hpp), which
// the sink's selection must imply (the program's filter has thresholds 0 and
// -1). The walk then
// builds none of that node's children and, with counts_nodes, tells the sink
// node_skipped(genus). Sinks say so with a member `subtree_skipping skipping`.
template <class Sink, class = void>
struct has_skipping : std::false_type {};
template <class Sink>
struct has_skipping<Sink, std::void_t<decltype(std::declval<Sink &>().skipping)>> : std::true_type {};

template <class Sink>
subtree_skipping skipping_of(const Sink &sink) {
  if constexpr (has_skipping<Sink>::value)
    return sink.skipping;
  else
    return {};
}

// The decision the walk uses, as the program has it; tests and benchmarks
// plant errors, put the plain evaluation in its place, leave the chain
// bound out (the walk before it) or judge every conductor by the margin
// (the walk before the score) through a nested type `bound_policy` of the
// sink.
template <bound_fault F = bound_fault::none, chain_fault C = chain_fault::none, score_fault S = score_fault::none>
struct fast_bound {
  static constexpr bool chains = true;
  static constexpr chain_fault chain_error = C;
  static constexpr score_fault score_error = S;
  static bool holds_no_line(const monoid &s, ind_t levels, ind_t exact, const score_rule &rule) {
    return subtree_holds_no_line<F>(s, levels, exact, rule);
  }
};
struct plain_bound : fast_bound<> {
  static bool holds_no_line(const monoid &s, ind_t levels, ind_t exact, const score_rule &rule) {
    return subtree_score_bound_plain(s, levels, exact, rule) > rule.threshold;
  }
};
// Bounds A and KS alone.
struct ks_bound : fast_bound<> {
  static constexpr bool chains = false;
};
// The walk of 30db783: every bound on the margin alone, and the chain bound
// without the refinements it has gained since (chain_fault::earlier).
using margin_bound = fast_bound<bound_fault::none, chain_fault::earlier, score_fault::margin_only>;

template <class Sink, class = void>
struct bound_policy_of {
  using type = fast_bound<>;
};
template <class Sink>
struct bound_policy_of<Sink, std::void_t<typename Sink::bound_policy>> {
  using type = typename Sink::bound_policy;
};

// What the walk knows of a node's chain: the conductor from which on the
// chain holds no line (chain_clear_from), or not yet evaluated.
constexpr int64_t chain_unknown = -1;

// What a child at position pos knows of its chain: a first child goes on with
// its parent's chain, the others start one.
static inline int64_t chain_of_child(ind_t pos, int64_t parent_clear_from) {
  return pos == 0 ? parent_clear_from : chain_unknown;
}

// Whether a walk with `skipping` leaves the subtree of a popped node out: it
// is not cut, has children, and a bound proves that none of its descendants
// gets a line at those thresholds: bound A from the counters, the chain
// bound (evaluated into clear_from unless known) and bound KS. Each is a
// function of the node alone, so every walk decides alike wherever it starts.
template <ind_t bound, class Policy = fast_bound<>>
bool leaves_out(const monoid &node, const subtree_skipping &skipping, const read_extent<bound> &extent,
                int64_t &clear_from) {
  if (!skipping.on || cut(node) || node.e <= node.left_primitive) return false;
  const ind_t levels = bound - node.genus;
  const score_rule rule = score_rule_of<Policy::score_error>(skipping, int64_t(node.min));
  if (bound_a_holds(node, levels, rule)) return true;
  // Cheapest first: the chain's answer when the walk knows it, else bound KS
  // before the chain bound is evaluated.
  if constexpr (Policy::chains)
    if (clear_from != chain_unknown && int64_t(node.conductor) >= clear_from) return true;
  if (Policy::holds_no_line(node, levels, exact_entries(16 * extent.blocks(node.conductor, node.genus), node.min),
                            rule))
    return true;
  if constexpr (Policy::chains) {
    if (clear_from == chain_unknown) {
      chain_root r;
      find_chain_root(node, r);
      clear_from = chain_clear_from<bound, Policy::chain_error>(r, rule);
    }
    return int64_t(node.conductor) >= clear_from;
  }
  return false;
}

// The same for a node whose chain is not known.
template <ind_t bound, class Policy = fast_bound<>>
bool leaves_out(const monoid &node, const subtree_skipping &skipping, const read_extent<bound> &extent) {
  int64_t clear_from = chain_unknown;
  return leaves_out<bound, Policy>(node, skipping, extent, clear_from);
}

// Children generators of m from the iterator's position on, counted rather
// than visited.
static inline ind_t generators_left(const generator_iter<CHILDREN> &it) {
  ind_t n = __builtin_popcount(it.mask);
  for (ind_t b = it.iblock + 1; b <= it.bound; b++) n += __builtin_popcount(ones_mask(it.m.blocks[b]));
  return n;
}

// A splitter that declares hands_out = true is asked, now and then, whether
// it wants the oldest waiting subtree (wanted(), then split(node)); others
// only watch the nodes popped.
template <class Splitter, class = void>
struct hands_out : std::false_type {};
template <class Splitter>
struct hands_out<Splitter, std::void_t<decltype(Splitter::hands_out)>>
    : std::bool_constant<Splitter::hands_out> {};

// Hands waiting subtrees to other workers. The default keeps them all.
// popped(node) is told of every node the walk pops, in the walk's order, and
// returns true when it takes the node's subtree over: the walk then does not
// expand it.
struct no_split {
  static constexpr bool can_split = false;
  bool wanted() const { return false; }
  void split(const monoid &) {}
  bool popped(const monoid &) { return false; }
};

// Hands the node at the bottom of the stack to the splitter. Slots move down
// by one, the popped node's (at stack_pointer) with them, and the handed-out
// buffer becomes the first free one; what is known of each slot's chain moves
// with its node. Out of line: it is rare, and kept out of the walk's loop.
template <class Splitter>
[[gnu::noinline, gnu::cold]] monoid **hand_out_oldest(Splitter &splitter, monoid **stack,
                                                     monoid **stack_pointer, int64_t *chain) {
  splitter.split(*stack[0]);
  std::rotate(stack, stack + 1, stack_pointer + 1);
  std::rotate(chain, chain + 1, chain + (stack_pointer - stack) + 1);
  return stack_pointer - 1;
}

// Visits every descendant of m whose parent is expanded, down to genus
// `bound`, and hands each to sink right after it is known, children of a node
// in increasing generator order and expanded from the last to the first.
// Nodes wait as pointers into preallocated records; no record is copied.
//
// The children of a node from position open_positions(node) on all meet the
// pruning rule when popped; those, and every child at the last level, are
// never expanded and get their counters only.
//
// The Wilf number of the child that removes conductor + k is at least
// wilf - 1 - left + (e - 2) * k, which grows with k; once that reaches min,
// neither this child nor any later one can be selected.
//
// With skipping (subtree_skipping), a node is not expanded when its bound
// shows that no descendant passes the sink's selection.
//
// With a splitter, the walk hands its oldest waiting node (the one it would
// expand last, at the bottom of its stack) to splitter.split whenever
// splitter.wanted(): that node's subtree comes after all the rest of this
// walk in the walk's order.
template <ind_t bound = genus_bound, class Sink, class Splitter = no_split>
void walk_children(monoid m, Sink &&sink, Splitter &&splitter = {}, int64_t start_chain = chain_unknown) {
  static_assert(bound >= 2 && bound <= genus_bound, "records are sized for genus_bound");
  constexpr bool skip = !sees_every_child<std::decay_t<Sink>>::value;
  constexpr bool nodes = counts_nodes<std::decay_t<Sink>>::value;
  constexpr bool sums_children = counts_children<std::decay_t<Sink>>::value;
  constexpr bool asks = hands_out<std::decay_t<Splitter>>::value;
  using bound_policy = typename bound_policy_of<std::decay_t<Sink>>::type;
  const subtree_skipping skipping = skipping_of(sink);
  // A child whose Wilf number is min + threshold or more has a margin above
  // the threshold and is no counterexample.
  const int64_t wilf_limit = int64_t(m.min) + skipping.threshold;
  monoid data[bound - 1];
  monoid *stack[bound];
  monoid temp;
  // Per stack slot, beside the node waiting there: what is known of its
  // chain. Indexed by slot, not by buffer: a buffer's index would cost a
  // division by the record's size at every node.
  int64_t chain[bound];
  for (int64_t &c : chain) c = chain_unknown;
  chain[0] = start_chain;

  const read_extent<bound> extent(m.min);
  stack[0] = &m;
  for (ind_t i = 1; i < bound; i++) stack[i] = &data[i - 1];
  monoid **stack_pointer = stack + 1;
  uint64_t treated = 0;  // children not yet told to the sink
  unsigned countdown = 64;

  while (stack_pointer != stack) {
    --stack_pointer;
    monoid *current = *stack_pointer;
    if constexpr (std::decay_t<Splitter>::can_split)
      if (splitter.popped(*current)) continue;
    // Every 64 nodes: the splitter is asked (the words it reads are shared
    // with other threads, and a split a few nodes late costs nothing), and
    // the children summed so far go to the sink.
    if constexpr (asks || sums_children) {
      if (--countdown == 0) {
        countdown = 64;
        if constexpr (sums_children)
          if (treated >= (uint64_t(1) << 16)) sink.children_treated(std::exchange(treated, 0));
        if constexpr (asks)
          if (stack_pointer != stack && splitter.wanted())
            stack_pointer = hand_out_oldest(splitter, stack, stack_pointer, chain);
      }
    }
    if (cut(*current)) {  // only the start node can be cut here
      if constexpr (nodes) sink.node_pruned(current->genus);
      continue;
    }
    // Read before the children take this slot.
    int64_t clear_from = chain[stack_pointer - stack];
    if (leaves_out<bound, bound_policy>(*current, skipping, extent, clear_from)) {
      if constexpr (nodes) sink.node_skipped(current->genus);
      continue;
    }
    generator_iter<CHILDREN> it(*current);
    ind_t pos = 0;
    ind_t expanded = current->genus < bound - 1 ? open_positions(*current) : 0;
    for (; pos < expanded && it.move_next(); pos++) {
      // The free buffer above takes this slot; the popped node's buffer is
      // held by current alone until its children are built.
      *stack_pointer = *(stack_pointer + 1);
      monoid &child = **stack_pointer;
      ind_t gen = it.get_gen();
      build_child(child, *current, gen, pos, extent.blocks(gen + 1, current->genus + 1));
      if (pos == 0 || bound_policy::chain_error != chain_fault::stale)
        chain[stack_pointer - stack] = chain_of_child(pos, clear_from);
      child_view view(child, *current, gen, pos, true);
      sink(view);
      stack_pointer++;
    }
    ind_t pushed = pos;
    *stack_pointer = current;
    int64_t wilf_floor = int64_t(current->wilf) - 1 - int64_t(current->left);
    int64_t wilf_slope = int64_t(current->e) - 2;
    for (; it.move_next(); pos++) {
      ind_t gen = it.get_gen();
      if constexpr (skip) {
        if (wilf_slope >= 0 &&
            wilf_floor + wilf_slope * int64_t(gen - current->conductor) >= wilf_limit) {
          // The children are the e - left_primitive generators from the
          // conductor on; this one and the rest are left out.
          ind_t rest = current->e - current->left_primitive - pos;
          sink.skipped(current->genus + 1, rest);
          pos += rest;
          break;
        }
      }
      child_counters(temp, *current, gen, pos);
      child_view view(temp, *current, gen, pos, false);
      sink(view);
    }
    if constexpr (sums_children) treated += pos;
    if constexpr (nodes) sink.node_done(current->genus, pos, pushed);
  }
  if constexpr (sums_children)
    if (treated) sink.children_treated(treated);
}
