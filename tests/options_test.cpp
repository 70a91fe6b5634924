// The options as the command line gives them: one table of accepted command
// lines with what they set, one of refused ones with the reason named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.hpp"

namespace {

struct parsed {
  int first;
  options opt;
  std::string error;
};

parsed parse(std::vector<const char *> args) {
  args.insert(args.begin(), "treewalk");
  parsed p;
  p.first = read_options(int(args.size()), args.data(), p.opt, p.error);
  return p;
}

TEST(Options, Accepted) {
  struct accepted_case {
    std::vector<const char *> args;
    int first;  // of m and k
    int threads;
    int64_t estimate;
    std::string stats, journal;
    bool exhaustive;
    int grid_from, grid_to;
    int k_from = 1, k_to = 0;
    double progress = 0;
    long workers = 0;
    std::string plan_tasks = "";
    bool measure = false;
  };
  const std::vector<accepted_case> cases = {
      {{"13", "1"}, 1, -1, -1, "", "", false, 0, 0},
      {{"-j", "4", "13", "1"}, 3, 4, -1, "", "", false, 0, 0},
      {{"-j4", "13", "1"}, 2, 4, -1, "", "", false, 0, 0},
      {{"-j", "0", "13", "1"}, 3, 0, -1, "", "", false, 0, 0},  // every processor, decided later
      {{"-j", "100000", "13", "1"}, 3, 100000, -1, "", "", false, 0, 0},
      {{"--stats", "s.csv", "--journal", "j", "13", "1"}, 5, -1, -1, "s.csv", "j", false, 0, 0},
      {{"--exhaustive", "13", "1"}, 2, -1, -1, "", "", true, 0, 0},
      {{"-j", "2", "--exhaustive", "--journal", "j", "13", "1"}, 6, 2, -1, "", "j", true, 0, 0},
      {{"--estimate", "13", "1"}, 2, -1, 10000, "", "", false, 0, 0},
      {{"--estimate", "500", "13", "1"}, 3, -1, 500, "", "", false, 0, 0},
      {{"--grid", "13..20"}, 3, -1, -1, "", "", false, 13, 20},
      {{"--grid", "13..13", "--exhaustive"}, 4, -1, -1, "", "", true, 13, 13},
      {{"--grid", "4..20", "--k", "2..3"}, 5, -1, -1, "", "", false, 4, 20, 2, 3},
      {{"--grid", "4..20", "--journal", "j", "--stats", "s.csv"}, 7, -1, -1, "s.csv", "j", false, 4, 20},
      // In a grid no m and k follow: a number after --estimate is its probes.
      {{"--grid", "4..20", "--estimate", "500"}, 5, -1, 500, "", "", false, 4, 20},
      {{"--estimate", "500", "--grid", "4..20"}, 5, -1, 500, "", "", false, 4, 20},
      {{"--estimate", "--grid", "4..20"}, 4, -1, 10000, "", "", false, 4, 20},
      {{"--progress", "60", "13", "1"}, 3, -1, -1, "", "", false, 0, 0, 1, 0, 60},
      {{"--progress", "0.25", "-j", "2", "13", "1"}, 5, 2, -1, "", "", false, 0, 0, 1, 0, 0.25},
      {{"--workers", "1000", "--journal", "j", "13", "1"}, 5, -1, -1, "", "j", false, 0, 0, 1, 0, 0, 1000},
      {{"--plan-tasks", "t", "--measure", "--grid", "13..20"}, 6, -1, -1, "", "", false, 13, 20, 1, 0, 0, 0, "t", true},
      // A negative number ends the options: it is m.
      {{"-3", "1"}, 1, -1, -1, "", "", false, 0, 0},
  };
  for (const accepted_case &c : cases) {
    parsed p = parse(c.args);
    std::string at = c.args[0] + std::string(" ...");
    EXPECT_EQ(p.first, c.first) << at << ": " << p.error;
    EXPECT_EQ(p.opt.threads, c.threads) << at;
    EXPECT_EQ(p.opt.estimate, c.estimate) << at;
    EXPECT_EQ(p.opt.stats, c.stats) << at;
    EXPECT_EQ(p.opt.journal, c.journal) << at;
    EXPECT_EQ(p.opt.exhaustive, c.exhaustive) << at;
    EXPECT_EQ(p.opt.grid_from, c.grid_from) << at;
    EXPECT_EQ(p.opt.grid_to, c.grid_to) << at;
    EXPECT_EQ(p.opt.k_from, c.k_from) << at;
    EXPECT_EQ(p.opt.k_to, c.k_to) << at;
    EXPECT_EQ(p.opt.progress, c.progress) << at;
    EXPECT_EQ(p.opt.workers, c.workers) << at;
    EXPECT_EQ(p.opt.plan_tasks, c.plan_tasks) << at;
    EXPECT_EQ(p.opt.measure, c.measure) << at;
  }
}

TEST(Options, Refused) {
  const std::vector<std::pair<std::vector<const char *>, std::string>> cases = {
      {{"-j", "x", "13", "1"}, "-j needs a number up to 100000, not x"},
      {{"-j", "100001", "13", "1"}, "-j needs a number up to 100000"},
      {{"-j"}, "-j needs a number"},
      {{"--journal", "", "13", "1"}, "--journal needs a file name"},
      {{"--stats", "", "13", "1"}, "--stats needs a file name"},
      {{"--journal"}, "--journal needs a value"},
      {{"--grid", "13-20"}, "--grid needs a range"},
      {{"--grid", "20..13"}, "--grid needs 2 <= M1 <= M2"},
      {{"--grid", "13..20", "--k", "5..3"}, "--k needs 1 <= K1 <= K2"},
      {{"--grid", "13..20", "--k", "0..3"}, "--k needs 1 <= K1 <= K2"},
      {{"--grid", "13..20", "--k", "3"}, "--k needs a range of k"},
      {{"--k", "1..3", "13", "1"}, "--k goes with --grid"},
      {{"--progress", "0", "13", "1"}, "--progress needs a number of seconds above 0"},
      {{"--progress", "-1", "13", "1"}, "--progress needs a number of seconds"},
      {{"--progress", "1e3", "13", "1"}, "--progress needs a number of seconds"},
      {{"--progress"}, "--progress needs a value"},
      {{"--estimate", "0", "13", "1"}, "--estimate needs at least one probe"},
      {{"--seed", "-1", "13", "1"}, "--seed needs a number"},
      {{"--exhaustive=yes", "13", "1"}, "Unknown option --exhaustive=yes"},
      {{"-q", "13", "1"}, "Unknown option -q"},
      {{"--workers", "0", "13", "1"}, "--workers needs at least one worker"},
      {{"--measure", "13", "1"}, "--measure goes with --plan-tasks"},
      {{"--plan-tasks", "t", "--journal", "j", "13", "1"}, "--plan-tasks writes the plan only"},
  };
  for (const auto &[args, message] : cases) {
    parsed p = parse(args);
    EXPECT_EQ(p.first, -1) << args[0];
    EXPECT_NE(p.error.find(message), std::string::npos) << args[0] << ": " << p.error;
  }
  // The list of options names every one.
  for (const char *name : {"--exhaustive", "--progress", "--k", "--grid", "--journal"})
    EXPECT_NE(parse({"-q"}).error.find(name), std::string::npos) << name;
}

}  // namespace
