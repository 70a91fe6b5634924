// A journal keeps its plan: read back, it is the plan that was made, to the
// last bit of every estimate, and it is taken only by a run of the same
// start, walk, granularity and profile.
#include <gtest/gtest.h>

#include <string>

#include "journal.hpp"
#include "plan_run.hpp"

namespace {

void expect_same_plan(const walk_plan &a, const walk_plan &b, const monoid &start) {
  EXPECT_EQ(a.estimated_children, b.estimated_children);
  EXPECT_EQ(a.budget, b.budget);
  EXPECT_EQ(a.tasks, b.tasks);
  EXPECT_EQ(a.tasks_asked, b.tasks_asked);
  EXPECT_EQ(a.subtrees, b.subtrees);
  EXPECT_EQ(a.digest, b.digest);
  EXPECT_EQ(a.skipping.on, b.skipping.on);
  for (ind_t g = 0; g <= genus_bound; g++) EXPECT_TRUE(a.upper.by_genus[g] == b.upper.by_genus[g]) << "genus " << g;
  ASSERT_EQ(a.items.size(), b.items.size());
  for (size_t i = 0; i < a.items.size(); i++) {
    const plan_item &x = a.items[i], &y = b.items[i];
    ASSERT_EQ(x.is_task, y.is_task) << "item " << i;
    ASSERT_EQ(x.lines.size(), y.lines.size()) << "item " << i;
    for (size_t l = 0; l < x.lines.size(); l++) {
      EXPECT_EQ(x.lines[l].text, y.lines[l].text);
      EXPECT_EQ(x.lines[l].counterexample, y.lines[l].counterexample);
    }
    if (!x.is_task) continue;
    EXPECT_EQ(x.estimated_children, y.estimated_children) << "item " << i;
    EXPECT_EQ(x.subtree, y.subtree) << "item " << i;
    EXPECT_EQ(gaps_below(start, x.node), gaps_below(start, y.node)) << "item " << i;
    EXPECT_EQ(x.node.conductor, y.node.conductor);
    EXPECT_EQ(x.node.e, y.node.e);
    EXPECT_EQ(x.node.left_primitive, y.node.left_primitive);
    EXPECT_EQ(x.node.wilf, y.node.wilf);
  }
}

TEST(JournalPlan, ReadsBackAsMade) {
  struct start {
    int m, k;
    bool exhaustive;
    size_t tasks;
  };
  for (start s : {start{13, 1, false, 1024}, {16, 2, true, 1024}, {23, 1, false, 64}, {19, 1, false, 4096},
                  {4, 1, false, 1024}}) {
    const monoid root = start_semigroup(s.m, s.k);
    walk_plan made = make_plan(root, program_skipping(s.exhaustive), s.tasks);
    // Lines in the upper part are rare (none in these plans): an item of
    // them, a counterexample's among them, between the first tasks.
    made.items.insert(made.items.begin() + (made.items.empty() ? 0 : 1),
                      plan_item{false,
                                {{"w = 10, c = 42, r = 10 : [13,16,17,27]", false}, {"w = -1, c = 9 : [x]", true}},
                                {}});
    for (bool profile : {false, true}) {
      journal_identity id = identity_of(made, s.m, s.k, s.exhaustive, profile);
      std::string body = journal_body(id, plan_text(made, s.m, s.k), journal_state{});
      walk_plan kept;
      kept.tasks_asked = s.tasks;
      ASSERT_TRUE(kept_plan(body, identity_of(kept, s.m, s.k, s.exhaustive, profile), made.skipping, kept))
          << s.m << " " << s.k;
      expect_same_plan(kept, made, root);
      EXPECT_EQ(plan_text(kept, s.m, s.k), plan_text(made, s.m, s.k));
      // The body reads back whole against the plan kept.
      journal_state state;
      std::string why;
      EXPECT_EQ(parse_journal_body(body, identity_of(kept, s.m, s.k, s.exhaustive, profile), kept, state, why),
                journal_load::loaded)
          << why;
    }
  }
}

// Another run's journal: its plan is made again, and the journal is then
// refused against it.
TEST(JournalPlan, TakenOnlyByTheSameRun) {
  const walk_plan made = make_plan(start_semigroup(16, 2), subtree_skipping{true, 0}, 1024);
  const std::string body = journal_body(identity_of(made, 16, 2, false, false), plan_text(made, 16, 2), {});
  struct other {
    int m, k;
    bool exhaustive, profile;
    size_t tasks;
  };
  for (other o : {other{16, 3, false, false, 1024}, {17, 2, false, false, 1024}, {16, 2, true, false, 1024},
                  {16, 2, false, true, 1024}, {16, 2, false, false, 2048}}) {
    walk_plan kept;
    EXPECT_FALSE(plan_of_journal(body, o.m, o.k, o.exhaustive, o.profile, o.tasks, kept))
        << o.m << " " << o.k << " " << o.exhaustive << " " << o.profile << " " << o.tasks;
  }
  // A plan cut short or changed reads back as no plan.
  walk_plan kept;
  kept.tasks_asked = 1024;
  const journal_identity ours = identity_of(kept, 16, 2, false, false);
  size_t task = body.find("\ntask ");
  ASSERT_NE(task, std::string::npos);
  std::string without_task = body.substr(0, task + 1) + body.substr(body.find('\n', task + 1) + 1);
  EXPECT_FALSE(kept_plan(without_task, ours, made.skipping, kept));
  std::string wrong_node = body;
  wrong_node.replace(task + 1, 4, "tusk");
  EXPECT_FALSE(kept_plan(wrong_node, ours, made.skipping, kept));
  EXPECT_TRUE(kept_plan(body, ours, made.skipping, kept));
  // A journal that keeps no plan is read against the plan made, which its
  // identity names.
  size_t plan_from = body.find("planned "), plan_to = body.find("\nprefix ");
  std::string no_plan = body.substr(0, plan_from) + "planned 0" + body.substr(plan_to);
  EXPECT_FALSE(kept_plan(no_plan, ours, made.skipping, kept));
  journal_state state;
  std::string why;
  const journal_identity id = identity_of(made, 16, 2, false, false);
  EXPECT_EQ(parse_journal_body(no_plan, id, made, state, why), journal_load::loaded) << why;
  const walk_plan other = make_plan(start_semigroup(16, 2), subtree_skipping{true, 0}, 64);
  EXPECT_EQ(parse_journal_body(no_plan, identity_of(other, 16, 2, false, false), other, state, why),
            journal_load::refused);
}

}  // namespace
