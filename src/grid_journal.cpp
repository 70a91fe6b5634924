// A grid's journal: its cells complete, and each cell in progress as a
// single run's journal body.
#include "journal_parts.hpp"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

// Builds the whole journal as one string and hands it to save_checked in a single call. Entries
// keep the order of g.complete, because the row count refers to the first rows in that order.
bool save_grid_journal(journal_files &held, const grid_identity &id, const grid_journal &g) {
  std::ostringstream s;
  s << grid_magic << "\n" << grid_identity_text(id) << "rows " << g.rows << "\n";
  for (const grid_complete &c : g.complete)
    s << "complete " << c.m << " " << c.k << " " << c.file_length << " " << c.lines << " " << c.file_digest << " "
      << c.row << "\n";
  for (const grid_open_cell &c : g.open) {
    // Default stream precision keeps six significant digits: 1234.5678 seconds reads back as
    // 1234.57.
    s << "cell " << c.m << " " << c.k << " " << c.seconds << "\n" << c.body;
    s << "end\n";
  }
  // Entries of their own, after the others: a journal without any reads as before.
  for (const grid_planned_cell &c : g.planned) s << "plan " << c.m << " " << c.k << "\n" << c.body << "end\n";
  return save_checked(held, s.str());
}

// Fills a local journal and moves it into g only at the end, so g is untouched unless the result
// is loaded.
journal_load load_grid_journal(const std::string &path, const grid_identity &id, grid_journal &g,
                               std::string &why) {
  std::string body;
  journal_load loaded = read_checked(path, grid_magic, body, why);
  if (loaded != journal_load::loaded) return loaded;
  std::istringstream lines(body);
  std::string line, ident;
  // The count is tested before getline, so the loop stops without consuming the rows line.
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
  // Points into the last element of r.open or r.planned; it stays valid because nothing is pushed
  // until "end" clears it.
  std::string *open = nullptr;  // the body being read, of a cell or a plan
  while (std::getline(lines, line)) {
    if (open) {
      // No body may contain a line that is exactly "end", and each must finish with a newline.
      if (line == "end")
        open = nullptr;
      else
        *open += line + "\n";
      continue;
    }
    std::istringstream f(line);
    std::string word;
    int m = 0, k = 0;
    f >> word >> m >> k;
    // One set serves all three kinds of entry, so a pair both complete and planned is refused too.
    if (f.fail() || !id.grid.holds(m, k) || !seen.insert({m, k}).second)
      return damaged("an entry of no (m, k) of the grid, or of one twice: " + line);
    if (word == "complete") {
      grid_complete c{m, k, 0, 0, 0, ""};
      f >> c.file_length >> c.lines >> c.file_digest;
      // Each line takes at least one byte: 3 lines in 2 bytes is refused, as is 0 lines in 5
      // bytes.
      if (f.fail() || c.file_length < c.lines || (c.lines == 0) != (c.file_length == 0))
        return damaged("a complete (m, k) whose result file makes no sense: " + line);
      // Skips the single space after the digest; the row is the rest of the line and may be empty.
      f.get();
      std::getline(f, c.row);
      r.complete.push_back(c);
    } else if (word == "cell") {
      r.open.push_back({m, k, 0, ""});
      f >> r.open.back().seconds;
      if (f.fail()) return damaged("an entry cut short");
      open = &r.open.back().body;
    } else if (word == "plan") {
      r.planned.push_back({m, k, ""});
      open = &r.planned.back().body;
    } else {
      return damaged("an unknown entry");
    }
  }
  if (open) return damaged("a cell or plan without its end");
  // Fewer rows is allowed: 4 rows with 5 complete loads, 6 with 5 does not.
  if (r.rows > r.complete.size()) return damaged("more rows than (m, k) complete");
  g = std::move(r);
  return journal_load::loaded;
}
