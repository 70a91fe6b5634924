#include "journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

constexpr const char *magic = "treewalk journal 4";
constexpr const char *grid_magic = "treewalk grid journal 1";

uint64_t checksum(const std::string &text) { return digest_add(digest_start, text); }

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

constexpr int identity_lines = 6;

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
    << "start " << id.m << " " << id.k << "\n"
    << "plan " << id.tasks << " " << id.plan_digest << "\n"
    << "granularity " << id.tasks_asked << "\n"
    << "profile " << (id.profile ? "kept" : "not kept") << "\n";
  return s.str();
}

// A result line as the program writes it, whose sign agrees with its flag
// and which the filter could have selected.
bool sensible_line(const result_line_text &l) {
  static const std::regex form(R"(w = (-?\d{1,19}), c = (\d{1,19}), r = (\d{1,19}) : \[\d+(,\d+)*\])");
  std::smatch f;
  if (!std::regex_match(l.text, f, form)) return false;
  long long w = std::stoll(f[1]), c = std::stoll(f[2]), r = std::stoll(f[3]);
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
  genus_counts total = s.stats.total();
  if (id.profile ? total.children != s.children || total.lines != s.lines - upper_lines + lines_ahead
                 : total.children || total.expanded || total.pruned || total.last_level || total.lines ||
                       total.skipped)
    return fail("its statistics do not agree with its tasks");
  return true;
}

}  // namespace

std::string journal_body(const journal_identity &id, const journal_state &st) {
  std::ostringstream s;
  s << identity_text(id);
  s << "prefix " << st.prefix << " " << st.file_length << " " << st.lines << " " << st.file_digest << "\n";
  s << "counterexamples " << st.counterexamples << "\n";
  s << "children " << st.children << "\n";
  for (ind_t g = 0; g <= genus_bound; g++) {
    const genus_counts &c = st.stats.by_genus[g];
    if (c.children || c.expanded || c.pruned || c.last_level || c.lines || c.skipped)
      s << "stats " << g << " " << c.children << " " << c.expanded << " " << c.pruned << " "
        << c.last_level << " " << c.lines << " " << c.skipped << "\n";
  }
  for (const auto &[index, lines] : st.done_ahead) {
    s << "done " << index << " " << lines.size() << "\n";
    for (const result_line_text &l : lines) s << "line " << l.counterexample << " " << l.text << "\n";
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
  if (at == std::string::npos || text.compare(0, first.size(), first) != 0 || text.back() != '\n' ||
      text.substr(at + 9, text.size() - at - 10) != std::to_string(checksum(text.substr(0, at)))) {
    why = "is damaged";
    return journal_load::refused;
  }
  body = text.substr(first.size(), at - first.size());
  return journal_load::loaded;
}

std::string one_line(std::string t) {
  while (!t.empty() && t.back() == '\n') t.pop_back();
  for (char &c : t)
    if (c == '\n') c = ',';
  return t;
}

}  // namespace

bool save_journal(journal_files &held, const journal_identity &id, const journal_state &st) {
  return save_checked(held, std::string(magic) + "\n" + journal_body(id, st));
}

journal_load parse_journal_body(const std::string &body, const journal_identity &id, const walk_plan &plan,
                                journal_state &st, std::string &why) {
  std::istringstream lines(body);
  std::string line;
  std::string ident;
  for (int i = 0; i < identity_lines && std::getline(lines, line); i++) ident += line + "\n";
  // The same run but for the plan, which only the number of workers changed.
  auto but_plan = [](const std::string &text) {
    std::istringstream in(text);
    std::string rest;
    for (std::string l; std::getline(in, l);)
      if (l.compare(0, 5, "plan ") != 0 && l.compare(0, 12, "granularity ") != 0) rest += l + "\n";
    return rest;
  };
  size_t asked = 0;
  std::istringstream granularity(ident.substr(std::min(ident.find("granularity "), ident.size())));
  std::string word;
  if (granularity >> word >> asked && asked != id.tasks_asked && but_plan(ident) == but_plan(identity_text(id))) {
    why = "was planned for " + workers_asking(asked) + " workers (processes times threads), and this run for " +
          workers_asking(id.tasks_asked) + ": resume it with as many workers as before, or name one such number with --workers";
    return journal_load::refused;
  }
  if (ident != identity_text(id)) {
    why = "belongs to another run (" + one_line(ident) + "; this run: " + one_line(identity_text(id)) + ")";
    return journal_load::refused;
  }
  journal_state s;
  std::vector<result_line_text> *current = nullptr;
  size_t expected = 0;  // lines the current record still announces
  bool seen_prefix = false;
  auto damaged = [&](const char *reason) {
    why = std::string("is damaged: ") + reason;
    return journal_load::refused;
  };
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string word;
    f >> word;
    if (word != "line" && expected != 0) return damaged("a record has fewer lines than it says");
    if (word == "prefix" && !seen_prefix) {
      f >> s.prefix >> s.file_length >> s.lines >> s.file_digest;
      seen_prefix = true;
    } else if (word == "counterexamples") {
      f >> s.counterexamples;
    } else if (word == "children") {
      f >> s.children;
    } else if (word == "stats") {
      ind_t g;
      f >> g;
      if (f.fail() || g < ind_t(id.m) || g > genus_bound) return damaged("statistics beyond the walk's genera");
      genus_counts &c = s.stats.by_genus[g];
      f >> c.children >> c.expanded >> c.pruned >> c.last_level >> c.lines >> c.skipped;
    } else if (word == "done") {
      size_t index;
      f >> index >> expected;
      if (f.fail() || s.done_ahead.count(index)) return damaged("a task recorded twice");
      current = &s.done_ahead[index];
    } else if (word == "line" && current && expected > 0) {
      int negative;
      f >> negative;
      f.get();
      std::string rest;
      std::getline(f, rest);
      if (negative != 0 && negative != 1) return damaged("a line of no kind");
      current->push_back({rest, negative != 0});
      expected--;
    } else {
      return damaged("an unknown or misplaced entry");
    }
    if (f.fail() && word != "line") return damaged("an entry cut short");
  }
  if (expected != 0) return damaged("a record has fewer lines than it says");
  if (!seen_prefix) return damaged("no prefix");
  if (!sensible(s, id, plan, why)) return journal_load::refused;
  st = s;
  return journal_load::loaded;
}

journal_load load_journal(const std::string &path, const journal_identity &id, const walk_plan &plan,
                          journal_state &st, std::string &why) {
  std::string body;
  journal_load loaded = read_checked(path, magic, body, why);
  if (loaded != journal_load::loaded) return loaded;
  return parse_journal_body(body, id, plan, st, why);
}

namespace {

std::string grid_identity_text(const grid_identity &id) {
  std::ostringstream s;
  s << "source " << id.source << "\n"
    << "genus_bound " << id.genus_bound << "\n"
    << "grid " << id.m_from << " " << id.m_to << " " << id.k_from << " " << id.k_to << "\n"
    << "walk " << (id.exhaustive ? "exhaustive" : "skipping") << "\n"
    << "profile " << (id.profile ? "kept" : "not kept") << "\n";
  return s.str();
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
  for (int i = 0; i < 5 && std::getline(lines, line); i++) ident += line + "\n";
  if (ident != grid_identity_text(id)) {
    why = "belongs to another run (" + one_line(ident) + "; this run: " + one_line(grid_identity_text(id)) + ")";
    return journal_load::refused;
  }
  auto damaged = [&](const std::string &reason) {
    why = "is damaged: " + reason;
    return journal_load::refused;
  };
  auto in_grid = [&](int m, int k) {
    return m >= id.m_from && m <= id.m_to && k >= id.k_from && (id.k_to == 0 || k <= id.k_to) && k < m;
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
    if (f.fail() || !in_grid(m, k) || !seen.insert({m, k}).second)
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
