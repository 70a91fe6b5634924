// A run's journal: its plan and state as text, read back against the plan,
// and the checksum and save that every journal shares.
#include "journal.hpp"
#include "journal_parts.hpp"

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
#include <sstream>

#include "paths.hpp"

namespace {

// Every call starts again from digest_start, so the value depends on the text alone. save_checked
// and read_checked must pass the same bytes, everything before the checksum line, or a sound
// journal would be refused.
uint64_t checksum(const std::string &text) { return digest_add(digest_start, text); }

// Reads a result line's text from the left, as far as it has the line's form.
struct line_reader {
  // `at` moves forward over what has been read and `end` is one past the last character. A failed
  // word leaves `at` where it was, so it can serve as a test in a loop; a failed digits or number
  // may have moved it, so the caller has to give up then.
  const char *at, *end;

  bool word(const char *w) {
    size_t n = std::strlen(w);
    // The length is compared first, so that memcmp never reads beyond `end`.
    if (size_t(end - at) < n || std::memcmp(at, w, n) != 0) return false;
    at += n;
    return true;
  }
  // A run of digits, at least one and at most `most`.
  bool digits(size_t most) {
    const char *from = at;
    while (at < end && *at >= '0' && *at <= '9') at++;
    // The whole run is consumed before its length is judged: 20 digits with a limit of 19 are
    // refused, not split into a number and a leftover digit.
    return at > from && size_t(at - from) <= most;
  }
  // A number of 1 to 19 digits, a minus sign first where `sign`, that fits in
  // a long long.
  bool number(bool sign, long long &v) {
    bool negative = sign && at < end && *at == '-';
    if (negative) at++;
    const char *from = at;
    // Nineteen digits stay below 2 to the 64th, so the sum in `n` cannot wrap.
    if (!digits(19)) return false;
    unsigned long long n = 0;
    for (const char *d = from; d < at; d++) n = n * 10 + unsigned(*d - '0');
    // A negative number may be one larger in size: 9223372036854775808 passes with a minus sign
    // and is refused without one.
    if (n > (unsigned long long)LLONG_MAX + negative) return false;
    // The negation is done on the unsigned value, since negating the smallest long long as a
    // signed number would overflow.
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
  // The generators are checked for their form alone and may have any length. An empty list is
  // refused, because digits wants at least one digit.
  if (!in.word("w = ") || !in.number(true, w) || !in.word(", c = ") || !in.number(false, c) ||
      !in.word(", r = ") || !in.number(false, r) || !in.word(" : [") || !in.digits(SIZE_MAX))
    return false;
  while (in.word(","))
    if (!in.digits(SIZE_MAX)) return false;
  if (!in.word("]") || in.at != in.end) return false;
  if (l.counterexample != (w < 0)) return false;
  // A W that is not negative may not exceed R: w = 5 with r = 4 is refused, while w = -1 passes
  // whatever r is.
  return c <= 3 * (long long)genus_bound && (w < 0 || w <= r);
}

// The fields of a journal that has passed its checksum, against its plan.
bool sensible(const journal_state &s, const journal_identity &id, const walk_plan &plan, std::string &why) {
  auto fail = [&](const std::string &reason) {
    why = "makes no sense: " + reason;
    return false;
  };
  const size_t items = plan.items.size();
  // This comes first because the checks below index the plan's items by the prefix. With a task, a
  // lines item and a task, finishing the first moves the prefix to 2 and not 1, as a lines item
  // needs no walking.
  if (s.prefix > items) return fail("its prefix goes beyond the plan's " + std::to_string(items) + " items");
  // The writer saves only after writing all it can.
  if (s.prefix < items && (!plan.items[s.prefix].is_task || s.done_ahead.count(s.prefix)))
    return fail("its prefix stops before an item that was ready");
  // Lines that the plan itself carries come from no task, so they are counted apart and taken off
  // wherever lines are compared with the tasks' children or statistics.
  uint64_t upper_lines = 0;
  for (size_t i = 0; i < s.prefix; i++)
    if (!plan.items[i].is_task) upper_lines += plan.items[i].lines.size();
  // A line takes at least one byte, so the file cannot be shorter than its count of lines. The
  // first test also keeps the later s.lines - upper_lines from wrapping below zero.
  if (s.lines < upper_lines || s.file_length < s.lines || (s.lines == 0) != (s.file_length == 0))
    return fail("its result file length and lines do not fit its prefix");
  if (s.counterexamples > s.lines) return fail("it counts more counterexamples than lines");
  uint64_t lines_ahead = 0;
  for (const auto &[index, lines] : s.done_ahead) {
    // An index equal to the prefix is refused as well: a task done there would belong to the
    // prefix.
    if (index <= s.prefix || index >= items || !plan.items[index].is_task)
      return fail("it records item " + std::to_string(index) + ", which is no task ahead of its prefix");
    for (const result_line_text &l : lines)
      if (!sensible_line(l)) return fail("it holds a line no run writes: " + l.text);
    lines_ahead += lines.size();
  }
  const monoid start = start_semigroup(id.m, id.k);
  for (const auto &[index, rest] : s.partial) {
    // Here an index equal to the prefix is allowed, since the prefix may be waiting for just this
    // stopped task. A task is either done ahead or stopped, never both.
    if (index < s.prefix || index >= items || !plan.items[index].is_task || s.done_ahead.count(index))
      return fail("it records a stopped item " + std::to_string(index) + ", which is no task left to do");
    std::vector<ind_t> task = gaps_below(start, plan.items[index].node);
    // Checks a record's lines and adds them to lines_ahead in one pass, so that steps and tails
    // enter the statistics check below along with the tasks done ahead.
    auto lines_of = [&](const std::vector<result_line_text> &lines) {
      for (const result_line_text &l : lines)
        if (!sensible_line(l)) return false;
      lines_ahead += lines.size();
      return true;
    };
    for (const task_rest::step &step : rest.steps) {
      // A node inside the task's subtree has the task's removed generators as the beginning of its
      // own. For a task 5 7, a step at 5 7 9 passes and one at 5 8 is refused.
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
  // The prefix's children are one sum, and each task beyond it has its own entry. An entry whose
  // task has no record still counts in the sum, with no lines to set against it.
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
  // With a profile, the totals must match what the records hold: 12 lines in the file, 2 of them
  // from the plan, and 5 ahead ask for 15 lines in the statistics. Without a profile, every count
  // must be zero.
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
  // Seventeen significant digits identify a double. A kept plan is later compared as text with
  // plan_text's output, so a digit lost here would make the same plan look like another.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

void write_stats(std::ostream &s, const char *word, const run_stats &stats) {
  for (ind_t g = 0; g <= genus_bound; g++) {
    const genus_counts &c = stats.by_genus[g];
    // Genera with nothing counted are left out, and the readers leave those at their initial
    // counts. Writer and readers both go through genus_fields, which fixes the order of the
    // columns.
    if (c == genus_counts{}) continue;
    s << word << " " << g;
    for (const genus_field &f : genus_fields) s << " " << c.*f.member;
    s << "\n";
  }
}

void write_lines(std::ostream &s, const std::vector<result_line_text> &lines) {
  // The text comes last on its line because it contains spaces; read_line_entry takes all that
  // follows the kind.
  for (const result_line_text &l : lines) s << "line " << l.counterexample << " " << l.text << "\n";
}

// A node as the generators removed below the start, after those it shares
// with the node written before: nodes in the walk's order share most.
void write_gaps(std::ostream &s, std::vector<ind_t> &before, std::vector<ind_t> gaps) {
  // After 5 7 9, the node 5 7 11 12 is written as 2 11 12: two shared, then its own.
  size_t shared = 0;
  while (shared < before.size() && shared < gaps.size() && before[shared] == gaps[shared]) shared++;
  s << " " << shared;
  for (size_t i = shared; i < gaps.size(); i++) s << " " << gaps[i];
  s << "\n";
  // The next node is written relative to this one, so the nodes must be read back in the same
  // order, from the same empty beginning.
  before = std::move(gaps);
}

// The node that a record's gaps name below the start, the gaps it shares
// with the record before (`gaps`, which becomes its own) read first;
// false for gaps that name no descendant.
bool read_gaps(std::istringstream &f, const monoid &start, std::vector<ind_t> &gaps, monoid &node) {
  size_t shared;
  // A count beyond the previous record's gaps is refused, as resize would fill the difference with
  // zeros.
  if (!(f >> shared) || shared > gaps.size()) return false;
  gaps.resize(shared);
  for (ind_t g; f >> g;) gaps.push_back(g);
  // The loop ends at the first read that fails. Only the end of the line is a proper end; a stray
  // word leaves eof unset.
  if (!f.eof()) return false;
  // Running into the end of the line also set the stream's fail state, which parse_journal_body
  // tests after the entry and would take for an entry cut short.
  f.clear();
  node = start;
  return remove_gaps(node, gaps);
}

// The rest of a `line` entry: its kind (0, or 1 for a counterexample) and
// its text; false for a kind of neither.
bool read_line_entry(std::istringstream &f, result_line_text &l) {
  int negative = 0;
  f >> negative;
  // Takes the one space after the kind, so that the text begins at its first character.
  f.get();
  std::getline(f, l.text);
  l.counterexample = negative != 0;
  return negative == 0 || negative == 1;
}

size_t lines_in(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

// The estimate must come first and the items in plan order, as kept_plan reads them.
// parse_journal_body compares this text whole, so a change to its form makes journals that keep a
// plan in the old form be refused.
std::string plan_text(const walk_plan &plan, int m, int k) {
  std::ostringstream s;
  s << "estimate " << exact(plan.estimated_children) << " " << exact(plan.budget) << " " << plan.subtrees << "\n";
  write_stats(s, "upper", plan.upper);
  const monoid start = start_semigroup(m, k);
  // One chain of shared gaps runs through all the tasks of the plan, across the lines items
  // between them.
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

// The identity and the plan are found by position, by identity_lines and the planned count. What
// follows is told apart by its first word, but the lines of a record must come directly after the
// entry that announces them.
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
    // Each stopped task begins a new chain, so its first step shares nothing; the reader clears
    // its gaps at `partial` to match.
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

bool save_checked(journal_files &held, std::string text) {
  // The right side is evaluated before anything is appended, so the checksum covers the text as it
  // was passed in, first line included.
  text += "checksum " + std::to_string(checksum(text)) + "\n";
  if (!held.next.is_open()) {
    // Lost at the last save to another run that took the name meanwhile.
    errno = EBUSY;
    return false;
  }
  // The order matters: the bytes are synced before the copy takes the journal's name, or a crash
  // could leave the name on a file whose contents never reached the disk.
  if (!held.next.rewrite(text) || fsync(held.next.fd()) != 0 || !held.next_to_current()) return false;
  // The rename itself is durable once the directory is.
  int dir = open(directory_of(held.current.path()).c_str(), O_RDONLY | O_DIRECTORY);
  // The directory's sync does not decide the result, since the name already holds the new journal.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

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
  // The kind is looked at before the checksum, so that a journal of another kind or version is
  // described as such instead of being called damaged.
  if (text.compare(0, first.size(), first) != 0) {
    why = other_kind(text, kind);
    return journal_load::refused;
  }
  // The word and its space take 9 characters and the final newline one more. With the word at 100
  // and a checksum of 5 digits, the size is 115 and substr(109, 5) is compared. Anything written
  // after the checksum makes the comparison fail too.
  if (at == std::string::npos || text.back() != '\n' ||
      text.substr(at + 9, text.size() - at - 10) != std::to_string(checksum(text.substr(0, at)))) {
    why = "is damaged";
    return journal_load::refused;
  }
  body = text.substr(first.size(), at - first.size());
  return journal_load::loaded;
}

bool save_journal(journal_files &held, const std::string &body) {
  return save_checked(held, std::string(run_magic) + "\n" + body);
}

journal_load read_journal(const std::string &path, std::string &body, std::string &why) {
  return read_checked(path, run_magic, body, why);
}

namespace {

// The identity lines of a body against id's, all but the plan's, which are
// read into tasks and digest.
bool same_but_plan(std::istream &lines, const journal_identity &id, size_t &tasks, uint64_t &digest) {
  // Leaves `lines` just behind the identity, where kept_plan goes on to read the planned count.
  std::istringstream ours(identity_text(id));
  std::string line, our_line;
  for (int i = 0; i < identity_lines; i++) {
    if (!std::getline(lines, line) || !std::getline(ours, our_line)) return false;
    if (our_line.compare(0, 5, "plan ") == 0) {
      // The plan's values are handed back without being compared with id's, since the caller may
      // have no plan yet.
      if (std::sscanf(line.c_str(), "plan %zu %" SCNu64, &tasks, &digest) != 2) return false;
    } else if (line != our_line) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool keeps_plan_for(const std::string &body, const journal_identity &id, std::string &why) {
  std::istringstream lines(body);
  size_t tasks = 0;
  uint64_t digest = 0;
  if (same_but_plan(lines, id, tasks, digest)) return true;
  // The first stream has been read part way, so the identity is collected again from the beginning
  // for run_differences.
  std::istringstream again(body);
  std::string line, ident;
  for (int i = 0; i < identity_lines && std::getline(again, line); i++) ident += line + "\n";
  why = run_differences(ident, id);
  return false;
}

bool kept_plan(const std::string &body, const journal_identity &id, const subtree_skipping &skipping,
               walk_plan &plan) {
  std::istringstream lines(body);
  std::string line;
  size_t tasks = 0;
  uint64_t digest = 0;
  if (!same_but_plan(lines, id, tasks, digest)) return false;
  size_t left;
  if (!std::getline(lines, line) || std::sscanf(line.c_str(), "planned %zu", &left) != 1) return false;
  // The plan is built here and moved to the caller at the end, so a false result leaves the
  // caller's plan untouched.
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
    // The whole word has to be a number: 1.5x stops strtod at the x and is refused.
    return !word.empty() && *end == 0;
  };
  for (bool first = true; left > 0; left--, first = false) {
    if (!std::getline(lines, line)) return false;
    std::istringstream f(line);
    std::string word, a, b;
    f >> word;
    // While an item still announces lines, no other entry is accepted.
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
      // The gaps are not cleared between tasks, as plan_text writes each task relative to the one
      // before it.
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
  // Refuses a last item that is short of lines, and a count of tasks that differs from the
  // identity's plan line.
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
  // Unlike kept_plan, this compares the whole identity, with the plan's task count and digest.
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
  // A body that ends early gives a shorter text, which the comparison below refuses.
  for (size_t i = 0; i < planned && std::getline(lines, line); i++) kept += line + "\n";
  // A journal that keeps no plan (planned 0, as one carried over from an
  // earlier version of the program) relies on its identity's plan digest,
  // compared above, as every journal did before.
  if (planned > 0 && kept != plan_text(plan, id.m, id.k)) {
    why = "holds another plan than this program makes for it; resume it with the program that wrote it";
    return journal_load::refused;
  }
  // Everything is read into this state and copied to `st` after the last check, so a refusal
  // leaves the caller's state as it was.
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
    // A second prefix entry matches no branch and ends as a misplaced one.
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
      // Elements of a std::map stay in place when others are added, so this pointer holds while
      // the record's lines are read.
      current = &s.done_ahead[index];
      s.task_children[index] = children;
    } else if (word == "partial") {
      size_t index;
      uint64_t children;
      f >> index >> steps_left >> children;
      // A stopped task must have at least one step.
      if (f.fail() || steps_left == 0 || s.partial.count(index) || s.done_ahead.count(index))
        return damaged("a task recorded twice");
      partial = &s.partial[index];
      s.task_children[index] = children;
      gaps.clear();
      // With no current list, a line before the first step is refused as misplaced.
      current = nullptr;
    } else if (word == "step" && partial && steps_left > 0) {
      monoid node;
      if (!(f >> expected)) return damaged("a step cut short");
      if (!read_gaps(f, start, gaps, node)) return damaged("a step that names no descendant of the start");
      partial->steps.push_back({{}, node});
      // Adding a step may move the earlier ones, so the pointer is taken anew after each
      // push_back.
      current = &partial->steps.back().lines;
      steps_left--;
    } else if (word == "tail" && partial && steps_left == 0) {
      f >> expected;
      current = &partial->tail;
      // The tail closes the record, and other entries may follow once its lines have been read.
      partial = nullptr;
    } else if (word == "line" && current && expected > 0) {
      result_line_text l;
      if (!read_line_entry(f, l)) return damaged("a line of no kind");
      current->push_back(std::move(l));
      expected--;
    } else {
      return damaged("an unknown or misplaced entry");
    }
    // A line entry is left out here because sensible_line judges its text, and an empty text does
    // not pass.
    if (f.fail() && word != "line") return damaged("an entry cut short");
  }
  if (expected != 0) return damaged("a record has fewer lines than it says");
  if (partial) return damaged("a stopped task's record cut short");
  if (!seen_prefix) return damaged("no prefix");
  // The totals can be checked only now that every record has been read.
  if (!sensible(s, id, plan, why)) return journal_load::refused;
  st = s;
  return journal_load::loaded;
}

