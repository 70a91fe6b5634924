// The options as the command line gives them: one table of accepted command
// lines with what they set and the numbers left, one of refused ones with
// the status and the reason named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.hpp"
#include "paths.hpp"

namespace {

struct parsed {
  int status;
  std::vector<std::string> numbers;
  options opt;
  std::string error;
};

// Runs read_options on a command line written without the program's name, which goes into slot 0
// as in argv. The vector comes by value, so the insertion leaves the test's own row unchanged; its
// first argument is still needed to label a failure.
parsed parse(std::vector<const char *> args) {
  args.insert(args.begin(), "treewalk");
  parsed p;
  std::vector<const char *> numbers;
  p.status = read_options(int(args.size()), args.data(), p.opt, numbers, p.error);
  // read_options hands back C strings. As std::string they compare by text, where const char *
  // would compare by address.
  p.numbers.assign(numbers.begin(), numbers.end());
  return p;
}

const std::vector<std::string> m13k1 = {"13", "1"}, none = {};

TEST(Options, Accepted) {
  // The rows are aggregate-initialized, so values follow the order of the declarations. Fields
  // with a default stand last and let a row stop early; a row that sets a late one, such as
  // workers, must also write those before it: 1, 0 for k and 0 for progress.
  struct accepted_case {
    std::vector<const char *> args;
    std::vector<std::string> numbers;
    // -1 where no -j is given, which keeps an explicit -j 0 apart from a missing one.
    int threads;
    // -1 without --estimate, 10000 when it has no count of its own. How many numbers follow
    // decides: in --estimate 13 1 both are m and k, so the probes stay 10000; in --estimate 13 1 7
    // the first of the three is taken, so the probes are 13, and 1 and 7 are left.
    int64_t probes;
    std::string stats, journal;
    bool exhaustive;
    // Both 0 when no --grid is given, which no accepted range can be, since M1 starts at 2.
    int grid_from, grid_to;
    // The values expected without --k. An upper end of 0 sets no limit of its own: {4, 5, 1, 0} in
    // the GridRange test holds k up to m - 1 for both m.
    int k_from = 1, k_to = 0;
    double progress = 0;
    long workers = 0;
    std::string plan_tasks_file = "";
    bool measure = false;
  };
  const std::vector<accepted_case> cases = {
      {{"13", "1"}, m13k1, -1, -1, "", "", false, 0, 0},
      {{"-j", "4", "13", "1"}, m13k1, 4, -1, "", "", false, 0, 0},
      {{"-j4", "13", "1"}, m13k1, 4, -1, "", "", false, 0, 0},
      {{"-j", "0", "13", "1"}, m13k1, 0, -1, "", "", false, 0, 0},  // every processor, decided later
      {{"-j", "100000", "13", "1"}, m13k1, 100000, -1, "", "", false, 0, 0},
      {{"--stats", "s.csv", "--journal", "j", "13", "1"}, m13k1, -1, -1, "s.csv", "j", false, 0, 0},
      {{"--exhaustive", "13", "1"}, m13k1, -1, -1, "", "", true, 0, 0},
      {{"-j", "2", "--exhaustive", "--journal", "j", "13", "1"}, m13k1, 2, -1, "", "j", true, 0, 0},
      {{"--estimate", "13", "1"}, m13k1, -1, 10000, "", "", false, 0, 0},
      {{"--estimate", "500", "13", "1"}, m13k1, -1, 500, "", "", false, 0, 0},
      {{"--grid", "13..20"}, none, -1, -1, "", "", false, 13, 20},
      {{"--grid", "13..13", "--exhaustive"}, none, -1, -1, "", "", true, 13, 13},
      {{"--grid", "4..20", "--k", "2..3"}, none, -1, -1, "", "", false, 4, 20, 2, 3},
      {{"--grid", "4..20", "--journal", "j", "--stats", "s.csv"}, none, -1, -1, "s.csv", "j", false, 4, 20},
      // In a grid no m and k follow: a number after --estimate is its probes.
      {{"--grid", "4..20", "--estimate", "500"}, none, -1, 500, "", "", false, 4, 20},
      {{"--estimate", "500", "--grid", "4..20"}, none, -1, 500, "", "", false, 4, 20},
      {{"--estimate", "--grid", "4..20"}, none, -1, 10000, "", "", false, 4, 20},
      {{"--progress", "60", "13", "1"}, m13k1, -1, -1, "", "", false, 0, 0, 1, 0, 60},
      {{"--progress", "0.25", "-j", "2", "13", "1"}, m13k1, 2, -1, "", "", false, 0, 0, 1, 0, 0.25},
      {{"--workers", "1000", "--journal", "j", "13", "1"}, m13k1, -1, -1, "", "j", false, 0, 0, 1, 0, 0, 1000},
      {{"--plan-tasks", "t", "--measure", "--grid", "13..20"}, none, -1, -1, "", "", false, 13, 20, 1, 0, 0, 0, "t", true},
      // A negative number ends the options: it is m.
      {{"-3", "1"}, {"-3", "1"}, -1, -1, "", "", false, 0, 0},
      // Options after m and k, between them, and in the --name=VALUE form.
      {{"13", "1", "--stats", "s.csv", "-j", "4"}, m13k1, 4, -1, "s.csv", "", false, 0, 0},
      {{"13", "--exhaustive", "1"}, m13k1, -1, -1, "", "", true, 0, 0},
      {{"--stats=s.csv", "--journal=j", "13", "1"}, m13k1, -1, -1, "s.csv", "j", false, 0, 0},
      {{"--grid=4..20", "--k=2..3", "--estimate=500"}, none, -1, 500, "", "", false, 4, 20, 2, 3},
      {{"13", "1", "--estimate", "500"}, m13k1, -1, 500, "", "", false, 0, 0},
      {{"13", "1", "--estimate"}, m13k1, -1, 10000, "", "", false, 0, 0},
      {{"--estimate", "13", "1", "7"}, {"1", "7"}, -1, 13, "", "", false, 0, 0},
      // After -- every argument is a number, options or not.
      {{"--", "-j", "1"}, {"-j", "1"}, -1, -1, "", "", false, 0, 0},
      // The count is checked by the driver, which knows whether a grid runs.
      {{"-j", "2", "13"}, {"13"}, 2, -1, "", "", false, 0, 0},
      {{"--progress=0.5", "13", "1", "2"}, {"13", "1", "2"}, -1, -1, "", "", false, 0, 0, 1, 0, 0.5},
  };
  for (const accepted_case &c : cases) {
    parsed p = parse(c.args);
    std::string at = c.args[0] + std::string(" ...");
    EXPECT_EQ(p.status, 0) << at << ": " << p.error;
    EXPECT_EQ(p.numbers, c.numbers) << at;
    EXPECT_EQ(p.opt.threads, c.threads) << at;
    EXPECT_EQ(p.opt.probes, c.probes) << at;
    EXPECT_EQ(p.opt.stats, c.stats) << at;
    EXPECT_EQ(p.opt.journal, c.journal) << at;
    EXPECT_EQ(p.opt.exhaustive, c.exhaustive) << at;
    EXPECT_EQ(p.opt.grid.m_from, c.grid_from) << at;
    EXPECT_EQ(p.opt.grid.m_to, c.grid_to) << at;
    EXPECT_EQ(p.opt.grid.k_from, c.k_from) << at;
    EXPECT_EQ(p.opt.grid.k_to, c.k_to) << at;
    // Compared exactly, which works because 60, 0.25 and 0.5 have exact binary forms.
    EXPECT_EQ(p.opt.progress, c.progress) << at;
    EXPECT_EQ(p.opt.workers, c.workers) << at;
    EXPECT_EQ(p.opt.plan_tasks_file, c.plan_tasks_file) << at;
    EXPECT_EQ(p.opt.measure, c.measure) << at;
  }
}

TEST(Options, Refused) {
  struct refused_case {
    std::vector<const char *> args;
    int status;
    // A piece of the reason, searched for anywhere in the error, so a row may stop short of the
    // full wording and still pass.
    std::string message;
  };
  // Limits are tried from just outside: 100001 threads against the 100000 accepted above, k from 0
  // against the 1 it must start at. In the last row each range is in order, yet m = 2 allows only
  // k = 1, so --k 2..2 selects nothing.
  const std::vector<refused_case> cases = {
      {{"-j", "x", "13", "1"}, 255, "-j needs a number up to 100000, not x"},
      {{"-j", "100001", "13", "1"}, 255, "-j needs a number up to 100000"},
      {{"-j"}, 255, "-j needs a number"},
      {{"--journal", "", "13", "1"}, 255, "--journal needs a file name"},
      {{"--stats", "", "13", "1"}, 255, "--stats needs a file name"},
      {{"--stats=", "13", "1"}, 255, "--stats needs a file name"},
      {{"--journal"}, 255, "--journal needs a value"},
      {{"13", "1", "--journal"}, 255, "--journal needs a value"},
      {{"--grid", "13-20"}, 255, "--grid needs a range"},
      {{"--grid", "20..13"}, 255, "--grid needs 2 <= M1 <= M2"},
      {{"--grid", "13..20", "--k", "5..3"}, 255, "--k needs 1 <= K1 <= K2"},
      {{"--grid", "13..20", "--k", "0..3"}, 255, "--k needs 1 <= K1 <= K2"},
      {{"--grid", "13..20", "--k", "3"}, 255, "--k needs a range of k"},
      {{"--k", "1..3", "13", "1"}, 255, "--k goes with --grid"},
      {{"--progress", "0", "13", "1"}, 255, "--progress needs a number of seconds above 0"},
      {{"--progress", "-1", "13", "1"}, 255, "--progress needs a number of seconds"},
      {{"--progress", "1e3", "13", "1"}, 255, "--progress needs a number of seconds"},
      {{"--progress"}, 255, "--progress needs a value"},
      {{"--estimate", "0", "13", "1"}, 255, "--estimate needs at least one probe"},
      {{"13", "1", "--estimate", "0"}, 255, "--estimate needs at least one probe"},
      {{"--estimate=x", "13", "1"}, 255, "--estimate needs a number up to 1000000000, not x"},
      {{"--seed", "-1", "13", "1"}, 255, "--seed needs a number"},
      {{"--exhaustive=yes", "13", "1"}, 255, "--exhaustive takes no value, not --exhaustive=yes"},
      {{"--color=red", "13", "1"}, 255, "Unknown option --color=red"},
      {{"-q", "13", "1"}, 255, "Unknown option -q"},
      {{"--workers", "0", "13", "1"}, 255, "--workers needs at least one worker"},
      {{"--measure", "13", "1"}, 255, "--measure goes with --plan-tasks"},
      {{"--plan-tasks", "t", "--journal", "j", "13", "1"}, 255, "--plan-tasks writes the plan only"},
      {{"--plan-only", "--journal", "j", "13", "1"}, 255, "--plan-only makes a grid's plans into its journal"},
      {{"--plan-only", "--grid", "13..20"}, 255, "--plan-only makes a grid's plans into its journal"},
      {{"--plan-only", "--grid", "13..20", "--journal", "j", "--plan-tasks", "t"}, 255, "--plan-only makes"},
      // Well formed, but not what anyone can mean: status 2.
      {{"-j", "2", "13", "1", "-j4"}, 2, "-j is given twice; give it once"},
      {{"--stats", "a.csv", "--stats=b.csv", "13", "1"}, 2, "--stats is given twice"},
      {{"--exhaustive", "--exhaustive", "13", "1"}, 2, "--exhaustive is given twice"},
      {{"--grid", "4..5", "--k", "10..12"}, 2, "--grid 4..5 --k 10..12 selects no (m, k): k is at most m - 1 = 4"},
      {{"--grid", "2..2", "--k", "2..2"}, 2, "selects no (m, k)"},
  };
  for (const refused_case &c : cases) {
    parsed p = parse(c.args);
    EXPECT_EQ(p.status, c.status) << c.args[0] << ": " << p.error;
    EXPECT_NE(p.error.find(c.message), std::string::npos) << c.args[0] << ": " << p.error;
  }
  // One (m, k) is enough.
  EXPECT_EQ(parse({"--grid", "2..5", "--k", "4..9"}).status, 0);
  // The list of options names every one.
  for (const char *name : {"--exhaustive", "--progress", "--k", "--grid", "--journal"})
    EXPECT_NE(parse({"-q"}).error.find(name), std::string::npos) << name;
}

// The cells of a range, and which (m, k) it holds: each m stops at m - 1.
TEST(GridRange, CellsAndHolds) {
  // A range, its ends in the order m from, m to, k from, k to, and its pairs sorted by m, then by
  // k: the comparisons below depend on order.
  struct range_case {
    grid_range range;
    std::vector<std::pair<int, int>> cells;
  };
  // In {4, 6, 3, 4}, m = 4 stops at k = 3 while 5 and 6 reach 4. In {2, 3, 2, 2}, m = 2 has k = 1
  // alone and drops out.
  const std::vector<range_case> cases = {
      {{4, 5, 1, 0}, {{4, 1}, {4, 2}, {4, 3}, {5, 1}, {5, 2}, {5, 3}, {5, 4}}},
      {{4, 6, 3, 4}, {{4, 3}, {5, 3}, {5, 4}, {6, 3}, {6, 4}}},
      {{2, 3, 2, 2}, {{3, 2}}},
      {grid_range::of(13, 1), {{13, 1}}},
  };
  for (const range_case &c : cases) {
    // The same set obtained in two ways: cells() lists the pairs, held collects those for which
    // holds() says yes. Matching both with the table keeps listing and membership from drifting
    // apart.
    std::vector<std::pair<int, int>> cells, held;
    for (grid_cell x : c.range.cells()) cells.push_back({x.m, x.k});
    // The square goes past the rows: k = 0, k >= m, m = 1 and m = 14 must be turned down. m runs
    // outside and k inside, the order of the table.
    for (int m = 1; m <= 14; m++)
      for (int k = 0; k <= 14; k++)
        if (c.range.holds(m, k)) held.push_back({m, k});
    EXPECT_EQ(cells, c.cells) << c.range.options();
    EXPECT_EQ(held, c.cells) << c.range.options();
  }
  // With m up to 4, k reaches only 3 and never 4; raising the end to 5 adds the one pair (5, 4).
  // The extra parentheses keep the commas in the braces from splitting the macro's argument.
  EXPECT_TRUE((grid_range{2, 4, 4, 9}.empty()));
  EXPECT_FALSE((grid_range{2, 5, 4, 9}.empty()));
}

// The directory a file is made in, as the gate, the journal and the result
// file's messages name it.
TEST(Paths, DirectoryOf) {
  // The text before the last slash, with two special cases: no slash gives ".", and a slash only
  // at the front gives "/" and not an empty string. A trailing slash counts as the last one, so
  // "a/" gives "a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wilf_13_1", "."}, {"output/wilf_", "output"}, {"/x", "/"}, {"/a/b/c", "/a/b"}, {"./j", "."}, {"a/", "a"},
  };
  for (const auto &[path, directory] : cases) EXPECT_EQ(directory_of(path), directory) << path;
}

}  // namespace
