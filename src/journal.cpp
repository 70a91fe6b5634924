#include "journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "paths.hpp"

namespace {

constexpr const char *magic = "treewalk journal 8";
constexpr const char *grid_magic = "treewalk grid journal 5";

uint64_t checksum(const std::string &text) { return digest_add(digest_start, text); }

constexpr int identity_lines = 8;
constexpr int grid_identity_lines = 6;

// The workers (processes times threads) whose runs make the plan of this
// granularity.
std::string workers_asking(size_t tasks) {
  long most = plan_workers_of(tasks), least = most <= 16 ? 1 : most / 2 + 1;
  return std::to_string(least) + " to " + std::to_string(most);
}

std::string identity_text(const journal_identity &id) {
  std::ostringstream s;
  s << "source " << id.source << "\n"
    << "genus_bound " << id.genus_bound << "\n"
    << "target " << id.target << "\n"
    << "walk " << (id.exhaustive ? "exhaustive" : "skipping") << "\n"
    << "start " << id.m << " " << id.k << "\n"
    << "plan " << id.tasks << " " << id.plan_digest << "\n"
    << "granularity " << id.tasks_asked << "\n"
    << "profile " << (id.profile ? "kept" : "not kept") << "\n";
  return s.str();
}

// An identity's lines by their first word.
std::map<std::string, std::string> fields(const std::string &text) {
  std::map<std::string, std::string> f;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    size_t space = l.find(' ');
    f[l.substr(0, space)] = space == std::string::npos ? "" : l.substr(space + 1);
  }
  return f;
}

// In words, what sets a journal's build, walk and profile apart from this
// run's, and what to run instead; empty when they agree.
std::vector<std::string> build_and_walk_differences(std::map<std::string, std::string> &theirs,
                                                    std::map<std::string, std::string> &ours) {
  std::vector<std::string> said;
  bool other_build = false;
  if (theirs["genus_bound"] != ours["genus_bound"]) {
    said.push_back("was written by the build of genus bound " + theirs["genus_bound"] + " (treewalk_" +
                   theirs["genus_bound"] + "), not this one of genus bound " + ours["genus_bound"] +
                   "; resume it with treewalk_" + theirs["genus_bound"]);
    other_build = true;
  } else if (theirs["target"] != ours["target"]) {
    said.push_back("was written by a build for the " + theirs["target"] + " target, not this one for " +
                   ours["target"] + "; resume it with that build");
    other_build = true;
  } else if (theirs["source"] != ours["source"]) {
    said.push_back(
        "was written by another build of the program (sources differ); resume it with the program that wrote it, "
        "or name another journal to start afresh");
    other_build = true;
  }
  if (theirs["walk"] != ours["walk"])
    said.push_back(theirs["walk"] == "exhaustive"
                       ? "was kept by the exhaustive walk; add --exhaustive"
                       : "was kept by the skipping walk, the default; leave out --exhaustive");
  if (theirs["profile"] != ours["profile"])
    said.push_back(theirs["profile"] == "kept" ? "was kept with --stats; add --stats FILE"
                                               : "was kept without --stats; leave out --stats");
  if (other_build) said.push_back("");  // marks a build apart: what follows from it goes unsaid
  return said;
}

std::string joined(const std::vector<std::string> &said) {
  std::string out;
  for (const std::string &s : said) {
    if (s.empty()) continue;
    out += (out.empty() ? "" : "; and it ") + s;
  }
  return out;
}

std::string words_of_start(const std::string &start) {
  std::istringstream in(start);
  std::string m, k;
  in >> m >> k;
  return "m = " + m + ", k = " + k;
}

// What sets a journal of one run apart from this run, in words.
std::string run_differences(const std::string &their_text, const journal_identity &id) {
  auto theirs = fields(their_text), ours = fields(identity_text(id));
  std::vector<std::string> said = build_and_walk_differences(theirs, ours);
  bool other_build = !said.empty() && said.back().empty();
  if (theirs["start"] != ours["start"]) {
    std::string start = theirs["start"];
    said.insert(said.begin(), "belongs to the run of " + words_of_start(start) + ", not of " +
                                  words_of_start(ours["start"]) + "; resume it with '" + start +
                                  "' in place of m and k, or name another journal");
  }
  if (!other_build && theirs["granularity"] != ours["granularity"]) {
    size_t asked = std::strtoul(theirs["granularity"].c_str(), nullptr, 10);
    said.push_back("was planned for " + workers_asking(asked) + " workers (processes times threads), and this run for " +
                   workers_asking(id.tasks_asked) +
                   ": resume it with as many workers as before, or name one such number with --workers");
  } else if (!other_build && said.empty() && theirs["plan"] != ours["plan"]) {
    said.push_back("holds another plan than this program makes for it; resume it with the program that wrote it");
  }
  std::string out = joined(said);
  return out.empty() && their_text != identity_text(id) ? "is damaged: its identity makes no sense" : out;
}

// Reads a result line's text from the left, as far as it has the line's form.
struct line_reader {
  const char *at, *end;

  bool word(const char *w) {
    size_t n = std::strlen(w);
    if (size_t(end - at) < n || std::memcmp(at, w, n) != 0) return false;
    at += n;
    return true;
  }
  // A run of digits, at least one and at most `most`.
  bool digits(size_t most) {
    const char *from = at;
    while (at < end && *at >= '0' && *at <= '9') at++;
    return at > from && size_t(at - from) <= most;
  }
  // A number of 1 to 19 digits, a minus sign first where `sign`, that fits in
  // a long long.
  bool number(bool sign, long long &v) {
    bool negative = sign && at < end && *at == '-';
    if (negative) at++;
    const char *from = at;
    if (!digits(19)) return false;
    unsigned long long n = 0;
    for (const char *d = from; d < at; d++) n = n * 10 + unsigned(*d - '0');
    if (n > (unsigned long long)LLONG_MAX + negative) return false;
    v = negative ? (long long)(0 - n) : (long long)n;
    return true;
  }
};

// A result line as the program writes it, whose sign agrees with its flag
// and which the filter could have selected.
bool sensible_line(const result_line_text &l) {
  // w = W, c = C, r = R : [G,G,...]
  line_reader in{l.text.data(), l.text.data() + l.text.size()};
  long long w, c, r;
  if (!in.word("w = ") || !in.number(true, w) || !in.word(", c = ") || !in.number(false, c) ||
      !in.word(", r = ") || !in.number(false, r) || !in.word(" : [") || !in.digits(SIZE_MAX))
    return false;
  while (in.word(","))
    if (!in.digits(SIZE_MAX)) return false;
  if (!in.word("]") || in.at != in.end) return false;
  if (l.counterexample != (w < 0)) return false;
  return c <= 3 * (long long)genus_bound && (w < 0 || w <= r);
}

// The fields of a journal that has passed its checksum, against its plan.
bool sensible(const journal_state &s, const journal_identity &id, const walk_plan &plan, std::string &why) {
  auto fail = [&](const std::string &reason) {
    why = "makes no sense: " + reason;
    return false;
  };
  const size_t items = plan.items.size();
  if (s.prefix > items) return fail("its prefix goes beyond the plan's " + std::to_string(items) + " items");
  // The writer saves only after writing all it can.
  if (s.prefix < items && (!plan.items[s.prefix].is_task || s.done_ahead.count(s.prefix)))
    return fail("its prefix stops before an item that was ready");
  uint64_t upper_lines = 0;
  for (size_t i = 0; i < s.prefix; i++)
    if (!plan.items[i].is_task) upper_lines += plan.items[i].lines.size();
  if (s.lines < upper_lines || s.file_length < s.lines || (s.lines == 0) != (s.file_length == 0))
    return fail("its result file length and lines do not fit its prefix");
  if (s.counterexamples > s.lines) return fail("it counts more counterexamples than lines");
  uint64_t lines_ahead = 0;
  for (const auto &[index, lines] : s.done_ahead) {
    if (index <= s.prefix || index >= items || !plan.items[index].is_task)
      return fail("it records item " + std::to_string(index) + ", which is no task ahead of its prefix");
    for (const result_line_text &l : lines)
      if (!sensible_line(l)) return fail("it holds a line no run writes: " + l.text);
    lines_ahead += lines.size();
  }
  const monoid start = start_semigroup(id.m, id.k);
  for (const auto &[index, rest] : s.partial) {
    if (index < s.prefix || index >= items || !plan.items[index].is_task || s.done_ahead.count(index))
      return fail("it records a stopped item " + std::to_string(index) + ", which is no task left to do");
    std::vector<ind_t> task = gaps_below(start, plan.items[index].node);
    auto lines_of = [&](const std::vector<result_line_text> &lines) {
      for (const result_line_text &l : lines)
        if (!sensible_line(l)) return false;
      lines_ahead += lines.size();
      return true;
    };
    for (const task_rest::step &step : rest.steps) {
      std::vector<ind_t> gaps = gaps_below(start, step.node);
      if (gaps.size() < task.size() || !std::equal(task.begin(), task.end(), gaps.begin()))
        return fail("a stopped task's node lies outside its task");
      if (!lines_of(step.lines)) return fail("it holds a line no run writes");
    }
    if (!lines_of(rest.tail)) return fail("it holds a line no run writes");
  }
  // Every line is a child its task treated, and the children of the records
  // add up to the run's: a record dropped or moved does not fit.
  uint64_t recorded = s.prefix_children;
  for (const auto &[index, children] : s.task_children) {
    size_t lines = 0;
    if (auto done = s.done_ahead.find(index); done != s.done_ahead.end()) lines = done->second.size();
    if (auto rest = s.partial.find(index); rest != s.partial.end()) {
      lines = rest->second.tail.size();
      for (const task_rest::step &step : rest->second.steps) lines += step.lines.size();
    }
    if (children < lines) return fail("task " + std::to_string(index) + " holds more lines than children");
    recorded += children;
  }
  if (s.prefix_children < s.lines - upper_lines) return fail("its prefix holds more lines than its tasks' children");
  if (recorded != s.children) return fail("the children of its records do not add up to its children");
  genus_counts total = s.stats.total();
  if (id.profile ? total.children != s.children || total.lines != s.lines - upper_lines + lines_ahead
                 : total != genus_counts{})
    return fail("its statistics do not agree with its tasks");
  return true;
}

}  // namespace

namespace {

// A double as text that reads back to the same double.
std::string exact(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

void write_stats(std::ostream &s, const char *word, const run_stats &stats) {
  for (ind_t g = 0; g <= genus_bound; g++) {
    const genus_counts &c = stats.by_genus[g];
    if (c == genus_counts{}) continue;
    s << word << " " << g;
    for (const genus_field &f : genus_fields) s << " " << c.*f.member;
    s << "\n";
  }
}

void write_lines(std::ostream &s, const std::vector<result_line_text> &lines) {
  for (const result_line_text &l : lines) s << "line " << l.counterexample << " " << l.text << "\n";
}

// A node as the generators removed below the start, after those it shares
// with the node written before: nodes in the walk's order share most.
void write_gaps(std::ostream &s, std::vector<ind_t> &before, std::vector<ind_t> gaps) {
  size_t shared = 0;
  while (shared < before.size() && shared < gaps.size() && before[shared] == gaps[shared]) shared++;
  s << " " << shared;
  for (size_t i = shared; i < gaps.size(); i++) s << " " << gaps[i];
  s << "\n";
  before = std::move(gaps);
}

// The node that a record's gaps name below the start, the gaps it shares
// with the record before (`gaps`, which becomes its own) read first;
// false for gaps that name no descendant.
bool read_gaps(std::istringstream &f, const monoid &start, std::vector<ind_t> &gaps, monoid &node) {
  size_t shared;
  if (!(f >> shared) || shared > gaps.size()) return false;
  gaps.resize(shared);
  for (ind_t g; f >> g;) gaps.push_back(g);
  if (!f.eof()) return false;
  f.clear();
  node = start;
  return remove_gaps(node, gaps);
}

// The rest of a `line` entry: its kind (0, or 1 for a counterexample) and
// its text; false for a kind of neither.
bool read_line_entry(std::istringstream &f, result_line_text &l) {
  int negative = 0;
  f >> negative;
  f.get();
  std::getline(f, l.text);
  l.counterexample = negative != 0;
  return negative == 0 || negative == 1;
}

size_t lines_in(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

std::string plan_text(const walk_plan &plan, int m, int k) {
  std::ostringstream s;
  s << "estimate " << exact(plan.estimated_children) << " " << exact(plan.budget) << " " << plan.subtrees << "\n";
  write_stats(s, "upper", plan.upper);
  const monoid start = start_semigroup(m, k);
  std::vector<ind_t> before;
  for (const plan_item &item : plan.items) {
    if (item.is_task) {
      s << "task " << exact(item.estimated_children) << " " << item.subtree;
      write_gaps(s, before, gaps_below(start, item.node));
    } else {
      s << "lines " << item.lines.size() << "\n";
      write_lines(s, item.lines);
    }
  }
  return s.str();
}

std::string journal_body(const journal_identity &id, const std::string &plan_text, const journal_state &st) {
  std::ostringstream s;
  s << identity_text(id);
  s << "planned " << lines_in(plan_text) << "\n" << plan_text;
  s << "prefix " << st.prefix << " " << st.file_length << " " << st.lines << " " << st.file_digest << "\n";
  s << "counterexamples " << st.counterexamples << "\n";
  s << "children " << st.children << " " << st.prefix_children << "\n";
  auto children_of = [&](size_t index) {
    auto at = st.task_children.find(index);
    return at == st.task_children.end() ? uint64_t(0) : at->second;
  };
  write_stats(s, "stats", st.stats);
  for (const auto &[index, lines] : st.done_ahead) {
    s << "done " << index << " " << lines.size() << " " << children_of(index) << "\n";
    write_lines(s, lines);
  }
  const monoid start = start_semigroup(id.m, id.k);
  for (const auto &[index, rest] : st.partial) {
    s << "partial " << index << " " << rest.steps.size() << " " << children_of(index) << "\n";
    std::vector<ind_t> before;
    for (const task_rest::step &step : rest.steps) {
      s << "step " << step.lines.size();
      write_gaps(s, before, gaps_below(start, step.node));
      write_lines(s, step.lines);
    }
    s << "tail " << rest.tail.size() << "\n";
    write_lines(s, rest.tail);
  }
  return s.str();
}

namespace {

// Writes text and its checksum into the journal's next copy, locked since
// the run began, then renames it over the journal.
bool save_checked(journal_files &held, std::string text) {
  text += "checksum " + std::to_string(checksum(text)) + "\n";
  if (!held.next.is_open()) {
    // Lost at the last save to another run that took the name meanwhile.
    errno = EBUSY;
    return false;
  }
  if (!held.next.rewrite(text) || fsync(held.next.fd()) != 0 || !held.next_to_current()) return false;
  // The rename itself is durable once the directory is.
  int dir = open(directory_of(held.current.path()).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}


// A grid's range as its options: "--grid 9..13 --k 1..2".
std::string grid_options(const std::string &grid) {
  std::istringstream in(grid);
  grid_range r;
  in >> r.m_from >> r.m_to >> r.k_from >> r.k_to;
  return r.options();
}

// The value of the first line of text that starts with `word `.
std::string field_of(const std::string &text, const std::string &word) {
  size_t at = text.find("\n" + word + " ");
  if (at == std::string::npos) return "";
  at += word.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

// Why a journal whose first line is not `kind` is refused, in words.
std::string other_kind(const std::string &text, const char *kind) {
  std::string head = text.substr(0, text.find('\n'));
  bool want_grid = std::string(kind) == grid_magic;
  if (head == (want_grid ? magic : grid_magic)) {
    if (want_grid)
      return "is the journal of one run (" + words_of_start(field_of(text, "start")) + "); resume it with '" +
             field_of(text, "start") + "' in place of --grid";
    return "is a grid's journal; resume it with " + grid_options(field_of(text, "grid")) + " in place of m and k";
  }
  if (head.compare(0, 9, "treewalk ") == 0 && head.find(" journal ") != std::string::npos)
    return "was written by another version of the program (its first line is '" + head + "', this one writes '" +
           kind + "'); resume it with the program that wrote it, or name another journal to start afresh";
  return "is damaged";
}

// The text of the journal at path without its magic line and checksum,
// once both are right.
journal_load read_checked(const std::string &path, const char *kind, std::string &body, std::string &why) {
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return journal_load::absent;
    why = "cannot be read";
    return journal_load::refused;
  }
  std::stringstream whole;
  whole << in.rdbuf();
  std::string text = whole.str();
  if (text.empty()) return journal_load::absent;
  size_t at = text.rfind("checksum ");
  std::string first = std::string(kind) + "\n";
  if (text.compare(0, first.size(), first) != 0) {
    why = other_kind(text, kind);
    return journal_load::refused;
  }
  if (at == std::string::npos || text.back() != '\n' ||
      text.substr(at + 9, text.size() - at - 10) != std::to_string(checksum(text.substr(0, at)))) {
    why = "is damaged";
    return journal_load::refused;
  }
  body = text.substr(first.size(), at - first.size());
  return journal_load::loaded;
}

}  // namespace

bool save_journal(journal_files &held, const std::string &body) {
  return save_checked(held, std::string(magic) + "\n" + body);
}

journal_load read_journal(const std::string &path, std::string &body, std::string &why) {
  return read_checked(path, magic, body, why);
}

bool kept_plan(const std::string &body, const journal_identity &id, const subtree_skipping &skipping,
               walk_plan &plan) {
  std::istringstream lines(body), ours(identity_text(id));
  std::string line, our_line;
  size_t tasks = 0;
  uint64_t digest = 0;
  for (int i = 0; i < identity_lines; i++) {
    if (!std::getline(lines, line) || !std::getline(ours, our_line)) return false;
    if (our_line.compare(0, 5, "plan ") == 0) {
      if (std::sscanf(line.c_str(), "plan %zu %" SCNu64, &tasks, &digest) != 2) return false;
    } else if (line != our_line) {
      return false;
    }
  }
  size_t left;
  if (!std::getline(lines, line) || std::sscanf(line.c_str(), "planned %zu", &left) != 1) return false;
  walk_plan p;
  p.skipping = skipping;
  p.tasks_asked = id.tasks_asked;
  p.digest = digest;
  const monoid start = start_semigroup(id.m, id.k);
  std::vector<ind_t> gaps;
  size_t line_entries = 0;  // that the current item of lines still announces
  auto number = [](const std::string &word, double &x) {
    char *end;
    x = std::strtod(word.c_str(), &end);
    return !word.empty() && *end == 0;
  };
  for (bool first = true; left > 0; left--, first = false) {
    if (!std::getline(lines, line)) return false;
    std::istringstream f(line);
    std::string word, a, b;
    f >> word;
    if (line_entries > 0) {
      result_line_text l;
      if (word != "line" || !read_line_entry(f, l) || f.fail()) return false;
      p.items.back().lines.push_back(std::move(l));
      line_entries--;
    } else if (first) {
      if (word != "estimate" || !(f >> a >> b >> p.subtrees) || !number(a, p.estimated_children) ||
          !number(b, p.budget))
        return false;
    } else if (word == "upper") {
      ind_t g;
      if (!(f >> g) || g > genus_bound) return false;
      genus_counts &c = p.upper.by_genus[g];
      for (const genus_field &field : genus_fields) f >> c.*field.member;
      if (f.fail()) return false;
    } else if (word == "task") {
      plan_item item{true, {}, {}};
      if (!(f >> a >> item.subtree) || !number(a, item.estimated_children) ||
          !read_gaps(f, start, gaps, item.node))
        return false;
      p.items.push_back(std::move(item));
      p.tasks++;
    } else if (word == "lines") {
      if (!(f >> line_entries) || line_entries == 0) return false;
      p.items.push_back({false, {}, {}});
    } else {
      return false;
    }
  }
  if (line_entries > 0 || p.tasks != tasks) return false;
  plan = std::move(p);
  return true;
}

journal_load parse_journal_body(const std::string &body, const journal_identity &id, const walk_plan &plan,
                                journal_state &st, std::string &why) {
  std::istringstream lines(body);
  std::string line;
  std::string ident;
  for (int i = 0; i < identity_lines && std::getline(lines, line); i++) ident += line + "\n";
  if (ident != identity_text(id)) {
    why = run_differences(ident, id);
    return journal_load::refused;
  }
  size_t planned;
  if (!std::getline(lines, line) || std::sscanf(line.c_str(), "planned %zu", &planned) != 1) {
    why = "is damaged: no plan";
    return journal_load::refused;
  }
  std::string kept;
  for (size_t i = 0; i < planned && std::getline(lines, line); i++) kept += line + "\n";
  // A journal that keeps no plan (planned 0, as one carried over from an
  // earlier version of the program) relies on its identity's plan digest,
  // compared above, as every journal did before.
  if (planned > 0 && kept != plan_text(plan, id.m, id.k)) {
    why = "holds another plan than this program makes for it; resume it with the program that wrote it";
    return journal_load::refused;
  }
  journal_state s;
  std::vector<result_line_text> *current = nullptr;
  size_t expected = 0;  // lines the current record still announces
  bool seen_prefix = false;
  const monoid start = start_semigroup(id.m, id.k);
  task_rest *partial = nullptr;  // a stopped task's record, until its tail
  size_t steps_left = 0;
  std::vector<ind_t> gaps;  // of its last step's node
  auto damaged = [&](const char *reason) {
    why = std::string("is damaged: ") + reason;
    return journal_load::refused;
  };
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string word;
    f >> word;
    if (word != "line" && expected != 0) return damaged("a record has fewer lines than it says");
    if (partial && word != "line" && word != "step" && word != "tail")
      return damaged("a stopped task's record cut short");
    if (word == "prefix" && !seen_prefix) {
      f >> s.prefix >> s.file_length >> s.lines >> s.file_digest;
      seen_prefix = true;
    } else if (word == "counterexamples") {
      f >> s.counterexamples;
    } else if (word == "children") {
      f >> s.children >> s.prefix_children;
    } else if (word == "stats") {
      ind_t g;
      f >> g;
      if (f.fail() || g < ind_t(id.m) || g > genus_bound) return damaged("statistics beyond the walk's genera");
      genus_counts &c = s.stats.by_genus[g];
      for (const genus_field &field : genus_fields) f >> c.*field.member;
    } else if (word == "done") {
      size_t index;
      uint64_t children;
      f >> index >> expected >> children;
      if (f.fail() || s.done_ahead.count(index) || s.partial.count(index)) return damaged("a task recorded twice");
      current = &s.done_ahead[index];
      s.task_children[index] = children;
    } else if (word == "partial") {
      size_t index;
      uint64_t children;
      f >> index >> steps_left >> children;
      if (f.fail() || steps_left == 0 || s.partial.count(index) || s.done_ahead.count(index))
        return damaged("a task recorded twice");
      partial = &s.partial[index];
      s.task_children[index] = children;
      gaps.clear();
      current = nullptr;
    } else if (word == "step" && partial && steps_left > 0) {
      monoid node;
      if (!(f >> expected)) return damaged("a step cut short");
      if (!read_gaps(f, start, gaps, node)) return damaged("a step that names no descendant of the start");
      partial->steps.push_back({{}, node});
      current = &partial->steps.back().lines;
      steps_left--;
    } else if (word == "tail" && partial && steps_left == 0) {
      f >> expected;
      current = &partial->tail;
      partial = nullptr;
    } else if (word == "line" && current && expected > 0) {
      result_line_text l;
      if (!read_line_entry(f, l)) return damaged("a line of no kind");
      current->push_back(std::move(l));
      expected--;
    } else {
      return damaged("an unknown or misplaced entry");
    }
    if (f.fail() && word != "line") return damaged("an entry cut short");
  }
  if (expected != 0) return damaged("a record has fewer lines than it says");
  if (partial) return damaged("a stopped task's record cut short");
  if (!seen_prefix) return damaged("no prefix");
  if (!sensible(s, id, plan, why)) return journal_load::refused;
  st = s;
  return journal_load::loaded;
}

namespace {

std::string grid_identity_text(const grid_identity &id) {
  std::ostringstream s;
  s << "source " << id.source << "\n"
    << "genus_bound " << id.genus_bound << "\n"
    << "target " << id.target << "\n"
    << "grid " << id.grid.m_from << " " << id.grid.m_to << " " << id.grid.k_from << " " << id.grid.k_to << "\n"
    << "walk " << (id.exhaustive ? "exhaustive" : "skipping") << "\n"
    << "profile " << (id.profile ? "kept" : "not kept") << "\n";
  return s.str();
}

// What sets a grid's journal apart from this grid, in words.
std::string grid_differences(const std::string &their_text, const grid_identity &id) {
  auto theirs = fields(their_text), ours = fields(grid_identity_text(id));
  std::vector<std::string> said = build_and_walk_differences(theirs, ours);
  if (theirs["grid"] != ours["grid"])
    said.insert(said.begin(), "belongs to the grid " + grid_options(theirs["grid"]) + ", not to this one (" +
                                  grid_options(ours["grid"]) + "); resume it with " + grid_options(theirs["grid"]) +
                                  ", or name another journal");
  std::string out = joined(said);
  return out.empty() ? "is damaged: its identity makes no sense" : out;
}

}  // namespace

bool save_grid_journal(journal_files &held, const grid_identity &id, const grid_journal &g) {
  std::ostringstream s;
  s << grid_magic << "\n" << grid_identity_text(id) << "rows " << g.rows << "\n";
  for (const grid_complete &c : g.complete)
    s << "complete " << c.m << " " << c.k << " " << c.file_length << " " << c.lines << " " << c.file_digest << " "
      << c.row << "\n";
  for (const grid_open_cell &c : g.open) {
    s << "cell " << c.m << " " << c.k << " " << c.seconds << "\n" << c.body;
    s << "end\n";
  }
  return save_checked(held, s.str());
}

journal_load load_grid_journal(const std::string &path, const grid_identity &id, grid_journal &g,
                               std::string &why) {
  std::string body;
  journal_load loaded = read_checked(path, grid_magic, body, why);
  if (loaded != journal_load::loaded) return loaded;
  std::istringstream lines(body);
  std::string line, ident;
  for (int i = 0; i < grid_identity_lines && std::getline(lines, line); i++) ident += line + "\n";
  if (ident != grid_identity_text(id)) {
    why = grid_differences(ident, id);
    return journal_load::refused;
  }
  auto damaged = [&](const std::string &reason) {
    why = "is damaged: " + reason;
    return journal_load::refused;
  };
  grid_journal r;
  std::set<std::pair<int, int>> seen;
  if (!std::getline(lines, line) || std::sscanf(line.c_str(), "rows %zu", &r.rows) != 1)
    return damaged("no count of rows");
  grid_open_cell *open = nullptr;
  while (std::getline(lines, line)) {
    if (open) {
      if (line == "end")
        open = nullptr;
      else
        open->body += line + "\n";
      continue;
    }
    std::istringstream f(line);
    std::string word;
    int m = 0, k = 0;
    f >> word >> m >> k;
    if (f.fail() || !id.grid.holds(m, k) || !seen.insert({m, k}).second)
      return damaged("an entry of no (m, k) of the grid, or of one twice: " + line);
    if (word == "complete") {
      grid_complete c{m, k, 0, 0, 0, ""};
      f >> c.file_length >> c.lines >> c.file_digest;
      if (f.fail() || c.file_length < c.lines || (c.lines == 0) != (c.file_length == 0))
        return damaged("a complete (m, k) whose result file makes no sense: " + line);
      f.get();
      std::getline(f, c.row);
      r.complete.push_back(c);
    } else if (word == "cell") {
      r.open.push_back({m, k, 0, ""});
      f >> r.open.back().seconds;
      if (f.fail()) return damaged("an entry cut short");
      open = &r.open.back();
    } else {
      return damaged("an unknown entry");
    }
  }
  if (open) return damaged("a cell without its end");
  if (r.rows > r.complete.size()) return damaged("more rows than (m, k) complete");
  g = std::move(r);
  return journal_load::loaded;
}
