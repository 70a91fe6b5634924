// A journal's identity as text, and what sets another apart from it in words.
#include "journal_parts.hpp"

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The workers (processes times threads) whose runs make the plan of this
// granularity.
std::string workers_asking(size_t tasks) {
  // Above 16, a granularity serves the upper half of its range: a most of 32 gives 17 to 32, and a
  // most of 16 gives 1 to 16.
  long most = plan_workers_of(tasks), least = most <= 16 ? 1 : most / 2 + 1;
  return std::to_string(least) + " to " + std::to_string(most);
}

// The build's lines, with which every identity starts.
std::string build_lines(const build_identity &id) {
  // Run and grid identities share these lines, which lets build_and_walk_differences compare
  // either kind.
  std::ostringstream s;
  s << "source " << id.source << "\n"
    << "genus_bound " << id.genus_bound << "\n"
    << "target " << id.target << "\n";
  return s.str();
}

}  // namespace

std::string identity_text(const journal_identity &id) {
  // Readers take exactly identity_lines lines from a body, so a line added or removed here must
  // change that count too. Each line needs a first word of its own, because fields() uses it as
  // the key, and same_but_plan recognises the plan's line by its beginning.
  std::ostringstream s;
  s << build_lines(id)
    << "walk " << (id.exhaustive ? "exhaustive" : "skipping") << "\n"
    << "start " << id.m << " " << id.k << "\n"
    << "plan " << id.tasks << " " << id.plan_digest << "\n"
    << "granularity " << id.tasks_asked << "\n"
    << "profile " << (id.profile ? "kept" : "not kept") << "\n";
  return s.str();
}

namespace {

// An identity's lines by their first word.
std::map<std::string, std::string> fields(const std::string &text) {
  std::map<std::string, std::string> f;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    size_t space = l.find(' ');
    // The line `start 5 2` becomes the key start with the value 5 2. A line without a space is a
    // key with an empty value, and a repeated key keeps its last value.
    f[l.substr(0, space)] = space == std::string::npos ? "" : l.substr(space + 1);
  }
  return f;
}

// In words, what sets a journal's build, walk and profile apart from this
// run's, and what to run instead; empty when they agree.
std::vector<std::string> build_and_walk_differences(std::map<std::string, std::string> &theirs,
                                                    std::map<std::string, std::string> &ours) {
  // Looking up a missing word in these maps adds it with an empty value, so a line absent from a
  // journal counts as a difference.
  std::vector<std::string> said;
  bool other_build = false;
  // One difference of build is named at most, the most telling first. The source digest also
  // covers the bound and the target, so it is compared last; otherwise every other bound would be
  // reported as differing sources.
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
  // Walk and profile are options of a run and not of a build, so they are named in addition to a
  // difference of build.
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
    // Passes over the empty marker. Two reasons A and B become `A; and it B`, so each has to be
    // worded to follow a subject that the caller supplies.
    if (s.empty()) continue;
    out += (out.empty() ? "" : "; and it ") + s;
  }
  return out;
}

// Turns `5 2` into `m = 5, k = 2`.
std::string words_of_start(const std::string &start) {
  std::istringstream in(start);
  std::string m, k;
  in >> m >> k;
  return "m = " + m + ", k = " + k;
}

}  // namespace

std::string run_differences(const std::string &their_text, const journal_identity &id) {
  auto theirs = fields(their_text), ours = fields(identity_text(id));
  std::vector<std::string> said = build_and_walk_differences(theirs, ours);
  // The marker, when there is one, is the last entry. It silences the granularity and the plan
  // below, which another build may change by itself.
  bool other_build = !said.empty() && said.back().empty();
  if (theirs["start"] != ours["start"]) {
    std::string start = theirs["start"];
    // Goes to the front, so that a journal of another run is named as such before any option is
    // mentioned.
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
    // Another start or granularity can bring another plan with it, so the plan is named only when
    // nothing else differs.
    said.push_back("holds another plan than this program makes for it; resume it with the program that wrote it");
  }
  std::string out = joined(said);
  // The texts can differ although no field compared above does, as with an extra line or lines in
  // another order. Equal texts give an empty string.
  return out.empty() && their_text != identity_text(id) ? "is damaged: its identity makes no sense" : out;
}

namespace {

// A grid's range as its options: "--grid 9..13 --k 1..2".
std::string grid_options(const std::string &grid) {
  std::istringstream in(grid);
  grid_range r;
  in >> r.m_from >> r.m_to >> r.k_from >> r.k_to;
  return r.options();
}

// The value of the first line of text that starts with `word `.
std::string field_of(const std::string &text, const std::string &word) {
  // The newline in front ties the word to the beginning of a line, and means that the text's first
  // line is never matched.
  size_t at = text.find("\n" + word + " ");
  if (at == std::string::npos) return "";
  // Skips the newline, the word and the space: 7 characters for `start`.
  at += word.size() + 2;
  // Without a closing newline the length comes out huge, and substr stops at the end of the text.
  return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

std::string other_kind(const std::string &text, const char *kind) {
  std::string head = text.substr(0, text.find('\n'));
  // `kind` is what the caller wanted to read, so the journal at hand is compared with the other of
  // the two kinds, and the advice names the options that would open it.
  bool want_grid = std::string(kind) == grid_magic;
  if (head == (want_grid ? run_magic : grid_magic)) {
    if (want_grid)
      return "is the journal of one run (" + words_of_start(field_of(text, "start")) + "); resume it with '" +
             field_of(text, "start") + "' in place of --grid";
    return "is a grid's journal; resume it with " + grid_options(field_of(text, "grid")) + " in place of m and k";
  }
  // A first line of the program's general form points to another version; anything else is taken
  // for damage.
  if (head.compare(0, 9, "treewalk ") == 0 && head.find(" journal ") != std::string::npos)
    return "was written by another version of the program (its first line is '" + head + "', this one writes '" +
           kind + "'); resume it with the program that wrote it, or name another journal to start afresh";
  return "is damaged";
}

// Start, plan and granularity are absent because they differ from one (m, k) to the next; each
// record in progress carries them in the identity of its own body.
std::string grid_identity_text(const grid_identity &id) {
  std::ostringstream s;
  s << build_lines(id)
    << "grid " << id.grid.m_from << " " << id.grid.m_to << " " << id.grid.k_from << " " << id.grid.k_to << "\n"
    << "walk " << (id.exhaustive ? "exhaustive" : "skipping") << "\n"
    << "profile " << (id.profile ? "kept" : "not kept") << "\n";
  return s.str();
}

std::string grid_differences(const std::string &their_text, const grid_identity &id) {
  auto theirs = fields(their_text), ours = fields(grid_identity_text(id));
  std::vector<std::string> said = build_and_walk_differences(theirs, ours);
  if (theirs["grid"] != ours["grid"])
    said.insert(said.begin(), "belongs to the grid " + grid_options(theirs["grid"]) + ", not to this one (" +
                                  grid_options(ours["grid"]) + "); resume it with " + grid_options(theirs["grid"]) +
                                  ", or name another journal");
  std::string out = joined(said);
  // Unlike run_differences, this never returns an empty string, so it is meant for identities
  // already found to differ.
  return out.empty() ? "is damaged: its identity makes no sense" : out;
}
